// A file opened for writing behind one buffer: every write and the final close report the
// operating system's error, so a failed write is never taken for success.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "common/result.hpp"

namespace tolmek::parquet {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;
  ~OutputFile();  // closes without reporting; call close() to learn the outcome

  // Creates (or truncates) the file for writing, permission bits 0666 before the umask. Error:
  // the operating system's text.
  static Result<OutputFile> create(const std::string& path);

  Status write(std::span<const std::uint8_t> bytes);
  // Bytes written so far, buffered ones included.
  std::uint64_t position() const { return position_; }
  // Writes what is buffered and closes the file.
  Status close();

 private:
  Status flush();
  Status write_all(const std::uint8_t* data, std::size_t size);

  UniqueFd fd_;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tolmek::parquet
