// Exports that change one column of a frame in place: cast, round, fill nulls.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "core/frame.hpp"

using namespace tolmek;

extern "C" {

// A null handle, unreadable text, an unknown type name and a failed cast all return -1, so callers
// cannot tell them apart. Only the cast failure prints a message.
int32_t tolmek_cast_column(HyperBlockManager* frame, const char* column, const char* type) {
  if (frame == nullptr) return -1;
  return guarded<int32_t>(-1, [&]() -> int32_t {
    auto name = cstr_to_string(column);
    if (!name) return -1;
    auto type_text = cstr_to_string(type);
    if (!type_text) return -1;
    const auto target = parse_type_name(*type_text);
    if (!target) return -1;
    // The caller's handle is changed itself; no new handle is created, so there is nothing extra
    // to free.
    if (auto cast = frame->cast_column(*name, *target); !cast) {
      std::fprintf(stderr, "[TolmeK Cast Error] %s\n", cast.error().c_str());
      return -1;
    }
    return 1;
  });
}

// Codes are -1 for a null handle, -2 for an unreadable name and -3 for a failed round. decimals is
// passed unchecked, so round_column decides what negative values mean.
int64_t tolmek_round(HyperBlockManager* frame, const char* column, int32_t decimals) {
  if (frame == nullptr) return -1;
  return guarded<int64_t>(-3, [&]() -> int64_t {
    auto name = cstr_to_string(column);
    if (!name) return -2;
    if (auto rounded = frame->round_column(*name, decimals); !rounded) {
      std::fprintf(stderr, "[TolmeK Core] round failed for '%s': %s\n", name->c_str(),
                   rounded.error().c_str());
      return -3;
    }
    return 1;
  });
}

// The fill value is always a double; fill_na decides how it is applied to the column's type. Codes
// match tolmek_round.
int64_t tolmek_fill_na(HyperBlockManager* frame, const char* column, double value) {
  if (frame == nullptr) return -1;
  return guarded<int64_t>(-3, [&]() -> int64_t {
    auto name = cstr_to_string(column);
    if (!name) return -2;
    if (auto filled = frame->fill_na(*name, value); !filled) {
      std::fprintf(stderr, "[TolmeK Core] fill_na failed for '%s': %s\n", name->c_str(),
                   filled.error().c_str());
      return -3;
    }
    return 1;
  });
}

}  // extern "C"
