/*
 * Small helpers shared by the subcommands: copying library text into owned strings, reporting on
 * standard error, classifying files by extension, building CSV reader options, loading a CSV into
 * an owned frame, and checking a file's size and readability. The filesystem calls use the
 * error_code forms, so failures become zero, nothing or a message instead of exceptions.
 */
#include "host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "progress.hpp"

namespace tolmek_cli {

std::optional<std::string> copy_text(const char* text) {
  // Null maps to nothing, so callers can tell no answer apart from an empty one.
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

int fail(const std::string& message) {
  note(message);
  return kFailed;
}

void note(const std::string& message) {
  Progress::clear_active();
  std::fprintf(stderr, "tolmek: %s\n", message.c_str());
}

FileKind file_kind(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Lowercasing through unsigned char keeps bytes above 127 valid for tolower and lets ".CSV"
  // match ".csv".
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  if (extension == ".csv" || extension == ".txt" || extension == ".tsv") return FileKind::Csv;
  if (extension == ".tlmk") return FileKind::Native;
  if (extension == ".parquet") return FileKind::Parquet;
  if (extension == ".dat") return FileKind::Dat;
  if (extension == ".json" || extension == ".ndjson" || extension == ".jsonl")
    return FileKind::Json;
  return FileKind::Other;
}

std::string csv_options(char delimiter, bool has_header, std::uint64_t chunk_size) {
  // Doubled braces are literal braces in fmt. The delimiter is written as its byte value (','
  // gives 44, a tab 9), 34 is the double-quote byte, and has_header prints as true or false.
  return fmt::format(R"({{"delimiter": {}, "quote_char": 34, "has_header": {}, "chunk_size": {}}})",
                     static_cast<unsigned>(static_cast<unsigned char>(delimiter)), has_header,
                     chunk_size);
}

Frame load_csv(const std::string& path, const std::string& schema_json,
               const std::string& options) {
  return Frame(tolmek_load_manager_csv(path.c_str(), schema_json.c_str(), options.c_str()));
}

std::uint64_t size_or_zero(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::optional<std::string> unreadable(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return fmt::format("no such file: {}", path);
  if (std::filesystem::is_directory(path, error)) return fmt::format("is a directory: {}", path);
  // access with R_OK checks read permission for the process's real user and group.
  if (access(path.c_str(), R_OK) != 0) return fmt::format("cannot read: {}", path);
  return std::nullopt;
}

}  // namespace tolmek_cli
