// Lazy inspection: dispatch on the extension, CSV type sampling, and native footers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/csv/probe.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

using T = ColumnType;

// Inspects with the label "test" and reports a failed inspection through EXPECT rather than
// ASSERT, so the calling test goes on. On failure it returns no types, which makes the caller's
// comparison fail instead of reading an empty result.
std::vector<ColumnType> types_of(const std::string& path, CsvInspectOptions options = {}) {
  auto result = LazyFileScanner::inspect(path, "test", options);
  EXPECT_TRUE(result) << result.error();
  return result ? result->schema->column_types : std::vector<ColumnType>{};
}

}  // namespace

// Only the last path component counts, so dir.d/file has no extension. A trailing slash is passed
// over, so trailing.csv/ gives csv. A name whose only dot leads it has no extension, and a final
// dot leaves nothing after it.
TEST(LazyFile, Extensions) {
  const struct { std::string path, extension; } cases[] = {
      {"a/b/data.CSV", "csv"}, {"x.tar.gz", "gz"}, {".bashrc", ""}, {"noext", ""}, {"dir.d/file", ""},
      {"file.", ""}, {"a/.hidden.TLMK", "tlmk"}, {"trailing.csv/", "csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
}

// The file is 88 bytes and its first line is 22 with the line feed, so the estimate is 4. Column a
// mixes integers and a decimal and widens to Float64. Column c stays Int64, and the all-empty
// column d reads as Int64. Column e, with a blank-padded 2 and a 20-digit value past the Int64
// range, is Float64. Column f, holding +7 and a quoted 9, is Utf8. The blanks and quotes around
// Price go although quoted mode is off.
TEST(LazyFile, SamplesColumnTypes) {
  TempDir dir;
  const std::string path = dir.write(
      "types.csv",
      "a,b,c,d,e,f, \"Price\" \n"
      "1,1,1,,1,+7,1.5\n"
      "2.5,x,-3,, 2 ,8,\n"
      ",2,9,,99999999999999999999,\"9\",2\n");
  auto result = LazyFileScanner::inspect(path, "label", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->source, "label");
  EXPECT_EQ(result->schema->column_names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "Price"}));
  EXPECT_EQ(result->schema->column_types,
            (std::vector<ColumnType>{T::Float64, T::Utf8, T::Int64, T::Int64, T::Float64, T::Utf8, T::Float64}));
  EXPECT_EQ(result->row_estimate, 88u / 22u);  // file size / first line with its line feed
}

// The options are brace-initialised in field order: has_header, infer_types, delimiter. Without a
// header the names are generated as col_N. The first line is still not sampled, so name and value
// do not turn the columns into Utf8.
TEST(LazyFile, OptionsHeaderlessUntypedAndOtherDelimiters) {
  TempDir dir;
  const std::string headerless = dir.write("h.txt", "name;value\n1;2\n3;4\n");
  auto result = LazyFileScanner::inspect(headerless, "s", {false, true, ';'});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->schema->column_names, (std::vector<std::string>{"col_0", "col_1"}));
  EXPECT_EQ(result->schema->column_types, (std::vector<ColumnType>{T::Int64, T::Int64}));
  EXPECT_EQ(types_of(headerless, {true, false, ';'}), (std::vector<ColumnType>{T::Utf8, T::Utf8}));
  // A delimiter of 128 or more is the character with that code, two bytes in UTF-8.
  const std::string latin = dir.write("l.dat", "a\xC2\xA7" "b\n1\xC2\xA7x\n");
  EXPECT_EQ(types_of(latin, {true, true, 0xA7}), (std::vector<ColumnType>{T::Int64, T::Utf8}));
}

