/*
 * Works out a schema and a row estimate for a file without loading it, choosing the path by file
 * extension. Plain CSV reads the first line through LineReader as the header (or names columns
 * col_0, col_1, ...), then samples up to kSampleLines further lines, widening each column from
 * Int64 to Float64 to Utf8; the estimate divides the file size by the first line's length. Quoted
 * mode reads a prefix of at most kQuotedProbeBytes, splits it into records with
 * scan_quoted_records and infers types the same way, estimating from the average record size.
 * Native tlmk files take names, types and the exact row count from their footer, and
 * inspection_answer_json renders either outcome as JSON text.
 */
#include "formats/csv/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/input_file.hpp"
#include "common/number_parse.hpp"
#include "common/os_error.hpp"
#include "common/utf8_text.hpp"
#include "common/whitespace.hpp"
#include "formats/csv/cells.hpp"
#include "formats/csv/quoted.hpp"
#include "formats/csv/reader.hpp"
#include "formats/native/footer.hpp"

namespace tolmek {

namespace {

constexpr std::size_t kSampleLines = 50;
constexpr std::size_t kReadBufferBytes = 8192;
// Floor on bytes per line, so short lines cannot inflate the estimate: a 1000-byte file with a
// 5-byte first line estimates 100 rows, not 200.
constexpr std::uint64_t kMinLineEstimate = 10;

// Reads a file line by line through a fixed buffer; a line ends after a line feed or at the end.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(kReadBufferBytes) {}

  // The next line, line feed included; empty at the end of the file. Fails on a read error or
  // when the line is not valid UTF-8 (the line is consumed either way).
  Result<std::string> next() {
    std::string line;
    for (;;) {
      // The buffer is refilled only when used up, and an interrupted read is retried; end of file
      // stops with what was gathered, so a final line without a line feed is returned as it is.
      if (at_ == filled_) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
          if (errno == EINTR) continue;
          return fail(os_error_text(errno));
        }
        if (got == 0) break;
        at_ = 0;
        filled_ = static_cast<std::size_t>(got);
      }
      const char* begin = buffer_.data() + at_;
      // Searches only the unread part of the buffer; the line feed itself is taken into the line,
      // and a line longer than the buffer is gathered over several refills.
      const auto* line_feed = static_cast<const char*>(std::memchr(begin, '\n', filled_ - at_));
      const std::size_t take =
          line_feed ? static_cast<std::size_t>(line_feed - begin) + 1 : filled_ - at_;
      line.append(begin, take);
      at_ += take;
      if (line_feed) break;
    }
    // UTF-8 is checked on the whole line, so a character split between two refills is not judged
    // by halves.
    if (!describe_utf8_fault(line).empty()) return fail("stream did not contain valid UTF-8");
    return line;
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// The delimiter as text: the character with that code, so 128 and above are two UTF-8 bytes.
std::string delimiter_text(std::uint8_t delimiter) {
  if (delimiter < 0x80) return std::string(1, static_cast<char>(delimiter));
  // Two-byte UTF-8 encoding: 167 gives 0xC0|(167>>6) = 0xC2 and 0x80|(167&0x3F) = 0xA7.
  return {static_cast<char>(0xC0 | (delimiter >> 6)), static_cast<char>(0x80 | (delimiter & 0x3F))};
}

std::vector<std::string_view> split_line(std::string_view line, const std::string& delimiter) {
  // Trailing whitespace, the line feed included, goes first; every delimiter then cuts, so "a,,b"
  // gives three pieces with an empty middle, and an empty line gives one empty piece.
  std::vector<std::string_view> pieces;
  line = trim_whitespace_end(line);
  for (;;) {
    const std::size_t at = line.find(delimiter);
    pieces.push_back(line.substr(0, at));
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + delimiter.size());
  }
  return pieces;
}

// A signed 64-bit decimal integer: an optional single sign, then digits only, in range.
bool is_int64_text(std::string_view text) {
  return parse_integer_text<std::int64_t>(text).has_value();
}

// Widens a column's type to fit one sampled value.
void widen(ColumnType& type, std::string_view piece) {
  // Types only widen, Int64 to Float64 to Utf8, and empty pieces change nothing: "12" keeps Int64,
  // "2.5" makes it Float64, and a piece that is no decimal float makes it Utf8 for good.
  if (piece.empty() || type == ColumnType::Utf8) return;
  double ignored = 0.0;
  if (type == ColumnType::Int64 && is_int64_text(piece)) return;
  // Once a column is Float64 the integer test is skipped, and a piece only needs to be a decimal
  // float to keep it there.
  type = parse_decimal_float(piece, ignored) ? ColumnType::Float64 : ColumnType::Utf8;
}

