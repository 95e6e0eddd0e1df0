// The Parquet writer layer: Thrift compact encoding, schema building, page layout and statistics.
// (Independent readers check whole files in parquet_readers_test.cpp.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "formats/parquet/writer.hpp"
#include "formats/parquet/thrift_compact.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolmek::parquet;

// Builds an expected byte vector from int literals, keeping the listing below readable.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  return {values.begin(), values.end()};
}

TEST(ThriftCompact, EncodesFieldsListsAndNestedStructs) {
  ThriftCompactWriter out;
  out.field_i32(1, 5);          // delta 1, type i32, zigzag 10
  out.field_i64(3, -1);         // delta 2, type i64, zigzag 1
  out.field_bool(4, true);      // the value lives in the type nibble
  out.field_bool(5, false);
  out.field_binary(20, "ab");   // delta 15 fits the short form
  out.field_i16(40, 300);       // delta 20: long form, zigzag varint id 80, value 600
  out.begin_struct_field(41);   // nested: ids restart at 0
  out.field_i32(1, 0);
  out.end_struct();
  out.begin_list_field(42, CompactType::I32, 15);  // 15 elements: long list header
  for (int i = 0; i < 15; ++i) out.element_i32(i - 7);
  out.end_struct();
  // Traced: 0x15 0x0A is field 1 (delta 1, type 5), zigzag 10; 0x26 0x01 is field 3, i64 -1; 0x11
  // and 0x12 are the booleans; 0xF8 0x02 'a' 'b' is field 20, length 2; 0x04 0x50 0xD8 0x04 is the
  // long form: type i16, id 80, then 600 as 0x58 | 0x80 and 4; 0x1C opens struct 41, 0x15 0x00
  // 0x00 is its field and stop; 0x19 is list field 42, 0xF5 0x0F the long list header, size 15.
  std::vector<std::uint8_t> want = bytes({0x15, 0x0A, 0x26, 0x01, 0x11, 0x12, 0xF8, 0x02, 'a',
                                          'b', 0x04, 0x50, 0xD8, 0x04, 0x1C, 0x15, 0x00, 0x00,
                                          0x19, 0xF5, 0x0F});
  // The 32-bit zigzag of -7..7, e.g. -7 gives 13 and 7 gives 14, all below 128 so one varint byte
  // each.
  for (int i = 0; i < 15; ++i) want.push_back(static_cast<std::uint8_t>(((i - 7) << 1) ^ ((i - 7) >> 31)));
  // The stop byte of the outermost struct, from the last end_struct; the list itself has no
  // terminator.
  want.push_back(0x00);
  EXPECT_EQ(out.bytes(), want);
}

// Each refusal is matched by its exact message; the last call shows an accepted microsecond
// timestamp also carries ConvertedType::TimestampMicros.
TEST(ParquetSchema, RefusesWhatTheWriterCannotWrite) {
  EXPECT_EQ(build_primitive_type("x", PhysicalType::Double, LogicalType::date(),
                                 Repetition::Required).error(),
            "logical type Date cannot annotate physical type DOUBLE");
  EXPECT_EQ(build_primitive_type("x", PhysicalType::Int64, LogicalType::string(),
                                 Repetition::Required).error(),
            "logical type String cannot annotate physical type INT64");
  EXPECT_EQ(build_primitive_type("x", PhysicalType::Int64, LogicalType::none(),
                                 Repetition::Optional).error(),
            "only REQUIRED fields are supported by this writer");
  EXPECT_EQ(build_primitive_type("x", PhysicalType::Int96, LogicalType::none(),
                                 Repetition::Required).error(),
            "physical type INT96 is not supported by this writer");
  auto timestamp = build_primitive_type(
      "t", PhysicalType::Int64, LogicalType::timestamp(false, TimeUnit::Micros), Repetition::Required);
  ASSERT_TRUE(timestamp);
  EXPECT_EQ(timestamp->converted, ConvertedType::TimestampMicros);
}

// Reads the Thrift compact page headers of a file's only column chunk.
class PageWalker {
 public:
  // Holds the whole file; reading starts after the 4-byte leading magic.
  explicit PageWalker(std::string data) : data_(std::move(data)) {}

  struct Page {
    std::int64_t uncompressed = 0, compressed = 0, values = 0;
  };

