// Sniffing CSV files: delimiters, headers, quoting, line ends and column types, on small files and
// on files long enough to be sampled at their start, middle and end.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/csv/sniff.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

using T = ColumnType;
using Names = std::vector<std::string>;
using Types = std::vector<ColumnType>;

// What one sniff must report: the delimiter, whether the first row is a header, whether any quoted
// field was seen, whether lines end in CRLF, and the inferred column names and types.
struct Expected {
  char delimiter;
  bool header;
  bool quoted;
  bool crlf;
  Names names;
  Types types;
};

// Each call gets its own temporary directory, so cases never see each other's files. The label is
// attached to every check so that a failing row of a case table can be found. ASSERT returns
// before the result is dereferenced when sniffing fails.
void expect_sniff(const std::string& label, const std::string& text, const Expected& want) {
  TempDir dir;
  auto sniff = sniff_csv_file(dir.write("data.csv", text));
  ASSERT_TRUE(sniff) << label << ": " << sniff.error();
  // The delimiter is reported as a byte, so the expected char is cast first: '\t' compares as 9.
  EXPECT_EQ(sniff->delimiter, static_cast<std::uint8_t>(want.delimiter)) << label;
  EXPECT_EQ(sniff->has_header, want.header) << label;
  EXPECT_EQ(sniff->quoted_fields_seen, want.quoted) << label;
  EXPECT_EQ(sniff->crlf, want.crlf) << label;
  EXPECT_EQ(sniff->schema.column_names, want.names) << label;
  EXPECT_EQ(sniff->schema.column_types, want.types) << label;
}

// `rows` records "{i},{name},{price}" after a header; `odd(i)` may replace a record.
template <class Odd>
std::string long_file(int rows, Odd odd) {
  // The header is always "id,name,price". A default record for i = 123 is "123,item 123,23\n": the
  // price is i % 100, so by default the types are Int64, Utf8, Int64.
  std::string text = "id,name,price\n";
  for (int i = 0; i < rows; ++i) {
    // An empty string from odd means the default record is kept, so odd cannot make an empty line.
    const std::string replaced = odd(i);
    text += replaced.empty() ? std::to_string(i) + ",item " + std::to_string(i) + "," +
                                   std::to_string(i % 100) + "\n"
                             : replaced;
  }
  return text;
}

}  // namespace

TEST(CsvSniff, SmallFiles) {
  // Besides the delimiters, these cases show how headers are decided. A first row of repeated
  // texts is data. A number among text names still leaves a header. A single odd first row above
  // numeric rows is data. Blank names become column_N by position, a duplicate gets "_1", and " b
  // " is trimmed to "b". A quoted "8" still counts as Int64.
  const struct {
    const char* label;
    std::string text;
    Expected want;
  } cases[] = {
      {"every type, empty cells", "id,price,ok,day,at,name\n1,2.5,true,2024-01-02,2024-01-02 03:04:05,a\n2,,FALSE,,2024-01-02T03:04:05.123,\n3,4,True,2024-02-29,2024-01-02,b c\n",
       {',', true, false, false, {"id", "price", "ok", "day", "at", "name"}, {T::Int64, T::Float64, T::Boolean, T::Date, T::Timestamp, T::Utf8}}},
      {"semicolons", "a;b;c\n1;2;x,y\n3;4.5;z\n", {';', true, false, false, {"a", "b", "c"}, {T::Int64, T::Float64, T::Utf8}}},
      {"tabs, no header", "1\tx\t2024-01-01\n2\ty\t2024-01-02 10:00\n", {'\t', false, false, false, {"column_1", "column_2", "column_3"}, {T::Int64, T::Utf8, T::Timestamp}}},
      {"pipes, quoted", "name|note\n\"a|b\"|\"two\nlines, and \"\"quotes\"\"\"\nc|d\n", {'|', true, true, false, {"name", "note"}, {T::Utf8, T::Utf8}}},
      {"quoted commas and line feeds, CRLF", "id,text,n\r\n1,\"a, b\",7\r\n2,\"x\r\ny,z\",\r\n3,,\"8\"\r\n", {',', true, true, true, {"id", "text", "n"}, {T::Int64, T::Utf8, T::Int64}}},
      {"numbers only, no header", "1,2\n3,4.5\n", {',', false, false, false, {"column_1", "column_2"}, {T::Int64, T::Float64}}},
      {"texts only: a header", "name,city\nalice,paris\nbob,\n", {',', true, false, false, {"name", "city"}, {T::Utf8, T::Utf8}}},
      {"repeated texts: no header", "x,x\nalice,paris\n", {',', false, false, false, {"column_1", "column_2"}, {T::Utf8, T::Utf8}}},
      {"a number among the names", "id,2023,name\n1,5,a\n2,6,b\n", {',', true, false, false, {"id", "2023", "name"}, {T::Int64, T::Int64, T::Utf8}}},
      {"one odd first row is data", "n/a,1,2,3\n4,5,6,7\n8,9,10,11\n", {',', false, false, false, {"column_1", "column_2", "column_3", "column_4"}, {T::Utf8, T::Int64, T::Int64, T::Int64}}},
      {"empty and repeated names", " ,a,a, b \n0,1,2,3\n1,3,4,5\n", {',', true, false, false, {"column_1", "a", "a_1", "b"}, {T::Int64, T::Int64, T::Int64, T::Int64}}},
      {"mixed kinds become text", "a,b,c,d\n1,true,2024-01-01,\n2024-01-01,x,5,\n", {',', true, false, false, {"a", "b", "c", "d"}, {T::Utf8, T::Utf8, T::Utf8, T::Utf8}}},
      {"0 and 1 beside true", "flag,bits\ntrue,0\n1,1\nFALSE,0\n", {',', true, false, false, {"flag", "bits"}, {T::Boolean, T::Int64}}},
      {"one column", "value\n1.5\n2\n\n", {',', true, false, false, {"value"}, {T::Float64}}},
      {"blank cells around values", "a,b\n 1 ,\" x \"\n2\t,\"\"\n", {',', true, true, false, {"a", "b"}, {T::Int64, T::Utf8}}},
      {"one record without a line end", "a,b", {',', true, false, false, {"a", "b"}, {T::Utf8, T::Utf8}}},
  };
  // Every case runs even if an earlier one fails, because expect_sniff reports failures by label
  // instead of stopping.
  for (const auto& c : cases) expect_sniff(c.label, c.text, c.want);
}

