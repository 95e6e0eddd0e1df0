/*
 * Compares the output's device and inode number, from stat, with each input's in turn and returns
 * the first input that matches; a failed stat of the output means no match.
 */
#include "common/file_identity.hpp"

#include <sys/stat.h>

namespace tolmek {

std::optional<std::string> output_among_inputs(const std::string& output,
                                               std::span<const std::string> inputs) {
  struct stat written {};
  if (::stat(output.c_str(), &written) != 0) return std::nullopt;
  for (const std::string& input : inputs) {
    struct stat read {};
    if (::stat(input.c_str(), &read) != 0) continue;
    if (read.st_dev == written.st_dev && read.st_ino == written.st_ino) return input;
  }
  return std::nullopt;
}

}  // namespace tolmek
