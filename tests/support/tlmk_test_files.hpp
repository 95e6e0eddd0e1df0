// Temporary directories, whole-file reads and hand-assembled native files for tests.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/native/format.hpp"

namespace tolmek::fixtures {

// A fresh directory, removed with everything in it when the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A per-process count gives each object in this process its own name; the process id in the
    // name keeps two test processes apart.
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("tolmek-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Removing first means the test always starts from an empty directory, even if one of that
    // name is already there.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through `ignored` instead of throwing from
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Only builds the path; no file is created.
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads up to end of file; a path that cannot be opened gives an empty vector, the same as an
  // empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // trunc drops any earlier contents; a failed open or write is not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Little-endian field appenders for assembling files by hand.
template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  // Appends the object representation of value, sizeof(T) bytes, e.g. 8 for a uint64_t and 2 for a
  // uint16_t.
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}
inline void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// One zstd frame of the bytes, as the writer produces it.
inline std::vector<std::uint8_t> zstd_frame(const void* bytes, std::size_t size) {
  // The encoder is told the total size up front; feed's return value is discarded, and the frame's
  // bytes come from finish.
  auto encoder = tlmk::ZstdStreamEncoder::create(size);
  (void)encoder->feed({static_cast<const std::uint8_t*>(bytes), size});
  auto done = encoder->finish();
  return {done->begin(), done->end()};
}
template <class T>
std::vector<std::uint8_t> zstd_of(const std::vector<T>& values) {
  // The byte count is element count times sizeof(T), e.g. three int64 values give a 24-byte input.
  return zstd_frame(values.data(), values.size() * sizeof(T));
}

// Appends a chunk: index, code, [offsets length + stream], data length + stream.
inline void put_chunk(std::vector<std::uint8_t>& out, std::uint16_t index, std::uint8_t code,
                      const std::vector<std::uint8_t>& data,
                      const std::vector<std::uint8_t>* offsets = nullptr) {
  put_le<std::uint16_t>(out, index);
  out.push_back(code);
  // Passing nullptr leaves out both the offsets length and its stream, so the caller decides by
  // dtype whether a chunk has offsets.
  if (offsets) {
    put_le<std::uint64_t>(out, offsets->size());
    out.insert(out.end(), offsets->begin(), offsets->end());
  }
  put_le<std::uint64_t>(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

inline void put_row_group_header(std::vector<std::uint8_t>& out, std::uint64_t rows,
                                 std::uint32_t chunks) {
  // put_text copies only the three characters, with no terminator.
  put_text(out, "RG0");
  put_le<std::uint64_t>(out, rows);
  put_le<std::uint32_t>(out, chunks);
}

inline void put_footer(std::vector<std::uint8_t>& out, std::uint64_t total,
                       const std::vector<std::pair<std::string, std::uint8_t>>& columns) {
  put_text(out, "TMK0");
  put_le<std::uint64_t>(out, total);
  // The column count is cut to 32 bits and each name length to 16 bits, the widths of these
  // fields.
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(columns.size()));
  for (const auto& [name, code] : columns) {
    put_le<std::uint16_t>(out, static_cast<std::uint16_t>(name.size()));
    put_text(out, name);
    out.push_back(code);
  }
}

}  // namespace tolmek::fixtures
