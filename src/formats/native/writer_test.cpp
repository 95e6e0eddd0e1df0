// The native writer: byte layout, row-group cuts, sharding, and failures that must never pass
// for success.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "formats/native/reader.hpp"
#include "formats/native/writer.hpp"
#include "support/frame_builder.hpp"
#include "support/tlmk_test_files.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

struct Cursor {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
  // Copies sizeof(T) bytes into the value and moves past them, so a u64 field advances 8 bytes and
  // a u8 field 1, and checks must follow the file's own order.
  template <class T>
  T get() {
    T value;
    EXPECT_LE(at + sizeof value, bytes.size());
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
  }
  std::string text(std::size_t n) {
    std::string out(reinterpret_cast<const char*>(bytes.data()) + at, n);
    at += n;
    return out;
  }
  // A length-prefixed zstd frame, decompressed; checks the frame carries a content checksum.
  std::vector<std::uint8_t> stream() {
    // Each stream is an 8-byte length followed by exactly that many bytes of one zstd frame.
    const auto length = get<std::uint64_t>();
    const std::uint8_t* frame = bytes.data() + at;
    // ZSTD_findFrameCompressedSize measures only the first frame, so equality rules out a second
    // frame or stray bytes inside the stated length.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame, length), length);  // exactly one frame
    const std::uint8_t descriptor = frame[4];  // after the 4-byte magic
    EXPECT_TRUE(descriptor & 0x04) << "content checksum flag";
    // The output is sized from the content size in the frame header, so the writer must record
    // that size in every frame.
    std::vector<std::uint8_t> out(ZSTD_getFrameContentSize(frame, length));
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame, length), out.size());
    at += length;
    return out;
  }
};

// Reads decompressed bytes as an array of T; a tail shorter than sizeof(T) is dropped, and an
// empty input gives an empty vector without touching memcpy.
template <class T>
std::vector<T> as(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// A frame of `blocks` blocks of `rows` rows: column "id" counts up from 0, "x" is id / 2.
HyperBlockManager* counting_frame(std::size_t blocks, std::int64_t rows) {
  std::vector<Block> parts;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(rows));
    // ids continue across blocks: with rows 3, block 0 holds 0,1,2 and block 1 holds 3,4,5, so the
    // frame counts from 0 to blocks*rows-1.
    std::iota(ids.begin(), ids.end(), static_cast<std::int64_t>(b) * rows);
    std::vector<double> xs(ids.begin(), ids.end());
    for (double& x : xs) x /= 2;
    parts.push_back(make_block({"id", "x"}, {int_column(ids), float_column(xs)}));
  }
  return make_frame(std::move(parts));
}

// Walks the file's row groups through its footer and returns each group's row count in file order.
std::vector<std::uint64_t> row_group_sizes(const std::string& path) {
  auto bytes = read_bytes(path);
  auto footer = tlmk::read_footer(bytes);
  EXPECT_TRUE(footer.has_value());
  std::vector<std::uint64_t> sizes;
  tlmk::RowGroupWalker walker(bytes, *footer);
  while (true) {
    auto group = walker.next_row_group();
    EXPECT_TRUE(group.has_value());
    // An empty outer optional is a read error, already reported above; an empty inner value marks
    // the end of the groups.
    if (!group || !*group) break;
    sizes.push_back((*group)->num_rows);
  }
  return sizes;
}

}  // namespace

