// Whole native files into frames: every row group decoded, in parallel, into one block.
#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/json_strict.hpp"
#include "formats/native/reader.hpp"

namespace tolmek {

namespace {

// A row group found by the walk: its header and the chunks of the columns kept, in output order.
struct PendingGroup {
  // Its num_rows and start give each decoded block its row count and the offset named in
  // corruption messages.
  tlmk::RowGroupHeader header;
  // Indexed by output column, not footer position. Only the slots of kept columns are filled by
  // the walk.
  std::vector<tlmk::ChunkView> chunks;
};

// One kept column: its footer position, name and type.
struct KeptColumn {
  // Index into footer.columns. read_frame uses it to send each row group's chunk at that position
  // to this column's output slot.
  std::size_t position;
  std::string name;
  ColumnType type;
};

// Picks the columns to decode. When wanted is empty, it takes every footer column in footer order;
// otherwise it takes the wanted names in the order given. Each name resolves to the first footer
// column that bears it. An unknown type code in any kept column fails the whole plan.
Result<std::vector<KeptColumn>> plan_columns(const tlmk::Footer& footer,
                                             std::span<const std::string> wanted) {
  std::vector<KeptColumn> kept;
  const auto keep = [&](std::size_t position) -> Status {
    const tlmk::FooterColumn& column = footer.columns[position];
    const auto type = type_from_code(column.code);
    if (!type) {
      return fail(fmt::format("Corrupted file: column '{}' has the unknown type code {}",
                              column.name, column.code));
    }
    kept.push_back({position, column.name, *type});
    return {};
  };
  if (wanted.empty()) {
    for (std::size_t i = 0; i < footer.columns.size(); ++i) {
      if (auto ok = keep(i); !ok) return fail(std::move(ok.error()));
    }
    return kept;
  }
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    // Searches only the entries before w. For wanted ["a", "b", "a"], the search at w = 2 finds
    // "a" at index 0 and fails with "Column 'a' named twice".
    if (std::find(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(w), wanted[w]) !=
        wanted.begin() + static_cast<std::ptrdiff_t>(w)) {
      return fail(fmt::format("Column '{}' named twice", wanted[w]));
    }
    const auto found =
        std::find_if(footer.columns.begin(), footer.columns.end(),
                     [&](const tlmk::FooterColumn& column) { return column.name == wanted[w]; });
    if (found == footer.columns.end()) return fail(fmt::format("Column '{}' not found", wanted[w]));
    if (auto ok = keep(static_cast<std::size_t>(found - footer.columns.begin())); !ok)
      return fail(std::move(ok.error()));
  }
  return kept;
}

// Decodes one chunk of a row group of `rows` rows into a column, checking that its streams hold
// exactly what those rows need.
Result<ColumnData> decode_column(const tlmk::ChunkView& chunk, const KeptColumn& column,
                                 std::uint64_t rows, std::uint64_t group_start) {
  const auto corrupt = [&](std::string_view what) {
    return fail(fmt::format("Corrupted file: column '{}' of the row group at offset {} {}",
                            column.name, group_start, what));
  };
  // The column's storage is built from the footer type, so the chunk's own type code must agree
  // with it.
  if (chunk.dtype != tlmk::type_code(column.type)) {
    return corrupt(fmt::format("holds a {} chunk, the footer says {}", tlmk::code_name(chunk.dtype),
                               type_name(column.type)));
  }
  ColumnData out = ColumnData::empty(column.type);
  out.len = rows;
  // Fixed-width types need exactly this many bytes for rows values. Types with an offsets stream
  // replace this with their last offset below.
  std::uint64_t data_bytes = tlmk::fixed_stream_bytes(chunk.dtype, rows);
  if (tlmk::has_offsets_stream(chunk.dtype)) {
    auto offsets = tlmk::decompress_frame(chunk.offsets, tlmk::offsets_stream_bytes(rows));
    if (!offsets)
      return fail(fmt::format("Error decompressing offsets (ZSTD): {}", offsets.error()));
    // A chunk of rows values needs rows + 1 four-byte offsets, so 3 rows need exactly 16 bytes.
    if (offsets->size() != (rows + 1) * 4) return corrupt("has too few offsets for its rows");
    MiVector<std::uint32_t> values(rows + 1);
    std::memcpy(values.data(), offsets->data(), offsets->size());
    // The offsets must start at zero and never decrease. Together with the size check below, this
    // keeps every slice between two consecutive offsets inside the data's values[rows] bytes.
    if (values[0] != 0 || !std::is_sorted(values.begin(), values.end()))
      return corrupt("has offsets out of order");
    data_bytes = values[rows];
    out.offsets = std::move(values);
  }
  auto data = tlmk::decompress_frame(chunk.data, data_bytes);
  if (!data) return fail(fmt::format("Error decompressing data (ZSTD): {}", data.error()));
  // The data must decompress to exactly data_bytes; otherwise some rows would be left without
  // values.
  if (data->size() != data_bytes) return corrupt("holds fewer values than its rows");
  out.data = std::move(*data);
  return out;
}

}  // namespace

