// Counters of the tracked heap, readable for diagnostics and tests. They are
// written only under the tracker's lock; read them while no other thread
// allocates.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t numMemDebugLockRefs;  // open check points
extern uint32_t MMMallocCurrBytes;    // bytes currently allocated
extern uint32_t MMMallocTotalBytes;   // bytes ever allocated
extern uint32_t MMMallocMaxBytes;     // high-water mark of the current count
extern uint32_t MMMallocAlgoBytes;    // per area of the caller's path
extern uint32_t MMMallocTafeBytes;
extern uint32_t MMMallocAueBytes;
extern uint32_t MMMallocFwkBytes;
}
