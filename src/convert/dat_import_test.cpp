// The DAT extract import: console lines, return codes, records in file order, and a source that
// cannot be opened reported before the target exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/engine_config.hpp"
#include "convert/dat_import.hpp"
#include "formats/native/reader.hpp"
#include "support/temp_dir.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Two columns whose name and type lists have equal length, so the schema check passes; any field
// past the second one in a record is dropped.
constexpr const char* kSchema = R"({"column_names":["id","name"],"column_types":["Int64","Utf8"]})";

// One call's result: the export's return code together with everything it wrote to standard output
// and standard error.
struct Console {
  std::int64_t code;
  std::string out;
  std::string err;
};

// Goes through the C export rather than import_mainframe_dat, because the codes -1 and -2 that the
// null and invalid argument cases expect are not DatImportFailure values.
Console run_import(const char* source, const char* target, const char* schema) {
  // The engine configuration prints its tuning lines at first use: not part of the import's.
  (void)global_config_snapshot();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::int64_t code = tolmek_import_mainframe_dat(source, target, schema);
  std::string out = testing::internal::GetCapturedStdout();
  return {code, out, testing::internal::GetCapturedStderr()};
}

// The three lines printed once the schema is accepted. Every case that gets past the schema check
// begins its standard output with them.
std::string start_lines(const std::string& source, const std::string& target) {
  return "[VELD CORE] Starting Legacy Ingestion...\n[VELD CORE] Source: " + source +
         "\n[VELD CORE] Target: " + target + "\n";
}

// Reads every row back, sized by the footer's total_rows. A target that cannot be opened yields an
// empty frame, so the caller's row-count check reports the mismatch.
TlmkDataFrame read_all(const std::string& path) {
  auto reader = TlmkReader::open(path);
  EXPECT_TRUE(reader.has_value()) << path;
  if (!reader) return {};
  auto head = reader->read_head(reader->footer().total_rows);
  return head ? std::move(*head) : TlmkDataFrame{};
}

TEST(MainframeDat, ImportsRecordsAndPrintsProgress) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::int64_t> ids;
    std::vector<std::string> names;
  };
  // The text has no header, so "1,a" is already a record. A last record without a line feed still
  // counts ("4,q\n5,s" gives ids 4 and 5), and an empty source returns 0 with a zero-row file.
  const std::vector<Case> cases{
      {"first line is data", "1,a\n2,b\n3,c\n", {1, 2, 3}, {"a", "b", "c"}},
      {"extra fields ignored", "7,x,extra,more\n8,y,z\n", {7, 8}, {"x", "y"}},
      {"no final line feed", "4,q\n5,s", {4, 5}, {"q", "s"}},
      {"empty source", "", {}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string source = dir.write("extract.dat", c.text), target = dir.file("out.tlmk");
    const Console console = run_import(source.c_str(), target.c_str(), kSchema);
    const auto records = static_cast<std::int64_t>(c.ids.size());
    // On success the code is the record count, for example 3 for the first case.
    EXPECT_EQ(console.code, records) << c.name;
    EXPECT_EQ(console.out, start_lines(source, target) +
                               "[VELD CORE] Legacy Ingestion Successful. Records: " +
                               std::to_string(records) + "\n")
        << c.name;
    EXPECT_EQ(console.err, "") << c.name;
    const TlmkDataFrame frame = read_all(target);
    EXPECT_EQ(frame.num_rows, c.ids.size()) << c.name;
    // An empty frame has no columns, so the empty-source case checks only the row count.
    if (!c.ids.empty()) {
      EXPECT_EQ(frame.columns.at("id").ints, c.ids) << c.name;
      EXPECT_EQ(frame.columns.at("name").texts, c.names) << c.name;
    }
  }
}

