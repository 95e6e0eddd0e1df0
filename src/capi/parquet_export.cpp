// The export that converts a native file into an Apache Parquet file.
#include "tolmek.h"

#include <cstdio>
#include <span>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "common/file_identity.hpp"
#include "convert/native_to_parquet.hpp"

using namespace tolmek;

extern "C" {

int64_t tolmek_export_to_parquet(const char* tlmk_path, const char* parquet_path) {
  return guarded<int64_t>(-3, [&]() -> int64_t {
    auto source = cstr_to_string(tlmk_path);
    if (!source) return -1;
    auto target = cstr_to_string(parquet_path);
    if (!target) return -2;
    // Publishing the output would replace the source being read: refused with the code of an
    // output that cannot be created, and the one line that says so.
    if (output_among_inputs(*target, std::span(&*source, 1))) {
      std::fprintf(stderr, "[TolmeK Parquet] %s\n",
                   tlmk_export::same_file_text(*source, *target).c_str());
      return -3;
    }
    // Other conversion messages are not printed: callers learn only that it failed.
    return tlmk_export::export_tlmk_to_parquet(*source, *target) ? 1 : -3;
  });
}

}  // extern "C"
