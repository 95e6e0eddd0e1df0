// The operating system's text for an error number.
#pragma once

#include <string>

namespace tolmek {

// "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace tolmek
