/*
 * Turns a record batch into a block column by column: from_record_batch pairs each batch column
 * with its schema field's name and hands it to convert. convert picks the block column type from
 * the array's TypeId. Where the layout already matches, it moves the value, offset and validity
 * buffers across; Int32 is widened into a fresh Int64 buffer, and the remaining types get zeros.
 * type_display renders a DataType recursively for messages.
 */
#include "formats/json/record_batch.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tolmek::columnar {

std::string type_display(const DataType& type) {
  switch (type.id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::Float64: return "Float64";
    case TypeId::Utf8: return "Utf8";
    case TypeId::Json: return "Json";
    case TypeId::List:
      // A List with no item field prints as List(Null); otherwise the first child's type is
      // printed recursively, so a list of Int64 gives "List(Int64)".
      return fmt::format("List({})", type.children.empty() ? std::string("Null")
                                                           : type_display(type.children[0].type));
    case TypeId::Struct: {
      std::string inner;
      for (const Field& field : type.children) {
        if (!inner.empty()) inner += ", ";
        inner += fmt::format("{}: {}", field.name, type_display(field.type));
      }
      return fmt::format("Struct({})", inner);
    }
  }
  // Reached only for an id outside the enumerators handled above.
  return "Unknown";
}

namespace {

ColumnData widen_int32(const ArrayData& array) {
  ColumnData column = ColumnData::empty(ColumnType::Int64);
  // Eight bytes per row, so 3 rows give 24 bytes; memcpy reads each 4-byte source value without
  // relying on the buffer's alignment.
  column.data.resize(array.length * 8);
  const std::uint8_t* source = array.values.data();
  std::int64_t* out = column.values<std::int64_t>();
  for (std::uint64_t r = 0; r < array.length; ++r) {
    std::int32_t value;
    std::memcpy(&value, source + r * 4, 4);
    out[r] = value;
  }
  return column;
}

ColumnData zeros(std::uint64_t length) {
  ColumnData column = ColumnData::empty(ColumnType::Int64);
  // Used for Null, List and Struct, which carry no values; convert still attaches their validity
  // as nulls.
  column.data.assign(length * 8, 0);
  return column;
}

ColumnData convert(ArrayData& array) {
  ColumnData column;
  switch (array.type.id) {
    case TypeId::Boolean:
      column = ColumnData::empty(ColumnType::Boolean);
      column.data = std::move(array.values);
      // Null slots read as false whatever the producer left in them.
      if (array.null_count > 0) {
        // Needs validity to hold length bytes, which is guaranteed only when null_count > 0.
        for (std::uint64_t r = 0; r < array.length; ++r) column.data[r] &= array.validity[r];
      }
      break;
    case TypeId::Int32: column = widen_int32(array); break;
    case TypeId::Int64:
    case TypeId::Float64:
      column = ColumnData::empty(array.type.id == TypeId::Int64 ? ColumnType::Int64
                                                                : ColumnType::Float64);
      column.data = std::move(array.values);
      break;
    case TypeId::Utf8:
    case TypeId::Json:
      column =
          ColumnData::empty(array.type.id == TypeId::Utf8 ? ColumnType::Utf8 : ColumnType::Json);
      column.data = std::move(array.values);
      column.offsets.emplace(std::move(array.offsets));
      // A zero-row text column may arrive with no offsets; the single leading 0 keeps the len + 1
      // entry rule.
      if (column.offsets->empty()) column.offsets->push_back(0);
      break;
    default: column = zeros(array.length); break;
  }
  column.len = array.length;
  // Validity may be empty when there are no nulls, so it becomes a mask only when null_count > 0.
  if (array.null_count > 0) column.nulls.emplace(std::move(array.validity));
  return column;
}

}  // namespace

Block from_record_batch(RecordBatch batch) {
  Block block;
  block.row_count = batch.num_rows;
  block.columns.reserve(batch.columns.size());
  for (std::size_t i = 0; i < batch.columns.size(); ++i) {
    // A column beyond the schema's fields gets an empty name.
    block.names.push_back(i < batch.fields.size() ? batch.fields[i].name : std::string());
    block.columns.push_back(convert(batch.columns[i]));
  }
  return block;
}

}  // namespace tolmek::columnar
