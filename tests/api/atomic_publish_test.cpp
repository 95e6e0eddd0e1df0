// Outputs are published atomically: a writer killed with SIGKILL at any moment of its write leaves
// the target byte for byte as it was (or absent when there was none), and a writer that fails
// leaves the old target and no temporary file.
//
// Each writer runs in a child: this test binary started again with TOLMEK_PUBLISH_WRITER naming
// the writer (the C interface), or the tool. The parent waits until the child's temporary file
// appears (or has grown), waits a little longer, kills the child and looks at the target.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "tolmek.h"

namespace fs = std::filesystem;
using namespace tolmek::fixtures;

namespace {

constexpr const char* kSchema = R"({"column_names":["id","x","t"],"column_types":["Int64","Float64","Utf8"]})";
constexpr const char* kCsvConfig = R"({"delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": 4194304})";
constexpr int kRows = 2'000'000;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A CSV file of `rows` rows whose values compress badly, so that every output takes a while.
void write_big_csv(const std::string& path, int rows) {
  std::ofstream out(path, std::ios::binary);
  std::string text = "id,x,t\n";
  std::uint64_t state = 12345;
  char number[32];
  for (int i = 0; i < rows; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    text += std::to_string(i);
    text += ',';
    text.append(number, std::to_chars(number, number + sizeof number, state >> 11).ptr);
    text += ".5,s";
    text.append(number, std::to_chars(number, number + sizeof number, state % 999983).ptr);
    text += '\n';
    if (text.size() > (1 << 20)) {
      out << text;
      text.clear();
    }
  }
  out << text;
}

// The temporary files of `target` in its folder (".{name}.*").
std::vector<fs::path> temp_files(const std::string& target) {
  const fs::path path(target);
  const std::string prefix = "." + path.filename().string() + ".";
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// The size of the file at path, -1 when there is none.
std::intmax_t size_of(const fs::path& path) {
  std::error_code error;
  const auto bytes = fs::file_size(path, error);
  return error ? -1 : static_cast<std::intmax_t>(bytes);
}

// Bytes of new output so far: the largest temporary file of `target`, or the target itself once
// its size is no longer `old_size` (a writer that writes in place); -1 before any output.
std::intmax_t output_bytes(const std::string& target, std::intmax_t old_size) {
  std::intmax_t size = -1;
  for (const fs::path& temp : temp_files(target)) size = std::max(size, size_of(temp));
  const std::intmax_t in_place = size_of(target);
  return in_place != old_size ? std::max(size, in_place) : size;
}

// When the kill comes: once the temporary file holds at least `grown` bytes, then after `wait`.
struct Moment {
  std::intmax_t grown;
  std::chrono::milliseconds wait;
  bool old_target;  // whether the target exists beforehand
};

const Moment kMoments[] = {
    {0, std::chrono::milliseconds(0), true},
    {0, std::chrono::milliseconds(40), false},
    {0, std::chrono::milliseconds(250), true},
    {1 << 20, std::chrono::milliseconds(0), true},
};

// The shared input: a big CSV file and the native file made from it.
class AtomicPublish : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_THREAD__)
    return;  // see SetUp
#endif
    dir_ = std::make_unique<TempDir>();
    write_big_csv(dir_->file("big.csv"), kRows);
    HyperBlockManager* frame = tolmek_load_manager_csv(dir_->file("big.csv").c_str(), kSchema, kCsvConfig);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(tolmek_to_tlmk(frame, dir_->file("big.tlmk").c_str()), 1);
    tolmek_free_manager(frame);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // Loads of millions of rows through the CSV reader's oneTBB pipeline: libtbb is not
    // instrumented, so the blocks handed between its stages report as races that
    // tests/tsan.supp cannot match. The publishing itself is single-threaded.
    GTEST_SKIP() << "large oneTBB pipelines report false races under ThreadSanitizer";
#endif
  }

  // Runs the writer `spawn` starts once to the end, then again for each moment, killing it then.
  // A killed writer leaves the target as it was, or (killed after it published) the whole output.
  static void kill_at_moments(const std::string& what, const std::string& target,
                              const std::function<pid_t()>& spawn) {
    fs::remove(target);
    ASSERT_EQ(wait_child(spawn()), 0) << what;
    const std::string whole = read_all(target);
    ASSERT_FALSE(whole.empty()) << what;
    EXPECT_TRUE(temp_files(target).empty()) << what;
    int killed_mid_write = 0;
    for (const Moment& moment : kMoments) {
      const std::string old = "old bytes of " + what + "\n";
      fs::remove(target);
      if (moment.old_target) std::ofstream(target, std::ios::binary) << old;
      const std::intmax_t old_size = size_of(target);
      const pid_t pid = spawn();
      ASSERT_GT(pid, 0) << what;
      int status = 0;
      bool ended = false;
      while (!(ended = (status = try_wait_child(pid)) != kStillRunning) &&
             output_bytes(target, old_size) < moment.grown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!ended) {
        std::this_thread::sleep_for(moment.wait);
        const bool mid_write =
            !temp_files(target).empty() || size_of(target) != static_cast<std::intmax_t>(whole.size());
        ::kill(pid, SIGKILL);
        status = wait_child(pid);
        if (status == 128 + SIGKILL && mid_write) ++killed_mid_write;
      }
      const std::string at = what + ", killed at " + std::to_string(moment.grown) + " bytes + " +
                             std::to_string(moment.wait.count()) + " ms";
      const bool exists = fs::exists(target);
      const std::string now = read_all(target);
      if (status == 128 + SIGKILL) {
        // A temporary file may stay after a kill; this test removes it.
        const bool as_before = moment.old_target ? exists && now == old : !exists;
        EXPECT_TRUE(as_before || now == whole) << at << ": the target holds " << now.size() << " bytes";
        for (const fs::path& temp : temp_files(target)) fs::remove(temp);
      } else {
        // Finished before the kill: the whole output is published, and nothing else is left.
        EXPECT_EQ(status, 0) << at;
        EXPECT_TRUE(now == whole) << at;
        EXPECT_TRUE(temp_files(target).empty()) << at;
      }
    }
    EXPECT_GT(killed_mid_write, 0) << what << ": no child was killed while writing";
  }

  static pid_t spawn_writer(const std::string& writer, const std::string& target) {
    return spawn_test_child("AtomicPublishChild.Run", {"TOLMEK_PUBLISH_WRITER=" + writer,
                                                 "TOLMEK_PUBLISH_DIR=" + dir_->file(""),
                                                 "TOLMEK_PUBLISH_TARGET=" + target});
  }

  static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> AtomicPublish::dir_;

}  // namespace

