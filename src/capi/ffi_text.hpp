// Text results crossing the C boundary, through the per-thread buffer (arguments come in through
// cstr_to_string of common/utf8_text.hpp).
#pragma once

#include <string>
#include <string_view>

#include "common/utf8_text.hpp"

namespace tolmek {

// Stores the text in the calling thread's result buffer (ffi_output_buffer) and returns a
// pointer to it, valid until the next text result on this thread. A text holding a NUL byte is
// replaced by the empty string.
const char* set_global_buffer(std::string text);

}  // namespace tolmek
