// The engine's configuration, the system report, reset and the quarantine log, through the C
// interface. ctest runs each test in a process of its own, so "first use" is real here.
#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tolmek.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(EngineRuntime, ConfigIsComputedOnceUnderConcurrentFirstUse) {
  constexpr int kThreads = 8;
  std::barrier sync(kThreads);
  std::vector<std::string> reports(kThreads);
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      sync.arrive_and_wait();
      if (t % 2 == 0) tolmek_init_engine();
      reports[t] = tolmek_get_system_report();
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "[tolmeK] System Detected: "), 1u) << out;
  EXPECT_EQ(count_of(out, "[tolmeK] Profile: "), 1u) << out;
  for (const std::string& report : reports) EXPECT_EQ(report, reports.front());
}

TEST(EngineRuntime, SystemReportPrintsTuningThenAnswersOneLine) {
  ::testing::internal::CaptureStdout();
  const std::string report = tolmek_get_system_report();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[tolmeK] System Detected: "), std::string::npos);
  EXPECT_NE(out.find("| ChunkSize: "), std::string::npos);
  const std::regex shape(
      R"(\{"profile": "[^"]+", "ram_budget_gb": \d+\.\d\d, "threads": \d+, "gpu_detected": (true|false), )"
      R"("io_chunk_mb": (16|32|64), "mode_turbo": (true|false)\})");
  EXPECT_TRUE(std::regex_match(report, shape)) << report;

  // Later calls print nothing more.
  ::testing::internal::CaptureStdout();
  tolmek_init_engine();
  EXPECT_EQ(std::string(tolmek_get_system_report()), report);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(EngineRuntime, ResetEmptiesTheGlobalFrame) {
  HyperBlock* first = tolmek_create_block(R"(["a","b"])", R"(["Int64","Utf8"])");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tolmek_append_block(first), 0);
  // A block of another layout is refused while the global frame has a schema, and consumed.
  HyperBlock* other = tolmek_create_block(R"(["a","c"])", R"(["Int64","Utf8"])");
  EXPECT_EQ(tolmek_append_block(other), -2);
  tolmek_reset();
  tolmek_reset();
  // After a reset the global frame takes any layout again.
  HyperBlock* again = tolmek_create_block(R"(["z"])", R"(["Boolean"])");
  EXPECT_EQ(tolmek_append_block(again), 0);
  EXPECT_EQ(tolmek_append_block(nullptr), -1);
  tolmek_reset();
}

TEST(EngineRuntime, QuarantineLogIsEmptyAndClears) {
  EXPECT_STREQ(tolmek_get_quarantine_logs(), "[]");
  tolmek_clear_quarantine();
  EXPECT_STREQ(tolmek_get_quarantine_logs(), "[]");
}
