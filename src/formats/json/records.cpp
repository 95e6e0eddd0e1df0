#include "formats/json/records.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace tolmek::ndjson {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// At most this many bytes of a non-object record are quoted in its fault message.
constexpr std::size_t kQuotedBytes = 64;

std::string quoted_prefix(std::string_view line) {
  if (line.size() <= kQuotedBytes) return std::string(line);
  std::size_t cut = kQuotedBytes;
  // Never cut a UTF-8 sequence in half.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "...";
}

}  // namespace

std::string_view trim_blank(std::string_view line) {
  std::size_t first = 0, last = line.size();
  while (first < last && is_blank(line[first])) ++first;
  while (last > first && is_blank(line[last - 1])) --last;
  return line.substr(first, last - first);
}

Result<simdjson::dom::object> RecordParser::parse(std::string_view line, const char* readable_end) {
  const char* text = line.data();
  if (static_cast<std::size_t>(readable_end - (text + line.size())) < simdjson::SIMDJSON_PADDING) {
    scratch_.resize(line.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(scratch_.data(), line.data(), line.size());
    text = scratch_.data();
  }
  simdjson::dom::element value;
  if (auto error = parser_.parse(text, line.size(), false).get(value); error) {
    return fail(fmt::format("Not valid JSON: {}", simdjson::error_message(error)));
  }
  if (value.type() != simdjson::dom::element_type::OBJECT) {
    return fail(fmt::format("Expected JSON record to be an object, found {} {}",
                            kind_name(value.type()), quoted_prefix(line)));
  }
  return simdjson::dom::object(value);
}

std::string_view kind_name(simdjson::dom::element_type type) {
  using simdjson::dom::element_type;
  switch (type) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64: return "integer";
    case element_type::UINT64: return "integer beyond the Int64 range";
    case element_type::DOUBLE: return "number with a fraction or exponent";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "value";
}

std::size_t line_number_at(std::string_view buffer, std::size_t position) {
  position = std::min(position, buffer.size());
  return 1 + static_cast<std::size_t>(std::count(buffer.begin(), buffer.begin() + position, '\n'));
}

}  // namespace tolmek::ndjson
