#include "convert/bulk_csv.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/file_identity.hpp"
#include "common/file_pattern.hpp"
#include "core/schema.hpp"
#include "formats/csv/reader.hpp"
#include "formats/native/writer.hpp"
#include "runtime/engine_config.hpp"
#include "runtime/system_profile.hpp"

namespace tolmek {

std::size_t reader_pool_size(std::uint64_t threads) {
  // The readers are the threads the tuning keeps back from compression.
  return static_cast<std::size_t>(reserved_threads(threads));
}

void retune_global_config(std::string_view config_text) {
  bool manual = false;
  double ratio = 0.0;
  // Text that is not JSON counts as an empty object: no override.
  const nlohmann::json parsed = nlohmann::json::parse(config_text, nullptr, false);
  if (parsed.is_object()) {
    const auto member = parsed.find("target_ram_ratio");
    if (member != parsed.end() && member->is_number()) {
      manual = true;
      ratio = member->get<double>();
    }
  }
  GlobalConfig& global = global_config();
  std::lock_guard lock(global.mutex);
  global.config = EngineConfig::calculate_from_profile(SystemProfile::detect(), manual, ratio);
}

namespace {

using Code = BulkCopyFailure;

// The writer thread's body: every block it receives goes to the native writer. Returns the rows
// handed over or the WriteBlock code. The writer is finished by the caller, once it knows every
// file was read: a conversion that fails publishes nothing.
std::int64_t drain_into_writer(Receiver<Block> receiver, NativeFileWriter& writer) {
  std::uint64_t rows = 0;
  while (auto block = receiver.recv()) {
    if (block->row_count == 0) continue;
    const std::uint64_t block_rows = block->row_count;
    if (!writer.write_block(std::move(*block))) {
      // The readers' next sends fail, so they stop.
      receiver.close();
      return static_cast<std::int64_t>(Code::WriteBlock);
    }
    rows += block_rows;
  }
  return static_cast<std::int64_t>(rows);
}

// The writer thread and its result; `result` is read only after the join.
struct WriterThread {
  std::thread thread;
  std::optional<std::int64_t> result;  // none: the thread ended by an exception

  // Only reached joinable when the call unwinds; every sender is gone by then.
  ~WriterThread() {
    if (thread.joinable()) thread.join();
  }
};

// Starts the writer thread. Fails (nullptr) only when the thread cannot be started.
std::unique_ptr<WriterThread> start_writer(Receiver<Block> receiver, NativeFileWriter& writer) {
  auto state = std::make_unique<WriterThread>();
  try {
    state->thread =
        std::thread([state = state.get(), receiver = std::move(receiver), &writer]() mutable {
          try {
            state->result = drain_into_writer(std::move(receiver), writer);
          } catch (...) {
            state->result.reset();
          }
        });
  } catch (...) {
    return nullptr;
  }
  return state;
}

// The native writer for the output; the WriterInit code when it cannot start, the Finish code
// (the one it had when the writer's thread created the file) when the output cannot be created.
std::expected<NativeFileWriter, BulkCopyFailure> open_output(const std::string& output,
                                                             const Schema& schema) {
  auto writer = NativeFileWriter::create(output, schema);
  if (writer) return std::move(*writer);
  return std::unexpected(
      writer.error().cause == WriterCreateFailure::Cause::Output ? Code::Finish : Code::WriterInit);
}

void report_input_failure(const std::string& message) {
  std::fprintf(stderr, "[VELD ERROR] Bulk copy read failed: %s\n", message.c_str());
  std::fflush(stderr);
}

// What the readers share: the file list, the next file to start and whether one failed.
struct ReadPlan {
  const std::vector<std::string>& paths;
  const CsvSourceReader reader;
  const SchemaRef schema;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};

