#include "formats/native/format.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/utf8_text.hpp"

namespace tolmek::tlmk {

static_assert(std::endian::native == std::endian::little, "the file layout is little-endian");

namespace {

template <class T>
T load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void store(Bytes& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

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
  store<std::uint64_t>(out, total_rows);
  store<std::uint32_t>(out, static_cast<std::uint32_t>(names.size()));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = std::min(names[i].size(), kMaxNameBytes);
    store<std::uint16_t>(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), names[i].begin(), names[i].begin() + static_cast<std::ptrdiff_t>(length));
    out.push_back(codes[i]);
  }
  return out;
}

bool footer_is_unambiguous(ByteView footer) {
  if (!starts_with(footer, 0, kFooterMagic)) return false;
  const std::string_view text(reinterpret_cast<const char*>(footer.data()), footer.size());
  return text.find(kFooterMagic, 1) == std::string_view::npos;
}

std::optional<std::size_t> find_footer_magic(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = text.rfind(kFooterMagic);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

Result<std::uint64_t> locate_footer(ByteView file) {
  if (file.size() < kFooterHeaderSize) return fail("File too small");
  const auto at = find_footer_magic(file);
  if (!at) return fail("Footer TMK0 not found (Invalid format)");
  if (file.size() - *at < kFooterHeaderSize) return fail("Footer corrupted");
  return *at;
}

Result<Footer> read_footer(ByteView file) {
  auto located = locate_footer(file);
  if (!located) return fail(std::move(located.error()));
  Footer footer;
  footer.offset = *located;
  std::uint64_t at = footer.offset + 4;
  footer.total_rows = load<std::uint64_t>(file.data() + at);
  const auto count = load<std::uint32_t>(file.data() + at + 8);
  at += 12;
  // Each entry takes at least 3 bytes: a count the rest of the file cannot hold is refused before
  // anything is reserved for it.
  if (count > (file.size() - at) / 3)
    return fail(fmt::format("Footer corrupted: {} column entries cannot fit in {} bytes", count,
                            file.size() - at));
  footer.columns.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (file.size() - at < 2)
      return fail(fmt::format("Footer corrupted: column entry {} runs past the end of the file", i));
    const auto length = load<std::uint16_t>(file.data() + at);
    at += 2;
    if (file.size() - at < std::uint64_t{length} + 1)
      return fail(fmt::format("Footer corrupted: column entry {} runs past the end of the file", i));
    std::string name(reinterpret_cast<const char*>(file.data() + at), length);
    if (!describe_utf8_fault(name).empty()) name.clear();
    footer.columns.push_back({std::move(name), file[at + length]});
    at += std::uint64_t{length} + 1;
  }
  return footer;
}

// ---- Row groups and chunks --------------------------------------------------------------------

RowGroupWalker::RowGroupWalker(ByteView file, const Footer& footer)
    : region_(file.first(std::min<std::uint64_t>(footer.offset, file.size()))),
      footer_columns_(footer.columns.size()) {}

Result<ByteView> RowGroupWalker::take(std::uint64_t length, const char* what) {
  if (region_.size() - position_ < length)
    return fail(fmt::format("Corrupted file: {} at offset {} runs past the footer at {}", what,
                            position_, region_.size()));
  ByteView out = region_.subspan(position_, length);
  position_ += length;
  return out;
}

Result<std::optional<RowGroupHeader>> RowGroupWalker::next_row_group() {
  if (chunks_left_ != 0) {
    if (auto skipped = skip_chunks(); !skipped) return fail(std::move(skipped.error()));
  }
  if (!starts_with(region_, position_, kRowGroupMarker)) return std::optional<RowGroupHeader>{};
  RowGroupHeader header;
  header.start = position_;
  auto fields = take(kRowGroupHeaderSize, "row group header");
  if (!fields) return fail(std::move(fields.error()));
  header.num_rows = load<std::uint64_t>(fields->data() + 3);
  header.num_cols = load<std::uint32_t>(fields->data() + 11);
  if (header.num_cols > footer_columns_)
    return fail(fmt::format("Corrupted file: row group at offset {} has {} chunks, footer has {} "
                            "columns",
                            header.start, header.num_cols, footer_columns_));
  chunks_left_ = header.num_cols;
  return std::optional<RowGroupHeader>{header};
}

