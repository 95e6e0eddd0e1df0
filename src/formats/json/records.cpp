/*
 * Splits JSON input into records and parses each one. cut_at_lines divides a buffer into
 * line-aligned pieces. ArrayCursor walks a top-level array, delimiting elements by scanning for
 * top-level commas and brackets while skipping strings; it leaves validation to RecordParser.
 * RecordParser parses one element or line with simdjson and accepts only an object. kind_name,
 * quoted_prefix and line_number_at word the fault messages.
 */
#include "formats/json/records.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace tolmek::ndjson {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes an array walk stops at: string quotes, brackets and commas.
constexpr auto kStructural = [] {
  std::array<bool, 256> table{};
  // Only the quote, braces, brackets and comma are marked; every other byte is stepped over one at
  // a time by next.
  for (unsigned char c : std::string_view("\"{}[],")) table[c] = true;
  return table;
}();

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

std::vector<std::size_t> cut_at_lines(std::string_view bytes, std::size_t block_bytes) {
  // A zero size would put probe at start and could make no progress; at least 1 keeps each search
  // moving forward.
  block_bytes = std::max<std::size_t>(block_bytes, 1);
  std::vector<std::size_t> bounds{0};
  std::size_t start = 0;
  // Each search begins block_bytes past the piece start and the piece ends just past the next
  // '\n'. For "aa\nbbbb\ncc" (10 bytes) with block_bytes 4, the probe at 4 finds '\n' at 7, giving
  // bound 8. The 2 bytes left do not exceed 4, so the bounds are {0, 8, 10}. A long line with no
  // later '\n' leaves the rest as one piece.
  while (bytes.size() - start > block_bytes) {
    const std::size_t probe = start + block_bytes;
    const void* found = std::memchr(bytes.data() + probe, '\n', bytes.size() - probe);
    if (found == nullptr) break;
    start = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
    bounds.push_back(start);
  }
  // An empty buffer yields just {0}, whose last entry already equals the size.
  if (bounds.back() != bytes.size()) bounds.push_back(bytes.size());
  return bounds;
}

ArrayCursor::Step ArrayCursor::refuse(const char* at, std::string_view why) {
  fault_ = fmt::format("Not valid JSON: {}", why);
  fault_at_ = at;
  return Step::Fault;
}

bool ArrayCursor::skip_string() {
  // Strings are mostly short (keys, codes): a plain loop beats a search call per string.
  for (const char* at = pos_ + 1; at < end_;) {
    const char c = *at;
    if (c == '"') {
      pos_ = at + 1;
      return true;
    }
    // Stepping two bytes keeps an escaped quote from ending the string. A backslash as the last
    // byte steps past end_, so the loop ends and reports the string unclosed.
    at += c == '\\' ? 2 : 1;  // an escape's second byte is never the closing quote
  }
  return false;
}

ArrayCursor::Step ArrayCursor::next(std::string_view& element) {
  while (pos_ < end_ && is_blank(*pos_)) ++pos_;
  if (closed_) {
    if (pos_ != end_) return refuse(pos_, "content after the array's closing ']'");
    return Step::Closed;
  }
  if (pos_ == end_) return refuse(pos_, "the array is not closed");
  if (*pos_ == ']') {
    // A ']' where an element should start is allowed only right after '[' (an empty array); after
    // a ',' it would be a trailing comma.
    if (!first_) return refuse(pos_, "']' after a ','");
    ++pos_;
    closed_ = true;
    // The recursive call checks what follows the ']', returning Closed or the trailing-content
    // fault.
    return next(element);
  }
  first_ = false;
  const char* start = pos_;
  // Commas and ']' end the element only at depth 0; brackets inside strings never reach here
  // because skip_string steps over them.
  std::size_t depth = 0;
  while (pos_ < end_) {
    const char c = *pos_;
    if (!kStructural[static_cast<unsigned char>(c)]) {
      ++pos_;
      continue;
    }
    if (c == '"') {
      if (!skip_string()) return refuse(start, "a string is not closed");
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) {
        if (c == '}') return refuse(pos_, "'}' without its '{'");
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
    ++pos_;
  }
  if (pos_ == end_) return refuse(start, "the array is not closed");
  element = trim_blank(std::string_view(start, static_cast<std::size_t>(pos_ - start)));
  // Catches an empty element such as the middle one in "[1,,2]".
  if (element.empty()) return refuse(start, "an element is missing");
  // Whichever delimiter ended the element is consumed. If it was ']', the next call only checks
  // for trailing white space.
  closed_ = *pos_ == ']';
  ++pos_;
  return Step::Element;
}

std::string_view trim_blank(std::string_view line) {
  std::size_t first = 0, last = line.size();
  while (first < last && is_blank(line[first])) ++first;
  while (last > first && is_blank(line[last - 1])) --last;
  return line.substr(first, last - first);
}

Result<simdjson::dom::object> RecordParser::parse(std::string_view line, const char* readable_end) {
  const char* text = line.data();
  // simdjson reads up to SIMDJSON_PADDING bytes past the text, and the false argument stops it
  // from copying. So the line is copied into scratch_ with room for the padding when fewer
  // readable bytes follow it; scratch_ is reused across calls.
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
  // The object refers to the parser's current document and is replaced by the next parse.
  return simdjson::dom::object(value);
}

std::string_view kind_name(simdjson::dom::element_type type) {
  using simdjson::dom::element_type;
  switch (type) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64: return "integer";
    // simdjson reports UINT64 only for integers above the Int64 maximum.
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
