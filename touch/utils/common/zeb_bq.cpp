// Buffer queue on two intrusive lists. Argument checks log at error level
// before the lock is taken; the conditions found under the lock (wrong kind,
// empty, full, not found) log at progress level.
#include "zeb_bq.h"

#include <cstddef>

#include "vsl.h"

namespace {

// Each queue owns a fixed set of nodes that move between FreeList and ActiveList; BQ_Init builds
// them and releaseAll frees them. In the pool kind a node keeps its buffer for life, and moving it
// to ActiveList lends that buffer out. In the push/pop kind a node carries a caller's pointer
// while it waits on ActiveList. Transfers go through underLock, which checks kind and emptiness
// before a list is changed, and the counters go through query. BQ_Init must succeed before the
// queue is used, because it creates the lock and both lists.
constexpr int kLevelProgress = 2;
constexpr int kLevelError = 3;
constexpr UWord32 kMaxAllocBytes = 0x7FFFFFFFu;

bool handleOk(BqHandle* h, const char* name) {
  if (h == nullptr) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: bQueueHandle is NULL", name);
    return false;
  }
  return true;
}

bool argsOk(BqHandle* h, const void* pData, const char* name) {
  if (!handleOk(h, name)) {
    return false;
  }
  if (pData == nullptr) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: pData is NULL", name);
    return false;
  }
  return true;
}

// The line is a parameter so that the log points at the place that found the condition, not at
// this helper.
void progress(const char* fmt, const char* name, int line) { VSL_debug_v2(kLevelProgress, __FILE__, line, fmt, name); }

// Runs `op` under the queue's lock once the queue has the semantics `type`
// and `list` holds a node; the refusals log at progress level. op's result.
template <typename Op>
Word32 underLock(BqHandle* h, BQ_queue_semantics_type type, const char* typeMsg, const ListHandle& list,
                 const char* name, Op op) {
  // Kind and head are tested only once the lock is held, since another thread could empty the list
  // between a check and the removal. This lets op take the head without testing for an empty list.
  MM_CriticalSection_Enter(h->QueueMutex);
  Word32 result = 0;
  if (h->QueueType != type) {
    progress(typeMsg, name, __LINE__);
  } else if (list.pListHead == nullptr) {
    // The list tested is the one the operation draws from, so a push into a full queue also ends
    // here: it passes FreeList, which has run dry.
    progress("%s: Queue is Empty!!!", name, __LINE__);
  } else {
    result = op();
  }
  MM_CriticalSection_Leave(h->QueueMutex);
  return result;
}

// Reads one property of a queue under its lock; 0 for a null handle.
template <typename T, typename Read>
T query(BqHandle* h, const char* name, Read read) {
  if (!handleOk(h, name)) {
    return 0;
  }
  MM_CriticalSection_Enter(h->QueueMutex);
  T r = read(h);
  MM_CriticalSection_Leave(h->QueueMutex);
  // The value can be out of date as soon as the lock is left, so callers must still check the
  // result of the push or pop that follows.
  return r;
}

// Releases every node (and, pool kind, its owned buffer) and the lock.
void releaseAll(BqHandle* h) {
  MM_CriticalSection_Enter(h->QueueMutex);
  ListHandle* lists[2] = {&h->FreeList, &h->ActiveList};
  for (ListHandle* list : lists) {
    while (list->pListHead != nullptr) {
      ListNode* n = List_RemoveHead(list);
      // Push/pop payloads belong to the callers and are left alone. Pool buffers are freed even
      // while lent out, because ActiveList is drained too.
      if (h->QueueType == BQ_BUFFER_POOL_SEMANTICS) {
        MM_FREE(n->pData);
      }
      MM_FREE(n);
    }
  }
  MM_CriticalSection_Leave(h->QueueMutex);
  // The lock can be destroyed only after it has been left; clearing the handle keeps the stale
  // value from being used again.
  if (h->QueueMutex != nullptr) {
    MM_CriticalSection_Release(h->QueueMutex);
    h->QueueMutex = nullptr;
  }
}