TEST(MainframeDat, FailuresPrintTheirLineAndCode) {
  TempDir dir;
  const std::string source = dir.write("extract.dat", "1,a\n2,b\n");
  const std::string target = dir.file("out.tlmk"), missing = dir.file("missing.dat");
  const std::string missing_target = dir.file("no_dir/out.tlmk");
  // A single byte that does not form valid UTF-8; it is expected to be refused like a null source.
  const char bad_utf8[] = {'\xc3', '\0'};
  struct Case {
    const char* name;
    const char* source;
    const char* target;
    const char* schema;
    std::int64_t code;
    std::string err_prefix;  // empty: nothing printed at all
  };
  // Cases up to the schema check print nothing. A missing source is reported after the start lines
  // but before the target is created (-4). A target directory that does not exist gives the
  // finishing code -7 and the "File Close Failed" line.
  const std::vector<Case> cases{
      {"null source", nullptr, target.c_str(), kSchema, -1, ""},
      {"invalid source", bad_utf8, target.c_str(), kSchema, -1, ""},
      {"null target", source.c_str(), nullptr, kSchema, -2, ""},
      {"null schema", source.c_str(), target.c_str(), nullptr, -3, ""},
      {"not a schema", source.c_str(), target.c_str(), "[]", -3, ""},
      {"lists differ in length", source.c_str(), target.c_str(),
       R"({"column_names":["id","name"],"column_types":["Int64"]})", -3, ""},
      {"missing source", missing.c_str(), target.c_str(), kSchema, -4,
       "[VELD ERROR] DAT Read Failed: Failed to open CSV file '" + missing + "': "},
      {"writer refuses schema", source.c_str(), target.c_str(),
       R"({"column_names":["TMK0x"],"column_types":["Int64"]})", -5,
       "[VELD ERROR] Writer Initialization Failed: "},
      {"missing target directory", source.c_str(), missing_target.c_str(), kSchema, -7,
       "[VELD ERROR] File Close Failed: "},
  };
  for (const Case& c : cases) {
    const Console console = run_import(c.source, c.target, c.schema);
    EXPECT_EQ(console.code, c.code) << c.name;
    EXPECT_FALSE(std::filesystem::exists(target)) << c.name;  // no case creates it
    if (c.err_prefix.empty()) {
      EXPECT_EQ(console.out, "") << c.name;
      EXPECT_EQ(console.err, "") << c.name;
      continue;
    }
    EXPECT_EQ(console.out, start_lines(c.source, c.target)) << c.name;
    // The text after the prefix is the reader's or writer's own reason, so only the start of the
    // line is compared.
    EXPECT_EQ(console.err.rfind(c.err_prefix, 0), 0u) << c.name << ": " << console.err;
    EXPECT_EQ(console.err.back(), '\n') << c.name;
  }
}

// Many chunks parsed in parallel still reach the file in file order.
TEST(MainframeDat, StreamsChunksInFileOrder) {
  TempDir dir;
  std::string text;
  // The rows come to 168890 bytes, so 512-byte chunks give about 330 blocks. With only two blocks
  // in flight, any reordering breaks the ids[i] == i check.
  const int rows = 20000;
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + ",r" + std::to_string(i % 7) + "\n";
  const std::string source = dir.write("big.dat", text), target = dir.file("out.tlmk");
  CsvReaderConfig options = dat_reader_config();
  options.chunk_size = 512;  // about 50 records a chunk
  testing::internal::CaptureStdout();
  auto records = import_mainframe_dat(source, target, kSchema, options);
  // The progress lines are captured and discarded. The direct call returns the count as an
  // unsigned value instead of a code.
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(*records, static_cast<std::uint64_t>(rows));
  const std::vector<std::int64_t> ids = read_all(target).columns.at("id").ints;
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) ASSERT_EQ(ids[i], i);
}

// Pins the options that import_mainframe_dat takes as its default argument.
TEST(MainframeDat, FixedReaderOptions) {
  const CsvReaderConfig options = dat_reader_config();
  EXPECT_EQ(options.delimiter, 44);
  EXPECT_EQ(options.quote_char, 34);
  EXPECT_FALSE(options.has_header);
  EXPECT_EQ(options.chunk_size, 16777216u);
}

}  // namespace
