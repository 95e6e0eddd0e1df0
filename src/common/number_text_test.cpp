// Texts of doubles and of arbitrary bytes, as the renderers and writers print them.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "common/number_text.hpp"
#include "common/utf8_text.hpp"

using namespace tolmek;

namespace {

// The text runs from the buffer start to the end pointer the writer returns, and the buffer is
// sized by the JSON bound.
std::string json_double(double v) {
  char buffer[kMaxJsonDoubleChars];
  return std::string(buffer, write_json_double(buffer, v));
}

// The fixed bound is far larger because plain notation writes every zero, up to 340 characters for
// 5e-324.
std::string fixed_double(double v) {
  char buffer[kMaxFixedDoubleChars];
  return std::string(buffer, write_fixed_double(buffer, v));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The cases sit on both sides of each switch point: 1e-5 is still plain while 9.99e-6 takes an
// exponent, and 9999999999999998.0 is plain with ".0" while 1e16 takes an exponent.
TEST(NumberText, JsonNotation) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {0.0, "0.0"}, {-0.0, "-0.0"}, {2.0, "2.0"}, {0.1, "0.1"}, {-3.25, "-3.25"},
           {100.0, "100.0"}, {123456.789, "123456.789"}, {0.30000000000000004, "0.30000000000000004"},
           {1e-5, "0.00001"}, {1.25e-5, "0.0000125"}, {9.99e-6, "9.99e-6"}, {1.5e-6, "1.5e-6"},
           {1e-7, "1e-7"}, {1e15, "1000000000000000.0"}, {9999999999999998.0, "9999999999999998.0"},
           {1e16, "1e16"}, {-1e16, "-1e16"}, {1.234e33, "1.234e33"},
           {12345678901234567890.0, "1.2345678901234567e19"}, {5e-324, "5e-324"},
           {1.7976931348623157e308, "1.7976931348623157e308"}}) {
    const std::string text = json_double(c.value);
    EXPECT_EQ(text, c.text) << c.text;
    // The read-back cannot tell -0.0 from 0.0 because they compare equal, so the sign of zero is
    // checked by the text comparison alone.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << c.text;
  }
}

