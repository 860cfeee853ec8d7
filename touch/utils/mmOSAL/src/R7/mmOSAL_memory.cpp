// Tracked heap: pass-through to the platform heap, with an allocation table
// and byte counters between check points for leak hunting.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "mmOSAL.h"
#include "mmOSAL_heap_state.h"
#include "vsl.h"

extern "C" {
// Zero while tracking is off. The outermost check point sets it to 1, nested ones add to it under
// the lock, and the release that finds it at 1 ends tracking.
uint32_t numMemDebugLockRefs = 0;
uint32_t MMMallocCurrBytes = 0;
uint32_t MMMallocTotalBytes = 0;
uint32_t MMMallocMaxBytes = 0;
uint32_t MMMallocAlgoBytes = 0;
uint32_t MMMallocTafeBytes = 0;
uint32_t MMMallocAueBytes = 0;
uint32_t MMMallocFwkBytes = 0;
}

namespace {

enum { MM_MALLOC_TABLE_SIZE = 1000 };
enum { MM_LOG_ERROR = 3 };

// One live block. A null pointer marks a free slot. The file string is kept by address, not
// copied, so it must outlive the entry, as a __FILE__ literal does.
struct MMMallocType {
  const void* pointer;
  uint32_t bytes;
  const char* file;
  uint32_t line;
};

MMMallocType MMMallocTable[MM_MALLOC_TABLE_SIZE];
// Non-null exactly while tracking is on; each call reads it once.
std::atomic<MM_HANDLE> memDebugLock{nullptr};

// The first match wins, so a path holding both "algo" and "aue" counts as algo. A null or
// unmatched path goes to the Fwk counter.
uint32_t& area_counter(const char* file) {
  if (file != nullptr) {
    if (std::strstr(file, "algo") != nullptr) return MMMallocAlgoBytes;
    if (std::strstr(file, "tafe") != nullptr) return MMMallocTafeBytes;
    if (std::strstr(file, "aue") != nullptr) return MMMallocAueBytes;
  }
  return MMMallocFwkBytes;
}

// Pointers are logged as the 32-bit values the format expects.
int ptr_int(const void* p) { return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

const char* safe_file(const char* file) { return file != nullptr ? file : ""; }

// With the lock held.
void record(const void* p, uint32_t bytes, const char* file, int line) {
  MMMallocType* slot = nullptr;
  // First free slot wins, so slots emptied by forget are reused.
  for (MMMallocType& e : MMMallocTable) {
    if (e.pointer == nullptr) {
      slot = &e;
      break;
    }
  }
  if (slot != nullptr) {
    slot->pointer = p;
    slot->bytes = bytes;
    slot->file = file;
    slot->line = static_cast<uint32_t>(line);
  } else {
    VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "MM_Memory Unable to store malloc info: [%s:%d] %d bytes",
                 safe_file(file), line, static_cast<int>(bytes));
  }
  // Bytes are counted even when the table had no room for the entry. With 100 current bytes and a
  // peak of 120, recording 50 gives 150 for both.
  MMMallocCurrBytes += bytes;
  MMMallocTotalBytes += bytes;
  if (MMMallocCurrBytes > MMMallocMaxBytes) MMMallocMaxBytes = MMMallocCurrBytes;
  area_counter(file) += bytes;
}

// With the lock held: the first entry recording p, or null.
MMMallocType* find(const void* p) {
  // Free slots hold null, so without this test a null argument would match an empty slot.
  if (p == nullptr) return nullptr;
  for (MMMallocType& e : MMMallocTable) {
    if (e.pointer == p) return &e;
  }
  return nullptr;
}

// With the lock held: forgets an entry and its bytes.
void forget(MMMallocType* e) {
  MMMallocCurrBytes -= e->bytes;
  // The recorded file picks the counter, not the file of the caller that frees, so the bytes leave
  // the area they were added to. Total and peak stay as they are.
  area_counter(e->file) -= e->bytes;
  *e = MMMallocType{};
}

void* tracked_malloc(int size, const char* file, int line) {
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  // A negative size is refused rather than turned into a huge request.
  void* p = size < 0 ? nullptr : __wrap_malloc(static_cast<size_t>(size));
  if (lock == nullptr) return p;
  MM_CriticalSection_Enter(lock);
  // A failed allocation leaves the table and counters untouched.
  if (p != nullptr) record(p, static_cast<uint32_t>(size), file, line);
  MM_CriticalSection_Leave(lock);
  return p;
}

// With tracking off the pointer goes straight to the heap. With tracking on only a recorded
// pointer is released; one without an entry, including null or a block obtained before tracking
// began, is logged and not passed to the heap.
void tracked_free(void* p, const char* file, int line) {
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  if (lock == nullptr) {
    __wrap_free(p);
    return;
  }
  MM_CriticalSection_Enter(lock);
  MMMallocType* e = find(p);
  if (e != nullptr) {
    forget(e);
    __wrap_free(p);
  } else {
    VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "MM_Memory Unable to find malloc on free: [%s:%d] ptr=%d",
                 safe_file(file), line, ptr_int(p));
  }
  MM_CriticalSection_Leave(lock);
}

}  // namespace

