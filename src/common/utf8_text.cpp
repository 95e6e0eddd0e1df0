/*
 * Checks, locates faults in and repairs UTF-8 text. The whole-text checks go to simdjson's
 * validator first, and only text it rejects is walked sequence by sequence with next_sequence.
 * utf8_fault_position and append_utf8_lossy both use that walk, so the reported fault position is
 * where the first replacement goes. describe_utf8_fault and cstr_to_string are built on the fault
 * position. Counting and boundary search look only at the continuation-bit pattern of each byte,
 * so their results hold for valid text only.
 */
#include "common/utf8_text.hpp"

#include <cstring>

#include <fmt/format.h>
#include <simdjson.h>

namespace tolmek {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// At bytes[i]: the width of a valid sequence (> 0), or minus the length of the maximal invalid
// subpart to replace (< 0).
std::ptrdiff_t next_sequence(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t width = 0;
  // Only the first continuation byte has a narrowed range: E0 needs A0 or more and F0 needs 90 or
  // more, which rejects overlong forms, while ED and F4 cap it at 9F and 8F.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // C0 and C1 (leads of overlong two-byte forms), F5 to FF, and a stray continuation byte 80 to
    // BF are each replaced on their own, one byte at a time.
    return -1;
  }
  std::size_t k = 1;
  // The loop also stops at the end of the text, so k counts the lead plus the continuation bytes
  // accepted: "\xE2\x82" at the end gives k = 2 and a return of -2, one replacement for both
  // bytes.
  for (; k < width && i + k < bytes.size(); ++k) {
    const unsigned char b = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) break;
  }
  return k == width ? static_cast<std::ptrdiff_t>(width) : -static_cast<std::ptrdiff_t>(k);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::size_t utf8_fault_position(std::string_view bytes) {
  // Valid text, the common case, is settled by the fast validator without the byte walk.
  if (is_valid_utf8(bytes)) return std::string_view::npos;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::ptrdiff_t step = next_sequence(bytes, i);
    if (step < 0) return i;
    i += static_cast<std::size_t>(step);
  }
  return std::string_view::npos;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  // Valid bytes are appended in one piece for each run between faults, not sequence by sequence.
  std::size_t run = 0;  // start of the current run of valid bytes
  for (std::size_t i = 0; i < bytes.size();) {
    const std::ptrdiff_t step = next_sequence(bytes, i);
    if (step > 0) {
      i += static_cast<std::size_t>(step);
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append(kReplacement);
    // Skipping the whole invalid subpart makes "\xE2\x82x" one replacement followed by "x", not
    // two.
    i += static_cast<std::size_t>(-step);
    run = i;
  }
  out.append(bytes.substr(run));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  // Each byte that is not a continuation byte starts a code point, so "Zo" plus a two-byte and a
  // three-byte sequence counts 4.
  for (const char c : text) count += !is_continuation(static_cast<unsigned char>(c));
  return count;
}

std::size_t utf8_floor_boundary(std::string_view text, std::size_t pos) {
  // Any pos at or past the end gives the size itself, which is always a boundary.
  if (pos >= text.size()) return text.size();
  while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

std::string describe_utf8_fault(std::string_view bytes) {
  const std::size_t at = utf8_fault_position(bytes);
  if (at == std::string_view::npos) return {};
  return fmt::format("invalid utf-8 sequence starting at byte {}", at);
}

// Errors come back as messages, the UTF-8 one wrapping the byte position from describe_utf8_fault.
Result<std::string> cstr_to_string(const char* pointer) {
  if (pointer == nullptr) return fail("Null pointer");
  std::string_view bytes(pointer, std::strlen(pointer));
  if (std::string fault = describe_utf8_fault(bytes); !fault.empty()) {
    return fail(fmt::format("Invalid UTF-8: {}", fault));
  }
  return std::string(bytes);
}

}  // namespace tolmek
