#include "formats/native/footer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/input_file.hpp"
#include "common/mapped_file.hpp"
#include "common/os_error.hpp"
#include "common/utf8_text.hpp"

namespace tolmek {

namespace {

// Reads exactly length bytes at offset, retrying interrupted and short reads.
Status read_exactly(int fd, std::uint8_t* out, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) return fail("failed to fill whole buffer");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Inspection's wording of the codec's footer decoding. An entry cut by the end of the bytes is
// not a failure: the entries before it are kept.
Result<TlmkFooter> inspected(tlmk::FooterScan scan) {
  switch (scan.fault) {
    case tlmk::FooterFault::FileTooSmall: return fail("TLMK file too small/corrupted");
    case tlmk::FooterFault::NoMagic: return fail("Invalid TLMK file: Footer Magic TMK0 not found");
    case tlmk::FooterFault::Truncated: return fail("Truncated footer");
    default: break;
  }
  for (TlmkFooterColumn& column : scan.footer.columns) column.name = utf8_lossy(column.name);
  return std::move(scan.footer);
}

}  // namespace

Result<TlmkFooter> decode_footer(std::span<const std::uint8_t> bytes) {
  return inspected(tlmk::scan_footer(bytes));
}

Result<TlmkFooter> locate_footer(std::span<const std::uint8_t> file, std::size_t* footer_start) {
  tlmk::FooterScan scan = tlmk::scan_file_footer(file);
  if (footer_start != nullptr && scan.fault != tlmk::FooterFault::FileTooSmall &&
      scan.fault != tlmk::FooterFault::NoMagic) {
    *footer_start = scan.footer.offset;
  }
  return inspected(std::move(scan));
}

Result<TlmkFooter> read_footer_tail(const std::string& path) {
  UniqueFd file(open_input(path));
  if (!file.valid()) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (auto refusal = special_file_refusal(path, info.st_mode)) return fail(std::move(*refusal));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kMinTlmkFileBytes) return fail("TLMK file too small/corrupted");
  const std::size_t tail_length =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kFooterTailBytes));
  std::vector<std::uint8_t> tail(tail_length);
  if (auto read = read_exactly(file.get(), tail.data(), tail_length,
                               static_cast<off_t>(size - tail_length));
      !read) {
    return fail(read.error());
  }
  tlmk::FooterScan scan = tlmk::scan_file_footer(tail);
  scan.footer.offset += size - tail_length;
  if (scan.fault != tlmk::FooterFault::NoMagic || tail_length == size)
    return inspected(std::move(scan));
  // The footer is longer than the tail (a wide schema): look for its magic in the whole file.
  // The last magic of the file is the one a tail holding it would have found, so only files
  // whose footer did not fit are read differently.
  auto map = MappedFile::open(path);
  if (!map) return fail(std::move(map.error().reason));
  auto footer = inspected(tlmk::scan_file_footer(map->bytes()));
  if (auto unchanged = map->check_unchanged(); !unchanged) return fail(unchanged.error());
  return footer;
}

ColumnType inspected_type(std::uint8_t code) {
  return type_from_code(code).value_or(ColumnType::Utf8);
}

}  // namespace tolmek
