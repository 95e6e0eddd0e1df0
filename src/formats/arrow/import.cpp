/*
 * Turns one batch handed over through the Arrow C data interface into an engine Block by copying
 * every value. ingest_arrow_batch_from_pointers takes over the array and reads the schema's type.
 * import_columns then runs check_node on the root and on each struct child, and check_column on
 * each supported column. Only after that does convert_single_column copy the columns one by one,
 * so a malformed column refuses the whole batch before any copy. ingest_arrow_frame wraps the
 * resulting Block in a new Frame.
 */
#include "formats/arrow/import.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tolmek.h"

namespace tolmek {

using arrow::Kind;

namespace {

// Bits are least significant first within each byte: index 10 reads byte 1, bit 2.
bool bit_set(const std::uint8_t* bits, std::int64_t index) {
  return ((bits[index >> 3] >> (index & 7)) & 1) != 0;
}

// No bounds or null check here: callers index only buffers that check_node counted and
// check_column found non-null.
const std::uint8_t* buffer(const ArrowArray& array, int index) {
  return static_cast<const std::uint8_t*>(array.buffers[index]);
}

// Slot i of a buffer of T, read without assuming the host aligned the buffer.
template <class T>
T load(const std::uint8_t* values, std::int64_t i) {
  T value;
  std::memcpy(&value, values + i * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
  return value;
}

// A Timestamp is accepted for the microsecond unit whatever its timezone, so "tsu:" and "tsu:UTC"
// both pass.
bool is_supported(const arrow::DataType& type) {
  switch (type.kind) {
    case Kind::Boolean:
    case Kind::Int64:
    case Kind::Float64:
    case Kind::Date32:
    case Kind::Utf8:
    case Kind::LargeUtf8: return true;
    case Kind::Timestamp: return type.unit == arrow::TimeUnit::Microsecond;
    default: return false;
  }
}

// Checks of one array node that every type shares: counts, lengths and pointers.
Status check_node(const ArrowArray& array, const arrow::DataType& type) {
  // A node whose release is already null is refused before any other field of it is read.
  if (array.release == nullptr) return fail("array is released");
  if (array.length < 0 || array.offset < 0) {
    return fail(fmt::format("negative length {} or offset {}", array.length, array.offset));
  }
  // This keeps offset + length representable, and every later slot range rests on that sum; offset
  // INT64_MAX with length 1 stops here.
  if (array.length > INT64_MAX - array.offset) return fail("offset + length overflows");
  if (array.null_count < -1 || array.null_count > array.length) {
    return fail(fmt::format("null count {} for length {}", array.null_count, array.length));
  }
  // A negative buffer_count in the type allows any count of three or more instead of an exact
  // match.
  const bool buffers_ok =
      type.buffer_count >= 0 ? array.n_buffers == type.buffer_count : array.n_buffers >= 3;
  if (!buffers_ok) {
    return fail(fmt::format("{} array with {} buffers, expected {}", type.name, array.n_buffers,
                            type.buffer_count));
  }
  if (array.n_buffers > 0 && array.buffers == nullptr) return fail("buffers pointer is null");
  if (array.n_children < 0 || (array.n_children > 0 && array.children == nullptr)) {
    return fail("children missing");
  }
  for (std::int64_t i = 0; i < array.n_children; ++i) {
    if (array.children[i] == nullptr) return fail(fmt::format("child {} is null", i));
  }
  return {};
}

// Checks of the offsets and text bytes of the slots of a Utf8 or LargeUtf8 column.
template <class Offset>
Status check_text(const ArrowColumn& column) {
  const ArrowArray& array = *column.array;
  if (column.length == 0) return {};  // nothing is read; empty buffers may be null
  if (array.buffers[1] == nullptr) {
    return fail(fmt::format("{} offsets buffer is null", column.type->name));
  }
  // The pointer moves to the column's first slot, so offset(0) .. offset(length) are the length +
  // 1 offsets its rows use.
  const std::uint8_t* offsets = buffer(array, 1) + column.start * sizeof(Offset);
  const auto offset = [&](std::int64_t i) { return load<Offset>(offsets, i); };
  const Offset first = offset(0);
  // The first offset is non-negative and the loop below refuses any decrease, so every later
  // offset is non-negative too.
  if (first < 0) return fail(fmt::format("negative offset {}", first));
  for (std::int64_t i = 0; i < column.length; ++i) {
    if (offset(i + 1) < offset(i)) {
      return fail(fmt::format("offsets decrease at slot {}: {} then {}", column.start + i,
                              offset(i), offset(i + 1)));
    }
  }
  const Offset last = offset(column.length);
  const auto total = static_cast<std::uint64_t>(last - first);
  // copy_text stores rebased offsets as uint32, so a larger span could not be represented.
  if (total > UINT32_MAX) return fail("text exceeds 4 GiB in one column");
  if (total == 0) return {};
  if (array.buffers[2] == nullptr) {
    return fail(fmt::format("{} data buffer is null", column.type->name));
  }
  const std::uint8_t* data = buffer(array, 2);
  // Validating the whole span also covers the two outer boundaries: a span that starts on a
  // continuation byte or ends inside a sequence is not valid UTF-8.
  if (!simdjson::validate_utf8(reinterpret_cast<const char*>(data + first), total)) {
    return fail(fmt::format("{} data is not valid UTF-8", column.type->name));
  }
  // Only inner boundaries remain. A boundary byte of the form 10xxxxxx lies inside a character:
  // offsets 0, 1, 2 over C3 A9 put offset 1 on A9. A boundary equal to last is past the span and
  // is skipped.
  for (std::int64_t i = 1; i < column.length; ++i) {
    const Offset at = offset(i);
    if (at < last && (data[at] & 0xC0) == 0x80) {
      return fail(fmt::format("offset {} splits a UTF-8 sequence", at));
    }
  }
  return {};
}

// Checks that the buffers a supported column's slots need are there and consistent.
Status check_column(const ArrowColumn& column) {
  const ArrowArray& array = *column.array;
  // A null count of -1 with no validity buffer passes, and has_nulls and copy_zeroing_nulls then
  // read it as "no nulls".
  if (array.null_count > 0 && array.buffers[0] == nullptr) {
    return fail(fmt::format("null count {} without a validity buffer", array.null_count));
  }
  if (column.type->kind == Kind::Utf8) return check_text<std::int32_t>(column);
  if (column.type->kind == Kind::LargeUtf8) return check_text<std::int64_t>(column);
  // Every non-text supported kind reads its values from buffer 1 (bits for Boolean). An empty
  // column may leave that buffer null.
  if (column.length > 0 && array.buffers[1] == nullptr) {
    return fail(fmt::format("{} values buffer is null", column.type->name));
  }
  return {};
}

// True when some slot of the column is marked null.
bool has_nulls(const ArrowColumn& column) {
  const ArrowArray& array = *column.array;
  // A positive count answers without a scan. Only a count of -1 with a bitmap needs the bits
  // scanned from start.
  if (array.null_count == 0 || array.buffers[0] == nullptr) return false;
  if (array.null_count > 0) return true;
  const std::uint8_t* bits = buffer(array, 0);
  for (std::int64_t i = 0; i < column.length; ++i) {
    if (!bit_set(bits, column.start + i)) return true;
  }
  return false;
}

ColumnData copy_fixed(const ArrowColumn& column, ColumnType type) {
  ColumnData out = ColumnData::empty(type);
  const auto bytes = static_cast<std::size_t>(column.length) * 8;
  out.data.resize(bytes);
  // The guard keeps memcpy off the source when the column is empty, the one case where
  // check_column allows a null values buffer.
  if (bytes != 0) std::memcpy(out.data.data(), buffer(*column.array, 1) + column.start * 8, bytes);
  return out;
}

// Slot by slot, with 0 for null slots: Int64 with nulls and Date32.
template <class Source>
ColumnData copy_zeroing_nulls(const ArrowColumn& column, ColumnType type) {
  ColumnData out = ColumnData::empty(type);
  out.data.resize(static_cast<std::size_t>(column.length) * 8);
  std::int64_t* values = out.values<std::int64_t>();
  const std::uint8_t* source = buffer(*column.array, 1);
  const std::uint8_t* bits = buffer(*column.array, 0);
  for (std::int64_t i = 0; i < column.length; ++i) {
    const Source value = load<Source>(source, column.start + i);
    // Values widen to int64: validity 1, 0, 1 over values 5, 6, 7 writes 5, 0, 7. A null bitmap
    // keeps every value.
    values[i] = bits == nullptr || bit_set(bits, column.start + i) ? value : 0;
  }
  return out;
}

ColumnData copy_booleans(const ArrowColumn& column) {
  ColumnData out = ColumnData::empty(ColumnType::Boolean);
  out.data.resize(static_cast<std::size_t>(column.length));
  // Values arrive bit-packed in buffer 1 and leave as one byte of 0 or 1 per row. Validity is not
  // consulted, so a null slot keeps its stored bit.
  const std::uint8_t* bits = buffer(*column.array, 1);
  for (std::int64_t i = 0; i < column.length; ++i) out.data[i] = bit_set(bits, column.start + i);
  return out;
}

template <class Offset>
ColumnData copy_text(const ArrowColumn& column) {
  ColumnData out = ColumnData::empty(ColumnType::Utf8);
  out.offsets.emplace(static_cast<std::size_t>(column.length) + 1);
  // An empty column yields the single offset 0 and touches no Arrow buffer, which is why
  // check_text accepts null buffers at length 0.
  if (column.length == 0) {
    (*out.offsets)[0] = 0;
    return out;
  }
  const std::uint8_t* offsets = buffer(*column.array, 1) + column.start * sizeof(Offset);
  // Offsets are rebased to start at 0. For slot offsets 3, 5, 6, 8, 9 the base is 3, six bytes are
  // copied, and the stored offsets are 0, 2, 3, 5, 6.
  const Offset base = load<Offset>(offsets, 0);
  const auto bytes = static_cast<std::size_t>(load<Offset>(offsets, column.length) - base);
  out.data.resize(bytes);
  if (bytes != 0) std::memcpy(out.data.data(), buffer(*column.array, 2) + base, bytes);
  std::uint32_t* rebased = out.offsets->data();
  for (std::int64_t i = 0; i <= column.length; ++i) {
    // The difference fits in uint32 because check_text refused spans above UINT32_MAX.
    rebased[i] = static_cast<std::uint32_t>(load<Offset>(offsets, i) - base);
  }
  return out;
}

}  // namespace

// Only the type is tested here; buffers are read as they are, so callers must have passed
// import_columns first.
Result<std::pair<ColumnType, ColumnData>> convert_single_column(const ArrowColumn& column) {
  if (!is_supported(*column.type)) {
    return fail(fmt::format("Unsupported Arrow Type for ingestion: {}", column.type->name));
  }
  std::pair<ColumnType, ColumnData> out;
  switch (column.type->kind) {
    case Kind::Boolean: out = {ColumnType::Boolean, copy_booleans(column)}; break;
    // Int64 takes the slot-by-slot path only when has_nulls finds a null; otherwise its values are
    // copied in one block.
    case Kind::Int64:
      out = {ColumnType::Int64, has_nulls(column)
                                    ? copy_zeroing_nulls<std::int64_t>(column, ColumnType::Int64)
                                    : copy_fixed(column, ColumnType::Int64)};
      break;
    // Float64 and Timestamp keep their stored values unchanged, null slots included.
    case Kind::Float64: out = {ColumnType::Float64, copy_fixed(column, ColumnType::Float64)}; break;
    case Kind::Timestamp:
      out = {ColumnType::Timestamp, copy_fixed(column, ColumnType::Timestamp)};
      break;
    case Kind::Date32:
      out = {ColumnType::Date, copy_zeroing_nulls<std::int32_t>(column, ColumnType::Date)};
      break;
    case Kind::Utf8: out = {ColumnType::Utf8, copy_text<std::int32_t>(column)}; break;
    // After the is_supported test only LargeUtf8 reaches here; both text widths become Utf8 with
    // 32-bit offsets.
    default: out = {ColumnType::Utf8, copy_text<std::int64_t>(column)}; break;
  }
  out.second.len = static_cast<std::uint64_t>(column.length);
  return out;
}

namespace {

// Releases the taken-over array when the import ends, however it ends.
struct ReleaseOnExit {
  ArrowArray* array;
  // The destructor runs once per import, so the callback is called at most once even if it leaves
  // release set.
  ~ReleaseOnExit() {
    if (array->release != nullptr) array->release(array);
  }
};

// The columns of a batch and their checks, all made before any value is copied.
Result<std::vector<ArrowColumn>> import_columns(const ArrowArray& root,
                                                const arrow::DataType& type) {
  if (auto checked = check_node(root, type); !checked) return fail(checked.error());
  std::vector<ArrowColumn> columns;
  if (type.kind != Kind::Struct) {
    columns.push_back(ArrowColumn{&root, &type, root.offset, root.length});
  } else {
    // Array children beyond the schema's fields are ignored, and fields without a child give no
    // column.
    const auto count = std::min<std::int64_t>(root.n_children, type.children.size());
    for (std::int64_t j = 0; j < count; ++j) {
      const ArrowArray& child = *root.children[j];
      if (auto checked = check_node(child, type.children[j]); !checked) {
        return fail(fmt::format("column {}: {}", j, checked.error()));
      }
      // The struct's rows are the child's slots offset .. offset + length of the child.
      if (child.length < root.offset + root.length) {
        return fail(fmt::format("column {} has {} slots, the struct needs {}", j, child.length,
                                root.offset + root.length));
      }
      columns.push_back(
          ArrowColumn{&child, &type.children[j], child.offset + root.offset, root.length});
    }
  }
  for (std::size_t j = 0; j < columns.size(); ++j) {
    // Unsupported columns skip the buffer checks; convert_single_column refuses them later by the
    // type's name.
    if (!is_supported(*columns[j].type)) continue;
    if (auto checked = check_column(columns[j]); !checked) {
      return fail(fmt::format("column {}: {}", j, checked.error()));
    }
  }
  return columns;
}

}  // namespace

Result<Block> ingest_arrow_batch_from_pointers(ArrowArray* array, const ArrowSchema* schema) {
  // An already released array is refused before take-over, so its callback is never called.
  if (array->release == nullptr) return fail("Arrow Array Import Failed: array is released");
  // Move the array into the engine: the host's structure is marked released.
  ArrowArray owned = *array;
  // The local copy keeps release and private_data, so the callback now belongs to owned alone.
  array->release = nullptr;
  // Declared before any failure path below, so schema failures and column failures also release
  // the array exactly once.
  ReleaseOnExit releaser{&owned};

  auto type = arrow::read_schema_type(*schema);
  if (!type) {
    return fail(fmt::format("Arrow Schema Import Failed: Invalid Arrow Schema: {}", type.error()));
  }
  auto columns = import_columns(owned, *type);
  if (!columns) return fail(fmt::format("Arrow Array Import Failed: {}", columns.error()));

  Block block;
  // For a struct this is the struct's length, which import_columns gave each column as its row
  // count.
  block.row_count = static_cast<std::uint64_t>(owned.length);
  for (std::size_t j = 0; j < columns->size(); ++j) {
    auto converted = convert_single_column((*columns)[j]);
    // Conversion errors, such as an unsupported type, come back without the "Arrow Array Import
    // Failed" prefix.
    if (!converted) return fail(converted.error());
    block.columns.push_back(std::move(converted->second));
    block.names.push_back(type->kind == Kind::Struct ? type->field_names[j] : "data");
  }
  return block;
}

Result<Frame> ingest_arrow_frame(ArrowArray* array, const ArrowSchema* schema) {
  auto block = ingest_arrow_batch_from_pointers(array, schema);
  if (!block) return fail(block.error());
  Frame frame;
  // A failed append passes its error through unchanged; the array was already released by then.
  if (auto appended = frame.append_block(std::move(*block)); !appended)
    return fail(appended.error());
  return frame;
}

}  // namespace tolmek
