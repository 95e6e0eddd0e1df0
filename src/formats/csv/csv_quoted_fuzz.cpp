// CSV in quoted mode: bytes through the parallel reader must give exactly the records of a plain
// character-by-character reading of the same rules, whatever the chunk size and worker count. The
// leading bytes choose the delimiter, the header flag and the chunk size; every column is Utf8, so
// each cell is compared as bytes (null for an empty unquoted field or a missing one).
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/csv/loading.hpp"
#include "fuzz_input.hpp"

namespace {

constexpr std::uint8_t kDelimiters[] = {',', ';', '\t', '|'};
constexpr std::uint64_t kChunkSizes[] = {0, 1, 2, 3, 5, 16, 64, 1 << 20};
constexpr std::size_t kColumns = 3;
constexpr const char* kSchema =
    R"({"column_names":["a","b","c"],"column_types":["Utf8","Utf8","Utf8"]})";

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// The reference reading: records of fields, nothing shared with the reader under test. Nothing
// when a quote is still open at the end.
std::optional<Rows> reference(const std::string& d, char delimiter, bool header) {
  Rows rows;
  const std::size_t n = d.size();
  std::size_t i = 0;
  bool skip = header;
  while (i < n) {
    if (d[i] == '\n') {
      ++i;
      continue;
    }
    if (d[i] == '\r' && (i + 1 == n || d[i + 1] == '\n')) {
      i += i + 1 == n ? 1 : 2;
      continue;
    }
    std::vector<Cell> record;
    for (;;) {
      std::string field;
      bool quoted = false;
      if (i < n && d[i] == '"') {
        quoted = true;
        ++i;
        bool closed = false;
        while (i < n) {
          if (d[i] == '"') {
            if (i + 1 < n && d[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          field += d[i++];
        }
        if (!closed) return std::nullopt;
      }
      std::size_t tail = 0;
      while (i < n && d[i] != delimiter && d[i] != '\n') {
        field += d[i++];
        ++tail;
      }
      // A CR ending a line is no data; before a delimiter it is.
      if (tail > 0 && field.back() == '\r' && (i == n || d[i] == '\n')) field.pop_back();
      record.push_back(field.empty() && !quoted ? Cell() : Cell(field));
      if (i < n && d[i] == delimiter) {
        ++i;
        if (i == n) {
          record.emplace_back();
          break;
        }
        continue;
      }
      if (i < n) ++i;
      break;
    }
    if (skip) {
      skip = false;
      continue;
    }
    record.resize(kColumns);
    rows.push_back(std::move(record));
  }
  return rows;
}

std::optional<Rows> load(const std::string& path, const std::string& config, int workers) {
  tbb::task_arena arena(workers);
  return arena.execute([&]() -> std::optional<Rows> {
    auto frame = tolmek::load_csv_manager(path, kSchema, config);
    if (!frame) return std::nullopt;
    Rows rows;
    for (const tolmek::Block& block : frame->blocks) {
      for (std::uint64_t r = 0; r < block.row_count; ++r) {
        std::vector<Cell>& row = rows.emplace_back();
        for (const tolmek::ColumnData& column : block.columns) {
          if (column.nulls && (*column.nulls)[r] == 0) {
            row.emplace_back();
            continue;
          }
          const auto& offsets = *column.offsets;
          row.emplace_back(
              std::string(reinterpret_cast<const char*>(column.data.data()) + offsets[r],
                          offsets[r + 1] - offsets[r]));
        }
      }
    }
    return rows;
  });
}

std::string show(const std::optional<Rows>& rows) {
  if (!rows) return "(failed)";
  std::string text;
  for (const auto& row : *rows) {
    for (const Cell& cell : row) {
      if (!cell) {
        text += "null";
        continue;
      }
      text += '[';
      for (const unsigned char c : *cell) {
        text += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                      : fmt::format("\\x{:02x}", c);
      }
      text += ']';
    }
    text += '\n';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmek::fuzz::ByteSource input(data, size);
  const std::uint8_t flags = input.byte();
  const char delimiter = static_cast<char>(kDelimiters[flags & 3]);
  const bool header = (flags >> 2) & 1;
  const std::uint64_t chunk = kChunkSizes[(flags >> 3) & 7];
  const std::string text(reinterpret_cast<const char*>(input.rest()), input.rest_size());
  // A first line of CR-only line ends is refused by every reader; leave those inputs out.
  const std::size_t first_lf = text.find('\n');
  const std::size_t first_cr = text.find('\r');
  if (first_cr != std::string::npos && first_cr + 1 < std::min(first_lf, text.size())) return 0;
  const std::string config = fmt::format(
      R"({{"delimiter":{},"quote_char":34,"has_header":{},"chunk_size":{},"quoted_fields":true}})",
      static_cast<int>(static_cast<unsigned char>(delimiter)), header, chunk);
  const std::string path =
      tolmek::fuzz::write_scratch("input.csv", input.rest(), input.rest_size());
  const auto expected = reference(text, delimiter, header);
  for (const int workers : {1, 2}) {
    const auto got = load(path, config, workers);
    if (got != expected) {
      std::fprintf(stderr, "workers %d, expected:\n%s\ngot:\n%s\n", workers, show(expected).c_str(),
                   show(got).c_str());
      __builtin_trap();
    }
  }
  return 0;
}
