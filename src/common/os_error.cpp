#include "common/os_error.hpp"

#include <cstring>

namespace tolmek {

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tolmek