// The body of every child: runs one writer and exits 0 when it succeeded. Skipped when not a child.
TEST(AtomicPublishChild, Run) {
  const char* writer = std::getenv("TOLMEK_PUBLISH_WRITER");
  if (writer == nullptr) GTEST_SKIP() << "runs only as a child of the AtomicPublish tests";
  const std::string name = writer, dir = std::getenv("TOLMEK_PUBLISH_DIR");
  const std::string target = std::getenv("TOLMEK_PUBLISH_TARGET");
  const std::string csv = dir + "/big.csv", tlmk = dir + "/big.tlmk";
  int64_t code = 0;
  if (name == "csv" || name == "tlmk") {
    HyperBlockManager* frame = tolmek_load_manager_csv(csv.c_str(), kSchema, kCsvConfig);
    if (frame != nullptr) {
      code = name == "csv" ? tolmek_to_csv(frame, target.c_str()) : tolmek_to_tlmk(frame, target.c_str());
    }
  } else if (name == "parquet") {
    code = tolmek_export_to_parquet(tlmk.c_str(), target.c_str());
  } else if (name == "bulk") {
    code = tolmek_hyper_copy_v3(csv.c_str(), target.c_str(), kSchema, kCsvConfig);
  }
  std::fflush(nullptr);
  std::_Exit(code > 0 ? 0 : 1);
}

// Every writer of the C interface, killed at several moments of its write.
TEST_F(AtomicPublish, KilledWriterLeavesTheTarget) {
  struct Writer {
    const char* name;
    const char* target;
  };
  const Writer writers[] = {
      {"csv", "out.csv"},
      {"tlmk", "out.tlmk"},
      {"parquet", "out.parquet"},
      {"bulk", "bulk.tlmk"},
  };
  for (const Writer& w : writers) {
    const std::string target = dir_->file(w.target);
    kill_at_moments(w.name, target, [&] { return spawn_writer(w.name, target); });
  }
}

#ifdef TOLMEK_CLI
// The tool's convert, killed at several moments of its write.
TEST_F(AtomicPublish, KilledToolLeavesTheTarget) {
  const std::string target = dir_->file("k.tlmk");
  const std::string csv = dir_->file("big.csv");
  kill_at_moments("tolmek convert", target, [&] {
    return spawn_child(TOLMEK_CLI, {TOLMEK_CLI, "convert", csv, target});
  });
}

// A conversion that fails part way (a damaged row group) leaves a good Parquet file as it was,
// and nothing beside it.
TEST(FailedPublish, DamagedInputLeavesTheParquetTarget) {
  const TempDir dir;
  const std::string csv = dir.write("small.csv", "id,x,t\n1,1.5,a\n2,2.5,b\n3,3.5,c\n");
  HyperBlockManager* frame = tolmek_load_manager_csv(csv.c_str(), kSchema, kCsvConfig);
  ASSERT_NE(frame, nullptr);
  const std::string flip = dir.file("flip.tlmk"), good = dir.file("y.parquet");
  ASSERT_EQ(tolmek_to_tlmk(frame, flip.c_str()), 1);
  tolmek_free_manager(frame);
  ASSERT_EQ(tolmek_export_to_parquet(flip.c_str(), good.c_str()), 1);
  const std::string before = read_all(good);
  {
    std::fstream damaged(flip, std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(26);
    damaged.write("\0\0\0\0", 4);
  }
  const std::string err = dir.file("stderr.txt");
  const std::string command = std::string(TOLMEK_CLI) + " convert '" + flip + "' '" + good + "' 2>'" + err + "'";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(read_all(err).find("converting " + flip + " to Parquet failed"), std::string::npos) << read_all(err);
  EXPECT_EQ(read_all(good), before);
  EXPECT_EQ(tolmek_export_to_parquet(flip.c_str(), good.c_str()), -3);
  EXPECT_EQ(read_all(good), before);
  EXPECT_TRUE(temp_files(good).empty());
}
#endif
