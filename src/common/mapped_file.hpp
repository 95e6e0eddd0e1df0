// A whole regular file mapped read-only into memory, released with its owner. The mapping is
// guarded (common/mapping_guard): a file that shrinks while it is read shows zeros instead of
// ending the process with SIGBUS, and check_unchanged() tells the reader that what it read is
// not the file it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace tolmek {

// Why a file could not be mapped: the step that failed and the operating system's error text
// ("msg (os error N)"); error is that error number, for callers that word the text themselves,
// or 0 when the failure has none. Step::Open with error 0: the file was refused, being no
// regular file (the reason says what it is).
struct MapFailure {
  enum class Step { Open, Map } step;
  std::string reason;
  int error = 0;
};

class MappedFile {
 public:
  // Opens and maps the file. A file of length 0 is opened but not mapped (bytes() is empty).
  // Anything but a regular file is refused (Step::Open, error 0, special_file_refusal's text).
  // When no guard slot is free the file is read into memory instead of mapped.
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

  // Whether a page of the mapping vanished (the file shrank) while it was read: its bytes are
  // zeros. Cheap enough to ask once per chunk.
  bool damaged() const;

  // Fails with "{path} changed while it was read (it shrank|grew|was removed|was rewritten)"
  // when a page vanished or the file's size, modification time or link count (0: removed)
  // differ from when it was opened. A reader calls it after reading and before it reports
  // success, so that a result built from zeros or from a file half rewritten is never returned.
  Status check_unchanged() const;

 private:
  MappedFile() = default;
  // Unregisters, unmaps and closes without touching the members (see the destructor).
  void release() const;
  void close();
  std::optional<std::string> copy_into_memory();

  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int guard_slot_ = -1;  // -1: not mapped, or a copy in anonymous memory
  std::string path_;
  std::int64_t opened_mtime_ns_ = 0;
};

}  // namespace tolmek
