// JSON string literals for text that may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace tolmek {

// Appends the bytes as a JSON string literal: invalid UTF-8 replaced by U+FFFD, quotes,
// backslashes and control characters escaped by the JSON rules.
void append_json_string(std::string& out, std::string_view bytes);

}  // namespace tolmek
