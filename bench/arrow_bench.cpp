// Times tolmek_ingest_arrow_stream on a struct batch of Int64 (no nulls), Float64 and
// Timestamp(Microsecond) columns built in memory.
//
//   arrow_bench [ROWS] [RUNS]   default ROWS: 5,000,000, RUNS: 7
// Prints the median wall time of the call (after one warm-up run) and GB/s of column bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tolmek.h"

namespace {

// The host keeps the buffers alive across runs; release only marks the structure released.
void release_array(ArrowArray* array) { array->release = nullptr; }
void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 5'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<int64_t> ids(rows), stamps(rows);
  std::vector<double> prices(rows);
  for (int64_t i = 0; i < rows; ++i) {
    ids[i] = i;
    prices[i] = i * 0.25;
    stamps[i] = 1'600'000'000'000'000 + i * 1'000'000;
  }
  const char* formats[] = {"l", "g", "tsu:UTC"};
  const char* names[] = {"id", "price", "ts"};
  const void* values[] = {ids.data(), prices.data(), stamps.data()};

  ArrowSchema fields[3];
  ArrowSchema* field_pointers[3];
  for (int c = 0; c < 3; ++c) {
    fields[c] =
        ArrowSchema{formats[c], names[c], nullptr, 0, 0, nullptr, nullptr, release_schema, nullptr};
    field_pointers[c] = &fields[c];
  }
  ArrowSchema schema{"+s", "", nullptr, 0, 3, field_pointers, nullptr, release_schema, nullptr};

  std::vector<double> times;
  for (int run = 0; run <= runs; ++run) {
    const void* child_buffers[3][2];
    ArrowArray children[3];
    ArrowArray* child_pointers[3];
    for (int c = 0; c < 3; ++c) {
      child_buffers[c][0] = nullptr;
      child_buffers[c][1] = values[c];
      children[c] =
          ArrowArray{rows, 0, 0, 2, 0, child_buffers[c], nullptr, nullptr, release_array, nullptr};
      child_pointers[c] = &children[c];
    }
    const void* root_buffers[1] = {nullptr};
    ArrowArray root{rows,          0,      0, 1, 3, root_buffers, child_pointers, nullptr,
                    release_array, nullptr};
    const auto start = std::chrono::steady_clock::now();
    HyperBlockManager* frame = tolmek_ingest_arrow_stream(&root, &schema);
    const auto stop = std::chrono::steady_clock::now();
    if (frame == nullptr) return 1;
    tolmek_free_manager(frame);
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double bytes = 3.0 * 8.0 * static_cast<double>(rows);
  std::printf(
      "arrow import: %lld rows x 3 columns (%.0f MB), median %.2f ms over %d runs "
      "(min %.2f, max %.2f), %.2f GB/s\n",
      static_cast<long long>(rows), bytes / 1e6, median, runs, times.front(), times.back(),
      bytes / median / 1e6);
  return 0;
}
