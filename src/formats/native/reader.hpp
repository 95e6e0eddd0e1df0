// The native file reader: answers head, schema, sum and query requests straight from a read-only
// map of the file, decompressing only the row groups and columns a request needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mapped_file.hpp"
#include "common/result.hpp"
#include "core/frame.hpp"
#include "formats/native/format.hpp"

namespace tolmek {

// One decoded column of a head request; its kind comes from the first chunk decoded for it.
struct ColumnVector {
  enum class Kind : std::uint8_t { Int64, Float64, Boolean, Utf8, Date, Timestamp, Unsupported };
  Kind kind = Kind::Unsupported;
  std::vector<std::int64_t> ints;  // Int64, Date, Timestamp
  std::vector<double> floats;
  std::vector<bool> bools;
  std::vector<std::string> texts;  // Utf8 (Json text too)

  static ColumnVector for_code(std::uint8_t code);
  // Whether chunks of this code append to this vector.
  bool accepts(std::uint8_t code) const;
  std::size_t size() const;
};

// The decoded columns of a head request by position, each with its name (names may repeat).
// at(name) is the first column of that name (std::out_of_range without one), for callers that
// know their names are distinct.
class HeadColumns {
 public:
  void add(std::string name, ColumnVector vector) {
    names_.push_back(std::move(name));
    vectors_.push_back(std::move(vector));
  }
  ColumnVector& operator[](std::size_t i) { return vectors_[i]; }
  const ColumnVector& operator[](std::size_t i) const { return vectors_[i]; }
  std::size_t size() const { return vectors_.size(); }
  bool empty() const { return vectors_.empty(); }
  const ColumnVector& at(std::string_view name) const;

 private:
  std::vector<std::string> names_;
  std::vector<ColumnVector> vectors_;
};

struct TlmkDataFrame {
  std::vector<std::string> column_names;  // footer order; names may repeat
  HeadColumns columns;                    // by position, paired with column_names
  std::uint64_t num_rows = 0;

  // Pretty JSON (two-space indent): one object per row, members sorted by the byte order of their
  // keys (json_member_keys); "[]" without rows.
  std::string to_json_string() const;
};

// The JSON member keys of columns named `names`, in the same order: each name as it is, except a
// name met again after its first column, which becomes "{name}_{k}" with the smallest k >= 1 that
// is neither a column name nor a key given before (columns "id", "v", "id", "v" give "id", "v",
// "id_1", "v_1").
std::vector<std::string> json_member_keys(const std::vector<std::string>& names);

class TlmkReader {
 public:
  // Maps the file and reads its footer. Errors: the operating system's text for open or map,
  // "File too small", "Footer TMK0 not found (Invalid format)", "Footer corrupted[: detail]",
  // and MappedFile::check_unchanged's text (also from read_head and sum_column, which fail
  // with it when the file changed while they read it).
  static Result<TlmkReader> open(const std::string& path);

  // The first n rows (fewer if the file holds fewer). Row groups after them are never touched.
  Result<TlmkDataFrame> read_head(std::uint64_t n) const;
  // The sum of an Int64 or Float64 column as a double, in row order; 0.0 for other types.
  Result<double> sum_column(std::string_view name) const;
  // [{"name": "...", "type": "..."},...] in footer order.
  std::string get_schema_json() const;
  // Every row of the file as a frame, one block per row group, with the columns named (each the
  // first footer column of that name, in the order given) or all of them when none are. Row
  // groups are decompressed in parallel, every stream's checksum verified, and each column
  // checked against its footer entry and its row count. Errors: "Column '{}' not found",
  // "Column '{}' named twice", "Corrupted file: ..." for a layout fault, a chunk that does not
  // fit its column or rows, or row groups whose rows differ from the footer's total, zstd's
  // texts, and MappedFile::check_unchanged's text.
  Result<Frame> read_frame(std::span<const std::string> columns) const;

  const tlmk::Footer& footer() const { return footer_; }

 private:
  TlmkReader(MappedFile map, tlmk::Footer footer)
      : map_(std::move(map)), footer_(std::move(footer)) {}
  // Decompresses one chunk of a row group of `rows` rows and appends its first `take` values.
  Status decode_chunk(const tlmk::ChunkView& chunk, std::uint64_t rows, std::uint64_t take,
                      ColumnVector& vector) const;
  // read_head without the check that the file did not change.
  Result<TlmkDataFrame> read_rows(std::uint64_t n) const;

  MappedFile map_;
  tlmk::Footer footer_;
};

// The columns a whole-file read keeps, from options {"columns": ["name", ...]}; nothing (every
// column) for "", "{}" or no "columns". Errors: bad JSON, an unknown key, names not strings.
Result<std::vector<std::string>> parse_native_read_options(std::string_view text);

// The answer of the query text against the file: the row count for "COUNT(*)", else the head
// rows ("LIMIT n", 1,000 without LIMIT) as JSON. Fails when the file cannot be opened and when
// the rows asked for cannot be read (a damaged row group), with read_head's message.
Result<std::string> query_tlmk(const std::string& path, std::string_view query);

// The row count of a query's "LIMIT" clause: the first word after the first "LIMIT" of the
// upper-cased text, 100 when it is missing or not an unsigned decimal; 1,000 without "LIMIT".
// Nothing when the query asks for "COUNT(*)".
std::optional<std::uint64_t> query_row_limit(std::string_view query);

}  // namespace tolmek
