// Exports that write frames into native files.
#include "tolmek.h"

#include <cstdio>
#include <mutex>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "core/frame.hpp"
#include "formats/native/writer.hpp"

using namespace tolmek;

extern "C" {

int64_t tolmek_to_tlmk(const HyperBlockManager* frame, const char* path) {
  if (frame == nullptr) return -1;
  return guarded<int64_t>(-5, [&]() -> int64_t {
    auto target = cstr_to_string(path);
    if (!target) return -2;
    auto written = write_frame_tlmk(*frame, *target);
    // A written count of zero maps to 0 and any other count to 1, so the caller learns only
    // whether the count was zero.
    if (written) return *written == 0 ? 0 : 1;
    using Step = FrameWriteFailure::Step;
    const FrameWriteFailure& failure = written.error();
    const char* label = failure.step == Step::Init         ? "Init Failed"
                        : failure.step == Step::WriteBlock ? "Block Write Failed"
                                                           : "Finish Failed";
    std::fprintf(stderr, "[TolmeK Native] %s: %s\n", label, failure.message.c_str());
    // The code follows the failing step: Init gives -3, WriteBlock -4 and any other step -5, which
    // is also the value given to guarded.
    return failure.step == Step::Init ? -3 : failure.step == Step::WriteBlock ? -4 : -5;
  });
}

// The shared global frame is written through write_frame_tlmk under its lock, so no append can
// change it during the write. An empty frame is refused with -2 before any file is touched.
// Success returns the row count.
int64_t tolmek_write_parquet(const char* path) {
  return guarded<int64_t>(-5, [&]() -> int64_t {
    auto target = cstr_to_string(path);
    if (!target) return -1;
    GlobalFrame& global = global_frame();
    std::lock_guard lock(global.mutex);
    if (global.frame.row_count == 0) return -2;
    auto written = write_frame_tlmk(global.frame, *target);
    if (written) return static_cast<int64_t>(global.frame.row_count);
    using Step = FrameWriteFailure::Step;
    return written.error().step == Step::Init         ? -3
           : written.error().step == Step::WriteBlock ? -4
                                                      : -5;
  });
}

int64_t tolmek_write_sharded_parquet(const HyperBlockManager* frame, const char* path,
                                     int64_t rows_per_shard) {
  if (frame == nullptr) return -1;
  return guarded<int64_t>(-3, [&]() -> int64_t {
    auto target = cstr_to_string(path);
    if (!target) return -2;
    // rows_per_shard is passed on unchecked; write_frame_sharded decides how zero or negative
    // values are handled.
    auto written = write_frame_sharded(*frame, *target, rows_per_shard);
    if (written) return static_cast<int64_t>(*written);
    using Step = ShardWriteFailure::Step;
    const ShardWriteFailure& failure = written.error();
    switch (failure.step) {
      case Step::CloseShard:
        std::fprintf(stderr, "[VELD ERROR] Failed closing shard %llu: %s\n",
                     static_cast<unsigned long long>(failure.shard), failure.message.c_str());
        return -3;
      case Step::CreateShard:
        std::fprintf(stderr, "[VELD ERROR] Failed creating shard: %s\n", failure.message.c_str());
        return -4;
      // A failed block write prints nothing here. The -5 after the switch covers a step value
      // outside the three cases.
      case Step::WriteBlock: return -5;
    }
    return -5;
  });
}

}  // extern "C"
