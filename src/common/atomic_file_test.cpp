// Outputs published by rename: what the target and its folder hold after a commit, after a drop
// and for targets that are links or not regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Opens the output, writes `bytes` and commits it or drops it.
void write(const std::string& target, const std::string& bytes, bool commit) {
  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file.has_value()) << target << ": " << os_error_text(file.error());
  ASSERT_TRUE(file->write_all(bytes.data(), bytes.size()));
  if (commit) ASSERT_TRUE(file->commit());
}

}  // namespace

// Commit publishes; a drop leaves the old bytes (or no file) and no temporary file, whether the
// target existed or not.
TEST(AtomicFile, CommitPublishesAndDropLeavesTheTarget) {
  const fixtures::TempDir dir;
  struct Case {
    const char* old_bytes;  // null: no file at the target
    bool commit;
    const char* want;  // null: still no file
  };
  const Case cases[] = {
      {nullptr, true, "new"},
      {nullptr, false, nullptr},
      {"old", true, "new"},
      {"old", false, "old"},
  };
  for (const Case& c : cases) {
    const std::string target = dir.file("out.bin");
    fs::remove(target);
    if (c.old_bytes != nullptr) dir.write("out.bin", c.old_bytes);
    write(target, "new", c.commit);
    if (c.want == nullptr) {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{});
    } else {
      EXPECT_EQ(read_all(target), c.want);
      EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"out.bin"});
    }
  }
}

// Until commit the bytes sit in a hidden file beside the target, named after it.
TEST(AtomicFile, WritesToAHiddenFileBesideTheTarget) {
  const fixtures::TempDir dir;
  const std::string target = dir.write("data.csv", "old");
  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file.has_value());
  const fs::path temp = file->temp_path();
  EXPECT_EQ(temp.parent_path(), fs::path(target).parent_path());
  EXPECT_TRUE(temp.filename().string().starts_with(".data.csv."));
  ASSERT_TRUE(file->write_all("new", 3));
  EXPECT_EQ(read_all(temp), "new");
  EXPECT_EQ(read_all(target), "old");
  ASSERT_TRUE(file->commit());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(file->commit());  // closed once committed
}

// A replaced file keeps its mode bits; a new one gets 0666 less the umask.
TEST(AtomicFile, ModeOfTheReplacedFileIsKept) {
  const fixtures::TempDir dir;
  const std::string kept = dir.write("kept.bin", "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  write(kept, "new", true);
  struct stat info{};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  const mode_t mask = ::umask(022);
  write(dir.file("fresh.bin"), "new", true);
  ::umask(mask);
  ASSERT_EQ(::stat(dir.file("fresh.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Through a symlink (also one that points at a file in another folder, by a relative path) the
// file it points at is replaced and the link stays; a dangling link gets its file created.
TEST(AtomicFile, SymlinkTargetIsReplacedBehindTheLink) {
  const fixtures::TempDir dir;
  fs::create_directories(dir.file("real"));
  const std::string real = dir.write("real/file.bin", "old");
  fs::create_symlink("real/file.bin", dir.file("link.bin"));
  fs::create_symlink("link.bin", dir.file("link2.bin"));
  fs::create_symlink("real/none.bin", dir.file("dangling.bin"));
  for (const char* link : {"link.bin", "link2.bin"}) {
    write(dir.file(link), link, true);
    EXPECT_TRUE(fs::is_symlink(dir.file(link)));
    EXPECT_EQ(read_all(real), link);
  }
  write(dir.file("link.bin"), "dropped", false);
  EXPECT_EQ(read_all(real), "link2.bin");
  write(dir.file("dangling.bin"), "made", true);
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling.bin")));
  EXPECT_EQ(read_all(dir.file("real/none.bin")), "made");
  EXPECT_EQ(names_in(dir.file("real")), (std::vector<std::string>{"file.bin", "none.bin"}));
}

// A target that is not a regular file is written in place: no temporary file, never renamed over.
TEST(AtomicFile, NonRegularTargetIsWrittenDirectly) {
  const fixtures::TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader on the FIFO, so that opening it for writing does not wait.
  const UniqueFd reader_end(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader_end.valid());
  for (const std::string& target : {std::string("/dev/null"), fifo}) {
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file.has_value()) << target;
    EXPECT_EQ(file->temp_path(), "") << target;
    EXPECT_TRUE(file->write_all("x", 1)) << target;
    EXPECT_TRUE(file->commit()) << target;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  char got = 0;
  EXPECT_EQ(::read(reader_end.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"pipe"});
  if (fs::exists("/dev/full")) {
    auto full = AtomicFile::create("/dev/full");
    ASSERT_TRUE(full.has_value());
    auto written = full->write_all("x", 1);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), ENOSPC);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }
}

// Targets that cannot be created fail as opening them would, leaving nothing behind.
TEST(AtomicFile, UncreatableTargetsGiveTheSystemsError) {
  const fixtures::TempDir dir;
  const std::string plain = dir.write("plain.txt", "x");
  struct Case {
    std::string target;
    int error;
  };
  const Case cases[] = {
      {"", ENOENT},
      {dir.file("missing/out.bin"), ENOENT},
      {plain + "/out.bin", ENOTDIR},
      {dir.file(""), EISDIR},
  };
  for (const Case& c : cases) {
    auto file = AtomicFile::create(c.target);
    ASSERT_FALSE(file.has_value()) << c.target;
    EXPECT_EQ(file.error(), c.error) << c.target;
  }
  EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"plain.txt"});
}