TEST(TlmkWriter, SmallFileHasTheDocumentedLayoutFieldByField) {
  TempDir dir;
  const std::string path = dir.file("small.tlmk");
  HyperBlockManager* frame = make_frame({make_block(
      {"b", "s"}, {int_column({1, -2, 3}), text_column({"x", "", "yz"})})});
  ASSERT_EQ(tolmek_to_tlmk(frame, path.c_str()), 1);
  tolmek_free_manager(frame);

  const auto bytes = read_bytes(path);
  // The file is checked byte by byte in order: one row group holding all three rows, then the
  // footer, with no padding between fields.
  Cursor c{bytes};
  EXPECT_EQ(c.text(3), "RG0");
  EXPECT_EQ(c.get<std::uint64_t>(), 3u);  // num_rows
  EXPECT_EQ(c.get<std::uint32_t>(), 2u);  // num_cols
  EXPECT_EQ(c.get<std::uint16_t>(), 0u);  // column_index
  EXPECT_EQ(c.get<std::uint8_t>(), 0u);   // Int64
  // The Int64 column is a single stream holding the three values as 8-byte integers.
  EXPECT_EQ(as<std::int64_t>(c.stream()), (std::vector<std::int64_t>{1, -2, 3}));
  EXPECT_EQ(c.get<std::uint16_t>(), 1u);
  EXPECT_EQ(c.get<std::uint8_t>(), 3u);  // Utf8: offsets stream first
  // Utf8 keeps n+1 offsets into one text stream: "x", "", "yz" give 0,1,1,3, so the empty string
  // is a repeated offset.
  EXPECT_EQ(as<std::uint32_t>(c.stream()), (std::vector<std::uint32_t>{0, 1, 1, 3}));
  const auto text = c.stream();
  EXPECT_EQ(std::string(text.begin(), text.end()), "xyz");
  // The footer follows the last stream directly: row count, column count, then each column's name
  // behind a 16-bit length and its type code.
  EXPECT_EQ(c.text(4), "TMK0");
  EXPECT_EQ(c.get<std::uint64_t>(), 3u);  // total_rows
  EXPECT_EQ(c.get<std::uint32_t>(), 2u);
  EXPECT_EQ(c.get<std::uint16_t>(), 1u);
  EXPECT_EQ(c.text(1), "b");
  EXPECT_EQ(c.get<std::uint8_t>(), 0u);
  EXPECT_EQ(c.get<std::uint16_t>(), 1u);
  EXPECT_EQ(c.text(1), "s");
  EXPECT_EQ(c.get<std::uint8_t>(), 3u);
  EXPECT_EQ(c.at, bytes.size()) << "nothing follows the last column entry";
}

TEST(TlmkWriter, BlocksWithoutRowsGiveAFooterOnlyFile) {
  TempDir dir;
  const std::string path = dir.file("empty.tlmk");
  Schema schema = Schema::from_pairs({{"id", ColumnType::Int64}, {"name", ColumnType::Utf8}});
  auto writer = NativeFileWriter::create(path, schema);
  ASSERT_TRUE(writer.has_value());
  // A block with no rows is accepted but adds no row group.
  ASSERT_TRUE(writer->write_block(make_block({"id", "name"}, {int_column({}), text_column({})})));
  ASSERT_TRUE(writer->finish());
  const auto bytes = read_bytes(path);
  // The footer's fixed part is the 4-byte magic, 8-byte total_rows and 4-byte column count, 16
  // bytes; each column entry is a 2-byte length, the name and a 1-byte type, so "id" takes 3+2 and
  // "name" 3+4.
  EXPECT_EQ(bytes.size(), 16u + (3 + 2) + (3 + 4));
  // The file starts with the footer magic, so no row group precedes it.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TMK0");
  auto reader = TlmkReader::open(path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->footer().total_rows, 0u);
  EXPECT_EQ(reader->read_head(10)->to_json_string(), "[]");
}

