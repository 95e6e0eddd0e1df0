/*
 * Picks the delimiter, header, column types and line ending from sampled records. For each
 * candidate delimiter, read_samples fills a SampledRecords through the
 * begin_record/field/end_record callbacks of scan_quoted_records, and measure and fits_better keep
 * the best candidate. Every record but the first then votes per column. looks_like_header weighs
 * the first record against those votes, and the first record votes too only when it is not a
 * header. sniff_csv_file wraps this with mapping, line-end and unchanged-file checks. The two JSON
 * writers render the result.
 */
#include "formats/csv/sniff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.hpp"
#include "common/mapped_file.hpp"
#include "common/whitespace.hpp"
#include "formats/csv/cells.hpp"
#include "formats/csv/options.hpp"
#include "formats/csv/quoted.hpp"
#include "formats/csv/reader.hpp"
#include "formats/native/reader.hpp"

namespace tolmek {

namespace {

constexpr std::size_t kSampleBytes = std::size_t{64} << 10;
constexpr std::uint8_t kQuote = '"';
// In the order that breaks ties.
constexpr std::array<std::uint8_t, 4> kDelimiters = {',', '\t', ';', '|'};

// The records of the samples, their cells' texts back to back; also the sink of
// scan_quoted_records.
class SampledRecords {
 public:
  struct Cell {
    std::size_t offset = 0;  // into the text
    std::size_t size = 0;
    bool quoted = false;
  };
  struct Record {
    std::size_t first_cell = 0;
    std::size_t cell_count = 0;
    bool malformed = false;  // a quote where RFC 4180 allows none
  };

  // Records are read start sample first, so this keeps the offset of the earliest record; later
  // reads never overwrite it.
  void begin_record(std::size_t offset) {
    if (first_offset_ == SIZE_MAX) first_offset_ = offset;
    open_malformed_ = false;
  }
  void field(std::string_view text, bool quoted, bool malformed) {
    cells_.push_back({text_.size(), text.size(), quoted});
    text_.append(text);
    open_malformed_ = open_malformed_ || malformed;
  }
  // open_cells_ and open_text_ mark everything committed so far; cells and text past them belong
  // to a record the scanner has not closed yet.
  void end_record() {
    records_.push_back({open_cells_, cells_.size() - open_cells_, open_malformed_});
    open_cells_ = cells_.size();
    open_text_ = text_.size();
  }

  // Reads the records of bytes[start, end) and nothing beyond. `cut`: the file goes on after
  // end, so the last record may be cut and is dropped.
  void read(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end, bool cut,
            std::uint8_t delimiter) {
    const std::size_t before = records_.size();
    scan_quoted_records(bytes.first(end), start, end, delimiter, kQuote, *this);
    // A record still open where the text ended (inside quotes) is no record.
    cells_.resize(open_cells_);
    text_.resize(open_text_);
    // Comparing with `before` makes sure only a record produced by this read is dropped, never one
    // kept from an earlier sample.
    if (cut && records_.size() > before) {
      const Record last = records_.back();
      records_.pop_back();
      text_.resize(cells_[last.first_cell].offset);
      cells_.resize(last.first_cell);
      open_cells_ = cells_.size();
      open_text_ = text_.size();
    }
  }

  const std::vector<Record>& records() const { return records_; }
  std::span<const Cell> cells_of(const Record& record) const {
    return std::span<const Cell>(cells_).subspan(record.first_cell, record.cell_count);
  }
  std::string_view text_of(const Cell& cell) const {
    return std::string_view(text_).substr(cell.offset, cell.size);
  }
  bool any_quoted() const {
    for (const Cell& cell : cells_) {
      if (cell.quoted) return true;
    }
    return false;
  }
  // Where the file's first record starts (SIZE_MAX when there is none).
  std::size_t first_offset() const { return first_offset_; }

