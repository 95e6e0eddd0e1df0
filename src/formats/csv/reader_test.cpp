// The CSV reader: its options, the chunking of a file, parallel parsing delivered in file order,
// and its failures.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "formats/csv/reader.hpp"
#include "support/frame_builder.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

using T = ColumnType;

// Two columns, an Int64 id at index 0 and a Utf8 name at index 1; ids_of and names_of read the
// blocks' columns by exactly these indexes.
const SchemaRef kSchema =
    make_schema(Schema::from_pairs({{"id", T::Int64}, {"name", T::Utf8}}));

// Only the chunk size and the header flag are set; every other field keeps the value a
// default-constructed CsvReaderConfig gives it.
CsvReaderConfig config_with(std::uint64_t chunk_size, bool has_header = true) {
  CsvReaderConfig config;
  config.chunk_size = chunk_size;
  config.has_header = has_header;
  return config;
}

// Reads the file and returns the blocks in channel order.
Result<std::vector<Block>> read_all(const std::string& path, const CsvReaderConfig& config,
                                         const SchemaRef& schema = kSchema) {
  // The read takes the sender over and drops it before returning, so the recv loop below ends
  // after the last block instead of waiting; with this channel the whole read finishes before any
  // block is taken off it.
  auto [sender, receiver] = make_channel<Block>();
  auto status = CsvSourceReader{config}.read_csv_to_blocks(path, schema, std::move(sender));
  // Only the message is kept: whether the failure was an input failure is dropped here.
  if (!status) return fail(status.error().message);
  std::vector<Block> blocks;
  while (auto block = receiver.recv()) blocks.push_back(std::move(*block));
  return blocks;
}

// Concatenates column 0 over all blocks in channel order, so comparing the result checks values
// and file order however the rows were split into blocks.
std::vector<std::int64_t> ids_of(const std::vector<Block>& blocks) {
  std::vector<std::int64_t> ids;
  for (const Block& block : blocks) {
    auto part = values_of<std::int64_t>(block.columns[0]);
    ids.insert(ids.end(), part.begin(), part.end());
  }
  return ids;
}

std::vector<std::string> names_of(const std::vector<Block>& blocks) {
  std::vector<std::string> names;
  for (const Block& block : blocks) {
    auto part = texts_of(block.columns[1]);
    names.insert(names.end(), part.begin(), part.end());
  }
  return names;
}

// The span borrows the string's storage, so it must be used while the string lives, as the full
// expressions in the chunk test do.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The object form names the four fields and ignores unknown keys such as "other"; the array form
// gives them by position (delimiter, quote_char, has_header, chunk_size) and accepts the largest
// u64 as a chunk size.
TEST(CsvReaderConfig, ReadsTheObjectAndArrayForms) {
  auto config = CsvReaderConfig::from_json_str(
      R"({"delimiter": 59, "quote_char": 39, "has_header": false, "chunk_size": 1024, "other": [1]})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->delimiter, 59);
  EXPECT_EQ(config->quote_char, 39);
  EXPECT_FALSE(config->has_header);
  EXPECT_EQ(config->chunk_size, 1024u);
  auto array = CsvReaderConfig::from_json_str("[9, 34, true, 18446744073709551615]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->delimiter, 9);
  EXPECT_EQ(array->chunk_size, 18446744073709551615u);
  const CsvReaderConfig defaults = CsvReaderConfig::defaults();
  EXPECT_EQ(defaults.delimiter, 44);
  EXPECT_EQ(defaults.quote_char, 34);
  EXPECT_TRUE(defaults.has_header);
  EXPECT_EQ(defaults.chunk_size, 16777216u);
}

// Each faulty text must fail with exactly its listed message, not just fail.
TEST(CsvReaderConfig, RefusesFaultyTextWithItsReason) {
  const struct { std::string text, message; } cases[] = {
      {R"({"delimiter": 44, "quote_char": 34, "has_header": true})", "missing field `chunk_size`"},
      {R"({})", "missing field `delimiter`"},
      {R"({"delimiter": 44, "delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": 1})",
       "duplicate field `delimiter`"},
      {R"({"delimiter": 256, "quote_char": 34, "has_header": true, "chunk_size": 1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"delimiter": ",", "quote_char": 34, "has_header": true, "chunk_size": 1})",
       "invalid type: string \",\", expected u8"},
      {R"({"delimiter": 44, "quote_char": -1, "has_header": true, "chunk_size": 1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"delimiter": 44, "quote_char": 34, "has_header": 1, "chunk_size": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": -5})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"[44, 34, true]", "invalid length 3, expected struct CsvReaderConfig with 4 elements"},
      {"\"x\"", "invalid type: string \"x\", expected struct CsvReaderConfig"},
  };
  for (const auto& c : cases) {
    auto config = CsvReaderConfig::from_json_str(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error(), c.message) << c.text;
  }
  EXPECT_FALSE(CsvReaderConfig::from_json_str("{not json"));
}

TEST(CsvChunks, AreLineAlignedAndCoverTheFile) {
  const std::string text = "ab\ncdefgh\ni\n\njk";
  EXPECT_EQ(plan_csv_chunks(bytes_of(text), 0),
            (std::vector<CsvChunk>{{0, 3, true}, {3, 10, false}, {10, 12, false}, {12, 13, false}, {13, 15, false}}));
  // Size 4 from 0 looks for a line feed at or after offset 4 and finds it at 9, giving 0..10; from
  // 10 only 5 bytes remain, so 10 + 4 = 14 finds no line feed and the chunk runs to 15.
  EXPECT_EQ(plan_csv_chunks(bytes_of(text), 4),
            (std::vector<CsvChunk>{{0, 10, true}, {10, 15, false}}));
  EXPECT_EQ(plan_csv_chunks(bytes_of(text), 15), (std::vector<CsvChunk>{{0, 15, true}}));
  // The chunk size is compared with the bytes left before being added to the start, so UINT64_MAX
  // yields the whole file without overflowing.
  EXPECT_EQ(plan_csv_chunks(bytes_of(text), UINT64_MAX), (std::vector<CsvChunk>{{0, 15, true}}));
  EXPECT_TRUE(plan_csv_chunks(bytes_of(""), 0).empty());
}

