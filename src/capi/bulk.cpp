// Exports that convert files straight into native files: the bulk CSV conversion and the DAT
// extract import.
#include "tolmek.h"

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "convert/bulk_csv.hpp"
#include "convert/dat_import.hpp"

using namespace tolmek;

extern "C" {

int64_t tolmek_hyper_copy_v3(const char* pattern, const char* output, const char* schema_json,
                             const char* config_json) {
  // Codes -1 to -4 mark a pattern, output, schema or config argument that cstr_to_string rejects,
  // checked in that order; -11 is the value guarded returns for a caught exception.
  return guarded<int64_t>(-11, [&]() -> int64_t {
    auto pattern_text = cstr_to_string(pattern);
    if (!pattern_text) return -1;
    auto output_text = cstr_to_string(output);
    if (!output_text) return -2;
    auto schema_text = cstr_to_string(schema_json);
    if (!schema_text) return -3;
    auto config_text = cstr_to_string(config_json);
    if (!config_text) return -4;
    auto rows = hyper_copy(*pattern_text, *output_text, *schema_text, *config_text);
    // A failed copy passes its own error value through unchanged as the return code.
    if (!rows) return static_cast<int64_t>(rows.error());
    // On success the count reported by hyper_copy is returned as is.
    return static_cast<int64_t>(*rows);
  });
}

int64_t tolmek_import_mainframe_dat(const char* source, const char* target,
                                    const char* schema_json) {
  // Same scheme with three arguments: -1 to -3 for source, target and schema, and -4 for an
  // exception caught by guarded.
  return guarded<int64_t>(-4, [&]() -> int64_t {
    auto source_text = cstr_to_string(source);
    if (!source_text) return -1;
    auto target_text = cstr_to_string(target);
    if (!target_text) return -2;
    auto schema_text = cstr_to_string(schema_json);
    if (!schema_text) return -3;
    auto records = import_mainframe_dat(*source_text, *target_text, *schema_text);
    // The import's own error value becomes the return code unchanged; otherwise the record count
    // is returned.
    if (!records) return static_cast<int64_t>(records.error());
    return static_cast<int64_t>(*records);
  });
}

}  // extern "C"
