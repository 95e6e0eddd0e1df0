// The buffered output file of the Parquet writer.
#include "common/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace tolmek::parquet {

namespace {
constexpr std::size_t kBufferBytes = 4 << 20;
}  // namespace

OutputFile::~OutputFile() {
  if (fd_.valid()) (void)flush();  // the descriptor closes after this body
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_error_message(errno));
  OutputFile file;
  file.fd_ = std::move(fd);
  file.buffer_.reserve(kBufferBytes);
  return file;
}

Status OutputFile::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_message(errno));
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
  if (!fd_.valid()) return fail("file is closed");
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
  if (!fd_.valid()) return fail("file is closed");
  Status flushed = flush();
  if (::close(fd_.release()) != 0 && flushed) return fail(os_error_message(errno));
  return flushed;
}

}  // namespace tolmek::parquet
