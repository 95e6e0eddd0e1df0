/*
 * Decodes newline-delimited JSON records into columnar arrays for a known schema.
 * decode_json_lines first counts lines to size a RecordDecoder, then parses each non-blank line
 * and passes the object to add. add routes each key to its column through find_column, appends the
 * value, and gives a null to every column the record left unset. The constructor preallocates
 * validity, fixed-width values and text offsets for max_rows, and rows are written by index.
 * finish trims the buffers to the rows actually added and moves them into a batch.
 */
#include "formats/json/decoder.hpp"

#include <charconv>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/json_text.hpp"
#include "common/number_text.hpp"
#include "formats/json/records.hpp"

namespace tolmek::ndjson {

using columnar::ArrayData;
using columnar::DataType;
using columnar::Field;
using columnar::TypeId;
using simdjson::dom::element;
using simdjson::dom::element_type;

namespace {

// Returned by find_column for a key the schema does not name.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Bytes per row in the preallocated values buffer. Zero means no fixed slot: text columns append
// their bytes instead, and other types store nothing in values here.
std::size_t value_width(TypeId id) {
  switch (id) {
    case TypeId::Boolean: return 1;
    case TypeId::Int32: return 4;
    case TypeId::Int64:
    case TypeId::Float64: return 8;
    default: return 0;
  }
}

std::string mismatch(const DataType& type, const std::string& path, element value) {
  return fmt::format("Expected {} for field '{}', found {}", columnar::type_display(type), path,
                     kind_name(value.type()));
}

// Checks that a value nested in a Struct or List column fits its type.
Status check_fits(element value, const DataType& type, const std::string& path) {
  const element_type kind = value.type();
  // Null fits every type, at every depth.
  if (kind == element_type::NULL_VALUE) return {};
  switch (type.id) {
    case TypeId::Null: break;
    case TypeId::Json: return {};
    case TypeId::Boolean:
      if (kind == element_type::BOOL) return {};
      break;
    case TypeId::Int32:
    case TypeId::Int64:
      // Both integer types accept only the INT64 kind, so an integer that simdjson classifies as
      // UINT64 is refused.
      if (kind == element_type::INT64) return {};
      break;
    case TypeId::Float64:
      if (kind == element_type::INT64 || kind == element_type::UINT64 ||
          kind == element_type::DOUBLE) {
        return {};
      }
      break;
    case TypeId::Utf8:
      if (kind == element_type::STRING) return {};
      break;
    case TypeId::List:
      if (kind != element_type::ARRAY) break;
      for (element item : value.get_array()) {
        // Each list level adds "[]" to the path, so an error names a path such as "tags[]".
        if (auto fits = check_fits(item, type.children[0].type, path + "[]"); !fits) return fits;
      }
      return {};
    case TypeId::Struct:
      if (kind != element_type::OBJECT) break;
      // Keys that are not children are ignored, and children absent from the object are allowed.
      for (auto [key, item] : value.get_object()) {
        for (const Field& child : type.children) {
          if (child.name != key) continue;
          if (auto fits = check_fits(item, child.type, fmt::format("{}.{}", path, key)); !fits) {
            return fits;
          }
          break;
        }
      }
      return {};
  }
  return fail(mismatch(type, path, value));
}

// The JSON text of a number or boolean, written into buffer; empty for any other kind.
std::string_view scalar_json_text(element value, std::span<char, kMaxJsonDoubleChars> buffer) {
  char* const out = buffer.data();
  switch (value.type()) {
    case element_type::INT64:
      // The view points into buffer, so it is valid only while the caller's array lives.
      return {out, std::to_chars(out, out + buffer.size(), value.get_int64().value_unsafe()).ptr};
    case element_type::UINT64:
      return {out, std::to_chars(out, out + buffer.size(), value.get_uint64().value_unsafe()).ptr};
    case element_type::DOUBLE:
      return {out, write_json_double(out, value.get_double().value_unsafe())};
    // Literals, not buffer contents.
    case element_type::BOOL: return value.get_bool().value_unsafe() ? "true" : "false";
    default: return {};
  }
}

// Appends the value as compact JSON text: no white space, strings escaped by the JSON rules,
// numbers as scalar_json_text writes them. The parser bounds the nesting depth, and with it the
// recursion.
void append_json_text(std::string& out, element value) {
  switch (value.type()) {
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (element item : value.get_array()) {
        // exchange returns the old flag, so every item except the first is preceded by a comma.
        if (!std::exchange(first, false)) out.push_back(',');
        append_json_text(out, item);
      }
      out.push_back(']');
      return;
    }
    case element_type::OBJECT: {
      out.push_back('{');
      bool first = true;
      for (auto [key, item] : value.get_object()) {
        if (!std::exchange(first, false)) out.push_back(',');
        append_json_string(out, key);
        out.push_back(':');
        append_json_text(out, item);
      }
      out.push_back('}');
      return;
    }
    case element_type::STRING: return append_json_string(out, value.get_string().value_unsafe());
    case element_type::NULL_VALUE: out.append("null"); return;
    // Numbers and booleans.
    default: {
      char buffer[kMaxJsonDoubleChars];
      out.append(scalar_json_text(value, buffer));
      return;
    }
  }
}

}  // namespace

