// Whole native files read into frames, and frames holding nulls shown as JSON and written as CSV,
// as a host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tlmk_craft.hpp"
#include "tolmek.h"

namespace {

namespace craft = tolmek::fixtures::tlmk;
using tolmek::fixtures::TempDir;

// Builds a frame from NDJSON text through the bytes reader. It returns null on failure, and the
// frame belongs to the caller.
HyperBlockManager* frame_of_json(const std::string& text) {
  return tolmek_read_json_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads in binary mode so that written files compare byte for byte.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lets a failing EXPECT_EQ show "<null>" instead of building a std::string from a null pointer,
// which is undefined.
std::string text(const char* result) { return result == nullptr ? "<null>" : result; }

// Rows with a null in every column but the first row's.
constexpr const char* kWithNulls =
    "{\"i\":1,\"f\":2.5,\"s\":\"x,y\",\"b\":true}\n"
    "{\"i\":null,\"f\":null,\"s\":null,\"b\":null}\n"
    "{\"i\":3}\n";

}  // namespace

TEST(NullAwareIo, FrameToJsonShowsMaskedOutValuesAsNull) {
  HyperBlockManager* frame = frame_of_json(kWithNulls);
  ASSERT_NE(frame, nullptr);
  // The third record omits f, s and b, and they read as null just as the explicit nulls in the
  // second record do.
  EXPECT_EQ(text(tolmek_frame_to_json(frame, 0, 10)),
            R"([{"b":true,"f":2.5,"i":1,"s":"x,y"},)"
            R"({"b":null,"f":null,"i":null,"s":null},)"
            R"({"b":null,"f":null,"i":3,"s":null}])");
  // The arguments are the start row and the row count. (1, 1) gives only the second record, and
  // (5, 2) starts past the three rows and gives "[]", not null.
  EXPECT_EQ(text(tolmek_frame_to_json(frame, 1, 1)), R"([{"b":null,"f":null,"i":null,"s":null}])");
  EXPECT_EQ(text(tolmek_frame_to_json(frame, 5, 2)), "[]");
  // The older view keeps showing what is stored.
  EXPECT_EQ(text(tolmek_manager_to_json_range(frame, 1, 1)).find("\"i\":null"), std::string::npos);
  EXPECT_EQ(tolmek_frame_to_json(nullptr, 0, 1), nullptr);
  tolmek_free_manager(frame);
}

TEST(NullAwareIo, WriteCsvLeavesNullFieldsEmpty) {
  TempDir dir;
  HyperBlockManager* frame = frame_of_json(kWithNulls);
  ASSERT_NE(frame, nullptr);
  const std::string path = dir.file("nulls.csv");
  // A return of 1 means written. The header is taken from the file itself, so only the rows are
  // pinned: null fields stay empty, and "x,y" is quoted because of its comma.
  EXPECT_EQ(tolmek_write_csv(frame, path.c_str(), "{}"), 1);
  const std::string written = read_all(path);
  const std::string header = written.substr(0, written.find('\n') + 1);
  EXPECT_EQ(written, header + "1,2.5,\"x,y\",true\n,,,\n3,,,\n") << written;

  // Options: none yet, so any key is refused and nothing is written.
  EXPECT_EQ(tolmek_write_csv(frame, dir.file("none.csv").c_str(), nullptr), 1);
  // An unknown key, a non-object and broken JSON each return -2, print a message and create no
  // file.
  for (const char* options : {R"({"nulls": "NA"})", "[]", "{", "1"}) {
    const std::string refused = dir.file("refused.csv");
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_write_csv(frame, refused.c_str(), options), -2) << options;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[TolmeK CSV] Invalid options"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(refused)) << options;
  }
  // A null frame gives -1 and a null path -2, the same code as bad options.
  EXPECT_EQ(tolmek_write_csv(nullptr, path.c_str(), "{}"), -1);
  EXPECT_EQ(tolmek_write_csv(frame, nullptr, "{}"), -2);
  testing::internal::CaptureStderr();
  // -3 when the output cannot be created because its directory does not exist. The message is
  // captured only to keep it out of the test log.
  EXPECT_EQ(tolmek_write_csv(frame, dir.file("missing/out.csv").c_str(), "{}"), -3);
  testing::internal::GetCapturedStderr();

