// Helpers shared by the fuzz targets: cutting one input into the texts an export takes, reading
// choices from its leading bytes, and a scratch directory for the files a target writes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tolmek::fuzz {

// Splits the input at NUL bytes into at most `parts` texts (the last keeps any further NULs
// out: they are dropped), so every text is a valid C string.
inline std::vector<std::string> split_texts(const std::uint8_t* data, std::size_t size,
                                            std::size_t parts) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (texts.size() < parts) texts.emplace_back();
      continue;
    }
    texts.back().push_back(static_cast<char>(data[i]));
  }
  texts.resize(parts);
  return texts;
}

// Hands out the input's bytes one choice at a time; zeros once the input is used up.
class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | byte();
    return value;
  }
  std::uint64_t u64() { return std::uint64_t{u32()} << 32 | u32(); }
  bool empty() const { return pos_ >= size_; }
  // The bytes not handed out yet.
  const std::uint8_t* rest() const { return data_ + pos_; }
  std::size_t rest_size() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A directory of this process's own, made on first use and removed at exit.
// (The path is never destroyed, so the exit handler can still read it.)
inline const std::string& scratch_dir() {
  static const std::string* const dir = [] {
    auto* path =
        new std::string((std::filesystem::temp_directory_path() / "tolmek-fuzz-XXXXXX").string());
    if (mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return path;
  }();
  return *dir;
}

// Writes the bytes to a file of the scratch directory and returns its path.
inline std::string write_scratch(const std::string& name, const void* data, std::size_t size) {
  const std::string path = scratch_dir() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
  return path;
}

}  // namespace tolmek::fuzz
