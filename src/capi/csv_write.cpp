// Export that writes a frame to a CSV file.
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

}  // namespace

extern "C" {

int64_t tolmek_to_csv(const HyperBlockManager* frame, const char* path) {
  if (frame == nullptr) return -1;
  // An internal failure mid-way still never reads as success.
  return guarded<int64_t>(-5, [&]() -> int64_t {
    auto file = cstr_to_string(path);
    if (!file) return -2;
    auto written = write_frame_csv(*frame, *file);
    if (!written) {
      const StageReport report = report_for(written.error().stage);
      std::fprintf(stderr, "[TolmeK CSV] %s: %s\n", report.label, written.error().message.c_str());
      return report.code;
    }
    return *written == 0 ? 0 : 1;
  });
}

}  // extern "C"