RecordDecoder::RecordDecoder(const std::vector<Field>& fields, std::size_t max_rows,
                             ScalarsInText scalars)
    : fields_(fields), max_rows_(max_rows), scalars_(scalars) {
  // index_ keys are views of the field names, and fields_ is a reference, so fields must outlive
  // the decoder. With duplicate names, emplace keeps the first.
  columns_.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) index_.emplace(fields[i].name, i);
  for (const Field& field : fields) {
    // A stamp of 0 means no row has set the column; row r uses stamp r + 1.
    Column column{&field, ArrayData{}, 0};
    column.array.type = field.type;
    column.array.validity.resize(max_rows);
    // For example, max_rows 100 of Int64 reserves 800 bytes.
    column.array.values.resize(max_rows * value_width(field.type.id));
    if (columnar::is_text(field.type.id)) {
      // Text has one more offset than rows: row r spans offsets[r] to offsets[r+1]. The bytes
      // themselves are appended, not preallocated.
      column.array.offsets.resize(max_rows + 1);
      column.array.offsets[0] = 0;
    }
    columns_.push_back(std::move(column));
  }
}

std::size_t RecordDecoder::find_column(std::string_view key) {
  // Records usually list their fields in the same order: try the next expected one first.
  if (cursor_ < fields_.size() && fields_[cursor_].name == key) return cursor_++;
  const auto found = index_.find(key);
  if (found == index_.end()) return kNotFound;
  // After a hashed hit, the field that follows is expected next.
  cursor_ = found->second + 1;
  return found->second;
}

void RecordDecoder::append_null(Column& column) {
  ArrayData& array = column.array;
  // A null row has validity 0, a zeroed slot and an empty text span, because its end offset
  // repeats the previous one.
  array.validity[rows_] = 0;
  ++array.null_count;
  const std::size_t width = value_width(array.type.id);
  if (width != 0) std::memset(array.values.data() + rows_ * width, 0, width);
  if (columnar::is_text(array.type.id)) array.offsets[rows_ + 1] = array.offsets[rows_];
}

Status RecordDecoder::append_text(Column& column, std::string_view text) {
  ArrayData& array = column.array;
  // The sum is computed in 64 bits, because the offsets are 32-bit. The limit applies to all text
  // in the column for the batch, not to one value.
  const std::uint64_t total = array.values.size() + text.size();
  if (total > UINT32_MAX) {
    return fail(fmt::format("{} column exceeds 4 GiB of text in one batch",
                            columnar::type_display(array.type)));
  }
  array.values.insert(array.values.end(), text.begin(), text.end());
  array.offsets[rows_ + 1] = static_cast<std::uint32_t>(total);
  return {};
}

