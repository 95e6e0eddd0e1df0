// Read-only file mappings that survive their file shrinking under them. Touching a page of a
// mapped file beyond the file's current end raises SIGBUS, which would kill the process. A
// mapping registered here is instead patched: a process-wide SIGBUS handler, installed on first
// use, maps zero-filled anonymous memory over the faulting page and the rest of the range, marks
// the range damaged and returns, so the read goes on over zeros. The owner asks damaged() before
// it reports what it read as a success.
//
// The registry is a fixed table of atomics, so that the handler (any thread, at any time) can
// search it without locks or allocation. Faults outside every registered range go to the
// handler that was installed before this one (the default action ends the process as before).
#pragma once

#include <cstddef>

namespace tolmek::mapping_guard {

// How many mappings can be guarded at once; register_range fails beyond.
inline constexpr int kSlots = 256;

// Registers [begin, begin + length), installing the handler on first use. Returns the range's
// slot, or -1 when every slot is taken or the handler cannot be installed (the caller must then
// not rely on a mapping).
int register_range(const void* begin, std::size_t length);

// Forgets the slot; call it before the range is unmapped. -1 is ignored.
void unregister_range(int slot);

// Whether a fault has hit the slot's range since it was registered.
bool damaged(int slot);

}  // namespace tolmek::mapping_guard
