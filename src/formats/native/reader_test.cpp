// The native reader: footer location, head JSON, sums, schema, queries, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "formats/native/reader.hpp"
#include "common/utf8_text.hpp"
#include "formats/native/writer.hpp"
#include "support/frame_builder.hpp"
#include "support/tlmk_test_files.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Writes the blocks through the C API and returns the path. Failures are non-fatal expectations,
// so the caller still gets a path, and the manager is freed either way.
std::string write_frame(const TempDir& dir, const std::string& name, std::vector<Block> blocks) {
  const std::string path = dir.file(name);
  HyperBlockManager* frame = make_frame(std::move(blocks));
  EXPECT_NE(frame, nullptr);
  EXPECT_EQ(tolmek_to_tlmk(frame, path.c_str()), 1);
  tolmek_free_manager(frame);
  return path;
}

// Counts the elements of a JSON array from the C API. A null pointer is recorded as a failure and
// counts as 0, so the caller's row expectation fails instead of parsing null.
std::size_t json_rows(const char* text) {
  EXPECT_NE(text, nullptr);
  return text ? nlohmann::json::parse(text).size() : 0;
}

// A two-row-group file of every type, written through the writer with an explicit hand-over.
std::string mixed_file(const TempDir& dir) {
  const std::string path = dir.file("mixed.tlmk");
  Schema schema = Schema::from_pairs({{"i", ColumnType::Int64}, {"f", ColumnType::Float64},
                                                {"t", ColumnType::Utf8}, {"b", ColumnType::Boolean}});
  auto writer = NativeFileWriter::create(path, schema);
  EXPECT_TRUE(writer->write_block(make_block({"i", "f", "t", "b"},
                                             {int_column({1, 2}), float_column({0.5, 1.5}),
                                              text_column({"ab", "c"}), bool_column({1, 0})})));
  // The flush closes row group 1 with rows 1 and 2; finish then writes the second block as row
  // group 2 with row 3.
  EXPECT_TRUE(writer->flush_async());
  EXPECT_TRUE(writer->write_block(make_block(
      {"i", "f", "t", "b"},
      {int_column({3}), float_column({2.0}), text_column({"déf"}), bool_column({1})})));
  EXPECT_TRUE(writer->finish());
  return path;
}

}  // namespace

TEST(TlmkFooter, LocationAndBounds) {
  // Fifteen bytes is one short of the 16 that an empty footer takes (asserted below), so the size
  // check fails before any search for the magic.
  std::vector<std::uint8_t> bytes(15, 0);
  EXPECT_EQ(tlmk::read_footer(bytes).error(), "File too small");
  bytes.assign(16, 'x');
  EXPECT_EQ(tlmk::read_footer(bytes).error(), "Footer TMK0 not found (Invalid format)");
  bytes.clear();
  // Offset 0 and no columns give the smallest valid footer, exactly 16 bytes, which must parse to
  // an empty column list.
  put_footer(bytes, 0, {});
  ASSERT_EQ(bytes.size(), 16u);
  auto empty = tlmk::read_footer(bytes);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->columns.empty());
  // Magic too close to the end.
  bytes.assign(20, 'x');
  std::memcpy(bytes.data() + 8, "TMK0", 4);
  EXPECT_EQ(tlmk::read_footer(bytes).error(), "Footer corrupted");
  // Entries running past the end, and a count far beyond what the file can hold.
  for (std::uint32_t count : {1u, 2u, 0xFFFFFFFFu}) {
    bytes.clear();
    put_footer(bytes, 0, {{"a", 0}});
    std::memcpy(bytes.data() + 12, &count, 4);
    if (count == 1) bytes.pop_back();
    auto footer = tlmk::read_footer(bytes);
    ASSERT_FALSE(footer.has_value()) << count;
    EXPECT_TRUE(footer.error().starts_with("Footer corrupted")) << footer.error();
  }
  // A name that is not UTF-8 reads as the empty string; code 9 is "Unknown".
  bytes.clear();
  // The second column shows that parsing continues past the bad name and the unknown code instead
  // of stopping at them.
  put_footer(bytes, 0, {{"\xff\xfe", 9}, {"ok", 1}});
  auto odd = tlmk::read_footer(bytes);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->columns[0].name, "");
  EXPECT_EQ(odd->columns[0].code, 9);
}

