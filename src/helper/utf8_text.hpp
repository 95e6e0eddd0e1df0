// UTF-8 text for output: lossy repair of invalid bytes, character counts and boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace tolmek
