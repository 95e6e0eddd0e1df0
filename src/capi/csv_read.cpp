// Exports of CSV ingestion and lazy inspection.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "formats/csv/loading.hpp"
#include "formats/csv/probe.hpp"
#include "formats/csv/sniff.hpp"

using namespace tolmek;

extern "C" {

HyperBlockManager* tolmek_load_manager_csv(const char* path, const char* schema_json,
                                           const char* config_json) {
  // The strings are converted in order; any rejected one returns null with no message, while a
  // load failure prints its error with the Core prefix.
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto path_text = cstr_to_string(path);
    if (!path_text) return nullptr;
    auto schema_text = cstr_to_string(schema_json);
    if (!schema_text) return nullptr;
    auto config_text = cstr_to_string(config_json);
    if (!config_text) return nullptr;
    auto frame = load_csv_manager(*path_text, *schema_text, *config_text);
    if (!frame) {
      std::fprintf(stderr, "[TolmeK Core] %s\n", frame.error().c_str());
      return nullptr;
    }
    // The loaded frame is moved into a heap-allocated manager, and the caller receives its
    // pointer.
    return new HyperBlockManager(std::move(*frame));
  });
}

// Loads into the shared global frame and returns the row count: -1 for a bad path, -2 for bad
// schema text or a schema that parse_csv_schema rejects, -3 for bad config, -5 when appending is
// refused, and -4 for other scan failures or exceptions.
int64_t tolmek_scan_csv(const char* path, const char* schema_json, const char* config_json) {
  return guarded<int64_t>(-4, [&]() -> int64_t {
    auto path_text = cstr_to_string(path);
    if (!path_text) return -1;
    auto schema_text = cstr_to_string(schema_json);
    if (!schema_text) return -2;
    // The schema is parsed before the config is converted, so an invalid schema yields -2 even
    // when the config is also bad.
    auto schema = parse_csv_schema(*schema_text);
    if (!schema) return -2;
    auto config_text = cstr_to_string(config_json);
    if (!config_text) return -3;
    auto rows = scan_csv_into_global(*path_text, *schema, *config_text);
    if (rows) return static_cast<int64_t>(*rows);
    // An append refusal returns -5 without a message; every other scan error is printed first.
    if (rows.error().kind == ScanCsvError::Kind::AppendRefused) return -5;
    std::fprintf(stderr, "[TolmeK Core] %s\n", rows.error().message.c_str());
    return -4;
  });
}

// The options argument is ignored.
const char* tolmek_inspect_file_lazy(const char* path, const char* /*options*/) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    auto path_text = cstr_to_string(path);
    if (!path_text) return nullptr;
    // These options are fixed whatever the caller passes.
    const CsvInspectOptions options{true, true, 44};
    return set_global_buffer(
        inspection_answer_json(LazyFileScanner::inspect(*path_text, "lazy_source", options)));
  });
}

const char* tolmek_sniff_csv(const char* path) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    auto path_text = cstr_to_string(path);
    if (!path_text) return nullptr;
    // The returned pointer is whatever set_global_buffer gives for the sniff answer; a rejected
    // path returns null.
    return set_global_buffer(csv_sniff_answer_json(sniff_csv_file(*path_text)));
  });
}

}  // extern "C"
