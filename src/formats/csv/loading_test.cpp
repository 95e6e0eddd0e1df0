// Loading a CSV file into a frame: values and file order across many chunks, inference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/csv/loading.hpp"
#include "support/frame_builder.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

constexpr const char* kSchema = R"({"column_names":["id","name"],"column_types":["Int64","Utf8"]})";

// 44 and 34 are the bytes of ',' and '"', given as the delimiter and quote_char fields.
std::string config_with_chunk(std::uint64_t chunk_size) {
  return R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":)" + std::to_string(chunk_size) + "}";
}

}  // namespace

TEST(CsvLoading, RowsKeepFileOrderSoSlicesAreTheSameEveryTime) {
  TempDir dir;
  constexpr int kRows = 30000;
  std::string text = "id,name\n";
  // Each line, such as "12345,name12345\n", is about 16 bytes, so 256-byte chunks split the file
  // into far more than the 100 blocks asserted below.
  for (int i = 0; i < kRows; ++i) text += std::to_string(i) + ",name" + std::to_string(i) + "\n";
  const std::string path = dir.write("ordered.csv", text);
  std::vector<std::int64_t> expected(kRows);
  for (int i = 0; i < kRows; ++i) expected[static_cast<std::size_t>(i)] = i;
  // Repeated loads must give the same row order each time, however their chunks happen to be
  // scheduled.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto frame = load_csv_manager(path, kSchema, config_with_chunk(256));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_GT(frame->blocks.size(), 100u);
    EXPECT_EQ(frame->row_count, static_cast<std::uint64_t>(kRows));
    EXPECT_EQ(frame_ints(*frame, 0), expected);
    // Rows 12345 to 12347; the slice must find the same ids on every attempt.
    auto middle = frame->slice_range(12345, 3);
    ASSERT_TRUE(middle);
    EXPECT_EQ(frame_ints(*middle, 0), (std::vector<std::int64_t>{12345, 12346, 12347}));
    EXPECT_EQ(texts_of(middle->blocks.front().columns[1]).front(), "name12345");
  }
}

TEST(CsvLoading, InferredSchemaDrivesTheParse) {
  TempDir dir;
  const std::string path = dir.write("inferred.csv", "a,b,c\n1,2.5,x\n2,,y\n");
  // The config "{}" lacks the required fields and has no quoted_fields, so it is refused and the
  // defaults are used.
  auto frame = load_csv_manager(path, " {} ", "{}");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->schema->column_types,
            (std::vector<ColumnType>{ColumnType::Int64, ColumnType::Float64, ColumnType::Utf8}));
  ASSERT_EQ(frame->blocks.size(), 1u);
  // The empty Float64 cell in the second row reads as 0.0.
  EXPECT_EQ(values_of<double>(frame->blocks[0].columns[1]), (std::vector<double>{2.5, 0.0}));
}

TEST(CsvLoading, ANativeFileLendsItsSchemaAndItsBytesAreReadAsText) {
  TempDir dir;
  // A footer of one Int64 column "n": read as CSV text it is a header line and nothing else.
  std::string file = "TMK0";
  file += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00n\x00", 16);
  auto frame = load_csv_manager(dir.write("f.tlmk", file), "{}", "{}");
  ASSERT_TRUE(frame) << frame.error();
  // The column name comes from the file, since the schema text "{}" sent the load through
  // inference.
  EXPECT_EQ(frame->schema->column_names, (std::vector<std::string>{"n"}));
  EXPECT_EQ(frame->row_count, 0u);
}
