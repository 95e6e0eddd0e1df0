// The operating system's text for an error number, and a descriptor closed by its owner.
#pragma once

#include <string>

namespace tolmek {

// The system's message followed by the number: "No such file or directory (os error 2)".
std::string os_error_text(int error);
// The system's message alone: "No such file or directory".
std::string os_error_message(int error);

// An open file descriptor, closed when its owner goes; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace tolmek
