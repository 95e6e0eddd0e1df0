// Outputs published by rename: the temporary file, the links followed and the commit.
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <utility>

namespace tolmek {

namespace {

// The kernel's own limit on symlinks followed while resolving one path.
constexpr int kMaxLinks = 40;
// The part of the target's name kept in the temporary name, so that the latter stays within
// NAME_MAX (255 bytes) with its dot, suffix and ".tmp".
constexpr std::size_t kNameBytesKept = 200;

struct SplitPath {
  std::string folder;  // "." for a bare name, "/" for a name in the root
  std::string name;    // empty for a path that ends in '/'
};

SplitPath split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The path a write to `path` lands on: symlinks in its last component followed, as open() would
// follow them. A path that does not exist (or cannot be looked at) is returned as it is; a link
// to a file that does not exist yet gives that file's path, where open(O_CREAT) would create it.
std::expected<std::string, int> follow_links(std::string path) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t size = ::readlink(path.c_str(), link, sizeof link);
    if (size < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(size) == sizeof link) return std::unexpected(ENAMETOOLONG);
    std::string next(link, static_cast<std::size_t>(size));
    path = next.starts_with('/') ? std::move(next) : split_path(path).folder + "/" + next;
  }
  return std::unexpected(ELOOP);
}

// A suffix no other writer picks at the same time: random bits, the process and a counter.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  unsigned random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%08x%x%x", random, static_cast<unsigned>(::getpid()),
                counter.fetch_add(1, std::memory_order_relaxed));
  return text;
}

// Opens a new temporary file beside `name` in `folder`; its path and descriptor.
std::expected<std::pair<std::string, UniqueFd>, int> create_temp(const SplitPath& target) {
  const std::string stem = target.name.substr(0, kNameBytesKept);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = target.folder + "/." + stem + "." + unique_suffix() + ".tmp";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return std::pair{std::move(path), std::move(fd)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Syncs a folder so that a rename in it survives a crash. File systems that cannot sync a folder
// (EINVAL) have nothing to sync; other failures are not reported either: the rename has
// happened and cannot be taken back, so the output is published.
void sync_folder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      position_(std::exchange(other.position_, 0)),
      writeback_from_(std::exchange(other.writeback_from_, 0)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::exchange(other.target_, {})) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    abandon();
    fd_ = std::move(other.fd_);
    position_ = std::exchange(other.position_, 0);
    writeback_from_ = std::exchange(other.writeback_from_, 0);
    temp_ = std::exchange(other.temp_, {});
    target_ = std::exchange(other.target_, {});
  }
  return *this;
}

std::expected<AtomicFile, int> AtomicFile::create(const std::string& target) {
  if (target.empty()) return std::unexpected(ENOENT);
  auto resolved = follow_links(target);
  if (!resolved) return std::unexpected(resolved.error());
  const SplitPath split = split_path(*resolved);
  struct stat info {};
  const bool exists = ::stat(resolved->c_str(), &info) == 0;
  AtomicFile file;
  if (split.name.empty() || (exists && !S_ISREG(info.st_mode))) {
    // A device, a FIFO or a folder: written in place (a folder then fails with EISDIR).
    file.fd_ = UniqueFd(::open(resolved->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.fd_.valid()) return std::unexpected(errno);
    return file;
  }
  // A file the caller may not write is refused, as opening it for writing would be, even though
  // the folder would let a rename replace it.
  if (exists && ::faccessat(AT_FDCWD, resolved->c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected(errno);
  auto temp = create_temp(split);
  if (!temp) return std::unexpected(temp.error());
  file.temp_ = std::move(temp->first);
  file.fd_ = std::move(temp->second);
  file.target_ = std::move(*resolved);
  // The replaced file keeps its permissions; a new one has 0666 less the umask from open().
  if (exists && ::fchmod(file.fd_.get(), info.st_mode & 07777) != 0) return std::unexpected(errno);
  return file;
}

OsStatus AtomicFile::write_all(const void* data, std::size_t size, std::size_t* written) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  OsStatus status;
  while (done < size) {
    const ssize_t n = ::write(fd_.get(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = std::unexpected(n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  position_ += done;
  start_writeback();
  return status;
}

void AtomicFile::start_writeback() {
  if (temp_.empty() || position_ - writeback_from_ < kWritebackBytes) return;
  // Asks the kernel to start writing what is written so far, without waiting: the disk works
  // while the writer produces the rest, and the sync of commit() is left with little to do.
  // Advice only: a kernel or file system that declines changes nothing but the timing.
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                          static_cast<off_t>(position_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
  writeback_from_ = position_;
}

OsStatus AtomicFile::commit() {
  if (!fd_.valid()) return std::unexpected(EBADF);
  if (temp_.empty()) {
    // Written in place: only the close can still report a failed write.
    if (::close(fd_.release()) != 0 && errno != EINTR) return std::unexpected(errno);
    return {};
  }
  OsStatus status;
  if (::fsync(fd_.get()) != 0) status = std::unexpected(errno);
  if (::close(fd_.release()) != 0 && errno != EINTR && status) status = std::unexpected(errno);
  if (status && ::rename(temp_.c_str(), target_.c_str()) != 0) status = std::unexpected(errno);
  if (!status) {
    abandon();
    return status;
  }
  temp_.clear();
  sync_folder(split_path(target_).folder);
  return {};
}

void AtomicFile::abandon() {
  fd_ = UniqueFd();
  if (!temp_.empty()) (void)::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace tolmek
