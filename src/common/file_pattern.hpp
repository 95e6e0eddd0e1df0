// File-name patterns of the bulk conversion: "dir/prefix*suffix", or one plain path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tolmek {

// The regular files of the pattern's directory whose names start with the text before the first
// "*" of the mask and end with the text after it (the two may overlap), in listing order. A mask
// without "*" names one path, kept when it exists. The mask may follow its directory after "/" or a
// backslash; kept paths join the directory and the entry name with "/". Errors: "Failed to read
// directory '{}': {}".
Result<std::vector<std::string>> expand_pattern_simple(std::string_view pattern);

}  // namespace tolmek
