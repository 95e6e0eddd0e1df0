// A frame's first rows as a boxed text table for a console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.hpp"

namespace tolmek {

// The table of the first min(limit, row_count) rows: a row-number column "#", the schema's
// columns (at most 50 bytes wide, longer texts cut with "..."), and a footer line.
std::string format_manager_ascii(const Frame& frame, std::uint64_t limit);

// Appends a rule line: "+", then width + 2 dashes and "+" for each column, then a line break.
void draw_separator(std::string& out, const std::vector<std::size_t>& widths);

}  // namespace tolmek
