// Column types and the storage of one column of one block.
//
// The layout is a contract shared by every reader, writer and kernel:
//   Int64, Float64, Date, Timestamp  8 bytes a row, little-endian (Date: days since 1970-01-01,
//                                    Timestamp: microseconds since 1970-01-01 00:00:00 UTC)
//   Boolean                          1 byte a row, 0 false, anything else true
//   Utf8, Json                       bytes back to back, delimited by rows + 1 offsets (first 0)
// An optional validity mask holds one byte a row (1 present, 0 null); a null row still has its
// slot in data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/mi_alloc.hpp"

namespace tolmek {

// The codes are also the dtype codes of the native file.
enum class ColumnType : std::uint8_t {
  Int64 = 0,
  Float64 = 1,
  Boolean = 2,
  Utf8 = 3,
  Date = 4,
  Timestamp = 5,
  Json = 6,
};

inline constexpr int kColumnTypeCount = 7;

// The exact, case-sensitive name of a type.
std::string_view type_name(ColumnType type);
// The type with exactly this name, if any.
std::optional<ColumnType> parse_type_name(std::string_view name);
// The type with this code (0 to 6), if any.
std::optional<ColumnType> type_from_code(std::uint8_t code);

inline bool is_fixed_width(ColumnType t) {
  return t == ColumnType::Int64 || t == ColumnType::Float64 || t == ColumnType::Date ||
         t == ColumnType::Timestamp;
}
inline bool is_variable(ColumnType t) { return t == ColumnType::Utf8 || t == ColumnType::Json; }

struct ColumnData {
  MiVector<std::uint8_t> data;
  std::optional<MiVector<std::uint32_t>> offsets;  // variable group only: len + 1 entries
  std::optional<MiVector<std::uint8_t>> nulls;     // validity, one byte a row; absent = all present
  std::uint64_t len = 0;
  ColumnType dtype = ColumnType::Int64;

  // An empty column: no data, no offsets, no mask, 0 rows.
  static ColumnData empty(ColumnType type);

  // Reserves room to append other's contents; changes no contents.
  void reserve_like(const ColumnData& other);

  // Typed views of the fixed-width data (the buffer is allocated with at least 8-byte alignment).
  template <class T>
  const T* values() const {
    return reinterpret_cast<const T*>(data.data());
  }
  template <class T>
  T* values() {
    return reinterpret_cast<T*>(data.data());
  }

  bool is_valid(std::uint64_t row) const { return !nulls || (*nulls)[row] != 0; }

  std::string_view text(std::uint64_t row) const {
    const auto& o = *offsets;
    return {reinterpret_cast<const char*>(data.data()) + o[row], o[row + 1] - o[row]};
  }
};

}  // namespace tolmek
