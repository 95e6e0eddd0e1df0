// Containers whose memory comes from mimalloc, used for the engine's bulk buffers.
//
// mimalloc is reached only through its own API, never by replacing malloc or operator new, so
// the host process keeps its allocator. Elements are default-initialised on resize (no zero
// fill): parsers and kernels size a buffer and then write every slot.
#pragma once

#include <mimalloc.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace tolmek {

// count * size bytes from mimalloc; std::bad_alloc when memory runs out. (mi_new_n would abort
// the process instead, as no new-handler is installed; the exports turn a std::bad_alloc into
// their failure value.)
void* mi_allocate_or_throw(std::size_t count, std::size_t size);

template <class T>
struct MiAllocator {
  using value_type = T;

  MiAllocator() noexcept = default;
  template <class U>
  MiAllocator(const MiAllocator<U>&) noexcept {}

#if defined(__SANITIZE_THREAD__)
  // mimalloc is not instrumented: memory one thread releases and another reuses would be
  // reported as a race. ThreadSanitizer builds allocate through the allocator it watches.
  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    std::allocator<T>().deallocate(pointer, count);
  }
#else
  T* allocate(std::size_t count) { return static_cast<T*>(mi_allocate_or_throw(count, sizeof(T))); }
  void deallocate(T* pointer, std::size_t) noexcept { mi_free(pointer); }
#endif

  // Value-construction with no arguments leaves trivial types uninitialised.
  template <class U>
  void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(pointer)) U;
  }
  template <class U, class... Args>
  void construct(U* pointer, Args&&... args) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const MiAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using MiVector = std::vector<T, MiAllocator<T>>;

}  // namespace tolmek
