// CSV loading throughput through the public C interface: the time of tolmek_load_manager_csv
// on a file, median of several runs, as MB/s; with an explicit schema and with inference.
//
//   csv_load_bench [--runs N] [--mode explicit|infer|both|sniff] [--quoted] [FILE]
//
// --mode sniff times tolmek_sniff_csv on the file instead (median of 10 times N calls).
// --quoted reads in quoted mode (RFC 4180 fields, nulls for empty cells), as big_quoted.csv needs.
// FILE defaults to big.csv of the shared benchmark data ($TOLMEK_BENCH_DATA, else
// /var/tmp/tolmek-bench/data). The explicit schema is the one of that data set. The peak
// resident memory of the whole process is printed last.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tolmek.h"

namespace {

constexpr const char* kBigSchema =
    R"({"column_names":["id","price","qty","flag","name","ts","cat"],)"
    R"("column_types":["Int64","Float64","Int64","Boolean","Utf8","Timestamp","Utf8"]})";
constexpr const char* kRawConfig =
    R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":16777216})";
constexpr const char* kQuotedConfig =
    R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":16777216,"quoted_fields":true})";
const char* kConfig = kRawConfig;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Loads the file `runs` times; returns false if a load failed.
bool measure(const char* label, const std::string& file, const char* schema, int runs,
             double megabytes) {
  std::vector<double> seconds;
  long long rows = -1;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    HyperBlockManager* frame = tolmek_load_manager_csv(file.c_str(), schema, kConfig);
    const auto stop = std::chrono::steady_clock::now();
    if (frame == nullptr) {
      std::fprintf(stderr, "%s: load failed\n", label);
      return false;
    }
    rows = static_cast<long long>(tolmek_get_row_count(frame));
    tolmek_free_manager(frame);
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  const double mid = median(seconds);
  std::printf("%-22s rows %lld  median %.3f s  (min %.3f, max %.3f)  %.0f MB/s\n", label, rows, mid,
              *std::min_element(seconds.begin(), seconds.end()),
              *std::max_element(seconds.begin(), seconds.end()), megabytes / mid);
  return true;
}

// Sniffs the file 10 * runs times; returns false if a sniff failed.
bool measure_sniff(const std::string& file, int runs) {
  std::vector<double> seconds;
  for (int run = 0; run < 10 * runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const char* answer = tolmek_sniff_csv(file.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (answer == nullptr || std::strstr(answer, "\"error\"") != nullptr) {
      std::fprintf(stderr, "sniff failed: %s\n", answer ? answer : "(null)");
      return false;
    }
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::printf("%-22s median %.2f ms  (min %.2f, max %.2f)\n", "sniff", median(seconds) * 1e3,
              *std::min_element(seconds.begin(), seconds.end()) * 1e3,
              *std::max_element(seconds.begin(), seconds.end()) * 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string mode = "both";
  const char* data = std::getenv("TOLMEK_BENCH_DATA");
  std::string file = std::string(data ? data : "/var/tmp/tolmek-bench/data") + "/big.csv";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc)
      mode = argv[++i];
    else if (!std::strcmp(argv[i], "--quoted"))
      kConfig = kQuotedConfig;
    else
      file = argv[i];
  }
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) {
    std::fprintf(stderr, "no such file: %s (run ../shared/bench/peers.sh data)\n", file.c_str());
    return 2;
  }
  const double megabytes = static_cast<double>(info.st_size) / 1e6;
  std::printf("file %s, %.1f MB, %d runs%s\n", file.c_str(), megabytes, runs,
              kConfig == kQuotedConfig ? ", quoted mode" : "");
  tolmek_init_engine();
  bool ok = true;
  if (mode == "sniff") ok &= measure_sniff(file, runs);
  if (mode == "explicit" || mode == "both")
    ok &= measure("explicit schema", file, kBigSchema, runs, megabytes);
  if (mode == "infer" || mode == "both")
    ok &= measure("inference + load", file, "{}", runs, megabytes);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS of this process over all runs %.0f MiB\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return ok ? 0 : 1;
}