Status RecordDecoder::append(Column& column, element value) {
  ArrayData& array = column.array;
  const element_type kind = value.type();
  if (kind == element_type::NULL_VALUE) {
    append_null(column);
    return {};
  }
  // For zero-width types, slot is the start of values and is never written.
  std::uint8_t* slot = array.values.data() + rows_ * value_width(array.type.id);
  switch (array.type.id) {
    case TypeId::Int64:
      if (kind != element_type::INT64) return fail(mismatch(array.type, column.field->name, value));
      {
        const std::int64_t number = value.get_int64().value_unsafe();
        std::memcpy(slot, &number, 8);
      }
      break;
    case TypeId::Float64: {
      double number;
      if (kind == element_type::DOUBLE) {
        number = value.get_double().value_unsafe();
      } else if (kind == element_type::INT64) {
        // Integers above 2^53 may round to the nearest double.
        number = static_cast<double>(value.get_int64().value_unsafe());
      } else if (kind == element_type::UINT64) {
        number = static_cast<double>(value.get_uint64().value_unsafe());
      } else {
        return fail(mismatch(array.type, column.field->name, value));
      }
      std::memcpy(slot, &number, 8);
      break;
    }
    case TypeId::Boolean:
      if (kind != element_type::BOOL) return fail(mismatch(array.type, column.field->name, value));
      *slot = value.get_bool().value_unsafe() ? 1 : 0;
      break;
    case TypeId::Utf8: {
      if (kind == element_type::STRING) {
        if (auto kept = append_text(column, value.get_string().value_unsafe()); !kept) return kept;
        break;
      }
      char buffer[kMaxJsonDoubleChars];
      // With Refuse, or for an array or object, text is empty and the value is refused. With
      // AsJsonText, 12 becomes "12" and true becomes "true".
      const std::string_view text = scalars_ == ScalarsInText::AsJsonText
                                        ? scalar_json_text(value, buffer)
                                        : std::string_view();
      if (text.empty()) return fail(mismatch(array.type, column.field->name, value));
      if (auto kept = append_text(column, text); !kept) return kept;
      break;
    }
    case TypeId::Json:
      // The buffer is reused across rows, and append_text copies its contents into the column.
      json_text_.clear();
      append_json_text(json_text_, value);
      if (auto kept = append_text(column, json_text_); !kept) return kept;
      break;
    default:
      // Struct, List and Null values are only checked, not stored. For Null, check_fits accepts
      // nothing but null.
      if (auto fits = check_fits(value, array.type, column.field->name); !fits) return fits;
      break;
  }
  // Validity is set only after the value was accepted.
  array.validity[rows_] = 1;
  return {};
}

Status RecordDecoder::add(simdjson::dom::object record) {
  // Prevents writing past the rows preallocated in the constructor.
  if (rows_ >= max_rows_) return fail("More records than lines");
  // Columns set in this row carry this stamp, so a second key for the same column is caught. For
  // example, when rows_ is 4 the stamp is 5.
  const std::uint64_t stamp = rows_ + 1;
  // Each record starts by comparing its first key with the first field.
  cursor_ = 0;
  for (auto [key, value] : record) {
    const std::size_t index = find_column(key);
    if (index == kNotFound) continue;
    Column& column = columns_[index];
    if (column.stamp == stamp) return fail(fmt::format("Duplicate field '{}' in record", key));
    column.stamp = stamp;
    if (auto appended = append(column, value); !appended) return appended;
  }
  for (Column& column : columns_) {
    // Columns the record did not mention become null for this row.
    if (column.stamp != stamp) append_null(column);
  }
  ++rows_;
  return {};
}

// Rvalue-qualified, because the arrays are moved out and the decoder is spent.
columnar::RecordBatch RecordDecoder::finish() && {
  columnar::RecordBatch batch;
  batch.fields = fields_;
  batch.num_rows = rows_;
  for (Column& column : columns_) {
    ArrayData& array = column.array;
    array.length = rows_;
    const bool text = columnar::is_text(array.type.id);
    // Fixed-width buffers shrink to rows times width, while text values already hold exactly their
    // bytes.
    array.values.resize(text ? array.values.size() : rows_ * value_width(array.type.id));
    if (text) array.offsets.resize(rows_ + 1);
    if (array.null_count == 0) {
      // A column with no nulls drops its validity buffer entirely.
      array.validity.clear();
    } else {
      array.validity.resize(rows_);
    }
    batch.columns.push_back(std::move(array));
  }
  return batch;
}

std::expected<columnar::RecordBatch, DecodeFault> decode_json_lines(
    std::string_view buffer, std::size_t begin, std::size_t end, const std::vector<Field>& fields) {
  const char* first = buffer.data() + begin;
  const char* last = buffer.data() + end;
  std::size_t lines = 0;
  std::string_view line;
  // Blank lines are counted too, so this is an upper bound on the number of records.
  for (LineCursor counter{first, last}; counter.next(line);) ++lines;

  RecordDecoder decoder(fields, lines);
  RecordParser parser;
  LineCursor cursor{first, last};
  while (cursor.next(line)) {
    const std::string_view record_text = trim_blank(line);
    if (record_text.empty()) continue;
    // The offset is taken from the start of the untrimmed line in the whole buffer.
    const auto position = static_cast<std::size_t>(line.data() - buffer.data());
    auto record = parser.parse(record_text, buffer.data() + buffer.size());
    if (!record) return std::unexpected(DecodeFault{position, std::move(record.error())});
    if (auto added = decoder.add(*record); !added) {
      return std::unexpected(DecodeFault{position, std::move(added.error())});
    }
  }
  return std::move(decoder).finish();
}

}  // namespace tolmek::ndjson