// Columns are written as z_ts, b, a, n, d, ok, j, but the JSON keys come out in byte order.
TEST(TlmkReader, HeadJsonRendersEveryTypeInNameOrder) {
  TempDir dir;
  const std::string path = write_frame(
      dir, "types.tlmk",
      {make_block({"z_ts", "b", "a", "n", "d", "ok", "j"},
                  {fixed_column<std::int64_t>(ColumnType::Timestamp, {1'500'000, -1}),
                   float_column({std::nan(""), 100.0}), int_column({-7, 9}),
                   float_column({1e20, 1.5e-7}),
                   fixed_column<std::int64_t>(ColumnType::Date, {0, std::numeric_limits<std::int64_t>::max()}),
                   bool_column({1, 0}), text_column({"{\"k\": 1}", "tab\there"}, ColumnType::Json)})});
  const char* head = tolmek_read_head(path.c_str(), 10);
  ASSERT_NE(head, nullptr);
  // Worked values: Date 0 renders "1970-01-01", but the Int64 maximum stays a bare number.
  // Timestamp 1,500,000 renders "1970-01-01 00:00:01", so it counts microseconds and drops the
  // fraction, while -1 stays a bare number. NaN renders null. Json text is a quoted string, not a
  // nested object, with the tab escaped.
  EXPECT_STREQ(head,
               "[\n"
               "  {\n"
               "    \"a\": -7,\n"
               "    \"b\": null,\n"
               "    \"d\": \"1970-01-01\",\n"
               "    \"j\": \"{\\\"k\\\": 1}\",\n"
               "    \"n\": 1e20,\n"
               "    \"ok\": true,\n"
               "    \"z_ts\": \"1970-01-01 00:00:01\"\n"
               "  },\n"
               "  {\n"
               "    \"a\": 9,\n"
               "    \"b\": 100.0,\n"
               "    \"d\": 9223372036854775807,\n"
               "    \"j\": \"tab\\there\",\n"
               "    \"n\": 1.5e-7,\n"
               "    \"ok\": false,\n"
               "    \"z_ts\": -1\n"
               "  }\n"
               "]");
  // A count of 0 gives the frame's no-rows form "[]".
  EXPECT_STREQ(tolmek_read_head_json(path.c_str(), 0), "[]");
  // A missing file gives null from the C API rather than an error string.
  EXPECT_EQ(tolmek_read_head(dir.file("absent.tlmk").c_str(), 1), nullptr);
}

// Each double must print in the shortest decimal that parses back to the same value. Integral
// values below 1e16 gain ".0" (123456.0), while 1e16 and above use an exponent. 0.00001 stays
// decimal, 1e-6 switches to an exponent, and -0.0 keeps its sign.
TEST(TlmkReader, DoublesUseTheShortestRoundTripForm) {
  TlmkDataFrame frame;
  frame.column_names = {"v"};
  ColumnVector values = ColumnVector::for_code(1);
  values.floats = {0.1, -2.5, 123456.0, 1e16, 1e17, 0.0001, 0.00001, 5e-324, -0.0, 1.0 / 3, 1e-6};
  frame.columns.add("v", values);
  frame.num_rows = values.floats.size();
  auto parsed = nlohmann::json::parse(frame.to_json_string());
  const std::vector<std::string> expected = {"0.1",   "-2.5",   "123456.0", "1e16",   "1e17",
                                             "0.0001", "0.00001", "5e-324",   "-0.0",
                                             "0.3333333333333333", "1e-6"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Anchoring on the key and the newline makes each expected text match a whole value, not the
    // start of a longer one.
    EXPECT_NE(frame.to_json_string().find("\"v\": " + expected[i] + "\n"), std::string::npos)
        << expected[i];
    // Parsing the output back must give the very same double, not just a close one.
    EXPECT_EQ(parsed[i]["v"].get<double>(), values.floats[i]);
  }
}

