// Trimming of white space in UTF-8 text: the Unicode White_Space characters, not only ASCII.
#pragma once

#include <string_view>

namespace tolmek {

std::string_view trim_whitespace(std::string_view text);
std::string_view trim_whitespace_end(std::string_view text);

}  // namespace tolmek