TEST(CsvSniff, LongFilesAreSampledAtTheirMiddleAndEnd) {
  // Records run to about 20 bytes, for example "12345,item 12345,45\n", so 40000 of them come to
  // roughly 800 KiB.
  constexpr int kRows = 40000;  // about 800 KiB: more than three samples
  // Only the last three rows carry price 1.5. Float64 for price is therefore reachable only if the
  // end of the file is sampled.
  const Expected floats_at_end{',', true, false, false, {"id", "name", "price"}, {T::Int64, T::Utf8, T::Float64}};
  // Rows 19501 through 19999 and 20000 through 20499 get the id "n/a", which makes id Utf8 only if
  // the middle is sampled. Their price of 1 keeps that column Int64.
  const Expected text_in_middle{',', true, false, false, {"id", "name", "price"}, {T::Utf8, T::Utf8, T::Int64}};
  const Expected quoted_lines{',', true, true, false, {"id", "name", "price"}, {T::Int64, T::Utf8, T::Int64}};
  expect_sniff("a float in the last rows",
               long_file(kRows, [](int i) { return i >= kRows - 3 ? std::to_string(i) + ",x,1.5\n" : ""; }),
               floats_at_end);
  expect_sniff("text ids around the middle",
               long_file(kRows, [](int i) { return i > kRows / 2 - 500 && i < kRows / 2 + 500 ? "n/a,x,1\n" : std::string(); }),
               text_in_middle);
  // Quoted names with delimiters, quotes and line feeds everywhere: the middle and end samples
  // must still find record starts.
  expect_sniff("quoted line feeds throughout",
               long_file(kRows, [](int i) {
                 // Every record replaces the default. Its name field holds a comma, doubled quotes
                 // and two line feeds, and its price is i % 7. A sample that starts partway
                 // through the file first lands inside such a field.
                 return std::to_string(i) + ",\"a,\n\"\"b\"\"\n,c" + std::to_string(i) + "\"," + std::to_string(i % 7) + "\n";
               }),
               quoted_lines);
}

// The tab delimiter and CRLF come from the content. Column a is Int64 even though its only value
// is quoted. reader_options repeats the delimiter and quote as byte values (9 and 34), and
// 16777216 is 16 MiB.
TEST(CsvSniff, AnswerJson) {
  TempDir dir;
  const std::string path = dir.write("t.tsv", "a\tb\r\n\"1\"\tx\r\n");
  EXPECT_EQ(csv_sniff_answer_json(sniff_csv_file(path)),
            R"({"delimiter":"\t","has_header":true,"has_quoted_fields":true,"line_ending":"\r\n",)"
            R"("schema":{"column_names":["a","b"],"column_types":["Int64","Utf8"]},)"
            R"("reader_options":{"delimiter":9,"quote_char":34,"has_header":true,"chunk_size":16777216,"quoted_fields":true}})");
}

TEST(CsvSniff, UnreadableFilesAreErrors) {
  TempDir dir;
  // The quotes in this name are there for the JSON check below: the message embeds the path, so
  // the answer must escape them to parse.
  const std::string missing = dir.file("no \"such\" file.csv");
  const std::string folder = dir.file("folder.csv");
  std::filesystem::create_directory(folder);
  const struct {
    std::string path, message;
  } cases[] = {
      {missing, "Cannot read " + missing + ": No such file or directory (os error 2)"},
      {folder, "Cannot read " + folder + ": Is a directory (os error 21)"},
      {dir.write("empty.csv", ""), dir.file("empty.csv") + ": no records to sniff"},
      {dir.write("blank.csv", "\n\r\n\n"), dir.file("blank.csv") + ": no records to sniff"},
      {dir.write("cr.csv", "a,b\r1,2\r"), dir.file("cr.csv") + ": line ends are CR only; convert them to LF or CRLF"},
  };
  // Sniffing bytes directly gives the bare message, with no path in front.
  EXPECT_EQ(sniff_csv_bytes({}).error(), "no records to sniff");
  for (const auto& c : cases) {
    const auto sniff = sniff_csv_file(c.path);
    ASSERT_FALSE(sniff) << c.path;
    EXPECT_EQ(sniff.error(), c.message);
    // Parsing instead of comparing text checks that the error answer is a valid JSON object
    // holding exactly the message.
    const auto answer = nlohmann::json::parse(csv_sniff_answer_json(sniff));
    EXPECT_EQ(answer, nlohmann::json({{"error", c.message}}));
  }
}
