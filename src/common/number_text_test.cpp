// Texts of doubles and of arbitrary bytes, as the renderers and writers print them.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "common/json_text.hpp"
#include "common/number_text.hpp"
#include "common/utf8_text.hpp"

using namespace tolmek;

namespace {

std::string json_double(double v) {
  char buffer[kMaxJsonDoubleChars];
  return std::string(buffer, write_json_double(buffer, v));
}

std::string fixed_double(double v) {
  char buffer[kMaxFixedDoubleChars];
  return std::string(buffer, write_fixed_double(buffer, v));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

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
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << c.text;
  }
}

TEST(NumberText, FixedNotation) {
  struct Case {
    double value;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{3.0, "3"}, {0.1, "0.1"}, {-0.0, "-0"}, {469.642, "469.642"},
                                         {1e21, "1" + std::string(21, '0')}, {1.5e-6, "0.0000015"},
                                         {-2.5, "-2.5"}, {5e-324, "0." + std::string(323, '0') + "5"},
                                         {std::nan(""), "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}}) {
    EXPECT_EQ(fixed_double(c.value), c.text) << c.text;
  }
  const std::string largest = fixed_double(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(std::strtod(largest.c_str(), nullptr), std::numeric_limits<double>::max());
}

// Short decimals take a faster path than std::to_chars; both must give the same text.
TEST(NumberText, FixedNotationAgreesWithToChars) {
  std::mt19937_64 random(42);
  std::vector<double> values{0.5, 1.0 / 3, 123456789.12345678, 1125899906842623.0, 1125899906842624.0,
                             0.000000015, 0.00000001, 1e-9, 9007199254740993.0, -0.0, 0.0};
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(random() % 9));
    values.push_back(static_cast<double>(random() % 2000000000) / scale - 1e6);  // short decimals
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(static_cast<double>(random() % 100000000) / static_cast<double>(1 + random() % 10000));
  }
  for (const double v : values) {
    char expected[kMaxFixedDoubleChars];
    char* end = std::to_chars(expected, expected + sizeof expected, v, std::chars_format::fixed).ptr;
    ASSERT_EQ(fixed_double(v), std::string(expected, end)) << v;
  }
}

TEST(Utf8Text, LossyRepairAndCharacters) {
  struct Case {
    std::string bytes, repaired;
  };
  const std::string r = "\xEF\xBF\xBD";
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
  EXPECT_EQ(utf8_floor_boundary("ab\xC3\xAB", 3), 2u);
  EXPECT_EQ(utf8_floor_boundary("ab\xC3\xAB", 2), 2u);
}

TEST(JsonText, EscapesByTheJsonRules) {
  std::string out;
  append_json_string(out, "q\"b\\n\n\t\x01\x7F\xFF");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\t\\u0001\x7F\xEF\xBF\xBD\"");
}
