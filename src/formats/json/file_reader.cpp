#include "formats/json/file_reader.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/json_strict.hpp"
#include "common/mapped_file.hpp"
#include "common/parallel_indices.hpp"
#include "formats/json/decoder.hpp"
#include "formats/json/inference.hpp"
#include "formats/json/record_batch.hpp"
#include "formats/json/records.hpp"

namespace tolmek {

namespace {

using ndjson::ArrayCursor;
using ndjson::RecordParser;

// The records of the input: the whole buffer, where the records start (past a byte order mark,
// or past the array's '[') and whether they are the elements of one array.
struct Input {
  std::string_view bytes;
  std::size_t body = 0;
  bool array = false;
};

// A run of records decoded into one block: the bytes [begin, end) (lines), or `records` elements
// of the array from begin on, the first of them element number first_record (from 0).
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t first_record = 0;
  std::size_t records = 0;
};

// Where a record failed and why; record is its 1-based number in the array, 0 for lines and for
// what follows the array.
struct RecordFault {
  std::size_t position;
  std::string text;
  std::size_t record = 0;
};

std::string describe(const Input& input, const RecordFault& fault) {
  const std::size_t line = ndjson::line_number_at(input.bytes, fault.position);
  if (fault.record == 0) return fmt::format("JSON Parse Error: {} at line {}", fault.text, line);
  return fmt::format("JSON Parse Error: {} at line {} (record {})", fault.text, line, fault.record);
}

Input classify(std::string_view bytes) {
  Input input{bytes};
  if (bytes.starts_with("\xEF\xBB\xBF")) input.body = 3;
  std::size_t first = input.body;
  while (first < bytes.size() && ndjson::trim_blank(bytes.substr(first, 1)).empty()) ++first;
  if (first < bytes.size() && bytes[first] == '[') {
    input.array = true;
    input.body = first + 1;
  }
  return input;
}

// Pieces of newline-delimited records: cut at line ends.
std::vector<Piece> plan_lines(const Input& input, std::size_t block_bytes) {
  const std::vector<std::size_t> bounds = ndjson::cut_at_lines(input.bytes, block_bytes);
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    pieces.push_back(
        Piece{std::min(std::max(bounds[i], input.body), bounds[i + 1]), bounds[i + 1]});
  }
  return pieces;
}

// Pieces of array elements: one walk over the array finds where the elements end, and closes a
// piece after the element that passes block_bytes. It also checks the array's frame (commas,
// brackets, the closing ']' and nothing after it); the elements are parsed later, in parallel.
// A fault of the frame comes with the pieces before it, whose elements may fail earlier.
struct ArrayPlan {
  std::vector<Piece> pieces;
  std::optional<RecordFault> fault;
};

ArrayPlan plan_array(const Input& input, std::size_t block_bytes) {
  const char* data = input.bytes.data();
  ArrayCursor cursor(data + input.body, data + input.bytes.size(), true);
  ArrayPlan plan;
  Piece piece{input.body};
  std::string_view element;
  for (std::size_t index = 0;; ++index) {
    const ArrayCursor::Step step = cursor.next(element);
    if (step == ArrayCursor::Step::Fault) {
      plan.fault = RecordFault{static_cast<std::size_t>(cursor.fault_at() - data), cursor.fault(),
                               cursor.closed() ? 0 : index + 1};
      break;
    }
    if (step == ArrayCursor::Step::Closed) break;
    ++piece.records;
    const auto next = static_cast<std::size_t>(cursor.position() - data);
    if (next - piece.begin >= block_bytes) {
      piece.end = next;
      plan.pieces.push_back(piece);
      piece = Piece{next, 0, index + 1, 0};
    }
  }
  if (piece.records > 0) {
    piece.end = input.bytes.size();
    plan.pieces.push_back(piece);
  }
  return plan;
}

// Calls visit(record) for each record of the piece in order. Stops at the first fault: a record
// that is no JSON object, or a failure of visit.
template <class Visit>
std::optional<RecordFault> walk(const Input& input, const Piece& piece, Visit&& visit) {
  const char* data = input.bytes.data();
  const char* end = data + input.bytes.size();
  RecordParser parser;
  const auto take = [&](std::string_view text, std::size_t number) -> std::optional<RecordFault> {
    const auto position = static_cast<std::size_t>(text.data() - data);
    auto record = parser.parse(text, end);
    if (!record) return RecordFault{position, std::move(record.error()), number};
    if (Status done = visit(*record); !done) {
      return RecordFault{position, std::move(done.error()), number};
    }
    return std::nullopt;
  };
  std::string_view text;
  if (!input.array) {
    for (ndjson::LineCursor lines{data + piece.begin, data + piece.end}; lines.next(text);) {
      text = ndjson::trim_blank(text);
      if (text.empty()) continue;
      if (auto fault = take(text, 0)) return fault;
    }
    return std::nullopt;
  }
  ArrayCursor cursor(data + piece.begin, end, piece.first_record == 0);
  for (std::size_t k = 0; k < piece.records; ++k) {
    const std::size_t number = piece.first_record + k + 1;
    // The planning walk saw these elements; only a file changed since can make this fail.
    if (cursor.next(text) != ArrayCursor::Step::Element) {
      const char* at = cursor.fault_at() != nullptr ? cursor.fault_at() : cursor.position();
      return RecordFault{static_cast<std::size_t>(at - data),
                         "Not valid JSON: the array changed while it was read", number};
    }
    if (auto fault = take(text, number)) return fault;
  }
  return std::nullopt;
}

