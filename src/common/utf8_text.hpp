// UTF-8 text for output: lossy repair of invalid bytes, character counts and boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolmek {

bool is_valid_utf8(std::string_view bytes);

// Position of the first byte that does not start a valid UTF-8 sequence; npos for valid text.
std::size_t utf8_fault_position(std::string_view bytes);

// Appends the bytes to out with every invalid sequence replaced by U+FFFD (one replacement for
// each maximal invalid subpart, as the Unicode standard recommends).
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// The number of characters (code points) of valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

// The largest character boundary at or before pos in valid UTF-8 text.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t pos);

// Returns a description of the first UTF-8 fault in the bytes, or an empty string if they are
// valid UTF-8.
std::string describe_utf8_fault(std::string_view bytes);

// Copies a NUL-terminated C string into an owned string. Errors: "Null pointer" for null,
// "Invalid UTF-8: {}" when the bytes before the NUL are not valid UTF-8.
Result<std::string> cstr_to_string(const char* pointer);

}  // namespace tolmek
