/*
 * Turns doubles into text written straight into a caller's buffer. Each writer returns the end of
 * what it wrote and adds no NUL. The JSON form is laid out from the shortest round-trip digits
 * that to_chars gives. The fixed-point form spells NaN and the infinities in words.
 * append_json_double puts the JSON form on a std::string through a stack buffer of
 * kMaxJsonDoubleChars.
 */
#include "helper/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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

}  // namespace

char* write_json_double(char* out, double value) {
  if (value == 0.0) return copy_text(out, std::signbit(value) ? "-0.0" : "0.0");
  // The shortest digits come from to_chars' scientific form "[-]d[.ddd]e[+-]xx"; only their
  // layout is decided here.
  char scientific[kMaxJsonDoubleChars];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific).ptr;
  const char* p = scientific;
  if (*p == '-') *out++ = *p++;
  char digits[20];
  int count = 0;
  // Gathers the mantissa digits without the point; for "1.25e-03" digits is "125" and count is 3.
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // the 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, end, exponent);

  const double magnitude = std::fabs(value);
  // Outside [1e-5, 1e16) the layout stays scientific, with no '+' and no leading zeros in the
  // exponent: "1.5e-07" becomes "1.5e-7".
  if (magnitude < 1e-5 || magnitude >= 1e16) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + count, out);
    }
    *out++ = 'e';
    return std::to_chars(out, out + 8, exponent).ptr;
  }
  // For 0.00125 the exponent is -3, giving "0." plus two zeros plus "125".
  if (exponent < 0) {
    out = copy_text(out, "0.");
    out = fill(out, '0', -exponent - 1);
    return std::copy(digits, digits + count, out);
  }
  const int integral = exponent + 1;  // digits before the point
  // For 1200 the digits are "12" and integral is 4, so two zeros are filled in and ".0" is added,
  // giving "1200.0"; 12.5 takes the split path below instead.
  if (count <= integral) {
    out = std::copy(digits, digits + count, out);
    out = fill(out, '0', integral - count);
    return copy_text(out, ".0");
  }
  out = std::copy(digits, digits + integral, out);
  *out++ = '.';
  return std::copy(digits + integral, digits + count, out);
}

char* write_fixed_double(char* out, double value) {
  if (std::isnan(value)) return copy_text(out, "NaN");
  if (std::isinf(value)) return copy_text(out, value < 0 ? "-inf" : "inf");
  return std::to_chars(out, out + kMaxFixedDoubleChars, value, std::chars_format::fixed).ptr;
}

void append_json_double(std::string& out, double value) {
  char buffer[kMaxJsonDoubleChars];
  out.append(buffer, write_json_double(buffer, value));
}

}  // namespace tolmek
