#include "common/mapped_file.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace tolmek {

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

MapFailure os_failure(MapFailure::Step step, int error) {
  return MapFailure{step, os_error_text(error), error};
}

}  // namespace

std::expected<MappedFile, MapFailure> MappedFile::open(const std::string& path) {
  MappedFile file;
  file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd_ < 0) return std::unexpected(os_failure(MapFailure::Step::Open, errno));
  struct stat info {};
  if (::fstat(file.fd_, &info) != 0)
    return std::unexpected(os_failure(MapFailure::Step::Map, errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_failure(MapFailure::Step::Map, EISDIR));
  if (info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) >
          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return std::unexpected(MapFailure{MapFailure::Step::Map, "file too large to map"});
  }
  file.size_ = static_cast<std::size_t>(info.st_size);
  if (file.size_ == 0) return file;
  void* mapped = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_, 0);
  if (mapped == MAP_FAILED) {
    file.size_ = 0;
    return std::unexpected(os_failure(MapFailure::Step::Map, errno));
  }
  file.data_ = static_cast<const std::uint8_t*>(mapped);
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { close(); }

void MappedFile::close() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

void MappedFile::release_pages(std::size_t offset, std::size_t length) const {
  if (data_ == nullptr || offset >= size_) return;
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