  // Reads files until none is left or one has failed; files already started finish.
  void work(const Sender<Block>& sender) {
    while (!failed.load(std::memory_order_acquire)) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= paths.size()) return;
      bool read = false;
      try {
        auto status = reader.read_csv_to_blocks(paths[index], schema, sender);
        read = status.has_value();
        // The code alone cannot say what is wrong with a file; say it on standard error.
        if (!read && status.error().input) report_input_failure(status.error().message);
      } catch (...) {
        // Out of memory while parsing: counted as a failed read.
      }
      if (!read) failed.store(true, std::memory_order_release);
    }
  }
};

// Runs plan.work on `size` threads named "ReaderPool-{i}", each with its own sender, and joins
// them. The threads start working only once all of them exist; returns false (after joining
// those that were started, none having read anything) when one cannot be created.
bool run_reader_pool(std::size_t size, ReadPlan& plan, Sender<Block> sender) {
  std::promise<bool> go;
  std::shared_future<bool> started = go.get_future().share();
  std::vector<std::thread> threads;
  threads.reserve(size);
  bool created = true;
  try {
    for (std::size_t i = 0; i < size; ++i) {
      threads.emplace_back([&plan, started, i, own = sender]() mutable {
        char name[16];
        std::snprintf(name, sizeof name, "ReaderPool-%zu", i);
        pthread_setname_np(pthread_self(), name);
        if (started.get()) plan.work(own);
        own.reset();
      });
    }
  } catch (...) {
    created = false;
  }
  sender.reset();
  go.set_value(created);
  for (std::thread& thread : threads) thread.join();
  return created;
}

}  // namespace

std::expected<std::uint64_t, BulkCopyFailure> hyper_copy(std::string_view pattern,
                                                         const std::string& output,
                                                         std::string_view schema_json,
                                                         std::string_view config_json) {
  auto schema = Schema::from_json_str(schema_json);
  if (!schema) return std::unexpected(Code::Schema);
  retune_global_config(config_json);
  const EngineConfig tuned = global_config_snapshot();

  auto csv_config = CsvReaderConfig::from_json_str(config_json);
  if (!csv_config) return std::unexpected(Code::Config);
  auto paths = expand_pattern_simple(pattern);
  if (!paths) return std::unexpected(Code::Pattern);
  if (paths->empty()) return 0;
  // The output replaces one of the files the readers map: refused with the code a failed output
  // gives.
  if (auto input = output_among_inputs(output, *paths)) {
    std::fprintf(stderr, "[VELD ERROR] Bulk copy refused: output '%s' is the input file '%s'\n",
                 output.c_str(), input->c_str());
    std::fflush(stderr);
    return std::unexpected(Code::Finish);
  }

  // Readers refuse a schema whose name and type lists differ before they read anything: that is
  // a failed read, whether or not the writer could start.
  if (schema->column_names.size() != schema->column_types.size())
    return std::unexpected(Code::Read);
  auto native = open_output(output, *schema);
  if (!native) return std::unexpected(native.error());
  auto [sender, receiver] =
      tuned.turbo ? make_channel<Block>() : make_bounded_channel<Block>(tuned.queue_depth);
  auto writer = start_writer(std::move(receiver), *native);
  if (!writer) return std::unexpected(Code::WriterThread);

  ReadPlan plan{*paths, CsvSourceReader{*csv_config}, make_schema(std::move(*schema))};
  const bool pool_ran = run_reader_pool(reader_pool_size(tuned.threads), plan, std::move(sender));
  // Every sender is gone now, so the writer thread ends once it has handed over what it received.
  writer->thread.join();
  // On every failure `native` goes unfinished: the output is abandoned, the target left as it was.
  if (!pool_ran) return std::unexpected(Code::ReaderPool);
  if (plan.failed.load()) return std::unexpected(Code::Read);
  if (!writer->result) return std::unexpected(Code::WriterThread);
  if (*writer->result < 0) return std::unexpected(static_cast<BulkCopyFailure>(*writer->result));
  if (!native->finish()) return std::unexpected(Code::Finish);
  return static_cast<std::uint64_t>(*writer->result);
}

}  // namespace tolmek