Schema header_schema(std::string_view first_line, const CsvInspectOptions& options) {
  const std::string delimiter = delimiter_text(options.delimiter);
  Schema schema;
  const auto pieces = split_line(first_line, delimiter);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (options.has_header) {
      std::string name;
      // Header names lose every double quote, not just the outer ones, and are then trimmed; the
      // first line alone fixes the column count.
      for (char c : pieces[i]) {
        if (c != '"') name.push_back(c);
      }
      schema.column_names.emplace_back(trim_whitespace(name));
    } else {
      schema.column_names.push_back(fmt::format("col_{}", i));
    }
  }
  // Inferring starts every column at Int64, the narrowest type, for the samples to widen;
  // otherwise all columns stay Utf8.
  schema.column_types.assign(pieces.size(),
                             options.infer_types ? ColumnType::Int64 : ColumnType::Utf8);
  return schema;
}

void sample_types(LineReader& reader, Schema& schema, std::uint8_t delimiter_code) {
  const std::string delimiter = delimiter_text(delimiter_code);
  for (std::size_t sampled = 0; sampled < kSampleLines; ++sampled) {
    auto line = reader.next();
    // Sampling ends at the end of the file or on a read or UTF-8 failure, keeping the types
    // widened so far.
    if (!line || line->empty()) return;
    const auto pieces = split_line(*line, delimiter);
    // Fields past the header's count are ignored; a short line leaves its missing columns as they
    // are.
    for (std::size_t j = 0; j < pieces.size() && j < schema.column_types.size(); ++j) {
      widen(schema.column_types[j], trim_whitespace(pieces[j]));
    }
  }
}

// Bytes read from the start of a file to inspect it in quoted mode.
constexpr std::size_t kQuotedProbeBytes = std::size_t{1} << 20;

