#include "common/file_pattern.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8_text.hpp"

namespace tolmek {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool is_regular_file(const std::string& directory, const dirent* entry) {
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN) return false;  // directories, links and others are skipped
  struct stat info {};
  std::string path = directory;
  path += '/';
  path += entry->d_name;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<std::vector<std::string>> expand_pattern_simple(std::string_view pattern) {
  const std::size_t cut = pattern.find_last_of("/\\");
  std::string directory = cut == std::string_view::npos ? "." : std::string(pattern.substr(0, cut));
  const std::string_view mask = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  // A mask right under the root ("/data*.csv") lists the root directory.
  if (cut == 0) directory = std::string(1, pattern[0]);

  const std::size_t star = mask.find('*');
  if (star == std::string_view::npos) {
    struct stat info {};
    if (stat(std::string(pattern).c_str(), &info) == 0)
      return std::vector<std::string>{std::string(pattern)};
    return std::vector<std::string>{};
  }
  const std::string_view prefix = mask.substr(0, star), suffix = mask.substr(star + 1);

  std::unique_ptr<DIR, DirCloser> listing(opendir(directory.c_str()));
  if (!listing) {
    return fail(
        fmt::format("Failed to read directory '{}': {}", directory, os_error_message(errno)));
  }
  std::vector<std::string> paths;
  while (const dirent* entry = readdir(listing.get())) {
    // Invalid UTF-8 bytes become U+FFFD, so names compare as text.
    const std::string name = utf8_lossy(entry->d_name);
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    if (!is_regular_file(directory, entry)) continue;
    std::string path = directory;
    // Joined by "/" whichever separator the pattern used: the path must open here.
    if (directory != "/") path += '/';
    path += entry->d_name;
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace tolmek
