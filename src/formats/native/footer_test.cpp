// Finding and decoding the footer of a native file, from a whole file and from its tail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/native/footer.hpp"
#include "common/utf8_text.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Appends the low `bytes` bytes of value, least significant first; put_le(out, 0x1234, 1) appends
// only 0x34.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A footer declaring `declared` columns and holding the given entries.
std::string footer(std::uint64_t rows, std::uint32_t declared,
                   const std::vector<std::pair<std::string, std::uint8_t>>& entries) {
  // Built by hand, not by encode_footer, so a test can declare a column count that differs from
  // the entries given.
  std::string out = "TMK0";
  put_le(out, rows, 8);
  put_le(out, declared, 4);
  for (const auto& [name, code] : entries) {
    put_le(out, name.size(), 2);
    out += name;
    out.push_back(static_cast<char>(code));
  }
  return out;
}

// Borrows the string's storage; each caller keeps the string alive for the whole expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(TlmkFooter, DecodesTheEntriesAfterTheRowGroups) {
  const std::string file = "RG0 row group bytes TMK" + footer(42, 2, {{"id", 0}, {"name", 3}});
  std::size_t start = 0;
  auto decoded = locate_footer(bytes_of(file), &start);
  ASSERT_TRUE(decoded) << decoded.error();
  // The 23-byte prefix ends in an incomplete magic, which the backward scan passes over.
  EXPECT_EQ(start, 23u);
  EXPECT_EQ(decoded->total_rows, 42u);
  ASSERT_EQ(decoded->columns.size(), 2u);
  EXPECT_TRUE(decoded->complete());
  EXPECT_EQ(decoded->columns[1].name, "name");
  EXPECT_EQ(decoded->columns[1].code, 3);
}

TEST(TlmkFooter, EdgesOfTheLayout) {
  // 15 bytes is one short of the fixed part, so the size check fails before any search.
  EXPECT_EQ(locate_footer(bytes_of(std::string(15, 'x'))).error(), "TLMK file too small/corrupted");
  auto empty_schema = locate_footer(bytes_of(footer(0, 0, {})));  // exactly 16 bytes
  ASSERT_TRUE(empty_schema);
  EXPECT_TRUE(empty_schema->columns.empty());
  EXPECT_EQ(locate_footer(bytes_of(std::string(40, 'x'))).error(),
            "Invalid TLMK file: Footer Magic TMK0 not found");
  // The magic is found, but only 15 bytes run from it to the end.
  EXPECT_EQ(locate_footer(bytes_of(std::string(20, 'x') + "TMK0" + std::string(11, 'y'))).error(),
            "Truncated footer");
  // The magic nearest the end wins, even inside a column name.
  auto misread = locate_footer(bytes_of(footer(1, 1, {{"aTMK0zzzzzzzzzzzzzzzz", 0}})));
  // Decoding starts at the magic inside the name, so total_rows comes from name bytes; the lenient
  // decode still succeeds.
  ASSERT_TRUE(misread);
  EXPECT_NE(misread->total_rows, 1u);
}

TEST(TlmkFooter, ReadsOnlyTheEntriesThatFitAndNeverTrustsTheCount) {
  std::string cut = footer(7, 3, {{"first", 1}, {"second", 2}});
  // The second entry needs 2 + 6 + 1 = 9 bytes; with 3 cut it is dropped, leaving one of three
  // declared.
  cut.resize(cut.size() - 3);  // the second entry ends inside the file's last bytes
  auto partial = decode_footer(bytes_of(cut));
  ASSERT_TRUE(partial);
  ASSERT_EQ(partial->columns.size(), 1u);
  EXPECT_FALSE(partial->complete());
  // Four entry bytes hold at most one 3-byte entry, so the reservation stays at one.
  auto corrupt = decode_footer(bytes_of(footer(7, 0xFFFFFFFF, {{"a", 0}})));
  ASSERT_TRUE(corrupt);
  EXPECT_EQ(corrupt->columns.size(), 1u);
  EXPECT_LE(corrupt->columns.capacity(), 1u);
}

TEST(TlmkFooter, NamesAreDecodedWithReplacementsAndCodesMapForInspection) {
  auto decoded = decode_footer(bytes_of(footer(1, 2, {{"ok\xC3\xA9", 9}, {"a\xFF\xE2\x82z", 6}})));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->columns[0].name, "ok\xC3\xA9");
  EXPECT_EQ(decoded->columns[1].name, "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  // Code 9 is above 6 and so reported as Utf8.
  EXPECT_EQ(inspected_type(decoded->columns[0].code), ColumnType::Utf8);
  EXPECT_EQ(inspected_type(decoded->columns[1].code), ColumnType::Json);
  // utf8_lossy itself: invalid and cut-off sequences become U+FFFD, valid ones are kept.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80!"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80\xF0\x9F"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(TlmkFooter, TheTailReaderReadsFurtherBackWhenTheFooterIsLonger) {
  TempDir dir;
  const std::string small = footer(3, 1, {{"x", 5}});
  // The 19-byte footer lies inside the 4096-byte tail.
  auto read = read_footer_tail(dir.write("small.tlmk", std::string(10000, 'r') + small));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->total_rows, 3u);
  EXPECT_EQ(read->columns.at(0).code, 5);
  // Footers longer than the 4096-byte tail: one long name, and 400 columns behind row groups.
  const std::string long_footer = footer(3, 1, {{std::string(5000, 'n'), 0}});
  // 16 + 2 + 5000 + 1 = 5019 bytes: the magic lies before the tail, so the whole file is searched.
  auto long_read = read_footer_tail(dir.write("long.tlmk", long_footer));
  ASSERT_TRUE(long_read) << long_read.error();
  EXPECT_EQ(long_read->columns.at(0).name, std::string(5000, 'n'));
  std::vector<std::pair<std::string, std::uint8_t>> wide;
  for (int i = 0; i < 400; ++i) wide.emplace_back("column_number_" + std::to_string(i), 1);
  // With 18- to 20-byte entries the footer is 7906 bytes, again longer than the tail.
  auto wide_read =
      read_footer_tail(dir.write("wide.tlmk", std::string(9000, 'r') + footer(5, 400, wide)));
  ASSERT_TRUE(wide_read) << wide_read.error();
  EXPECT_EQ(wide_read->columns.size(), 400u);
  EXPECT_EQ(wide_read->columns.back().name, "column_number_399");
  EXPECT_EQ(wide_read->total_rows, 5u);
  EXPECT_EQ(read_footer_tail(dir.write("nomagic.tlmk", std::string(9000, 'r'))).error(),
            "Invalid TLMK file: Footer Magic TMK0 not found");
  // Four bytes hold the magic but fall under 16, so the size error comes first.
  EXPECT_EQ(read_footer_tail(dir.write("tiny.tlmk", "TMK0")).error(), "TLMK file too small/corrupted");
  EXPECT_EQ(read_footer_tail(dir.file("none.tlmk")).error(), "No such file or directory (os error 2)");
}

TEST(TlmkFooter, OffsetsStreamCodes) {
  // Invalid code 200 still counts as carrying an offsets stream.
  for (std::uint8_t code : {0, 1, 2, 4, 5}) EXPECT_FALSE(tlmk::has_offsets_stream(code)) << int(code);
  for (std::uint8_t code : {3, 6, 7, 200}) EXPECT_TRUE(tlmk::has_offsets_stream(code)) << int(code);
}
