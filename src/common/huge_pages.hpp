// Transparent huge pages for large fresh buffers.
//
// A kernel that fills a new buffer of tens of megabytes spends more time in page faults (one per
// 4 KiB page) than in its own loop. Asking for huge pages on the buffer's 2 MiB-aligned interior
// before its first write cuts the faults by a factor of 512. Only an advice: where the system does
// not grant huge pages, nothing changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tolmek {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes); small buffers are left
// alone. Call before the buffer is first written.
inline void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tolmek
