// The bulk CSV conversion: its return codes, pattern handling, per-file row order, the re-tuned
// engine configuration and the named reader threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/engine_config.hpp"
#include "formats/native/reader.hpp"
#include "convert/bulk_csv.hpp"
#include "support/temp_dir.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

constexpr const char* kSchema = R"({"column_names":["id","name"],"column_types":["Int64","Utf8"]})";
constexpr const char* kConfig = R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":64})";
// The same options with a small memory ratio: a 1 GiB budget, not turbo, so the channel is bounded.
constexpr const char* kBoundedConfig =
    R"({"delimiter":44,"quote_char":34,"has_header":true,"chunk_size":64,"target_ram_ratio":0.001})";

// A CSV text with a header and ids first .. first + rows - 1.
std::string csv_rows(std::int64_t first, int rows) {
  std::string text = "id,name\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(first + i) + ",n" + std::to_string(i) + "\n";
  return text;
}

std::vector<std::int64_t> ids_in(const std::string& path) {
  auto reader = TlmkReader::open(path);
  EXPECT_TRUE(reader.has_value()) << path;
  if (!reader) return {};
  auto head = reader->read_head(reader->footer().total_rows);
  EXPECT_TRUE(head.has_value());
  return head ? head->columns.at("id").ints : std::vector<std::int64_t>{};
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(BulkCopy, ReaderPoolSizeFollowsConfiguredThreads) {
  const std::map<std::uint64_t, std::size_t> cases{
      {0, 1},  {2, 1},  {3, 2},  {5, 2},  {6, 3},   {8, 3},   {9, 3},   {10, 4},
      {14, 4}, {15, 5}, {20, 5}, {21, 8}, {30, 8},  {31, 10}, {45, 10}, {46, 20},
      {70, 20}, {71, 23}, {100, 33}};
  for (const auto& [threads, size] : cases) EXPECT_EQ(reader_pool_size(threads), size) << threads;
}

// Every file's rows arrive, each file's rows in file order; many small chunks per file.
TEST(BulkCopy, ConvertsEveryMatchKeepingEachFilesOrder) {
  TempDir dir;
  for (int f = 0; f < 4; ++f) dir.write("part_" + std::to_string(f) + ".csv", csv_rows(f * 1000, 300));
  dir.write("other.csv", csv_rows(9000, 5));
  for (const char* config : {kConfig, kBoundedConfig}) {
    const std::string out = dir.file("out.tlmk");
    ASSERT_EQ(tolmek_hyper_copy_v3(dir.file("part_*.csv").c_str(), out.c_str(), kSchema, config), 1200);
    if (config == kBoundedConfig) EXPECT_FALSE(global_config_snapshot().turbo);
    std::map<std::int64_t, std::vector<std::int64_t>> per_file;
    for (std::int64_t id : ids_in(out)) per_file[id / 1000].push_back(id % 1000);
    ASSERT_EQ(per_file.size(), 4u);
    for (const auto& [file, ids] : per_file) {
      ASSERT_EQ(ids.size(), 300u) << file;
      for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<std::int64_t>(i));
    }
  }
}

struct PatternCase {
  std::string mask;           // relative to the temp directory
  std::vector<std::string> files;
  std::int64_t expected;      // rows: 10 per matching file
};

TEST(BulkCopy, PatternsSelectFiles) {
  const std::vector<PatternCase> cases{
      {"part*.csv", {"part1.csv", "part.csv", "apart1.csv", "part1.txt"}, 20},
      {"ab*ba", {"aba", "abba", "ab", "ba", "abxba"}, 30},
      {"one.csv", {"one.csv", "one.csv2"}, 10},  // one named file, without "*"
      {"gone.csv", {"one.csv"}, 0},             // a named file that does not exist
      {"*.none", {"a.csv"}, 0},                 // no match
  };
  for (const PatternCase& c : cases) {
    TempDir dir;
    for (const std::string& name : c.files) dir.write(name, csv_rows(0, 10));
    std::filesystem::create_directory(dir.file("part_dir.csv"));  // directories never match
    const std::string out = dir.file("out.tlmk");
    EXPECT_EQ(tolmek_hyper_copy_v3(dir.file(c.mask).c_str(), out.c_str(), kSchema, kConfig),
              c.expected)
        << c.mask;
    EXPECT_EQ(exists(out), c.expected > 0) << c.mask;
  }
}

