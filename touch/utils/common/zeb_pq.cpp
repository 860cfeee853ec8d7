// Record queue on two intrusive lists. The island variants differ only in
// the allocator and lock creator they use.
#include "zeb_pq.h"

#include <cstddef>

#include "vsl.h"

namespace {

// Allocator and lock functions of one image, so that the queue code below is written once. Memory
// and locks must go back through the table that supplied them: a queue set up by PQ_Init is freed
// by PQ_Free, one set up by PQ_Init_tImg by PQ_Free_tImg. Push, pop and the queries call none of
// these and serve both kinds.
struct PqAllocOps {
  int (*createLock)(MM_HANDLE*);
  int (*releaseLock)(MM_HANDLE);
  void* (*alloc)(int, const char*, int);
  void (*release)(void*, const char*, int);
  const char* initName;
};

const PqAllocOps kBigImage = {MM_CriticalSection_Create, MM_CriticalSection_Release, MM_malloc, MM_free, "PQ_Init()"};
const PqAllocOps kIsland = {MM_CriticalSection_Create_tImg, MM_CriticalSection_Release_tImg, MM_malloc_timg,
                            MM_free_timg, "PQ_Init_tImg()"};

// Largest positive value of a 32-bit int. A size of 0x80000000 would turn negative in the cast
// below, so allocBytes answers it with null, as a failed allocation.
constexpr UWord32 kMaxAllocBytes = 0x7FFFFFFFu;

// The allocator takes an int size: anything larger cannot be allocated.
void* allocBytes(const PqAllocOps& ops, UWord32 bytes, int line) {
  if (bytes > kMaxAllocBytes) {
    return nullptr;
  }
  return ops.alloc(static_cast<int>(bytes), __FILE__, line);
}

// Frees the nodes of one list together with their record buffers. Each node is unlinked before it
// is freed, so the loop never reads a link from freed memory, and the buffer goes first because
// only the node holds its address.
void releaseList(const PqAllocOps& ops, ListHandle* list) {
  while (list->pListHead != nullptr) {
    ListNode* n = List_RemoveHead(list);
    ops.release(n->pData, __FILE__, __LINE__);
    ops.release(n, __FILE__, __LINE__);
  }
}

// Takes no lock, so the caller must make sure that nobody else still uses the queue. Afterwards
// both lists are empty and the mutex is null, which makes a second call do nothing. The handle
// itself belongs to the caller and is not freed.
void freeQueue(const PqAllocOps& ops, PqHandle* q) {
  if (q == nullptr) {
    return;
  }
  releaseList(ops, &q->FreeList);
  releaseList(ops, &q->ActiveList);
  if (q->QueueMutex != nullptr) {
    ops.releaseLock(q->QueueMutex);
    q->QueueMutex = nullptr;
  }
}

Word32 initQueue(const PqAllocOps& ops, PqHandle* q, UWord32 QueueDataSize, UWord32 CmdQueueSize) {
  if (q == nullptr) {
    VSL_debug_v2(3, __FILE__, __LINE__, "%s : queue handle is NULL", ops.initName);
    return -1;
  }
  // A handle that fails before its lists are set up must still be safe to
  // hand to PQ_Free.
  q->QueueMutex = nullptr;
  q->ActiveList.pListHead = q->ActiveList.pListTail = nullptr;
  q->FreeList.pListHead = q->FreeList.pListTail = nullptr;

  if (ops.createLock(&q->QueueMutex) != 0) {
    // freeQueue releases any mutex that is not null, so a failed creation must leave null here.
    q->QueueMutex = nullptr;
    VSL_debug_v2(3, __FILE__, __LINE__, "%s : Mutex creation failed", ops.initName);
    return -1;
  }
  q->QueueDataSize = QueueDataSize;
  List_Init(&q->ActiveList);
  List_Init(&q->FreeList);

  if (!(CmdQueueSize > 0)) {
    VSL_debug_v2(4, __FILE__, __LINE__, "TOUCH_ASSERT : %s", "(CmdQueueSize > 0)");
    // The lock already exists at this point and stays in the handle; PQ_Free releases it.
    return -1;
  }
  for (UWord32 i = 0; i < CmdQueueSize; ++i) {
    ListNode* n = static_cast<ListNode*>(allocBytes(ops, sizeof(ListNode), __LINE__));
    void* buf = nullptr;
    if (n != nullptr) {
      buf = allocBytes(ops, QueueDataSize, __LINE__);
    }
    // Undoes a partial setup. With a depth of 4 and the third buffer failing, the third node is in
    // no list yet and is released here, then freeQueue releases the two linked pairs and the lock.
    // The result is 0, not -1.
    if (n == nullptr || buf == nullptr) {
      if (n != nullptr) {
        ops.release(n, __FILE__, __LINE__);
      }
      freeQueue(ops, q);
      return 0;
    }
    n->pData = nullptr;
    n->pNextNode = nullptr;
    n->pPrevNode = nullptr;
    List_SetNodeData(n, buf);
    List_InsertHead(&q->FreeList, n);
  }
  return 1;
}

// Moves one node from the head or tail of the active list to the free list,
// copying its record out first when pData is not null.
Word32 popOne(PqHandle* q, void* pData, bool fromTail) {
  if (q == nullptr) {
    return -1;
  }
  MM_CriticalSection_Enter(q->QueueMutex);
  Word32 result = 0;
  if (q->ActiveList.pListHead != nullptr) {
    ListNode* n = fromTail ? List_RemoveTail(&q->ActiveList) : List_RemoveHead(&q->ActiveList);
    if (pData != nullptr) {
      // The caller's buffer must hold QueueDataSize bytes. The copy is made under the lock, before
      // the node becomes free and a push can overwrite its buffer.
      memscpy(pData, q->QueueDataSize, n->pData, q->QueueDataSize);
    }
    // Push takes free nodes from the head, so a node returned at the tail is reused last. With a
    // depth of 3 and an otherwise empty queue, the buffer popped here is refilled by the third
    // push from now.
    List_InsertTail(&q->FreeList, n);
    result = 1;
  }
  MM_CriticalSection_Leave(q->QueueMutex);
  return result;
}

Word32 flushQueue(const PqAllocOps& ops, PqHandle* q, const char* name) {
  if (q == nullptr) {
    return -1;
  }
  // A record size of 0 needs no scratch space.
  void* scratch = nullptr;
  if (q->QueueDataSize > 0) {
    // Allocated before the lock is taken and before any record is popped, so a failure leaves the
    // queue as it was.
    scratch = allocBytes(ops, q->QueueDataSize, __LINE__);
    if (scratch == nullptr) {
      VSL_debug_v2(3, __FILE__, __LINE__, "%s: Scratch record allocation failed", name);
      return 0;
    }
  }
  MM_CriticalSection_Enter(q->QueueMutex);
  // popOne enters the same lock again, which works because it is recursive. Holding it around the
  // whole loop keeps other threads from pushing in between, so the loop ends once the records
  // queued at the start are gone.
  while (popOne(q, scratch, false) == 1) {}
  MM_CriticalSection_Leave(q->QueueMutex);
  if (scratch != nullptr) {
    ops.release(scratch, __FILE__, __LINE__);
  }
  return 1;
}

}  // namespace

