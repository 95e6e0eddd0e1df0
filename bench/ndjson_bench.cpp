// Times tolmek_read_json_bytes on a newline-delimited JSON file held in memory.
//
//   ndjson_bench [FILE] [RUNS]   default FILE: $TOLMEK_BENCH_DATA/big_1m.ndjson, RUNS: 7
// Prints the median wall time of the call (after one warm-up run), MB/s and the rows read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tolmek.h"

int main(int argc, char** argv) {
  const char* data_dir = std::getenv("TOLMEK_BENCH_DATA");
  const std::string path =
      argc > 1 ? argv[1]
               : std::string(data_dir ? data_dir : "/var/tmp/tolmek-bench/data") + "/big_1m.ndjson";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<char> bytes(static_cast<std::size_t>(file.tellg()));
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<double> times;
  int64_t rows = 0;
  for (int run = 0; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    HyperBlockManager* frame =
        tolmek_read_json_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const auto stop = std::chrono::steady_clock::now();
    if (frame == nullptr) return 1;
    rows = tolmek_get_row_count(frame);
    tolmek_free_manager(frame);
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf(
      "ndjson read: %zu bytes, %lld rows, median %.1f ms over %d runs (min %.1f, max %.1f), "
      "%.0f MB/s\n",
      bytes.size(), static_cast<long long>(rows), median, runs, times.front(), times.back(),
      bytes.size() / median / 1000.0);
  return 0;
}
