// Bounds-checked reads of one row of a column, for renderers and writers that must survive a
// malformed column (data shorter than its rows, offsets missing, short or out of order).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/types.hpp"

namespace tolmek {

// The 8-byte value of row r, or nothing when the slot lies outside the data.
template <class T>
std::optional<T> fixed_slot(const ColumnData& column, std::uint64_t r) {
  static_assert(sizeof(T) == 8);
  if (r >= column.data.size() / 8) return std::nullopt;
  T value;
  std::memcpy(&value, column.data.data() + r * 8, 8);
  return value;
}

// The byte of row r of a Boolean column, or nothing when the slot lies outside the data.
inline std::optional<bool> bool_slot(const ColumnData& column, std::uint64_t r) {
  if (r >= column.data.size()) return std::nullopt;
  return column.data[r] != 0;
}

// Whether row r is masked out by the column's validity mask (rows beyond a short mask are
// present, as are all rows of a column without one).
inline bool masked_out(const ColumnData& column, std::uint64_t r) {
  return column.nulls && r < column.nulls->size() && (*column.nulls)[r] == 0;
}

enum class SlotState : std::uint8_t {
  Ok,
  Missing,  // no offsets, or too few of them for the row
  Broken,   // offsets decreasing or pointing beyond the data
};

struct TextSlot {
  SlotState state;
  std::string_view bytes;
};

// The bytes of row r of a Utf8 or Json column.
inline TextSlot text_slot(const ColumnData& column, std::uint64_t r) {
  if (!column.offsets || column.offsets->size() < 2 || r >= column.offsets->size() - 1) {
    return {SlotState::Missing, {}};
  }
  const std::uint32_t begin = (*column.offsets)[r], end = (*column.offsets)[r + 1];
  if (begin > end || end > column.data.size()) return {SlotState::Broken, {}};
  return {SlotState::Ok, {reinterpret_cast<const char*>(column.data.data()) + begin, end - begin}};
}

}  // namespace tolmek
