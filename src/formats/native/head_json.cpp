// The JSON text of head rows, and the tiny query language over native files.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "core/calendar.hpp"
#include "formats/native/reader.hpp"

namespace tolmek {

namespace {

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double, laid out as Ryū's formatter does:
// plain decimals for decimal exponents -5 .. 16 ("100.0", "0.0001"), scientific beyond ("1e20",
// "1.5e-7"); always with a fraction or an exponent.
void append_double(std::string& out, double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  bool negative = false;
  for (const char c : text.substr(0, e)) {
    if (c == '-') negative = true;
    else if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point after the first digit
  const int k = kk - length;    // power of ten of the last digit
  if (negative) out += '-';
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
}

void append_value(std::string& out, const ColumnVector* vector, std::uint64_t row) {
  using Kind = ColumnVector::Kind;
  if (vector == nullptr || row >= vector->size()) {
    out += "null";
    return;
  }
  switch (vector->kind) {
    case Kind::Int64: out += fmt::format("{}", vector->ints[row]); return;
    case Kind::Float64:
      if (std::isfinite(vector->floats[row])) append_double(out, vector->floats[row]);
      else out += "null";
      return;
    case Kind::Boolean: out += vector->bools[row] ? "true" : "false"; return;
    case Kind::Utf8: append_escaped(out, vector->texts[row]); return;
    case Kind::Date:
      if (auto text = format_date(vector->ints[row])) append_escaped(out, *text);
      else out += fmt::format("{}", vector->ints[row]);
      return;
    case Kind::Timestamp: {
      const std::int64_t micros = vector->ints[row];
      // A negative value with a sub-second part names no valid instant here: it stays a number.
      std::optional<std::string> text;
      if (micros >= 0 || micros % kMicrosPerSecond == 0) text = format_timestamp(micros);
      if (text) append_escaped(out, *text);
      else out += fmt::format("{}", micros);
      return;
    }
    case Kind::Unsupported: out += "null"; return;
  }
}

}  // namespace

std::string TlmkDataFrame::to_json_string() const {
  if (num_rows == 0) return "[]";
  // Members in the byte order of their names, each name once.
  std::map<std::string_view, const ColumnVector*> members;
  for (const std::string& name : column_names) {
    const auto found = columns.find(name);
    members.emplace(name, found == columns.end() ? nullptr : &found->second);
  }
  std::string out = "[\n";
  for (std::uint64_t row = 0; row < num_rows; ++row) {
    if (members.empty()) {
      out += "  {}";
    } else {
      out += "  {\n";
      std::size_t i = 0;
      for (const auto& [name, vector] : members) {
        out += "    ";
        append_escaped(out, name);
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

// The code point at text[i] and its length, or (0xFFFD, 1) for a byte that starts no valid one.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  const std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (i + width > text.size()) return {0xFFFD, 1};
  char32_t cp = lead & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  return {cp, width};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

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

// The first whitespace-separated word of the text (Unicode white space).
std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, width] = code_point_at(text, i);
    if (!is_unicode_space(cp)) break;
    i += width;
  }
  std::size_t end = i;
  while (end < text.size()) {
    const auto [cp, width] = code_point_at(text, end);
    if (is_unicode_space(cp)) break;
    end += width;
  }
  return text.substr(i, end - i);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> query_row_limit(std::string_view query) {
  const std::string upper = upper_for_matching(query);
  if (upper.find("COUNT(*)") != std::string::npos) return std::nullopt;
  const std::size_t limit = upper.find("LIMIT");
  if (limit == std::string::npos) return 1000;
  const std::string_view word = first_word(std::string_view(upper).substr(limit + 5));
  if (word.empty()) return 100;
  return parse_unsigned(word).value_or(100);
}

Result<std::string> query_tlmk(const std::string& path, std::string_view query) {
  auto reader = TlmkReader::open(path);
  if (!reader) return fail(std::move(reader.error()));
  const std::optional<std::uint64_t> rows = query_row_limit(query);
  if (!rows) return fmt::format("[{{\"count\": {}}}]", reader->footer().total_rows);
  auto head = reader->read_head(*rows);
  if (!head) return std::string("[]");
  return head->to_json_string();
}

}  // namespace tolmek
