// Counts the heap allocator calls a thread makes while it says so: the
// render-allocation suite links it into its test binary, the JACK test
// preloads it (in the allocation probe) into `velmora play`. Linked in, it
// replaces the C library's allocator entry points for the whole process;
// the sanitizers own those, so under them it replaces the C++ operators new
// and delete only.
#ifndef VELMORA_TESTS_ALLOCATIONCOUNTER_H
#define VELMORA_TESTS_ALLOCATIONCOUNTER_H

namespace allocation_counter {

// Allocations and frees on the calling thread count from start to stop.
void start() noexcept;
void stop() noexcept;
// Calls counted on every thread since the process started.
long calls() noexcept;

}  // namespace allocation_counter

#endif
