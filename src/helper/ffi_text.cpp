#include "helper/ffi_text.hpp"

#include <cstring>

#include <fmt/format.h>

#include "helper/utf8_text.hpp"

namespace tolmek {

namespace {

// The calling thread's result buffer: the last text result produced on this thread.
thread_local std::string FFI_OUTPUT_BUFFER;

}  // namespace

std::string describe_utf8_fault(std::string_view bytes) {
  const std::size_t at = utf8_fault_position(bytes);
  if (at == std::string_view::npos) return {};
  return fmt::format("invalid utf-8 sequence starting at byte {}", at);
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
