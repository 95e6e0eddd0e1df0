// What every subcommand needs from the library: owned frames, copied text results, timing,
// and the reporting rules (data on standard output, diagnostics on standard error).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tolmek.h"

namespace tolmek_cli {

// A frame handle released with tolmek_free_manager.
struct FrameDeleter {
  void operator()(HyperBlockManager* frame) const { tolmek_free_manager(frame); }
};
using Frame = std::unique_ptr<HyperBlockManager, FrameDeleter>;

// Copies a text result out of the library's per-thread buffer (null stays empty).
std::optional<std::string> copy_text(const char* text);

// Exit codes of the tool.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Prints "tolmek: {message}" on standard error and returns kFailed. A progress line on the
// terminal is wiped first, so the message starts a line of its own.
int fail(const std::string& message);

// Prints "tolmek: {message}" on standard error, as fail() does, for news that is no failure.
void note(const std::string& message);

// File kinds, by extension (case-insensitive): .csv, .tsv and .txt are CSV; .json, .ndjson and
// .jsonl are JSON (one array of records, or one record a line).
enum class FileKind { Csv, Native, Parquet, Dat, Json, Other };
FileKind file_kind(const std::string& path);

// Reader options JSON for the CSV loaders.
std::string csv_options(char delimiter, bool has_header, std::uint64_t chunk_size = 16u << 20);

// Loads a CSV file with the given schema JSON ("" infers it). Null on failure (the library has
// printed why on standard error).
Frame load_csv(const std::string& path, const std::string& schema_json, const std::string& options);

// The size of a file in bytes, 0 when it cannot be read.
std::uint64_t size_or_zero(const std::string& path);

// Whether a file exists and can be read; otherwise a message for the user.
std::optional<std::string> unreadable(const std::string& path);

// Seconds since construction.
class Stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tolmek_cli