Result<ChunkView> RowGroupWalker::next_chunk() {
  if (chunks_left_ == 0) return fail("Corrupted file: no chunk left in this row group");
  ChunkView chunk;
  auto head = take(3, "chunk header");
  if (!head) return fail(std::move(head.error()));
  chunk.column_index = load<std::uint16_t>(head->data());
  chunk.dtype = (*head)[2];
  if (has_offsets_stream(chunk.dtype)) {
    auto length = take(8, "offsets length");
    if (!length) return fail(std::move(length.error()));
    auto stream = take(load<std::uint64_t>(length->data()), "offsets stream");
    if (!stream) return fail(std::move(stream.error()));
    chunk.offsets = *stream;
  }
  auto length = take(8, "data length");
  if (!length) return fail(std::move(length.error()));
  auto stream = take(load<std::uint64_t>(length->data()), "data stream");
  if (!stream) return fail(std::move(stream.error()));
  chunk.data = *stream;
  --chunks_left_;
  return chunk;
}

Status RowGroupWalker::skip_chunks() {
  while (chunks_left_ != 0) {
    if (auto chunk = next_chunk(); !chunk) return fail(std::move(chunk.error()));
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
  if (ZSTD_CCtx* context = std::exchange(cached_context.context, nullptr)) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
  }
  return ZSTD_createCCtx();
}

void give_back_context(ZSTD_CCtx* context) {
  if (context == nullptr) return;
  if (cached_context.context == nullptr) cached_context.context = context;
  else ZSTD_freeCCtx(context);
}

}  // namespace

ZstdStreamEncoder::ZstdStreamEncoder(ZstdStreamEncoder&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      output_(std::move(other.output_)),
      staging_(std::move(other.staging_)) {}

ZstdStreamEncoder::~ZstdStreamEncoder() { give_back_context(context_); }

Result<ZstdStreamEncoder> ZstdStreamEncoder::create(std::uint64_t pledged_size) {
  ZstdStreamEncoder encoder;
  encoder.context_ = take_context();
  if (encoder.context_ == nullptr) return fail("Allocation error: cannot create a zstd context");
  for (std::size_t code :
       {ZSTD_CCtx_setParameter(encoder.context_, ZSTD_c_compressionLevel, kZstdLevel),
        ZSTD_CCtx_setParameter(encoder.context_, ZSTD_c_checksumFlag, 1),
        ZSTD_CCtx_setPledgedSrcSize(encoder.context_, pledged_size)}) {
    if (ZSTD_isError(code)) return fail(zstd_error(code));
  }
  encoder.staging_.resize(kStagingBytes);
  // Room for the worst case, so the frame is never moved while it grows; pages that the frame
  // does not reach are never touched.
  encoder.output_.reserve(std::min<std::uint64_t>(ZSTD_compressBound(pledged_size), std::uint64_t{1} << 30));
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
  give_back_context(std::exchange(context_, nullptr));
  return std::move(output_);
}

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
    if (out.pos != 0) return ByteView(buffer_.data(), out.pos);
    if (done_) return ByteView{};
    if (stalled || consumed_ == input_.size()) return fail("Truncated zstd frame");
  }
}

Result<Bytes> decompress_frame(ByteView frame) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return fail("Unknown frame descriptor");
  Bytes out;
  // The declared size comes from the file: trust it only as far as a zstd frame of this length
  // could expand (a block of at most 128 KiB needs at least a few bytes), growing beyond on demand.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    const std::uint64_t plausible = (std::uint64_t{frame.size()} + 1) * 32768;
    out.reserve(std::min<std::uint64_t>(declared, plausible));
  }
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
  auto appended = decompress_frame_each(frame, [&](ByteView piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  if (!appended) return fail(std::move(appended.error()));
  return out;
}

}  // namespace tolmek::tlmk
