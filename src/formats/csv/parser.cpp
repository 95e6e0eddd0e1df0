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

namespace tolmek {

namespace {

// One row of storage is reserved for every this many bytes of chunk.
constexpr std::size_t kBytesPerRowEstimate = 50;
// Spare bytes kept at the end of a text buffer, so that a short text is copied as one 16-byte word.
constexpr std::size_t kTextSlack = 16;

enum class CellKind : std::uint8_t { Int, Float, Bool, Text, Timestamp };

CellKind kind_of(ColumnType type) {
  switch (type) {
    case ColumnType::Float64: return CellKind::Float;
    case ColumnType::Boolean: return CellKind::Bool;
    case ColumnType::Utf8:
    case ColumnType::Json: return CellKind::Text;
    case ColumnType::Timestamp: return CellKind::Timestamp;
    default: return CellKind::Int;
  }
}

// Where the parser writes one column. Fixed-width columns are indexed by row; their storage is
// grown for all columns at once, so a cell store needs no capacity check. Text columns keep
// their byte buffer sized to its capacity and track the bytes in use.
struct Slot {
  CellKind kind;
  std::uint8_t* values = nullptr;    // fixed-width storage, 8 bytes a row (Boolean: 1)
  std::uint32_t* offsets = nullptr;  // text: rows + 1 end offsets
  std::uint8_t* text = nullptr;      // text: byte buffer
  std::size_t text_used = 0;
  std::size_t text_room = 0;  // min(buffer size, limit + slack): the fast path's bound
};

class SliceBuilder {
 public:
  SliceBuilder(const Schema& schema, std::size_t chunk_length, std::uint64_t max_text)
      : names_(schema.column_names), max_text_(max_text) {
    const std::size_t n = schema.column_types.size();
    columns_.reserve(n);
    slots_.reserve(n);
    // A row of n columns holds at least n - 1 delimiters and a line end: with many columns the
    // rows are fewer, so the reservation stays a small multiple of the chunk's bytes (at most 8
    // bytes of fixed-width storage and 8 of text per chunk byte) whatever the column count.
    const std::size_t bytes_per_row = std::max(kBytesPerRowEstimate, n);
    const std::size_t estimate = chunk_length / bytes_per_row;
    row_capacity_ = std::max<std::size_t>(estimate, 1);
    for (ColumnType type : schema.column_types) {
      ColumnData& column = columns_.emplace_back(ColumnData::empty(type));
      Slot& slot = slots_.emplace_back(Slot{kind_of(type)});
      if (slot.kind == CellKind::Text) {
        column.offsets.emplace();
        column.data.resize(estimate * 8);
      }
      size_storage(column, slot);
    }
  }

  // Converts one field into column c at the current row. The input may be read (not used) up
  // to `readable_end`, which lets the converters load whole words.
  [[gnu::always_inline]] void cell(std::size_t c, const char* p, std::size_t n,
                                   const char* readable_end) {
    Slot& slot = slots_[c];
    switch (slot.kind) {
      case CellKind::Int: store(slot, parse_int_cell_fast(p, n, readable_end)); break;
      case CellKind::Float: store(slot, parse_float_cell_fast(p, n, readable_end)); break;
      case CellKind::Bool:
        slot.values[rows_] = parse_bool_cell(std::string_view(p, n)) ? 1 : 0;
        break;
      case CellKind::Timestamp: store(slot, parse_timestamp_cell(std::string_view(p, n))); break;
      case CellKind::Text: append_text(c, slot, p, n, readable_end); break;
    }
  }

  // Gives columns first .. n-1 their defaults and closes the row.
  void end_row(std::size_t first) {
    for (std::size_t c = first; c < slots_.size(); ++c) store_default(slots_[c]);
    if (++rows_ == row_capacity_) grow_rows();
  }

  Result<Block> finish() {
    if (failure_) return fail(std::move(*failure_));
    Block block;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      ColumnData& column = columns_[c];
      const Slot& slot = slots_[c];
      column.len = rows_;
      if (slot.kind == CellKind::Text) {
        column.data.resize(slot.text_used);
        column.offsets->resize(rows_ + 1);
      } else {
        column.data.resize(rows_ * width(slot.kind));
      }
    }
    block.columns = std::move(columns_);
    block.names = names_;
    block.row_count = rows_;
    return block;
  }

