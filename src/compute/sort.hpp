// Sorting a frame's rows by one or more columns, in full or only its first rows (top-k).
//
// The order is stable: rows with equal keys keep their order in the frame. Per key, a null row
// (validity byte 0) sorts after every value unless nulls_first; a NaN sorts after every number
// in either direction, and before the nulls when they come last. Utf8 and Json compare by
// bytes, Boolean false before true, Date, Timestamp and Int64 as integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

struct SortKey {
  std::string column;
  bool descending = false;
  bool nulls_first = false;
};

struct SortOrder {
  std::vector<SortKey> keys;
  std::optional<std::uint64_t> limit;  // only this many first rows, when set
};

// Reads an array of keys, or {"by": [keys...], "limit": n}; a key is a column name (ascending)
// or {"column": name, "descending": bool, "nulls_first": bool}. Errors: bad JSON, unknown or
// missing fields, a wrong kind of value, no keys.
Result<SortOrder> parse_sort_order(std::string_view json);

// The frame's row numbers in sorted order (all of them, or the first `limit`).
// Errors: "Column '{}' not found", blocks not matching the schema.
Result<std::vector<std::uint64_t>> sort_permutation(const Frame& frame, const SortOrder& order);

// A new frame of the rows in sorted order, in blocks of about the input's block size.
Result<Frame> sort_frame(const Frame& frame, const SortOrder& order);

}  // namespace tolmek
