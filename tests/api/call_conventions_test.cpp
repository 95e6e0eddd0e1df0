// The boundary as a host sees it: text results, the per-thread buffer, status values.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tolmek.h"

namespace {
constexpr const char* kVersion = "Tolmek RarazEzoved v4.8 (Safe Buffer + Inference Fix)";
}

// The length check pins the exact byte count on top of the string comparison.
TEST(CallConventions, VersionIsTheExactText) {
  const char* version = tolmek_version();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, kVersion);
  EXPECT_EQ(std::strlen(version), 53u);
}

// Freeing a text result leaves it readable, and a null argument is accepted.
TEST(CallConventions, FreeStringLeavesTheResultReadable) {
  const char* version = tolmek_version();
  tolmek_free_string(const_cast<char*>(version));
  tolmek_free_string(nullptr);
  EXPECT_STREQ(version, kVersion);
}

// Calls that return numbers or handles must not overwrite this thread's text result, so logs still
// reads "[]".
TEST(CallConventions, NumberAndHandleCallsLeaveTheBufferIntact) {
  const char* logs = tolmek_get_quarantine_logs();
  EXPECT_EQ(tolmek_get_row_count(nullptr), -1);
  EXPECT_EQ(tolmek_slice_manager(nullptr, 0, 1), nullptr);
  HyperBlock* block = tolmek_create_block(R"(["x"])", R"(["Int64"])");
  ASSERT_NE(block, nullptr);
  EXPECT_GE(tolmek_append_block(block), 0);
  EXPECT_STREQ(logs, "[]");
  // The next text result on this thread replaces it.
  const char* version = tolmek_version();
  EXPECT_STREQ(version, kVersion);
}

// Each thread's text result stays intact while other threads make calls of their own.
TEST(CallConventions, ResultBuffersOfThreadsAreIndependent) {
  constexpr int kThreads = 8;
  std::barrier sync(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads hold the version text, half the quarantine log, while all the others
      // produce text results of their own.
      const char* mine = t % 2 == 0 ? tolmek_version() : tolmek_get_quarantine_logs();
      // The first barrier makes every thread hold its result before any thread starts calling.
      sync.arrive_and_wait();
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          tolmek_get_row_count(nullptr);
        } else {
          tolmek_free_string(nullptr);
        }
      }
      // The second barrier lets every thread finish its calls before any result is read.
      sync.arrive_and_wait();
      seen[t] = mine;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], t % 2 == 0 ? kVersion : "[]") << t;
}

// An invalid UTF-8 name, or a null name or type list, makes block creation fail with a null
// handle.
TEST(CallConventions, InvalidUtf8TextIsTheInvalidTextFailure) {
  const char bad_name[] = {'c', 'o', 'l', static_cast<char>(0xC3), static_cast<char>(0x28), 0};
  EXPECT_EQ(tolmek_create_block(bad_name, R"(["Int64"])"), nullptr);
  EXPECT_EQ(tolmek_create_block(nullptr, R"(["Int64"])"), nullptr);
  EXPECT_EQ(tolmek_create_block(R"(["a"])", nullptr), nullptr);
}
