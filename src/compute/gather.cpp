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
  MiVector<std::uint32_t> block;
  MiVector<std::uint64_t> row;
};

// Finds each row's block from a table that names, for every step of 4096 frame rows, the block
// holding the step's first row: a row's block lies between its step's entry and the next one's,
// almost always the first or second, so the search is short whatever the number of blocks.
RowPlaces place_rows(std::span<const std::uint64_t> starts, std::span<const std::uint64_t> rows) {
  constexpr int kStepBits = 12;
  const std::uint64_t total = starts.back();
  std::vector<std::uint32_t> step_block((total >> kStepBits) + 2, 0);
  std::size_t b = 0;
  for (std::uint64_t s = 0; s < step_block.size(); ++s) {
    while (b + 2 < starts.size() && starts[b + 1] <= (s << kStepBits)) ++b;
    step_block[s] = static_cast<std::uint32_t>(b);
  }
  RowPlaces places;
  places.block.resize(rows.size());
  places.row.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::uint64_t step = rows[k] >> kStepBits;
    const auto first = starts.begin() + step_block[step];
    const auto last = starts.begin() + step_block[step + 1] + 1;
    const auto block =
        static_cast<std::size_t>(std::upper_bound(first, last, rows[k]) - starts.begin() - 1);
    places.block[k] = static_cast<std::uint32_t>(block);
    places.row[k] = rows[k] - starts[block];
  }
  return places;
}

// Rows are read in an order unrelated to where they lie, so each loop asks for the row it will
// read kAhead rows later (a prefetch) and keeps several cache misses in flight.
constexpr std::size_t kAhead = 64;

// The column's per-block buffers, viewed as T.
template <class T>
std::vector<const T*> block_values(const Frame& frame, std::size_t c) {
  std::vector<const T*> sources;
  for (const Block& block : frame.blocks) {
    sources.push_back(reinterpret_cast<const T*>(block.columns[c].data.data()));
  }
  return sources;
}

template <class T>
void gather_values(const std::vector<const T*>& sources, const RowPlaces& at, T* target) {
  const std::size_t n = at.row.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(sources[at.block[k + kAhead]] + at.row[k + kAhead]);
    target[k] = sources[at.block[k]][at.row[k]];
  }
}

void gather_fixed(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  if (out.dtype == ColumnType::Boolean) {
    out.data.resize(at.row.size());
    gather_values(block_values<std::uint8_t>(frame, c), at, out.data.data());
  } else {
    out.data.resize(at.row.size() * 8);
    gather_values(block_values<std::uint64_t>(frame, c), at, out.values<std::uint64_t>());
  }
}

// Two passes: the first reads every row's offsets (its start and size), the second copies the
// bytes, reading only what the first pass wrote down and the texts themselves.
Status gather_variable(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  std::vector<const std::uint32_t*> offsets;
  for (const Block& block : frame.blocks) {
    if (!block.columns[c].offsets) return fail("variable column without offsets");
    offsets.push_back(block.columns[c].offsets->data());
  }
  const std::vector<const std::uint8_t*> sources = block_values<std::uint8_t>(frame, c);
  const std::size_t n = at.row.size();
  MiVector<std::uint32_t> begins(n);
  out.offsets.emplace(n + 1);
  std::uint32_t* out_offsets = out.offsets->data();
  out_offsets[0] = 0;
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(offsets[at.block[k + kAhead]] + at.row[k + kAhead]);
    const std::uint32_t* row_offsets = offsets[at.block[k]] + at.row[k];
    begins[k] = row_offsets[0];
    bytes += row_offsets[1] - row_offsets[0];
    out_offsets[k + 1] = static_cast<std::uint32_t>(bytes);  // kept only when bytes fit
  }
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("Text column of {} bytes exceeds the 4 GiB block limit", bytes));
  }
  out.data.resize(bytes);
  std::uint8_t* target = out.data.data();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(sources[at.block[k + kAhead]] + begins[k + kAhead]);
    const std::uint32_t size = out_offsets[k + 1] - out_offsets[k];
    if (size != 0) std::memcpy(target + out_offsets[k], sources[at.block[k]] + begins[k], size);
  }
  return {};
}

void gather_validity(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  const bool any_mask = std::ranges::any_of(
      frame.blocks, [&](const Block& block) { return block.columns[c].nulls.has_value(); });
  if (!any_mask) return;
  std::vector<const std::uint8_t*> masks;  // null: the block has no nulls
  for (const Block& block : frame.blocks) {
    masks.push_back(block.columns[c].nulls ? block.columns[c].nulls->data() : nullptr);
  }
  out.nulls.emplace(at.row.size());
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const std::uint8_t* mask = masks[at.block[k]];
    (*out.nulls)[k] = mask == nullptr || mask[at.row[k]] != 0 ? 1 : 0;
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
      gather_fixed(frame, c, at, column);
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
