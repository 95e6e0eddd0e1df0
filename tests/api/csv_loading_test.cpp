// Loading CSV files and inspecting files through the C interface: results, codes and messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.hpp"
#include "tolmek.h"

using tolmek::fixtures::TempDir;

namespace {

// Column names pair with column types by position; the failure cases below show that unequal
// counts or an unknown type name are refused.
constexpr const char* kSchema = R"({"column_names":["id","name"],"column_types":["Int64","Utf8"]})";
// Delimiter 44 and quote_char 34 are the byte values of the comma and the double quote.
constexpr const char* kConfig = R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":64})";

// Builds a header and `count` rows, id i and name "n" followed by i; rows_text(0, 2) gives
// "id,name\n0,n0\n1,n1\n".
std::string rows_text(int from, int count) {
  std::string text = "id,name\n";
  for (int i = from; i < from + count; ++i) text += std::to_string(i) + ",n" + std::to_string(i) + "\n";
  return text;
}

// Runs the call with standard error captured; returns what it printed.
template <class Call>
std::string stderr_of(Call call) {
  ::testing::internal::CaptureStderr();
  // One capture is open at a time: every use of stderr_of runs its call to the end and reads the
  // capture back before the next one starts.
  call();
  return ::testing::internal::GetCapturedStderr();
}

// Takes the frame and frees it, so a caller passes a fresh load result and never touches that
// frame again.
int64_t rows_of(HyperBlockManager* frame) {
  const int64_t rows = tolmek_get_row_count(frame);
  tolmek_free_manager(frame);
  return rows;
}

}  // namespace

TEST(LoadManagerCsv, LoadsWithAGivenOrAnInferredSchema) {
  TempDir dir;
  const std::string path = dir.write("data.csv", rows_text(0, 1000));
  EXPECT_EQ(rows_of(tolmek_load_manager_csv(path.c_str(), kSchema, kConfig)), 1000);
  // An empty text, "{}", "{}" wrapped in whitespace and a lone tab all ask for inference, and each
  // gives the same 1000 rows.
  for (const char* inferred : {"", "{}", "  {}\n", "\t"}) {
    EXPECT_EQ(rows_of(tolmek_load_manager_csv(path.c_str(), inferred, kConfig)), 1000) << inferred;
  }
  // Unreadable reader options fall back to the defaults.
  for (const char* config : {"{}", "not json", "[1]"}) {
    EXPECT_EQ(rows_of(tolmek_load_manager_csv(path.c_str(), kSchema, config)), 1000) << config;
  }
}

// Null arguments and a path holding byte 0xFF, which is not valid UTF-8, give null without the
// critical line that the failures in the next test print.
TEST(LoadManagerCsv, NullOrInvalidTextGivesNullSilently) {
  const std::string out = stderr_of([] {
    EXPECT_EQ(tolmek_load_manager_csv(nullptr, kSchema, kConfig), nullptr);
    EXPECT_EQ(tolmek_load_manager_csv("x.csv", nullptr, kConfig), nullptr);
    EXPECT_EQ(tolmek_load_manager_csv("x.csv", kSchema, nullptr), nullptr);
    EXPECT_EQ(tolmek_load_manager_csv("x\xFF.csv", kSchema, kConfig), nullptr);
  });
  EXPECT_EQ(out, "");
}

TEST(LoadManagerCsv, FailuresPrintOneCriticalLine) {
  TempDir dir;
  const std::string csv = dir.write("d.csv", "id,name\n1,a\n");
  const std::string tsv = dir.write("d.tsv", "id\tname\n");
  const std::string missing = dir.file("missing.csv");
  // Each case gives a path, a schema and the one exact line printed; "{ }" with a space is read as
  // schema JSON without column_names, while "{}" asks for inference.
  const struct { std::string path; const char* schema; std::string line; } cases[] = {
      {csv, "{ }", "[TolmeK Core] CRITICAL: Invalid Schema JSON: missing field `column_names`\n"},
      {csv, R"({"column_names":["a","b"],"column_types":["Int64"]})",
       "[TolmeK Core] CRITICAL: Invalid Schema JSON: column_names has 2 entries but column_types has 1\n"},
      {csv, R"({"column_names":["a"],"column_types":["Integer"]})",
       "[TolmeK Core] CRITICAL: Invalid Schema JSON: unknown variant `Integer`, expected one of `Int64`, "
       "`Float64`, `Boolean`, `Utf8`, `Date`, `Timestamp`, `Json`\n"},
      {tsv, "{}", "[TolmeK Core] CRITICAL: Inference Failed: Unsupported file extension: .tsv\n"},
      {missing, "{}", "[TolmeK Core] CRITICAL: Inference Failed: File not found: " + missing + "\n"},
      {missing, kSchema, "[TolmeK Core] CRITICAL: Failed to read blocks from CSV.\n"},
  };
  for (const auto& c : cases) {
    HyperBlockManager* frame = nullptr;
    // The frame is set inside the lambda so that it is checked only after the capture has ended.
    EXPECT_EQ(stderr_of([&] { frame = tolmek_load_manager_csv(c.path.c_str(), c.schema, kConfig); }), c.line);
    EXPECT_EQ(frame, nullptr);
  }
}

