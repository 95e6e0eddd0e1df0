/*
 * Tests pattern expansion in a per-process temporary folder whose files, directory and symlink are
 * named to fit or miss the masks. Each check looks at which entry names a mask keeps and that
 * every kept path lies in that folder. Plain paths, an unlistable directory, the root and
 * backslash separators are covered too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/file_pattern.hpp"

using namespace tolmek;
namespace fs = std::filesystem;

namespace {

class FilePattern : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::path("tolmek-pattern-" + std::to_string(::getpid()));
    // The directory part_dir.csv and the symlink part_link.csv both fit part*.csv, so their
    // absence from the results shows that only regular files are kept.
    fs::create_directories(dir_ / "part_dir.csv");
    for (const char* name : {"part1.csv", "part.csv", "apart1.csv", "aba", "part2.CSV", "notes.txt"}) {
      std::ofstream(dir_ / name) << "x\n";
    }
    fs::create_symlink(dir_ / "part1.csv", dir_ / "part_link.csv");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names(const std::string& mask) {
    auto paths = expand_pattern_simple((dir_ / mask).string());
    EXPECT_TRUE(paths) << paths.error();
    std::vector<std::string> out;
    for (const auto& path : paths.value_or(std::vector<std::string>{})) {
      EXPECT_EQ(fs::path(path).parent_path(), dir_);
      out.push_back(fs::path(path).filename().string());
    }
    // Results come in listing order, so they are sorted before comparing.
    std::ranges::sort(out);
    return out;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(FilePattern, MasksMatchPrefixAndSuffix) {
  EXPECT_EQ(names("part*.csv"), (std::vector<std::string>{"part.csv", "part1.csv"}));
  EXPECT_EQ(names("ab*ba"), (std::vector<std::string>{"aba"}));  // prefix and suffix overlap
  EXPECT_EQ(names("*.txt"), (std::vector<std::string>{"notes.txt"}));
  // part2.CSV is kept by * but not by part*.csv, since the suffix comparison is case-sensitive.
  EXPECT_EQ(names("*"), (std::vector<std::string>{"aba", "apart1.csv", "notes.txt", "part.csv", "part1.csv",
                                                  "part2.CSV"}));
  EXPECT_EQ(names("p*t*.csv"), (std::vector<std::string>{}));  // a second "*" is an ordinary character
  EXPECT_EQ(names("zzz*"), (std::vector<std::string>{}));
}

TEST_F(FilePattern, PlainPathsAndFailures) {
  const std::string existing = (dir_ / "part1.csv").string();
  EXPECT_EQ(expand_pattern_simple(existing).value(), (std::vector<std::string>{existing}));
  EXPECT_EQ(expand_pattern_simple((dir_ / "missing.csv").string()).value(), (std::vector<std::string>{}));
  auto missing_dir = expand_pattern_simple((dir_ / "nope" / "*.csv").string());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().rfind("Failed to read directory '" + (dir_ / "nope").string() + "': ", 0), 0u);
  // Under the root: the root directory is listed, not an empty path.
  auto root = expand_pattern_simple("/*");
  ASSERT_TRUE(root) << root.error();
  // Each path under the root has its only slash at position 0: it is joined as /name, not //name.
  for (const auto& path : *root) EXPECT_EQ(path.rfind('/'), 0u) << path;
}

TEST_F(FilePattern, BackslashSeparatedPatternsGiveOpenablePaths) {
  // The backslash only separates the mask from its directory. The results are joined with / and
  // must name existing regular files.
  auto paths = expand_pattern_simple(dir_.string() + "\\part*.csv");
  ASSERT_TRUE(paths) << paths.error();
  std::ranges::sort(*paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{(dir_ / "part.csv").string(), (dir_ / "part1.csv").string()}));
  for (const auto& path : *paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
}
