// JSON bytes, JSON files, Arrow batches and the handshake exports as a host calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/arrow_builder.hpp"
#include "support/temp_dir.hpp"
#include "tolmek.h"

using tolmek::fixtures::ArrowBuilder;
using tolmek::fixtures::TempDir;

namespace {

// Views the string's characters as the unsigned bytes the C readers take. The pointer stays valid
// only while `text` lives unchanged, and the length is passed separately as text.size().
const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

TEST(IngestApi, JsonBytesGiveAFrameOfEveryRecord) {
  std::string text;
  // Builds 5000 newline-ended objects with ids 0 to 4999, so a row count of 5000 shows that every
  // line became a row.
  for (int i = 0; i < 5000; ++i) text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\"}\n";
  HyperBlockManager* frame = tolmek_read_json_bytes(bytes_of(text), text.size());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(tolmek_get_row_count(frame), 5000);
  // The frame belongs to the caller until tolmek_free_manager; each test here frees every frame it
  // gets back.
  tolmek_free_manager(frame);
}

// Objects and arrays have no column type of their own: such a field loads as an Int64 column of
// zeros, as the header says.
TEST(IngestApi, NestedJsonValuesLoadAsInt64Zeros) {
  // Both records nest an object under obj and an array under list, so the two columns hold no
  // scalar of any JSON type.
  const std::string text =
      "{\"id\":1,\"obj\":{\"x\":5},\"list\":[7,8]}\n{\"id\":2,\"obj\":{\"x\":6},\"list\":[9]}\n";
  HyperBlockManager* frame = tolmek_read_json_bytes(bytes_of(text), text.size());
  ASSERT_NE(frame, nullptr);
  const char* schema = tolmek_get_schema_json(frame);
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(std::string(schema),
            R"({"columns":[{"name":"id","type":"Int64"},{"name":"obj","type":"Int64"},{"name":"list","type":"Int64"}]})");
  // The limit of 10 is above the two rows, so both rows are returned.
  const char* rows = tolmek_manager_to_json(frame, 10);
  ASSERT_NE(rows, nullptr);
  // Row objects list their keys alphabetically (id, list, obj), not in the schema's first-seen
  // order, and both nested fields read back as 0.
  EXPECT_EQ(std::string(rows), R"([{"id":1,"list":0,"obj":0},{"id":2,"list":0,"obj":0}])");
  tolmek_free_manager(frame);
}

TEST(IngestApi, JsonFailuresPrintOneLineOrNothing) {
  const std::string blank = "\n\n";
  const std::string array = "[{\"a\":1}]";
  testing::internal::CaptureStderr();
  // A null pointer or a zero length is refused before any parsing and prints nothing, even when
  // the bytes behind it are valid.
  EXPECT_EQ(tolmek_read_json_bytes(nullptr, 4), nullptr);
  EXPECT_EQ(tolmek_read_json_bytes(bytes_of(array), 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  // Text of blank lines only parses to zero records; that counts as a failure and is reported as
  // exactly this one line.
  EXPECT_EQ(tolmek_read_json_bytes(bytes_of(blank), blank.size()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Error] Read 0 rows! JSON format might be wrong.\n");

  testing::internal::CaptureStderr();
  // The bytes reader does not unpack a top-level array, so its first record is the array itself.
  // Only the start of the message is fixed here, and the message must end in its single newline.
  EXPECT_EQ(tolmek_read_json_bytes(bytes_of(array), array.size()), nullptr);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message.rfind("[TolmeK Error] Schema Inference Failed: Expected JSON record to be an "
                          "object, found array", 0), 0u) << message;
  EXPECT_EQ(message.back(), '\n');
}

// The schema and every row of a frame read from a JSON file, or the failure's stderr.
std::string read_json_file_shown(const char* path, const char* options) {
  // Stderr is captured around the read alone. Text printed by a successful read therefore leads
  // the result, and a failure's message follows the "null, printed: " marker.
  testing::internal::CaptureStderr();
  HyperBlockManager* frame = tolmek_read_json_file(path, options);
  const std::string printed = testing::internal::GetCapturedStderr();
  if (frame == nullptr) return "null, printed: " + printed;
  // Joins the schema text and then up to 1000 rows with no separator, so one comparison covers the
  // schema and every row.
  std::string shown = tolmek_get_schema_json(frame);
  shown += tolmek_manager_to_json(frame, 1000);
  tolmek_free_manager(frame);
  return printed + shown;
}

TEST(IngestApi, JsonFilesOfEitherLayoutGiveTheSameWidenedFrame) {
  std::vector<std::string> records;
  for (int i = 0; i < 200; ++i) {
    // Row 194 holds the only fractional amount and row 3 the only numeric tag. The expected
    // Float64 and Utf8 types show that records this far in still decide a column's type.
    const std::string amount = i == 194 ? "2.5" : std::to_string(i);
    const std::string tag = i == 3 ? "7" : "\"t\"";
    records.push_back("{\"amount\":" + amount + ",\"tag\":" + tag + ",\"meta\":{\"k\":[" +
                      std::to_string(i) + "]}}");
  }
  // Record 5 has only nulls and no meta field. It must change no column's type and still count as
  // a row.
  records[5] = R"({"tag":null,"amount":null})";
  std::string lines, array = "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The NDJSON text puts a blank line after each record, and the array text is pretty-printed
    // with commas. Both layouts must give byte-identical output.
    lines += records[i] + "\n\n";
    array += (i > 0 ? ",\n  " : "  ") + records[i];
  }
  TempDir dir;
  const std::string from_lines = read_json_file_shown(dir.write("a.ndjson", lines).c_str(), nullptr);
  // A null options pointer and "{}" are both accepted as "no options".
  const std::string from_array = read_json_file_shown(dir.write("a.json", array + "\n]\n").c_str(), "{}");
  EXPECT_EQ(from_lines, from_array);
  // Once amount is Float64, row 0 prints its amount as 0.0, and meta is kept as the escaped text
  // of its JSON value.
  EXPECT_EQ(from_lines.rfind(R"({"columns":[{"name":"amount","type":"Float64"},{"name":"tag","type":"Utf8"},{"name":"meta","type":"Json"}]})"
                             R"([{"amount":0.0,"meta":"{\"k\":[0]}","tag":"t"},)", 0), 0u) << from_lines.substr(0, 300);
  // Row 3's numeric tag comes back as the string "7" in the widened Utf8 column.
  EXPECT_NE(from_lines.find(R"({"amount":3.0,"meta":"{\"k\":[3]}","tag":"7"})"), std::string::npos);
  EXPECT_NE(from_lines.find(R"({"amount":2.5,"meta":"{\"k\":[194]}","tag":"t"})"), std::string::npos);
  // dir.file only names a.json, which was already written above. The columns option then keeps
  // just tag.
  const std::string tag_only = read_json_file_shown(dir.file("a.json").c_str(), R"({"columns":["tag"]})");
  EXPECT_EQ(tag_only.rfind(R"({"columns":[{"name":"tag","type":"Utf8"}]}[{"tag":"t"},)", 0), 0u) << tag_only.substr(0, 100);
  // An empty top-level array, with spaces around it, is a valid file that gives no columns and no
  // rows.
  EXPECT_EQ(read_json_file_shown(dir.write("e.json", " [ ]\n").c_str(), nullptr), R"({"columns":[]}[])");
}

TEST(IngestApi, JsonFileFailuresPrintOneLine) {
  TempDir dir;
  const std::string bad_line = dir.write("bad.ndjson", "{\"a\":1}\n\n{\"a\":2,}\n");
  const std::string bad_record = dir.write("bad.json", "[{\"a\":1},\n 5]");
  const std::string good = dir.write("good.json", "{\"a\":1}");
  const std::string missing = dir.file("missing.json");
  struct Case {
    const char* path;
    const char* options;
    std::string printed_start;
  };
  // Only the start of each message is pinned, because the parser's and the system's texts that
  // follow are not fixed. The options cases show that options are parsed as JSON with columns as
  // the only key.
  const std::vector<Case> cases = {
      {bad_line.c_str(), nullptr, "[TolmeK Error] JSON Parse Error: Not valid JSON: "},
      {bad_record.c_str(), nullptr, "[TolmeK Error] JSON Parse Error: Expected JSON record to be an object, found integer 5 at line 2 (record 2)\n"},
      {missing.c_str(), "{}", "[TolmeK Error] Failed to open JSON file '" + missing + "': "},
      {nullptr, "{}", "[TolmeK Error] Invalid path: Null pointer\n"},
      {good.c_str(), R"({"limit":3})", "[TolmeK Error] Invalid JSON reader options: unknown field `limit`, expected `columns`\n"},
      {good.c_str(), "{", "[TolmeK Error] Invalid JSON reader options: "},
      {good.c_str(), R"({"columns":["b"]})", "[TolmeK Error] Column 'b' is in no record\n"},
  };
  for (const Case& c : cases) {
    const std::string shown = read_json_file_shown(c.path, c.options);
    // Every case must fail, and the helper marks a null frame with this prefix.
    ASSERT_EQ(shown.rfind("null, printed: ", 0), 0u) << shown;
    // 15 is the length of "null, printed: ", so what is left is exactly what the read printed.
    const std::string printed = shown.substr(15);
    EXPECT_EQ(printed.substr(0, c.printed_start.size()), c.printed_start) << printed;
    // The first newline must be the last character, so each failure prints one line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  }
  EXPECT_NE(read_json_file_shown(bad_line.c_str(), nullptr).find(" at line 3\n"), std::string::npos);
}

TEST(IngestApi, ArrowBatchBecomesAFrameAndIsReleasedOnce) {
  ArrowBuilder b;
  // Three rows in four child columns. The first three children pass a null validity buffer, and
  // the third holds a bitmap of values.
  ArrowArray* root = b.struct_root(
      3, {b.array(3, {nullptr, b.values<int64_t>({1, 2, 3})}),
          b.array(3, {nullptr, b.values<double>({0.5, 1.5, 2.5})}),
          b.array(3, {nullptr, b.bitmap({1, 0, 1})}), b.array(3, b.texts({"a", "b", "c"}))});
  // The children's format letters l, g, b and u are Arrow's int64, float64, boolean and utf8. The
  // root "+s" is a struct.
  ArrowSchema* schema = b.schema("+s", "", {b.schema("l", "id"), b.schema("g", "x"),
                                            b.schema("b", "ok"), b.schema("u", "name")});
  // A successful call takes over the array: the root is released exactly once, and its release
  // pointer is cleared.
  HyperBlockManager* frame = tolmek_ingest_arrow_stream(root, schema);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(tolmek_get_row_count(frame), 3);
  EXPECT_EQ(b.root_releases, 1);
  EXPECT_EQ(root->release, nullptr);
  EXPECT_NE(schema->release, nullptr);  // the schema stays the host's
  tolmek_free_manager(frame);
}

TEST(IngestApi, ArrowFailuresPrintTheBridgeMessage) {
  ArrowBuilder b;
  ArrowArray* root = b.struct_root(1, {b.array(1, {nullptr, b.values<int64_t>({1})}),
                                       b.array(1, {nullptr, b.values<int32_t>({2})})});
  // "i" is Arrow's int32, which the bridge refuses. The batch is still released once on this
  // failure path.
  ArrowSchema* schema = b.schema("+s", "", {b.schema("l", "id"), b.schema("i", "small")});
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_ingest_arrow_stream(root, schema), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Arrow Bridge Error] Unsupported Arrow Type for ingestion: Int32\n");
  EXPECT_EQ(b.root_releases, 1);

  // A null pointer: nothing printed, the array not taken.
  ArrowBuilder c;
  ArrowArray* untouched = c.struct_root(0, {});
  testing::internal::CaptureStderr();
  // When either pointer is null, the call returns before taking anything. The caller must then
  // release the array itself, as done at the end.
  EXPECT_EQ(tolmek_ingest_arrow_stream(untouched, nullptr), nullptr);
  EXPECT_EQ(tolmek_ingest_arrow_stream(nullptr, c.schema("+s")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.root_releases, 0);
  EXPECT_NE(untouched->release, nullptr);
  untouched->release(untouched);
}

TEST(IngestApi, HandshakePrintsTheBanner) {
  testing::internal::CaptureStdout();
  // Returns 1 and prints the banner to stdout, naming the id the caller passed.
  EXPECT_EQ(tolmek_legacy_ping("host-1"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n[VELD CORE] --- DIRECT CONNECTION ESTABLISHED ---\n"
            "[VELD CORE] Received Handshake from: host-1\n"
            "[VELD CORE] Memory reserved for Zero-Copy Ingestion.\n"
            "[VELD CORE] tolmeK Engine v3.7 ready to receive pointers.\n"
            "[VELD CORE] ----------------------------------------\n\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tolmek_legacy_ping(nullptr), -1);
  // Both a null pointer and the single byte 0xFF give -1 and print nothing.
  EXPECT_EQ(tolmek_legacy_ping("\xff"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(IngestApi, IngestBufferWarnsOnlyForValidTextsAndReturnsNull) {
  const std::string warning =
      "[TolmeK] Warning: Layout parsing via JSON not fully wired in v0.1 API wrapper.\n";
  struct Case {
    const char* layout;
    const char* options;
    bool warns;
  };
  // Only the case where both layout and options are present and readable prints the warning, and
  // every case returns null.
  for (const Case& c : {Case{"{}", "{}", true}, Case{nullptr, "{}", false},
                        Case{"{}", nullptr, false}, Case{"\xff", "{}", false}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_ingest_buffer(nullptr, 0, c.layout, c.options), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warns ? warning : "");
  }
}
