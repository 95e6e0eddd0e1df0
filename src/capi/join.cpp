// Export of the relational family: the inner hash join.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "compute/join.hpp"

using namespace tolmek;

extern "C" {

HyperBlockManager* tolmek_hash_join(const HyperBlockManager* left, const HyperBlockManager* right,
                                    const char* left_key, const char* right_key) {
  if (left == nullptr || right == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto left_name = cstr_to_string(left_key);
    if (!left_name) return nullptr;
    auto right_name = cstr_to_string(right_key);
    if (!right_name) return nullptr;
    auto joined = hash_join_managers(*left, *right, *left_name, *right_name);
    if (!joined) {
      std::fprintf(stderr, "[VELD ERROR] Join failed: %s\n", joined.error().c_str());
      return nullptr;
    }
    return new HyperBlockManager(std::move(*joined));
  });
}

}  // extern "C"
