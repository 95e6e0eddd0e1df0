// Containers whose memory comes from mimalloc, used for the engine's bulk buffers.
//
// mimalloc is reached only through its own API, never by replacing malloc or operator new, so
// the host process keeps its allocator. Elements are default-initialised on resize (no zero
// fill): parsers and kernels size a buffer and then write every slot.
#pragma once

#include <mimalloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace tolmek {

template <class T>
struct MiAllocator {
  using value_type = T;

  MiAllocator() noexcept = default;
  template <class U>
  MiAllocator(const MiAllocator<U>&) noexcept {}

#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot see the synchronisation inside the (uninstrumented) mimalloc, so a
  // buffer freed on one thread and reused on another looks like a race. Under it, buffers come
  // from the intercepted system allocator instead.
  T* allocate(std::size_t count) {
    if (count > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* pointer = std::malloc(count * sizeof(T));
    if (pointer == nullptr) throw std::bad_alloc();
    return static_cast<T*>(pointer);
  }
  void deallocate(T* pointer, std::size_t) noexcept { std::free(pointer); }
#else
  T* allocate(std::size_t count) { return static_cast<T*>(mi_new_n(count, sizeof(T))); }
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
  bool operator==(const MiAllocator<U>&) const noexcept { return true; }
};

template <class T>
using MiVector = std::vector<T, MiAllocator<T>>;

}  // namespace tolmek
