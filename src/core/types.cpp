/*
 * Converts between ColumnType values, their codes and their names through one table indexed by
 * code, and builds and pre-sizes columns.
 */
#include "core/types.hpp"

#include <array>

namespace tolmek {

namespace {
constexpr std::array<std::string_view, kColumnTypeCount> kTypeNames = {
    "Int64", "Float64", "Boolean", "Utf8", "Date", "Timestamp", "Json"};
}

std::string_view type_name(ColumnType type) {
  const auto code = static_cast<std::size_t>(type);
  // Codes outside the table give "Unknown" instead of reading past it.
  return code < kTypeNames.size() ? kTypeNames[code] : std::string_view("Unknown");
}

std::optional<ColumnType> parse_type_name(std::string_view name) {
  for (std::size_t code = 0; code < kTypeNames.size(); ++code) {
    // Only an exact match counts, so "int64" is not a type.
    if (kTypeNames[code] == name) return static_cast<ColumnType>(code);
  }
  return std::nullopt;
}

std::optional<ColumnType> type_from_code(std::uint8_t code) {
  if (code >= kTypeNames.size()) return std::nullopt;
  return static_cast<ColumnType>(code);
}

ColumnData ColumnData::empty(ColumnType type) {
  ColumnData column;
  column.dtype = type;
  return column;
}

void ColumnData::reserve_like(const ColumnData& other) {
  data.reserve(data.size() + other.data.size());
  // Offsets and mask are reserved only when both sides have them; data is always reserved.
  if (offsets && other.offsets) offsets->reserve(offsets->size() + other.offsets->size());
  if (nulls && other.nulls) nulls->reserve(nulls->size() + other.nulls->size());
}

}  // namespace tolmek
