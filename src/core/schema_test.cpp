/*
 * Exercises Schema's JSON reading and writing, its block validation, and the text helpers at the C
 * boundary. Schema cases build values with from_pairs or from_json_str and compare fields or exact
 * error text; the boundary cases feed raw C strings to cstr_to_string and set_global_buffer.
 */
#include <gtest/gtest.h>

#include "core/schema.hpp"
#include "capi/ffi_text.hpp"

using namespace tolmek;

TEST(Schema, FromJsonAcceptsBothForms) {
  // Key order, extra keys, surrounding whitespace and the array form must all give the same two
  // columns.
  for (const char* text : {R"({"column_names": ["a", "b"], "column_types": ["Int64", "Timestamp"]})",
                           R"(  {"column_types": ["Int64", "Timestamp"], "extra": 1, "column_names": ["a", "b"]} )",
                           R"([["a", "b"], ["Int64", "Timestamp"]])"}) {
    auto schema = Schema::from_json_str(text);
    ASSERT_TRUE(schema) << text << ": " << schema.error();
    EXPECT_EQ(schema->column_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(schema->column_types, (std::vector<ColumnType>{ColumnType::Int64, ColumnType::Timestamp}));
  }
  // Unequal lengths are the caller's business.
  auto uneven = Schema::from_json_str(R"({"column_names": ["a"], "column_types": []})");
  ASSERT_TRUE(uneven);
  EXPECT_EQ(uneven->column_types.size(), 0u);
}

TEST(Schema, ToJsonIsReadBack) {
  const Schema schema = Schema::from_pairs(
      {{"id", ColumnType::Int64}, {"say \"hi\"\n", ColumnType::Utf8}, {"at", ColumnType::Timestamp}});
  const std::string text = schema.to_json_str();
  // Quotes and the newline in the second name come back escaped, and the output has no spaces, so
  // the string can be compared exactly.
  EXPECT_EQ(text, R"({"column_names":["id","say \"hi\"\n","at"],"column_types":["Int64","Utf8","Timestamp"]})");
  auto back = Schema::from_json_str(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->column_names, schema.column_names);
  EXPECT_EQ(back->column_types, schema.column_types);
  // An empty schema still writes both keys, each with an empty array.
  EXPECT_EQ(Schema{}.to_json_str(), R"({"column_names":[],"column_types":[]})");
}

TEST(Schema, FromJsonFaultsNameTheProblem) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  // Each message only has to contain its fragment, so it may carry more context around it; type
  // names are matched case-sensitively, hence "int64" fails like "Integer".
  for (const Case& c : std::vector<Case>{
           {R"({"column_types": []})", "missing field `column_names`"},
           {R"({"column_names": []})", "missing field `column_types`"},
           {R"({"column_names": [], "column_names": [], "column_types": []})", "duplicate field `column_names`"},
           {R"({"column_names": ["a"], "column_types": ["Integer"]})", "unknown variant `Integer`"},
           {R"({"column_names": ["a"], "column_types": ["int64"]})", "unknown variant `int64`"},
           {R"({"column_names": [1], "column_types": ["Int64"]})", "expected a string"},
           {R"([["a"]])", "invalid length 1"},
           {R"({"column_names": [], "column_types": []} x)", "parse error"},
           {R"(42)", "expected struct Schema"},
           {"", "parse error"}}) {
    auto schema = Schema::from_json_str(c.text);
    ASSERT_FALSE(schema) << c.text;
    EXPECT_NE(schema.error().find(c.fragment), std::string::npos) << c.text << " -> " << schema.error();
  }
}

TEST(Schema, ValidateBlockReportsTheFirstFault) {
  const Schema schema =
      Schema::from_pairs({{"a", ColumnType::Int64}, {"b", ColumnType::Utf8}});
  EXPECT_TRUE(schema.validate_block({"a", "b"}, {ColumnType::Int64, ColumnType::Utf8}));
  EXPECT_EQ(schema.validate_block({"a"}, {ColumnType::Int64}).error(),
            "Schema mismatch: expected 2 columns, got 1");
  // Both the name and the type of column 0 differ, yet only the name is reported: the count is
  // checked first, then names, then types.
  EXPECT_EQ(schema.validate_block({"x", "b"}, {ColumnType::Float64, ColumnType::Utf8}).error(),
            "Schema mismatch at column 0: expected 'a', got 'x'");
  EXPECT_EQ(schema.validate_block({"a", "b"}, {ColumnType::Int64, ColumnType::Json}).error(),
            "Type mismatch for column b: expected Utf8, got Json");
}

TEST(TextBoundary, CstrToStringCases) {
  EXPECT_EQ(cstr_to_string(nullptr).error(), "Null pointer");
  EXPECT_EQ(cstr_to_string("").value(), "");
  EXPECT_EQ(cstr_to_string("grüße ✓").value(), "grüße ✓");
  // Each string breaks UTF-8 in a different way, and all must be refused with the same prefix.
  for (const char* bad : {"\xC3\x28", "ab\xFF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "x\xE2\x82"}) {
    auto result = cstr_to_string(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().rfind("Invalid UTF-8: ", 0), 0u) << result.error();
  }
  // The position is a zero-based byte index: 0xFF is the third byte of "ab\xFF".
  EXPECT_EQ(cstr_to_string("ab\xFF").error(), "Invalid UTF-8: invalid utf-8 sequence starting at byte 2");
}

TEST(TextBoundary, ResultWithNulBecomesEmpty) {
  // A result with an embedded NUL cannot be handed out whole as a C string, so the buffer yields
  // an empty string rather than a truncated "a".
  EXPECT_STREQ(set_global_buffer(std::string("a\0b", 3)), "");
  EXPECT_STREQ(set_global_buffer("plain"), "plain");
}
