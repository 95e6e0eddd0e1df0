// Single-chunk parse speed of the CSV chunk parser on one core, as MB/s (median of several
// runs): one chunk of the mixed data set (big.csv) and one of a generated all-Int64 text. Time
// is the calling thread's CPU time, so that other load on a shared machine does not count.
//
//   csv_parse_bench [--runs N] [--chunk-mib M] [FILE]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/csv/parser.hpp"

using namespace tolmek;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The first `bytes` of the file, cut after the last whole line.
std::string read_prefix(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string text(bytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(bytes));
  text.resize(static_cast<std::size_t>(in.gcount()));
  text.resize(text.rfind('\n') + 1);
  return text;
}

// A header and lines of eight random integers (0 to 10^9, a tenth negative) up to `bytes`.
std::string int_text(std::size_t bytes) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::int64_t> value(0, 1'000'000'000);
  std::string text = "a,b,c,d,e,f,g,h\n";
  while (text.size() < bytes) {
    for (int c = 0; c < 8; ++c) {
      std::int64_t v = value(random) >> (random() % 30);
      if (random() % 10 == 0) v = -v;
      text += std::to_string(v);
      text += c == 7 ? '\n' : ',';
    }
  }
  return text;
}

void measure(const char* label, const std::string& text, const SchemaRef& schema, int runs) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<double> seconds;
  std::uint64_t rows = 0;
  for (int run = 0; run < runs; ++run) {
    const double start = thread_seconds();
    auto block = parse_csv_slice_simd(bytes, schema, ',', '"', true);
    const double stop = thread_seconds();
    if (!block) {
      std::fprintf(stderr, "%s: %s\n", label, block.error().c_str());
      std::exit(1);
    }
    rows = block->row_count;
    seconds.push_back(stop - start);
  }
  const double mid = median(seconds);
  std::printf(
      "%-16s %.1f MB, %llu rows: median %.1f ms, %.0f MB/s (best %.0f MB/s)\n", label,
      static_cast<double>(text.size()) / 1e6, static_cast<unsigned long long>(rows), mid * 1e3,
      static_cast<double>(text.size()) / 1e6 / mid,
      static_cast<double>(text.size()) / 1e6 / *std::min_element(seconds.begin(), seconds.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::size_t chunk = 16;
  const char* data = std::getenv("TOLMEK_BENCH_DATA");
  std::string file = std::string(data ? data : "/var/tmp/tolmek-bench/data") + "/big.csv";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--chunk-mib") && i + 1 < argc)
      chunk = std::max(1, std::atoi(argv[++i]));
    else
      file = argv[i];
  }
  const std::size_t bytes = chunk << 20;
  const std::string mixed = read_prefix(file, bytes);
  if (mixed.empty()) {
    std::fprintf(stderr, "cannot read %s (run ../shared/bench/peers.sh data)\n", file.c_str());
    return 2;
  }
  using T = ColumnType;
  const auto mixed_schema = make_schema(Schema::from_pairs({{"id", T::Int64},
                                                            {"price", T::Float64},
                                                            {"qty", T::Int64},
                                                            {"flag", T::Boolean},
                                                            {"name", T::Utf8},
                                                            {"ts", T::Timestamp},
                                                            {"cat", T::Utf8}}));
  std::vector<std::pair<std::string, ColumnType>> int_columns;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
    int_columns.emplace_back(name, T::Int64);
  const auto int_schema = make_schema(Schema::from_pairs(int_columns));
  measure("mixed (big.csv)", mixed, mixed_schema, runs);
  measure("all Int64", int_text(bytes), int_schema, runs);
  return 0;
}
