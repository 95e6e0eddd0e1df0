/*
 * Tests MappedFile against files that change after mapping, against a full guard table and against
 * paths that are no regular file. Each test writes its files in a TempDir, opens them with
 * MappedFile::open and checks bytes(), damaged(), check_unchanged() or the MapFailure.
 */
#include "common/mapped_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "common/mapping_guard.hpp"
#include "support/temp_dir.hpp"

namespace tolmek {
namespace {

using fixtures::TempDir;

// Reads every byte, so each page of a mapping is touched.
std::uint64_t byte_sum(std::span<const std::uint8_t> bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0});
}

// A file that changes after it was mapped: the mapping reads on (zeros where the file lost its
// pages, no SIGBUS) and check_unchanged names the change.
TEST(MappedFile, AFileThatChangesUnderTheMappingIsReportedNotFatal) {
  TempDir dir;
  const std::string bytes(1 << 20, 'x');
  const auto shrink = [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); };
  const auto grow = [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 2 << 20), 0); };
  const auto remove = [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); };
  const auto rewrite = [](const std::string& p) {
    // Leaves the access time and sets the modification time to 12345 seconds, so only the mtime
    // check can fire.
    const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  // Only the shrink case faults: truncating to 100 bytes drops pages the sum then touches, while
  // growing, unlinking and retiming leave every mapped page backed.
  const struct { const char* name; void (*change)(const std::string&); const char* how; bool damaged; } cases[] = {
      {"shrink",  +shrink,  "shrank",       true},
      {"grow",    +grow,    "grew",         false},
      {"remove",  +remove,  "was removed",  false},
      {"rewrite", +rewrite, "was rewritten", false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write(std::string(c.name) + ".csv", bytes);
    auto file = MappedFile::open(path);
    ASSERT_TRUE(file) << file.error().reason;
    ASSERT_TRUE(file->check_unchanged());
    c.change(path);
    const std::uint64_t sum = byte_sum(file->bytes());  // touches every page
    EXPECT_EQ(file->damaged(), c.damaged) << c.name;
    // Zeros stand in for the lost pages, so the sum falls below that of the 1 MiB of 'x'.
    if (c.damaged) EXPECT_LT(sum, byte_sum({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    auto unchanged = file->check_unchanged();
    ASSERT_FALSE(unchanged) << c.name;
    EXPECT_EQ(unchanged.error(), path + " changed while it was read (it " + c.how + ")");
  }
}

// With every guard slot taken the file is read into memory: same bytes, no mapping to lose.
TEST(MappedFile, ReadsIntoMemoryWhenNoGuardSlotIsFree) {
  TempDir dir;
  const std::string path = dir.write("held.csv", std::string(10000, 'y'));
  std::vector<int> held;
  // Claims slots until register_range returns -1, so open finds none free and copies the file into
  // anonymous memory.
  for (int slot; (slot = mapping_guard::register_range(&held, 1)) >= 0;) held.push_back(slot);
  auto file = MappedFile::open(path);
  for (int slot : held) mapping_guard::unregister_range(slot);
  ASSERT_TRUE(file) << file.error().reason;
  // Returns early for a copy (guard slot -1), which the sum below confirms by still seeing every
  // byte.
  file->release_pages(0, file->size());
  EXPECT_EQ(byte_sum(file->bytes()), 10000u * 'y');
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  // The copy keeps its bytes after the truncation, yet check_unchanged still sees the size drop.
  EXPECT_EQ(byte_sum(file->bytes()), 10000u * 'y');
  EXPECT_FALSE(file->check_unchanged());
}

TEST(MappedFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = dir.file("zero.csv");
  std::filesystem::create_symlink("/dev/zero", zero_link);
  const struct { std::string path; const char* kind; } cases[] = {
      {fifo,      "a FIFO"},
      {"/dev/zero", "a character device"},
      {zero_link, "a character device"},
  };
  for (const auto& c : cases) {
    auto file = MappedFile::open(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error().step, MapFailure::Step::Open);
    EXPECT_EQ(file.error().error, 0);
    // rfind at position 0 checks that the reason starts with this text.
    EXPECT_EQ(file.error().reason.rfind(c.path + " is not a regular file (" + c.kind + ")", 0), 0u)
        << file.error().reason;
  }
}

}  // namespace
}  // namespace tolmek
