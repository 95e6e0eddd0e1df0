/*
 * Renders a frame's rows as compact JSON arrays of objects, and its schema as a JSON object.
 * render_rows walks the blocks, passing over whole blocks until the first wanted row. It plans
 * each reached block's member keys once with plan_members, then writes each row through append_row
 * and append_value. The two range entry points differ only in whether validity masks turn values
 * into null, and any exception while rendering yields "[]".
 */
#include "render/json_rows.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "common/json_text.hpp"
#include "common/number_text.hpp"
#include "core/calendar.hpp"
#include "core/column_slots.hpp"

namespace tolmek {

namespace {

// One member of every row object of a block: its rendered key and the column it comes from
// (-1 when the name has no column at its position).
struct Member {
  // Already JSON-escaped and followed by the colon, so rows append it as is.
  std::string key;  // "name":
  std::ptrdiff_t column;
};

// Members in ascending byte order of their names; of equal names the later column wins.
std::vector<Member> plan_members(const Block& block) {
  std::vector<std::size_t> order(block.names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort keeps equal names in column order, so the last entry of each run of equal names is
  // the latest column, and the check below keeps only that one. Names b, a, b give member a from
  // column 0 and b from column 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return block.names[a] < block.names[b]; });
  std::vector<Member> members;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t position = order[i];
    if (i + 1 < order.size() && block.names[order[i + 1]] == block.names[position]) continue;
    Member member;
    append_json_string(member.key, block.names[position]);
    member.key.push_back(':');
    // A name past the end of the block's columns is kept, but its value renders as null.
    member.column = position < block.columns.size() ? static_cast<std::ptrdiff_t>(position) : -1;
    members.push_back(std::move(member));
  }
  return members;
}

void append_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// A date or timestamp as a JSON string; the plain integer outside the calendar.
void append_calendar(std::string& out, std::int64_t value, bool is_date) {
  char buffer[kMaxTimestampChars];
  char* end = is_date ? write_date(buffer, value) : write_timestamp(buffer, value, false);
  // A value the calendar writer rejects is written as a bare, unquoted number.
  if (end == nullptr) return append_integer(out, value);
  out.push_back('"');
  out.append(buffer, end);
  out.push_back('"');
}

void append_value(std::string& out, const ColumnData& column, std::uint64_t r) {
  switch (column.dtype) {
    case ColumnType::Int64:
    case ColumnType::Date:
    case ColumnType::Timestamp: {
      const auto value = fixed_slot<std::int64_t>(column, r);
      if (!value) break;
      if (column.dtype == ColumnType::Int64) return append_integer(out, *value);
      return append_calendar(out, *value, column.dtype == ColumnType::Date);
    }
    case ColumnType::Float64: {
      const auto value = fixed_slot<double>(column, r);
      // JSON has no NaN or infinity, so non-finite floats become null, as do slots fixed_slot
      // cannot read.
      if (!value || !std::isfinite(*value)) break;
      return append_json_double(out, *value);
    }
    case ColumnType::Boolean: {
      const auto value = bool_slot(column, r);
      if (!value) break;
      out.append(*value ? "true" : "false");
      return;
    }
    case ColumnType::Utf8:
    case ColumnType::Json: {
      const TextSlot slot = text_slot(column, r);
      if (slot.state != SlotState::Ok) break;
      return append_json_string(out, slot.bytes);
    }
  }
  // Every case that breaks out of the switch, and any dtype not listed, ends here.
  out.append("null");
}

void append_row(std::string& out, const Block& block, const std::vector<Member>& members,
                std::uint64_t r, bool show_nulls) {
  out.push_back('{');
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m > 0) out.push_back(',');
    out.append(members[m].key);
    if (members[m].column < 0) {
      out.append("null");
      continue;
    }
    const ColumnData& column = block.columns[static_cast<std::size_t>(members[m].column)];
    // The mask is read only with show_nulls; otherwise the stored slot value is written even for a
    // masked-out row.
    if (show_nulls && masked_out(column, r)) {
      out.append("null");
    } else {
      append_value(out, column, r);
    }
  }
  out.push_back('}');
}

// With show_nulls, a masked-out value is null; without, the value stored in its slot.
std::string render_rows(const Frame& frame, std::uint64_t first, std::uint64_t count,
                        bool show_nulls) {
  std::string out = "[";
  std::uint64_t skip = first;  // rows still to pass over before the first rendered one
  std::uint64_t remaining = count;
  for (const Block& block : frame.blocks) {
    if (remaining == 0) break;
    if (block.row_count == 0) continue;
    // With blocks of 3 and 5 rows and first set to 4, the first block is passed over with skip
    // left at 1, so rendering starts at row 1 of the second block.
    if (skip >= block.row_count) {
      skip -= block.row_count;
      continue;
    }
    // Planned for each reached block, since every block carries its own names.
    const std::vector<Member> members = plan_members(block);
    for (std::uint64_t r = skip; r < block.row_count && remaining > 0; ++r, --remaining) {
      // Anything past the opening bracket means a row has already been written.
      if (out.size() > 1) out.push_back(',');
      append_row(out, block, members, r, show_nulls);
    }
    skip = 0;
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string manager_to_json_range(const Frame& frame, std::uint64_t first, std::uint64_t count) {
  try {
    return render_rows(frame, first, count, false);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::string frame_to_json_range(const Frame& frame, std::uint64_t first, std::uint64_t count) {
  try {
    return render_rows(frame, first, count, true);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::string manager_to_json(const Frame& frame, std::uint64_t limit) {
  return manager_to_json_range(frame, 0, limit);
}

std::string schema_to_json(const Schema& schema) {
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  const std::size_t n = std::min(schema.column_names.size(), schema.column_types.size());
  for (std::size_t i = 0; i < n; ++i) {
    columns.push_back({{"name", schema.column_names[i]},
                       {"type", std::string(type_name(schema.column_types[i]))}});
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["columns"] = std::move(columns);
  // Compact dump; invalid UTF-8 in a name becomes U+FFFD instead of throwing.
  return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tolmek
