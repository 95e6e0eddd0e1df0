// Converting a native file of 5,000,000 rows into Parquet (Snappy), timed in process.
//
//   parquet_export_bench [RUNS] [WORK_DIR]
//
// The native file is generated first (once: an existing one is reused) with the shapes of the
// shared benchmark data set (id, price, qty, flag, name, ts, cat; row groups of 1,000,000 rows,
// zstd level 1), then converted RUNS times (default 5) through tolmek_export_to_parquet. Prints the
// median time, the rate against the native file size and against the in-memory size of the values,
// and both file sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/tlmk_craft.hpp"
#include "tolmek.h"

namespace tk = tolmek::fixtures::tlmk;

namespace {

constexpr std::size_t kRows = 5'000'000;
constexpr std::size_t kGroupRows = 1'000'000;

const char* kCats[] = {
    "alpha", "beta",    "gamma",  "delta", "epsilon", "zeta",    "eta",    "theta",  "iota",
    "kappa", "lambda",  "mu",     "nu",    "xi",      "omicron", "pi",     "rho",    "sigma",
    "tau",   "upsilon", "phi",    "chi",   "psi",     "omega",   "red",    "green",  "blue",
    "cyan",  "magenta", "yellow", "black", "white",   "gray",    "orange", "purple", "brown",
    "pink",  "lime",    "navy",   "teal",  "olive",   "maroon",  "silver", "gold",   "north",
    "south", "east",    "west",   "up",    "down"};

// One row group of the data set's shapes; returns the in-memory bytes of its values.
std::vector<tk::Values> make_group(std::size_t first, std::size_t rows, std::mt19937_64& rng,
                                   std::uint64_t& value_bytes) {
  std::vector<std::int64_t> id(rows), qty(rows), ts(rows);
  std::vector<double> price(rows);
  std::vector<std::uint8_t> flag(rows);
  std::vector<std::string> name(rows), cat(rows);
  const std::int64_t t0 = 1577836800, t1 = 1767225600;  // 2020-01-01, 2026-01-01
  static const double kScale[] = {100.0, 1000.0, 10000.0};
  for (std::size_t i = 0; i < rows; ++i) {
    id[i] = static_cast<std::int64_t>(first + i);
    const int decimals = static_cast<int>(rng() % 3);
    price[i] = static_cast<double>(rng() % 1000) +
               static_cast<double>(rng() % static_cast<std::uint64_t>(kScale[decimals])) /
                   kScale[decimals];
    qty[i] = static_cast<std::int64_t>(rng() % 1001);
    flag[i] = rng() & 1;
    name[i].resize(5 + rng() % 11);
    for (char& c : name[i]) c = static_cast<char>('a' + rng() % 26);
    ts[i] = (t0 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(t1 - t0))) * 1000000;
    cat[i] = kCats[rng() % 50];
    value_bytes += 8 * 4 + 1 + name[i].size() + cat[i].size();
  }
  return {id, price, qty, flag, name, ts, cat};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path dir = argc > 2 ? argv[2] : "/var/tmp/tolmek-bench/out";
  std::filesystem::create_directories(dir);
  const std::string native = (dir / "tolmek_export_bench.tlmk").string();
  const std::string parquet = (dir / "tolmek_export_bench.parquet").string();

  const std::vector<tk::FooterColumn> columns = {
      {"id", tk::Int64},  {"price", tk::Float64}, {"qty", tk::Int64}, {"flag", tk::Boolean},
      {"name", tk::Utf8}, {"ts", tk::Timestamp},  {"cat", tk::Utf8}};
  std::mt19937_64 rng(20240115);
  std::uint64_t value_bytes = 0;
  // The native file is made once and reused by later runs (delete it to make it again).
  if (!std::filesystem::exists(native)) {
    std::string file;
    for (std::size_t first = 0; first < kRows; first += kGroupRows) {
      const auto group = make_group(first, kGroupRows, rng, value_bytes);
      file += tk::row_group_header(kGroupRows, static_cast<std::uint32_t>(columns.size()));
      for (std::size_t c = 0; c < columns.size(); ++c) {
        file += tk::chunk(static_cast<std::uint16_t>(c), columns[c].code, group[c]);
      }
    }
    file += tk::footer(columns, kRows);
    tk::write_file(native, file);
    tk::write_file(native + ".values", std::to_string(value_bytes));
  } else {
    std::ifstream sizes(native + ".values");
    sizes >> value_bytes;
  }

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (tolmek_export_to_parquet(native.c_str(), parquet.c_str()) != 1) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double native_mb = static_cast<double>(std::filesystem::file_size(native)) / 1e6;
  const double parquet_mb = static_cast<double>(std::filesystem::file_size(parquet)) / 1e6;
  const double values_mb = static_cast<double>(value_bytes) / 1e6;
  std::printf(
      "tlmk -> parquet (snappy), %zu rows: median %.0f ms over %d runs (min %.0f, max %.0f); "
      "%.0f MB/s of native file, %.0f MB/s of values; native %.1f MB, parquet %.1f MB, values "
      "%.1f MB\n",
      kRows, median, runs, ms.front(), ms.back(), native_mb / median * 1e3,
      values_mb / median * 1e3, native_mb, parquet_mb, values_mb);
  return 0;
}
