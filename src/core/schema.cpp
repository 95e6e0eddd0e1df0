/*
 * Builds, reads, writes and checks a schema's two parallel lists of column names and types.
 * from_json_str takes strict JSON either as an object with column_names and column_types fields or
 * as a two-element array of names then types, and parse_type_array turns type names into
 * ColumnType values; to_json_str writes the object form. validate_block compares a block's names
 * and types to the schema position by position, and index_of finds the first column of a name.
 */
#include "core/schema.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/json_text.hpp"

namespace tolmek {

// The pairs are taken by value so each name can be moved out.
Schema Schema::from_pairs(std::vector<std::pair<std::string, ColumnType>> pairs) {
  Schema schema;
  schema.column_names.reserve(pairs.size());
  schema.column_types.reserve(pairs.size());
  for (auto& [name, type] : pairs) {
    schema.column_names.push_back(std::move(name));
    schema.column_types.push_back(type);
  }
  return schema;
}

Result<std::vector<ColumnType>> parse_type_array(const nlohmann::json& value) {
  if (!value.is_array()) {
    return fail(fmt::format("invalid type: {}, expected a sequence", describe_json_kind(value)));
  }
  std::vector<ColumnType> types;
  types.reserve(value.size());
  // The first element that is not a string or not a known type name stops the parse with its
  // message; nothing partial is returned.
  for (const auto& element : value) {
    if (!element.is_string()) {
      return fail(
          fmt::format("invalid type: {}, expected a type name", describe_json_kind(element)));
    }
    const auto name = element.get<std::string>();
    const auto type = parse_type_name(name);
    if (!type) {
      // An unknown name fails with the seven accepted type names listed.
      return fail(fmt::format(
          "unknown variant `{}`, expected one of `Int64`, `Float64`, `Boolean`, `Utf8`, `Date`, "
          "`Timestamp`, `Json`",
          name));
    }
    types.push_back(*type);
  }
  return types;
}

Result<Schema> Schema::from_json_str(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& root = *parsed;
  const nlohmann::json* names = nullptr;
  const nlohmann::json* types = nullptr;
  if (root.is_object()) {
    // Other fields are ignored; a missing column_names is reported before a missing column_types.
    if (auto it = root.find("column_names"); it != root.end()) names = &*it;
    if (auto it = root.find("column_types"); it != root.end()) types = &*it;
    if (names == nullptr) return fail("missing field `column_names`");
    if (types == nullptr) return fail("missing field `column_types`");
  } else if (root.is_array()) {
    // The array form takes names first and types second, e.g. [["a"],["Int64"]].
    if (root.size() != 2) {
      return fail(
          fmt::format("invalid length {}, expected struct Schema with 2 elements", root.size()));
    }
    names = &root[0];
    types = &root[1];
  } else {
    return fail(fmt::format("invalid type: {}, expected struct Schema", describe_json_kind(root)));
  }
  Schema schema;
  // Names are parsed before types, so a bad name list is the error reported when both are bad.
  auto name_list = json_string_array(*names);
  if (!name_list) return fail(name_list.error());
  auto type_list = parse_type_array(*types);
  if (!type_list) return fail(type_list.error());
  // The schema is filled only after both lists parse, so a failure returns no partial schema.
  schema.column_names = std::move(*name_list);
  schema.column_types = std::move(*type_list);
  return schema;
}

std::string Schema::to_json_str() const {
  // Names go through append_json_string for escaping; type names are written between bare quotes,
  // giving e.g. {"column_names":["a"],"column_types":["Int64"]}.
  std::string out = "{\"column_names\":[";
  for (std::size_t i = 0; i < column_names.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, column_names[i]);
  }
  out += "],\"column_types\":[";
  for (std::size_t i = 0; i < column_types.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out += type_name(column_types[i]);
    out.push_back('"');
  }
  out += "]}";
  return out;
}

Status Schema::validate_block(const std::vector<std::string>& names,
                              const std::vector<ColumnType>& types) const {
  // Counts are compared first, so the loop below indexes column_names within range.
  if (names.size() != column_names.size()) {
    return fail(fmt::format("Schema mismatch: expected {} columns, got {}", column_names.size(),
                            names.size()));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first differing name is reported with its zero-based index.
    if (names[i] != column_names[i]) {
      return fail(fmt::format("Schema mismatch at column {}: expected '{}', got '{}'", i,
                              column_names[i], names[i]));
    }
    // A block with fewer types than names is refused before it gets here; guard regardless.
    if (i >= types.size() || i >= column_types.size()) {
      return fail(fmt::format("Schema mismatch: column '{}' has no type", names[i]));
    }
    // Types are compared only once the name at the same position matches.
    if (types[i] != column_types[i]) {
      return fail(fmt::format("Type mismatch for column {}: expected {}, got {}", column_names[i],
                              type_name(column_types[i]), type_name(types[i])));
    }
  }
  return {};
}

// A linear scan returns the first match or -1; append_column_from treats any index of 0 or more as
// a duplicate name.
std::ptrdiff_t Schema::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < column_names.size(); ++i) {
    if (column_names[i] == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace tolmek
