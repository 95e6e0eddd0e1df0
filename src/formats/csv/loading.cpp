/*
 * Turns a CSV file into frame blocks and collects them. The config text is read with a fallback to
 * defaults, and the schema is either inferred from the file or parsed from JSON. CsvSourceReader
 * then sends each block through a channel, and the receiver is drained only after the read has
 * returned. load_csv_manager collects the blocks into a new frame and drops any it refuses.
 * scan_csv_into_global runs the read on a thread of its own, then appends to the global frame
 * while holding its mutex. Both word a read failure through read_failure_text.
 */
#include "formats/csv/loading.hpp"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <thread>

#include "common/whitespace.hpp"
#include "formats/csv/probe.hpp"
#include "formats/csv/reader.hpp"

namespace tolmek {

namespace {

CsvReaderConfig read_config(const std::string& text) {
  auto config = CsvReaderConfig::from_json_str(text);
  // Any error in the config text is dropped here, so a malformed config is read with the defaults
  // and no message.
  return config ? *config : CsvReaderConfig::defaults();
}

Result<SchemaRef> infer_schema(const std::string& path, const CsvReaderConfig& config) {
  const CsvInspectOptions options{config.has_header, true, config.delimiter, config.quoted_fields,
                                  config.quote_char};
  auto inspected = LazyFileScanner::inspect(path, "csv_source", options);
  if (!inspected) return fail(inspected.error());
  return inspected->schema;
}

// The loaders' one text for a failed read; an input failure adds what is wrong with the file.
std::string read_failure_text(const CsvReadFailure& failure) {
  // Without an input fault, the failure's own message is not shown.
  if (!failure.input) return "CRITICAL: Failed to read blocks from CSV.";
  return fmt::format("CRITICAL: Failed to read blocks from CSV: {}", failure.message);
}

}  // namespace

Result<SchemaRef> parse_csv_schema(const std::string& schema_text) {
  auto schema = Schema::from_json_str(schema_text);
  if (!schema) return fail(schema.error());
  // For example, two names and one type are refused with "column_names has 2 entries but
  // column_types has 1".
  if (schema->column_names.size() != schema->column_types.size()) {
    return fail(fmt::format("column_names has {} entries but column_types has {}",
                            schema->column_names.size(), schema->column_types.size()));
  }
  return make_schema(std::move(*schema));
}

Result<Frame> load_csv_manager(const std::string& path, const std::string& schema_text,
                               const std::string& config_text) {
  const CsvReaderConfig config = read_config(config_text);
  const std::string_view trimmed = trim_whitespace(schema_text);
  Result<SchemaRef> schema;
  // The text is trimmed first, so " {} " also asks for inference.
  if (trimmed.empty() || trimmed == "{}") {
    schema = infer_schema(path, config);
    if (!schema) return fail(fmt::format("CRITICAL: Inference Failed: {}", schema.error()));
  } else {
    schema = parse_csv_schema(schema_text);
    if (!schema) return fail(fmt::format("CRITICAL: Invalid Schema JSON: {}", schema.error()));
  }
  Frame frame;
  frame.schema = *schema;
  auto [sender, receiver] = make_channel<Block>();
  // A failed read returns before the receiver is touched, so no block reaches the frame.
  if (auto read = CsvSourceReader{config}.read_csv_to_blocks(path, *schema, std::move(sender));
      !read) {
    return fail(read_failure_text(read.error()));
  }
  while (auto block = receiver.recv()) {
    (void)frame.append_block(std::move(*block));  // a refused block is dropped
  }
  return frame;
}

std::expected<std::uint64_t, ScanCsvError> scan_csv_into_global(const std::string& path,
                                                                const SchemaRef& schema,
                                                                const std::string& config_text) {
  const CsvSourceReader reader{read_config(config_text)};
  auto [sender, receiver] = make_channel<Block>();
  CsvReadStatus read = std::unexpected(CsvReadFailure{});
  try {
    // path is copied into the thread, and the sender is moved in so that the thread alone holds
    // it.
    std::thread thread([&, path, sender = std::move(sender)]() mutable {
      try {
        // An exception escaping a std::thread function ends the program, so it is caught here and
        // turned into a failure carrying its text.
        read = reader.read_csv_to_blocks(path, schema, std::move(sender));
      } catch (const std::exception& error) {
        read = std::unexpected(CsvReadFailure{error.what()});
      }
    });
    // read is written by the thread and is only looked at after join.
    thread.join();
  } catch (const std::system_error&) {
    // The reader thread could not be started: nothing was read.
  }
  if (!read) {
    return std::unexpected(
        ScanCsvError{ScanCsvError::Kind::ReadFailed, read_failure_text(read.error())});
  }
  GlobalFrame& global = global_frame();
  // The lock is held over every append, so other holders of the mutex see this file's blocks all
  // at once, or up to a refused block.
  std::lock_guard lock(global.mutex);
  while (auto block = receiver.recv()) {
    if (auto appended = global.frame.append_block(std::move(*block)); !appended) {
      return std::unexpected(ScanCsvError{ScanCsvError::Kind::AppendRefused, appended.error()});
    }
  }
  // This is the global frame's total row count, with rows from earlier appends included.
  return global.frame.row_count;
}

}  // namespace tolmek
