#include "render/ascii_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/number_text.hpp"
#include "common/utf8_text.hpp"
#include "core/calendar.hpp"
#include "core/column_slots.hpp"

namespace tolmek {

namespace {

constexpr std::size_t kMaxWidth = 50;
constexpr std::size_t kCutBytes = 47;  // kept before "..." when a text is too wide

std::string integer_text(std::int64_t value) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Four decimals. From 2^53 up every double is an integer whose exact expansion may carry digits
// beyond those that identify it: there the shortest digits are zero-filled, as the CSV writer
// writes them. NaN and the infinities are spelt as the CSV writer spells them too.
std::string float_text(double value) {
  constexpr double kIntegralFrom = 9007199254740992.0;  // 2^53
  if (std::fabs(value) < kIntegralFrom) return fmt::format("{:.4f}", value);
  char buffer[kMaxFixedDoubleChars];
  std::string text(buffer, write_fixed_double(buffer, value));
  if (std::isfinite(value)) text += ".0000";
  return text;
}

std::string calendar_text(std::int64_t value, bool is_date) {
  char buffer[kMaxTimestampChars];
  char* end = is_date ? write_date(buffer, value) : write_timestamp(buffer, value, false);
  return end == nullptr ? integer_text(value) : std::string(buffer, end);
}

std::string cell_text(const ColumnData& column, std::uint64_t r) {
  switch (column.dtype) {
    case ColumnType::Int64:
    case ColumnType::Date:
    case ColumnType::Timestamp: {
      const auto value = fixed_slot<std::int64_t>(column, r);
      if (!value) return "?";
      if (column.dtype == ColumnType::Int64) return integer_text(*value);
      return calendar_text(*value, column.dtype == ColumnType::Date);
    }
    case ColumnType::Float64: {
      const auto value = fixed_slot<double>(column, r);
      return value ? float_text(*value) : "?";
    }
    case ColumnType::Boolean: {
      const auto value = bool_slot(column, r);
      return value ? (*value ? "true" : "false") : "?";
    }
    case ColumnType::Utf8:
    case ColumnType::Json: {
      const TextSlot slot = text_slot(column, r);
      if (slot.state == SlotState::Missing) return "?";
      if (slot.state == SlotState::Broken) return "ERR";
      return utf8_lossy(slot.bytes);
    }
  }
  return "ERR";
}

// Cell texts of the first n rows, the row number first; rows are found block by block.
std::vector<std::vector<std::string>> collect_cells(const Frame& frame, std::uint64_t n,
                                                    std::size_t columns) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(n);
  std::size_t b = 0;
  std::uint64_t before = 0;  // rows in the blocks before block b
  for (std::uint64_t i = 0; i < n; ++i) {
    while (b < frame.blocks.size() && i >= before + frame.blocks[b].row_count) {
      before += frame.blocks[b].row_count;
      ++b;
    }
    std::vector<std::string> row;
    row.reserve(columns + 1);
    row.push_back(integer_text(static_cast<std::int64_t>(i)));
    for (std::size_t k = 0; k < columns; ++k) {
      const bool held = b < frame.blocks.size() && k < frame.blocks[b].columns.size();
      row.push_back(held ? cell_text(frame.blocks[b].columns[k], i - before) : "ERR");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A text no wider than width bytes: longer ones keep their first 47 bytes (backed off to a
// character boundary) followed by "...".
std::string fit(std::string text, std::size_t width) {
  if (text.size() <= width) return text;
  text.resize(utf8_floor_boundary(text, kCutBytes));
  text.append("...");
  return text;
}

// Padding counts characters, widths count bytes.
std::size_t padding(const std::string& text, std::size_t width) {
  const std::size_t chars = utf8_char_count(text);
  return width > chars ? width - chars : 0;
}

void append_line(std::string& out, const std::vector<std::string>& texts,
                 const std::vector<std::size_t>& widths, bool centred) {
  out.push_back('|');
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string text = fit(texts[k], widths[k]);
    const std::size_t pad = padding(text, widths[k]);
    const std::size_t left = centred ? pad / 2 : 0;
    out.push_back(' ');
    out.append(left, ' ');
    out.append(text);
    out.append(pad - left, ' ');
    out.append(" |");
  }
  out.push_back('\n');
}

}  // namespace

void draw_separator(std::string& out, const std::vector<std::size_t>& widths) {
  out.push_back('+');
  for (const std::size_t width : widths) {
    out.append(width + 2, '-');
    out.push_back('+');
  }
  out.push_back('\n');
}

std::string format_manager_ascii(const Frame& frame, std::uint64_t limit) {
  if (frame.row_count == 0) return "\n[Empty TolmeK DataFrame]\n";
  const std::uint64_t n = std::min(limit, frame.row_count);
  std::vector<std::string> header{"#"};
  for (const std::string& name : frame.schema->column_names) header.push_back(utf8_lossy(name));
  const std::size_t columns = header.size() - 1;
  const auto rows = collect_cells(frame, n, columns);

  std::vector<std::size_t> widths(header.size());
  widths[0] = n == 0 ? 1 : rows.back().front().size();
  for (std::size_t k = 1; k < header.size(); ++k) {
    std::size_t width = header[k].size();
    for (const auto& row : rows) width = std::max(width, row[k].size());
    widths[k] = std::min(width, kMaxWidth);
  }

  std::string out;
  out.reserve(n * header.size() * 10);
  draw_separator(out, widths);
  append_line(out, header, widths, true);
  draw_separator(out, widths);
  for (const auto& row : rows) append_line(out, row, widths, false);
  draw_separator(out, widths);
  if (limit < frame.row_count) {
    out.append(fmt::format("\n... showing top {} of {} rows ...\n", limit, frame.row_count));
  } else {
    out.append(fmt::format("\n[{} rows x {} columns]\n", frame.row_count, columns));
  }
  return out;
}

}  // namespace tolmek