 private:
  std::string text_;
  std::vector<Cell> cells_;
  std::vector<Record> records_;
  std::size_t open_cells_ = 0;  // the open record's first cell
  std::size_t open_text_ = 0;
  bool open_malformed_ = false;
  std::size_t first_offset_ = SIZE_MAX;
};

// The samples' records read with one delimiter (see the header for the samples).
SampledRecords read_samples(std::span<const std::uint8_t> bytes, std::uint8_t delimiter) {
  SampledRecords records;
  const std::size_t size = bytes.size();
  // Up to 192 KiB the whole file is one read, and nothing is cut because the read reaches the
  // file's end.
  if (size <= 3 * kSampleBytes) {
    records.read(bytes, 0, size, false, delimiter);
    return records;
  }
  records.read(bytes, 0, kSampleBytes, true, delimiter);
  // For a 1 MiB file (1,048,576 bytes), the middle sample starts at 491,520 and the end sample at
  // 983,040. The end sample ends at the file's end, so its last record is kept.
  for (const std::size_t from : {size / 2 - kSampleBytes / 2, size - kSampleBytes}) {
    const std::size_t end = from + kSampleBytes;
    const auto window = bytes.first(end);
    // The window keeps the guess from looking past the sample. Skipping to the end of the guessed
    // record means a wrong guess costs at most that one record.
    std::size_t start = guess_record_start(window, from, delimiter, kQuote);
    start = quoted_record_end(window, start, delimiter, kQuote).end;
    records.read(bytes, start, end, end < size, delimiter);
  }
  return records;
}

struct DelimiterFit {
  std::size_t columns = 0;  // the most frequent field count, the larger on a tie
  double share = 0.0;       // of records with that count, less those with a malformed field
};

DelimiterFit measure(const SampledRecords& records) {
  // std::map iterates field counts in ascending order, so `>=` lets a later, larger count win a
  // tie. For counts {2:5, 3:5}, columns becomes 3.
  std::map<std::size_t, std::size_t> counts;
  std::size_t malformed = 0;
  for (const auto& record : records.records()) {
    ++counts[record.cell_count];
    if (record.malformed) ++malformed;
  }
  DelimiterFit fit;
  std::size_t most = 0;
  for (const auto& [columns, count] : counts) {
    if (count >= most) {
      most = count;
      fit.columns = columns;
    }
  }
  if (!records.records().empty()) {
    // For 10 records, 8 of them with 3 fields and 2 malformed, the share is (8 - 2) / 10 = 0.6. It
    // can drop below zero when malformed records outnumber the most frequent count.
    fit.share = (static_cast<double>(most) - static_cast<double>(malformed)) /
                static_cast<double>(records.records().size());
  }
  return fit;
}

// Returning false on a full tie keeps the candidate already held, so the earlier delimiter in
// kDelimiters wins.
bool fits_better(const DelimiterFit& a, const DelimiterFit& b) {
  const bool a_splits = a.columns >= 2;
  const bool b_splits = b.columns >= 2;
  if (a_splits != b_splits) return a_splits;
  if (!a_splits) return false;
  if (a.share != b.share) return a.share > b.share;
  return a.columns > b.columns;
}

// What a cell's text says about its column's type. Bit: 0 or 1, an Int64 that may also be a
// Boolean.
enum class Vote : std::uint8_t { None, Boolean, Bit, Int, Float, Date, Timestamp, Text };

bool is_typed(Vote vote) { return vote != Vote::None && vote != Vote::Text; }

// The order of the tests decides overlaps. "1" passes the Boolean reader first and votes Bit, and
// "42" is read as an integer before it could be read as a float.
Vote classify(std::string_view cell) {
  cell = trim_blanks(cell);
  if (cell.empty()) return Vote::None;
  bool truth = false;
  if (read_bool_checked(cell, truth)) return cell.size() == 1 ? Vote::Bit : Vote::Boolean;
  const char* const end = cell.data() + cell.size();
  std::int64_t whole = 0;
  if (read_int_checked(cell.data(), cell.size(), end, whole)) return Vote::Int;
  double real = 0.0;
  if (read_float_checked(cell.data(), cell.size(), end, real)) return Vote::Float;
  if (read_date_checked(cell, whole)) return Vote::Date;
  if (read_timestamp_checked(cell, whole)) return Vote::Timestamp;
  return Vote::Text;
}

// None is the identity, and the join is applied left to right across rows. Bit then Int gives Int,
// and a later Float gives Float. Boolean next to Int gives Text.
Vote join(Vote a, Vote b) {
  if (a == b || b == Vote::None) return a;
  if (a == Vote::None) return b;
  const auto pair = [&](Vote x, Vote y) { return (a == x && b == y) || (a == y && b == x); };
  if (pair(Vote::Bit, Vote::Int)) return Vote::Int;
  if (pair(Vote::Bit, Vote::Float) || pair(Vote::Int, Vote::Float)) return Vote::Float;
  if (pair(Vote::Bit, Vote::Boolean)) return Vote::Boolean;
  if (pair(Vote::Date, Vote::Timestamp)) return Vote::Timestamp;
  return Vote::Text;
}

ColumnType type_of(Vote vote) {
  switch (vote) {
    case Vote::Boolean: return ColumnType::Boolean;
    case Vote::Bit:
    case Vote::Int: return ColumnType::Int64;
    case Vote::Float: return ColumnType::Float64;
    case Vote::Date: return ColumnType::Date;
    case Vote::Timestamp: return ColumnType::Timestamp;
    case Vote::None:
    case Vote::Text: return ColumnType::Utf8;
  }
  // Reached only for a value outside the listed enumerators.
  return ColumnType::Utf8;
}

// Joins the votes of the record's first `votes.size()` cells into `votes`.
void add_votes(const SampledRecords& records, const SampledRecords::Record& record,
               std::vector<Vote>& votes) {
  const auto cells = records.cells_of(record);
  // Cells past the column count are ignored, and a short record leaves the later columns' votes
  // unchanged.
  for (std::size_t j = 0; j < cells.size() && j < votes.size(); ++j) {
    votes[j] = join(votes[j], classify(records.text_of(cells[j])));
  }
}

// The header rule of the file comment, for the first record and the other records' votes.
bool looks_like_header(const SampledRecords& records, const std::vector<Vote>& body) {
  // The caller has already failed when there are no records, so front() has a record to return.
  const auto first = records.cells_of(records.records().front());
  std::size_t name_votes = 0;
  std::size_t data_votes = 0;
  bool typed_columns = false;
  for (std::size_t j = 0; j < body.size(); ++j) {
    if (!is_typed(body[j])) continue;
    typed_columns = true;
    // A first record too short for column j casts no vote for that column.
    const Vote vote = j < first.size() ? classify(records.text_of(first[j])) : Vote::None;
    if (vote == Vote::Text) {
      ++name_votes;
    } else if (vote != Vote::None) {
      ++data_votes;
    }
  }
  // With body votes {Int, Text, Float} and a first record "id", "x", "7", the result is one name
  // vote (id) and one data vote (7), so the first record is a header.
  if (typed_columns) return name_votes > 0 && name_votes >= data_votes;
  std::set<std::string_view> names;
  for (const auto& cell : first) {
    const std::string_view text = records.text_of(cell);
    // Names are compared after trimming, so " a" and "a" count as the same name and rule the
    // header out.
    if (classify(text) != Vote::Text || !names.insert(trim_blanks(text)).second) return false;
  }
  return true;
}

std::vector<std::string> column_names(const SampledRecords& records, std::size_t columns,
                                      bool has_header) {
  std::vector<std::string> names(columns);
  const auto first = records.cells_of(records.records().front());
  for (std::size_t j = 0; j < columns; ++j) {
    if (has_header && j < first.size())
      names[j] = std::string(trim_whitespace(records.text_of(first[j])));
    // Even with a header, an empty cell is named by its position from 1.
    if (names[j].empty()) names[j] = fmt::format("column_{}", j + 1);
  }
  return json_member_keys(names);
}

// Whether the record starting at `offset` ends with CR LF.
bool ends_with_crlf(std::span<const std::uint8_t> bytes, std::size_t offset,
                    std::uint8_t delimiter) {
  // The scan stays within the first three samples' bytes, so a very long first record can end
  // before its line end is seen.
  const auto head = bytes.first(std::min(bytes.size(), 3 * kSampleBytes));
  const std::size_t end = quoted_record_end(head, offset, delimiter, kQuote).end;
  return end >= 2 && head[end - 1] == '\n' && head[end - 2] == '\r';
}

}  // namespace

Result<CsvSniff> sniff_csv_bytes(std::span<const std::uint8_t> bytes) {
  std::optional<SampledRecords> records;
  DelimiterFit fit;
  CsvSniff sniff;
  const auto head = bytes.first(std::min(bytes.size(), kSampleBytes));
  for (const std::uint8_t delimiter : kDelimiters) {
    // A byte the start of the file does not hold cannot split its records; comma is always
    // read, as the answer for a file of one column.
    if (delimiter != ',' &&
        (head.empty() || std::memchr(head.data(), delimiter, head.size()) == nullptr))
      continue;
    SampledRecords candidate = read_samples(bytes, delimiter);
    const DelimiterFit candidate_fit = measure(candidate);
    // Comma is never skipped, so after the loop `records` always holds a value and the dereference
    // below it never meets an empty optional.
    if (!records || fits_better(candidate_fit, fit)) {
      records = std::move(candidate);
      fit = candidate_fit;
      sniff.delimiter = delimiter;
    }
  }
  if (records->records().empty()) return fail("no records to sniff");

  // Only fit.columns columns get votes; fields beyond that count in longer records are never
  // typed.
  std::vector<Vote> votes(fit.columns, Vote::None);
  const auto& all = records->records();
  // The first record is left out of the votes so that header names cannot turn a typed column into
  // Utf8 before the header is judged.
  for (std::size_t i = 1; i < all.size(); ++i) add_votes(*records, all[i], votes);
  sniff.has_header = looks_like_header(*records, votes);
  if (!sniff.has_header) add_votes(*records, all.front(), votes);

  sniff.schema.column_names = column_names(*records, fit.columns, sniff.has_header);
  // A column with no votes stays None and becomes Utf8.
  for (const Vote vote : votes) sniff.schema.column_types.push_back(type_of(vote));
  sniff.quoted_fields_seen = records->any_quoted();
  sniff.crlf = ends_with_crlf(bytes, records->first_offset(), sniff.delimiter);
  return sniff;
}

Result<CsvSniff> sniff_csv_file(const std::string& path) {
  auto file = MappedFile::open(path);
  if (!file) return fail(fmt::format("Cannot read {}: {}", path, file.error().reason));
  if (file->size() == 0) return fail(fmt::format("{}: no records to sniff", path));
  if (auto ends = check_line_ends(path, file->bytes()); !ends) return fail(ends.error());
  // The sniff's error is checked only after the unchanged check, so a file that changed reports
  // that change rather than the sniff's error.
  auto sniff = sniff_csv_bytes(file->bytes());
  // A file that changed under the samples explains whatever they gave.
  if (auto unchanged = file->check_unchanged(); !unchanged) return fail(unchanged.error());
  if (!sniff) return fail(fmt::format("{}: {}", path, sniff.error()));
  return sniff;
}

std::string csv_sniff_reader_options(const CsvSniff& sniff) {
  // The doubled braces are fmt's escape for literal braces. The delimiter and quote are written as
  // numbers, which is the form the loaders read.
  return fmt::format(
      "{{\"delimiter\":{},\"quote_char\":{},\"has_header\":{},\"chunk_size\":{},"
      "\"quoted_fields\":true}}",
      sniff.delimiter, kQuote, sniff.has_header, CsvReaderConfig::defaults().chunk_size);
}

std::string csv_sniff_answer_json(const Result<CsvSniff>& sniff) {
  std::string out = "{";
  if (!sniff) {
    out += "\"error\":";
    append_json_string(out, sniff.error());
    out += "}";
    return out;
  }
  out += "\"delimiter\":";
  // In this answer the delimiter is written as a one-character JSON string, unlike the reader
  // options.
  append_json_string(out, std::string_view(reinterpret_cast<const char*>(&sniff->delimiter), 1));
  fmt::format_to(std::back_inserter(out),
                 ",\"has_header\":{},\"has_quoted_fields\":{},\"line_ending\":{},\"schema\":{},",
                 sniff->has_header, sniff->quoted_fields_seen,
                 sniff->crlf ? R"("\r\n")" : R"("\n")", sniff->schema.to_json_str());
  out += "\"reader_options\":";
  out += csv_sniff_reader_options(*sniff);
  out += "}";
  return out;
}

}  // namespace tolmek
