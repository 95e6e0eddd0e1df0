#include "formats/csv/reader.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/mapped_file.hpp"
#include "formats/csv/parser.hpp"
#include "formats/csv/quoted.hpp"
#include "runtime/quarantine.hpp"

namespace tolmek {

std::size_t csv_chunk_end(std::span<const std::uint8_t> bytes, std::size_t start,
                          std::uint64_t chunk_size) {
  const std::size_t size = bytes.size();
  if (start >= size || chunk_size >= size - start) return size;
  const std::size_t candidate = start + static_cast<std::size_t>(chunk_size);
  const void* line_feed = std::memchr(bytes.data() + candidate, '\n', size - candidate);
  if (line_feed == nullptr) return size;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(line_feed) - bytes.data()) + 1;
}

std::vector<CsvChunk> plan_csv_chunks(std::span<const std::uint8_t> bytes,
                                      std::uint64_t chunk_size) {
  std::vector<CsvChunk> chunks;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = csv_chunk_end(bytes, start, chunk_size);
    chunks.push_back({start, end, start == 0});
    start = end;
  }
  return chunks;
}

namespace {

// One chunk on its way through the pipeline: planned, then parsed.
struct ChunkWork {
  CsvChunk chunk;
  std::optional<Result<Block>> block;
  std::optional<Result<QuotedChunk>> quoted;  // quoted mode
};

// Bad cells of one read recorded in the quarantine log; the rest are counted.
constexpr std::size_t kMaxBadCellsPerRead = 10'000;

// Line numbers of file offsets, counted forwards from the last one asked for.
class LineCounter {
 public:
  explicit LineCounter(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t line_of(std::size_t offset) {
    offset = std::min(offset, bytes_.size());
    if (offset < counted_to_) {
      counted_to_ = 0;
      line_ = 1;
    }
    line_ += static_cast<std::size_t>(
        std::count(bytes_.begin() + counted_to_, bytes_.begin() + offset, '\n'));
    counted_to_ = offset;
    return line_;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t counted_to_ = 0;
  std::size_t line_ = 1;
};

// The state the three pipeline stages share. Only the parse stage runs in parallel; the plan and
// delivery stages see chunks one at a time, in file order.
struct ReadRun {
  const MappedFile& file;
  const SchemaRef& schema;
  const CsvReaderConfig& config;
  Sender<Block>& sender;
  std::size_t next_start = 0;
  std::atomic<bool> stopped{false};
  std::optional<std::string> error;  // written by the delivery stage only
  bool input_failure = false;        // the error is the file's fault (quoted mode)

  // Quoted mode: where the next chunk that can be trusted starts, rows delivered so far, and
  // the bad cells seen.
  std::size_t expected_start = 0;
  std::uint64_t rows_delivered = 0;
  std::uint64_t bad_cells = 0;
  std::optional<LineCounter> lines;
  const std::string* path = nullptr;

  ChunkWork plan(oneapi::tbb::flow_control& control) {
    const auto bytes = file.bytes();
    // A damaged file (it shrank) fails anyway: its zeros are not worth parsing.
    if (stopped.load(std::memory_order_relaxed) || next_start >= bytes.size() || file.damaged()) {
      control.stop();
      return {};
    }
    std::size_t end = 0;
    if (!config.quoted_fields) {
      end = csv_chunk_end(bytes, next_start, config.chunk_size);
    } else if (config.chunk_size >= bytes.size() - next_start) {
      end = bytes.size();
    } else {
      // A line feed inside quotes ends no chunk: the boundary is guessed here and checked when
      // the chunk before it is read (deliver_quoted).
      end = guess_record_start(bytes, next_start + static_cast<std::size_t>(config.chunk_size),
                               config.delimiter, config.quote_char);
    }
    ChunkWork work{{next_start, end, next_start == 0}, std::nullopt, std::nullopt};
    next_start = end;
    return work;
  }

  QuotedParseOptions quoted_options(bool first) const {
    return {config.delimiter, config.quote_char, first && config.has_header, config.strict};
  }

  ChunkWork parse(ChunkWork work) const {
    if (stopped.load(std::memory_order_relaxed)) return work;
    const CsvChunk& c = work.chunk;
    if (config.quoted_fields) {
      work.quoted =
          parse_csv_quoted_chunk(file.bytes(), c.start, c.end, schema, quoted_options(c.first));
      file.release_pages(c.start, c.end - c.start);
      return work;
    }
    work.block =
        parse_csv_slice_simd(file.bytes().subspan(c.start, c.end - c.start), schema,
                             config.delimiter, config.quote_char, c.first && config.has_header);
    // The chunk's text is no longer needed: keep it out of the resident set.
    file.release_pages(c.start, c.end - c.start);
    return work;
  }

  void deliver(ChunkWork work) {
    if (config.quoted_fields) {
      deliver_quoted(std::move(work));
      return;
    }
    if (error || !work.block) return;
    if (!*work.block) {
      stop(std::move(work.block->error()));
    } else if (Block& block = **work.block; block.row_count > 0 && !sender.send(std::move(block))) {
      stop("Pipeline receiver disconnected");
    }
  }

  void deliver_quoted(ChunkWork work) {
    if (error || !work.quoted) return;
    const CsvChunk& c = work.chunk;
    if (c.start != expected_start) {
      // The chunk before ran past this one's guessed start: this one was read from a place
      // inside a quoted field. Read it again from where that chunk really ended.
      if (c.end <= expected_start) return;
      work.quoted = parse_csv_quoted_chunk(file.bytes(), expected_start, c.end, schema,
                                           quoted_options(expected_start == 0));
    }
    if (!*work.quoted) {
      stop(std::move(work.quoted->error()));
      return;
    }
    QuotedChunk& chunk = **work.quoted;
    if (!lines) lines.emplace(file.bytes());
    if (chunk.unterminated_at) {
      stop(fmt::format("{}: the quoted field opened on line {} is never closed", *path,
                       lines->line_of(*chunk.unterminated_at)),
           true);
      return;
    }
    if (!chunk.bad_cells.empty() && !record_bad_cells(chunk)) return;
    expected_start = chunk.end;
    rows_delivered += chunk.block.row_count;
    if (chunk.block.row_count > 0 && !sender.send(std::move(chunk.block)))
      stop("Pipeline receiver disconnected");
  }

  // Strict reads stop at the first bad cell; others record them in the quarantine log.
  bool record_bad_cells(const QuotedChunk& chunk) {
    for (const CsvBadCell& cell : chunk.bad_cells) {
      const std::string& name = schema->column_names[cell.column];
      const std::size_t line = lines->line_of(cell.record_start);
      const std::string reason =
          cell.reason != nullptr ? fmt::format("line {}, column '{}': {}", line, name, cell.reason)
                                 : fmt::format("line {}, column '{}': not a valid {}", line, name,
                                               type_name(schema->column_types[cell.column]));
      if (config.strict) {
        stop(fmt::format("{}: {} (\"{}\")", *path, reason, cell.text), true);
        return false;
      }
      if (bad_cells++ < kMaxBadCellsPerRead) {
        global_quarantine().add(
            {*path, rows_delivered + cell.row, cell.text, reason, Severity::Warning});
      }
    }
    return true;
  }

  void stop(std::string message, bool input_fault) {
    input_failure = input_fault;
    stop(std::move(message));
  }

  void stop(std::string message) {
    error = std::move(message);
    stopped.store(true, std::memory_order_relaxed);
  }
};

std::unexpected<CsvReadFailure> read_failure(std::string message, bool input = false) {
  return std::unexpected(CsvReadFailure{std::move(message), input});
}

}  // namespace

Status check_line_ends(const std::string& path, std::span<const std::uint8_t> bytes) {
  const void* line_feed = std::memchr(bytes.data(), '\n', bytes.size());
  const std::size_t end =
      line_feed
          ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(line_feed) - bytes.data())
          : bytes.size();
  // Every carriage return before end - 1 is followed by a byte of the line, which is no line
  // feed; one at end - 1 ends a CRLF line or the file.
  if (end > 1 && std::memchr(bytes.data(), '\r', end - 1) != nullptr)
    return fail(fmt::format("{}: line ends are CR only; convert them to LF or CRLF", path));
  return {};
}

CsvReadStatus CsvSourceReader::read_csv_to_blocks(const std::string& path, const SchemaRef& schema,
                                                  Sender<Block> sender) const {
  if (!schema) return read_failure("No schema to parse against");
  if (schema->column_names.size() != schema->column_types.size()) {
    return read_failure(fmt::format("Schema has {} column names but {} column types",
                                    schema->column_names.size(), schema->column_types.size()));
  }
  auto file = MappedFile::open(path);
  if (!file) {
    const MapFailure& failure = file.error();
    const bool opened = failure.step != MapFailure::Step::Open;
    return read_failure(fmt::format("Failed to {} CSV file '{}': {}", opened ? "mmap" : "open",
                                    path, failure.reason),
                        !opened && failure.error == 0);
  }
  if (file->size() == 0) return {};
  if (auto ends = check_line_ends(path, file->bytes()); !ends)
    return read_failure(std::move(ends.error()), true);

  ReadRun run{*file, schema, config, sender};
  run.path = &path;
  const std::size_t tokens =
      static_cast<std::size_t>(std::max(2, 2 * oneapi::tbb::this_task_arena::max_concurrency()));
  using oneapi::tbb::filter_mode;
  oneapi::tbb::parallel_pipeline(
      tokens,
      oneapi::tbb::make_filter<void, ChunkWork>(
          filter_mode::serial_in_order,
          [&](oneapi::tbb::flow_control& control) { return run.plan(control); }) &
          oneapi::tbb::make_filter<ChunkWork, ChunkWork>(
              filter_mode::parallel, [&](ChunkWork work) { return run.parse(std::move(work)); }) &
          oneapi::tbb::make_filter<ChunkWork, void>(
              filter_mode::serial_in_order, [&](ChunkWork work) { run.deliver(std::move(work)); }));
  // A changed file explains any failure its zeros or half-written bytes caused.
  if (auto unchanged = file->check_unchanged(); !unchanged)
    return read_failure(std::move(unchanged.error()), true);
  if (run.error) return read_failure(std::move(*run.error), run.input_failure);
  if (run.bad_cells > kMaxBadCellsPerRead) {
    global_quarantine().add({path, run.rows_delivered, "",
                             fmt::format("{} more cells could not be read and are null",
                                         run.bad_cells - kMaxBadCellsPerRead),
                             Severity::Warning});
  }
  return {};
}

}  // namespace tolmek
