#include "formats/native/footer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.hpp"
#include "common/utf8_text.hpp"

namespace tolmek {

namespace {

template <class T>
T read_le(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{p[i]} << (8 * i));
  return value;
}

// Closes a descriptor on every path out.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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

}  // namespace


Result<TlmkFooter> decode_footer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFooterFixedBytes) return fail("Truncated footer");
  TlmkFooter footer;
  footer.total_rows = read_le<std::uint64_t>(bytes.data() + 4);
  footer.declared_columns = read_le<std::uint32_t>(bytes.data() + 12);
  // The declared count may be corrupt: reserve no more entries than the bytes can hold.
  const std::size_t room = (bytes.size() - kFooterFixedBytes) / kMinColumnEntryBytes;
  footer.columns.reserve(std::min<std::size_t>(footer.declared_columns, room));
  std::size_t at = kFooterFixedBytes;
  while (footer.columns.size() < footer.declared_columns) {
    if (bytes.size() - at < 2) break;
    const std::size_t name_length = read_le<std::uint16_t>(bytes.data() + at);
    if (bytes.size() - at - 2 < name_length + 1) break;
    const auto name = bytes.subspan(at + 2, name_length);
    footer.columns.push_back({utf8_lossy({reinterpret_cast<const char*>(name.data()), name.size()}),
                              bytes[at + 2 + name_length]});
    at += 2 + name_length + 1;
  }
  return footer;
}

Result<TlmkFooter> locate_footer(std::span<const std::uint8_t> file, std::size_t* footer_start) {
  if (file.size() < kMinTlmkFileBytes) return fail("TLMK file too small/corrupted");
  const auto magic = tlmk::find_footer_magic(file);
  if (!magic) return fail("Invalid TLMK file: Footer Magic TMK0 not found");
  if (footer_start != nullptr) *footer_start = *magic;
  return decode_footer(file.subspan(*magic));
}

Result<TlmkFooter> read_footer_tail(const std::string& path) {
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fail(os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kMinTlmkFileBytes) return fail("TLMK file too small/corrupted");
  const std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(size, kFooterTailBytes));
  std::vector<std::uint8_t> tail(tail_length);
  if (auto read = read_exactly(file.fd, tail.data(), tail_length,
                               static_cast<off_t>(size - tail_length));
      !read) {
    return fail(read.error());
  }
  const auto magic = tlmk::find_footer_magic(tail);
  if (!magic) return fail("Invalid TLMK file: Footer Magic TMK0 not found");
  return decode_footer(std::span<const std::uint8_t>(tail).subspan(*magic));
}

HyperType inspected_type(std::uint8_t code) {
  return type_from_code(code).value_or(HyperType::Utf8);
}


}  // namespace tolmek
