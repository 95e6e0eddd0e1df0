// Newline-delimited JSON: the bytes as they are through tolmek_read_json_bytes, and the frame
// rendered back as text.
#include <cstddef>
#include <cstdint>

#include "tolmek.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (HyperBlockManager* frame = tolmek_read_json_bytes(data, size)) {
    const int64_t rows = tolmek_get_row_count(frame);
    if (rows < 0) __builtin_trap();
    (void)tolmek_manager_to_json(frame, 64);
    (void)tolmek_get_schema_json(frame);
    tolmek_free_manager(frame);
  }
  return 0;
}
