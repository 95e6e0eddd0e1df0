#include "common/whitespace.hpp"

#include <cstdint>

namespace tolmek {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the (well-formed) sequence of `length` bytes at p.
char32_t decode(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1: return p[0];
    case 2: return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3: return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    default:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
             (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
  }
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Bytes at the start of the text whose characters all are white space (white true) or all are
// not. A sequence cut short by the end of the text is no white space, one byte long.
std::size_t leading_run(std::string_view text, bool white) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = sequence_length(p[at]);
    const bool cut = length > text.size() - at;
    if (cut) length = 1;
    if ((!cut && is_white_space(decode(p + at, length))) != white) break;
    at += length;
  }
  return at;
}

}  // namespace

std::string_view trim_whitespace_end(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;  // back to a lead
    const std::size_t length = end - start;
    if (sequence_length(p[start]) != length || !is_white_space(decode(p + start, length))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_whitespace(std::string_view text) {
  return trim_whitespace_end(text.substr(leading_run(text, true)));
}

std::string_view first_word(std::string_view text) {
  text.remove_prefix(leading_run(text, true));
  return text.substr(0, leading_run(text, false));
}

}  // namespace tolmek
