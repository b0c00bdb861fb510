// The program's global allocation functions, counting for `hostsim validate`
// while its allocation check has counting enabled. Replacement allocation
// functions must be defined in the program itself to come first in symbol
// lookup (before a sanitizer's), so exactly one source file of a program
// defines HOSTSIM_DEFINE_ALLOCATION_COUNTER and includes this header.
#pragma once

#ifdef HOSTSIM_DEFINE_ALLOCATION_COUNTER

#include <cstddef>
#include <cstdlib>
#include <new>

#include "hostsim/validate/validate.h"

namespace hostsim::validate::detail {

// Shared by every operator new below. An `align` of 0 means no special alignment was asked for;
// null comes back only when `nothrow` is set.
inline void* CountedAllocate(std::size_t size, std::size_t align, bool nothrow) {
  // Noted before the size is adjusted, so the counter gets the size the caller asked for, and a
  // request that then fails is noted too.
  NoteAllocation(size);
  // malloc(0) may return null, which would look like exhausted memory below and throw.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 163 /
    // 64 * 64 = 128.
    const std::size_t rounded = (size + align - 1) / align * align;
    p = std::aligned_alloc(align, rounded);
  }
  if (!p && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace hostsim::validate::detail

using hostsim::validate::detail::CountedAllocate;

// Not inline, which the standard forbids for replacement functions.
void* operator new(std::size_t n) { return CountedAllocate(n, 0, false); }
void* operator new[](std::size_t n) { return CountedAllocate(n, 0, false); }
// Must pass true: an exception leaving a noexcept function would terminate the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return CountedAllocate(n, 0, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return CountedAllocate(n, 0, true);
}
// Chosen for types aligned beyond the default new alignment, such as alignas(64).
void* operator new(std::size_t n, std::align_val_t a) {
  return CountedAllocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return CountedAllocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAllocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAllocate(n, static_cast<std::size_t>(a), true);
}
// Memory from malloc and from aligned_alloc both goes back through free, so each form of delete
// can ignore its size and alignment. Null is a no-op, and releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms run when a constructor throws inside a new (std::nothrow) expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // HOSTSIM_DEFINE_ALLOCATION_COUNTER
