/*
 * Renders rows as a boxed plain-text table. `fit` cuts any cell over 40 code points to 37 plus
 * "...". `render_table` takes each column's width from its fitted header and cells, then draws
 * rule, header, rule, rows, rule. `json_rows_table` turns JSON objects into cells with `cell_text`
 * before calling `render_table`.
 */
#include "table.hpp"

#include <algorithm>

namespace tolmek_cli {

namespace {

constexpr std::size_t kMaxWidth = 40;

// Display width in code points (UTF-8 continuation bytes do not count).
std::size_t display_width(const std::string& text) {
  // Only bytes not of the form 10xxxxxx count, so "é" (two bytes) has width 1.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string fit(const std::string& text) {
  if (display_width(text) <= kMaxWidth) return text;
  std::string out;
  std::size_t width = 0;
  for (char c : text) {
    const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // A 50-character text keeps 37 characters and gains "...", giving exactly 40.
    if (starts_char && ++width > kMaxWidth - 3) break;
    out += c;
  }
  return out + "...";
}

}  // namespace

std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) widths[c] = display_width(fit(headers[c]));
  for (const auto& row : rows) {
    // Cells beyond the header count are ignored. Short rows get blank cells when drawn.
    for (std::size_t c = 0; c < headers.size() && c < row.size(); ++c) {
      widths[c] = std::max(widths[c], display_width(fit(row[c])));
    }
  }
  std::string rule = "+";
  for (std::size_t width : widths) rule += std::string(width + 2, '-') + "+";
  rule += "\n";
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out = "|";
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::string cell = c < cells.size() ? fit(cells[c]) : "";
      // Widths come from the same fitted text, so `widths[c]` is never less than the cell's width
      // and the padding count cannot go below zero.
      out += " " + cell + std::string(widths[c] - display_width(cell), ' ') + " |";
    }
    return out + "\n";
  };
  std::string out = rule + line(headers) + rule;
  for (const auto& row : rows) out += line(row);
  return out + rule;
}

std::string cell_text(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  // Strings are taken out directly, without the quotes `dump` would add.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string json_rows_table(const nlohmann::json& rows, const std::vector<std::string>& columns) {
  std::vector<std::vector<std::string>> cells;
  for (const nlohmann::json& row : rows) {
    std::vector<std::string> line;
    for (const std::string& name : columns)
      line.push_back(row.contains(name) ? cell_text(row[name]) : "");
    cells.push_back(std::move(line));
  }
  return render_table(columns, cells);
}

}  // namespace tolmek_cli