// Pops (or peeks at) the oldest queued pointer.
Word32 takeOldest(BqHandle* h, void** pData, bool remove, const char* name) {
  if (!argsOk(h, pData, name)) {
    return 0;
  }
  return underLock(h, BQ_PUSH_POP_SEMANTICS, "%s: QueueType does not match", h->ActiveList, name, [&]() -> Word32 {
    // Pushes append at the tail, so the head is the oldest entry. A peek leaves it there for a
    // later pop.
    ListNode* n = remove ? List_RemoveHead(&h->ActiveList) : List_GetHead(&h->ActiveList);
    if (n == nullptr) {
      progress("%s: Could not find a node!!!", name, __LINE__);
      return 0;
    }
    void* p = n->pData;
    if (remove) {
      // The pointer was saved in p because the node is recycled here. Recycling before the null
      // test keeps the node in circulation on that path too.
      n->pData = nullptr;
      List_InsertTail(&h->FreeList, n);
    }
    // The caller's variable is written only on success; after a refusal it keeps its earlier
    // value.
    if (p == nullptr) {
      progress("%s: Buffer Pointer is NULL!!!", name, __LINE__);
      return 0;
    }
    *pData = p;
    return 1;
  });
}

}  // namespace

// Compares addresses, not contents, so a pointer into the middle of a lent buffer does not match.
int BQ_ValueCompare(void* pKey, void* pNode) {
  const ListNode* n = static_cast<const ListNode*>(pNode);
  return (n != nullptr && n->pData == pKey) ? 1 : 0;
}

// Checks the arguments before changing the handle, then creates the lock, two empty lists and
// CmdQueueSize nodes. A pool with QueueDataSize 64 and CmdQueueSize 4 gets four nodes with 64
// bytes each, so a fifth request without a return is refused.
Word32 BQ_Init(BqHandle* bQueueHandle, BQ_queue_semantics_type QueueType, UWord32 QueueDataSize, UWord32 CmdQueueSize) {
  static const char kName[] = "BQ_Init";
  if (!handleOk(bQueueHandle, kName)) {
    return 0;
  }
  if (CmdQueueSize == 0) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: CmdQueueSize is 0", kName);
    return 0;
  }
  if (QueueType != BQ_BUFFER_POOL_SEMANTICS && QueueType != BQ_PUSH_POP_SEMANTICS) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: QueueType %u is not supported", kName,
                 static_cast<unsigned>(QueueType));
    return 0;
  }
  // Only the pool kind allocates QueueDataSize bytes; push/pop just stores the value, so 0 is
  // accepted there.
  if (QueueType == BQ_BUFFER_POOL_SEMANTICS && QueueDataSize == 0) {
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: QueueDataSize is 0 for QUEUE_DeQUEUE_SEMANTICS", kName);
    return 0;
  }
  bQueueHandle->QueueMutex = nullptr;
  if (MM_CriticalSection_Create(&bQueueHandle->QueueMutex) != 0) {
    bQueueHandle->QueueMutex = nullptr;
    VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: Mutex creation failed", kName);
    return 0;
  }
  // Type and lists must be set before the first allocation, because releaseAll reads them when an
  // allocation fails.
  bQueueHandle->QueueDataSize = QueueDataSize;
  bQueueHandle->QueueType = QueueType;
  List_Init(&bQueueHandle->ActiveList);
  List_Init(&bQueueHandle->FreeList);

  for (UWord32 i = 0; i < CmdQueueSize; ++i) {
    ListNode* n = static_cast<ListNode*>(MM_MALLOC(sizeof(ListNode)));
    if (n == nullptr) {
      VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: Failed to allocate memory for Node!!!", "BQ_AllocMem");
      releaseAll(bQueueHandle);
      return 0;
    }
    n->pData = nullptr;
    n->pNextNode = nullptr;
    n->pPrevNode = nullptr;
    if (QueueType == BQ_BUFFER_POOL_SEMANTICS) {
      // The allocator takes an int size: larger buffers cannot exist.
      void* buf = QueueDataSize <= kMaxAllocBytes ? MM_MALLOC(QueueDataSize) : nullptr;
      if (buf == nullptr) {
        // This node is on neither list yet, so releaseAll would not find it.
        MM_FREE(n);
        VSL_debug_v2(kLevelError, __FILE__, __LINE__, "%s: Failed to allocate memory for Node Data!!!", "BQ_AllocMem");
        releaseAll(bQueueHandle);
        return 0;
      }
      n->pData = buf;
    }
    List_InsertHead(&bQueueHandle->FreeList, n);
  }
  return 1;
}

Word32 BQ_GetBufferFromPool(BqHandle* bQueueHandle, void** pData) {
  static const char kName[] = "BQ_GetBufferFromPool";
  if (!argsOk(bQueueHandle, pData, kName)) {
    return 0;
  }
  return underLock(bQueueHandle, BQ_BUFFER_POOL_SEMANTICS, "%s: QueueType does not match", bQueueHandle->FreeList,
                   kName, [&]() -> Word32 {
                     ListNode* n = List_RemoveHead(&bQueueHandle->FreeList);
                     // A lent node stays on ActiveList so that BQ_ReturnBufferToPool can find it
                     // again by its pointer.
                     List_InsertTail(&bQueueHandle->ActiveList, n);
                     if (n->pData == nullptr) {
                       progress("%s: Buffer Pointer is NULL!!!", kName, __LINE__);
                       return 0;
                     }
                     *pData = n->pData;
                     return 1;
                   });
}

