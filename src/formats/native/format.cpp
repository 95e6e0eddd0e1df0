/*
 * Carries out the native codec: encode_footer writes a footer whole, and reading finds it by the
 * last "TMK0" in the bytes, decodes it leniently into a FooterScan and, in read_footer, turns any
 * fault into an error. RowGroupWalker then steps through the bytes before the footer, a row-group
 * header followed by exactly its chunks, handing out compressed streams as views and faulting on
 * any length that reaches past the footer. ZstdStreamEncoder compresses one frame through a
 * staging buffer, with a compression context cached per thread between encoders, and
 * decompress_frame expands a frame under a byte limit that fixed_stream_bytes,
 * offsets_stream_bytes or stated_text_bytes derive from the rows.
 */
#include "formats/native/format.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "common/utf8_text.hpp"

namespace tolmek::tlmk {

namespace {

// Checks `at` first so the subtraction cannot wrap: with 5 bytes, at 3 and a 3-byte text, 2 < 3
// gives false without reading.
bool starts_with(ByteView bytes, std::uint64_t at, std::string_view text) {
  return at <= bytes.size() && bytes.size() - at >= text.size() &&
         std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

std::string zstd_error(std::size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

std::string_view code_name(std::uint8_t code) {
  if (auto type = type_from_code(code)) return type_name(*type);
  return "Unknown";
}

// ---- Footer -----------------------------------------------------------------------------------

Bytes encode_footer(std::span<const std::string> names, std::span<const std::uint8_t> codes,
                    std::uint64_t total_rows) {
  const std::size_t count = std::min(names.size(), codes.size());
  Bytes out;
  out.insert(out.end(), kFooterMagic.begin(), kFooterMagic.end());
  append_le<std::uint64_t>(out, total_rows);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(names.size()));
  for (std::size_t i = 0; i < count; ++i) {
    // Cuts a name so its length fits the u16 field: a 70,000-byte name is stored as its first
    // 65,535 bytes.
    const std::size_t length = std::min(names[i].size(), kMaxNameBytes);
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), names[i].begin(), names[i].begin() + static_cast<std::ptrdiff_t>(length));
    out.push_back(codes[i]);
  }
  return out;
}

bool footer_is_unambiguous(ByteView footer) {
  if (!starts_with(footer, 0, kFooterMagic)) return false;
  const std::string_view text(reinterpret_cast<const char*>(footer.data()), footer.size());
  // Searching from offset 1 finds any later magic, which a reader's backward scan would take in
  // place of this one.
  return text.find(kFooterMagic, 1) == std::string_view::npos;
}

std::optional<std::size_t> find_footer_magic(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // rfind takes the occurrence nearest the end, since the footer runs to the file's end; a magic
  // in row-group data before it is passed over, but one inside the footer itself is taken.
  const std::size_t at = text.rfind(kFooterMagic);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

FooterScan scan_footer(ByteView bytes) {
  FooterScan scan;
  // The magic is recorded, not required: scan_file_footer's bytes start with it by construction,
  // and other callers decide for themselves.
  scan.magic = starts_with(bytes, 0, kFooterMagic);
  if (bytes.size() < kFooterHeaderSize) {
    scan.fault = FooterFault::Truncated;
    return scan;
  }
  Footer& footer = scan.footer;
  footer.total_rows = load_le<std::uint64_t>(bytes.data() + 4);
  footer.declared_columns = load_le<std::uint32_t>(bytes.data() + 12);
  scan.entry_bytes = bytes.size() - kFooterHeaderSize;
  // The declared count may be corrupt: reserve no more entries than the bytes can hold.
  footer.columns.reserve(
      std::min<std::uint64_t>(footer.declared_columns, scan.entry_bytes / kMinFooterEntrySize));
  // `at` never passes bytes.size(), so each remaining-bytes check below subtracts without
  // wrapping; the loop stops at the declared count or at the first entry that does not fit.
  std::size_t at = kFooterHeaderSize;
  while (footer.columns.size() < footer.declared_columns) {
    if (bytes.size() - at < 2) {
      scan.fault = FooterFault::NameLength;
      break;
    }
    const std::size_t length = load_le<std::uint16_t>(bytes.data() + at);
    at += 2;
    if (bytes.size() - at < length) {
      scan.fault = FooterFault::Name;
      break;
    }
    std::string name(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
    // A name with no dtype byte after it goes to cut_name for the caller's message, not into
    // columns.
    if (bytes.size() - at < 1) {
      scan.fault = FooterFault::Code;
      scan.cut_name = std::move(name);
      break;
    }
    footer.columns.push_back({std::move(name), bytes[at]});
    at += 1;
  }
  return scan;
}

FooterScan scan_file_footer(ByteView file) {
  FooterScan scan;
  // A whole file under 16 bytes is FileTooSmall before any search; Truncated is left for a magic
  // found with under 16 bytes after it.
  if (file.size() < kFooterHeaderSize) {
    scan.fault = FooterFault::FileTooSmall;
    return scan;
  }
  const auto at = find_footer_magic(file);
  if (!at) {
    scan.fault = FooterFault::NoMagic;
    return scan;
  }
  scan = scan_footer(file.subspan(*at));
  // scan_footer saw a subspan starting at the magic, so the offset within the file is set here.
  scan.footer.offset = *at;
  return scan;
}

Result<Footer> read_footer(ByteView file) {
  FooterScan scan = scan_file_footer(file);
  Footer& footer = scan.footer;
  switch (scan.fault) {
    case FooterFault::FileTooSmall: return fail("File too small");
    case FooterFault::NoMagic: return fail("Footer TMK0 not found (Invalid format)");
    case FooterFault::Truncated: return fail("Footer corrupted");
    default: break;
  }
  // Each entry takes at least 3 bytes: a count the rest of the file cannot hold is refused as such.
  if (footer.declared_columns > scan.entry_bytes / kMinFooterEntrySize)
    return fail(fmt::format("Footer corrupted: {} column entries cannot fit in {} bytes",
                            footer.declared_columns, scan.entry_bytes));
  // What remains is NameLength, Name or Code, and columns.size() is the index of the entry that
  // ran short; the count check runs first, so 10 declared columns over 9 entry bytes report the
  // count, not entry 3.
  if (scan.fault != FooterFault::None)
    return fail(fmt::format("Footer corrupted: column entry {} runs past the end of the file",
                            footer.columns.size()));
  for (FooterColumn& column : footer.columns) {
    // A name that is not valid UTF-8 is cleared to "" rather than failing the footer.
    if (!describe_utf8_fault(column.name).empty()) column.name.clear();
  }
  return std::move(footer);
}

// ---- Row groups and chunks --------------------------------------------------------------------

std::string describe_layout_fault(const LayoutFault& fault) {
  const char* what = "";
  switch (fault.field) {
    case LayoutField::ChunkCount:
      return fmt::format(
          "Corrupted file: row group at offset {} has {} chunks, footer has {} "
          "columns",
          fault.group.start, fault.group.num_cols, fault.footer_columns);
    case LayoutField::NoChunkLeft: return "Corrupted file: no chunk left in this row group";
    case LayoutField::RowCount:
    case LayoutField::ColumnCount: what = "row group header"; break;
    case LayoutField::ChunkHeader: what = "chunk header"; break;
    case LayoutField::OffsetsLength: what = "offsets length"; break;
    case LayoutField::OffsetsStream: what = "offsets stream"; break;
    case LayoutField::DataLength: what = "data length"; break;
    case LayoutField::DataStream: what = "data stream"; break;
  }
  return fmt::format("Corrupted file: {} at offset {} runs past the footer at {}", what, fault.at,
                     fault.end);
}

// Clamping to the file size keeps an offset beyond the file from widening the walk;
// footer_columns_ counts the entries read, not declared_columns.
RowGroupWalker::RowGroupWalker(ByteView file, const Footer& footer)
    : region_(file.first(std::min<std::uint64_t>(footer.offset, file.size()))),
      footer_columns_(footer.columns.size()) {}

bool RowGroupWalker::take(std::uint64_t length, ByteView& out) {
  // position_ never exceeds the region size, so any u64 length from the file compares without
  // wrapping; on failure position_ and out are unchanged.
  if (region_.size() - position_ < length) return false;
  out = region_.subspan(position_, length);
  position_ += length;
  return true;
}

LayoutFault RowGroupWalker::fault(LayoutField field, std::uint64_t at,
                                  const ChunkView& partial) const {
  return {field, at, region_.size(), footer_columns_, group_, partial};
}

std::optional<LayoutFault> RowGroupWalker::take_stream(LayoutField length_field,
                                                       LayoutField stream_field, ByteView& stream,
                                                       const ChunkView& partial) {
  ByteView length;
  if (!take(8, length)) return fault(length_field, position_, partial);
  const std::uint64_t at = position_;
  if (!take(load_le<std::uint64_t>(length.data()), stream)) return fault(stream_field, at, partial);
  return std::nullopt;
}

Walked<std::optional<RowGroupHeader>> RowGroupWalker::next_row_group() {
  // Chunks left unread in the previous group are stepped over first, so the walk resumes at the
  // next marker; a fault there ends the call.
  if (chunks_left_ != 0) {
    if (auto skipped = skip_chunks(); !skipped) return std::unexpected(skipped.error());
  }
  // No marker, including fewer than 3 bytes left, ends the walk without a fault.
  if (!starts_with(region_, position_, kRowGroupMarker)) return std::optional<RowGroupHeader>{};
  group_ = RowGroupHeader{position_, 0, 0};
  const std::uint64_t left = region_.size() - position_;
  // Marker and num_rows need 11 bytes, the whole header 15: 10 bytes left is a RowCount fault, 11
  // to 14 a ColumnCount fault.
  if (left < 3 + 8) return std::unexpected(fault(LayoutField::RowCount, group_.start));
  if (left < kRowGroupHeaderSize)
    return std::unexpected(fault(LayoutField::ColumnCount, group_.start));
  group_.num_rows = load_le<std::uint64_t>(region_.data() + position_ + 3);
  group_.num_cols = load_le<std::uint32_t>(region_.data() + position_ + 11);
  position_ += kRowGroupHeaderSize;
  // Checked after the header is consumed; chunks_left_ is still 0, so next_chunk would report
  // NoChunkLeft.
  if (group_.num_cols > footer_columns_)
    return std::unexpected(fault(LayoutField::ChunkCount, group_.start));
  chunks_left_ = group_.num_cols;
  return std::optional<RowGroupHeader>{group_};
}

Walked<ChunkView> RowGroupWalker::next_chunk() {
  ChunkView chunk;
  if (chunks_left_ == 0) return std::unexpected(fault(LayoutField::NoChunkLeft, position_));
  ByteView head;
  if (!take(3, head)) return std::unexpected(fault(LayoutField::ChunkHeader, position_));
  chunk.column_index = load_le<std::uint16_t>(head.data());
  chunk.dtype = head[2];
  if (has_offsets_stream(chunk.dtype)) {
    if (auto stopped = take_stream(LayoutField::OffsetsLength, LayoutField::OffsetsStream,
                                   chunk.offsets, chunk))
      return std::unexpected(*stopped);
  }
  if (auto stopped =
          take_stream(LayoutField::DataLength, LayoutField::DataStream, chunk.data, chunk))
    return std::unexpected(*stopped);
  // Only a chunk whose streams both fit counts down, so a fault leaves chunks_left_ unchanged.
  --chunks_left_;
  return chunk;
}

Walked<void> RowGroupWalker::skip_chunks() {
  // Skipping reads each chunk through next_chunk, so skipped lengths are bounds-checked alike and
  // the first fault stops the skip.
  while (chunks_left_ != 0) {
    if (auto chunk = next_chunk(); !chunk) return std::unexpected(chunk.error());
  }
  return {};
}

// ---- zstd streams -----------------------------------------------------------------------------

namespace {

// One compression context kept per thread between streams: a new context allocates, and faults
// in, about a megabyte of tables and window for every column of every row group.
struct CachedContext {
  ZSTD_CCtx* context = nullptr;
  ~CachedContext() { ZSTD_freeCCtx(context); }
};
thread_local CachedContext cached_context;

ZSTD_CCtx* take_context() {
  // The exchange empties the slot, so two encoders on one thread never share a context; the reset
  // drops the old session and parameters, which create sets again.
  if (ZSTD_CCtx* context = std::exchange(cached_context.context, nullptr)) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
  }
  return ZSTD_createCCtx();
}

void give_back_context(ZSTD_CCtx* context) {
  if (context == nullptr) return;
  // At most one context is cached; one returned while the slot is full is freed.
  if (cached_context.context == nullptr)
    cached_context.context = context;
  else
    ZSTD_freeCCtx(context);
}

}  // namespace

ZstdStreamEncoder::ZstdStreamEncoder(ZstdStreamEncoder&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      output_(std::move(other.output_)),
      staging_(std::move(other.staging_)) {}

// An encoder destroyed before finish returns its context here; after finish context_ is null and
// is ignored.
ZstdStreamEncoder::~ZstdStreamEncoder() { give_back_context(context_); }

Result<ZstdStreamEncoder> ZstdStreamEncoder::create(std::uint64_t pledged_size) {
  ZstdStreamEncoder encoder;
  encoder.context_ = take_context();
  if (encoder.context_ == nullptr) return fail("Allocation error: cannot create a zstd context");
  // Parameters are set anew on each create, as a reused context was reset; a fed byte count that
  // differs from the pledge fails when the frame ends.
  for (std::size_t code :
       {ZSTD_CCtx_setParameter(encoder.context_, ZSTD_c_compressionLevel, kZstdLevel),
        ZSTD_CCtx_setParameter(encoder.context_, ZSTD_c_checksumFlag, 1),
        ZSTD_CCtx_setPledgedSrcSize(encoder.context_, pledged_size)}) {
    if (ZSTD_isError(code)) return fail(zstd_error(code));
  }
  encoder.staging_.resize(kStagingBytes);
  // Room for the worst case, so the frame is never moved while it grows; pages that the frame
  // does not reach are never touched.
  encoder.output_.reserve(
      std::min<std::uint64_t>(ZSTD_compressBound(pledged_size), std::uint64_t{1} << 30));
  return encoder;
}

Status ZstdStreamEncoder::drain(int directive, ByteView input) {
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  while (true) {
    ZSTD_outBuffer out{staging_.data(), staging_.size(), 0};
    const std::size_t left =
        ZSTD_compressStream2(context_, &out, &in, static_cast<ZSTD_EndDirective>(directive));
    if (ZSTD_isError(left)) return fail(zstd_error(left));
    const std::size_t at = output_.size();
    output_.resize(at + out.pos);
    std::memcpy(output_.data() + at, staging_.data(), out.pos);
    const bool input_done = in.pos == in.size;
    // With e_continue the call ends once the input is consumed; with e_end it repeats until zstd
    // has nothing left to flush, so 100 KiB of final output takes at least four passes through the
    // 32 KiB buffer.
    if (directive == ZSTD_e_continue ? input_done : left == 0) return {};
  }
}

Status ZstdStreamEncoder::feed(ByteView bytes) {
  if (context_ == nullptr) return fail("zstd encoder already finished");
  if (bytes.empty()) return {};
  return drain(ZSTD_e_continue, bytes);
}

Result<Bytes> ZstdStreamEncoder::finish() {
  if (context_ == nullptr) return fail("zstd encoder already finished");
  if (auto ended = drain(ZSTD_e_end, {}); !ended) return fail(std::move(ended.error()));
  // The context goes back to the cache only once the frame has ended; after a drain error it stays
  // until the destructor.
  give_back_context(std::exchange(context_, nullptr));
  return std::move(output_);
}

// Decompresses one frame piece by piece through a small buffer, for frames whose size is
// unknown or not to be trusted.
class ZstdStreamDecoder {
 public:
  explicit ZstdStreamDecoder(ByteView frame);
  ZstdStreamDecoder(const ZstdStreamDecoder&) = delete;
  ZstdStreamDecoder& operator=(const ZstdStreamDecoder&) = delete;
  ~ZstdStreamDecoder();
  // The next decompressed piece; an empty piece once the frame is complete.
  Result<ByteView> next();

 private:
  ZSTD_DCtx* context_ = nullptr;
  ByteView input_;
  // How far into input_ zstd has read, carried between calls.
  std::size_t consumed_ = 0;
  // Set once zstd reports the frame complete; later calls return an empty piece.
  bool done_ = false;
  // Sized on the first call and reused, so each returned piece is valid only until the next call.
  std::vector<std::uint8_t> buffer_;
};

ZstdStreamDecoder::ZstdStreamDecoder(ByteView frame) : context_(ZSTD_createDCtx()), input_(frame) {}

ZstdStreamDecoder::~ZstdStreamDecoder() { ZSTD_freeDCtx(context_); }

Result<ByteView> ZstdStreamDecoder::next() {
  if (done_) return ByteView{};
  if (context_ == nullptr) return fail("Allocation error: cannot create a zstd context");
  if (buffer_.empty()) buffer_.resize(ZSTD_DStreamOutSize() * 2);
  while (true) {
    ZSTD_inBuffer in{input_.data(), input_.size(), consumed_};
    ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(context_, &out, &in);
    if (ZSTD_isError(hint)) return fail(zstd_error(hint));
    const bool stalled = in.pos == consumed_ && out.pos == 0;
    consumed_ = in.pos;
    if (hint == 0) done_ = true;
    // A final piece is returned before the empty one; done_ makes the following call return empty.
    if (out.pos != 0) return ByteView(buffer_.data(), out.pos);
    if (done_) return ByteView{};
    // Input used up, or a stall, before the frame's end means the frame is cut short.
    if (stalled || consumed_ == input_.size()) return fail("Truncated zstd frame");
  }
}

std::uint64_t fixed_stream_bytes(std::uint8_t code, std::uint64_t rows) {
  const std::uint64_t width = code == type_code(ColumnType::Boolean) ? 1 : 8;
  // Saturates instead of overflowing: 2^62 rows at width 8 exceed 64 bits, so the maximum is
  // returned.
  return rows > std::numeric_limits<std::uint64_t>::max() / width
             ? std::numeric_limits<std::uint64_t>::max()
             : rows * width;
}

std::uint64_t offsets_stream_bytes(std::uint64_t rows) {
  // rows + 1 values of 4 bytes: 3 rows give 16 bytes; counts near the 64-bit limit saturate.
  return rows >= std::numeric_limits<std::uint64_t>::max() / 4 - 1
             ? std::numeric_limits<std::uint64_t>::max()
             : (rows + 1) * 4;
}

std::uint64_t stated_text_bytes(ByteView offsets) {
  const std::size_t whole = offsets.size() / 4;
  // A trailing partial value is ignored: 10 bytes hold two whole values, and the one at bytes 4 to
  // 7 is returned.
  return whole == 0 ? 0 : load_le<std::uint32_t>(offsets.data() + (whole - 1) * 4);
}

namespace {

std::string too_long(std::uint64_t limit) {
  return fmt::format("Stream holds more than the {} bytes its rows allow", limit);
}

}  // namespace

Result<Bytes> decompress_frame(ByteView frame, std::uint64_t limit) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return fail("Unknown frame descriptor");
  // A declared size over the limit fails before anything is allocated.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > limit) return fail(too_long(limit));
  Bytes out;
  // The declared size comes from the file: trust it only as far as a zstd frame of this length
  // could expand (a block of at most 128 KiB needs at least a few bytes), growing beyond on demand.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // A 100-byte frame allows (100 + 1) * 32768 = 3,309,568 bytes of reservation.
    const std::uint64_t plausible = (std::uint64_t{frame.size()} + 1) * 32768;
    out.reserve(std::min<std::uint64_t>(declared, plausible));
  }
  // Capacity covers the declared size at least whenever it does not exceed plausible; otherwise
  // the streaming path below bounds memory by the limit.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && out.capacity() >= declared) {
    out.resize(declared);
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(got)) {
      if (ZSTD_getErrorCode(got) == ZSTD_error_srcSize_wrong && declared != 0)
        return fail("Truncated zstd frame");
      return fail(zstd_error(got));
    }
    out.resize(got);
    return out;
  }
  // Unknown or implausible size: decompress piece by piece, stopping at the first byte past the
  // limit.
  ZstdStreamDecoder decoder(frame);
  while (true) {
    auto piece = decoder.next();
    if (!piece) return fail(std::move(piece.error()));
    if (piece->empty()) return out;
    // out.size() never exceeds limit, so the subtraction cannot wrap; a piece that would pass the
    // limit fails before it is appended.
    if (piece->size() > limit - out.size()) return fail(too_long(limit));
    out.insert(out.end(), piece->begin(), piece->end());
  }
}

}  // namespace tolmek::tlmk