Word32 PQ_Init(PqHandle* pQueue, UWord32 QueueDataSize, UWord32 CmdQueueSize) {
  return initQueue(kBigImage, pQueue, QueueDataSize, CmdQueueSize);
}

Word32 PQ_Init_tImg(PqHandle* pQueue, UWord32 QueueDataSize, UWord32 CmdQueueSize) {
  return initQueue(kIsland, pQueue, QueueDataSize, CmdQueueSize);
}

Word32 PQ_Push(PqHandle* pQueue, void* pData) {
  if (pData == nullptr) {
    VSL_debug_v2(3, __FILE__, __LINE__, "%s: input data is NULL", "PQ_Push");
    return -1;
  }
  if (pQueue == nullptr) {
    return -1;
  }
  MM_CriticalSection_Enter(pQueue->QueueMutex);
  Word32 result = 0;
  // A full queue has no free node: the new record is refused with 0 and nothing queued is
  // overwritten.
  if (pQueue->FreeList.pListHead != nullptr) {
    ListNode* n = List_RemoveHead(&pQueue->FreeList);
    memscpy(n->pData, pQueue->QueueDataSize, pData, pQueue->QueueDataSize);
    List_InsertTail(&pQueue->ActiveList, n);
    result = 1;
  }
  MM_CriticalSection_Leave(pQueue->QueueMutex);
  return result;
}

Word32 PQ_Pop(PqHandle* pQueue, void* pData) { return popOne(pQueue, pData, false); }

Word32 PQ_Pop_Tail(PqHandle* pQueue, void* pData) { return popOne(pQueue, pData, true); }

