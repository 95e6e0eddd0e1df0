// Exports of the relational family that reach outside the process: the PostgreSQL scan.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "sources/postgres/scan.hpp"

using namespace tolmek;

extern "C" {

// The connection and query texts go to scan_postgres unchanged. Any failure returns null, but a
// message is printed only when the scan itself fails.
HyperBlockManager* tolmek_scan_sql(const char* connection, const char* query) {
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto connection_text = cstr_to_string(connection);
    if (!connection_text) return nullptr;
    auto query_text = cstr_to_string(query);
    if (!query_text) return nullptr;
    auto frame = scan_postgres(*connection_text, *query_text);
    if (!frame) {
      std::fprintf(stderr, "[TolmeK Error] SQL Scan Failed: %s\n", frame.error().c_str());
      return nullptr;
    }
    return new HyperBlockManager(std::move(*frame));
  });
}

}  // extern "C"
