// Writing a frame to a CSV file: a header line of column names, then one line per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

struct BlockLayout;  // what formatting a block's rows needs to know about its columns

// A file behind a 64 KiB output buffer. Bytes reach the file when the buffer is full, on flush
// and on close; releasing an unclosed writer writes what is still buffered, ignoring errors.
// Every failure is the operating system's description of it.
class CsvFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Creates the file, or truncates it (permission bits 0666 before the process mask).
  static Result<CsvFileWriter> create(const std::string& path);

  CsvFileWriter(CsvFileWriter&& other) noexcept;
  CsvFileWriter& operator=(CsvFileWriter&&) = delete;
  CsvFileWriter(const CsvFileWriter&) = delete;
  ~CsvFileWriter();

  // The column names, separated by commas, quoted like text values when they need it.
  Status write_header(const Schema& schema);
  // One line per row of the block. Long blocks are formatted in segments on worker threads;
  // the segments reach the buffer, and the file, in row order.
  Status write_block(const Block& block);
  // Writes out the buffer.
  Status flush();
  // Flushes and closes the file; a failure of either is reported.
  Status close();

 private:
  CsvFileWriter(UniqueFd fd, std::unique_ptr<char[]> buffer)
      : fd_(std::move(fd)), buffer_(std::move(buffer)) {}

  // Formats a long block in row segments on worker threads and appends them in row order.
  Status write_segments(const Block& block, const BlockLayout& layout);
  // Copies bytes into the buffer, writing it out whenever it fills.
  Status append(const char* bytes, std::size_t n);
  // A text field: invalid UTF-8 replaced, quoted when it holds a comma, a quote or a line feed.
  Status append_text(std::string_view text);

  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Where writing a frame as CSV failed.
enum class CsvStage { Init, Header, Block, Flush };

struct CsvFailure {
  CsvStage stage;
  std::string message;
};

// Writes the frame to path: the header, every block of rows, then flush and close. Returns the
// rows written; a frame of 0 rows returns 0 without creating or touching the file.
std::expected<std::uint64_t, CsvFailure> write_frame_csv(const Frame& frame,
                                                         const std::string& path);

}  // namespace tolmek