 private:
  static std::size_t width(CellKind kind) { return kind == CellKind::Bool ? 1 : 8; }

  template <class T>
  void store(Slot& slot, T value) {
    std::memcpy(slot.values + rows_ * sizeof(T), &value, sizeof(T));
  }

  void store_default(Slot& slot) {
    if (slot.kind == CellKind::Text) {
      slot.offsets[rows_ + 1] = static_cast<std::uint32_t>(slot.text_used);
    } else if (slot.kind == CellKind::Bool) {
      slot.values[rows_] = 0;
    } else {
      store(slot, std::int64_t{0});
    }
  }

  [[gnu::always_inline]] void append_text(std::size_t c, Slot& slot, const char* p, std::size_t n,
                                          const char* readable_end) {
    // A field opening with a quote loses its quotes only when it also closes with one.
    if (n > 1 && p[0] == '"' && p[n - 1] == '"') {
      ++p;
      n -= 2;
    }
    // Room for the text plus a 16-byte slack, so that short texts are copied as one word.
    if (n + kTextSlack > slot.text_room - slot.text_used && !make_text_room(c, slot, n)) {
      slot.offsets[rows_ + 1] = static_cast<std::uint32_t>(slot.text_used);
      return;
    }
    std::uint8_t* out = slot.text + slot.text_used;
    if (n <= kTextSlack && static_cast<std::size_t>(readable_end - p) >= kTextSlack) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    } else {
      std::memcpy(out, p, n);
    }
    slot.text_used += n;
    slot.offsets[rows_ + 1] = static_cast<std::uint32_t>(slot.text_used);
  }

  // Makes room for `more` bytes and the slack, or records the failure when the column would
  // pass the limit. The slack lies beyond the limit's reach only as spare capacity.
  bool make_text_room(std::size_t c, Slot& slot, std::size_t more) {
    if (more > max_text_ - slot.text_used) {
      if (!failure_) {
        failure_ = fmt::format(
            "Column '{}' would hold more than {} bytes of text in one block; use a smaller "
            "chunk_size",
            names_[c], max_text_);
      }
      return false;
    }
    MiVector<std::uint8_t>& data = columns_[c].data;
    const std::size_t needed = slot.text_used + more + kTextSlack;
    if (needed > data.size()) {
      data.resize(slot.text_used);
      data.reserve(std::max(data.capacity() * 2, needed));
      data.resize(data.capacity());
      slot.text = data.data();
    }
    slot.text_room = room_of(data);
    return true;
  }

  // The bound under which an append needs neither growth nor a check of the limit.
  std::size_t room_of(const MiVector<std::uint8_t>& data) const {
    const std::uint64_t limit =
        max_text_ > UINT64_MAX - kTextSlack ? UINT64_MAX : max_text_ + kTextSlack;
    return static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit));
  }

  // Points the slot at its column's storage after the storage was (re)sized.
  void size_storage(ColumnData& column, Slot& slot) {
    if (slot.kind == CellKind::Text) {
      column.offsets->resize(row_capacity_ + 1);
      (*column.offsets)[0] = 0;
      slot.offsets = column.offsets->data();
      slot.text = column.data.data();
      slot.text_room = room_of(column.data);
    } else {
      column.data.resize(row_capacity_ * width(slot.kind));
      slot.values = column.data.data();
    }
  }

  void grow_rows() {
    row_capacity_ *= 2;
    for (std::size_t c = 0; c < columns_.size(); ++c) size_storage(columns_[c], slots_[c]);
  }

 private:
  const std::vector<std::string>& names_;
  std::vector<ColumnData> columns_;
  std::vector<Slot> slots_;
  std::size_t rows_ = 0;
  std::size_t row_capacity_ = 0;
  std::uint64_t max_text_;
  std::optional<std::string> failure_;
};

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
