// Opening a file to read it: only regular files are inputs. A FIFO or a device (also behind a
// symlink) would be read until it ends, which it may never do, and reading it consumes it, so a
// second pass (an inspection, then the load) would see other bytes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tolmek {

// Opens the path read-only, close-on-exec and non-blocking: opening a FIFO that has no writer
// returns at once instead of waiting for one (reads of regular files never block either way).
// The descriptor, or -1 with errno set.
int open_input(const std::string& path);

// The refusal of a file of this mode: "{path} is not a regular file (a FIFO); ...", or nothing
// for a regular file or a directory (callers refuse directories with the system's text for
// EISDIR, as they always have).
std::optional<std::string> special_file_refusal(const std::string& path, mode_t mode);

}  // namespace tolmek
