// Writing a frame to a CSV file: a header line of column names, then one line per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "common/atomic_file.hpp"
#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

struct BlockLayout;  // what formatting a block's rows needs to know about its columns

// How a frame becomes CSV. The defaults are those of the first CSV output: every stored value
// written, masked out or not, and no file for a frame without rows.
struct CsvWriteMode {
  // A value masked out by its column's validity mask is an empty field.
  bool nulls_as_empty = false;
  // A frame without rows still gets its file: the header line alone.
  bool header_without_rows = false;
};

// A file behind a 64 KiB output buffer. Bytes reach the file when the buffer is full, on flush
// and on close. The file is an AtomicFile (common/atomic_file.hpp): close publishes it in the
// target's place; releasing an unclosed writer abandons it, leaving the target as it was. Every
// failure is the operating system's description of it.
class CsvFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens the output for path: a temporary file beside it (permission bits 0666 before the
  // process mask, or those of the file it replaces).
  static Result<CsvFileWriter> create(const std::string& path);

  CsvFileWriter(CsvFileWriter&& other) noexcept;
  CsvFileWriter& operator=(CsvFileWriter&&) = delete;
  CsvFileWriter(const CsvFileWriter&) = delete;
  ~CsvFileWriter();

  // The column names, separated by commas, quoted like text values when they need it.
  Status write_header(const Schema& schema);
  // One line per row of the block (masked-out values as empty fields with nulls_as_empty). Long
  // blocks are formatted in segments on worker threads; the segments reach the buffer, and the
  // file, in row order.
  Status write_block(const Block& block, bool nulls_as_empty = false);
  // Writes out the buffer.
  Status flush();
  // Flushes the buffer and publishes the file; a failure of either is reported, and then the
  // target is left as it was.
  Status close();

 private:
  CsvFileWriter(AtomicFile file, std::unique_ptr<char[]> buffer)
      : file_(std::move(file)), buffer_(std::move(buffer)) {}

  // Formats a long block in row segments on worker threads and appends them in row order.
  Status write_segments(const Block& block, const BlockLayout& layout);
  // Copies bytes into the buffer, writing it out whenever it fills.
  Status append(const char* bytes, std::size_t n);
  // A text field: invalid UTF-8 replaced, quoted when it holds a comma, a quote or a line feed.
  Status append_text(std::string_view text);

  AtomicFile file_;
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
// rows written; a frame of 0 rows returns 0 without creating or touching the file unless the
// mode asks for the header alone. After a failure the file at path is as it was before.
std::expected<std::uint64_t, CsvFailure> write_frame_csv(const Frame& frame,
                                                         const std::string& path,
                                                         CsvWriteMode mode = {});

// Reads the options of a null-aware CSV output: "{}" (also "" or null), no keys yet. Errors: bad
// JSON, another kind of value, any key.
Status parse_csv_write_options(std::string_view text);

}  // namespace tolmek
