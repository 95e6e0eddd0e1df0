// A whole file mapped read-only into memory, released with its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tolmek {

// Why a file could not be mapped: the step that failed and the operating system's error text
// ("msg (os error N)"); error is that error number, for callers that word the text themselves,
// or 0 when the failure has none.
struct MapFailure {
  enum class Step { Open, Map } step;
  std::string reason;
  int error = 0;
};

class MappedFile {
 public:
  // Opens and maps the file. A file of length 0 is opened but not mapped (bytes() is empty).
  static std::expected<MappedFile, MapFailure> open(const std::string& path);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Tells the kernel that the pages lying wholly inside [offset, offset + length) are no longer
  // needed: they leave this process's resident memory and are read again from the file (or the
  // page cache) if touched. The contents seen through the mapping do not change.
  void release_pages(std::size_t offset, std::size_t length) const;

  // Tells the kernel that the mapping will be read from start to end, so that it reads ahead
  // eagerly. Advice only: nothing changes when the kernel declines.
  void advise_sequential() const;

 private:
  MappedFile() = default;
  void close();

  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tolmek
