/*
 * parse_select_items turns a strict-JSON array into SelectItems, one per entry, through
 * parse_item, and stops at the first bad entry. select_columns then resolves each item against the
 * frame's schema, rejects repeated output names and builds the output schema. It then gives every
 * block the chosen columns in item order under the new names. Either step returns an error without
 * a partial result.
 */
#include "compute/select.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "common/json_strict.hpp"

namespace tolmek {

namespace {

Result<SelectItem> parse_item(const nlohmann::json& item) {
  // A bare string selects that column and keeps its name.
  if (item.is_string()) return SelectItem{item.get<std::string>(), item.get<std::string>()};
  if (!item.is_object()) {
    return fail(fmt::format("invalid item: {}, expected a column name or an object",
                            describe_json_kind(item)));
  }
  SelectItem out;
  bool has_column = false;
  bool has_name = false;
  for (const auto& [key, value] : item.items()) {
    // The key is checked before its value's type, so {"to": 5} reports the unknown field.
    if (key != "column" && key != "as") return fail(fmt::format("unknown field `{}`", key));
    if (!value.is_string()) {
      return fail(fmt::format("invalid type for `{}`: {}, expected a string", key,
                              describe_json_kind(value)));
    }
    if (key == "column") {
      out.column = value.get<std::string>();
      has_column = true;
    } else {
      out.output = value.get<std::string>();
      has_name = true;
    }
  }
  if (!has_column) return fail("missing field `column`");
  // Without "as", the column keeps its own name as output.
  if (!has_name) out.output = out.column;
  return out;
}

}  // namespace

Result<std::vector<SelectItem>> parse_select_items(std::string_view json) {
  auto parsed = parse_json_strict(json);
  if (!parsed) return fail("invalid column list: " + parsed.error());
  if (!parsed->is_array()) {
    return fail(
        fmt::format("invalid column list: {}, expected a sequence", describe_json_kind(*parsed)));
  }
  std::vector<SelectItem> items;
  items.reserve(parsed->size());
  for (const nlohmann::json& item : *parsed) {
    auto one = parse_item(item);
    if (!one) return fail(std::move(one.error()));
    items.push_back(std::move(*one));
  }
  return items;
}

Result<Frame> select_columns(const Frame& frame, const std::vector<SelectItem>& items) {
  const Schema& schema = *frame.schema;
  std::vector<std::size_t> positions;
  Schema out_schema;
  // The views point into the items' own strings, which outlive this function.
  std::unordered_set<std::string_view> outputs;
  for (const SelectItem& item : items) {
    const std::ptrdiff_t at = schema.index_of(item.column);
    if (at < 0) return fail(fmt::format("Column '{}' not found", item.column));
    // Only output names must be distinct. The same source column may be selected twice under
    // different names.
    if (!outputs.insert(item.output).second) {
      return fail(fmt::format("Duplicate output column '{}'", item.output));
    }
    // Positions follow item order, which is what reorders the columns in every block.
    positions.push_back(static_cast<std::size_t>(at));
    out_schema.column_names.push_back(item.output);
    out_schema.column_types.push_back(schema.column_types[static_cast<std::size_t>(at)]);
  }
  Frame out;
  out.row_count = frame.row_count;
  out.blocks.reserve(frame.blocks.size());
  for (const Block& block : frame.blocks) {
    Block piece;
    piece.row_count = block.row_count;
    // Each block carries its own copy of the output names. This copy is taken before out_schema is
    // moved into make_schema below.
    piece.names = out_schema.column_names;
    piece.columns.reserve(positions.size());
    for (std::size_t at : positions) {
      // A block shorter than the schema stops the whole selection, and blocks already built are
      // dropped.
      if (at >= block.columns.size()) return fail("Block holds fewer columns than the schema");
      piece.columns.push_back(block.columns[at]);
    }
    out.blocks.push_back(std::move(piece));
  }
  out.schema = make_schema(std::move(out_schema));
  return out;
}

}  // namespace tolmek
