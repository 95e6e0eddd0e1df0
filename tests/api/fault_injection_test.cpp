// Faults on the load, write and export paths: a full disk (/dev/full and a small tmpfs), outputs
// that cannot be written (a missing directory, a file where a directory is expected, a read-only
// mount, an immutable file) and a memory limit. Each call must return its failure value and must
// not leave a file that reads as complete; where a target existed it keeps its bytes.
//
// Cases that change the process (mount namespace, address-space limit) run in a child: the test
// binary started again with TOLMEK_FAULT_CHILD naming the case, which then runs only that case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tlmk_craft.hpp"
#include "tolmek.h"

using tolmek::fixtures::spawn_test_child;
using tolmek::fixtures::TempDir;
using tolmek::fixtures::wait_child;
namespace craft = tolmek::fixtures::tlmk;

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

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// When `old` is given: the target still holds exactly those bytes and its folder holds nothing
// else (no temporary file was left). Returns the complaint, empty when all is well.
std::string check_kept(const std::string& target, const std::optional<std::string>& old,
                       const std::string& writer) {
  if (!old) return {};
  if (read_all(target) != *old) return writer + " changed the target";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
    if (entry.path() != target) return writer + " left " + entry.path().string();
  }
  return {};
}

// Every writer aimed at target fails and leaves nothing that reads as complete; with `old`, the
// target keeps those bytes and no temporary file stays. Returns the first complaint, empty when
// all is well.
std::string check_writes_fail(HyperBlockManager* frame, const std::string& source_tlmk,
                              const std::string& target, const std::optional<std::string>& old = {}) {
  const int64_t rows = tolmek_get_row_count(frame);
  if (int64_t code = tolmek_to_tlmk(frame, target.c_str()); code > 0) return "tolmek_to_tlmk gave " + std::to_string(code);
  if (reads_complete(target, rows)) return "tolmek_to_tlmk left a complete file";
  if (auto kept = check_kept(target, old, "tolmek_to_tlmk"); !kept.empty()) return kept;
  if (int64_t code = tolmek_to_csv(frame, target.c_str()); code > 0) return "tolmek_to_csv gave " + std::to_string(code);
  if (auto kept = check_kept(target, old, "tolmek_to_csv"); !kept.empty()) return kept;
  if (int64_t code = tolmek_export_to_parquet(source_tlmk.c_str(), target.c_str()); code > 0) {
    return "tolmek_export_to_parquet gave " + std::to_string(code);
  }
  if (auto kept = check_kept(target, old, "tolmek_export_to_parquet"); !kept.empty()) return kept;
  tolmek_reset();
  HyperBlock* block = tolmek_create_block(R"(["id"])", R"(["Int64"])");
  tolmek_append_block(block);
  if (int64_t code = tolmek_write_parquet(target.c_str()); code > 0) return "tolmek_write_parquet gave " + std::to_string(code);
  tolmek_reset();
  return check_kept(target, old, "tolmek_write_parquet");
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

// Limits the address space to what is mapped now and `headroom` bytes more.
void limit_address_space(std::uint64_t headroom) {
  std::uint64_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = pages * sysconf(_SC_PAGESIZE) + headroom;
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) skip("setrlimit refused");
}