// An empty file, with no header at all, loads as a frame of zero rows rather than null, both with
// a given and with an inferred schema.
TEST(LoadManagerCsv, EmptyFilesGiveEmptyFrames) {
  TempDir dir;
  const std::string path = dir.write("empty.csv", "");
  EXPECT_EQ(rows_of(tolmek_load_manager_csv(path.c_str(), kSchema, kConfig)), 0);
  EXPECT_EQ(rows_of(tolmek_load_manager_csv(path.c_str(), "{}", kConfig)), 0);
}

TEST(ScanCsv, AppendsToTheGlobalFrameAndAccumulates) {
  tolmek_reset();
  TempDir dir;
  const std::string path = dir.write("scan.csv", rows_text(0, 300));
  // Each scan answers the global frame's total after appending: 300 after the first, then 600 with
  // the default options "{}".
  EXPECT_EQ(tolmek_scan_csv(path.c_str(), kSchema, kConfig), 300);
  EXPECT_EQ(tolmek_scan_csv(path.c_str(), kSchema, "{}"), 600);
  const std::string other = dir.write("other.csv", "x\n1\n");
  // A file of a schema other than the one the global frame holds gives -5.
  EXPECT_EQ(tolmek_scan_csv(other.c_str(), R"({"column_names":["x"],"column_types":["Int64"]})", kConfig), -5);
  tolmek_reset();
}

// Unlike the loader, scanning does not infer: "{}" is refused with -2 like a missing schema, and
// -1 and -3 mark a null path and a null config.
TEST(ScanCsv, CodesForInvalidArguments) {
  tolmek_reset();
  const std::string out = stderr_of([] {
    EXPECT_EQ(tolmek_scan_csv(nullptr, kSchema, kConfig), -1);
    EXPECT_EQ(tolmek_scan_csv("a.csv", nullptr, kConfig), -2);
    EXPECT_EQ(tolmek_scan_csv("a.csv", "{}", kConfig), -2);
    EXPECT_EQ(tolmek_scan_csv("a.csv", "{}", nullptr), -2);  // the schema is read before the config
    EXPECT_EQ(tolmek_scan_csv("a.csv", R"({"column_names":["a"],"column_types":[]})", kConfig), -2);
    EXPECT_EQ(tolmek_scan_csv("a.csv", kSchema, nullptr), -3);
  });
  EXPECT_EQ(out, "");
}

// The failed scan prints one critical line and gives -4; the next scan's total of 10 shows that
// the first 5 rows stayed and nothing was added.
TEST(ScanCsv, AnUnreadableFileIsAFailureAndAppendsNothing) {
  tolmek_reset();
  TempDir dir;
  const std::string path = dir.write("one.csv", rows_text(0, 5));
  ASSERT_EQ(tolmek_scan_csv(path.c_str(), kSchema, kConfig), 5);
  int64_t code = 0;
  const std::string missing = dir.file("missing.csv");
  EXPECT_EQ(stderr_of([&] { code = tolmek_scan_csv(missing.c_str(), kSchema, kConfig); }),
            "[TolmeK Core] CRITICAL: Failed to read blocks from CSV.\n");
  EXPECT_EQ(code, -4);
  EXPECT_EQ(tolmek_scan_csv(path.c_str(), kSchema, kConfig), 10);
  tolmek_reset();
}