  // Reads headers back to back, skipping each body by its compressed size, until the value counts
  // reach total_values; at least one page is read so an empty chunk's single page is seen, and the
  // walk stops at the end of the data.
  std::vector<Page> pages(std::int64_t total_values) {
    std::vector<Page> out;
    pos_ = 4;
    for (std::int64_t seen = 0; seen < total_values || out.empty();) {
      Page page;
      // In the Parquet PageHeader field 2 is the uncompressed size, 3 the compressed size and 5
      // the data page header, whose field 1 is the value count; other fields are skipped by type.
      read_struct([&](int id, int type) {
        if (id == 2) page.uncompressed = zigzag();
        else if (id == 3) page.compressed = zigzag();
        else if (id == 5) read_struct([&](int inner, int t) {
            if (inner == 1) page.values = zigzag(); else skip(t);
          });
        else skip(type);
      });
      pos_ += static_cast<std::size_t>(page.compressed);
      seen += page.values;
      out.push_back(page);
      if (pos_ >= data_.size()) break;
    }
    return out;
  }

 private:
  // Seven bits a byte, low group first, high bit set on all but the last; e.g. D8 04 gives 0x58 +
  // (4 << 7) = 600. data_.at throws past the end, so a malformed file fails the test rather than
  // reading beyond it.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<std::uint8_t>(data_.at(pos_++));
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
  }
  // Undoes zigzag: 1 gives -1, 10 gives 5, 80 gives 40.
  std::int64_t zigzag() {
    const std::uint64_t v = varint();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  template <class F>
  void read_struct(F&& field) {
    int last = 0;
    while (true) {
      const auto head = static_cast<std::uint8_t>(data_.at(pos_++));
      if (head == 0) return;
      const int type = head & 0x0F;
      // A nonzero high nibble is the id delta from the last field; zero means the full id follows
      // as a zigzag varint.
      last = (head >> 4) ? last + (head >> 4) : static_cast<int>(zigzag());
      field(last, type);
    }
  }
  void skip(int type) {
    // Types 1 and 2 are booleans with the value in the header; 4, 5, 6 are varint integers; 8 is
    // binary with a varint length; 12 is a nested struct; anything else fails the test.
    if (type == 1 || type == 2) return;
    if (type == 5 || type == 6 || type == 4) { varint(); return; }
    if (type == 8) { pos_ += varint(); return; }
    if (type == 12) { read_struct([&](int, int t) { skip(t); }); return; }
    FAIL() << "unexpected thrift type " << type;
  }

  std::string data_;
  std::size_t pos_ = 0;
};

class ParquetWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the path unique, so parallel test processes never share a
    // file; TearDown removes it.
    path_ = fs::temp_directory_path() /
            fmt::format("tolmek_pqw_{}_{}.parquet", ::getpid(),
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove(path_); }

  // One REQUIRED column named "c", Snappy, and the default 1 MiB page size.
  std::unique_ptr<FileWriter> open(PhysicalType type, LogicalType logical = LogicalType::none()) {
    auto field = build_primitive_type("c", type, logical, Repetition::Required);
    auto schema = build_group_type("root", {*field});
    auto file = OutputFile::create(path_.string());
    auto writer = FileWriter::create(std::move(*file), std::move(*schema),
                                     WriterPropertiesBuilder().set_compression(Codec::Snappy).build());
    return std::move(*writer);
  }
  std::string contents() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  fs::path path_;
};

TEST_F(ParquetWriterTest, LargeColumnsAreSplitIntoPagesOfAboutOneMebibyte) {
  std::vector<std::int64_t> ints(300000);
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<std::int64_t>(i * 7919);
  auto writer = open(PhysicalType::Int64);
  auto group = *writer->next_row_group();
  auto column = *group->next_column();
  ASSERT_TRUE(column->write_int64(ints));
  ASSERT_TRUE(column->close());
  ASSERT_TRUE(group->close());
  ASSERT_TRUE(writer->close());
  const auto pages = PageWalker(contents()).pages(300000);
  // 300,000 values at 8 bytes split into 131,072 + 131,072 + 37,856 values, each full page
  // 1,048,576 plain bytes.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].uncompressed, 1 << 20);
  EXPECT_EQ(pages[0].values, 131072);
  EXPECT_EQ(pages[2].values, 300000 - 2 * 131072);
}