void PQ_Remove(PqHandle* pQueue, void* pToken, Word32 bTokenIsNode, List_CompareFn pfnCompare) {
  if (pQueue == nullptr) {
    return;
  }
  MM_CriticalSection_Enter(pQueue->QueueMutex);
  ListNode* n = nullptr;
  if (bTokenIsNode == 0) {
    // The search starts at the head, so the oldest match is removed. A null comparator finds
    // nothing and ends in the log line below.
    n = List_SearchNode(&pQueue->ActiveList, pToken, pfnCompare);
  } else {
    // A node that is not queued (already popped, or of another queue)
    // must not be moved onto the free list a second time.
    n = static_cast<ListNode*>(pToken);
    // Compared with 1 and not with 0, because List_CheckNode answers LIST_BAD_ARG, also nonzero,
    // for a null node.
    if (List_CheckNode(&pQueue->ActiveList, n) != 1) {
      n = nullptr;
    }
  }
  if (n == nullptr) {
    VSL_debug_v2(3, __FILE__, __LINE__, "%s: input node not found in list!", "PQ_Remove");
  } else {
    List_RemoveNode(&pQueue->ActiveList, n);
    List_InsertTail(&pQueue->FreeList, n);
  }
  MM_CriticalSection_Leave(pQueue->QueueMutex);
}

// The queries answer hints (the queue may change right after), but they
// read the lists under the lock so that a concurrent push or pop is never
// seen half done.
ListNode* PQ_Find(PqHandle* pQueue, void* pCompVal, List_CompareFn pfnCompare) {
  if (pQueue == nullptr) {
    return nullptr;
  }
  MM_CriticalSection_Enter(pQueue->QueueMutex);
  // Returns the oldest match, still queued. It can be passed to PQ_Remove as a node, which checks
  // again that it is in the active list.
  ListNode* n = List_SearchNode(&pQueue->ActiveList, pCompVal, pfnCompare);
  MM_CriticalSection_Leave(pQueue->QueueMutex);
  return n;
}

namespace {

// Hands out the queue's own buffer, not a copy: once the record has been popped or removed, a
// later push may overwrite it. A null handle and an empty queue give the same log line and null.
void* endRecord(PqHandle* pQueue, bool newest, const char* name) {
  ListNode* n = nullptr;
  if (pQueue != nullptr) {
    MM_CriticalSection_Enter(pQueue->QueueMutex);
    n = newest ? pQueue->ActiveList.pListTail : pQueue->ActiveList.pListHead;
    MM_CriticalSection_Leave(pQueue->QueueMutex);
  }
  if (n == nullptr) {
    VSL_debug_v2(3, __FILE__, __LINE__, "%s: pNode is NULL", name);
    return nullptr;
  }
  // A node keeps its record buffer for the queue's whole life.
  return n->pData;
}

}  // namespace

void* PQ_Top(PqHandle* pQueue) { return endRecord(pQueue, false, "PQ_Top"); }

void* PQ_Bottom(PqHandle* pQueue) { return endRecord(pQueue, true, "PQ_Bottom"); }

Word32 PQ_IsEmpty(PqHandle* pQueue) {
  if (pQueue == nullptr) {
    return 1;
  }
  MM_CriticalSection_Enter(pQueue->QueueMutex);
  const Word32 r = pQueue->ActiveList.pListHead == nullptr ? 1 : 0;
  MM_CriticalSection_Leave(pQueue->QueueMutex);
  return r;
}

Word32 PQ_IsFull(PqHandle* pQueue) {
  if (pQueue == nullptr) {
    // A null handle counts as full here and as empty in PQ_IsEmpty, so a caller that asks first
    // neither pushes nor pops.
    return 1;
  }
  MM_CriticalSection_Enter(pQueue->QueueMutex);
  // Outside the lock every node is in one of the two lists, so an empty free list means that all
  // of them hold queued records.
  const Word32 r = pQueue->FreeList.pListHead == nullptr ? 1 : 0;
  MM_CriticalSection_Leave(pQueue->QueueMutex);
  return r;
}

UWord32 PQ_GetSize(PqHandle* pQueue) {
  if (pQueue == nullptr) {
    return 0;
  }
  MM_CriticalSection_Enter(pQueue->QueueMutex);
  // Counts by walking the active list, so the time under the lock grows with the number of queued
  // records.
  const UWord32 n = List_GetSize(&pQueue->ActiveList);
  MM_CriticalSection_Leave(pQueue->QueueMutex);
  return n;
}

Word32 PQ_Flush(PqHandle* pQueue) { return flushQueue(kBigImage, pQueue, "PQ_Flush"); }

Word32 PQ_Flush_tImg(PqHandle* pQueue) { return flushQueue(kIsland, pQueue, "PQ_Flush_tImg"); }

void PQ_Free(PqHandle* pQueue) { freeQueue(kBigImage, pQueue); }

void PQ_Free_tImg(PqHandle* pQueue) { freeQueue(kIsland, pQueue); }
