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

// The classic cases through the export, values read back as JSON rows (which show a null as the
// zero or empty text stored under it).
TEST(CsvQuotedApi, ClassicCasesThroughTheExport) {
  struct Case {
    const char* name;
    const char* text;
    const char* rows;  // JSON rows of columns a and b, both Utf8
  };
  const Case cases[] = {
      {"comma in quotes", "\"x,y\",z\n", R"([{"a":"x,y","b":"z"}])"},
      {"escaped quotes", "\"say \"\"hi\"\"\",z\n", R"([{"a":"say \"hi\"","b":"z"}])"},
      {"line feed in quotes", "\"1\n2\",z\nq,r\n", R"([{"a":"1\n2","b":"z"},{"a":"q","b":"r"}])"},
      {"CRLF with quotes", "\"x\",\"y\"\r\n", R"([{"a":"x","b":"y"}])"},
      {"CRLF without quotes", "x,y\r\nz,w\r\n", R"([{"a":"x","b":"y"},{"a":"z","b":"w"}])"},
      {"header only", "", "[]"},
      {"multi-byte UTF-8", "\"Zürich, 東京\",ü\n", R"([{"a":"Zürich, 東京","b":"ü"}])"},
      {"JSON text", "\"{\"\"k\"\": [1, 2]}\",j\n", R"([{"a":"{\"k\": [1, 2]}","b":"j"}])"},
      {"empty quoted field", "\"\",z\n", R"([{"a":"","b":"z"}])"},
      {"quote inside unquoted field", "ab\"c,d\n", R"([{"a":"ab\"c","b":"d"}])"},
      {"text after closing quote", "\"ab\"cd,x\n", R"([{"a":"abcd","b":"x"}])"},
  };
  TempDir dir;
  const char* schema = R"({"column_names":["a","b"],"column_types":["Utf8","Utf8"]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("case.csv", std::string("a,b\n") + c.text);
    HyperBlockManager* frame = tolmek_load_manager_csv(
        path.c_str(), schema, R"({"quoted_fields": true, "chunk_size": 4})");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(nlohmann::json::parse(text_of(tolmek_manager_to_json(frame, 10))),
              nlohmann::json::parse(c.rows));
    tolmek_free_manager(frame);
  }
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

