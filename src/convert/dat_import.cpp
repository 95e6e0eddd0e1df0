#include "convert/dat_import.hpp"

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/channel.hpp"
#include "common/file_identity.hpp"
#include "common/mapped_file.hpp"
#include "core/schema.hpp"
#include "formats/csv/reader.hpp"
#include "formats/native/writer.hpp"

namespace tolmek {

namespace {

// Parsed blocks waiting for the writer: a few chunks, so memory does not grow with the source.
constexpr std::size_t kBlocksInFlight = 2;

void print_out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void print_error(const char* what, const std::string& message) {
  std::fprintf(stderr, "[VELD ERROR] %s: %s\n", what, message.c_str());
  std::fflush(stderr);
}

// The reader's message when the source cannot be opened or mapped, checked before the target is
// created; nothing when it can.
std::optional<std::string> source_open_failure(const std::string& source) {
  auto file = MappedFile::open(source);
  if (file) return std::nullopt;
  const char* what = file.error().step == MapFailure::Step::Open ? "open" : "mmap";
  return fmt::format("Failed to {} CSV file '{}': {}", what, source, file.error().reason);
}

// The parser on its own thread, sending blocks in file order into a bounded channel.
struct SourceParse {
  std::thread thread;
  Status status;  // read after the join

  // Only reached joinable when the call unwinds, after the receiver was closed.
  ~SourceParse() {
    if (thread.joinable()) thread.join();
  }

  void start(const CsvReaderConfig& options, const std::string& source, const SchemaRef& schema,
             Sender<Block> sender) {
    thread = std::thread([this, options, &source, schema, sender = std::move(sender)]() mutable {
      try {
        auto read = CsvSourceReader{options}.read_csv_to_blocks(source, schema, std::move(sender));
        if (!read) status = fail(std::move(read.error().message));
      } catch (const std::exception& error) {
        status = fail(error.what());
      }
    });
  }
  // Waits for the parser; the receiver must be drained or closed first.
  Status join() {
    thread.join();
    return std::move(status);
  }
};

// Writes every block of the channel; the records written, or the failure with its line printed.
std::expected<std::uint64_t, DatImportFailure> write_blocks(Receiver<Block>& receiver,
                                                            NativeFileWriter& writer) {
  std::uint64_t records = 0;
  while (auto block = receiver.recv()) {
    if (block->row_count == 0) continue;
    const std::uint64_t block_rows = block->row_count;
    if (auto written = writer.write_block(std::move(*block)); !written) {
      print_error("Block Write Failed", written.error());
      return std::unexpected(DatImportFailure::WriteBlock);
    }
    records += block_rows;
  }
  return records;
}

}  // namespace

CsvReaderConfig dat_reader_config() {
  CsvReaderConfig config;
  config.delimiter = 44;
  config.quote_char = 34;
  config.has_header = false;
  config.chunk_size = 16777216;
  return config;
}

std::expected<std::uint64_t, DatImportFailure> import_mainframe_dat(
    const std::string& source, const std::string& target, std::string_view schema_json,
    const CsvReaderConfig& options) {
  auto parsed = Schema::from_json_str(schema_json);
  if (!parsed || parsed->column_names.size() != parsed->column_types.size()) {
    return std::unexpected(DatImportFailure::Schema);
  }
  const SchemaRef schema = make_schema(std::move(*parsed));
  print_out(
      fmt::format("[VELD CORE] Starting Legacy Ingestion...\n[VELD CORE] Source: {}\n"
                  "[VELD CORE] Target: {}\n",
                  source, target));
  if (auto failure = source_open_failure(source)) {
    print_error("DAT Read Failed", *failure);
    return std::unexpected(DatImportFailure::Read);
  }
  // The published target would replace the source the parser maps: refused with the code a
  // target that cannot be written gives.
  const std::string inputs[] = {source};
  if (output_among_inputs(target, inputs)) {
    print_error("Target Refused",
                fmt::format("target '{}' is the source file '{}'", target, source));
    return std::unexpected(DatImportFailure::Finish);
  }
  auto writer = NativeFileWriter::create(target, *schema);
  if (!writer) {
    // A target that cannot be created keeps the line and code it had when the writer's thread
    // found it out while finishing.
    if (writer.error().cause == WriterCreateFailure::Cause::Output) {
      print_error("File Close Failed", writer.error().message);
      return std::unexpected(DatImportFailure::Finish);
    }
    print_error("Writer Initialization Failed", writer.error().message);
    return std::unexpected(DatImportFailure::WriterInit);
  }

  SourceParse parse;  // declared first: the receiver goes (and the parser stops) before its join
  auto [sender, receiver] = make_bounded_channel<Block>(kBlocksInFlight);
  parse.start(options, source, schema, std::move(sender));
  auto records = write_blocks(receiver, *writer);
  receiver.close();  // after a refused block the parser's next send fails and it stops
  Status read = parse.join();
  if (!records) return std::unexpected(records.error());
  if (!read) {
    print_error("DAT Read Failed", read.error());
    return std::unexpected(DatImportFailure::Read);
  }
  if (auto finished = writer->finish(); !finished) {
    print_error("File Close Failed", finished.error());
    return std::unexpected(DatImportFailure::Finish);
  }
  print_out(fmt::format("[VELD CORE] Legacy Ingestion Successful. Records: {}\n", *records));
  return *records;
}

}  // namespace tolmek
