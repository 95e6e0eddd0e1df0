// JSON views of a frame: its first rows as an array of row objects, and its schema.
#pragma once

#include <cstdint>
#include <string>

#include "core/frame.hpp"

namespace tolmek {

// Compact JSON: an array of one object per row for the first min(limit, row_count) rows. The
// members of a row object are ordered by key bytes; a repeated column name keeps the later
// column's value. "[]" when rendering fails.
std::string manager_to_json(const Frame& frame, std::uint64_t limit);

// The same for rows first .. first + count of the frame (clamped to its end).
std::string manager_to_json_range(const Frame& frame, std::uint64_t first, std::uint64_t count);

// The same as manager_to_json_range, except that a value masked out by its column's validity
// mask is null rather than the value stored in its slot.
std::string frame_to_json_range(const Frame& frame, std::uint64_t first, std::uint64_t count);

// Compact JSON {"columns":[{"name":…,"type":…},…]} for the first min(names, types) columns.
std::string schema_to_json(const Schema& schema);

}  // namespace tolmek
