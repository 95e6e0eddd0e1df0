#include "compute/gather.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "compute/parallel.hpp"

namespace tolmek {

Result<std::vector<std::uint64_t>> block_starts(const Frame& frame) {
  std::vector<std::uint64_t> starts(frame.blocks.size() + 1, 0);
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    starts[b + 1] = starts[b] + frame.blocks[b].row_count;
  }
  if (starts.back() != frame.row_count) {
    return fail(fmt::format("blocks hold {} rows, frame has {}", starts.back(), frame.row_count));
  }
  return starts;
}

namespace {

// Where each wanted row lives: its block and its row within that block.
struct RowPlaces {
  std::vector<std::uint32_t> block;
  std::vector<std::uint64_t> row;
};

RowPlaces place_rows(std::span<const std::uint64_t> starts, std::span<const std::uint64_t> rows) {
  RowPlaces places;
  places.block.resize(rows.size());
  places.row.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto b = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), rows[k]) - starts.begin() - 1);
    places.block[k] = static_cast<std::uint32_t>(b);
    places.row[k] = rows[k] - starts[b];
  }
  return places;
}

void gather_fixed(const Frame& frame, std::size_t c, const RowPlaces& at, std::size_t width,
                  ColumnData& out) {
  out.data.resize(at.row.size() * width);
  std::uint8_t* target = out.data.data();
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const ColumnData& source = frame.blocks[at.block[k]].columns[c];
    std::memcpy(target + k * width, source.data.data() + at.row[k] * width, width);
  }
}

Status gather_variable(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  for (const Block& block : frame.blocks) {
    if (!block.columns[c].offsets) return fail("variable column without offsets");
  }
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const auto& offsets = *frame.blocks[at.block[k]].columns[c].offsets;
    bytes += offsets[at.row[k] + 1] - offsets[at.row[k]];
  }
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("Text column of {} bytes exceeds the 4 GiB block limit", bytes));
  }
  out.data.resize(bytes);
  out.offsets.emplace(at.row.size() + 1);
  std::uint32_t* out_offsets = out.offsets->data();
  out_offsets[0] = 0;
  std::uint32_t cursor = 0;
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const ColumnData& source = frame.blocks[at.block[k]].columns[c];
    const std::uint32_t begin = (*source.offsets)[at.row[k]];
    const std::uint32_t size = (*source.offsets)[at.row[k] + 1] - begin;
    if (size != 0) std::memcpy(out.data.data() + cursor, source.data.data() + begin, size);
    cursor += size;
    out_offsets[k + 1] = cursor;
  }
  return {};
}

void gather_validity(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  const bool any_mask = std::ranges::any_of(
      frame.blocks, [&](const Block& block) { return block.columns[c].nulls.has_value(); });
  if (!any_mask) return;
  out.nulls.emplace(at.row.size());
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    (*out.nulls)[k] = frame.blocks[at.block[k]].columns[c].is_valid(at.row[k]) ? 1 : 0;
  }
}

}  // namespace

Result<Block> gather_frame_rows(const Frame& frame, std::span<const std::uint64_t> starts,
                                std::span<const std::uint64_t> rows) {
  const Schema& schema = *frame.schema;
  for (const Block& block : frame.blocks) {
    if (block.columns.size() < schema.column_count()) {
      return fail("Block holds fewer columns than the schema");
    }
  }
  const RowPlaces at = place_rows(starts, rows);
  Block out;
  out.names = schema.column_names;
  out.row_count = rows.size();
  // Columns are independent: each is gathered as its own piece of work.
  std::vector<Status> done(schema.column_count());
  out.columns.resize(schema.column_count());
  parallel_each(schema.column_count(), [&](std::size_t c) {
    ColumnData& column = out.columns[c];
    column = ColumnData::empty(schema.column_types[c]);
    column.len = rows.size();
    if (is_variable(column.dtype)) {
      done[c] = gather_variable(frame, c, at, column);
    } else {
      gather_fixed(frame, c, at, column.dtype == ColumnType::Boolean ? 1 : 8, column);
    }
    gather_validity(frame, c, at, column);
  });
  for (Status& status : done) {
    if (!status) return fail(std::move(status.error()));
  }
  return out;
}