// Reads up to `limit` bytes from the start of the file.
Result<std::string> read_prefix(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked, so this loops until the limit or end of file; the
  // result is shrunk to what was read, so a shorter string means the whole file fits.
  while (filled < limit) {
    const ssize_t got = ::read(fd, bytes.data() + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// The header record and up to kSampleLines records after it, fields unquoted.
struct QuotedSample {
  std::vector<std::vector<std::string>> records;
  std::size_t bytes = 0;  // the bytes those records take

  // The sink that scan_quoted_records calls: each record opens a new row and each field appends
  // its text; the offset and the two flags are not needed here.
  void begin_record(std::size_t) { records.emplace_back(); }
  void field(std::string_view text, bool, bool) { records.back().emplace_back(text); }
  void end_record() {}
};

Result<InspectionResult> inspect_quoted(int fd, std::uint64_t size, const std::string& path,
                                        const std::string& source,
                                        const CsvInspectOptions& options) {
  auto prefix = read_prefix(fd, kQuotedProbeBytes);
  if (!prefix) return fail(prefix.error());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(prefix->data()),
                                            prefix->size());
  // An empty file gives no rows and no columns.
  if (bytes.empty()) return InspectionResult{0, source, make_schema({})};
  if (auto ends = check_line_ends(path, bytes); !ends) return fail(ends.error());
  QuotedSample sample;
  std::size_t pos = 0;
  // Each pass reads from pos and continues where the scan ended, so the header and up to
  // kSampleLines more records are taken while the prefix lasts.
  for (std::size_t n = 0; n <= kSampleLines && pos < bytes.size(); ++n) {
    const std::size_t before = sample.records.size();
    const QuotedScanEnd end =
        scan_quoted_records(bytes, pos, pos + 1, options.delimiter, options.quote, sample);
    // A record cut by the end of the prefix (or still open at the end of the file) is dropped.
    if (end.unterminated ||
        (end.end == bytes.size() && prefix->size() == kQuotedProbeBytes && bytes.back() != '\n')) {
      sample.records.resize(before);
      break;
    }
    pos = end.end;
  }
  sample.bytes = pos;
  if (sample.records.empty()) return InspectionResult{0, source, make_schema({})};
  Schema schema;
  const std::vector<std::string>& first = sample.records.front();
  for (std::size_t i = 0; i < first.size(); ++i) {
    schema.column_names.push_back(options.has_header ? std::string(trim_whitespace(first[i]))
                                                     : fmt::format("col_{}", i));
  }
  schema.column_types.assign(first.size(),
                             options.infer_types ? ColumnType::Int64 : ColumnType::Utf8);
  if (options.infer_types) {
    for (std::size_t r = options.has_header ? 1 : 0; r < sample.records.size(); ++r) {
      const auto& record = sample.records[r];
      for (std::size_t j = 0; j < record.size() && j < schema.column_types.size(); ++j)
        widen(schema.column_types[j], trim_whitespace(record[j]));
    }
  }
  const std::uint64_t per_record =
      std::max<std::uint64_t>(kMinLineEstimate, sample.bytes / sample.records.size());
  return InspectionResult{size / per_record, source, make_schema(std::move(schema))};
}

}  // namespace

std::string file_extension(const std::string& path) {
  // Trailing slashes are dropped and only the last path part is kept: "dir/Data.CSV" gives "csv",
  // and "a.tar.gz" gives "gz".
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  // No dot, a leading dot as in ".profile", or ".." means no extension.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  std::string extension(name.substr(dot + 1));
  // An extension that is not valid UTF-8 counts as none; only ASCII letters are lowered.
  if (!describe_utf8_fault(extension).empty()) return {};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

Result<InspectionResult> LazyFileScanner::inspect(const std::string& path,
                                                  const std::string& source,
                                                  const CsvInspectOptions& options) {
  struct stat info {};
  // Any stat failure is reported as a missing file, whatever the errno.
  if (::stat(path.c_str(), &info) != 0) return fail(fmt::format("File not found: {}", path));
  const std::string extension = file_extension(path);
  // Extensions are compared lower-cased; any other extension, the empty one included, is refused
  // as unsupported.
  if (extension == "csv" || extension == "txt" || extension == "dat") {
    return inspect_csv(path, source, options);
  }
  if (extension == "parquet") {
    return fail("Parquet lazy scan not yet implemented in this module (use tlmk_export logic)");
  }
  if (extension == "tlmk") return inspect_tlmk(path, source);
  return fail(fmt::format("Unsupported file extension: .{}", extension));
}

Result<InspectionResult> LazyFileScanner::inspect_csv(const std::string& path,
                                                      const std::string& source,
                                                      const CsvInspectOptions& options) {
  UniqueFd file(open_input(path));
  if (!file.valid()) return fail(os_error_text(errno));
  struct stat info {};
  // Size and mode come from fstat on the opened descriptor, so they describe the file actually
  // read.
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (auto refusal = special_file_refusal(path, info.st_mode)) return fail(std::move(*refusal));
  if (options.quoted) {
    return inspect_quoted(file.get(), static_cast<std::uint64_t>(info.st_size), path, source,
                          options);
  }
  LineReader reader(file.get());
  auto first = reader.next();
  if (!first) return fail(first.error());
  // An empty first line only happens at the end of the file, so an empty file yields zero rows.
  if (first->empty()) return InspectionResult{0, source, make_schema({})};
  const auto* first_bytes = reinterpret_cast<const std::uint8_t*>(first->data());
  if (auto ends = check_line_ends(path, {first_bytes, first->size()}); !ends)
    return fail(ends.error());
  Schema schema = header_schema(*first, options);
  if (options.infer_types) sample_types(reader, schema, options.delimiter);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The first line's length, line feed included, stands for every line: 1,000,000 bytes with a
  // 25-byte first line give 40,000 rows.
  const std::uint64_t estimate = size / std::max<std::uint64_t>(kMinLineEstimate, first->size());
  return InspectionResult{estimate, source, make_schema(std::move(schema))};
}

Result<InspectionResult> LazyFileScanner::inspect_tlmk(const std::string& path,
                                                       const std::string& source) {
  auto footer = read_footer_tail(path);
  if (!footer) return fail(footer.error());
  Schema schema;
  for (TlmkFooterColumn& column : footer->columns) {
    schema.column_names.push_back(std::move(column.name));
    schema.column_types.push_back(inspected_type(column.code));
  }
  return InspectionResult{footer->total_rows, source, make_schema(std::move(schema))};
}

std::string inspection_answer_json(const Result<InspectionResult>& result) {
  const auto quoted = [](const std::string& text) {
    // Strings go through the JSON library, which escapes them and replaces invalid UTF-8 instead
    // of throwing; numbers and type names are inserted as they are.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!result)
    return fmt::format("{{ \"status\": \"error\", \"message\": {} }}", quoted(result.error()));
  std::string columns;
  const Schema& schema = *result->schema;
  for (std::size_t i = 0; i < schema.column_count(); ++i) {
    if (i > 0) columns.push_back(',');
    fmt::format_to(std::back_inserter(columns), "{{\"name\":{},\"type\":\"{}\"}}",
                   quoted(schema.column_names[i]), type_name(schema.column_types[i]));
  }
  return fmt::format(
      "{{ \"status\": \"ok\", \"rows_estimated\": {}, \"schema\": {{\"columns\":[{}]}} }}",
      result->row_estimate, columns);
}

}  // namespace tolmek
