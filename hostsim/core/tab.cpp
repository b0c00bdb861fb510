// Growable tables: one malloc'd block, the header followed by the entries.
// Every size is checked before it is used, so a refused call leaves the table
// exactly as it was.
#include "tab.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A table's block, header included, must fit an int, as the host's sizes do.
constexpr long long kMaxBlockBytes = INT_MAX;

char* EntryBytes(TabHdr* th) { return reinterpret_cast<char*>(th + 1); }

bool SizeFits(long long entries, int elemSize) {
  if (entries < 0 || entries > INT_MAX || elemSize <= 0) return false;
  return entries <= (kMaxBlockBytes - static_cast<long long>(sizeof(TabHdr))) / elemSize;
}

// Grows the room to exactly `capacity` entries (never shrinks). False, with
// the table unchanged, when the size does not fit or memory ran out.
bool Reserve(TabHdr** pth, long long capacity, int elemSize) {
  TabHdr* th = *pth;
  if (th && capacity <= th->capacity) return true;
  if (!SizeFits(capacity, elemSize)) return false;
  std::size_t bytes = sizeof(TabHdr) + static_cast<std::size_t>(capacity) * elemSize;
  auto* grown = static_cast<TabHdr*>(std::realloc(th, bytes));
  if (!grown) return false;
  if (!th) grown->count = 0;
  grown->capacity = static_cast<int>(capacity);
  *pth = grown;
  return true;
}

// True when [el, el + bytes) overlaps the table's block, which may move.
bool PointsInto(const TabHdr* th, int elemSize, const void* el, std::size_t bytes) {
  if (!th) return false;
  auto lo = reinterpret_cast<std::uintptr_t>(th);
  auto hi = lo + sizeof(TabHdr) + static_cast<std::size_t>(th->capacity) * elemSize;
  auto start = reinterpret_cast<std::uintptr_t>(el);
  return start < hi && start + bytes > lo;
}

}  // namespace

extern "C" {

int TBMakeSize(TabHdr** pth, int num, int elemSize) {
  if (!pth || num < 0 || elemSize <= 0) return -1;
  if (!Reserve(pth, num, elemSize)) return -1;
  return TBCount(*pth);
}

int TBSetCount(TabHdr** pth, int n, int elemSize) {
  if (!pth || n < 0 || elemSize <= 0) return -1;
  // A table that was never made and stays empty needs no block.
  if (!*pth && n == 0) return 0;
  if (!Reserve(pth, n, elemSize)) return -1;
  TabHdr* th = *pth;
  if (n > th->count) {
    std::memset(EntryBytes(th) + static_cast<std::size_t>(th->count) * elemSize, 0,
                static_cast<std::size_t>(n - th->count) * elemSize);
  }
  th->count = n;
  return n;
}

int TBInsertAt(TabHdr** pth, int at, int num, const void* el, int elemSize, int extra) {
  if (!pth || num < 0 || elemSize <= 0) return -1;
  int count = TBCount(*pth);
  if (num == 0) return count;
  if (!el) return -1;
  long long needed = static_cast<long long>(count) + num;
  if (!SizeFits(needed, elemSize)) return -1;
  if (at < 0) at = 0;
  if (at > count) at = count;

  std::size_t bytes = static_cast<std::size_t>(num) * elemSize;
  // Entries taken from the table itself are copied out before it may move.
  void* own = nullptr;
  if (PointsInto(*pth, elemSize, el, bytes)) {
    own = std::malloc(bytes);
    if (!own) return -1;
    std::memcpy(own, el, bytes);
    el = own;
  }
  TabHdr* th = *pth;
  if (!th || needed > th->capacity) {
    long long room = needed + (extra > 0 ? extra : 0);
    if (!SizeFits(room, elemSize)) room = needed;
    if (!Reserve(pth, room, elemSize)) {
      std::free(own);
      return -1;
    }
    th = *pth;
  }
  char* base = EntryBytes(th);
  std::memmove(base + static_cast<std::size_t>(at + num) * elemSize,
               base + static_cast<std::size_t>(at) * elemSize,
               static_cast<std::size_t>(count - at) * elemSize);
  std::memcpy(base + static_cast<std::size_t>(at) * elemSize, el, bytes);
  th->count = static_cast<int>(needed);
  std::free(own);
  return th->count;
}

int TBCopy(TabHdr** pth, int num, const void* el, int elemSize) {
  if (!pth || num < 0 || elemSize <= 0) return -1;
  if (num == 0) {
    if (*pth) (*pth)->count = 0;
    return 0;
  }
  if (!el) return -1;
  if (!SizeFits(num, elemSize)) return -1;
  std::size_t bytes = static_cast<std::size_t>(num) * elemSize;
  void* own = nullptr;
  if (PointsInto(*pth, elemSize, el, bytes)) {
    own = std::malloc(bytes);
    if (!own) return -1;
    std::memcpy(own, el, bytes);
    el = own;
  }
  if (!Reserve(pth, num, elemSize)) {
    std::free(own);
    return -1;
  }
  std::memcpy(EntryBytes(*pth), el, bytes);
  (*pth)->count = num;
  std::free(own);
  return num;
}

void zfree(void** p) {
  if (!p) return;
  std::free(*p);
  *p = nullptr;
}

}  // extern "C"
