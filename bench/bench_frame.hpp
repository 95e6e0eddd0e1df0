// The benchmark frame: big.csv of the shared data set (id,price,qty,flag,name,ts,cat), loaded,
// and the measuring helpers of the native-file benchmarks.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "capi/handles.hpp"
#include "tolmek.h"

namespace bench {

using namespace tolmek;

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Resident memory of this process now, in MiB.
inline double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

inline std::string data_dir() {
  const char* dir = std::getenv("TOLMEK_BENCH_DATA");
  return dir ? dir : "/var/tmp/tolmek-bench/data";
}

// big.csv loaded by the engine's CSV loader, in blocks of about half a million rows; with
// max_rows, only its first rows.
inline HyperBlockManager* load_big_csv(std::uint64_t max_rows = UINT64_MAX) {
  const std::string path = data_dir() + "/big.csv";
  HyperBlockManager* frame = tolmek_load_manager_csv(
      path.c_str(),
      R"({"column_names":["id","price","qty","flag","name","ts","cat"],)"
      R"("column_types":["Int64","Float64","Int64","Boolean","Utf8","Timestamp","Utf8"]})",
      R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":33554432})");
  if (frame == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    std::exit(1);
  }
  if (max_rows >= frame->row_count) return frame;
  HyperBlockManager* head = tolmek_slice_manager(frame, 0, max_rows);
  tolmek_free_manager(frame);
  return head;
}

// Bytes of column data (values and offsets) held by the frame.
inline std::uint64_t frame_bytes(const HyperBlockManager& frame) {
  std::uint64_t bytes = 0;
  for (const Block& b : frame.blocks)
    for (const ColumnData& c : b.columns)
      bytes += c.data.size() + (c.offsets ? c.offsets->size() * 4 : 0);
  return bytes;
}

}  // namespace bench