// A null path gives null; the second argument may be null or any text, as both calls below show.
TEST(InspectFileLazy, AnswersForTheHost) {
  TempDir dir;
  EXPECT_EQ(tolmek_inspect_file_lazy(nullptr, nullptr), nullptr);
  const std::string path = dir.write("data.csv", "id,price,name\n1,2.5,a\n2,3,b\n");
  EXPECT_STREQ(tolmek_inspect_file_lazy(path.c_str(), nullptr),
               R"({ "status": "ok", "rows_estimated": 2, "schema": {"columns":[{"name":"id","type":"Int64"},{"name":"price","type":"Float64"},{"name":"name","type":"Utf8"}]} })");
  // Quotes and a backslash in the path test that the error message is escaped as JSON.
  const std::string missing = dir.file("no \"such\" \\ file.csv");
  const std::string answer = tolmek_inspect_file_lazy(missing.c_str(), "ignored");
  const auto parsed = nlohmann::json::parse(answer);  // valid JSON also with quotes in the path
  EXPECT_EQ(parsed["status"], "error");
  EXPECT_EQ(parsed["message"], "File not found: " + missing);
  // rfind at position 0 tests that the answer starts with exactly this prefix.
  EXPECT_EQ(answer.rfind(R"({ "status": "error", "message": ")", 0), 0u);
}

// Semicolons, CRLF line ends, a quoted delimiter and a quoted CRLF; the sniffed schema and options
// are then fed back into the loader unchanged.
TEST(SniffCsv, ItsSchemaAndOptionsLoadTheFile) {
  TempDir dir;
  const std::string path = dir.write(
      "sniffed.txt",
      "id;price;ok;day;at;note\r\n"
      "1;2.5;true;2024-01-02;2024-01-02 03:04:05;\"semi;colon\"\r\n"
      "2;;FALSE;;2024-01-02T03:04:05.5;\r\n"
      "3;4;;2024-02-29;2024-01-03;\"two\r\nlines\"\r\n");
  const auto answer = nlohmann::json::parse(tolmek_sniff_csv(path.c_str()));
  EXPECT_EQ(answer["delimiter"], ";");
  EXPECT_EQ(answer["has_header"], true);
  EXPECT_EQ(answer["has_quoted_fields"], true);
  EXPECT_EQ(answer["line_ending"], "\r\n");
  EXPECT_EQ(answer["schema"], nlohmann::json::parse(
      R"({"column_names":["id","price","ok","day","at","note"],"column_types":["Int64","Float64","Boolean","Date","Timestamp","Utf8"]})"));
  EXPECT_EQ(answer["reader_options"], nlohmann::json::parse(
      R"({"delimiter":59,"quote_char":34,"has_header":true,"chunk_size":16777216,"quoted_fields":true})"));
  HyperBlockManager* frame = tolmek_load_manager_csv(path.c_str(), answer["schema"].dump().c_str(),
                                                     answer["reader_options"].dump().c_str());
  ASSERT_NE(frame, nullptr);
  const auto rows = nlohmann::json::parse(tolmek_manager_to_json(frame, 10));
  tolmek_free_manager(frame);
  const auto expected = nlohmann::json::parse(R"([
      {"at":"2024-01-02 03:04:05","day":"2024-01-02","id":1,"note":"semi;colon","ok":true,"price":2.5},
      {"at":"2024-01-02 03:04:05","day":null,"id":2,"note":null,"ok":false,"price":null},
      {"at":"2024-01-03 00:00:00","day":"2024-02-29","id":3,"note":"two\r\nlines","ok":null,"price":4.0}])");
  ASSERT_EQ(rows.size(), expected.size()) << rows;
  // Empty cells load as nulls, which the JSON rows do not mark: the present values are compared.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& [name, value] : expected[r].items()) {
      if (!value.is_null()) EXPECT_EQ(rows[r][name], value) << r << " " << name;
    }
  }
}

// A null path gives null; a missing file and the folder itself give an object whose only key,
// "error", starts with "Cannot read " and the path.
TEST(SniffCsv, UnreadableFilesGiveErrorJson) {
  EXPECT_EQ(tolmek_sniff_csv(nullptr), nullptr);
  TempDir dir;
  const std::string missing = dir.file("no \"such\" file.csv");
  const std::string folder = dir.file("");
  for (const std::string& path : {missing, folder}) {
    const auto answer = nlohmann::json::parse(tolmek_sniff_csv(path.c_str()));
    ASSERT_TRUE(answer.is_object() && answer.size() == 1 && answer["error"].is_string()) << answer;
    EXPECT_EQ(answer["error"].get<std::string>().rfind("Cannot read " + path + ": ", 0), 0u) << answer;
  }
}