// Blank text means no options and gives an empty list, which plan_columns takes as every column.
// Any other text must be a JSON object whose only key is columns, holding an array of strings.
Result<std::vector<std::string>> parse_native_read_options(std::string_view text) {
  std::vector<std::string> columns;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return columns;
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!parsed->is_object()) {
    return fail(fmt::format("invalid type: {}, expected an object of read options",
                            describe_json_kind(*parsed)));
  }
  for (const auto& [key, value] : parsed->items()) {
    if (key != "columns") return fail(fmt::format("unknown field `{}`, expected `columns`", key));
    auto names = json_string_array(value);
    if (!names) return fail(std::move(names.error()));
    columns = std::move(*names);
  }
  return columns;
}

// First plans the columns and walks the row-group layout serially, collecting each group's kept
// chunks. It then checks the row total against the footer and decodes every group in parallel into
// its own block. Finally it appends the non-empty blocks in file order.
Result<Frame> TlmkReader::read_frame(std::span<const std::string> columns) const {
  auto kept = plan_columns(footer_, columns);
  if (!kept) return fail(std::move(kept.error()));
  Schema schema;
  for (const KeptColumn& column : *kept) {
    schema.column_names.push_back(column.name);
    schema.column_types.push_back(column.type);
  }
  // Which output column each footer position feeds, if any.
  std::vector<std::optional<std::size_t>> output_of(footer_.columns.size());
  // For footer columns [a, b, c] and wanted [c, a], output_of becomes {1, none, 0}.
  for (std::size_t k = 0; k < kept->size(); ++k) output_of[(*kept)[k].position] = k;

  // The walk over the layout is cheap and serial; the decompression is the work.
  std::vector<PendingGroup> groups;
  std::uint64_t rows = 0;
  // Below a footer offset of 3 no row group is walked, so rows stays 0 and only a footer stating
  // zero rows passes the check below.
  if (footer_.offset >= 3) {
    tlmk::RowGroupWalker walker(map_.bytes(), footer_);
    while (true) {
      auto group = walker.next_row_group();
      if (!group) return fail(tlmk::describe_layout_fault(group.error()));
      if (!*group) break;
      // Chunk positions are looked up in output_of, so every group must carry exactly one chunk
      // per footer column.
      if ((*group)->num_cols != footer_.columns.size()) {
        return fail(
            fmt::format("Corrupted file: row group at offset {} has {} chunks, footer has "
                        "{} columns",
                        (*group)->start, (*group)->num_cols, footer_.columns.size()));
      }
      PendingGroup pending{**group, std::vector<tlmk::ChunkView>(kept->size())};
      // The walker only advances by reading chunks in turn, so every chunk is read whether or not
      // it is kept.
      for (std::uint32_t j = 0; j < (*group)->num_cols; ++j) {
        auto chunk = walker.next_chunk();
        if (!chunk) return fail(tlmk::describe_layout_fault(chunk.error()));
        if (output_of[j]) pending.chunks[*output_of[j]] = *chunk;
      }
      rows += (*group)->num_rows;
      groups.push_back(std::move(pending));
    }
  }
  // Catches missing or extra rows before any decompression work is spent.
  if (rows != footer_.total_rows) {
    return fail(fmt::format("Corrupted file: the row groups hold {} rows, the footer states {}",
                            rows, footer_.total_rows));
  }

  std::vector<Block> blocks(groups.size());
  std::vector<std::optional<std::string>> errors(groups.size());
  // Each task writes only blocks[g] and errors[g]. A failing column ends the decoding of its own
  // group, while the other groups go on.
  oneapi::tbb::parallel_for(std::size_t{0}, groups.size(), [&](std::size_t g) {
    const PendingGroup& group = groups[g];
    Block& block = blocks[g];
    block.row_count = group.header.num_rows;
    for (std::size_t k = 0; k < kept->size(); ++k) {
      auto column =
          decode_column(group.chunks[k], (*kept)[k], group.header.num_rows, group.header.start);
      if (!column) {
        errors[g] = std::move(column.error());
        return;
      }
      block.columns.push_back(std::move(*column));
      block.names.push_back((*kept)[k].name);
    }
  });
  // Checked before the decode errors, so a file that changed during the read is reported as
  // changed rather than as the corruption the change caused.
  if (auto unchanged = map_.check_unchanged(); !unchanged) return fail(unchanged.error());
  // The first fault in row order decides, whatever order the groups finished in.
  for (auto& error : errors) {
    if (error) return fail(std::move(*error));
  }
  Frame frame;
  frame.schema = make_schema(std::move(schema));
  for (Block& block : blocks) {
    // Empty row groups are dropped instead of being appended as empty blocks.
    if (block.row_count == 0) continue;
    if (auto appended = frame.append_block(std::move(block)); !appended)
      return fail(appended.error());
  }
  return frame;
}

}  // namespace tolmek