// The cases run in a child.
[[noreturn]] void child_case(const std::string& name) {
  if (name == "unreadable_input") {
    // Root reads every file: the child gives root up before the bulk copy.
    const std::string dir = std::getenv("TOLMEK_FAULT_DIR");
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      skip("cannot give up root");
    }
    const char* config = R"({"delimiter": 44, "quote_char": 34, "has_header": true, "chunk_size": 65536})";
    const int64_t code = tolmek_hyper_copy_v3((dir + "/part_*.csv").c_str(), (dir + "/out.tlmk").c_str(), kSchema, config);
    finish(code == -6 ? "" : "tolmek_hyper_copy_v3 gave " + std::to_string(code));
  }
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
    if (name == "read_only") finish(check_writes_fail(frame, source, mounted + "/out.tlmk"));
    // The disk fills up while the temporary file grows: the old target is kept.
    const std::string target = mounted + "/out.tlmk";
    const std::string old(1000, 'o');
    std::ofstream(target, std::ios::binary) << old;
    finish(check_writes_fail(frame, source, target, old));
  }
  if (name == "memory_limit") {
    // Loads, writes and exports with little address space beyond what is mapped now: the calls
    // may fail, but only with their failure values (an abort ends the child and fails).
    const std::string big = write_csv(dir, 400000);
    limit_address_space(std::uint64_t{48} << 20);
    for (int i = 0; i < 4; ++i) {
      HyperBlockManager* loaded = load(big);
      if (loaded != nullptr) {
        // A failed write leaves the target as it was: start from none, so that a complete file
        // can only come from this write.
        const std::string out = dir.file("big.tlmk");
        std::filesystem::remove(out);
        const int64_t code = tolmek_to_tlmk(loaded, out.c_str());
        if (code != 1 && reads_complete(out, tolmek_get_row_count(loaded))) finish("failed write left a complete file");
        (void)tolmek_export_to_parquet(out.c_str(), dir.file("big.parquet").c_str());
        tolmek_free_manager(loaded);
      }
    }
    finish({});
  }
  if (name == "hostile_inputs") {
    // A native file of one row whose stream inflates to 2 GiB, and a CSV file of a million
    // columns, read with 1.5 GiB of address space beyond what is mapped now: the bomb fails with
    // the failure values, the wide file loads.
    const std::string bomb = dir.write(
        "bomb.tlmk", craft::row_group_header(1, 1) +
                         craft::raw_chunk(0, craft::Int64, craft::zstd_zeros(std::uint64_t{2} << 30, false)) +
                         craft::footer({{"x", craft::Int64}}, 1));
    constexpr int kWide = 1000000;
    std::string header, row, names = "[", types = "[";
    for (int c = 0; c < kWide; ++c) {
      const char* comma = c + 1 < kWide ? "," : "";
      header += "c" + std::to_string(c) + comma;
      row += std::string("1") + comma;
      names += "\"c" + std::to_string(c) + "\"" + comma;
      types += std::string("\"Int64\"") + comma;
    }
    const std::string wide = dir.write("wide.csv", header + "\n" + row + "\n" + row + "\n");
    const std::string schema = R"({"column_names":)" + names + R"(],"column_types":)" + types + "]}";
    limit_address_space(std::uint64_t{3} << 29);
    if (tolmek_read_head(bomb.c_str(), 1) != nullptr) finish("the bomb's head was read");
    if (tolmek_query_sql(bomb.c_str(), "SELECT * LIMIT 1") != nullptr) finish("the bomb was queried");
    if (tolmek_export_to_parquet(bomb.c_str(), dir.file("bomb.parquet").c_str()) > 0) finish("the bomb was exported");
    HyperBlockManager* loaded = tolmek_load_manager_csv(wide.c_str(), schema.c_str(), "");
    if (loaded == nullptr) finish("the wide file did not load");
    if (tolmek_get_row_count(loaded) != 2) finish("the wide file gave " + std::to_string(tolmek_get_row_count(loaded)) + " rows");
    tolmek_free_manager(loaded);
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

// A bulk copy whose second file cannot be read returns -6 and publishes nothing, though rows of
// the first file reached the writer: the target keeps its bytes and no temporary file stays.
TEST(FaultInjection, FailedBulkReadLeavesTheTarget) {
  TempDir dir;
  std::string rows = "id,x,t\n";
  for (int i = 0; i < 5000; ++i) rows += std::to_string(i) + "," + std::to_string(i) + ".5,s\n";
  dir.write("part_a.csv", rows);
  const std::string unreadable = dir.write("part_b.csv", rows);
  const std::string target = dir.write("out.tlmk", "old bytes");
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  std::filesystem::permissions(target, std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                                           ~std::filesystem::perms::group_exec & ~std::filesystem::perms::others_exec);
  std::filesystem::permissions(dir.file(""), std::filesystem::perms::all);
  const int status = wait_child(spawn_test_child("FaultChild.Run", {"TOLMEK_FAULT_CHILD=unreadable_input", "TOLMEK_FAULT_DIR=" + dir.file("")}));
  if (status == kSkip) GTEST_SKIP() << "cannot give up root here (see the child's message)";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_all(target), "old bytes");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.tlmk", "part_a.csv", "part_b.csv"}));
}

TEST(FaultInjection, DiskFullOnASmallTmpfs) { expect_child("tmpfs_full"); }

TEST(FaultInjection, ReadOnlyMount) { expect_child("read_only"); }

TEST(FaultInjection, HostileInputsStayWithinAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  expect_child("hostile_inputs");
#endif
}

TEST(FaultInjection, MemoryLimitGivesFailureValues) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  expect_child("memory_limit");
#endif
}
