/*
 * Lets "-" stand for standard input by copying it into a temporary file and passing that file's
 * path on. `stdin_as_file` returns a CLI11 validator. On "-" it calls `copy_stdin` once, through
 * the function-static `copy` and `error`, and those statics are shared by every validator the
 * function returns. Later "-" values get the same path or the same error. `StdinCopy` unlinks the
 * file when the statics are destroyed at exit.
 */
#include "stdin_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tolmek_cli {

namespace {

// The temporary file, removed at exit.
struct StdinCopy {
  std::string path;
  ~StdinCopy() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Writes all of the bytes, retrying interrupted and short writes.
bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin without progress.
    if (put <= 0) return false;
    data += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

// Copies standard input into a new temporary file named in copy; error says why it failed.
void copy_stdin(const std::string& extension, StdinCopy& copy, std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string name = fmt::format("{}/tolmek-stdin-XXXXXX{}",
                                 folder != nullptr && *folder != '\0' ? folder : "/tmp", extension);
  // The suffix length keeps the extension out of the six X's that mkstemps replaces, and the file
  // is created new and opened for writing.
  const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    error = fmt::format("cannot create a temporary file {}: {}", name, std::strerror(errno));
    return;
  }
  // The path is set before copying, so a partly written file is still removed at exit.
  copy.path = name;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // A read error records the reason and then leaves the loop. A return of zero is end of input
    // and leaves it with no error.
    if (got < 0) error = fmt::format("cannot read standard input: {}", std::strerror(errno));
    if (got <= 0) break;
    if (!write_all(fd, buffer.data(), static_cast<std::size_t>(got))) {
      error = fmt::format("cannot write {}: {}", name, std::strerror(errno));
      break;
    }
  }
  // A failed close is reported only when no earlier error was recorded, so the first cause is
  // kept.
  if (::close(fd) != 0 && error.empty())
    error = fmt::format("cannot write {}: {}", name, std::strerror(errno));
}

}  // namespace

CLI::Validator stdin_as_file(std::string extension) {
  return CLI::Validator(
      [extension](std::string& value) -> std::string {
        if (value != "-") return {};
        static StdinCopy copy;
        static std::string error;
        // After a failure `error` stays set, so input is never read a second time; each later "-"
        // just returns the same message.
        if (copy.path.empty() && error.empty()) copy_stdin(extension, copy, error);
        if (!error.empty()) return error;
        value = copy.path;
        return {};
      },
      "", "STDIN");
}

}  // namespace tolmek_cli
