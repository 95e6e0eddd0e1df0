// A plain text table for the tool's human-readable output.
#pragma once

#include <string>
#include <vector>

namespace tolmek_cli {

// Columns as wide as their widest cell (cut at 40 characters with "..."), framed by +---+ rules.
std::string render_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows);

}  // namespace tolmek_cli