TEST(NumberText, FixedNotation) {
  struct Case {
    double value;
    std::string text;
  };
  // 9007199254740993.0 is not a double: the literal rounds to 2^53, so its text is
  // "9007199254740992". 2^64 has the shortest digits 18446744073709552 with exponent 19,
  // zero-filled to 20 digits.
  for (const Case& c : std::vector<Case>{
           {3.0, "3"}, {0.1, "0.1"}, {-0.0, "-0"}, {469.642, "469.642"},
           {1e21, "1" + std::string(21, '0')}, {1.5e-6, "0.0000015"}, {1.5e-7, "0.00000015"},
           {-2.5e-8, "-0.000000025"}, {-2.5, "-2.5"}, {5e-324, "0." + std::string(323, '0') + "5"},
           // Beyond 2^53 the shortest digits are zero-filled, not the exact binary expansion
           // (1e23 is 99999999999999991611392, 2^64 is 18446744073709551616).
           {1e22, "1" + std::string(22, '0')}, {1e23, "1" + std::string(23, '0')},
           {1e300, "1" + std::string(300, '0')}, {-1e300, "-1" + std::string(300, '0')},
           {18446744073709551616.0, "18446744073709552000"},
           {123456789012345680000.0, "123456789012345680000"},
           {9007199254740993.0, "9007199254740992"},
           {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
           {std::nan(""), "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}}) {
    EXPECT_EQ(fixed_double(c.value), c.text) << c.text;
    // NaN never compares equal and infinities have no numeric text for strtod to match, so only
    // finite values are read back.
    if (std::isfinite(c.value)) EXPECT_EQ(std::strtod(c.text.c_str(), nullptr), c.value) << c.text;
  }
}

namespace {

// The significant digits of a decimal text: no sign, point, exponent, nor leading or trailing
// zeros ("-0.00120" and "1.2e-3" both give "12").
std::string significant_digits(std::string_view text) {
  std::string digits;
  // find('e') gives npos for plain text, so substr keeps it whole; with an exponent, the
  // exponent's digits are left out.
  for (const char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

}  // namespace

// Short decimals take a faster path than the general one; both must give the shortest
// round-trip digits in plain notation. Below 2^53 that is std::to_chars' fixed form; above, where
// to_chars writes the exact binary expansion, the text must read back as the value and have the
// digits of to_chars' shortest scientific form.
TEST(NumberText, FixedNotationIsTheShortestRoundTrip) {
  // A fixed seed makes every run draw the same values, so a failure reproduces.
  std::mt19937_64 random(42);
  // 1125899906842623 and 1125899906842624 straddle the 2^50 limit of the short-decimal path,
  // 0.000000015 needs nine decimals where that path stops at eight, and 9007199254740993.0 rounds
  // to 2^53.
  std::vector<double> values{0.5, 1.0 / 3, 123456789.12345678, 1125899906842623.0, 1125899906842624.0,
                             0.000000015, 0.00000001, 1e-9, 9007199254740993.0, -0.0, 0.0};
  for (int i = 0; i < 200000; ++i) {
    // The scale is 10^0 to 10^8, the decimal counts the short-decimal path handles, and
    // subtracting 1e6 also yields negative values.
    const double scale = std::pow(10.0, static_cast<int>(random() % 9));
    values.push_back(static_cast<double>(random() % 2000000000) / scale - 1e6);  // short decimals
    // Random bit patterns read as doubles reach every exponent, subnormals included; NaN and
    // infinity patterns are dropped.
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    // Quotients of integers are mostly non-terminating fractions such as 1/3, which the
    // short-decimal path rejects and the general path writes.
    values.push_back(static_cast<double>(random() % 100000000) / static_cast<double>(1 + random() % 10000));
  }
  for (const double v : values) {
    const std::string text = fixed_double(v);
    if (std::fabs(v) < 9007199254740992.0) {
      char expected[kMaxFixedDoubleChars];
      char* end = std::to_chars(expected, expected + sizeof expected, v, std::chars_format::fixed).ptr;
      ASSERT_EQ(text, std::string(expected, end)) << v;
      continue;
    }
    char shortest[kMaxJsonDoubleChars];
    char* end = std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::scientific).ptr;
    // Above 2^53 every double is an integer, so the text holds only a sign and digits, never a
    // point.
    ASSERT_EQ(text.find_first_not_of("-0123456789"), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    ASSERT_EQ(significant_digits(text), significant_digits({shortest, end})) << text;
  }
}

// Python's repr is the shortest round-trip text; as a Decimal laid out without exponent it is the
// expected text. Each line of the file is a value (exactly, in hexadecimal) and the text written.
TEST(NumberText, FixedNotationAgreesWithPython) {
  // A second fixed seed keeps the file handed to Python the same from run to run.
  std::mt19937_64 random(7);
  // The extremes include the largest double, the smallest subnormal 5e-324 and the smallest normal
  // 2.2250738585072014e-308.
  std::vector<double> values{1e300, -1e300, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
                             123456789012345680000.0, 0.1, 1e22, 1e23, -2.5e-8, 1.5e-7, 1e16, 1e17,
                             9007199254740993.0, 18446744073709551616.0, -0.0, 0.0, 100.0, 1.0 / 3};
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    // An integer below 100000 scaled by 2^-40 to 2^119 is exact in binary and has a terminating
    // decimal expansion, from long fractions to large integers.
    values.push_back(std::ldexp(static_cast<double>(random() % 100000), static_cast<int>(random() % 160) - 40));
  }
  const std::string dir = ::testing::TempDir();
  const std::string data = dir + "/tolmek_fixed_doubles.txt", script = dir + "/tolmek_fixed_doubles.py";
  {
    std::ofstream out(data);
    for (const double v : values) {
      char hex[32];
      // "%a" writes the exact bits in hexadecimal, so float.fromhex rebuilds the very value that
      // was written.
      std::snprintf(hex, sizeof hex, "%a", v);
      out << hex << ' ' << fixed_double(v) << '\n';
    }
  }
  // Stripping trailing zeros and then the point turns Decimal("100.0") formatted as "100.0" into
  // "100", the integral form fixed_double writes; each mismatch is printed and the exit status is
  // 1 if any occurred.
  std::ofstream(script) << "import sys\n"
                           "from decimal import Decimal\n"
                           "bad = 0\n"
                           "for line in open(sys.argv[1]):\n"
                           "    hex_text, text = line.split()\n"
                           "    v = float.fromhex(hex_text)\n"
                           "    want = format(Decimal(repr(v)), 'f')\n"
                           "    if '.' in want:\n"
                           "        want = want.rstrip('0').rstrip('.')\n"
                           "    if text != want or float(text) != v:\n"
                           "        bad += 1\n"
                           "        print(repr(v), text, want)\n"
                           "sys.exit(1 if bad else 0)\n";
  // The test needs python3 on the PATH; a missing interpreter also gives a nonzero status.
  EXPECT_EQ(std::system(("python3 " + script + " " + data).c_str()), 0);
  // EXPECT_EQ does not stop the test, so the files are removed whatever the outcome.
  std::remove(data.c_str());
  std::remove(script.c_str());
}

TEST(Utf8Text, LossyRepairAndCharacters) {
  struct Case {
    std::string bytes, repaired;
  };
  const std::string r = "\xEF\xBF\xBD";
  // "\xED\xA0\x80" is three replacements: ED allows only up to 9F, so it stands alone, and A0 and
  // 80 are stray continuation bytes. "\xC0\xAF" is two, because C0 is never a lead.
  for (const Case& c : std::vector<Case>{{"plain", "plain"},
                                         {"Zo\xC3\xAB", "Zo\xC3\xAB"},
                                         {"a\xFF" "b", "a" + r + "b"},
                                         {"\xE2\x82", r},                // truncated sequence: one
                                         {"\xE2\x82x", r + "x"},
                                         {"\xED\xA0\x80", r + r + r},   // surrogate: each byte
                                         {"\xC0\xAF", r + r}}) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.repaired);
  }
  EXPECT_EQ(utf8_char_count("Zo\xC3\xAB\xE2\x82\xAC"), 4u);
  // Position 3 is the continuation byte AB, so the search steps back to its lead at 2; position 2
  // is already a lead and stays.
  EXPECT_EQ(utf8_floor_boundary("ab\xC3\xAB", 3), 2u);
  EXPECT_EQ(utf8_floor_boundary("ab\xC3\xAB", 2), 2u);
}

TEST(JsonText, EscapesByTheJsonRules) {
  std::string out;
  append_json_string(out, "q\"b\\n\n\t\x01\x7F\xFF");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\t\\u0001\x7F\xEF\xBF\xBD\"");
}
