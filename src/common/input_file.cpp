/*
 * Opens inputs without waiting on a FIFO that has no writer, and turns a file mode into a refusal
 * naming its kind. Regular files and directories get no refusal; a mode that none of the S_IS
 * checks matches is called of an unknown kind.
 */
#include "common/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace tolmek {

int open_input(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::optional<std::string> special_file_refusal(const std::string& path, mode_t mode) {
  const char* kind = nullptr;
  if (S_ISREG(mode) || S_ISDIR(mode)) return std::nullopt;
  if (S_ISFIFO(mode)) {
    kind = "a FIFO";
  } else if (S_ISCHR(mode)) {
    kind = "a character device";
  } else if (S_ISBLK(mode)) {
    kind = "a block device";
  } else if (S_ISSOCK(mode)) {
    kind = "a socket";
  } else {
    kind = "of an unknown kind";
  }
  return fmt::format(
      "{} is not a regular file ({}); only regular files are read, copy the data "
      "into one first",
      path, kind);
}

}  // namespace tolmek