  // A frame without rows still gets its header line.
  HyperBlockManager* empty = tolmek_slice_manager(frame, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(tolmek_write_csv(empty, path.c_str(), "{}"), 1);
  EXPECT_EQ(read_all(path), header);
  tolmek_free_manager(empty);
  tolmek_free_manager(frame);
}

TEST(NullAwareIo, NullCountCountsMaskedOutValues) {
  HyperBlockManager* frame = frame_of_json(kWithNulls);
  ASSERT_NE(frame, nullptr);
  // i is null only in the second record. s is null in the second and third records, where it is
  // explicit and then absent.
  EXPECT_EQ(tolmek_null_count(frame, "i"), 1);
  EXPECT_EQ(tolmek_null_count(frame, "s"), 2);
  // An unknown column gives -3, a null name -2 and a null frame -1.
  EXPECT_EQ(tolmek_null_count(frame, "nope"), -3);
  EXPECT_EQ(tolmek_null_count(frame, nullptr), -2);
  EXPECT_EQ(tolmek_null_count(nullptr, "i"), -1);
  tolmek_free_manager(frame);
}

TEST(NullAwareIo, ReadNativeLoadsEveryRowGroupWithProjection) {
  TempDir dir;
  const std::string path = dir.file("two_groups.tlmk");
  // Two row groups of two rows and one row; the reader must join them into three rows, in file
  // order.
  craft::write_file(path, craft::native_file({{"a", craft::Int64}, {"s", craft::Utf8}},
                                             {{std::vector<std::int64_t>{1, 2},
                                               std::vector<std::string>{"x", "y"}},
                                              {std::vector<std::int64_t>{3},
                                               std::vector<std::string>{"z"}}}));
  struct Case {
    const char* options;
    std::string rows;
  };
  for (const Case& c : std::vector<Case>{
           {nullptr, R"([{"a":1,"s":"x"},{"a":2,"s":"y"},{"a":3,"s":"z"}])"},
           {"{}", R"([{"a":1,"s":"x"},{"a":2,"s":"y"},{"a":3,"s":"z"}])"},
           {R"({"columns": ["s"]})", R"([{"s":"x"},{"s":"y"},{"s":"z"}])"}}) {
    HyperBlockManager* frame = tolmek_read_native(path.c_str(), c.options);
    ASSERT_NE(frame, nullptr) << text(c.options);
    EXPECT_EQ(tolmek_get_row_count(frame), 3);
    EXPECT_EQ(text(tolmek_frame_to_json(frame, 0, 10)), c.rows);
    tolmek_free_manager(frame);
  }
  // The columns list sets the frame's column order, whatever order the file stores them in.
  HyperBlockManager* reordered = tolmek_read_native(path.c_str(), R"({"columns": ["s", "a"]})");
  ASSERT_NE(reordered, nullptr);
  EXPECT_EQ(text(tolmek_get_schema_json(reordered)),
            R"({"columns":[{"name":"s","type":"Utf8"},{"name":"a","type":"Int64"}]})");
  tolmek_free_manager(reordered);

  const std::string empty = dir.file("empty.tlmk");
  // A native file with a schema but no row groups gives a frame of zero rows that still has its
  // column.
  craft::write_file(empty, craft::native_file({{"a", craft::Int64}}, {}));
  HyperBlockManager* none = tolmek_read_native(empty.c_str(), "{}");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(tolmek_get_row_count(none), 0);
  EXPECT_EQ(text(tolmek_get_schema_json(none)), R"({"columns":[{"name":"a","type":"Int64"}]})");
  tolmek_free_manager(none);
}

TEST(NullAwareIo, ReadNativeRefusesBadRequestsAndDamagedFiles) {
  TempDir dir;
  const std::string good = dir.file("good.tlmk");
  {
    HyperBlockManager* frame = frame_of_json("{\"a\":1,\"s\":\"x\"}\n{\"a\":2,\"s\":\"y\"}\n");
    // The file is written from a real frame, so each damaged copy below differs from valid bytes
    // in one place only.
    ASSERT_EQ(tolmek_to_tlmk(frame, good.c_str()), 1);
    tolmek_free_manager(frame);
  }
  // The first column's data stream ends with the zstd content checksum: change its last byte.
  std::string bytes = read_all(good);
  // data_at is where the first column's data stream starts. Its length sits in the 8 bytes just
  // before it and is copied in the machine's byte order.
  const std::size_t data_at = 3 + 8 + 4 + 2 + 1 + 8;
  std::uint64_t data_len = 0;
  std::memcpy(&data_len, bytes.data() + data_at - 8, 8);
  std::string bad_checksum = bytes;
  // XOR with 0x5A changes the stream's last byte, so the decompressor's checksum check fails.
  bad_checksum[data_at + data_len - 1] ^= 0x5A;

  // Footer Int64, chunk Float64.
  const std::string wrong_type = craft::row_group_header(1, 1) +
                                 craft::chunk(0, craft::Float64, std::vector<double>{1.5}) +
                                 craft::footer({{"a", craft::Int64}}, 1);
  // The footer states a total of 5, while the file holds two values in one chunk.
  const std::string wrong_total = craft::row_group_header(2, 1) +
                                  craft::chunk(0, craft::Int64, std::vector<std::int64_t>{1, 2}) +
                                  craft::footer({{"a", craft::Int64}}, 5);
  struct Case {
    std::string name, bytes;
    const char* options;
    std::string message;
  };
  // Each case must return null and print exactly one line that holds its expected text. The last
  // case is plain text with no native layout.
  for (const Case& c : std::vector<Case>{
           {"missing_column.tlmk", bytes, R"({"columns": ["a", "b"]})", "Column 'b' not found"},
           {"twice.tlmk", bytes, R"({"columns": ["a", "a"]})", "Column 'a' named twice"},
           {"unknown_key.tlmk", bytes, R"({"cols": ["a"]})", "unknown field `cols`"},
           {"checksum.tlmk", bad_checksum, "{}", "Error decompressing data"},
           {"wrong_type.tlmk", wrong_type, "{}", "holds a Float64 chunk, the footer says Int64"},
           {"wrong_total.tlmk", wrong_total, "{}", "the footer states 5"},
           {"not_native.tlmk", "hello, world", "{}", "[TolmeK Native] Read failed"}}) {
    const std::string path = dir.file(c.name);
    craft::write_file(path, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_read_native(path.c_str(), c.options), nullptr) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
  }
  // A missing file and a null path also give null; their output is captured but not checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_read_native(dir.file("absent.tlmk").c_str(), nullptr), nullptr);
  EXPECT_EQ(tolmek_read_native(nullptr, nullptr), nullptr);
  testing::internal::GetCapturedStderr();
}
