// Inner hash join of the 5,000,000-row benchmark frame (key qty) with dim.csv (key), in process.
// Prints the median of several runs and the memory the join took on top of its inputs.
#include <cstdio>

#include "bench_data.hpp"
#include "tolmek.h"

using namespace bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  double t = now_ms();
  HyperBlockManager* big = load_big();
  HyperBlockManager* dim = load_dim();
  std::printf("loaded %llu + %llu rows (%.0f ms, ad-hoc reader, not timed below)\n",
              static_cast<unsigned long long>(big->row_count),
              static_cast<unsigned long long>(dim->row_count), now_ms() - t);
  const double inputs = status_mib("VmRSS:");
  std::vector<double> join_ms;
  double peak_extra = 0;
  std::int64_t rows = 0;
  std::size_t blocks = 0;
  for (int run = 0; run < runs; ++run) {
    reset_peak();
    const double before = status_mib("VmRSS:");
    t = now_ms();
    HyperBlockManager* joined = tolmek_hash_join(big, dim, "qty", "key");
    join_ms.push_back(now_ms() - t);
    peak_extra = std::max(peak_extra, status_mib("VmHWM:") - before);
    rows = tolmek_get_row_count(joined);
    blocks = joined->blocks.size();
    tolmek_free_manager(joined);
  }
  std::printf(
      "join: %.1f ms median of %d (min %.1f); %lld rows in %zu blocks; resident with inputs "
      "%.0f MiB, join peak +%.0f MiB, process peak %.0f MiB\n",
      median(join_ms), runs, *std::min_element(join_ms.begin(), join_ms.end()),
      static_cast<long long>(rows), blocks, inputs, peak_extra, inputs + peak_extra);
  tolmek_free_manager(dim);
  tolmek_free_manager(big);
  return 0;
}
