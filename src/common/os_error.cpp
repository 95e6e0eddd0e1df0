#include "common/os_error.hpp"

#include <unistd.h>

#include <cstring>

namespace tolmek {

std::string os_error_message(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string os_error_text(int error) {
  return os_error_message(error) + " (os error " + std::to_string(error) + ")";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tolmek
