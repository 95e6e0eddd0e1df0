// The buffered output file of the Parquet writer.
#include "common/output_file.hpp"

namespace tolmek::parquet {

namespace {
// 4 << 20 is 4 MiB.
constexpr std::size_t kBufferBytes = 4 << 20;
}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path) {
  auto opened = AtomicFile::create(path);
  // The caller gets only the message text; the error number is dropped.
  if (!opened) return fail(os_error_message(opened.error()));
  OutputFile file;
  file.file_ = std::move(*opened);
  // Reserving the full size up front keeps the buffer from reallocating while it fills up to the
  // limit.
  file.buffer_.reserve(kBufferBytes);
  return file;
}

Status OutputFile::write_all(const std::uint8_t* data, std::size_t size) {
  if (auto written = file_.write_all(data, size); !written)
    return fail(os_error_message(written.error()));
  return {};
}

Status OutputFile::flush() {
  if (buffer_.empty()) return {};
  Status status = write_all(buffer_.data(), buffer_.size());
  // The buffer is emptied whether or not the write succeeded.
  buffer_.clear();
  return status;
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (!file_.is_open()) return fail("file is closed");
  // The position counts the bytes as soon as they are accepted, before they reach the file.
  position_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferBytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  // After the flush, a piece of at least half the buffer (2 MiB) goes straight to the file instead
  // of being copied; a smaller one starts the emptied buffer.
  if (bytes.size() >= kBufferBytes / 2) return write_all(bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status OutputFile::close() {
  if (!file_.is_open()) return fail("file is closed");
  if (Status flushed = flush(); !flushed) {
    // Abandoning the temporary file on a failed flush leaves the target as it was.
    file_.abandon();
    return flushed;
  }
  if (auto committed = file_.commit(); !committed) return fail(os_error_message(committed.error()));
  return {};
}

}  // namespace tolmek::parquet
