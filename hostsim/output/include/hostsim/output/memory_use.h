// How a run's process uses the allocator. A crowd run's outputs make buffers of
// megabytes and trees of small objects (the report's JSON, the page's head) on
// threads of their own; left to itself, the allocator keeps what such a thread
// freed for that thread, resident, long after it is done.
#pragma once

namespace hostsim {

// Buffers from 128 KiB up get pages of their own, which go back to the system when they are
// freed. Once per process; does nothing where the allocator has no such setting.
void GiveLargeBuffersTheirOwnPages();

// Gives the system back the free memory the allocator holds, after a tree of small objects was
// freed. Takes a few milliseconds; does nothing where the allocator cannot.
void ReturnFreedMemory();

}  // namespace hostsim
