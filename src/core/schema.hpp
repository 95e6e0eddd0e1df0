// The schema of a frame: column names and types, immutable once built and shared by reference.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include "core/types.hpp"

#include "common/result.hpp"

namespace tolmek {

struct Schema {
  std::vector<std::string> column_names;
  std::vector<ColumnType> column_types;

  static Schema from_pairs(std::vector<std::pair<std::string, ColumnType>> pairs);
  // Reads {"column_names": [...], "column_types": [...]} (other keys ignored) or the array form
  // [[names...], [types...]]. The two arrays may differ in length; callers decide.
  static Result<Schema> from_json_str(std::string_view text);
  // Compact {"column_names":[...],"column_types":[...]}, the form from_json_str reads (names
  // that are not valid UTF-8 get U+FFFD in place of their faulty bytes).
  std::string to_json_str() const;

  // Checks a block's names and column types against this schema; the first fault decides.
  Status validate_block(const std::vector<std::string>& names,
                        const std::vector<ColumnType>& types) const;

  std::size_t column_count() const { return column_names.size(); }
  // Position of the column with this name, or -1.
  std::ptrdiff_t index_of(std::string_view name) const;
};

using SchemaRef = std::shared_ptr<const Schema>;

inline SchemaRef make_schema(Schema schema) {
  return std::make_shared<const Schema>(std::move(schema));
}

// Reads a JSON array of type names; unknown names are refused with the accepted ones listed.
Result<std::vector<ColumnType>> parse_type_array(const nlohmann::json& value);

}  // namespace tolmek