Word32 BQ_ReturnBufferToPool(BqHandle* bQueueHandle, void* pData) {
  static const char kName[] = "BQ_ReturnBufferToPool";
  if (!argsOk(bQueueHandle, pData, kName)) {
    return 0;
  }
  return underLock(bQueueHandle, BQ_BUFFER_POOL_SEMANTICS, "%s: QueueType does not match", bQueueHandle->ActiveList,
                   kName, [&]() -> Word32 {
                     // Only buffers lent at this moment are found, so a pointer the pool never
                     // lent, or one already returned and not lent again, fails without changing
                     // either list.
                     ListNode* n = List_SearchNode(&bQueueHandle->ActiveList, pData, BQ_ValueCompare);
                     if (n == nullptr) {
                       progress("%s: Could not find the Node!!!", kName, __LINE__);
                       return 0;
                     }
                     List_RemoveNode(&bQueueHandle->ActiveList, n);
                     List_InsertTail(&bQueueHandle->FreeList, n);
                     return 1;
                   });
}

Word32 BQ_PushBuffer(BqHandle* bQueueHandle, void* pData) {
  static const char kName[] = "BQ_PushBuffer";
  if (!argsOk(bQueueHandle, pData, kName)) {
    return 0;
  }
  return underLock(bQueueHandle, BQ_PUSH_POP_SEMANTICS, "%s: QueueType does not match or buffer NULL",
                   bQueueHandle->FreeList, kName, [&]() -> Word32 {
                     ListNode* n = List_RemoveHead(&bQueueHandle->FreeList);
                     // Only the pointer is stored, so the data behind it must stay valid until the
                     // consumer has finished. Duplicates are not checked: the same pointer pushed
                     // twice takes two nodes.
                     n->pData = pData;
                     List_InsertTail(&bQueueHandle->ActiveList, n);
                     return 1;
                   });
}

Word32 BQ_PopBuffer(BqHandle* bQueueHandle, void** pData) {
  return takeOldest(bQueueHandle, pData, true, "BQ_PopBuffer");
}

Word32 BQ_PeekBuffer(BqHandle* bQueueHandle, void** pData) {
  return takeOldest(bQueueHandle, pData, false, "BQ_PeekBuffer");
}

UWord32 BQ_GetActiveBufferCount(BqHandle* bQueueHandle) {
  return query<UWord32>(bQueueHandle, "BQ_GetActiveBufferCount",
                        [](BqHandle* h) -> UWord32 { return List_GetSize(&h->ActiveList); });
}

UWord32 BQ_GetFreeBufferCount(BqHandle* bQueueHandle) {
  return query<UWord32>(bQueueHandle, "BQ_GetFreeBufferCount",
                        [](BqHandle* h) -> UWord32 { return List_GetSize(&h->FreeList); });
}

Word32 BQ_IsEmpty(BqHandle* bQueueHandle) {
  // For a pool this means that no buffer is lent out, not that none is available.
  return query<Word32>(bQueueHandle, "BQ_IsEmpty",
                       [](BqHandle* h) -> Word32 { return h->ActiveList.pListHead == nullptr ? 1 : 0; });
}

Word32 BQ_IsFull(BqHandle* bQueueHandle) {
  // With no free node left, the next push or pool request would be refused.
  return query<Word32>(bQueueHandle, "BQ_IsFull",
                       [](BqHandle* h) -> Word32 { return h->FreeList.pListHead == nullptr ? 1 : 0; });
}

void BQ_Flush(BqHandle* bQueueHandle) {
  if (!handleOk(bQueueHandle, "BQ_Flush")) {
    return;
  }
  MM_CriticalSection_Enter(bQueueHandle->QueueMutex);
  // Payloads are neither freed nor cleared. In a pool the lent buffers become available again, so
  // borrowers must have stopped using them before a flush.
  while (bQueueHandle->ActiveList.pListHead != nullptr) {
    List_InsertTail(&bQueueHandle->FreeList, List_RemoveHead(&bQueueHandle->ActiveList));
  }
  MM_CriticalSection_Leave(bQueueHandle->QueueMutex);
}

void BQ_DeInit(BqHandle* bQueueHandle) {
  if (!handleOk(bQueueHandle, "BQ_DeInit")) {
    return;
  }
  // Other threads must have finished with the queue, since the lock they would wait on is
  // destroyed here.
  releaseAll(bQueueHandle);
}
