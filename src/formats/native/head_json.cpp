// The JSON text of head rows, and the tiny query language over native files.
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/json_text.hpp"
#include "common/number_parse.hpp"
#include "common/number_text.hpp"
#include "common/whitespace.hpp"
#include "core/calendar.hpp"
#include "formats/native/reader.hpp"

namespace tolmek {

namespace {

void append_value(std::string& out, const ColumnVector* vector, std::uint64_t row) {
  using Kind = ColumnVector::Kind;
  if (vector == nullptr || row >= vector->size()) {
    out += "null";
    return;
  }
  switch (vector->kind) {
    case Kind::Int64: out += fmt::format("{}", vector->ints[row]); return;
    case Kind::Float64:
      if (std::isfinite(vector->floats[row]))
        append_json_double(out, vector->floats[row]);
      else
        out += "null";
      return;
    case Kind::Boolean: out += vector->bools[row] ? "true" : "false"; return;
    case Kind::Utf8: append_json_string(out, vector->texts[row]); return;
    case Kind::Date:
      if (auto text = format_date(vector->ints[row]))
        append_json_string(out, *text);
      else
        out += fmt::format("{}", vector->ints[row]);
      return;
    case Kind::Timestamp: {
      const std::int64_t micros = vector->ints[row];
      // A negative value with a sub-second part names no valid instant here: it stays a number.
      std::optional<std::string> text;
      if (micros >= 0 || micros % kMicrosPerSecond == 0) text = format_timestamp(micros);
      if (text)
        append_json_string(out, *text);
      else
        out += fmt::format("{}", micros);
      return;
    }
    case Kind::Unsupported: out += "null"; return;
  }
}

}  // namespace

std::vector<std::string> json_member_keys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  // Every column name is taken up front, so that a made key never equals a later column's name.
  std::set<std::string, std::less<>> taken(names.begin(), names.end());
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    if (seen.insert(name).second) {
      keys.push_back(name);
      continue;
    }
    std::string key;
    for (std::uint64_t k = 1;; ++k) {
      key = fmt::format("{}_{}", name, k);
      if (!taken.contains(key)) break;
    }
    taken.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string TlmkDataFrame::to_json_string() const {
  if (num_rows == 0) return "[]";
  // Members in the byte order of their keys; equal names get distinct keys.
  const std::vector<std::string> keys = json_member_keys(column_names);
  std::map<std::string_view, const ColumnVector*> members;
  for (std::size_t i = 0; i < keys.size(); ++i)
    members.emplace(keys[i], i < columns.size() ? &columns[i] : nullptr);
  std::string out = "[\n";
  for (std::uint64_t row = 0; row < num_rows; ++row) {
    if (members.empty()) {
      out += "  {}";
    } else {
      out += "  {\n";
      std::size_t i = 0;
      for (const auto& [name, vector] : members) {
        out += "    ";
        append_json_string(out, name);
        out += ": ";
        append_value(out, vector, row);
        out += ++i < members.size() ? ",\n" : "\n";
      }
      out += "  }";
    }
    out += row + 1 < num_rows ? ",\n" : "\n";
  }
  out += ']';
  return out;
}

// ---- Queries ------------------------------------------------------------------------------------

namespace {

// Upper case as far as it can matter here: the query is only searched for the ASCII words
// "COUNT(*)" and "LIMIT" and for ASCII digits. ASCII letters are upper-cased, and so is the one
// non-ASCII letter whose upper case is a letter of those words ("ı", U+0131, to "I"); every other
// character upper-cases to text without ASCII letters or digits and is kept as it is.
std::string upper_for_matching(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == '\xC4' && i + 1 < query.size() && query[i + 1] == '\xB1') {
      out += 'I';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> query_row_limit(std::string_view query) {
  const std::string upper = upper_for_matching(query);
  if (upper.find("COUNT(*)") != std::string::npos) return std::nullopt;
  const std::size_t limit = upper.find("LIMIT");
  if (limit == std::string::npos) return 1000;
  const std::string_view word = first_word(std::string_view(upper).substr(limit + 5));
  if (word.empty()) return 100;
  return parse_integer_text<std::uint64_t>(word).value_or(100);
}

Result<std::string> query_tlmk(const std::string& path, std::string_view query) {
  auto reader = TlmkReader::open(path);
  if (!reader) return fail(std::move(reader.error()));
  const std::optional<std::uint64_t> rows = query_row_limit(query);
  if (!rows) return fmt::format("[{{\"count\": {}}}]", reader->footer().total_rows);
  auto head = reader->read_head(*rows);
  if (!head) return fail(std::move(head.error()));
  return head->to_json_string();
}

}  // namespace tolmek
