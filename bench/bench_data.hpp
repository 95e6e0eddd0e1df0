// Frames of the benchmark data set (big.csv, dim.csv), read by a small ad-hoc reader so that the
// compute benchmarks do not depend on the engine's own CSV ingestion. The files have no quoting;
// blocks end after the line that crosses 16 MiB of text, as chunked ingestion would cut them.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/handles.hpp"
#include "core/calendar.hpp"

namespace bench {

using namespace tolmek;

inline std::string data_dir() {
  const char* dir = std::getenv("TOLMEK_BENCH_DATA");
  return dir ? dir : "/var/tmp/tolmek-bench/data";
}

inline std::string_view map_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  struct stat st {};
  fstat(fd, &st);
  void* p = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  return {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
}

template <class T>
void push(ColumnData& column, T value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  column.data.insert(column.data.end(), bytes, bytes + sizeof(T));
  ++column.len;
}

inline void push_text(ColumnData& column, std::string_view text) {
  if (!column.offsets) column.offsets.emplace(1, 0u);
  column.data.insert(column.data.end(), text.begin(), text.end());
  column.offsets->push_back(static_cast<std::uint32_t>(column.data.size()));
  ++column.len;
}

inline std::int64_t parse_ts(std::string_view s) {  // YYYY-MM-DD HH:MM:SS
  auto num = [&](std::size_t at, std::size_t n) {
    std::int64_t v = 0;
    std::from_chars(s.data() + at, s.data() + at + n, v);
    return v;
  };
  const std::int64_t days = days_from_civil(num(0, 4), num(5, 2), num(8, 2));
  return ((days * 24 + num(11, 2)) * 60 + num(14, 2)) * 60000000 + num(17, 2) * 1000000;
}

// Calls row(fields) for each data line; starts a new block (block()) every 16 MiB of text.
inline void read_lines(std::string_view text, std::size_t columns,
                       const std::function<void(const std::vector<std::string_view>&)>& row,
                       const std::function<void()>& block) {
  std::size_t pos = text.find('\n') + 1;  // skip the header
  std::size_t block_start = pos;
  std::vector<std::string_view> fields(columns);
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    for (std::size_t f = 0; f < columns; ++f) {
      const std::size_t comma = f + 1 < columns ? line.find(',') : line.size();
      fields[f] = line.substr(0, comma);
      line.remove_prefix(std::min(line.size(), comma + 1));
    }
    row(fields);
    pos = end + 1;
    if (pos - block_start >= (16u << 20)) {
      block();
      block_start = pos;
    }
  }
  block();
}

inline Block empty_block(const std::vector<std::pair<std::string, ColumnType>>& layout) {
  Block block;
  for (const auto& [name, type] : layout) {
    block.names.push_back(name);
    block.columns.push_back(ColumnData::empty(type));
  }
  return block;
}

// big.csv: id, price, qty, flag, name, ts (Timestamp), cat.
inline HyperBlockManager* load_big() {
  const std::vector<std::pair<std::string, ColumnType>> layout = {
      {"id", ColumnType::Int64},     {"price", ColumnType::Float64}, {"qty", ColumnType::Int64},
      {"flag", ColumnType::Boolean}, {"name", ColumnType::Utf8},     {"ts", ColumnType::Timestamp},
      {"cat", ColumnType::Utf8}};
  auto* frame = new HyperBlockManager();
  Block block = empty_block(layout);
  const std::string_view text = map_file(data_dir() + "/big.csv");
  read_lines(
      text, 7,
      [&](const std::vector<std::string_view>& f) {
        std::int64_t id = 0, qty = 0;
        double price = 0;
        std::from_chars(f[0].data(), f[0].data() + f[0].size(), id);
        std::from_chars(f[1].data(), f[1].data() + f[1].size(), price);
        std::from_chars(f[2].data(), f[2].data() + f[2].size(), qty);
        push(block.columns[0], id);
        push(block.columns[1], price);
        push(block.columns[2], qty);
        push<std::uint8_t>(block.columns[3], f[3] == "true");
        push_text(block.columns[4], f[4]);
        push(block.columns[5], parse_ts(f[5]));
        push_text(block.columns[6], f[6]);
        ++block.row_count;
      },
      [&] {
        if (block.row_count > 0 && !frame->append_block(std::move(block))) std::abort();
        block = empty_block(layout);
      });
  munmap(const_cast<char*>(text.data()), text.size());
  return frame;
}

// dim.csv: key, label.
inline HyperBlockManager* load_dim() {
  const std::vector<std::pair<std::string, ColumnType>> layout = {{"key", ColumnType::Int64},
                                                                  {"label", ColumnType::Utf8}};
  auto* frame = new HyperBlockManager();
  Block block = empty_block(layout);
  const std::string_view text = map_file(data_dir() + "/dim.csv");
  read_lines(
      text, 2,
      [&](const std::vector<std::string_view>& f) {
        std::int64_t key = 0;
        std::from_chars(f[0].data(), f[0].data() + f[0].size(), key);
        push(block.columns[0], key);
        push_text(block.columns[1], f[1]);
        ++block.row_count;
      },
      [&] {
        if (block.row_count > 0 && !frame->append_block(std::move(block))) std::abort();
        block = empty_block(layout);
      });
  munmap(const_cast<char*>(text.data()), text.size());
  return frame;
}

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Processor time of the process so far (user and system, every thread), in milliseconds. On a
// shared machine the wall time also holds the waits for a processor; this does not.
inline double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Resident memory now and at its peak, in MiB (from /proc/self/status).
inline double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  }
  return 0;
}

// Starts a new peak-memory measurement (resets VmHWM to the current resident size).
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace bench
