// Exports of the call conventions: the version text and the no-op string release.
#include "tolmek.h"

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"

using namespace tolmek;

namespace {
constexpr const char* kVersion = "Tolmek RarazEzoved v4.8 (Safe Buffer + Inference Fix)";
}

extern "C" {

const char* tolmek_version(void) {
  return guarded<const char*>(nullptr, [] { return set_global_buffer(kVersion); });
}

void tolmek_free_string(void* /*pointer*/) {
  // Text results live in the per-thread buffer; there is nothing for the host to release.
}

}  // extern "C"
