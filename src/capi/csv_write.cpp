// Exports that write a frame to a CSV file: every stored value, or with nulls as empty fields.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "formats/csv/writer.hpp"

using namespace tolmek;

namespace {

struct StageReport {
  int64_t code;
  const char* label;
};

StageReport report_for(CsvStage stage) {
  switch (stage) {
    case CsvStage::Init: return {-3, "Init Failed"};
    case CsvStage::Header: return {-4, "Header Write Failed"};
    case CsvStage::Block: return {-5, "Block Write Failed"};
    case CsvStage::Flush: break;
  }
  return {-6, "Flush Failed"};
}

// The export's code for a failed write, after its line on standard error.
int64_t failure_code(const CsvFailure& failure) {
  const StageReport report = report_for(failure.stage);
  std::fprintf(stderr, "[TolmeK CSV] %s: %s\n", report.label, failure.message.c_str());
  return report.code;
}

}  // namespace

extern "C" {

int64_t tolmek_to_csv(const HyperBlockManager* frame, const char* path) {
  if (frame == nullptr) return -1;
  // An internal failure mid-way still never reads as success.
  return guarded<int64_t>(-5, [&]() -> int64_t {
    auto file = cstr_to_string(path);
    if (!file) return -2;
    auto written = write_frame_csv(*frame, *file);
    if (!written) return failure_code(written.error());
    return *written == 0 ? 0 : 1;
  });
}

int64_t tolmek_write_csv(const HyperBlockManager* frame, const char* path,
                         const char* options_json) {
  if (frame == nullptr) return -1;
  return guarded<int64_t>(-5, [&]() -> int64_t {
    auto file = cstr_to_string(path);
    if (!file) return -2;
    auto options = options_json == nullptr ? Result<std::string>("") : cstr_to_string(options_json);
    auto valid = options ? parse_csv_write_options(*options) : fail(options.error());
    if (!valid) {
      std::fprintf(stderr, "[TolmeK CSV] Invalid options: %s\n", valid.error().c_str());
      return -2;
    }
    auto written =
        write_frame_csv(*frame, *file, {.nulls_as_empty = true, .header_without_rows = true});
    return written ? 1 : failure_code(written.error());
  });
}

}  // extern "C"
