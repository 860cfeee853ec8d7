/*
 * Arms the host heap's failure for one scope and measures growth in live memory; arming with 0
 * disarms, so no failure outlives its object.
 */
#include "failing_alloc.h"

#include "vsl.h"

FailNthAlloc::FailNthAlloc(int k) { host_heap_fail_nth(k); }
FailNthAlloc::~FailNthAlloc() { host_heap_fail_nth(0); }
bool FailNthAlloc::fired() const { return host_heap_fail_pending() == 0; }

HeapSnapshot::HeapSnapshot() : blocks_(host_heap_live_blocks()), bytes_(host_heap_live_bytes()) {}

long long HeapSnapshot::leaked_blocks() const {
  // Signed before subtracting, so 3 live blocks against 5 recorded give -2, not a huge unsigned
  // number.
  return static_cast<long long>(host_heap_live_blocks()) - static_cast<long long>(blocks_);
}

long long HeapSnapshot::leaked_bytes() const {
  return static_cast<long long>(host_heap_live_bytes()) - static_cast<long long>(bytes_);
}
