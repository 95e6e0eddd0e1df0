// An output file published all at once: bytes go to a hidden temporary file beside the target,
// and only commit() puts them in the target's place (fsync, rename, fsync of the folder). Until
// then, and after any failure, the target holds what it held before, or nothing when it did not
// exist; a writer that is dropped without committing removes its temporary file. A process
// killed mid-way may leave the temporary file behind, never a half-written target.
//
// A target that exists and is not a regular file (a character device such as /dev/null, a FIFO)
// cannot be replaced by a rename: it is opened and written directly, as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "common/os_error.hpp"

namespace tolmek {

// The outcome of a system call: nothing, or its error number (see os_error_text).
using OsStatus = std::expected<void, int>;

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without commit: abandons the output (see abandon).
  ~AtomicFile() { abandon(); }

  // Opens the output for `target`. The temporary file is created in the target's folder (named
  // ".{target name}.{random}.tmp", O_EXCL) with the permission bits 0666 before the umask, or
  // with the mode bits of the regular file it replaces. A symlink at the target is followed: the
  // file it points at is replaced and the link stays. A file the caller may not write is refused
  // (EACCES, EPERM) although a rename could replace it. Error: the errno of the failed call (a
  // missing folder gives ENOENT, as opening the target itself would).
  static std::expected<AtomicFile, int> create(const std::string& target);

  bool is_open() const { return fd_.valid(); }
  // The temporary file's path; empty when the target is written directly or after commit.
  const std::string& temp_path() const { return temp_; }

  // Writes every byte, retrying short writes and interruptions. `written`, when given, receives
  // how many bytes reached the file, also on failure.
  OsStatus write_all(const void* data, std::size_t size, std::size_t* written = nullptr);

  // Publishes the output: syncs the file to disk, closes it, renames it over the target and syncs
  // the folder so the rename is durable. On failure the temporary file is removed and the target
  // is untouched. A target written directly is only closed (a failure of the close is reported:
  // some file systems report failed writes then). The file is closed afterwards either way.
  OsStatus commit();

  // Closes the file and removes the temporary one; the target is untouched. Does nothing once
  // committed or abandoned.
  void abandon();

 private:
  // Bytes written between two requests to start writing back to disk.
  static constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;

  void start_writeback();

  UniqueFd fd_;
  std::uint64_t position_ = 0;        // bytes written so far
  std::uint64_t writeback_from_ = 0;  // where the next writeback request starts
  std::string temp_;                  // the temporary file, while there is one
  std::string target_;  // the path the temporary file is renamed to (symlinks followed)
};

}  // namespace tolmek
