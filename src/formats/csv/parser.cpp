#include "formats/csv/parser.hpp"

#include <emmintrin.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/csv/cells.hpp"
#include "formats/csv/slice_builder.hpp"

namespace tolmek {

namespace {

using csv_detail::SliceBuilder;

// Bit i is set when byte i of the 64 at p is the delimiter or a line feed.
inline std::uint64_t separator_mask(const std::uint8_t* p, __m128i delimiter, __m128i line_feed) {
  std::uint64_t mask = 0;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, line_feed));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hits)))
            << (16 * lane);
  }
  return mask;
}

// Walks the fields of text[pos, size): 64 bytes at a time, the separators found as a bit mask.
class FieldScanner {
 public:
  FieldScanner(const std::uint8_t* text, std::size_t size, std::uint8_t delimiter,
               std::size_t columns, SliceBuilder& builder)
      : text_(text),
        size_(size),
        end_(reinterpret_cast<const char*>(text + size)),
        delimiter_(delimiter),
        columns_(columns),
        builder_(builder) {}

  void run(std::size_t pos) {
    const __m128i delimiter = _mm_set1_epi8(static_cast<char>(delimiter_));
    const __m128i line_feed = _mm_set1_epi8('\n');
    field_start_ = pos;
    std::size_t base = pos;
    for (; size_ - base >= 64; base += 64) {
      on_separators(base, separator_mask(text_ + base, delimiter, line_feed));
    }
    if (base < size_) {
      // The last partial block is scanned from a padded copy; fields are still read in place.
      alignas(16) std::uint8_t tail[64] = {};
      const std::size_t rest = size_ - base;
      std::memcpy(tail, text_ + base, rest);
      on_separators(base,
                    separator_mask(tail, delimiter, line_feed) & ((std::uint64_t{1} << rest) - 1));
    }
    finish_last_line();
  }

 private:
  [[gnu::always_inline]] void on_separators(std::size_t base, std::uint64_t mask) {
    // The scan state lives in locals here: stores into column storage could otherwise alias
    // the members and force them to be read again after every cell.
    const std::uint8_t* const text = text_;
    const char* const end = end_;
    const std::uint8_t delimiter = delimiter_;
    const std::size_t columns = columns_;
    std::size_t field_start = field_start_;
    std::size_t column = column_;
    while (mask != 0) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      const char* field = reinterpret_cast<const char*>(text + field_start);
      std::size_t length = at - field_start;
      if (text[at] == delimiter) {
        if (column < columns) builder_.cell(column, field, length, end);
        ++column;
      } else {
        if (length > 0 && field[length - 1] == '\r') --length;
        if (column < columns) builder_.cell(column, field, length, end);
        builder_.end_row(column + 1);
        column = 0;
      }
      field_start = at + 1;
    }
    field_start_ = field_start;
    column_ = column;
  }

  // Text after the last separator is a final field; a row is closed when the line had fields.
  void finish_last_line() {
    std::size_t length = size_ - field_start_;
    const char* field = reinterpret_cast<const char*>(text_ + field_start_);
    if (length > 0 && field[length - 1] == '\r') --length;
    if (column_ == 0 && length == 0) return;
    if (column_ < columns_) builder_.cell(column_, field, length, end_);
    builder_.end_row(column_ + 1);
  }

  const std::uint8_t* text_;
  std::size_t size_;
  const char* end_;  // the end of the chunk: fields may be read (not used) up to here
  std::uint8_t delimiter_;
  std::size_t columns_;
  SliceBuilder& builder_;
  std::size_t field_start_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

Result<Block> parse_csv_slice_simd(std::span<const std::uint8_t> chunk, const SchemaRef& schema,
                                   std::uint8_t delimiter, std::uint8_t /*quote_char*/,
                                   bool skip_header, std::uint64_t max_text_bytes) {
  if (!schema) return fail("No schema to parse against");
  const Schema& s = *schema;
  if (s.column_names.size() != s.column_types.size()) {
    return fail(fmt::format("Schema has {} column names but {} column types", s.column_names.size(),
                            s.column_types.size()));
  }
  SliceBuilder builder(s, chunk.size(), max_text_bytes);
  std::size_t pos = 0;
  if (chunk.empty()) return builder.finish();
  if (skip_header) {
    const void* line_feed = std::memchr(chunk.data(), '\n', chunk.size());
    if (line_feed == nullptr) return builder.finish();
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(line_feed) - chunk.data()) + 1;
  }
  FieldScanner(chunk.data(), chunk.size(), delimiter, s.column_names.size(), builder).run(pos);
  return builder.finish();
}

}  // namespace tolmek
