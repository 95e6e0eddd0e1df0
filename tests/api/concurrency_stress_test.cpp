// Sixteen host threads calling the C interface at once: on frames of their own, on shared frames
// only read, on the global frame, and through the writers. Every answer is checked against what
// the thread can know for sure, so the test needs no timing; run it under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "tolmek.h"

using tolmek::fixtures::TempDir;

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 6;
constexpr const char* kSchema = R"({"column_names":["id","x"],"column_types":["Int64","Float64"]})";
constexpr const char* kConfig = R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":64})";

// ids from..from+count-1, x = id / 2; the ids sum to count * (2 * from + count - 1) / 2.
std::string rows_text(int from, int count) {
  std::string text = "id,x\n";
  for (int i = from; i < from + count; ++i) text += std::to_string(i) + "," + std::to_string(i / 2.0) + "\n";
  return text;
}

double id_sum(int from, int count) { return count * (2.0 * from + count - 1) / 2; }

// Runs body(t) on kThreads threads and counts the failures they report.
template <class Body>
int run_threads(Body body) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (!body(t, round)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return failures.load();
}

}  // namespace

TEST(ConcurrencyStress, SeparateFramesLoadComputeWriteAndReadBack) {
  TempDir dir;
  const int failures = run_threads([&](int t, int round) {
    const int from = t * 1000 + round;
    const std::string csv = dir.write("own" + std::to_string(t) + ".csv", rows_text(from, 50));
    HyperBlockManager* frame = tolmek_load_manager_csv(csv.c_str(), kSchema, kConfig);
    if (frame == nullptr) return false;
    bool ok = tolmek_get_row_count(frame) == 50 && tolmek_agg_sum(frame, "id") == id_sum(from, 50);
    const std::string native = dir.file("own" + std::to_string(t) + ".tlmk");
    ok = ok && tolmek_to_tlmk(frame, native.c_str()) == 1;
    ok = ok && tolmek_column_sum(native.c_str(), "id") == id_sum(from, 50);
    const char* head = tolmek_read_head(native.c_str(), 2);
    ok = ok && head != nullptr && nlohmann::json::parse(head).size() == 2;
    tolmek_free_manager(frame);
    return ok;
  });
  EXPECT_EQ(failures, 0);
}

TEST(ConcurrencyStress, SharedFramesAreOnlyRead) {
  TempDir dir;
  const std::string csv = dir.write("shared.csv", rows_text(0, 300));
  HyperBlockManager* shared = tolmek_load_manager_csv(csv.c_str(), kSchema, kConfig);
  ASSERT_NE(shared, nullptr);
  const std::string expected_json = tolmek_manager_to_json(shared, 20);
  const int failures = run_threads([&](int t, int round) {
    bool ok = tolmek_manager_to_json(shared, 20) == expected_json;
    ok = ok && tolmek_agg_sum(shared, "id") == id_sum(0, 300) && tolmek_agg_max(shared, "x") == 149.5;
    HyperBlockManager* slice = tolmek_slice_manager(shared, t * 10 + round, 5);
    ok = ok && slice != nullptr && tolmek_agg_sum(slice, "id") == id_sum(t * 10 + round, 5);
    tolmek_free_manager(slice);
    HyperBlockManager* low = tolmek_filter_compare_scalar(shared, "id", 100, 0, 2, 0.0);
    if (low != nullptr) tolmek_free_manager(low);
    const std::string native = dir.file("shared" + std::to_string(t) + ".tlmk");
    ok = ok && tolmek_to_tlmk(shared, native.c_str()) == 1;
    const char* count = tolmek_query_sql(native.c_str(), "SELECT COUNT(*)");
    ok = ok && count != nullptr && std::string(count) == R"([{"count": 300}])";
    const std::string text = dir.file("shared" + std::to_string(t) + ".csv");
    ok = ok && tolmek_to_csv(shared, text.c_str()) >= 0;
    const std::string shards = dir.file("shards" + std::to_string(t) + ".tlmk");
    ok = ok && tolmek_write_sharded_parquet(shared, shards.c_str(), 100) == 300;
    return ok;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(tolmek_manager_to_json(shared, 20), expected_json);
  tolmek_free_manager(shared);
}

TEST(ConcurrencyStress, GlobalFrameAppendScanWriteAndReset) {
  TempDir dir;
  tolmek_reset();
  const std::string csv = dir.write("global.csv", rows_text(0, 40));
  const int failures = run_threads([&](int t, int round) {
    switch ((t + round) % 4) {
      case 0: {
        HyperBlock* block = tolmek_create_block(R"(["id","x"])", R"(["Int64","Float64"])");
        // An empty block of the same schema is taken; the global frame may hold another
        // schema's rows only if some thread appended one, which none does.
        return block != nullptr && tolmek_append_block(block) >= 0;
      }
      case 1: {
        const int64_t rows = tolmek_scan_csv(csv.c_str(), kSchema, kConfig);
        return rows >= 40 && rows % 40 == 0;
      }
      case 2: {
        const std::string native = dir.file("global" + std::to_string(t) + ".tlmk");
        const int64_t rows = tolmek_write_parquet(native.c_str());
        if (rows == -2) return true;  // the frame was empty at that moment
        if (rows <= 0 || rows % 40 != 0) return false;
        const char* count = tolmek_query_sql(native.c_str(), "SELECT COUNT(*)");
        return count != nullptr &&
               std::string(count) == "[{\"count\": " + std::to_string(rows) + "}]";
      }
      default: tolmek_reset(); return true;
    }
  });
  EXPECT_EQ(failures, 0);
  tolmek_reset();
  EXPECT_EQ(tolmek_scan_csv(csv.c_str(), kSchema, kConfig), 40);
  tolmek_reset();
}
