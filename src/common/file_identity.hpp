// Whether a path an operation writes names one of the files it reads. Files are told apart by
// identity (device and inode number), not by spelling, so "./x", a symlink to x and a hard link
// to x all count as x.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tolmek {

// The first of `inputs` that is the same file as `output`, if any. An output that does not exist
// yet (or cannot be looked at) is none of them; an input that cannot be looked at is skipped.
// Symlinks are followed, as opening the output to write would follow them.
std::optional<std::string> output_among_inputs(const std::string& output,
                                               std::span<const std::string> inputs);

}  // namespace tolmek
