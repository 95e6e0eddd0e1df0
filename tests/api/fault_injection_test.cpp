// Faults on the load, write and export paths: a full disk (/dev/full and a small tmpfs), outputs
// that cannot be written (a missing directory, a file where a directory is expected, a read-only
// mount, an immutable file) and a memory limit. Each call must return its failure value and must
// not leave a file that reads as complete.
//
// Cases that change the process (mount namespace, address-space limit) run in a child: the test
// binary started again with TOLMEK_FAULT_CHILD naming the case, which then runs only that case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "tolmek.h"

using tolmek::fixtures::spawn_test_child;
using tolmek::fixtures::TempDir;
using tolmek::fixtures::wait_child;

namespace {

constexpr const char* kSchema = R"({"column_names":["id","x","t"],"column_types":["Int64","Float64","Utf8"]})";
constexpr int kSkip = 77;

// A CSV file of `rows` rows whose values compress badly, so the native file is large.
std::string write_csv(const TempDir& dir, int rows) {
  std::string text = "id,x,t\n";
  std::uint64_t state = 12345;
  for (int i = 0; i < rows; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    text += std::to_string(i) + "," + std::to_string(state >> 11) + ".5,s" + std::to_string(state % 99991) + "\n";
  }
  return dir.write("input.csv", text);
}

HyperBlockManager* load(const std::string& csv) { return tolmek_load_manager_csv(csv.c_str(), kSchema, ""); }

// Whether the file exists and reads as a native file of `rows` rows.
bool reads_complete(const std::string& path, int64_t rows) {
  const char* count = tolmek_query_sql(path.c_str(), "SELECT COUNT(*)");
  return count != nullptr && std::string(count) == "[{\"count\": " + std::to_string(rows) + "}]";
}

// Every writer aimed at target fails and leaves nothing that reads as complete. Returns the
// first complaint, empty when all is well.
std::string check_writes_fail(HyperBlockManager* frame, const std::string& source_tlmk,
                              const std::string& target) {
  const int64_t rows = tolmek_get_row_count(frame);
  if (int64_t code = tolmek_to_tlmk(frame, target.c_str()); code > 0) return "tolmek_to_tlmk gave " + std::to_string(code);
  if (reads_complete(target, rows)) return "tolmek_to_tlmk left a complete file";
  if (int64_t code = tolmek_to_csv(frame, target.c_str()); code > 0) return "tolmek_to_csv gave " + std::to_string(code);
  if (int64_t code = tolmek_export_to_parquet(source_tlmk.c_str(), target.c_str()); code > 0) {
    return "tolmek_export_to_parquet gave " + std::to_string(code);
  }
  tolmek_reset();
  HyperBlock* block = tolmek_create_block(R"(["id"])", R"(["Int64"])");
  tolmek_append_block(block);
  if (int64_t code = tolmek_write_parquet(target.c_str()); code > 0) return "tolmek_write_parquet gave " + std::to_string(code);
  tolmek_reset();
  return {};
}

// Runs one case in a child process; returns its exit status.
int run_child(const std::string& name) {
  return wait_child(spawn_test_child("FaultChild.Run", {"TOLMEK_FAULT_CHILD=" + name}));
}

void expect_child(const std::string& name) {
  const int status = run_child(name);
  if (status == kSkip) GTEST_SKIP() << name << ": not permitted here (see the child's message)";
  EXPECT_EQ(status, 0) << name;
}

// Enters a mount namespace of its own (a user namespace too when not privileged).
bool private_mounts() {
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

[[noreturn]] void finish(const std::string& complaint) {
  if (!complaint.empty()) std::fprintf(stderr, "FAULT CASE FAILED: %s\n", complaint.c_str());
  std::fflush(nullptr);
  std::_Exit(complaint.empty() ? 0 : 1);
}

[[noreturn]] void skip(const char* why) {
  std::fprintf(stderr, "SKIPPED: %s (%s)\n", why, std::strerror(errno));
  std::fflush(nullptr);
  std::_Exit(kSkip);
}

// The cases run in a child.
[[noreturn]] void child_case(const std::string& name) {
  TempDir dir;
  const std::string csv = write_csv(dir, 20000);
  HyperBlockManager* frame = load(csv);
  if (frame == nullptr) finish("could not load the input");
  const std::string source = dir.file("source.tlmk");
  if (tolmek_to_tlmk(frame, source.c_str()) != 1) finish("could not write the source file");
  const std::string mounted = dir.file("mnt");
  std::filesystem::create_directory(mounted);
  if (name == "tmpfs_full" || name == "read_only") {
    if (!private_mounts()) skip("no private mount namespace");
    if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k") != 0) skip("tmpfs mount refused");
    if (name == "read_only" &&
        mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k") != 0) {
      skip("read-only remount refused");
    }
    finish(check_writes_fail(frame, source, mounted + "/out.tlmk"));
  }
  if (name == "memory_limit") {
    // Loads, writes and exports with little address space beyond what is mapped now: the calls
    // may fail, but only with their failure values (an abort ends the child and fails).
    const std::string big = write_csv(dir, 400000);
    std::uint64_t pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (std::uint64_t{48} << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) skip("setrlimit refused");
    for (int i = 0; i < 4; ++i) {
      HyperBlockManager* loaded = load(big);
      if (loaded != nullptr) {
        const std::string out = dir.file("big.tlmk");
        const int64_t code = tolmek_to_tlmk(loaded, out.c_str());
        if (code != 1 && reads_complete(out, tolmek_get_row_count(loaded))) finish("failed write left a complete file");
        (void)tolmek_export_to_parquet(out.c_str(), dir.file("big.parquet").c_str());
        tolmek_free_manager(loaded);
      }
    }
    finish({});
  }
  finish("unknown case " + name);
}

}  // namespace

// The body of every child case; does nothing in the parent.
TEST(FaultChild, Run) {
  const char* name = std::getenv("TOLMEK_FAULT_CHILD");
  if (name == nullptr) GTEST_SKIP() << "runs only as a child of the fault cases";
  child_case(name);
}

TEST(FaultInjection, DiskFullThroughDevFull) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  HyperBlockManager* frame = load(write_csv(dir, 2000));
  ASSERT_NE(frame, nullptr);
  const std::string source = dir.file("source.tlmk");
  ASSERT_EQ(tolmek_to_tlmk(frame, source.c_str()), 1);
  EXPECT_EQ(check_writes_fail(frame, source, "/dev/full"), "");
  tolmek_free_manager(frame);
}

