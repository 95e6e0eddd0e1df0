// Output paths recognised among input paths by file identity, whatever the spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_identity.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
namespace fs = std::filesystem;

TEST(FileIdentity, OutputAmongInputsBySpellingLinkAndInode) {
  const fixtures::TempDir dir;
  const std::string a = dir.write("a.csv", "x\n1\n"), b = dir.write("b.csv", "x\n2\n");
  fs::create_directories(dir.file("sub"));
  fs::create_symlink(a, dir.file("link.csv"));
  fs::create_hard_link(a, dir.file("hard.csv"));
  const std::vector<std::string> inputs = {b, a};
  struct Case {
    std::string output;
    std::optional<std::string> want;
  };
  // Every spelling of a.csv (the path itself, ./, sub/.., the symlink, the hard link) stats to a's
  // device and inode, so each yields a. a comes second in inputs, so b is checked and passed over
  // first.
  const Case cases[] = {
      {a, a},
      {dir.file("./a.csv"), a},
      {dir.file("sub/../a.csv"), a},
      {dir.file("link.csv"), a},
      {dir.file("hard.csv"), a},
      {b, b},
      {dir.file("new.csv"), std::nullopt},
      {dir.file("missing/new.csv"), std::nullopt},
      {dir.file("sub"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(output_among_inputs(c.output, inputs), c.want) << c.output;
  EXPECT_EQ(output_among_inputs(a, {}), std::nullopt);
  // Relative spellings from the working folder.
  const fs::path here = fs::current_path();
  // Relative paths are resolved against the working folder, so the test moves into the temporary
  // folder and back. The input spelled through sub/ and the link is returned as given, not as a.
  fs::current_path(dir.file(""));
  EXPECT_EQ(output_among_inputs("./a.csv", inputs), a);
  EXPECT_EQ(output_among_inputs("a.csv", std::vector<std::string>{"sub/../link.csv"}), "sub/../link.csv");
  fs::current_path(here);
}
