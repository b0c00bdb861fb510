// The allocator's settings for a run, on glibc.
#include "hostsim/output/memory_use.h"

#include <cstdlib>  // which C library this is (__GLIBC__)

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace hostsim {

void GiveLargeBuffersTheirOwnPages() {
#ifdef __GLIBC__
  // Setting the threshold also stops glibc from raising it as large blocks are freed.
  static const bool once = mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 0;
  (void)once;
#endif
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace hostsim