namespace {

// Short texts move as one fixed 16-byte copy, cheaper than a copy of exact size.
constexpr std::uint64_t kShortText = 16;
// Text is gathered in fixed chunks of references: sizes and copies run chunk by chunk in
// parallel, and a chunk's first byte is known from the sums of the chunks before it.
constexpr std::uint64_t kTextChunk = std::uint64_t{1} << 16;

// Calls fn(k, ref) for every reference number k in begin .. end.
template <class Fn>
void each_ref(const Run<std::uint64_t>& refs, std::uint64_t begin, std::uint64_t end,
              const Fn& fn) {
  refs.visit(begin, end, [&](std::span<const std::uint64_t> part, std::uint64_t at) {
    for (std::size_t i = 0; i < part.size(); ++i) fn(at + i, part[i]);
  });
}

template <class T>
void gather_fixed_refs(std::span<const ColumnData* const> sources, const Run<std::uint64_t>& refs,
                       T* out) {
  std::vector<const T*> bases(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) bases[s] = sources[s]->values<T>();
  parallel_ranges(refs.size(), [&](std::uint64_t begin, std::uint64_t end) {
    each_ref(refs, begin, end, [&](std::uint64_t k, std::uint64_t ref) {
      out[k] = ref == kMissingRef ? T{} : bases[ref >> kRefPieceShift][ref & kRefRowMask];
    });
  });
}

Status gather_text_refs(std::span<const ColumnData* const> sources, const Run<std::uint64_t>& refs,
                        ColumnData& out) {
  for (const ColumnData* source : sources) {
    if (!source->offsets) return fail("variable column without offsets");
  }
  const std::uint64_t n = refs.size();
  out.offsets.emplace(n + 1);
  std::uint32_t* offsets = out.offsets->data();
  offsets[0] = 0;
  std::vector<const std::uint32_t*> source_offsets(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) source_offsets[s] = sources[s]->offsets->data();
  auto text_of = [&](std::uint64_t ref) -> std::pair<std::uint32_t, std::uint32_t> {
    if (ref == kMissingRef) return {0, 0};
    const std::uint32_t* o = source_offsets[ref >> kRefPieceShift];
    const std::uint64_t row = ref & kRefRowMask;
    return {o[row], o[row + 1] - o[row]};
  };
  // Each chunk's sizes and byte count, then each chunk's first byte.
  const std::uint64_t chunks = (n + kTextChunk - 1) / kTextChunk;
  std::vector<std::uint64_t> first(chunks + 1, 0);
  parallel_each(chunks, [&](std::size_t c) {
    std::uint64_t bytes = 0;
    each_ref(refs, c * kTextChunk, std::min(n, (c + 1) * kTextChunk),
             [&](std::uint64_t, std::uint64_t ref) { bytes += text_of(ref).second; });
    first[c + 1] = bytes;
  });
  for (std::uint64_t c = 0; c < chunks; ++c) first[c + 1] += first[c];
  if (first.back() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("Text column of {} bytes exceeds the 4 GiB block limit", first.back()));
  }
  out.data.resize(first.back() + kShortText);  // room for the last fixed-size copy
  std::uint8_t* target = out.data.data();
  std::vector<std::span<const std::uint8_t>> source_bytes(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) source_bytes[s] = sources[s]->data;
  parallel_each(chunks, [&](std::size_t c) {
    // A fixed-size copy may run past its text only into bytes this chunk writes later.
    const std::uint64_t limit = c + 1 == chunks ? out.data.size() : first[c + 1];
    std::uint64_t cursor = first[c];
    each_ref(refs, c * kTextChunk, std::min(n, (c + 1) * kTextChunk),
             [&](std::uint64_t k, std::uint64_t ref) {
               const auto [begin, size] = text_of(ref);
               if (size != 0) {
                 const std::span<const std::uint8_t> bytes = source_bytes[ref >> kRefPieceShift];
                 if (size <= kShortText && cursor + kShortText <= limit &&
                     begin + kShortText <= bytes.size()) {
                   std::memcpy(target + cursor, bytes.data() + begin, kShortText);
                 } else {
                   std::memcpy(target + cursor, bytes.data() + begin, size);
                 }
               }
               cursor += size;
               offsets[k + 1] = static_cast<std::uint32_t>(cursor);
             });
  });
  return {};
}

}  // namespace

Result<ColumnData> gather_refs(ColumnType type, std::span<const ColumnData* const> sources,
                               const Run<std::uint64_t>& refs, bool any_missing) {
  ColumnData out = ColumnData::empty(type);
  const std::uint64_t n = refs.size();
  out.len = n;
  const bool masked = any_missing || std::ranges::any_of(sources, [](const ColumnData* source) {
                        return source->nulls.has_value();
                      });
  if (masked) {
    out.nulls.emplace(n);
    std::uint8_t* valid = out.nulls->data();
    parallel_ranges(n, [&](std::uint64_t begin, std::uint64_t end) {
      each_ref(refs, begin, end, [&](std::uint64_t k, std::uint64_t ref) {
        valid[k] =
            ref != kMissingRef && sources[ref >> kRefPieceShift]->is_valid(ref & kRefRowMask);
      });
    });
  }
  if (is_variable(type)) {
    if (auto gathered = gather_text_refs(sources, refs, out); !gathered) {
      return fail(std::move(gathered.error()));
    }
  } else if (type == ColumnType::Boolean) {
    out.data.resize(n);
    gather_fixed_refs<std::uint8_t>(sources, refs, out.data.data());
  } else {
    out.data.resize(n * 8);
    gather_fixed_refs<std::uint64_t>(sources, refs, out.values<std::uint64_t>());
  }
  return out;
}

}  // namespace tolmek
