// JSON bytes, Arrow batches and the handshake exports as a host calls them.
#include <gtest/gtest.h>

#include <string>

#include "support/arrow_builder.hpp"
#include "tolmek.h"

using tolmek::fixtures::ArrowBuilder;

namespace {

const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

TEST(IngestApi, JsonBytesGiveAFrameOfEveryRecord) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "{\"id\":" + std::to_string(i) + ",\"name\":\"n\"}\n";
  HyperBlockManager* frame = tolmek_read_json_bytes(bytes_of(text), text.size());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(tolmek_get_row_count(frame), 5000);
  tolmek_free_manager(frame);
}

// Objects and arrays have no column type of their own: such a field loads as an Int64 column of
// zeros, as the header says.
TEST(IngestApi, NestedJsonValuesLoadAsInt64Zeros) {
  const std::string text =
      "{\"id\":1,\"obj\":{\"x\":5},\"list\":[7,8]}\n{\"id\":2,\"obj\":{\"x\":6},\"list\":[9]}\n";
  HyperBlockManager* frame = tolmek_read_json_bytes(bytes_of(text), text.size());
  ASSERT_NE(frame, nullptr);
  const char* schema = tolmek_get_schema_json(frame);
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(std::string(schema),
            R"({"columns":[{"name":"id","type":"Int64"},{"name":"obj","type":"Int64"},{"name":"list","type":"Int64"}]})");
  const char* rows = tolmek_manager_to_json(frame, 10);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(std::string(rows), R"([{"id":1,"list":0,"obj":0},{"id":2,"list":0,"obj":0}])");
  tolmek_free_manager(frame);
}

TEST(IngestApi, JsonFailuresPrintOneLineOrNothing) {
  const std::string blank = "\n\n";
  const std::string array = "[{\"a\":1}]";
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_read_json_bytes(nullptr, 4), nullptr);
  EXPECT_EQ(tolmek_read_json_bytes(bytes_of(array), 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_read_json_bytes(bytes_of(blank), blank.size()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Error] Read 0 rows! JSON format might be wrong.\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_read_json_bytes(bytes_of(array), array.size()), nullptr);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message.rfind("[TolmeK Error] Schema Inference Failed: Expected JSON record to be an "
                          "object, found array", 0), 0u) << message;
  EXPECT_EQ(message.back(), '\n');
}

TEST(IngestApi, ArrowBatchBecomesAFrameAndIsReleasedOnce) {
  ArrowBuilder b;
  ArrowArray* root = b.struct_root(
      3, {b.array(3, {nullptr, b.values<int64_t>({1, 2, 3})}),
          b.array(3, {nullptr, b.values<double>({0.5, 1.5, 2.5})}),
          b.array(3, {nullptr, b.bitmap({1, 0, 1})}), b.array(3, b.texts({"a", "b", "c"}))});
  ArrowSchema* schema = b.schema("+s", "", {b.schema("l", "id"), b.schema("g", "x"),
                                            b.schema("b", "ok"), b.schema("u", "name")});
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
  EXPECT_EQ(tolmek_ingest_arrow_stream(untouched, nullptr), nullptr);
  EXPECT_EQ(tolmek_ingest_arrow_stream(nullptr, c.schema("+s")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.root_releases, 0);
  EXPECT_NE(untouched->release, nullptr);
  untouched->release(untouched);
}

TEST(IngestApi, HandshakePrintsTheBanner) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(tolmek_legacy_ping("host-1"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n[VELD CORE] --- DIRECT CONNECTION ESTABLISHED ---\n"
            "[VELD CORE] Received Handshake from: host-1\n"
            "[VELD CORE] Memory reserved for Zero-Copy Ingestion.\n"
            "[VELD CORE] tolmeK Engine v3.7 ready to receive pointers.\n"
            "[VELD CORE] ----------------------------------------\n\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tolmek_legacy_ping(nullptr), -1);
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
  for (const Case& c : {Case{"{}", "{}", true}, Case{nullptr, "{}", false},
                        Case{"{}", nullptr, false}, Case{"\xff", "{}", false}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_ingest_buffer(nullptr, 0, c.layout, c.options), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warns ? warning : "");
  }
}
