// The benchmark frame: big.csv of the shared data set (id,price,qty,flag,name,ts,cat) parsed
// ad hoc into blocks, for benchmarks that need a loaded frame without the CSV loader.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/core/calendar.hpp"
#include "engine/core/hyperblock.hpp"

namespace bench {

using namespace tolmek;

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Resident memory of this process now, in MiB.
inline double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

inline std::string data_dir() {
  const char* dir = std::getenv("TOLMEK_BENCH_DATA");
  return dir ? dir : "/var/tmp/tolmek-bench/data";
}

template <class T>
void push(ColumnData& column, T value) {
  const std::size_t at = column.data.size();
  column.data.resize(at + sizeof value);
  std::memcpy(column.data.data() + at, &value, sizeof value);
}

inline void push_text(ColumnData& column, std::string_view text) {
  column.data.insert(column.data.end(), text.begin(), text.end());
  column.offsets->push_back(static_cast<std::uint32_t>(column.data.size()));
}

inline HyperBlock empty_block() {
  static const HyperType types[] = {HyperType::Int64, HyperType::Float64, HyperType::Int64,
                                    HyperType::Boolean, HyperType::Utf8, HyperType::Timestamp,
                                    HyperType::Utf8};
  HyperBlock block;
  block.names = {"id", "price", "qty", "flag", "name", "ts", "cat"};
  for (HyperType type : types) {
    ColumnData column = ColumnData::empty(type);
    if (is_variable(type)) column.offsets.emplace(1, 0u);
    block.columns.push_back(std::move(column));
  }
  return block;
}

inline std::int64_t parse_ts(std::string_view t) {
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    std::from_chars(t.data() + at, t.data() + at + n, v);
    return v;
  };
  const std::int64_t days = days_from_civil(num(0, 4), static_cast<unsigned>(num(5, 2)),
                                            static_cast<unsigned>(num(8, 2)));
  return ((days * 24 + num(11, 2)) * 60 + num(14, 2)) * 60'000'000LL + num(17, 2) * 1'000'000LL;
}

// Parses up to max_rows rows of big.csv into blocks of block_rows rows.
inline HyperBlockManager* load_big_csv(std::size_t block_rows = 500'000,
                                       std::size_t max_rows = SIZE_MAX) {
  const std::string path = data_dir() + "/big.csv";
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
  const char* base = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  ::close(fd);
  std::string_view all(base, size);
  std::size_t pos = all.find('\n') + 1;
  auto* frame = new HyperBlockManager();
  HyperBlock block = empty_block();
  std::size_t rows = 0;
  const auto flush = [&] {
    for (ColumnData& c : block.columns) c.len = block.row_count;
    (void)frame->append_block(std::move(block));
    block = empty_block();
  };
  while (pos < size && rows < max_rows) {
    const std::size_t end = all.find('\n', pos);
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    std::string_view f[7];
    for (int k = 0; k < 7; ++k) {
      const std::size_t comma = k < 6 ? line.find(',') : line.size();
      f[k] = line.substr(0, comma);
      line.remove_prefix(k < 6 ? comma + 1 : line.size());
    }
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
    ++rows;
    if (block.row_count == block_rows) flush();
  }
  if (block.row_count) flush();
  ::munmap(const_cast<char*>(base), size);
  return frame;
}

// Bytes of column data (values and offsets) held by the frame.
inline std::uint64_t frame_bytes(const HyperBlockManager& frame) {
  std::uint64_t bytes = 0;
  for (const HyperBlock& b : frame.blocks)
    for (const ColumnData& c : b.columns)
      bytes += c.data.size() + (c.offsets ? c.offsets->size() * 4 : 0);
  return bytes;
}

}  // namespace bench
