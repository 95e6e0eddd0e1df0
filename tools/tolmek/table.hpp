// A plain text table for the tool's human-readable output.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolmek_cli {

// Columns as wide as their widest cell (cut at 40 characters with "..."), framed by +---+ rules.
std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows);

// A JSON value as a table cell: a text as it is, null as "null", anything else as its JSON.
std::string cell_text(const nlohmann::json& value);

// Rows of a JSON array of objects as a table, columns in the given order (a member a row lacks
// is an empty cell).
std::string json_rows_table(const nlohmann::json& rows, const std::vector<std::string>& columns);

}  // namespace tolmek_cli
