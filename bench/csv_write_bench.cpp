// Times tolmek_to_csv, tolmek_manager_to_json and tolmek_manager_to_ascii on the 5,000,000-row
// benchmark table (id,price,qty,flag,name,ts,cat).
//
//   csv_write_bench [--data big.csv] [--out file.csv] [--runs N]
//
// The table is read with a small loader of its own (plain comma-separated lines without quotes,
// as the data generator writes them) into blocks of 262,144 rows; only the exports are timed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capi/handles.hpp"
#include "core/calendar.hpp"
#include "tolmek.h"

using namespace tolmek;

namespace {

// Rows per block, which is 2^18. load appends a block each time this count is reached.
constexpr std::size_t kBlockRows = 262'144;

// Collects the rows of one block column by column. len stays 0 while rows are pushed, and finish
// sets it for every column.
struct Builder {
  Block block;

  Builder() {
    block.names = {"id", "price", "qty", "flag", "name", "ts", "cat"};
    for (ColumnType t :
         {ColumnType::Int64, ColumnType::Float64, ColumnType::Int64, ColumnType::Boolean,
          ColumnType::Utf8, ColumnType::Timestamp, ColumnType::Utf8}) {
      block.columns.push_back(ColumnData::empty(t));
      // For the types is_variable accepts, offsets start with a single 0 and push_text appends
      // each value's end, so n values give n + 1 offsets. For example, "ab" then "c" give data abc
      // and offsets 0, 2, 3.
      if (is_variable(t)) block.columns.back().offsets.emplace(1, 0u);
    }
  }

