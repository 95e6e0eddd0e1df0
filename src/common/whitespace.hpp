// Trimming of white space in UTF-8 text: the Unicode White_Space characters, not only ASCII.
#pragma once

#include <string_view>

namespace tolmek {

std::string_view trim_whitespace(std::string_view text);
std::string_view trim_whitespace_end(std::string_view text);

// The first run of characters other than white space, after any leading white space; empty when
// there is none. Bytes that start no complete sequence count as characters of a word.
std::string_view first_word(std::string_view text);

}  // namespace tolmek
