// Joins of the 5,000,000-row benchmark frame (key qty) with dim.csv (key), in process: the inner
// hash join (tolmek_hash_join) and the general join (tolmek_join) inner and left, run in turn
// within each round so that all three see the same machine. Prints each one's median over the
// rounds, the processor time it used (all threads) and the memory it took on top of its inputs.
// Usage: join_bench [rounds] [name part: only the variants whose name holds it]
#include <cstdio>
#include <string>

#include "bench_data.hpp"
#include "tolmek.h"

using namespace bench;

namespace {

struct Variant {
  const char* name;
  HyperBlockManager* (*run)(const HyperBlockManager*, const HyperBlockManager*);
  std::vector<double> ms;
  std::vector<double> cpu;
  double peak_extra = 0;
  std::int64_t rows = 0;
  std::size_t blocks = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  // An optional second argument runs only the variants whose name contains it.
  const std::string only = argc > 2 ? argv[2] : "";
  double t = now_ms();
  HyperBlockManager* big = load_big();
  HyperBlockManager* dim = load_dim();
  std::printf("loaded %llu + %llu rows (%.0f ms, ad-hoc reader, not timed below)\n",
              static_cast<unsigned long long>(big->row_count),
              static_cast<unsigned long long>(dim->row_count), now_ms() - t);
  const double inputs = status_mib("VmRSS:");
  Variant variants[] = {
      {"hash_join",
       [](const HyperBlockManager* l, const HyperBlockManager* r) {
         return tolmek_hash_join(l, r, "qty", "key");
       }},
      {"join inner",
       [](const HyperBlockManager* l, const HyperBlockManager* r) {
         return tolmek_join(l, r, R"({"left_on": ["qty"], "right_on": ["key"]})");
       }},
      {"join left",
       [](const HyperBlockManager* l, const HyperBlockManager* r) {
         return tolmek_join(l, r, R"({"left_on": ["qty"], "right_on": ["key"], "how": "left"})");
       }},
  };
  for (int run = 0; run < runs; ++run) {
    for (Variant& v : variants) {
      if (std::string(v.name).find(only) == std::string::npos) continue;
      reset_peak();
      const double before = status_mib("VmRSS:");
      const double cpu = cpu_ms();
      t = now_ms();
      HyperBlockManager* joined = v.run(big, dim);
      v.ms.push_back(now_ms() - t);
      v.cpu.push_back(cpu_ms() - cpu);
      if (joined == nullptr) {
        std::fprintf(stderr, "%s failed\n", v.name);
        return 1;
      }
      v.peak_extra = std::max(v.peak_extra, status_mib("VmHWM:") - before);
      v.rows = tolmek_get_row_count(joined);
      v.blocks = joined->blocks.size();
      tolmek_free_manager(joined);
    }
  }
  std::printf("resident with inputs %.0f MiB\n", inputs);
  for (const Variant& v : variants) {
    if (v.ms.empty()) continue;
    std::printf(
        "%-10s: %.1f ms median of %d (min %.1f), processor time %.1f ms; %lld rows in %zu "
        "blocks; peak +%.0f MiB\n",
        v.name, median(v.ms), runs, *std::min_element(v.ms.begin(), v.ms.end()), median(v.cpu),
        static_cast<long long>(v.rows), v.blocks, v.peak_extra);
  }
  tolmek_free_manager(dim);
  tolmek_free_manager(big);
  return 0;
}