// What the schema pass found in one piece.
struct PieceKinds {
  ndjson::FieldKinds kinds;
  std::size_t records = 0;
  std::optional<RecordFault> fault;
};

// The columns to decode: every field, or the ones the options name, in their order.
Result<std::vector<columnar::Field>> select_fields(std::vector<columnar::Field> fields,
                                                   const JsonFileOptions& options) {
  if (!options.columns) return fields;
  std::vector<columnar::Field> chosen;
  std::unordered_set<std::string_view> named;
  for (const std::string& name : *options.columns) {
    if (!named.insert(name).second) return fail(fmt::format("Column '{}' is named twice", name));
    const auto found =
        std::find_if(fields.begin(), fields.end(),
                     [&](const columnar::Field& field) { return field.name == name; });
    if (found == fields.end()) return fail(fmt::format("Column '{}' is in no record", name));
    chosen.push_back(*found);
  }
  return chosen;
}

using Decoded = std::expected<columnar::RecordBatch, RecordFault>;

Decoded decode_piece(const Input& input, const Piece& piece,
                     const std::vector<columnar::Field>& fields) {
  ndjson::RecordDecoder decoder(fields, piece.records, ndjson::ScalarsInText::AsJsonText);
  auto fault =
      walk(input, piece, [&](simdjson::dom::object record) { return decoder.add(record); });
  if (fault) return std::unexpected(std::move(*fault));
  return std::move(decoder).finish();
}

}  // namespace

Result<JsonFileOptions> JsonFileOptions::from_json_str(std::string_view text) {
  JsonFileOptions options;
  if (ndjson::trim_blank(text).empty()) return options;
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) {
    return fail(fmt::format("invalid type: {}, expected struct JsonFileOptions",
                            describe_json_kind(*parsed)));
  }
  for (const auto& [key, value] : parsed->items()) {
    if (key != "columns") return fail(fmt::format("unknown field `{}`, expected `columns`", key));
    auto names = json_string_array(value);
    if (!names) return fail(names.error());
    options.columns = std::move(*names);
  }
  return options;
}

Result<Frame> read_json_records(std::string_view bytes, const JsonFileOptions& options,
                                std::size_t block_bytes) {
  block_bytes = std::max<std::size_t>(block_bytes, 1);
  const Input input = classify(bytes);
  std::vector<Piece> pieces;
  std::optional<RecordFault> frame_fault;
  if (input.array) {
    ArrayPlan plan = plan_array(input, block_bytes);
    pieces = std::move(plan.pieces);
    frame_fault = std::move(plan.fault);
  } else {
    pieces = plan_lines(input, block_bytes);
  }

  std::vector<PieceKinds> found(pieces.size());
  parallel_indices(pieces.size(), [&](std::size_t i) {
    PieceKinds& piece = found[i];
    piece.fault = walk(input, pieces[i], [&](simdjson::dom::object record) -> Status {
      piece.kinds.absorb(record);
      ++piece.records;
      return {};
    });
  });
  ndjson::FieldKinds kinds;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The first fault in file order decides, whatever order the pieces finished in.
    if (found[i].fault) return fail(describe(input, *found[i].fault));
    kinds.merge(found[i].kinds);
    pieces[i].records = found[i].records;
  }
  if (frame_fault) return fail(describe(input, *frame_fault));
  auto fields = select_fields(kinds.fields(), options);
  if (!fields) return fail(std::move(fields.error()));

  std::vector<std::optional<Decoded>> decoded(pieces.size());
  parallel_indices(pieces.size(), [&](std::size_t i) {
    if (pieces[i].records > 0) decoded[i] = decode_piece(input, pieces[i], *fields);
  });
  Frame frame;
  for (std::optional<Decoded>& piece : decoded) {
    if (!piece) continue;  // a piece of blank lines only
    if (!piece->has_value()) return fail(describe(input, piece->error()));
    if (auto appended = frame.append_block(columnar::from_record_batch(std::move(**piece)));
        !appended) {
      return fail(fmt::format("Append Failed: {}", appended.error()));
    }
  }
  return frame;
}

Result<Frame> read_json_file(const std::string& path, const JsonFileOptions& options,
                             std::size_t block_bytes) {
  auto file = MappedFile::open(path);
  if (!file) {
    const bool opened = file.error().step != MapFailure::Step::Open;
    return fail(fmt::format("Failed to {} JSON file '{}': {}", opened ? "mmap" : "open", path,
                            file.error().reason));
  }
  const std::span<const std::uint8_t> bytes = file->bytes();
  auto frame =
      read_json_records(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        options, block_bytes);
  // A changed file explains any failure its zeros or half-written bytes caused.
  if (auto unchanged = file->check_unchanged(); !unchanged) return fail(unchanged.error());
  return frame;
}

}  // namespace tolmek
