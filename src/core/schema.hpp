// The schema of a frame: column names and types, immutable once built and shared by reference.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace tolmek {

struct HyperSchema {
  std::vector<std::string> column_names;
  std::vector<HyperType> column_types;

  static HyperSchema from_pairs(std::vector<std::pair<std::string, HyperType>> pairs);
  // Reads {"column_names": [...], "column_types": [...]} (other keys ignored) or the array form
  // [[names...], [types...]]. The two arrays may differ in length; callers decide.
  static Result<HyperSchema> from_json_str(std::string_view text);

  // Checks a block's names and column types against this schema; the first fault decides.
  Status validate_block(const std::vector<std::string>& names,
                        const std::vector<HyperType>& types) const;

  std::size_t column_count() const { return column_names.size(); }
  // Position of the column with this name, or -1.
  std::ptrdiff_t index_of(std::string_view name) const;
};

using SchemaRef = std::shared_ptr<const HyperSchema>;

inline SchemaRef make_schema(HyperSchema schema) {
  return std::make_shared<const HyperSchema>(std::move(schema));
}

// Reads a JSON array of type names; unknown names are refused with the accepted ones listed.
Result<std::vector<HyperType>> parse_type_array(const nlohmann::json& value);

}  // namespace tolmek
