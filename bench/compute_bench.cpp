// Filter + sum, arithmetic and aggregates on the 5,000,000-row benchmark frame, in process.
// Prints the median of several interleaved runs of each step and the memory traffic rates.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <oneapi/tbb/parallel_for.h>

#include "bench_data.hpp"
#include "compute/parallel.hpp"
#include "tolmek.h"

using namespace bench;

namespace {

// A frame with the same blocks as `big`: qty as Float64 and a column of the constant 1.1.
HyperBlockManager* operand_frame(const HyperBlockManager& big) {
  // Builds a frame whose blocks match those of big one for one in row count, so row r of each
  // block here lines up with row r of the same block of big. The qty values are read from column
  // index 2 of big's layout as Int64.
  auto* frame = new HyperBlockManager();
  for (const Block& block : big.blocks) {
    Block out;
    out.names = {"qty_f", "c11"};
    out.row_count = block.row_count;
    ColumnData qty = ColumnData::empty(ColumnType::Float64),
               c = ColumnData::empty(ColumnType::Float64);
    // The byte buffers are sized first, eight bytes per Float64 row, so values<double>() can be
    // written by index below. len is set to the same row count.
    qty.data.resize(block.row_count * 8);
    c.data.resize(block.row_count * 8);
    qty.len = c.len = block.row_count;
    const auto* q = block.columns[2].values<std::int64_t>();
    for (std::uint64_t r = 0; r < block.row_count; ++r) {
      qty.values<double>()[r] = static_cast<double>(q[r]);
      c.values<double>()[r] = 1.1;
    }
    out.columns.push_back(std::move(qty));
    out.columns.push_back(std::move(c));
    if (!frame->append_block(std::move(out))) std::abort();
  }
  return frame;
}

// Rates of plain memory traffic on all workers, for scale: a parallel copy and a parallel read.
void memory_baseline(std::size_t bytes) {
  // Two buffers of `bytes` each. main passes 16 bytes per row, so 5,000,000 rows give 80 MB per
  // buffer.
  std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);
  std::vector<double> copy_ms, read_ms;
  // The fold result is added into a volatile, whose store must happen, so the summing loop cannot
  // be dropped as unused work.
  volatile std::uint64_t sink = 0;
  for (int run = 0; run < 7; ++run) {
    double t = now_ms();
    // The range is split into pieces of about 1 MiB, and each piece is copied by one memcpy.
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, bytes, 1 << 20),
        [&](auto r) { std::memcpy(b.data() + r.begin(), a.data() + r.begin(), r.size()); });
    copy_ms.push_back(now_ms() - t);
    t = now_ms();
    const auto* words = reinterpret_cast<const std::uint64_t*>(a.data());
    sink = sink + tolmek::parallel_fold(
                      bytes / 8, std::uint64_t{0},
                      [&](std::uint64_t begin, std::uint64_t end) {
                        std::uint64_t s = 0;
                        for (std::uint64_t i = begin; i < end; ++i) s += words[i];
                        return s;
                      },
                      [](std::uint64_t x, std::uint64_t y) { return x + y; });
    read_ms.push_back(now_ms() - t);
  }
  const double gb = static_cast<double>(bytes) / 1e9;
  // The copy rate counts each byte twice, once read and once written. With 80 MB and a 10 ms
  // median that is 2 * 0.08 / 0.01 = 16 GB/s.
  std::printf(
      "memory baseline: parallel copy %.1f GB/s (read + written), parallel read %.1f GB/s\n",
      2 * gb / (median(copy_ms) / 1e3), gb / (median(read_ms) / 1e3));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  // A second argument runs only the steps whose name contains it (filter, arith, agg).
  const std::string only = argc > 2 ? argv[2] : "";
  // An empty filter matches every step, since find of an empty string returns 0.
  const auto wanted = [&](const char* step) {
    return std::string(step).find(only) != std::string::npos;
  };
  double t = now_ms();
  HyperBlockManager* big = load_big();
  HyperBlockManager* ops = operand_frame(*big);
  std::printf("loaded %llu rows in %zu blocks (%.0f ms, ad-hoc reader, not timed below)\n",
              static_cast<unsigned long long>(big->row_count), big->blocks.size(), now_ms() - t);
  memory_baseline(static_cast<std::size_t>(big->row_count) * 8 * 2);

  std::vector<double> mask_ms, filter_ms, sum_ms, mul_ms, add_ms, agg_ms;
  std::vector<std::vector<double>> each_agg(6);
  double kept = 0, sum_qty = 0, v_sum = 0, aggs[6] = {};
  using Agg = double (*)(const HyperBlockManager*, const char*);
  const Agg six[6] = {tolmek_agg_count, tolmek_agg_sum, tolmek_agg_mean,
                      tolmek_agg_min,   tolmek_agg_max, tolmek_agg_std};
  // Each run goes through the filter, arithmetic and aggregate steps in turn, so the samples of
  // one step are spread over the whole measurement.
  for (int run = 0; run < runs; ++run) {
    // Filter + sum: price > 500.0, then the sum of qty over the kept rows.
    if (wanted("filter")) {
      t = now_ms();
      // The result is a mask frame whose filter_mask column tolmek_apply_filter reads to pick the
      // kept rows of big. Both frames are freed at the end of the step.
      HyperBlockManager* mask = tolmek_filter_compare_scalar(big, "price", 0, 1, 2, 500.0);
      mask_ms.push_back(now_ms() - t);
      t = now_ms();
      HyperBlockManager* filtered = tolmek_apply_filter(big, mask, "filter_mask");
      filter_ms.push_back(now_ms() - t);
      t = now_ms();
      sum_qty = tolmek_agg_sum(filtered, "qty");
      sum_ms.push_back(now_ms() - t);
      kept = static_cast<double>(tolmek_get_row_count(filtered));
      tolmek_free_manager(mask);
      tolmek_free_manager(filtered);
    }

    // Arithmetic: price * 1.1 + qty (qty already as Float64), two materialised columns.
    if (wanted("arith")) {
      t = now_ms();
      HyperBlockManager* product = tolmek_series_mul(big, "price", ops, "c11");
      mul_ms.push_back(now_ms() - t);
      t = now_ms();
      // The left operand is the product frame's result_mul column. ops supplies qty_f with the
      // same block row counts as big.
      HyperBlockManager* total = tolmek_series_add(product, "result_mul", ops, "qty_f");
      add_ms.push_back(now_ms() - t);
      v_sum = tolmek_agg_sum(total, "result_add");
      tolmek_free_manager(product);
      tolmek_free_manager(total);
    }

    // The six aggregates of price.
    if (!wanted("agg")) continue;
    // agg_ms covers all six calls of one run, and each_agg covers each call alone, in the order
    // count, sum, mean, min, max, std.
    const double start = now_ms();
    for (int k = 0; k < 6; ++k) {
      t = now_ms();
      aggs[k] = six[k](big, "price");
      each_agg[k].push_back(now_ms() - t);
    }
    agg_ms.push_back(now_ms() - start);
  }
  // A skipped step leaves its vector empty. A single 0 keeps median from indexing an empty vector
  // and prints that step as 0.
  for (auto* times : {&mask_ms, &filter_ms, &sum_ms, &mul_ms, &add_ms, &agg_ms}) {
    if (times->empty()) times->push_back(0);
  }
  for (auto& times : each_agg) {
    if (times.empty()) times.push_back(0);
  }
  const double n = static_cast<double>(big->row_count);
  // The rate is bytes per row times rows, over the median. n * 24 for a binary operation counts
  // three 8-byte values per row, so 5,000,000 rows in 20 ms give 120 MB / 0.02 s = 6 GB/s. n * 8
  // is one pass over price.
  const auto rate = [](double bytes, double ms) { return bytes / 1e9 / (ms / 1e3); };
  std::printf(
      "filter: compare_scalar %.1f ms (%.1f GB/s), apply_filter %.1f ms, mask + filter %.1f ms; "
      "sum qty %.1f ms; kept %.0f rows, sum qty %.0f\n",
      median(mask_ms), rate(n * 9, median(mask_ms)), median(filter_ms),
      median(mask_ms) + median(filter_ms), median(sum_ms), kept, sum_qty);
  std::printf(
      "arithmetic: mul %.1f ms (%.1f GB/s), add %.1f ms (%.1f GB/s), total %.1f ms; sum %.6g\n",
      median(mul_ms), rate(n * 24, median(mul_ms)), median(add_ms), rate(n * 24, median(add_ms)),
      median(mul_ms) + median(add_ms), v_sum);
  std::printf(
      "aggregates: six of price %.1f ms (count %.2f, sum %.2f, mean %.2f, min %.2f, max %.2f, "
      "std %.2f ms); sum one pass %.1f GB/s\n",
      median(agg_ms), median(each_agg[0]), median(each_agg[1]), median(each_agg[2]),
      median(each_agg[3]), median(each_agg[4]), median(each_agg[5]),
      rate(n * 8, median(each_agg[1])));
  std::printf("  values: count %.0f sum %.6f mean %.6f min %.4f max %.4f std %.6f\n", aggs[0],
              aggs[1], aggs[2], aggs[3], aggs[4], aggs[5]);
  tolmek_free_manager(ops);
  tolmek_free_manager(big);
  return 0;
}
