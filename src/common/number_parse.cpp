#include "common/number_parse.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "common/powers_of_ten.hpp"

namespace tolmek {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// Whether the unsigned text is digits with an optional point (a digit on either side) and an
// optional exponent with its own optional sign and at least one digit.
bool is_decimal_form(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

// Plain decimals of at most 15 significant digits ("469.642"): the digits as an integer and the
// power of ten are both exact doubles, so one division rounds correctly. False if the text is not
// of this simple form; the caller then takes the general path.
bool parse_simple_decimal(std::string_view text, double& value) {
  std::uint64_t mantissa = 0;
  std::size_t digits = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (char c : text) {
    if (is_digit(c)) {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      fraction += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
  return true;
}

// A value beyond the range of double: the correctly rounded result is an infinity or a zero,
// which the C library's conversion (in the "C" locale) decides.
double out_of_range_value(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

bool parse_decimal_float(std::string_view text, double& value) {
  if (text.empty()) return false;
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return false;
  if (is_digit(body.front()) || body.front() == '.') {
    if (parse_simple_decimal(body, value)) {
      if (negative) value = -value;
      return true;
    }
    if (!is_decimal_form(body)) return false;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), parsed);
    if (end != body.data() + body.size()) return false;
    if (error == std::errc::result_out_of_range)
      parsed = out_of_range_value(body);
    else if (error != std::errc())
      return false;
    value = negative ? -parsed : parsed;
    return true;
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (equals_ignoring_case(body, "nan")) {
    value = negative ? -__builtin_nan("") : __builtin_nan("");
    return true;
  }
  return false;
}

}  // namespace tolmek