extern "C" {

// The plain and _timg calls share one implementation, so a block from either may be released by
// either.
void* MM_malloc(int size, const char* file, int line) { return tracked_malloc(size, file, line); }
void* MM_malloc_timg(int size, const char* file, int line) { return tracked_malloc(size, file, line); }
void MM_free(void* pMemory, const char* file, int line) { tracked_free(pMemory, file, line); }
void MM_free_timg(void* pMemory, const char* file, int line) { tracked_free(pMemory, file, line); }

void* MM_realloc(void* pOldMemory, int size, const char* file, int line) {
  if (size < 0) return nullptr;
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  if (lock == nullptr) return __wrap_realloc(pOldMemory, static_cast<size_t>(size));
  MM_CriticalSection_Enter(lock);
  MMMallocType* e = find(pOldMemory);
  // An unknown or null pointer is refused before the heap is called, so the old block is
  // unchanged.
  if (e == nullptr) {
    VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__,
                 "MM_Memory Unable to find malloc on realloc: [%s:%d] ptr=%d, %d bytes", safe_file(file), line,
                 ptr_int(pOldMemory), size);
    MM_CriticalSection_Leave(lock);
    return nullptr;
  }
  // Copied because forget clears the slot, and the failure path needs the old values. Growing 100
  // bytes to 160 adds 60 to the current count but the full 160 to the total.
  MMMallocType old = *e;
  forget(e);
  void* p = __wrap_realloc(pOldMemory, static_cast<size_t>(size));
  // A null result for size 0 takes neither branch, so the old block stays forgotten as released.
  if (p != nullptr) {
    record(p, static_cast<uint32_t>(size), file, line);
  } else if (size != 0) {
    // The old block is still the caller's: keep it recorded so that its
    // release is accepted.
    record(old.pointer, old.bytes, old.file, static_cast<int>(old.line));
    // Recording the old block again added its bytes to the total a second time; this takes them
    // back. The peak cannot move, since the current count only returns to its earlier value.
    MMMallocTotalBytes -= old.bytes;
  }
  MM_CriticalSection_Leave(lock);
  return p;
}

// Allocates nothing: it records a block the caller already holds and hands the same pointer back.
void* MM_new(void* pMemory, unsigned int size, const char* file, int line) {
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  if (pMemory == nullptr || lock == nullptr) return pMemory;
  MM_CriticalSection_Enter(lock);
  record(pMemory, size, file, line);
  MM_CriticalSection_Leave(lock);
  return pMemory;
}

// Counterpart of MM_new: drops the record only and leaves releasing the memory to the caller.
void MM_delete(void* pMemory, const char* file, int line) {
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  if (lock == nullptr) return;
  MM_CriticalSection_Enter(lock);
  MMMallocType* e = find(pMemory);
  if (e != nullptr) {
    forget(e);
  } else {
    VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "MM_Memory Unable to find malloc on free: [%s:%d] ptr=%d",
                 safe_file(file), line, ptr_int(pMemory));
  }
  MM_CriticalSection_Leave(lock);
}

int MM_Memory_InitializeCheckPoint(void) {
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  if (numMemDebugLockRefs == 0 || lock == nullptr) {
    // Created while tracking is off, so the lock's own record is untracked.
    MM_HANDLE created = nullptr;
    if (MM_CriticalSection_Create(&created) != 0) return 1;
    // Set before the handle is published, so a thread that loads the new handle also sees a count
    // of 1.
    numMemDebugLockRefs = 1;
    memDebugLock.store(created, std::memory_order_release);
    return 0;
  }
  // Nested check points share the lock, table and running counters.
  MM_CriticalSection_Enter(lock);
  ++numMemDebugLockRefs;
  MM_CriticalSection_Leave(lock);
  return 0;
}

int MM_Memory_ReleaseCheckPoint(void) {
  MM_HANDLE lock = memDebugLock.load(std::memory_order_acquire);
  // A release with no check point open succeeds and does nothing.
  if (lock == nullptr) return 0;
  MM_CriticalSection_Enter(lock);
  if (numMemDebugLockRefs > 1) {
    --numMemDebugLockRefs;
    MM_CriticalSection_Leave(lock);
    return 0;
  }
  static const char kStars[] = "*****************************************";
  static_assert(sizeof kStars == 42);
  VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "%s", kStars);
  VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "MM_DumpAllocated: MM_Memory total=%d, max=%d",
               static_cast<int>(MMMallocTotalBytes), static_cast<int>(MMMallocMaxBytes));
  for (MMMallocType& e : MMMallocTable) {
    if (e.pointer == nullptr) continue;
    VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "Leak detected - [%s:%d] ptr=%x size=%d", safe_file(e.file),
                 static_cast<int>(e.line), static_cast<unsigned>(ptr_int(e.pointer)), static_cast<int>(e.bytes));
    // Drops the record, not the block. Once tracking is off, its owner can still free it through
    // the untracked path.
    forget(&e);
  }
  VSL_debug_v2(MM_LOG_ERROR, __FILE__, __LINE__, "%s", kStars);
  memDebugLock.store(nullptr, std::memory_order_release);
  // Blocks that found no table slot were counted but are not reached by the loop, so the count is
  // zeroed here.
  MMMallocCurrBytes = 0;
  MMMallocTotalBytes = 0;
  MMMallocMaxBytes = 0;
  numMemDebugLockRefs = 0;
  MM_CriticalSection_Leave(lock);
  // Released after tracking is off, matching its untracked creation, and only once this thread has
  // left it.
  MM_CriticalSection_Release(lock);
  return 0;
}

}  // extern "C"
