#include "common/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/powers_of_ten.hpp"

namespace tolmek {

namespace {

char* copy_text(char* out, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

char* fill(char* out, char c, int count) {
  for (int i = 0; i < count; ++i) *out++ = c;
  return out;
}

// The shortest decimal digits that read back as a finite double, without trailing zeros (except
// the single digit of a zero), and the power of ten of the first one.
struct ShortestDigits {
  bool negative = false;
  char digits[17];
  int count = 0;
  int exponent = 0;
};

// The digits come from to_chars' scientific form "[-]d[.ddd]e[+-]xx"; only their layout is left
// to the writers below.
ShortestDigits shortest_digits(double value) {
  char scientific[kMaxJsonDoubleChars];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific)
                        .ptr;
  ShortestDigits shortest;
  const char* p = scientific;
  if (*p == '-') {
    shortest.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') shortest.digits[shortest.count++] = *p;
  }
  ++p;  // the 'e'
  if (*p == '+') ++p;
  std::from_chars(p, end, shortest.exponent);
  return shortest;
}

// The digits as a plain decimal: zeros fill the places between them and the point, and an
// integral value has no point ("1" and 300 zeros for 1e300, "0.00000015" for 1.5e-7).
char* write_plain(char* out, const ShortestDigits& shortest) {
  const char* digits = shortest.digits;
  const int count = shortest.count;
  if (shortest.negative) *out++ = '-';
  if (shortest.exponent < 0) {
    out = copy_text(out, "0.");
    out = fill(out, '0', -shortest.exponent - 1);
    return std::copy(digits, digits + count, out);
  }
  const int integral = shortest.exponent + 1;  // digits before the point
  if (count <= integral) {
    out = std::copy(digits, digits + count, out);
    return fill(out, '0', integral - count);
  }
  out = std::copy(digits, digits + integral, out);
  *out++ = '.';
  return std::copy(digits + integral, digits + count, out);
}

}  // namespace

char* write_json_double(char* out, double value) {
  if (value == 0.0) return copy_text(out, std::signbit(value) ? "-0.0" : "0.0");
  const ShortestDigits shortest = shortest_digits(value);
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    out = write_plain(out, shortest);
    // JSON readers take a number without fraction or exponent for an integer.
    return shortest.count <= shortest.exponent + 1 ? copy_text(out, ".0") : out;
  }
  if (shortest.negative) *out++ = '-';
  *out++ = shortest.digits[0];
  if (shortest.count > 1) {
    *out++ = '.';
    out = std::copy(shortest.digits + 1, shortest.digits + shortest.count, out);
  }
  *out++ = 'e';
  return std::to_chars(out, out + 8, shortest.exponent).ptr;
}

namespace {

// Values with at most eight decimals and fewer than 2^50 units of the last one (prices,
// measurements) are written from an integer: m = v * 10^k rounded, for the smallest k for which
// m / 10^k reads back as v. m / 10^k is the correctly rounded value of the decimal text, so the
// test is exactly the round-trip condition, and m is the nearest k-decimal to v because the
// error of v * 10^k is far below one half at that magnitude. Anything else returns nullptr.
char* write_short_decimal(char* out, double value) {
  constexpr double kLimit = 1125899906842624.0;  // 2^50
  for (int k = 0; k <= 8; ++k) {
    const double units = std::nearbyint(value * kExactPowersOfTen[k]);
    if (!(std::fabs(units) < kLimit)) return nullptr;
    if (units / kExactPowersOfTen[k] != value) continue;
    if (std::signbit(value)) *out++ = '-';
    const auto magnitude = static_cast<std::uint64_t>(std::fabs(units));
    out = std::to_chars(out, out + 20, magnitude / kIntegerPowersOfTen[k]).ptr;
    if (k == 0) return out;
    *out++ = '.';
    std::uint64_t fraction = magnitude % kIntegerPowersOfTen[k];
    for (int i = k - 1; i >= 0; --i, fraction /= 10)
      out[i] = static_cast<char>('0' + fraction % 10);
    return out + k;
  }
  return nullptr;
}

}  // namespace

char* write_fixed_double(char* out, double value) {
  if (std::isnan(value)) return copy_text(out, "NaN");
  if (std::isinf(value)) return copy_text(out, value < 0 ? "-inf" : "inf");
  if (char* end = write_short_decimal(out, value)) return end;
  return write_plain(out, shortest_digits(value));
}

void append_json_double(std::string& out, double value) {
  char buffer[kMaxJsonDoubleChars];
  out.append(buffer, write_json_double(buffer, value));
}

}  // namespace tolmek
