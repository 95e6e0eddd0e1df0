// The buffered output file of the Parquet writer.
#include "common/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolmek::parquet {

namespace {
constexpr std::size_t kBufferBytes = 4 << 20;

std::string os_error(int code) { return std::strerror(code); }
}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      position_(other.position_),
      buffer_(std::move(other.buffer_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    position_ = other.position_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    (void)flush();
    ::close(fd_);
  }
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  OutputFile file;
  file.fd_ = fd;
  file.buffer_.reserve(kBufferBytes);
  return file;
}

Status OutputFile::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Status OutputFile::flush() {
  if (buffer_.empty()) return {};
  Status status = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return status;
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return fail("file is closed");
  position_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferBytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= kBufferBytes / 2) return write_all(bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status OutputFile::close() {
  if (fd_ < 0) return fail("file is closed");
  Status flushed = flush();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && flushed) return fail(os_error(errno));
  return flushed;
}

}  // namespace tolmek::parquet
