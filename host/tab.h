// The host's growable tables (tarvutil). A table is a pointer to a TabHdr
// followed by its entries; a null table counts as empty. The functions take
// the address of the table pointer because they may move it; entries are
// copied bytewise. All return the new count, or -1 when memory ran out (the
// table is then left as it was).
#pragma once

#include <cstddef>

#include "hostapi.h"

struct alignas(16) TabHdr {
  int count;     // entries in use [Limit: 0..capacity]
  int capacity;  // entries that fit without moving [Limit: >= 0]
  // entries follow the header
};

// either side, any time; the table's holder owns the entries
inline void* TBEntries(TabHdr* th) { return th ? static_cast<void*>(th + 1) : nullptr; }
// either side, any time
inline int TBCount(const TabHdr* th) { return th ? th->count : 0; }

// The table belongs to whoever holds *pth; its block comes from the host's
// allocator and goes back through zfree.
extern "C" {
// Makes room for at least `num` entries; the count is unchanged.
// either side, any time
HOST_API int TBMakeSize(TabHdr** pth, int num, int elemSize);
// Sets the count to n (>= 0), growing the room when needed; new entries are zero.
// either side, any time
HOST_API int TBSetCount(TabHdr** pth, int n, int elemSize);
// Inserts `num` entries copied from `el` at index `at` (clamped to 0..count);
// `extra` is room to reserve beyond the new count.
// either side, any time; `el` stays the caller's
HOST_API int TBInsertAt(TabHdr** pth, int at, int num, const void* el, int elemSize, int extra);
// Makes the table exactly `num` entries copied from `el`.
// either side, any time; `el` stays the caller's
HOST_API int TBCopy(TabHdr** pth, int num, const void* el, int elemSize);
// Frees the block at *p (may be null) and sets *p to null.
// either side, any time; only for a block that the functions above made
HOST_API void zfree(void** p);
}

// Typed view over a table pointer, for convenience on either side.
template <typename T>
class Tab {
 public:
  // either side, any time; a Tab owns its table and frees it as it goes (every member)
  Tab() = default;
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;
  ~Tab() { zfree(reinterpret_cast<void**>(&th_)); }

  int Count() const { return TBCount(th_); }
  T* Addr(int i) { return static_cast<T*>(TBEntries(th_)) + i; }
  T& operator[](int i) { return *Addr(i); }
  const T& operator[](int i) const { return static_cast<const T*>(TBEntries(th_))[i]; }
  int SetCount(int n) { return TBSetCount(&th_, n, sizeof(T)); }
  int Resize(int n) { return TBMakeSize(&th_, n, sizeof(T)); }
  int Append(int num, const T* el, int extra = 0) {
    return TBInsertAt(&th_, Count(), num, el, sizeof(T), extra);
  }
  int Insert(int at, int num, const T* el) { return TBInsertAt(&th_, at, num, el, sizeof(T), 0); }
  TabHdr*& Header() { return th_; }

 private:
  TabHdr* th_ = nullptr;
};
