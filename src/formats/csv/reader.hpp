// The parallel CSV reader: a memory-mapped file cut into line-aligned chunks, each parsed into
// one block on the work-stealing pool, the blocks sent on in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "core/block.hpp"
#include "core/schema.hpp"
#include "formats/csv/options.hpp"

namespace tolmek {

// A chunk: bytes [start, end) of the file; `first` for the chunk at offset 0.
struct CsvChunk {
  std::size_t start = 0;
  std::size_t end = 0;
  bool first = false;

  bool operator==(const CsvChunk&) const = default;
};

// The end of the chunk that starts at `start`: just after the first line feed at or beyond
// start + chunk_size, or the end of the bytes. A chunk_size of 0 makes every line a chunk.
std::size_t csv_chunk_end(std::span<const std::uint8_t> bytes, std::size_t start,
                          std::uint64_t chunk_size);
// Every chunk of the bytes, in file order.
std::vector<CsvChunk> plan_csv_chunks(std::span<const std::uint8_t> bytes,
                                      std::uint64_t chunk_size);

// Fails with "{path}: line ends are CR only; convert them to LF or CRLF" when the first line of
// the bytes (up to the first line feed, or all of them) holds a carriage return followed by
// anything but a line feed. Such a file would otherwise read as one long line. Every CSV entry
// point applies it where the first line is read (the reader, inspection).
Status check_line_ends(const std::string& path, std::span<const std::uint8_t> bytes);

// Why a read failed. `input` marks failures of the input file itself: not a regular file, line
// ends that are CR only, or a file that changed while it was read. Callers that word their read
// failures with one fixed text pass these messages on, as the fixed text cannot tell them.
struct CsvReadFailure {
  std::string message;
  bool input = false;
};
using CsvReadStatus = std::expected<void, CsvReadFailure>;

struct CsvSourceReader {
  CsvReaderConfig config;

  // Parses the file against the schema and sends one block per chunk that has rows, in file
  // order, each as soon as it and every block before it are parsed. Chunks are parsed in
  // parallel on the calling thread's task arena. The sender is taken over and dropped before
  // the call returns, so a receiver draining the channel ends after the last block.
  // Errors: "Failed to open CSV file '{}': {}", "Failed to mmap CSV file '{}': {}", a schema
  // whose name and type lists differ in length, a text column passing its block's limit, and
  // "Pipeline receiver disconnected" (blocks already sent stay sent); input failures (see
  // CsvReadFailure): a file that is not regular, check_line_ends, MappedFile::check_unchanged
  // (which also stands in for any other failure once the file has changed).
  CsvReadStatus read_csv_to_blocks(const std::string& path, const SchemaRef& schema,
                                   Sender<Block> sender) const;
};

}  // namespace tolmek