TEST(BulkCopy, ReturnCodes) {
  TempDir dir;
  dir.write("a.csv", csv_rows(0, 10));
  dir.write("empty.dat", "");
  dir.write("many.txt", csv_rows(0, 2000));  // far more 64-byte chunks than a bounded queue holds
  const std::string in = dir.file("*.csv"), out = dir.file("out.tlmk"), empty = dir.file("empty.dat"),
                    many = dir.file("many.txt");
  const char bad_utf8[] = {'\xff', '\0'};
  struct Case {
    const char* name;
    const char* pattern;
    const char* output;
    const char* schema;
    const char* config;
    std::int64_t code;
  };
  const std::string missing_dir = dir.file("missing/*.csv"), missing_out = dir.file("missing/out.tlmk");
  const std::vector<Case> cases{
      {"null pattern", nullptr, out.c_str(), kSchema, kConfig, -1},
      {"invalid pattern", bad_utf8, out.c_str(), kSchema, kConfig, -1},
      {"null output", in.c_str(), nullptr, kSchema, kConfig, -2},
      {"null schema", in.c_str(), out.c_str(), nullptr, kConfig, -3},
      {"not a schema", in.c_str(), out.c_str(), R"({"column_names":["id"]})", kConfig, -3},
      {"null config", in.c_str(), out.c_str(), kSchema, nullptr, -4},
      {"config not JSON", in.c_str(), out.c_str(), kSchema, "{nope", -4},
      {"config lacks keys", in.c_str(), out.c_str(), kSchema, R"({"target_ram_ratio":0.5})", -4},
      {"missing directory", missing_dir.c_str(), out.c_str(), kSchema, kConfig, -5},
      {"read fails", in.c_str(), out.c_str(),
       R"({"column_names":["id","name"],"column_types":["Int64"]})", kConfig, -6},
      // The writer is created before any reader starts: a schema it refuses is -7 whatever the
      // input, also one with more blocks than the bounded queue holds.
      {"writer refuses schema", empty.c_str(), out.c_str(),
       R"({"column_names":["id","xTMK0"],"column_types":["Int64","Utf8"]})", kConfig, -7},
      {"writer refuses schema, many blocks", many.c_str(), out.c_str(),
       R"({"column_names":["id","xTMK0"],"column_types":["Int64","Utf8"]})", kBoundedConfig, -7},
      {"missing output directory", in.c_str(), missing_out.c_str(), kSchema, kConfig, -9},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const std::int64_t code = tolmek_hyper_copy_v3(c.pattern, c.output, c.schema, c.config);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.name;
    std::filesystem::remove(out);
  }
}

// A configuration that is not a CsvReaderConfig is refused only after the engine configuration
// was recomputed (and printed) with the caller's memory ratio.
TEST(BulkCopy, BadConfigurationStillRetunesTheEngine) {
  TempDir dir;
  dir.write("a.csv", csv_rows(0, 3));
  testing::internal::CaptureStdout();
  const std::int64_t code = tolmek_hyper_copy_v3(dir.file("*.csv").c_str(), dir.file("o").c_str(),
                                                 kSchema, R"({"target_ram_ratio": 0.25})");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, -4);
  EXPECT_NE(printed.find("[tolmeK] System Detected:"), std::string::npos) << printed;
  const EngineConfig tuned = global_config_snapshot();
  EXPECT_EQ(tuned.memory_budget, compute_engine_config(SystemProfile::detect(), true, 0.25).memory_budget);

  testing::internal::CaptureStdout();
  EXPECT_EQ(tolmek_hyper_copy_v3(dir.file("*.csv").c_str(), dir.file("o").c_str(), kSchema, "[1"), -4);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[tolmeK]"), std::string::npos);
  EXPECT_EQ(global_config_snapshot().memory_budget,
            compute_engine_config(SystemProfile::detect(), false, 0.0).memory_budget);
}

bool thread_named(const std::string& wanted) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) return true;
  }
  return false;
}

// The reader threads are visible under their names while they read (a file large enough to be
// caught at it, converted again until it is). A named pipe is refused, not read.
TEST(BulkCopy, ReaderThreadsAreNamedAndPipesRefused) {
  TempDir dir;
  std::string text = "id,name\n";
  for (int i = 0; text.size() < (8 << 20); ++i) text += std::to_string(i) + ",name" + std::to_string(i) + "\n";
  const std::string csv = dir.write("big.csv", text), out = dir.file("out.tlmk");
  bool seen = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
#if defined(__SANITIZE_THREAD__)
  // Converting real rows again and again makes the oneTBB pipeline's hand-overs, invisible to
  // ThreadSanitizer in the uninstrumented libtbb, report as races: only the refusal runs here.
  deadline = std::chrono::steady_clock::now();
  seen = true;
#endif
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    std::atomic<bool> done{false};
    std::thread convert([&] {
      EXPECT_GT(tolmek_hyper_copy_v3(csv.c_str(), out.c_str(), kSchema, kConfig), 0);
      done = true;
    });
    while (!seen && !done) seen = thread_named("ReaderPool-0");
    convert.join();
  }
  EXPECT_TRUE(seen);
  const std::string fifo = dir.file("pipe.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(tolmek_hyper_copy_v3(fifo.c_str(), out.c_str(), kSchema, kConfig), -6);
}

}  // namespace
