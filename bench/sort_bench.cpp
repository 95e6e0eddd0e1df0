// Sorts of the 5,000,000-row benchmark frame, in process: one Float64 key, one Int64 key, a text
// key with an integer tie-breaker, and the first 100 rows by price (top-k). Prints the median of
// several runs of each.
#include <cstdio>

#include "bench_data.hpp"
#include "tolmek.h"

using namespace bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  double t = now_ms();
  HyperBlockManager* big = load_big();
  std::printf("loaded %llu rows (%.0f ms, ad-hoc reader, not timed below)\n",
              static_cast<unsigned long long>(big->row_count), now_ms() - t);
  const char* orders[][2] = {
      {"price", R"(["price"])"},
      {"qty desc", R"([{"column": "qty", "descending": true}])"},
      {"name, id", R"(["name", "id"])"},
      {"top 100 price", R"({"by": ["price"], "limit": 100})"},
  };
  for (const auto& [label, order] : orders) {
    std::vector<double> ms;
    std::int64_t rows = 0;
    for (int run = 0; run < runs; ++run) {
      t = now_ms();
      HyperBlockManager* sorted = tolmek_sort(big, order);
      ms.push_back(now_ms() - t);
      rows = tolmek_get_row_count(sorted);
      tolmek_free_manager(sorted);
    }
    std::printf("sort %s: %.1f ms median of %d (min %.1f); %lld rows\n", label, median(ms), runs,
                *std::min_element(ms.begin(), ms.end()), static_cast<long long>(rows));
  }
  tolmek_free_manager(big);
  return 0;
}
