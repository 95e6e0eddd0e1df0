// Round trip: a frame made from the input (one to four columns of any type, one to three blocks,
// masks now and then) is written with tolmek_to_tlmk and read back; every slot must come back
// with the value written (the native format keeps values, not masks).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capi/handles.hpp"
#include "formats/native/reader.hpp"
#include "fuzz_input.hpp"
#include "tolmek.h"

namespace {

using tolmek::ColumnData;
using tolmek::ColumnType;

// Valid UTF-8 text: ASCII, a two-byte and a three-byte character, chosen by the input.
std::string make_text(tolmek::fuzz::ByteSource& input) {
  std::string text;
  // Up to 11 characters, each picked by one input byte, so a text holds at most 33 bytes.
  const int length = input.byte() % 12;
  for (int i = 0; i < length; ++i) {
    const std::uint8_t b = input.byte();
    // Bytes from 0xF0 up give the two-byte character, 0xE8 to 0xEF the three-byte one, and the
    // rest ASCII as b % 0x80; 0x00 and 0x80 become a space, so no NUL enters. For example, 0xC1
    // gives 0x41.
    if (b >= 0xF0)
      text += "\xC3\xA9";
    else if (b >= 0xE8)
      text += "\xE2\x82\xAC";
    else
      text.push_back(static_cast<char>(b % 0x80 == 0 ? ' ' : b % 0x80));
  }
  return text;
}

// Storage follows the layout the writer's check_block demands: rows+1 offsets for text, one byte
// per Boolean slot, and eight bytes per slot otherwise.
ColumnData make_column(ColumnType type, std::uint64_t rows, tolmek::fuzz::ByteSource& input) {
  ColumnData column = ColumnData::empty(type);
  column.len = rows;
  if (tolmek::is_variable(type)) {
    // The leading 0 makes offsets[r] and offsets[r+1] bound row r. For example, texts "ab" and ""
    // give offsets 0, 2, 2.
    column.offsets.emplace(1, 0u);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::string text = make_text(input);
      column.data.insert(column.data.end(), text.begin(), text.end());
      // This cannot overflow: at most 39 rows of 33 bytes each.
      column.offsets->push_back(static_cast<std::uint32_t>(column.data.size()));
    }
  } else if (type == ColumnType::Boolean) {
    for (std::uint64_t r = 0; r < rows; ++r) column.data.push_back(input.byte() & 1);
  } else {
    for (std::uint64_t r = 0; r < rows; ++r) {
      // Eight raw bytes in host order, so Float64 columns get every bit pattern, NaNs included.
      const std::uint64_t value = input.u64();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
      column.data.insert(column.data.end(), bytes, bytes + 8);
    }
  }
  // About one column in four gets a mask. The mask leaves data untouched, and the check below
  // compares values only.
  if (input.byte() % 4 == 0) {
    column.nulls.emplace();
    for (std::uint64_t r = 0; r < rows; ++r) column.nulls->push_back(input.byte() & 1);
  }
  return column;
}

// The value of slot r of the column, as the reader's vector of that kind holds it.
bool slot_equal(const ColumnData& column, std::uint64_t r, const tolmek::ColumnVector& vector,
                std::uint64_t at) {
  if (tolmek::is_variable(column.dtype)) {
    const auto& offsets = *column.offsets;
    const std::string text(reinterpret_cast<const char*>(column.data.data()) + offsets[r],
                           offsets[r + 1] - offsets[r]);
    return at < vector.texts.size() && vector.texts[at] == text;
  }
  if (column.dtype == ColumnType::Boolean) {
    // A stored Boolean byte counts as true when nonzero, matching the reader's bool.
    return at < vector.bools.size() && vector.bools[at] == (column.data[r] != 0);
  }
  std::uint64_t raw = 0;
  std::memcpy(&raw, column.data.data() + r * 8, 8);
  // Float64 values are compared as bit patterns, so a NaN must come back with its exact bits and
  // -0 stays distinct from 0.
  if (column.dtype == ColumnType::Float64) {
    if (at >= vector.floats.size()) return false;
    std::uint64_t read = 0;
    std::memcpy(&read, &vector.floats[at], 8);
    return read == raw;
  }
  // The reader's signed integer must carry the same 64 bits that were written.
  return at < vector.ints.size() && static_cast<std::uint64_t>(vector.ints[at]) == raw;
}

// The trap makes the fuzzer record a crash for this input, after the message is printed.
[[noreturn]] void mismatch(const std::string& what) {
  std::fprintf(stderr, "round trip mismatch: %s\n", what.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmek::fuzz::ByteSource input(data, size);
  const int columns = 1 + input.byte() % 4;
  const int blocks = 1 + input.byte() % 3;
  std::vector<ColumnType> types;
  std::vector<std::string> names;
  for (int j = 0; j < columns; ++j) {
    // The modulo makes every column type reachable.
    types.push_back(static_cast<ColumnType>(input.byte() % tolmek::kColumnTypeCount));
    names.push_back(fmt::format("c{}", j));
  }
  HyperBlockManager frame;
  for (int b = 0; b < blocks; ++b) {
    tolmek::Block block;
    // A block may have 0 rows.
    block.row_count = input.byte() % 40;
    block.names = names;
    for (int j = 0; j < columns; ++j)
      block.columns.push_back(make_column(types[j], block.row_count, input));
    if (!frame.append_block(std::move(block))) mismatch("frame refused a well-formed block");
  }
  const std::string path = tolmek::fuzz::scratch_dir() + "/roundtrip.tlmk";
  const int64_t written = tolmek_to_tlmk(&frame, path.c_str());
  // One file is expected for a frame with rows, and none for an empty frame.
  if (written != (frame.row_count == 0 ? 0 : 1))
    mismatch(fmt::format("tolmek_to_tlmk gave {}", written));
  if (written == 0) return 0;

  auto reader = tolmek::TlmkReader::open(path);
  if (!reader) mismatch("open: " + reader.error());
  // Asking for one row more than was written lets surplus rows in the file show up in num_rows.
  auto head = reader->read_head(frame.row_count + 1);
  if (!head) mismatch("read_head: " + head.error());
  if (head->num_rows != frame.row_count || head->column_names != names) mismatch("rows or names");
  for (int j = 0; j < columns; ++j) {
    const tolmek::ColumnVector& vector = head->columns[static_cast<std::size_t>(j)];
    if (vector.size() != frame.row_count) mismatch(fmt::format("column {} length", j));
    // The index runs on across blocks. For example, with blocks of 3 and 2 rows, row 0 of the
    // second block is checked at 3.
    std::uint64_t at = 0;
    for (const tolmek::Block& block : frame.blocks) {
      for (std::uint64_t r = 0; r < block.row_count; ++r, ++at) {
        if (!slot_equal(block.columns[j], r, vector, at))
          mismatch(fmt::format("column {} row {}", j, at));
      }
    }
  }
  // The scratch file is removed only when every check passed; a mismatch traps first.
  std::remove(path.c_str());
  return 0;
}
