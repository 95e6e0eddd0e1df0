#include "capi/ffi_text.hpp"

namespace tolmek {

namespace {

// The calling thread's result buffer: the last text result produced on this thread.
thread_local std::string ffi_output_buffer;

}  // namespace

const char* set_global_buffer(std::string text) {
  if (text.find('\0') != std::string::npos) text.clear();
  // std::string keeps its own terminating NUL, so c_str() is the C string the host reads.
  ffi_output_buffer = std::move(text);
  return ffi_output_buffer.c_str();
}

}  // namespace tolmek
