// Sorts of the 5,000,000-row benchmark frame, in process, each materialising all seven columns
// into a new frame: price descending, a low-cardinality text key with a descending integer key,
// the first 10 rows by price descending (top-k), then one Float64 key, one Int64 key, a
// high-cardinality text key with an integer tie-breaker and the first 100 rows by price. Prints
// the median of several runs of each, in wall time and in processor time of the whole process
// (user and system, all threads: on a shared machine the wall time also holds the waits for a
// processor). Arguments: runs (default 5), and optionally a part of a label to run only the sorts
// whose label holds it.
#include <cstdio>
#include <string>

#include "bench_data.hpp"
#include "tolmek.h"

using namespace bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  double t = now_ms();
  HyperBlockManager* big = load_big();
  std::printf("loaded %llu rows (%.0f ms, ad-hoc reader, not timed below)\n",
              static_cast<unsigned long long>(big->row_count), now_ms() - t);
  const char* orders[][2] = {
      {"price desc", R"([{"column": "price", "descending": true}])"},
      {"cat, qty desc", R"(["cat", {"column": "qty", "descending": true}])"},
      {"top 10 price desc", R"({"by": [{"column": "price", "descending": true}], "limit": 10})"},
      {"price", R"(["price"])"},
      {"qty desc", R"([{"column": "qty", "descending": true}])"},
      {"name, id", R"(["name", "id"])"},
      {"top 100 price", R"({"by": ["price"], "limit": 100})"},
  };
  for (const auto& [label, order] : orders) {
    if (std::string(label).find(only) == std::string::npos) continue;
    std::vector<double> ms, cpu;
    std::int64_t rows = 0;
    for (int run = 0; run < runs; ++run) {
      t = now_ms();
      const double c = cpu_ms();
      HyperBlockManager* sorted = tolmek_sort(big, order);
      ms.push_back(now_ms() - t);
      cpu.push_back(cpu_ms() - c);
      rows = tolmek_get_row_count(sorted);
      tolmek_free_manager(sorted);
    }
    std::printf("sort %s: %.1f ms median of %d (min %.1f), processor %.1f ms; %lld rows\n", label,
                median(ms), runs, *std::min_element(ms.begin(), ms.end()), median(cpu),
                static_cast<long long>(rows));
  }
  tolmek_free_manager(big);
  return 0;
}
