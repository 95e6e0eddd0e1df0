// Exports that render a frame as text: rows as JSON, the schema as JSON, an ASCII table.
#include "tolmek.h"

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "render/ascii_table.hpp"
#include "render/json_rows.hpp"

using namespace tolmek;

extern "C" {

// Each view returns the thread's result buffer. The text stays valid until the next text result on
// the same thread, and the caller never frees it.
const char* tolmek_manager_to_json(const HyperBlockManager* frame, uint64_t limit) {
  if (frame == nullptr) return nullptr;
  return guarded<const char*>(nullptr,
                              [&] { return set_global_buffer(manager_to_json(*frame, limit)); });
}

// The range is given by its first row and a row count and is rendered by manager_to_json_range.
const char* tolmek_manager_to_json_range(const HyperBlockManager* frame, uint64_t first,
                                         uint64_t count) {
  if (frame == nullptr) return nullptr;
  return guarded<const char*>(
      nullptr, [&] { return set_global_buffer(manager_to_json_range(*frame, first, count)); });
}

// This takes the same arguments as tolmek_manager_to_json_range but renders with
// frame_to_json_range.
const char* tolmek_frame_to_json(const HyperBlockManager* frame, uint64_t first, uint64_t count) {
  if (frame == nullptr) return nullptr;
  return guarded<const char*>(
      nullptr, [&] { return set_global_buffer(frame_to_json_range(*frame, first, count)); });
}

// The schema is rendered from the frame's schema member; no rows are read.
const char* tolmek_get_schema_json(const HyperBlockManager* frame) {
  if (frame == nullptr) return nullptr;
  return guarded<const char*>(nullptr,
                              [&] { return set_global_buffer(schema_to_json(*frame->schema)); });
}

// limit is passed to format_manager_ascii, which decides how many rows the table shows.
const char* tolmek_manager_to_ascii(const HyperBlockManager* frame, uint64_t limit) {
  if (frame == nullptr) return nullptr;
  return guarded<const char*>(
      nullptr, [&] { return set_global_buffer(format_manager_ascii(*frame, limit)); });
}

}  // extern "C"