TEST_F(ParquetWriterTest, TextPagesStayNearOneMebibyte) {
  std::string data;
  std::vector<std::uint32_t> offsets{0};
  for (int i = 0; i < 100000; ++i) {
    // Each value is "value number " plus a number right-aligned in 20 columns, 33 bytes; with its
    // 4-byte length it takes 37 bytes in a page.
    data += fmt::format("value number {:>20}", i);
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
  }
  auto writer = open(PhysicalType::ByteArray, LogicalType::string());
  auto group = *writer->next_row_group();
  auto column = *group->next_column();
  ASSERT_TRUE(column->write_byte_arrays({reinterpret_cast<const std::uint8_t*>(data.data()),
                                         data.size()}, offsets));
  ASSERT_TRUE(column->close());
  ASSERT_TRUE(group->close());
  ASSERT_TRUE(writer->close());
  const auto pages = PageWalker(contents()).pages(100000);
  ASSERT_EQ(pages.size(), 4u);  // 100,000 x (4 + 33) bytes
  std::int64_t values = 0;
  for (const auto& page : pages) {
    EXPECT_LE(page.uncompressed, 1 << 20);
    values += page.values;
  }
  // A page takes 28,339 values, 1,048,543 bytes, since one more would reach 1,048,580; that is
  // within 40 bytes of the limit, and 100,000 values need four pages.
  EXPECT_GT(pages[0].uncompressed, (1 << 20) - 40);
  EXPECT_EQ(values, 100000);
}

TEST_F(ParquetWriterTest, StatisticsFollowTheColumnOrder) {
  auto sink_file = OutputFile::create(path_.string());
  // Default, uncompressed properties and a bare RowGroupWriter: no magic or footer is written,
  // only chunk metadata is checked.
  PageSink sink{std::move(*sink_file), WriterProperties{}, {}, {}, {}, {}};
  auto d = *build_primitive_type("d", PhysicalType::Double, LogicalType::none(), Repetition::Required);
  auto s = *build_primitive_type("s", PhysicalType::ByteArray, LogicalType::string(), Repetition::Required);
  auto b = *build_primitive_type("b", PhysicalType::Boolean, LogicalType::none(), Repetition::Required);
  auto schema = *build_group_type("root", {d, s, b});
  RowGroupWriter group(sink, schema);
  // NaN is counted, not bounded; -0.0 is not below the first 0.0, so the minimum stays 0.0 until
  // statistics writes it as -0.0.
  const std::vector<double> doubles{0.0, std::nan(""), 3.5, -0.0};
  auto* numbers = *group.next_column();
  ASSERT_TRUE(numbers->write_doubles(doubles));
  EXPECT_EQ(group.next_column().error(), "the column writer for 'd' is still open");
  ASSERT_TRUE(numbers->close());
  const std::string text = "b\xC3\xA9" "a";  // "bé", "a": é sorts after every ASCII byte
  // Three values: bytes [0, 3) "bé", [3, 4) "a", and [4, 4) the empty string, which becomes the
  // minimum.
  const std::vector<std::uint32_t> offsets{0, 3, 4, 4};
  auto* strings = *group.next_column();
  // A wrong-type write fails and leaves the writer open and unchanged.
  EXPECT_EQ(strings->write_int64(std::vector<std::int64_t>{1}).error(),
            "column 's' is BYTE_ARRAY, not INT64");
  ASSERT_TRUE(strings->write_byte_arrays(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, offsets));
  ASSERT_TRUE(strings->close());
  auto* flags = *group.next_column();
  ASSERT_TRUE(flags->write_booleans(std::vector<std::uint8_t>{1, 1, 1}));
  ASSERT_TRUE(flags->close());
  // Once all three columns have recorded chunks, next_column yields nullptr.
  EXPECT_EQ(*group.next_column(), nullptr);
  // 4 doubles, 3 strings and 3 flags cannot make one row group.
  EXPECT_EQ(group.close().error(), "column 's' holds 3 values, but column 'd' holds 4");
  // The failed close still left all three chunks recorded, so their statistics can be read.
  const RowGroupMeta meta = group.take_meta();
  double min = 0, max = 0;
  std::memcpy(&min, meta.columns[0].statistics.min.data(), 8);
  std::memcpy(&max, meta.columns[0].statistics.max.data(), 8);
  EXPECT_TRUE(std::signbit(min) && min == 0.0);  // a zero minimum is written as -0.0
  EXPECT_EQ(max, 3.5);
  EXPECT_EQ(meta.columns[0].statistics.nan_count, 1);
  EXPECT_EQ(meta.columns[1].statistics.min, "");
  EXPECT_EQ(meta.columns[1].statistics.max, "b\xC3\xA9");
  // The single byte 1 is PLAIN true; with no false value both bounds are true.
  EXPECT_EQ(meta.columns[2].statistics.min, std::string(1, '\1'));  // only true values
  EXPECT_EQ(meta.columns[2].statistics.max, std::string(1, '\1'));
  // Every column is REQUIRED, and none reports a null.
  for (const auto& column : meta.columns) EXPECT_EQ(column.statistics.null_count, 0);
}

}  // namespace
