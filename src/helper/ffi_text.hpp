// Text crossing the C boundary: arguments in, results out through the per-thread buffer.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace tolmek {

// Copies a NUL-terminated C string into an owned string. Errors: "Null pointer" for null,
// "Invalid UTF-8: {}" when the bytes before the NUL are not valid UTF-8.
Result<std::string> cstr_to_string(const char* pointer);

// Stores the text in the calling thread's result buffer (FFI_OUTPUT_BUFFER) and returns a
// pointer to it, valid until the next text result on this thread. A text holding a NUL byte is
// replaced by the empty string.
const char* set_global_buffer(std::string text);

// Returns a description of the first UTF-8 fault in the bytes, or an empty string if they are
// valid UTF-8.
std::string describe_utf8_fault(std::string_view bytes);

}  // namespace tolmek
