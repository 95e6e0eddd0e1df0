// The block under construction while a chunk of CSV text is parsed: column storage written cell
// by cell, shared by the raw and the quoted chunk parsers.
#pragma once

#include <emmintrin.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.hpp"
#include "core/schema.hpp"
#include "formats/csv/cells.hpp"
#include "formats/csv/parser.hpp"

namespace tolmek::csv_detail {

// Bad cells kept per block (the reader records at most 10,000 of a read in the quarantine log).
inline constexpr std::size_t kMaxBadCellsPerBlock = 10'000;

// One row of storage is reserved for every this many bytes of chunk.
constexpr std::size_t kBytesPerRowEstimate = 50;
// Spare bytes kept at the end of a text buffer, so that a short text is copied as one 16-byte word.
constexpr std::size_t kTextSlack = 16;

enum class CellKind : std::uint8_t { Int, Float, Bool, Text, Timestamp };

inline CellKind kind_of(ColumnType type) {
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
  bool date = false;                 // an Int cell of a Date column (quoted mode reads ISO dates)
  std::uint8_t* values = nullptr;    // fixed-width storage, 8 bytes a row (Boolean: 1)
  std::uint32_t* offsets = nullptr;  // text: rows + 1 end offsets
  std::uint8_t* text = nullptr;      // text: byte buffer
  std::size_t text_used = 0;
  std::size_t text_room = 0;      // min(buffer size, limit + slack): the fast path's bound
  std::uint8_t* nulls = nullptr;  // the validity mask, made at the first null (quoted mode)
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
      Slot& slot = slots_.emplace_back(Slot{kind_of(type), type == ColumnType::Date});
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

  // Quoted mode. A cell whose quotes are already removed (`quoted` tells whether it had them):
  // empty and unquoted, or empty for a column that is not text, it is null; text that is not a
  // value of the column's type is null and recorded as a bad cell.
  [[gnu::always_inline]] void quoted_cell(std::size_t c, const char* p, std::size_t n, bool quoted,
                                          const char* readable_end) {
    Slot& slot = slots_[c];
    if (n == 0 && (!quoted || slot.kind != CellKind::Text)) {
      set_null(c, slot);
      return;
    }
    switch (slot.kind) {
      case CellKind::Int: {
        std::int64_t value = 0;
        const bool read = slot.date ? read_date_cell_checked(std::string_view(p, n), value)
                                    : read_int_checked(p, n, readable_end, value);
        if (read) {
          store(slot, value);
        } else {
          bad_cell(c, slot, p, n);
        }
        break;
      }
      case CellKind::Float: {
        double value = 0;
        if (read_float_checked(p, n, readable_end, value)) {
          store(slot, value);
        } else {
          bad_cell(c, slot, p, n);
        }
        break;
      }
      case CellKind::Bool: {
        bool value = false;
        if (read_bool_cell_checked(std::string_view(p, n), value)) {
          slot.values[rows_] = value ? 1 : 0;
        } else {
          bad_cell(c, slot, p, n);
        }
        break;
      }
      case CellKind::Timestamp: {
        std::int64_t value = 0;
        if (read_timestamp_cell_checked(std::string_view(p, n), value)) {
          store(slot, value);
        } else {
          bad_cell(c, slot, p, n);
        }
        break;
      }
      case CellKind::Text: append_text_as_is(c, slot, p, n, readable_end); break;
    }
  }

  // A cell whose field was malformed (a quote where none may stand): kept as read, and recorded
  // as a bad cell only by strict loads.
  void malformed_cell(std::size_t c, std::string_view text) {
    if (strict_) note_bad(c, text, "a quote inside an unquoted field or after a closing quote");
  }

  // Quoted mode closes a row: columns first .. n-1, missing on a short line, are null.
  void end_quoted_row(std::size_t first) {
    for (std::size_t c = first; c < slots_.size(); ++c) set_null(c, slots_[c]);
    if (++rows_ == row_capacity_) grow_rows();
  }

  // Where the current row's record starts in the file (for bad cells' line numbers).
  void set_record_start(std::size_t offset) { record_start_ = offset; }
  void set_strict(bool strict) { strict_ = strict; }
  std::vector<CsvBadCell>& bad_cells() { return bad_cells_; }
  std::size_t rows() const { return rows_; }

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
      if (column.nulls) column.nulls->resize(rows_);
    }
    block.columns = std::move(columns_);
    block.names = names_;
    block.row_count = rows_;
    return block;
  }

 private:
  void set_null(std::size_t c, Slot& slot) {
    if (slot.nulls == nullptr) {
      ColumnData& column = columns_[c];
      column.nulls.emplace();
      column.nulls->resize(row_capacity_, 1);
      slot.nulls = column.nulls->data();
    }
    slot.nulls[rows_] = 0;
    store_default(slot);
  }

  // Text that does not convert: null, recorded (strict loads stop at the first).
  [[gnu::noinline]] void bad_cell(std::size_t c, Slot& slot, const char* p, std::size_t n) {
    // White space around a value is forgiven.
    std::string_view text(p, n);
    const std::string_view trimmed = trim_blanks(text);
    if (trimmed.size() != text.size() && !trimmed.empty()) {
      std::string copy(trimmed);  // the converters may read a word past a cell's end
      copy.append(16, '\0');
      quoted_cell(c, copy.data(), trimmed.size(), true, copy.data() + copy.size());
      return;
    }
    set_null(c, slot);
    note_bad(c, text, nullptr);
  }

  void note_bad(std::size_t c, std::string_view text, const char* reason) {
    if (bad_cells_.size() >= kMaxBadCellsPerBlock || (strict_ && !bad_cells_.empty())) return;
    bad_cells_.push_back({rows_, c, record_start_, std::string(text), reason});
  }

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
    append_text_as_is(c, slot, p, n, readable_end);
  }

  [[gnu::always_inline]] void append_text_as_is(std::size_t c, Slot& slot, const char* p,
                                                std::size_t n, const char* readable_end) {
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
    if (column.nulls) {
      column.nulls->resize(row_capacity_, 1);
      slot.nulls = column.nulls->data();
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
  std::size_t record_start_ = 0;
  bool strict_ = false;
  std::vector<CsvBadCell> bad_cells_;
};

}  // namespace tolmek::csv_detail
