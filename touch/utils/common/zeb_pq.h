// Bounded first-in-first-out queue of fixed-size records, copied in and out.
// Nodes and record buffers are allocated once by PQ_Init; push and pop move
// them between a free and an active list under the queue's recursive lock.
// Despite the name there are no priorities: records leave in arrival order,
// or newest first through PQ_Pop_Tail.
#pragma once

#include <cstdint>

#include "mmOSAL.h"
#include "zeb_list.h"

typedef struct PqHandle {
  UWord32 QueueDataSize;  // bytes of one record
  ListHandle ActiveList;  // queued records, oldest at the head
  ListHandle FreeList;    // free nodes
  MM_HANDLE QueueMutex;   // the queue's critical section
} PqHandle;

// Results: 1 success, 0 failure (full, empty, no memory), -1 for a null
// argument, a lock that cannot be created or a depth of 0.
Word32 PQ_Init(PqHandle* pQueue, UWord32 QueueDataSize, UWord32 CmdQueueSize);
Word32 PQ_Init_tImg(PqHandle* pQueue, UWord32 QueueDataSize, UWord32 CmdQueueSize);
Word32 PQ_Push(PqHandle* pQueue, void* pData);
Word32 PQ_Pop(PqHandle* pQueue, void* pData);
Word32 PQ_Pop_Tail(PqHandle* pQueue, void* pData);
void PQ_Remove(PqHandle* pQueue, void* pToken, Word32 bTokenIsNode, List_CompareFn pfnCompare);
ListNode* PQ_Find(PqHandle* pQueue, void* pCompVal, List_CompareFn pfnCompare);
void* PQ_Top(PqHandle* pQueue);
void* PQ_Bottom(PqHandle* pQueue);
Word32 PQ_IsEmpty(PqHandle* pQueue);
Word32 PQ_IsFull(PqHandle* pQueue);
UWord32 PQ_GetSize(PqHandle* pQueue);
// Drops every queued record. 1 when flushed; 0 when the scratch record could
// not be allocated (nothing is dropped then); -1 for a null handle.
Word32 PQ_Flush(PqHandle* pQueue);
Word32 PQ_Flush_tImg(PqHandle* pQueue);
void PQ_Free(PqHandle* pQueue);
void PQ_Free_tImg(PqHandle* pQueue);