TEST(TlmkWriter, OneAndAHalfMillionRowsInBlocksOf100kMakeTwoRowGroups) {
  TempDir dir;
  const std::string path = dir.file("big.tlmk");
  HyperBlockManager* frame = counting_frame(15, 100'000);
  ASSERT_EQ(tolmek_to_tlmk(frame, path.c_str()), 1);
  tolmek_free_manager(frame);
  // Blocks are gathered whole until a group reaches one million rows: ten blocks of 100,000 fill
  // the first group and the remaining five form the last.
  EXPECT_EQ(row_group_sizes(path), (std::vector<std::uint64_t>{1'000'000, 500'000}));
  const double n = 1'500'000;
  // ids run from 0 to n-1, so they sum to n(n-1)/2, here 1,124,999,250,000; each x is half its id,
  // so the x sum is half of that.
  EXPECT_DOUBLE_EQ(tolmek_column_sum(path.c_str(), "id"), n * (n - 1) / 2);
  EXPECT_DOUBLE_EQ(tolmek_column_sum(path.c_str(), "x"), n * (n - 1) / 4);
  auto reader = TlmkReader::open(path);
  EXPECT_EQ(reader->footer().total_rows, 1'500'000u);
}

TEST(TlmkWriter, OneLargeBlockIsOneRowGroup) {
  TempDir dir;
  const std::string path = dir.file("one.tlmk");
  HyperBlockManager* frame = counting_frame(1, 2'500'000);
  ASSERT_EQ(tolmek_to_tlmk(frame, path.c_str()), 1);
  tolmek_free_manager(frame);
  // A block is never split across row groups, even when it alone passes the one-million mark.
  EXPECT_EQ(row_group_sizes(path), (std::vector<std::uint64_t>{2'500'000}));
}

TEST(TlmkWriter, TextBlocksJoinIntoOneOffsetsSequence) {
  TempDir dir;
  const std::string path = dir.file("text.tlmk");
  HyperBlockManager* frame = make_frame({make_block({"s"}, {text_column({"ab", "", "c"})}),
                                         make_block({"s"}, {text_column({"", ""})}),
                                         make_block({"s"}, {text_column({"défi", "g"})})});
  ASSERT_EQ(tolmek_to_tlmk(frame, path.c_str()), 1);
  tolmek_free_manager(frame);
  const auto bytes = read_bytes(path);
  // Skips "RG0" (3), num_rows (8), num_cols (4), column_index (2) and the type byte (1) to land on
  // the offsets stream of the only column.
  Cursor c{bytes, 3 + 8 + 4 + 2 + 1};
  // Offsets carry on across the three blocks instead of restarting at 0: "ab" ends at 2, "c" at 3,
  // the two empty strings stay at 3, "défi" takes five bytes to reach 8, and "g" ends at 9.
  EXPECT_EQ(as<std::uint32_t>(c.stream()), (std::vector<std::uint32_t>{0, 2, 2, 3, 3, 3, 8, 9}));
  auto head = TlmkReader::open(path)->read_head(100);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->columns.at("s").texts,
            (std::vector<std::string>{"ab", "", "c", "", "", "défi", "g"}));
}

TEST(TlmkWriter, RefusesBlocksThatDoNotMatchTheSchema) {
  TempDir dir;
  Schema schema = Schema::from_pairs({{"a", ColumnType::Int64}, {"b", ColumnType::Int64}});
  auto writer = NativeFileWriter::create(dir.file("x.tlmk"), schema);
  ASSERT_TRUE(writer.has_value());
  // Too few columns is refused by count, before any type is compared.
  auto narrow = writer->write_block(make_block({"a"}, {int_column({1})}));
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error(), "Block has 1 columns, schema has 2");
  auto typed = writer->write_block(make_block({"a", "b"}, {int_column({1}), float_column({1.0})}));
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error(), "Block column 1 is Float64, schema has Int64");
  // Extra columns beyond the schema are not written.
  ASSERT_TRUE(writer->write_block(
      make_block({"a", "b", "c"}, {int_column({1}), int_column({2}), int_column({3})})));
  // The two refused blocks did not end the writer: finish still succeeds, and the footer lists
  // only the schema's two columns.
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(TlmkReader::open(dir.file("x.tlmk"))->footer().columns.size(), 2u);
}

TEST(TlmkWriter, RefusesNamesThatWouldHideTheFooterMagic) {
  const std::string crafted = "K0" + std::string(0x4D54 - 2, 'z');  // its length reads "TM"
  for (const std::string& name : {std::string("aTMK0b"), std::string("TMK0"), crafted}) {
    // The error names the magic rather than the missing folder, so the name check is reported
    // before the output path matters.
    auto writer = NativeFileWriter::create("/nonexistent/never.tlmk",
                                            Schema::from_pairs({{name, ColumnType::Int64}}));
    ASSERT_FALSE(writer.has_value()) << name.size();
    EXPECT_NE(writer.error().message.find("TMK0"), std::string::npos);
  }
  TempDir dir;
  HyperBlockManager* frame = make_frame({make_block({"xTMK0"}, {int_column({1})})});
  // Through the export, a refused name is code -3.
  EXPECT_EQ(tolmek_to_tlmk(frame, dir.file("m.tlmk").c_str()), -3);
  tolmek_free_manager(frame);
}

TEST(TlmkWriter, NamesTheFooterCannotHoldAreRefusedNotCut) {
  // 65,535 is the largest value a 16-bit length holds, so this is the longest name the footer can
  // store.
  const std::string longest(65'535, 'n');
  struct Case {
    std::vector<std::string> names;
    std::string error;  // a part of the message; empty when the names are written
  };
  // One byte past 65,535 is refused, and when several names fail, only the first failing column is
  // reported, column 0 in the fourth case.
  const std::vector<Case> cases = {
      {{longest}, ""},
      {{"\xC3\xA9t\xC3\xA9"}, ""},
      {{"a", longest + "n"}, "Column 1 has a name of 65536 bytes"},
      {{longest + "a", longest + "b"}, "Column 0 has a name of 65536 bytes"},
      {{"ok", "caf\xC3"}, "Column 1 has a name that is not valid UTF-8"},
      {{"\xE2\x82"}, "Column 0 has a name that is not valid UTF-8"},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<std::pair<std::string, ColumnType>> pairs;
    std::vector<ColumnData> columns;
    for (const std::string& name : c.names) {
      pairs.emplace_back(name, ColumnType::Int64);
      columns.push_back(int_column({7}));
    }
    auto writer = NativeFileWriter::create(dir.file("w.tlmk"), Schema::from_pairs(pairs));
    if (c.error.empty()) {
      ASSERT_TRUE(writer.has_value()) << i << ": " << writer.error().message;
      ASSERT_TRUE(writer->finish()) << i;
    } else {
      ASSERT_FALSE(writer.has_value()) << i;
      EXPECT_NE(writer.error().message.find(c.error), std::string::npos) << i << ": " << writer.error().message;
    }
    // The whole-frame write and the sharded write refuse the same names and create no file.
    HyperBlockManager* frame = make_frame({make_block(c.names, std::move(columns))});
    const std::string path = dir.file(std::to_string(i) + ".tlmk");
    // The whole-frame export answers -3 for a refused name and the sharded export -4; on success
    // both return 1, the frame's single row.
    EXPECT_EQ(tolmek_to_tlmk(frame, path.c_str()), c.error.empty() ? 1 : -3) << i;
    const std::string shards = dir.file(std::to_string(i) + "s.tlmk");
    // Limit 0 writes a single shard, as ShardingRules shows.
    EXPECT_EQ(tolmek_write_sharded_parquet(frame, shards.c_str(), 0), c.error.empty() ? 1 : -4)
        << i;
    tolmek_free_manager(frame);
    if (c.error.empty()) {
      auto reader = TlmkReader::open(path);
      ASSERT_TRUE(reader.has_value()) << i;
      // Names come back byte for byte, the longest and the multi-byte one included.
      for (std::size_t k = 0; k < c.names.size(); ++k)
        EXPECT_EQ(reader->footer().columns.at(k).name, c.names[k]) << i;
    } else {
      // A refused name leaves no file at the target path.
      EXPECT_FALSE(std::filesystem::exists(path)) << i;
    }
  }
}

// The output is created on the caller's thread: a missing folder is the writer's own failure,
// with the system's text; the exports keep the code they gave when it showed at finish.
TEST(TlmkWriter, MissingDirectoryFailsAtCreateAndCreatesNothing) {
  TempDir dir;
  const std::string path = dir.file("missing/out.tlmk");
  // Because the output is opened on the caller's thread, create itself fails, with cause Output
  // and the operating system's message.
  auto writer = NativeFileWriter::create(path, Schema::from_pairs({{"a", ColumnType::Int64}}), 0);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().cause, WriterCreateFailure::Cause::Output);
  EXPECT_EQ(writer.error().message, "No such file or directory (os error 2)");
  // create does not make missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

  HyperBlockManager* frame = counting_frame(1, 10);
  // The export maps an output failure at create to -5.
  EXPECT_EQ(tolmek_to_tlmk(frame, path.c_str()), -5);
  tolmek_free_manager(frame);
}

TEST(TlmkWriter, DiskFullIsReportedAsFailure) {
  // /dev/full accepts an open but fails writes for lack of space, so the failure can only appear
  // once bytes are written.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  HyperBlockManager* small = counting_frame(1, 10);
  EXPECT_EQ(tolmek_to_tlmk(small, "/dev/full"), -5);
  tolmek_free_manager(small);
  // Several row groups, more than one output buffer: never reported as written.
  HyperBlockManager* big = counting_frame(30, 100'000);
  const std::int64_t result = tolmek_to_tlmk(big, "/dev/full");
  // Three million rows make several row groups; -4 and -5 are both accepted because the failure
  // may surface while blocks are written or only at finish, but a success code never is.
  EXPECT_TRUE(result == -4 || result == -5) << result;
  tolmek_free_manager(big);
}

// A writer dropped without finish (after a failed write, say) publishes nothing: the old file
// stays byte for byte and no temporary file is left beside it.
TEST(TlmkWriter, DroppedWriterLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string path = dir.file("dropped.tlmk");
  // The target already holds known bytes, so any partial publish would change them.
  std::ofstream(path, std::ios::binary) << "the old bytes";
  {
    auto writer = NativeFileWriter::create(path, Schema::from_pairs({{"a", ColumnType::Int64}}));
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write_block(make_block({"a"}, {int_column({1, 2})})));
    // Even after a flush has been started, dropping the writer without finish must keep the old
    // bytes.
    ASSERT_TRUE(writer->flush_async());
    ASSERT_TRUE(writer->write_block(make_block({"a"}, {int_column({3})})));
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old bytes");
  // Exactly one entry remains in the folder: the original file, with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1);
}

// A write that fails after the output was opened (a block refused: -4) publishes nothing.
TEST(TlmkWriter, RefusedBlockLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string path = dir.file("out.tlmk");
  std::ofstream(path, std::ios::binary) << "the old bytes";
  HyperBlockManager* frame = make_frame({make_block({"a"}, {int_column({1, 2})}),
                                         make_block({"a"}, {int_column({3, 4})})});
  ASSERT_NE(frame, nullptr);
  // Block 1 still claims two rows but has no storage, so it is refused after the output was opened
  // and the first block accepted.
  frame->blocks[1].columns[0].data.clear();  // storage that disagrees with the row count
  EXPECT_EQ(tolmek_to_tlmk(frame, path.c_str()), -4);
  tolmek_free_manager(frame);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old bytes");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1);
}

TEST(TlmkExports, ToTlmkCodes) {
  TempDir dir;
  // A null frame gives -1.
  EXPECT_EQ(tolmek_to_tlmk(nullptr, dir.file("a.tlmk").c_str()), -1);
  HyperBlockManager* frame = counting_frame(1, 3);
  // A path of these raw bytes and a null path both give -2.
  EXPECT_EQ(tolmek_to_tlmk(frame, "\xff\xfe"), -2);
  EXPECT_EQ(tolmek_to_tlmk(frame, nullptr), -2);
  tolmek_free_manager(frame);
  HyperBlockManager* empty = counting_frame(2, 0);
  // Two blocks of zero rows give 0 and, unlike the writer used directly, create no file at all.
  EXPECT_EQ(tolmek_to_tlmk(empty, dir.file("none.tlmk").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.tlmk")));
  tolmek_free_manager(empty);
}

TEST(TlmkExports, WriteParquetWritesTheGlobalFrame) {
  TempDir dir;
  const std::string path = dir.file("global.tlmk");
  // Start from an empty global frame, since other tests may have left rows in it.
  tolmek_reset();
  // An empty global frame gives -2 and writes nothing.
  EXPECT_EQ(tolmek_write_parquet(path.c_str()), -2);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Here a bad path gives -1, not the -2 that tolmek_to_tlmk uses for one.
  EXPECT_EQ(tolmek_write_parquet("\xff"), -1);
  {
    // The global frame is guarded by its mutex, so the append holds the lock for its duration.
    std::lock_guard lock(global_frame().mutex);
    ASSERT_TRUE(global_frame().frame.append_block(make_block({"a"}, {int_column({4, 5, 6})})));
  }
  // On success the return is the number of rows written.
  EXPECT_EQ(tolmek_write_parquet(path.c_str()), 3);
  EXPECT_DOUBLE_EQ(tolmek_column_sum(path.c_str(), "a"), 15.0);
  // Reset so later tests see an empty global frame.
  tolmek_reset();
}

TEST(TlmkExports, ShardingRules) {
  TempDir dir;
  HyperBlockManager* frame = counting_frame(5, 100'000);
  struct Case {
    std::string path;
    std::int64_t limit;
    std::vector<std::string> files;
    std::vector<std::uint64_t> rows;
  };
  // Each case has its own folder, so the folder's entry count equals the shards made; blocks stay
  // whole, so with limit 150,000 a shard takes a second block, reaching 200,000, and the last
  // block stands alone; names keep the extension or get .parquet, and a limit of 0 or below gives
  // one shard.
  const std::vector<Case> cases = {
      {dir.file("a/data.tlmk"), 150'000, {"data_0.tlmk", "data_1.tlmk", "data_2.tlmk"},
       {200'000, 200'000, 100'000}},
      {dir.file("b/data"), 0, {"data_0.parquet"}, {500'000}},
      {dir.file("c/data.bin"), -5, {"data_0.bin"}, {500'000}},
      {dir.file("d/data"), 100'000, {"data_0.parquet", "data_1.parquet", "data_2.parquet",
                                     "data_3.parquet", "data_4.parquet"},
       {100'000, 100'000, 100'000, 100'000, 100'000}},
  };
  for (const Case& c : cases) {
    const std::filesystem::path parent = std::filesystem::path(c.path).parent_path();
    std::filesystem::create_directories(parent);
    // The return is the total row count over all shards, whatever the limit.
    EXPECT_EQ(tolmek_write_sharded_parquet(frame, c.path.c_str(), c.limit), 500'000) << c.path;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(parent)) ++count;
    EXPECT_EQ(count, c.files.size()) << c.path;
    for (std::size_t k = 0; k < c.files.size(); ++k) {
      auto reader = TlmkReader::open((parent / c.files[k]).string());
      ASSERT_TRUE(reader.has_value()) << c.files[k];
      EXPECT_EQ(reader->footer().total_rows, c.rows[k]) << c.files[k];
    }
  }
  // A path with no folder is placed under ".".
  EXPECT_EQ(shard_path("plain", 3), "./plain_3.parquet");
  EXPECT_EQ(tolmek_write_sharded_parquet(nullptr, "x", 1), -1);
  EXPECT_EQ(tolmek_write_sharded_parquet(frame, "\xff", 1), -2);
  // A missing parent folder gives -3.
  EXPECT_EQ(tolmek_write_sharded_parquet(frame, dir.file("missing/d/x").c_str(), 1), -3);
  tolmek_free_manager(frame);
  HyperBlockManager* empty = counting_frame(1, 0);
  // A frame without rows gives 0 and writes no shard.
  EXPECT_EQ(tolmek_write_sharded_parquet(empty, dir.file("e.tlmk").c_str(), 10), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("e_0.tlmk")));
  tolmek_free_manager(empty);
}
