#include "helper/ffi_text.hpp"

#include <simdjson.h>

#include <cstring>

#include <fmt/format.h>

namespace tolmek {

namespace {

// The calling thread's result buffer: the last text result produced on this thread.
thread_local std::string FFI_OUTPUT_BUFFER;

// Length of the UTF-8 sequence starting at bytes[i], or 0 when it is not a valid one.
// Only runs on the slow path, after the vectorised check has already found a fault.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t width = 0;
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
    return 0;
  }
  if (i + width > bytes.size()) return 0;
  for (std::size_t k = 1; k < width; ++k) {
    const unsigned char b = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return width;
}

}  // namespace

std::string describe_utf8_fault(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return {};
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t width = valid_sequence_length(bytes, i);
    if (width == 0) return fmt::format("invalid utf-8 sequence starting at byte {}", i);
    i += width;
  }
  return "invalid utf-8 sequence";
}

Result<std::string> cstr_to_string(const char* pointer) {
  if (pointer == nullptr) return fail("Null pointer");
  std::string_view bytes(pointer, std::strlen(pointer));
  if (std::string fault = describe_utf8_fault(bytes); !fault.empty()) {
    return fail(fmt::format("Invalid UTF-8: {}", fault));
  }
  return std::string(bytes);
}

const char* set_global_buffer(std::string text) {
  if (text.find('\0') != std::string::npos) text.clear();
  // std::string keeps its own terminating NUL, so c_str() is the C string the host reads.
  FFI_OUTPUT_BUFFER = std::move(text);
  return FFI_OUTPUT_BUFFER.c_str();
}

}  // namespace tolmek
