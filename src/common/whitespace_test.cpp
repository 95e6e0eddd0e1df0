// Trimming of Unicode white space and the first word of a text.
#include <gtest/gtest.h>

#include <string>

#include "common/whitespace.hpp"

using namespace tolmek;

TEST(Whitespace, TrimAndFirstWord) {
  const struct {
    std::string text, trimmed, word;
  } cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"  42  ", "42", "42"},
      {"\xC2\xA0" "a b\xE3\x80\x80", "a b", "a"},                     // U+00A0 and U+3000
      {"\xE2\x80\x83x\xE2\x80\xA8y", "x\xE2\x80\xA8y", "x"},          // U+2003, U+2028
      {"\xC2\xA9 z", "\xC2\xA9 z", "\xC2\xA9"},                       // U+00A9 is no space
      {" ab\xE3\x80", "ab\xE3\x80", "ab\xE3\x80"},                    // a sequence cut short
      {"\xFF 1", "\xFF 1", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_whitespace(c.text), c.trimmed) << c.text;
    EXPECT_EQ(first_word(c.text), c.word) << c.text;
  }
}
