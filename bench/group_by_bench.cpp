// Grouped aggregation of the 5,000,000-row benchmark frame, in process: the six aggregates the
// peers' group-by jobs compute (count, sum, min, max and std of price, mean of qty) by cat (50
// groups), qty (1,001 groups) and name (about 5 M groups), and the same six over the whole frame.
// Prints the median of several runs of each (wall and processor time) and the memory the group-by
// took on top of its input.
// Usage: group_by_bench [RUNS] [cat|qty|name|whole]
#include <cstdio>
#include <string>

#include "bench_data.hpp"
#include "tolmek.h"

using namespace bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  double t = now_ms();
  HyperBlockManager* big = load_big();
  std::printf("loaded %llu rows in %zu blocks (%.0f ms, ad-hoc reader, not timed below)\n",
              static_cast<unsigned long long>(big->row_count), big->blocks.size(), now_ms() - t);
  const char* aggs = R"([{"column": "price", "op": "count", "as": "n"},
                         {"column": "price", "op": "sum", "as": "sum"},
                         {"column": "qty", "op": "mean", "as": "mean_qty"},
                         {"column": "price", "op": "min", "as": "min"},
                         {"column": "price", "op": "max", "as": "max"},
                         {"column": "price", "op": "std", "as": "std"}])";
  const char* keys[][2] = {
      {"cat", R"(["cat"])"}, {"qty", R"(["qty"])"}, {"name", R"(["name"])"}, {"whole", "[]"}};
  const double input = status_mib("VmRSS:");
  for (const auto& [label, key] : keys) {
    if (argc > 2 && std::string(argv[2]) != label) continue;
    std::vector<double> ms, cpu;
    std::int64_t groups = 0;
    double peak_extra = 0;
    for (int run = 0; run < runs; ++run) {
      reset_peak();
      const double before = status_mib("VmRSS:");
      t = now_ms();
      const double c = cpu_ms();
      HyperBlockManager* grouped = tolmek_group_by(big, key, aggs);
      ms.push_back(now_ms() - t);
      cpu.push_back(cpu_ms() - c);
      peak_extra = std::max(peak_extra, status_mib("VmHWM:") - before);
      groups = tolmek_get_row_count(grouped);
      tolmek_free_manager(grouped);
    }
    std::printf(
        "group-by %s: %.1f ms median of %d (min %.1f), processor %.1f ms; %lld groups; "
        "peak +%.0f MiB over the %.0f MiB input\n",
        label, median(ms), runs, *std::min_element(ms.begin(), ms.end()), median(cpu),
        static_cast<long long>(groups), peak_extra, input);
  }
  tolmek_free_manager(big);
  return 0;
}
