// Small helpers shared by the detection pipeline and its neighbours: the
// two-state hysteresis counter, the approximate Euclidean distance, the
// consecutive memory-block allocator and the circular-buffer index descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- hysteresis counter ----

// A state flips only after more than the configured number of consecutive
// disagreeing inputs.
struct kora_hysteresis_type {
  int32_t t_to_f_transition_hysteresis;  // disagreeing frames tolerated before true turns false
  int32_t f_to_t_transition_hysteresis;  // the same for false turning true
  int32_t changecount;                   // consecutive disagreeing frames so far
  uint8_t bCurState;                     // 0 or 1
};

int32_t kora_hysteresis_create(int32_t t_to_f, int32_t f_to_t, kora_hysteresis_type* h);
int32_t kora_hysteresis_reset(kora_hysteresis_type* h, uint8_t initState);
// One step; returns the state after the step.
uint8_t kora_hysteresis(uint8_t input, kora_hysteresis_type* h);
// Ages a pending change without new input.
void kora_hysteresis_run(kora_hysteresis_type* h);
int32_t kora_hysteresis_destroy(kora_hysteresis_type* h);

// ---- approximate distance ----

// Approximate sqrt(a*a + b*b) without a square root:
// (1007*max + 441*min + 512 [- 40*max when 16*min > max]) >> 10.
// The sum is formed in 64 bits, so large inputs do not wrap; results that do
// not fit saturate at the type's maximum.
uint32_t kora_ulEucDist(uint32_t a, uint32_t b);
uint16_t kora_usEucDist(uint16_t a, uint16_t b);
uint32_t kora_uiEucDist(uint32_t a, uint32_t b);

// ---- consecutive memory blocks ----

struct ConsecutiveMemoryBlocksAllocInfo {
  void** ppBlockStart;   // where the block's start address is written
  size_t numBlockBytes;  // requested size; rounded up to a multiple of 8 in place
};

// One MM_malloc for all blocks; each start is written through ppBlockStart.
// Returns the allocation (freed later as one piece) or null, in which case
// every *ppBlockStart is null. The memory is not cleared.
void* AllocConsecutiveMemoryBlock(ConsecutiveMemoryBlocksAllocInfo* blocks, int32_t numBlks);

// ---- circular-buffer indexes ----

// Indexes of a ring whose elements the user keeps elsewhere.
struct CircularBufferDescriptor {
  int32_t head;  // slot of the oldest element, -1 when empty
  int32_t tail;  // slot the next element goes into
  int32_t capacity;
  int32_t num_elem;
};

void CircularBufferDescriptorInit(CircularBufferDescriptor* d, int32_t capacity);
// Slot to fill with the new element (when the ring was full, the oldest one's
// slot). Returns -1 for a descriptor without capacity.
int32_t CircularBufferDescriptorUpdate_AppendOne(CircularBufferDescriptor* d);
// n = 1 is the latest element; asking for more than is stored gives the oldest.
int32_t CircularBuffer_GetNthLatestElementIndex(const CircularBufferDescriptor* d, int32_t n);
void CircularBufferDescriptorUpdate_RemoveNLatest(CircularBufferDescriptor* d, int32_t n);
