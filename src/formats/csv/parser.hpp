// One chunk of CSV text into one block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/block.hpp"
#include "core/schema.hpp"

namespace tolmek {

// Text columns address their bytes with 32-bit offsets, so one block holds at most this many
// bytes of text per Utf8 or Json column.
inline constexpr std::uint64_t kMaxBlockTextBytes = 0xFFFF'FFFFu;

// Parses the chunk into a block with one column per schema column, in schema order. Fields end
// at the delimiter or a line feed (quotes do not protect either), a carriage return before the
// line feed is dropped, extra fields are ignored and missing ones get their type's default; a
// cell that does not convert gives its type's zero. `quote_char` is accepted and not used: quote
// handling always means the double quote. With `skip_header` the text up to and including the
// first line feed is skipped.
// Fails only when the schema's name and type lists differ in length, or when one text column
// would hold more than `max_text_bytes` bytes.
Result<Block> parse_csv_slice_simd(std::span<const std::uint8_t> chunk, const SchemaRef& schema,
                                   std::uint8_t delimiter, std::uint8_t quote_char,
                                   bool skip_header,
                                   std::uint64_t max_text_bytes = kMaxBlockTextBytes);

// A cell of quoted mode that did not convert to its column's type (it was read as null).
struct CsvBadCell {
  std::size_t row = 0;  // within the block
  std::size_t column = 0;
  std::size_t record_start = 0;  // file offset of the record that holds it
  std::string text;              // the cell, quotes removed
  const char* reason = nullptr;  // null: the text is no value of the column's type
};

// One chunk read in quoted mode.
struct QuotedChunk {
  Block block;
  std::size_t end = 0;  // just after the last record read: where the next chunk starts
  std::vector<CsvBadCell> bad_cells;
  std::optional<std::size_t> unterminated_at;  // offset of a record whose quote never closes
};

struct QuotedParseOptions {
  std::uint8_t delimiter = ',';
  std::uint8_t quote = '"';
  bool skip_header = false;  // the first record of the chunk is the header
  bool strict = false;       // malformed quoting counts as a bad cell too
  std::uint64_t max_text_bytes = kMaxBlockTextBytes;
};

// Reads the records of file[start, end) in quoted mode (see formats/csv/quoted.hpp) into a
// block. `start` must be the start of a record; `end` is where the chunk is planned to stop and
// need not be a record end: when the last record runs past it (a line feed inside quotes), it is
// read to its real end and `end` of the result says where that is. Cells become nulls as
// SliceBuilder::quoted_cell says; empty lines are skipped. Fails as parse_csv_slice_simd does.
Result<QuotedChunk> parse_csv_quoted_chunk(std::span<const std::uint8_t> file, std::size_t start,
                                           std::size_t end, const SchemaRef& schema,
                                           const QuotedParseOptions& options);

}  // namespace tolmek
