// Strict reading of the small JSON option texts the exports take (schemas, reader options).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolmek {

// Parses exactly one JSON value, surrounded by optional whitespace. Refuses duplicate keys in
// any object with "duplicate field `{}`"; other faults carry the parser's description.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// "a string", "a boolean", "a sequence", ... : how a fault message names the kind of a value.
std::string describe_json_kind(const nlohmann::json& value);

// Reads an array of strings; errors name the offending element's kind.
Result<std::vector<std::string>> json_string_array(const nlohmann::json& value);

}  // namespace tolmek