  template <class T>
  void push(std::size_t c, T value) {
    auto& data = block.columns[c].data;
    const std::size_t at = data.size();
    data.resize(at + sizeof(T));
    std::memcpy(data.data() + at, &value, sizeof(T));
  }
  void push_text(std::size_t c, std::string_view text) {
    ColumnData& column = block.columns[c];
    column.data.insert(column.data.end(), text.begin(), text.end());
    column.offsets->push_back(static_cast<std::uint32_t>(column.data.size()));
  }
  // This leaves the block moved-from, so load assigns a fresh Builder before pushing more rows.
  Block finish() {
    for (ColumnData& column : block.columns) column.len = block.row_count;
    return std::move(block);
  }
};

// On an empty or non-numeric field, from_chars leaves v unchanged, so the result is 0.
std::int64_t parse_int(std::string_view s) {
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "YYYY-MM-DD HH:MM:SS" as microseconds since the epoch.
std::int64_t parse_ts(std::string_view s) {
  // The fields sit at fixed positions: year at 0, month at 5, day at 8, hour at 11, minute at 14
  // and second at 17. With days = 1 and 00:00:01, the result is (86,400 + 1) * 1,000,000 =
  // 86,401,000,000.
  const auto n = [&](std::size_t at, std::size_t len) { return parse_int(s.substr(at, len)); };
  const std::int64_t days =
      days_from_civil(n(0, 4), static_cast<unsigned>(n(5, 2)), static_cast<unsigned>(n(8, 2)));
  return (days * 86400 + n(11, 2) * 3600 + n(14, 2) * 60 + n(17, 2)) * 1'000'000;
}

HyperBlockManager* load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  auto* bytes = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  ::close(fd);
  // The mapping stays valid after the descriptor is closed.
  if (bytes == MAP_FAILED) return nullptr;
  std::string_view text(bytes, size);
  // With no newline, find returns npos and npos + 1 wraps to 0, so nothing is skipped.
  text.remove_prefix(text.find('\n') + 1);  // header
  auto* frame = new HyperBlockManager();
  Builder builder;
  while (!text.empty()) {
    // The last line may lack a newline. min turns npos into the rest of the text.
    const std::size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    std::string_view f[7];
    // Missing fields become empty views and are read as 0, false or empty text. Anything after the
    // seventh comma-separated field is dropped.
    for (int i = 0; i < 7; ++i) {
      const std::size_t comma = std::min(line.find(','), line.size());
      f[i] = line.substr(0, comma);
      line.remove_prefix(std::min(comma + 1, line.size()));
    }
    double price = 0;
    std::from_chars(f[1].data(), f[1].data() + f[1].size(), price);
    builder.push(0, parse_int(f[0]));
    builder.push(1, price);
    builder.push(2, parse_int(f[2]));
    builder.push<std::uint8_t>(3, f[3] == "true");
    builder.push_text(4, f[4]);
    builder.push(5, parse_ts(f[5]));
    builder.push_text(6, f[6]);
    // A full block is appended and the Builder is replaced. Leftover rows go in after the loop,
    // and an empty file gives a frame with no blocks.
    if (++builder.block.row_count == kBlockRows) {
      (void)frame->append_block(builder.finish());
      builder = Builder();
    }
  }
  if (builder.block.row_count > 0) (void)frame->append_block(builder.finish());
  ::munmap(const_cast<char*>(bytes), size);
  return frame;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the process, all threads: on a shared machine it tells the work apart from
// the waiting.
double process_cpu_seconds() {
  // CLOCK_PROCESS_CPUTIME_ID sums all threads, so with parallel work the processor time can exceed
  // the wall time.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = "/var/tmp/tolmek-bench/data/big.csv";
  std::string out = "/var/tmp/tolmek-bench/out/tolmek_big.csv";
  int runs = 3;
  // Arguments are read as flag-value pairs, so a trailing flag without a value is ignored. runs is
  // at least 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--data") data = argv[i + 1];
    if (flag == "--out") out = argv[i + 1];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  auto start = std::chrono::steady_clock::now();
  HyperBlockManager* frame = load(data);
  if (frame == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", data.c_str());
    return 1;
  }
  std::printf("load (not timed against peers): %.3f s, %llu rows\n", seconds_since(start),
              static_cast<unsigned long long>(tolmek_get_row_count(frame)));

  std::vector<double> csv, csv_cpu, json, json_cpu, ascii, ascii_cpu;
  for (int run = 0; run < runs; ++run) {
    start = std::chrono::steady_clock::now();
    const double cpu = process_cpu_seconds();
    // Each run times the three exports in turn, taking wall and processor time around each call.
    // Any failed export ends the program with 1.
    if (tolmek_to_csv(frame, out.c_str()) != 1) return 1;
    csv.push_back(seconds_since(start));
    csv_cpu.push_back(process_cpu_seconds() - cpu);
    start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu_seconds();
    if (tolmek_manager_to_json(frame, 100'000) == nullptr) return 1;
    json.push_back(seconds_since(start));
    json_cpu.push_back(process_cpu_seconds() - cpu_start);
    start = std::chrono::steady_clock::now();
    cpu_start = process_cpu_seconds();
    if (tolmek_manager_to_ascii(frame, 1000) == nullptr) return 1;
    ascii.push_back(seconds_since(start));
    ascii_cpu.push_back(process_cpu_seconds() - cpu_start);
  }
  // The size of the output file after the last run gives the MB written and the write rate.
  struct stat st {};
  ::stat(out.c_str(), &st);
  std::printf(
      "tolmek_to_csv: median %.3f s (processor %.3f s) over %d runs (%.0f MB written, %.0f MB/s)\n",
      median(csv), median(csv_cpu), runs, st.st_size / 1e6, st.st_size / 1e6 / median(csv));
  // The rows/s figures use the requested row counts: 100,000 rows are 0.1 M, so 0.1 over the
  // median seconds is M rows/s. Likewise 1000 rows over the median seconds give k rows/s.
  std::printf("tolmek_manager_to_json(100000): median %.1f ms (processor %.1f ms), %.2f M rows/s\n",
              median(json) * 1e3, median(json_cpu) * 1e3, 0.1 / median(json));
  std::printf("tolmek_manager_to_ascii(1000): median %.2f ms (processor %.2f ms), %.0f k rows/s\n",
              median(ascii) * 1e3, median(ascii_cpu) * 1e3, 1.0 / median(ascii));
  tolmek_free_manager(frame);
  return 0;
}
