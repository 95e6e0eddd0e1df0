#include "common/mapped_file.hpp"

#include "common/input_file.hpp"
#include "common/mapping_guard.hpp"
#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace tolmek {

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

MapFailure os_failure(MapFailure::Step step, int error) {
  return MapFailure{step, os_error_text(error), error};
}

std::int64_t mtime_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::string changed_text(const std::string& path, const char* how) {
  return fmt::format("{} changed while it was read (it {})", path, how);
}

}  // namespace

std::expected<MappedFile, MapFailure> MappedFile::open(const std::string& path) {
  MappedFile file;
  file.fd_ = open_input(path);
  if (file.fd_ < 0) return std::unexpected(os_failure(MapFailure::Step::Open, errno));
  struct stat info {};
  if (::fstat(file.fd_, &info) != 0)
    return std::unexpected(os_failure(MapFailure::Step::Map, errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_failure(MapFailure::Step::Map, EISDIR));
  if (auto refusal = special_file_refusal(path, info.st_mode))
    return std::unexpected(MapFailure{MapFailure::Step::Open, std::move(*refusal)});
  if (info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) >
          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return std::unexpected(MapFailure{MapFailure::Step::Map, "file too large to map"});
  }
  file.path_ = path;
  file.opened_mtime_ns_ = mtime_ns(info);
  file.size_ = static_cast<std::size_t>(info.st_size);
  if (file.size_ == 0) return file;
  void* mapped = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_, 0);
  if (mapped == MAP_FAILED) {
    file.size_ = 0;
    return std::unexpected(os_failure(MapFailure::Step::Map, errno));
  }
  file.data_ = static_cast<const std::uint8_t*>(mapped);
  file.guard_slot_ = mapping_guard::register_range(file.data_, file.size_);
  if (file.guard_slot_ < 0) {
    // Unguarded, a shrinking file would end the process: read it into memory instead.
    if (auto failure = file.copy_into_memory())
      return std::unexpected(MapFailure{MapFailure::Step::Map, std::move(*failure)});
  }
  return file;
}

// Replaces the file mapping by an anonymous one holding the file's bytes, read with pread.
std::optional<std::string> MappedFile::copy_into_memory() {
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return os_error_text(errno);
  data_ = static_cast<const std::uint8_t*>(memory);
  auto* out = static_cast<std::uint8_t*>(memory);
  for (std::size_t done = 0; done < size_;) {
    const ssize_t got = ::pread(fd_, out + done, size_ - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_error_text(errno);
    if (got == 0) return changed_text(path_, "shrank");
    done += static_cast<std::size_t>(got);
  }
  ::mprotect(memory, size_, PROT_READ);
  return std::nullopt;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_slot_(std::exchange(other.guard_slot_, -1)),
      path_(std::move(other.path_)),
      opened_mtime_ns_(other.opened_mtime_ns_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_slot_ = std::exchange(other.guard_slot_, -1);
    path_ = std::move(other.path_);
    opened_mtime_ns_ = other.opened_mtime_ns_;
  }
  return *this;
}

// The destructor only reads the members: readers on other threads (a parse pipeline's workers)
// may have read them last, and their hand-over back to the owner goes through oneTBB, whose
// synchronisation ThreadSanitizer cannot see; writes here would be reported as races.
MappedFile::~MappedFile() { release(); }

void MappedFile::release() const {
  // The slot goes first: once the range is unmapped its addresses may be handed out again.
  mapping_guard::unregister_range(guard_slot_);
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

void MappedFile::close() {
  release();
  guard_slot_ = -1;
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

bool MappedFile::damaged() const { return mapping_guard::damaged(guard_slot_); }

Status MappedFile::check_unchanged() const {
  if (fd_ < 0) return {};
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(os_error_text(errno));
  const auto now = static_cast<std::size_t>(info.st_size);
  if (info.st_nlink == 0) return fail(changed_text(path_, "was removed"));
  if (now < size_ || damaged()) return fail(changed_text(path_, "shrank"));
  if (now > size_) return fail(changed_text(path_, "grew"));
  if (mtime_ns(info) != opened_mtime_ns_) return fail(changed_text(path_, "was rewritten"));
  return {};
}

void MappedFile::release_pages(std::size_t offset, std::size_t length) const {
  // A copy in anonymous memory would lose its bytes, not just leave the resident set.
  if (data_ == nullptr || guard_slot_ < 0 || offset >= size_) return;
  const std::size_t end = length > size_ - offset ? size_ : offset + length;
  const std::size_t page = page_size();
  const std::size_t first = (offset + page - 1) / page * page;  // first page wholly inside
  const std::size_t last = end == size_ ? end : end / page * page;
  if (last <= first) return;
  // Advice only: a failure leaves the pages resident, which is harmless.
  ::madvise(const_cast<std::uint8_t*>(data_) + first, last - first, MADV_DONTNEED);
}

void MappedFile::advise_sequential() const {
  if (data_ != nullptr) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_SEQUENTIAL);
}

}  // namespace tolmek