// After the header, 49 blank lines plus 1.5 make fifty, so x on the next line is never sampled.
// One more blank line pushes 1.5 out, which leaves no values and Int64. A line that is not UTF-8
// ends sampling without failing, so x after it is ignored.
TEST(LazyFile, SamplingStopsAfterFiftyLinesOrAtAnUnreadableLine) {
  TempDir dir;
  std::string text = "n\n";
  for (int i = 0; i < 49; ++i) text += "\n";  // blank lines count towards the 50
  EXPECT_EQ(types_of(dir.write("fifty.csv", text + "1.5\nx\n")), (std::vector<ColumnType>{T::Float64}));
  EXPECT_EQ(types_of(dir.write("late.csv", text + "\nx\n")), (std::vector<ColumnType>{T::Int64}));
  EXPECT_EQ(types_of(dir.write("bad.csv", "n\n1\n\xFF\nx\n")), (std::vector<ColumnType>{T::Int64}));
}

// An empty file succeeds with no columns and no rows. The second file is 100 bytes with a 2-byte
// first line; the divisor is raised to at least 10, so the estimate is 10 rather than 50.
TEST(LazyFile, RowEstimateAndEmptyFiles) {
  TempDir dir;
  auto empty = LazyFileScanner::inspect(dir.write("e.csv", ""), "s", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->row_estimate, 0u);
  EXPECT_EQ(empty->schema->column_count(), 0u);
  auto short_line = LazyFileScanner::inspect(dir.write("s.csv", "a\n" + std::string(98, '1')), "s", {});
  ASSERT_TRUE(short_line);
  EXPECT_EQ(short_line->row_estimate, 10u);  // 100 bytes / max(10, 2)
}

// A missing file is reported before its extension is looked at, so missing.tsv gives File not
// found. Invalid UTF-8 in the header line fails the inspection, and a native file too short for
// its footer is refused.
TEST(LazyFile, Failures) {
  TempDir dir;
  const struct { std::string path, message; } cases[] = {
      {dir.file("missing.tsv"), "File not found: " + dir.file("missing.tsv")},
      {dir.write("t.tsv", "a\n"), "Unsupported file extension: .tsv"},
      {dir.write("noext", "a\n"), "Unsupported file extension: ."},
      {dir.write("p.parquet", "PAR1"),
       "Parquet lazy scan not yet implemented in this module (use tlmk_export logic)"},
      {dir.write("bad.csv", "a\xFF,b\n"), "stream did not contain valid UTF-8"},
      {dir.write("short.tlmk", "TMK0"), "TLMK file too small/corrupted"},
  };
  for (const auto& c : cases) {
    auto result = LazyFileScanner::inspect(c.path, "s", {});
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.message);
  }
}

// After the four leading bytes comes the row count as eight bytes, low byte first. The inspection
// must report exactly that count, not an estimate.
TEST(LazyFile, NativeFilesReportTheirFooter) {
  TempDir dir;
  std::string file = "TMK0";
  const std::uint64_t rows = 123456;
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>((rows >> (8 * i)) & 0xFF));
  file += std::string("\x03\x00\x00\x00", 4);
  file += std::string("\x02\x00id\x00", 5) + std::string("\x01\x00p\x09", 4) + std::string("\x04\x00na", 4);
  auto result = LazyFileScanner::inspect(dir.write("f.tlmk", file), "s", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->row_estimate, rows);
  EXPECT_EQ(result->schema->column_names, (std::vector<std::string>{"id", "p"}));
  EXPECT_EQ(result->schema->column_types, (std::vector<ColumnType>{T::Int64, T::Utf8}));
}

// Quotes and backslashes in column names and error messages come out escaped, and an error answer
// carries only status and message.
TEST(LazyFile, AnswerJson) {
  const InspectionResult ok{2, "s", make_schema(Schema::from_pairs({{"a\"b", T::Int64}, {"t", T::Timestamp}}))};
  EXPECT_EQ(inspection_answer_json(ok),
            R"({ "status": "ok", "rows_estimated": 2, "schema": {"columns":[{"name":"a\"b","type":"Int64"},{"name":"t","type":"Timestamp"}]} })");
  EXPECT_EQ(inspection_answer_json(fail("File not found: C:\\x\"y")),
            R"({ "status": "error", "message": "File not found: C:\\x\"y" })");
}