TEST(TlmkReader, HeadSpansRowGroupsAndStopsEarly) {
  TempDir dir;
  const std::string path = mixed_file(dir);
  auto reader = TlmkReader::open(path);
  ASSERT_TRUE(reader.has_value());
  // Asking for 100 rows gives the 3 the file holds, collected from both row groups in order.
  auto all = reader->read_head(100);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->num_rows, 3u);
  EXPECT_EQ(all->columns.at("i").ints, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(all->columns.at("t").texts, (std::vector<std::string>{"ab", "c", "déf"}));
  EXPECT_EQ(all->columns.at("b").bools, (std::vector<bool>{true, false, true}));
  // Two rows are served from row group 1 alone.
  auto two = reader->read_head(2);
  EXPECT_EQ(two->num_rows, 2u);
  EXPECT_EQ(two->columns.at("f").floats, (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(json_rows(tolmek_read_head(path.c_str(), 2)), 2u);
}

// Traces: in {"id","v","id","id_1"} the third column skips k=1, because "id_1" is a column name,
// and becomes "id_2", while the fourth keeps "id_1" as its first use. In {"a_1","a","a"}, "a_1" is
// taken, so the last becomes "a_2". Two empty names give "" and "_1".
TEST(TlmkReader, RepeatedNamesGetDistinctJsonKeys) {
  using Names = std::vector<std::string>;
  const std::vector<std::pair<Names, Names>> cases = {
      {{"id", "v"}, {"id", "v"}},
      {{"id", "v", "id", "v"}, {"id", "v", "id_1", "v_1"}},
      {{"id", "id", "id"}, {"id", "id_1", "id_2"}},
      {{"id", "v", "id", "id_1"}, {"id", "v", "id_2", "id_1"}},
      {{"a_1", "a", "a"}, {"a_1", "a", "a_2"}},
      {{"", ""}, {"", "_1"}},
  };
  for (const auto& [names, keys] : cases) EXPECT_EQ(json_member_keys(names), keys) << keys.back();
}

TEST(TlmkReader, RepeatedNamesReadByPositionAcrossRowGroups) {
  // A join's shape: both sides have "id" and "v". Three row groups of two rows each.
  TempDir dir;
  const std::string path = dir.file("join.tlmk");
  const std::vector<std::string> names = {"id", "v", "id", "v"};
  auto writer = NativeFileWriter::create(
      path, Schema::from_pairs({{"id", ColumnType::Int64}, {"v", ColumnType::Int64},
                                {"id", ColumnType::Int64}, {"v", ColumnType::Float64}}));
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  for (std::int64_t r = 0; r < 6; r += 2) {
    ASSERT_TRUE(writer->write_block(make_block(
        names, {int_column({r, r + 1}), int_column({-r, -r - 1}), int_column({100 + r, 101 + r}),
                float_column({0.5 + r, 1.5 + r})})));
    ASSERT_TRUE(writer->flush_async());
  }
  ASSERT_TRUE(writer->finish());
  auto head = TlmkReader::open(path)->read_head(6);
  ASSERT_TRUE(head.has_value()) << head.error();
  ASSERT_EQ(head->columns.size(), 4u);
  // Columns are checked by position because at("id") would only ever reach the first "id".
  EXPECT_EQ(head->columns[0].ints, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(head->columns[1].ints, (std::vector<std::int64_t>{0, -1, -2, -3, -4, -5}));
  EXPECT_EQ(head->columns[2].ints, (std::vector<std::int64_t>{100, 101, 102, 103, 104, 105}));
  EXPECT_EQ(head->columns[3].floats, (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
  // Each text result replaces the one before: each is parsed before the next call.
  const std::vector<std::function<const char*()>> reads = {
      [&] { return tolmek_read_head(path.c_str(), 6); },
      [&] { return tolmek_read_head_json(path.c_str(), 6); },
      [&] { return tolmek_query_sql(path.c_str(), "SELECT * LIMIT 6"); }};
  for (const auto& read : reads) {
    const char* text = read();
    ASSERT_NE(text, nullptr);
    const auto rows = nlohmann::json::parse(text);
    ASSERT_EQ(rows.size(), 6u);
    for (std::int64_t r = 0; r < 6; ++r) {
      // The second "id" and "v" appear as "id_1" and "v_1", and the Float64 column keeps its
      // values such as 0.5 + r.
      EXPECT_EQ(rows[static_cast<std::size_t>(r)], (nlohmann::json{{"id", r}, {"v", -r}, {"id_1", 100 + r}, {"v_1", 0.5 + r}}))
          << r;
    }
  }
}

TEST(TlmkReader, SumsAndSchema) {
  TempDir dir;
  const std::string path = mixed_file(dir);
  // The sums add across both row groups: 1+2+3 is 6, and 0.5+1.5+2.0 is 4.0.
  EXPECT_DOUBLE_EQ(tolmek_column_sum(path.c_str(), "i"), 6.0);
  EXPECT_DOUBLE_EQ(tolmek_column_sum(path.c_str(), "f"), 4.0);
  // A Boolean column sums to 0.0 rather than failing. An unknown name also gives 0.0 through the C
  // API, though sum_column itself reports it as not found.
  EXPECT_EQ(tolmek_column_sum(path.c_str(), "b"), 0.0);
  EXPECT_EQ(tolmek_column_sum(path.c_str(), "nope"), 0.0);
  // A missing file and a name that is not valid UTF-8 give -1.0 instead.
  EXPECT_EQ(tolmek_column_sum(dir.file("absent").c_str(), "i"), -1.0);
  EXPECT_EQ(tolmek_column_sum(path.c_str(), "\xff"), -1.0);
  EXPECT_EQ(TlmkReader::open(path)->sum_column("nope").error(), "Column 'nope' not found");
  EXPECT_STREQ(tolmek_read_schema(path.c_str()),
               "[{\"name\": \"i\", \"type\": \"Int64\"},{\"name\": \"f\", \"type\": \"Float64\"},"
               "{\"name\": \"t\", \"type\": \"Utf8\"},{\"name\": \"b\", \"type\": \"Boolean\"}]");
  std::vector<std::uint8_t> odd;
  // This footer-only file checks that the schema escapes the quote in the name and prints code 9
  // as "Unknown".
  put_footer(odd, 0, {{"q\"x", 9}});
  write_bytes(dir.file("odd.tlmk"), odd);
  EXPECT_STREQ(tolmek_read_schema(dir.file("odd.tlmk").c_str()),
               "[{\"name\": \"q\\\"x\", \"type\": \"Unknown\"}]");
  std::vector<std::uint8_t> none;
  put_footer(none, 0, {});
  write_bytes(dir.file("none.tlmk"), none);
  // A footer with no columns gives an empty array.
  EXPECT_STREQ(tolmek_read_schema(dir.file("none.tlmk").c_str()), "[]");
}

// Row groups are decompressed concurrently, but the sum must be the one a single pass in row
// order gives: after 1e16, every added 1.0 is lost to rounding, while 1.0s summed first are not.
TEST(TlmkReader, SumAddsRowGroupsInRowOrder) {
  TempDir dir;
  const std::string path = dir.file("order.tlmk");
  auto writer = NativeFileWriter::create(path, Schema::from_pairs({{"f", ColumnType::Float64}}));
  ASSERT_TRUE(writer.has_value());
  // Row group 1 holds 1e16, followed by 40 groups of 64 ones, 2,560 in all.
  std::vector<std::vector<double>> groups = {{1e16}};
  for (int g = 0; g < 40; ++g) groups.push_back(std::vector<double>(64, 1.0));
  for (const auto& values : groups) {
    ASSERT_TRUE(writer->write_block(make_block({"f"}, {float_column(values)})));
    ASSERT_TRUE(writer->flush_async());
  }
  ASSERT_TRUE(writer->finish());
  // Near 1e16 doubles are 2 apart, so each 1e16 + 1 rounds back to 1e16, and a row-order sum stays
  // at 1e16.
  EXPECT_EQ(tolmek_column_sum(path.c_str(), "f"), 1e16);

  const std::string reversed = dir.file("reversed.tlmk");
  auto second = NativeFileWriter::create(reversed, Schema::from_pairs({{"f", ColumnType::Float64}}));
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    ASSERT_TRUE(second->write_block(make_block({"f"}, {float_column(*it)})));
    ASSERT_TRUE(second->flush_async());
  }
  ASSERT_TRUE(second->finish());
  // Reversed, the ones add exactly to 2,560.0 first. Then 1e16 + 2,560 is even and representable,
  // so the total keeps them.
  EXPECT_EQ(tolmek_column_sum(reversed.c_str(), "f"), 1e16 + 40 * 64);
}

TEST(TlmkReader, QueryCountAndLimitRules) {
  TempDir dir;
  std::vector<std::int64_t> ids(2'000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
  const std::string path = write_frame(dir, "q.tlmk", {make_block({"id"}, {int_column(ids)})});
  // COUNT(*) is matched in any letter case and answered as a one-object array.
  EXPECT_STREQ(tolmek_query_sql(path.c_str(), "select CoUnT(*) from x"), "[{\"count\": 2000}]");
  // Each case traces the LIMIT rule against 2,000 rows. "+7" reads as 7. "-3", a lone "+", a
  // missing word and a number beyond 64 bits fall back to 100. Ideographic spaces separate words
  // like ASCII spaces. Without LIMIT the cap is 1,000.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"SELECT a FROM t WHERE a > 5 LIMIT 10", 10},
      {"select * limit abc", 100},
      {"select * LIMIT 5 OFFSET 2", 5},
      {"select * limit +7", 7},
      {"select * limit -3", 100},
      {"select * limit +", 100},
      {"select * limit", 100},
      {"select * lımıt 4", 4},  // dotless i upper-cases to I
      {"select *\u3000LIMIT\u30003\u3000", 3},
      {"select *", 1000},
      {"", 1000},
      {"select * limit 99999999999999999999999", 100},
  };
  for (const auto& [query, rows] : cases) {
    EXPECT_EQ(json_rows(tolmek_query_sql(path.c_str(), query.c_str())), rows) << query;
  }
  EXPECT_EQ(tolmek_query_sql(dir.file("absent").c_str(), "select *"), nullptr);
  // A query that is not valid UTF-8 fails with null, as a missing file does.
  EXPECT_EQ(tolmek_query_sql(path.c_str(), "\xff"), nullptr);
}

TEST(TlmkReader, DamagedChunksFailCleanlyAndCountStillWorks) {
  TempDir dir;
  // Row group 1: a good Int64 chunk. Row group 2: a data stream that is not zstd.
  std::vector<std::uint8_t> bytes;
  // Row group 1 holds 2 rows and row group 2 holds 1, which matches the footer's total of 3.
  put_row_group_header(bytes, 2, 1);
  put_chunk(bytes, 0, 0, zstd_of(std::vector<std::int64_t>{4, 5}));
  put_row_group_header(bytes, 1, 1);
  put_chunk(bytes, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  put_footer(bytes, 3, {{"a", 0}});
  const std::string path = dir.file("bad.tlmk");
  write_bytes(path, bytes);
  auto reader = TlmkReader::open(path);
  ASSERT_TRUE(reader.has_value());
  // The count follows from the footer and row group headers, so it still reads 3 even though group
  // 2 cannot be decompressed.
  EXPECT_EQ(reader->read_head(2)->num_rows, 2u);  // the damaged group is never reached
  auto head = reader->read_head(3);
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(head.error().starts_with("Error decompressing data (ZSTD): ")) << head.error();
  auto sum = reader->sum_column("a");
  ASSERT_FALSE(sum.has_value());
  EXPECT_TRUE(sum.error().starts_with("Error decompressing data for sum: ")) << sum.error();
  // The C API turns this failed sum into 0.0, not the -1.0 it gives for a missing file.
  EXPECT_EQ(tolmek_column_sum(path.c_str(), "a"), 0.0);
  EXPECT_EQ(tolmek_read_head(path.c_str(), 3), nullptr);
  // A query whose rows cannot be read fails like the head read; the rows before it still read.
  EXPECT_EQ(tolmek_query_sql(path.c_str(), "select * limit 3"), nullptr);
  // query_tlmk passes read_head's message through unchanged.
  EXPECT_EQ(query_tlmk(path, "select * limit 3").error(), head.error());
  EXPECT_EQ(json_rows(tolmek_query_sql(path.c_str(), "select * limit 2")), 2u);
  // COUNT(*) needs no decompression, so it still answers 3.
  EXPECT_STREQ(tolmek_query_sql(path.c_str(), "SELECT COUNT(*)"), "[{\"count\": 3}]");
}

TEST(TlmkReader, StructuralFaultsStopWithAnError) {
  TempDir dir;
  const auto good_chunk = zstd_of(std::vector<std::int64_t>{1});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  {  // more chunks than footer columns
    std::vector<std::uint8_t> b;
    put_row_group_header(b, 1, 2);
    put_chunk(b, 0, 0, good_chunk);
    put_chunk(b, 1, 0, good_chunk);
    put_footer(b, 1, {{"a", 0}});
    // Two chunks arrive, but the footer has only one column.
    cases.push_back({"chunk count", b});
  }
  {  // a data length running past the footer
    std::vector<std::uint8_t> b;
    put_row_group_header(b, 1, 1);
    // This chunk is built field by field. Its 64-bit length claims 1,000,000 bytes, while only one
    // small zstd frame follows before the footer.
    put_le<std::uint16_t>(b, 0);
    b.push_back(0);
    put_le<std::uint64_t>(b, 1'000'000);
    b.insert(b.end(), good_chunk.begin(), good_chunk.end());
    put_footer(b, 1, {{"a", 0}});
    cases.push_back({"data length", b});
  }
  {  // an offsets length of 2^64 - 1
    std::vector<std::uint8_t> b;
    put_row_group_header(b, 1, 1);
    put_le<std::uint16_t>(b, 0);
    b.push_back(3);
    // A length of 2^64 - 1 is one that no file can hold.
    put_le<std::uint64_t>(b, ~std::uint64_t{0});
    put_footer(b, 1, {{"a", 0}});  // the sum walks the chunk too
    cases.push_back({"offsets length", b});
  }
  {  // a row group header cut by the footer
    std::vector<std::uint8_t> b;
    // The header bytes stop after one byte, and the footer begins where the rest of the header
    // should be.
    put_text(b, "RG0");
    b.push_back(1);
    put_footer(b, 1, {{"a", 0}});
    cases.push_back({"header", b});
  }
  // Opening succeeds because each footer is intact. The layout fault must surface from both the
  // head read and the sum, as an error and not a crash.
  for (const Case& c : cases) {
    write_bytes(dir.file("s.tlmk"), c.bytes);
    auto reader = TlmkReader::open(dir.file("s.tlmk"));
    ASSERT_TRUE(reader.has_value()) << c.what;
    auto head = reader->read_head(5);
    ASSERT_FALSE(head.has_value()) << c.what;
    EXPECT_TRUE(head.error().starts_with("Corrupted file")) << head.error();
    EXPECT_FALSE(reader->sum_column("a").has_value()) << c.what;
  }
}

TEST(TlmkReader, ShortOffsetsAndMismatchedKindsContributeNothing) {
  TempDir dir;
  std::vector<std::uint8_t> bytes;
  // A 2-row text chunk needs 3 offsets, so {0, 2} is too few and the chunk adds no text.
  const auto short_offsets = zstd_of(std::vector<std::uint32_t>{0, 2});
  const auto text = zstd_frame("ab", 2);
  put_row_group_header(bytes, 2, 2);
  put_chunk(bytes, 0, 3, text, &short_offsets);
  // The kind of "n" in the head is taken from this first chunk, Float64, even though its footer
  // entry is Int64.
  put_chunk(bytes, 1, 1, zstd_of(std::vector<double>{1.0, 2.0}));  // footer says Int64
  // Here 3 offsets cover 2 rows, but the pair (0, 9) runs past the 2 text bytes and (9, 2) is
  // reversed, so each row reads as "".
  const auto bad_offsets = zstd_of(std::vector<std::uint32_t>{0, 9, 2});
  put_row_group_header(bytes, 2, 1);
  put_chunk(bytes, 0, 3, text, &bad_offsets);
  put_footer(bytes, 4, {{"s", 3}, {"n", 0}});
  const std::string path = dir.file("short.tlmk");
  write_bytes(path, bytes);
  auto head = TlmkReader::open(path)->read_head(10);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->num_rows, 4u);
  // Group 1 gives no text (too few offsets); group 2 gives "" for the out-of-range pairs.
  EXPECT_EQ(head->columns.at("s").texts, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(head->columns.at("n").kind, ColumnVector::Kind::Float64);  // from the first chunk
  auto json = nlohmann::json::parse(head->to_json_string());
  // Values are matched to rows by position within the vector.
  EXPECT_EQ(json[0]["s"], "");
  EXPECT_TRUE(json[2]["s"].is_null());
  // Group 2 has only the text chunk, so "n" holds just group 1's two floats: row 1 is 2.0 and row
  // 3 is null.
  EXPECT_EQ(json[1]["n"], 2.0);
  EXPECT_TRUE(json[3]["n"].is_null());
}

TEST(TlmkReader, EveryTruncationReadsCorrectlyOrFailsCleanly) {
  TempDir dir;
  const std::string path = mixed_file(dir);
  const auto bytes = read_bytes(path);
  const std::string full_head = TlmkReader::open(path)->read_head(10)->to_json_string();
  // Every prefix length, from 0 up to the whole file, is tried. Opening may fail, but whenever it
  // succeeds the head, sum and query must return without crashing. Only the full length must match
  // the original head.
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string cut = dir.file("cut.tlmk");
    write_bytes(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length));
    auto reader = TlmkReader::open(cut);
    if (length == bytes.size()) ASSERT_TRUE(reader.has_value());
    if (!reader) continue;
    auto head = reader->read_head(10);
    if (length == bytes.size()) EXPECT_EQ(head->to_json_string(), full_head);
    (void)reader->sum_column("f");
    (void)tolmek_query_sql(cut.c_str(), "select * limit 10");
  }
}

TEST(TlmkReader, FlippedBytesNeverReadOutsideTheFile) {
  TempDir dir;
  const std::string path = mixed_file(dir);
  const auto bytes = read_bytes(path);
  const std::string flipped = dir.file("flip.tlmk");
  std::size_t caught = 0;
  // Each byte is flipped in turn with XOR 0x5A. Any result is allowed except a crash, but at least
  // one flip must make the head read report an error.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    auto copy = bytes;
    copy[at] ^= 0x5A;
    write_bytes(flipped, copy);
    auto reader = TlmkReader::open(flipped);
    if (!reader) continue;
    auto head = reader->read_head(10);
    (void)reader->sum_column("i");
    if (!head) ++caught;
  }
  EXPECT_GT(caught, 0u);
}

TEST(TlmkReader, LossyUtf8ReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  // The literal is split because "\xffb" would read "b" as one more hex digit of the same escape.
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // Each bad sequence becomes U+FFFD, encoded EF BF BD, and a multi-byte sequence cut short counts
  // as one.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // a cut three-byte sequence: one mark
  EXPECT_EQ(utf8_lossy("\xC3\xA9\xC3"), "\xC3\xA9\xEF\xBF\xBD");
}

// A file cut while a reader holds it: the pages past the new end read as zeros instead of
// raising SIGBUS, and every read names the change rather than answering from them.
TEST(TlmkReader, AFileCutUnderTheReaderFailsWithoutASignal) {
  TempDir dir;
  std::vector<std::int64_t> values(200000);
  std::uint64_t state = 7;
  // The recurrence gives varied values so the compressed data stays large. The assertion below
  // checks that the footer lies past 64 KiB, well beyond the cut.
  for (auto& value : values) value = static_cast<std::int64_t>(state = state * 6364136223846793005ull + 1);
  const std::string path = write_frame(dir, "cut.tlmk", [&] {
    std::vector<Block> blocks;
    blocks.push_back(make_block({"v"}, {int_column(values)}));
    return blocks;
  }());
  auto reader = TlmkReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_GT(reader->footer().offset, 64u * 1024);
  // Cutting to 4,096 bytes keeps only the start of the row group, while the reader's map still
  // spans the old length.
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  // The expected error is the path followed by the shrink note from MappedFile::check_unchanged.
  const std::string changed = path + " changed while it was read (it shrank)";
  auto head = reader->read_head(values.size());
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), changed);
  // sum_column makes the same check and returns the same text.
  auto sum = reader->sum_column("v");
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error(), changed);
}