// Every chunk size from 0 (a chunk per line) to past the file's end gives the same rows in the
// same order: header skipped once, carriage returns dropped, last line without a line feed read.
TEST(CsvSourceReader, EveryChunkSizeGivesTheSameRows) {
  TempDir dir;
  const struct { std::string text; bool header; } files[] = {
      {"id,name\n1,a\n2,bb\n\n3,ccc\n4,d\n5,eeeee\n6,f", true},
      {"id,name\r\n10,x\r\n20,yy\r\n30,zzz\r\n", true},
      {"7,a\n8,b\n9,c\n", false},
  };
  for (const auto& file : files) {
    const std::string path = dir.write("small.csv", file.text);
    // A 1 MiB chunk covers each of these files, so this single-block read is the reference every
    // other chunk size is compared with.
    auto whole = read_all(path, config_with(1 << 20, file.header));
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->size(), 1u);
    // Sizes run from 0 (one chunk per line) through the file's length to one past it.
    for (std::uint64_t size = 0; size <= file.text.size() + 1; ++size) {
      auto chunked = read_all(path, config_with(size, file.header));
      ASSERT_TRUE(chunked) << chunked.error();
      EXPECT_EQ(ids_of(*chunked), ids_of(*whole)) << "chunk size " << size;
      EXPECT_EQ(names_of(*chunked), names_of(*whole)) << "chunk size " << size;
      // Chunks holding no rows, such as the header alone or an empty line, must send no block at
      // all.
      for (const Block& block : *chunked) EXPECT_GT(block.row_count, 0u);
    }
  }
}

TEST(CsvSourceReader, KeepsFileOrderAcrossManyChunks) {
  TempDir dir;
  std::string text = "id,name\n";
  // 20000 rows cut at 97 bytes give more than 1000 chunks; the read is repeated because chunks are
  // parsed in parallel and can finish in a different order each run.
  constexpr int kRows = 20000;
  for (int i = 0; i < kRows; ++i) text += std::to_string(i) + ",n" + std::to_string(i) + "\n";
  const std::string path = dir.write("many.csv", text);
  std::vector<std::int64_t> expected(kRows);
  for (int i = 0; i < kRows; ++i) expected[static_cast<std::size_t>(i)] = i;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto blocks = read_all(path, config_with(97));
    ASSERT_TRUE(blocks) << blocks.error();
    EXPECT_GT(blocks->size(), 1000u);
    EXPECT_EQ(ids_of(*blocks), expected);
  }
}

TEST(CsvSourceReader, DeliversInOrderThroughABoundedChannel) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + ",x\n";
  const std::string path = dir.write("bounded.csv", text);
  // With room for one block the reader's send waits until this thread receives, so the read runs
  // on its own thread while this one drains the channel.
  auto [sender, receiver] = make_bounded_channel<Block>(1);
  CsvReadStatus status;
  std::thread reader([&, tx = std::move(sender)]() mutable {
    status = CsvSourceReader{config_with(64, false)}.read_csv_to_blocks(path, kSchema, std::move(tx));
  });
  std::vector<Block> blocks;
  while (auto block = receiver.recv()) blocks.push_back(std::move(*block));
  reader.join();
  ASSERT_TRUE(status) << status.error().message;
  const auto ids = ids_of(blocks);
  ASSERT_EQ(ids.size(), 3000u);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<std::int64_t>(i));
}

TEST(CsvSourceReader, EmptyFileAndHeaderOnlyFileGiveNoBlocks) {
  TempDir dir;
  auto empty = read_all(dir.write("empty.csv", ""), config_with(16));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A header line with no line feed is one chunk of zero rows, so nothing is sent.
  auto header = read_all(dir.write("header.csv", "id,name"), config_with(16));
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->empty());
}

TEST(CsvSourceReader, ReportsFilesItCannotOpenOrMap) {
  TempDir dir;
  const std::string missing = dir.file("missing.csv");
  auto opened = read_all(missing, config_with(16));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "Failed to open CSV file '" + missing + "': No such file or directory (os error 2)");
  // The directory itself opens but cannot be mapped, so the message says mmap; only its prefix is
  // checked.
  const std::string directory = dir.file("");
  auto mapped = read_all(directory, config_with(16));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().rfind("Failed to mmap CSV file '" + directory + "': ", 0), 0u) << mapped.error();
}

TEST(CsvSourceReader, StopsWhenTheReceiverIsGone) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",x\n";
  const std::string path = dir.write("gone.csv", text);
  auto [sender, receiver] = make_channel<Block>();
  // With the receiver already closed the first send fails, which stops the pipeline with this
  // message.
  receiver.close();
  auto status = CsvSourceReader{config_with(32, false)}.read_csv_to_blocks(path, kSchema, std::move(sender));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Pipeline receiver disconnected");
}

TEST(CsvSourceReader, RefusesASchemaWhoseListsDiffer) {
  TempDir dir;
  Schema uneven;
  uneven.column_names = {"a"};
  // One name and no types is refused before the file is opened.
  auto status = read_all(dir.write("x.csv", "1\n"), config_with(16), make_schema(uneven));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Schema has 1 column names but 0 column types");
}
