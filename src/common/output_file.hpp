// A file opened for writing behind one buffer: every write and the final close report the
// operating system's error, so a failed write is never taken for success. The file is an
// AtomicFile: close publishes it in the target's place, and a file dropped without a successful
// close leaves the target as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/result.hpp"

namespace tolmek::parquet {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;
  ~OutputFile() = default;  // without close: abandons the output

  // Opens the output for path: a temporary file beside it, permission bits 0666 before the umask
  // or those of the file it replaces (see AtomicFile::create). Error: the operating system's text.
  static Result<OutputFile> create(const std::string& path);

  Status write(std::span<const std::uint8_t> bytes);
  // Bytes written so far, buffered ones included.
  std::uint64_t position() const { return position_; }
  // Writes what is buffered and publishes the file; on failure the target is left as it was.
  Status close();

 private:
  Status flush();
  Status write_all(const std::uint8_t* data, std::size_t size);

  AtomicFile file_;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tolmek::parquet