TEST(FaultInjection, UnwritableTargets) {
  TempDir dir;
  HyperBlockManager* frame = load(write_csv(dir, 100));
  ASSERT_NE(frame, nullptr);
  const std::string source = dir.file("source.tlmk");
  ASSERT_EQ(tolmek_to_tlmk(frame, source.c_str()), 1);
  const std::string plain = dir.write("plain.txt", "x");
  for (const std::string& target : {dir.file("missing/out.tlmk"), plain + "/out.tlmk",
                                    dir.file(""), std::string("/proc/tolmek-out.tlmk")}) {
    EXPECT_EQ(check_writes_fail(frame, source, target), "") << target;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  tolmek_free_manager(frame);
}

TEST(FaultInjection, ImmutableFileIsNotReplaced) {
  TempDir dir;
  HyperBlockManager* frame = load(write_csv(dir, 100));
  ASSERT_NE(frame, nullptr);
  const std::string source = dir.file("source.tlmk");
  ASSERT_EQ(tolmek_to_tlmk(frame, source.c_str()), 1);
  const std::string locked = dir.write("locked.tlmk", "old");
  const int fd = ::open(locked.c_str(), O_RDONLY);
  int flags = 0;
  const bool immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    if (fd >= 0) ::close(fd);
    tolmek_free_manager(frame);
    GTEST_SKIP() << "cannot make a file immutable here: " << std::strerror(errno);
  }
  EXPECT_EQ(check_writes_fail(frame, source, locked), "");
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  tolmek_free_manager(frame);
}

TEST(FaultInjection, DiskFullOnASmallTmpfs) { expect_child("tmpfs_full"); }

TEST(FaultInjection, ReadOnlyMount) { expect_child("read_only"); }

TEST(FaultInjection, MemoryLimitGivesFailureValues) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  expect_child("memory_limit");
#endif
}
