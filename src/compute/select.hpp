// Column selection: a new frame with some of a frame's columns, in a given order, renamed at will.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

// One output column: the first schema column named `column`, given the name `output`.
struct SelectItem {
  std::string column;
  std::string output;
};

// Reads a JSON array whose items are a column name or {"column": name, "as": new_name}.
// Errors: bad JSON, an item of another kind, an unknown key, a missing "column".
Result<std::vector<SelectItem>> parse_select_items(std::string_view json);

// The frame's rows with the selected columns, block by block (values, offsets and validity masks
// copied). Errors: "Column '{}' not found", "Duplicate output column '{}'".
Result<Frame> select_columns(const Frame& frame, const std::vector<SelectItem>& items);

}  // namespace tolmek
