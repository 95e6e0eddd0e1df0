// Numbers read from text: whole-text decimal integers and the decimal floating-point form.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace tolmek {

// The whole text as an Int: an optional '+' (or '-' for a signed Int) followed by decimal
// digits, within Int's range. Nothing for any other text, white space included.
template <std::integral Int>
std::optional<Int> parse_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    // from_chars reads no '+' itself; after it a digit must follow, not a second sign.
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  Int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The decimal floating-point form, in full: optional sign, digits with an optional decimal point
// (a digit before or after it), optional exponent; or inf, infinity, nan in any case with an
// optional sign, which a NaN keeps. Too large a magnitude gives an infinity, too small a zero.
// Writes the correctly rounded value and returns true, or returns false.
bool parse_decimal_float(std::string_view text, double& value);

}  // namespace tolmek
