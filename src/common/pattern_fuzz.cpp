// File-name patterns, expanded inside a temporary directory holding a few files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_pattern.hpp"
#include "fuzz_input.hpp"

namespace {

// The directory is made once for the process by the static initializer, with a fixed set of files
// and an empty "sub" directory for patterns to match; if mkdtemp fails, /tmp is used instead.
const std::string& sandbox() {
  static const std::string dir = [] {
    std::string path = (std::filesystem::temp_directory_path() / "tolmek-fuzz-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) return std::string("/tmp");
    for (const char* name : {"a.csv", "part1.csv", "part.csv", "aba", "x y.txt"}) {
      std::ofstream(path + "/" + name) << "1\n";
    }
    std::filesystem::create_directory(path + "/sub");
    return path;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is taken as one text, the pattern tail after the sandbox directory.
  const std::string mask = tolmek::fuzz::split_texts(data, size, 1)[0];
  auto paths = tolmek::expand_pattern_simple(sandbox() + "/" + mask);
  if (paths) {
    for (const std::string& path : *paths) {
      // Trapping turns an empty path in the expansion into a crash the fuzzer reports.
      if (path.empty()) __builtin_trap();
    }
  }
  return 0;
}
