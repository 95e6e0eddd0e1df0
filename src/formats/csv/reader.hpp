// The parallel CSV reader: a memory-mapped file cut into line-aligned chunks, each parsed into
// one block on the work-stealing pool, the blocks sent on in file order.
#pragma once

#include <cstddef>
#include <cstdint>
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

struct CsvSourceReader {
  CsvReaderConfig config;

  // Parses the file against the schema and sends one block per chunk that has rows, in file
  // order, each as soon as it and every block before it are parsed. Chunks are parsed in
  // parallel on the calling thread's task arena. The sender is taken over and dropped before
  // the call returns, so a receiver draining the channel ends after the last block.
  // Errors: "Failed to open CSV file '{}': {}", "Failed to mmap CSV file '{}': {}", a schema
  // whose name and type lists differ in length, a text column passing its block's limit, and
  // "Pipeline receiver disconnected" (blocks already sent stay sent).
  Status read_csv_to_blocks(const std::string& path, const SchemaRef& schema,
                            Sender<Block> sender) const;
};

}  // namespace tolmek
