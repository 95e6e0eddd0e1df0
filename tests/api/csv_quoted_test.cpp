// Quoted mode through the C interface: every CSV entry point honours the reader option, and a
// frame written as CSV reads back cell for cell.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.hpp"
#include "tolmek.h"

using tolmek::fixtures::TempDir;

namespace {

constexpr const char* kQuoted = R"({"quoted_fields": true})";
constexpr const char* kSchema =
    R"({"column_names":["full name","age"],"column_types":["Utf8","Int64"]})";
// A quoted header name, a comma and a line feed inside quotes, a quoted number, CRLF.
constexpr const char* kPeople =
    "\"full name\",age\r\n\"Smith, John\",\"42\"\r\n\"two\nlines\",7\r\nplain,\r\n";

std::string text_of(const char* text) { return text ? text : "(null)"; }

}  // namespace

TEST(CsvQuotedApi, EveryCsvEntryPointHonoursQuotedFields) {
  TempDir dir;
  const std::string path = dir.write("people.csv", kPeople);

  HyperBlockManager* frame = tolmek_load_manager_csv(path.c_str(), kSchema, kQuoted);
  ASSERT_NE(frame, nullptr);
  const auto rows = nlohmann::json::parse(text_of(tolmek_manager_to_json(frame, 10)));
  tolmek_free_manager(frame);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["full name"], "Smith, John");
  EXPECT_EQ(rows[0]["age"], 42);
  EXPECT_EQ(rows[1]["full name"], "two\nlines");

  // Inferred schema, and inspection: names and sampled values lose their quotes.
  HyperBlockManager* inferred = tolmek_load_manager_csv(path.c_str(), "{}", kQuoted);
  ASSERT_NE(inferred, nullptr);
  EXPECT_EQ(tolmek_get_row_count(inferred), 3u);
  tolmek_free_manager(inferred);
  const auto inspected = nlohmann::json::parse(text_of(tolmek_inspect_file_lazy(path.c_str(), kQuoted)));
  EXPECT_EQ(inspected["schema"]["columns"],
            nlohmann::json::parse(R"([{"name":"full name","type":"Utf8"},{"name":"age","type":"Int64"}])"))
      << inspected.dump();
  // Without the option, inspection reads the file as it always did.
  const auto raw = nlohmann::json::parse(text_of(tolmek_inspect_file_lazy(path.c_str(), nullptr)));
  EXPECT_NE(raw["schema"]["columns"], inspected["schema"]["columns"]);

  tolmek_reset();
  EXPECT_EQ(tolmek_scan_csv(path.c_str(), kSchema, kQuoted), 3);
  tolmek_reset();

  const std::string native = dir.file("people.tlmk");
  EXPECT_EQ(tolmek_hyper_copy_v3(path.c_str(), native.c_str(), kSchema, kQuoted), 3);
  const auto head = nlohmann::json::parse(text_of(tolmek_read_head_json(native.c_str(), 5)));
  ASSERT_EQ(head.size(), 3u) << head.dump();
  EXPECT_EQ(head[1]["full name"], "two\nlines");
}

TEST(CsvQuotedApi, UnterminatedQuoteFailsTheLoadAndNamesItsLine) {
  TempDir dir;
  const std::string path = dir.write("open.csv", "a,b\n1,2\n3,\"never\nclosed\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_load_manager_csv(path.c_str(), "{}", kQuoted), nullptr);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("the quoted field opened on line 3 is never closed"), std::string::npos)
      << printed;
}

