#include "common/mi_alloc.hpp"

namespace tolmek {

// Out of line on purpose: inlined, mimalloc's allocation-size attributes lead GCC to false
// buffer-overflow warnings in the containers' constructors.
void* mi_allocate_or_throw(std::size_t count, std::size_t size) {
  void* pointer = mi_mallocn(count, size);  // null on overflow of count * size, too
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace tolmek
