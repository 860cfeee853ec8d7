// Buffer queue: hands buffers between threads without copying them.
//  - pool kind: owns a fixed number of buffers of one size, lent by pointer
//    and returned by the same pointer;
//  - push/pop kind: a bounded FIFO of caller pointers (it owns only nodes).
// All storage is allocated by BQ_Init; no operation allocates afterwards.
#pragma once

#include <cstdint>

#include "mmOSAL.h"
#include "zeb_list.h"

typedef enum BQ_queue_semantics_type : uint8_t {
  BQ_BUFFER_POOL_SEMANTICS = 0,
  BQ_PUSH_POP_SEMANTICS = 1,
} BQ_queue_semantics_type;

typedef struct BqHandle {
  BQ_queue_semantics_type QueueType;
  UWord32 QueueDataSize;  // bytes of each owned buffer (pool kind)
  ListHandle ActiveList;  // lent buffers in lending order, or queued pointers
  ListHandle FreeList;    // nodes not in use
  MM_HANDLE QueueMutex;   // recursive critical section
} BqHandle;

// Comparator for List_SearchNode: 1 when the node's payload is the key.
int BQ_ValueCompare(void* pKey, void* pNode);

// Results: 1 success, 0 failure.
Word32 BQ_Init(BqHandle* bQueueHandle, BQ_queue_semantics_type QueueType, UWord32 QueueDataSize, UWord32 CmdQueueSize);
Word32 BQ_GetBufferFromPool(BqHandle* bQueueHandle, void** pData);
Word32 BQ_ReturnBufferToPool(BqHandle* bQueueHandle, void* pData);
Word32 BQ_PushBuffer(BqHandle* bQueueHandle, void* pData);
Word32 BQ_PopBuffer(BqHandle* bQueueHandle, void** pData);
Word32 BQ_PeekBuffer(BqHandle* bQueueHandle, void** pData);
UWord32 BQ_GetActiveBufferCount(BqHandle* bQueueHandle);
UWord32 BQ_GetFreeBufferCount(BqHandle* bQueueHandle);
Word32 BQ_IsEmpty(BqHandle* bQueueHandle);
Word32 BQ_IsFull(BqHandle* bQueueHandle);
void BQ_Flush(BqHandle* bQueueHandle);
void BQ_DeInit(BqHandle* bQueueHandle);
