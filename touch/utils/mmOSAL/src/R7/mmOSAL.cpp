// Big-image operations of the OS abstraction: creation and release of
// critical sections, signal queues and threads, and the thread calls.
#include "mmOSAL.h"

#include <climits>
#include <cstring>

#include "mmOSAL_records.h"
#include "nixo.h"

// Wraps the nixo locks, signals and threads in heap records that callers hold as MM_HANDLE values.
// Shared helpers do the work and receive the allocator as a parameter; the plain functions pass
// MM_malloc and MM_free, the _tImg ones their own pair, so a handle must be released by the
// variant that created it. Signals are slots inside their queue's record, which stays allocated
// until the queue and its last signal have both been released. Most calls return 0 for success and
// nonzero for failure, but MM_CriticalSection_TryEnter uses its own values.
extern "C" const int MM_Thread_DefaultPriority = 0;

namespace {

// Takes the size as an int, which is why callers cast sizeof and why thread_create limits the
// stack size.
typedef void* (*MallocFn)(int size, const char* file, int line);

// The handle is the lock itself, with no record around it. *pHandle is written only on success.
int cs_create(MM_HANDLE* pHandle, MallocFn alloc) {
  if (pHandle == nullptr) return 1;
  auto* m = static_cast<nixo_mutex_t*>(alloc(static_cast<int>(sizeof(nixo_mutex_t)), __FILE__, __LINE__));
  if (m == nullptr) return 1;
  nixo_rmutex_init(m);
  *pHandle = m;
  return 0;
}

// Destroys the lock before its memory goes back. No thread may hold it or wait for it at this
// point.
int cs_release(MM_HANDLE handle, MM_FreeFn release) {
  if (handle == nullptr) return 1;
  nixo_rmutex_destroy(static_cast<nixo_mutex_t*>(handle));
  release(handle, __FILE__, __LINE__);
  return 0;
}

int signalq_create(MM_HANDLE* pHandle, MallocFn alloc, MM_FreeFn release) {
  if (pHandle == nullptr) return 1;
  auto* q = static_cast<MM_SignalQ*>(alloc(static_cast<int>(sizeof(MM_SignalQ)), __FILE__, __LINE__));
  if (q == nullptr) return 1;
  // Zeroing marks each slot as neither in use nor set, the state MM_Signal_CreateEx looks for.
  std::memset(static_cast<void*>(q), 0, sizeof *q);
  q->m_bSignalQInUse = 1;
  // Kept in the record because the last MM_Signal_Release may have to free the queue and is given
  // no free routine of its own.
  q->m_pfnFree = release;
  nixo_signal_init(&q->m_anysignal);
  nixo_rmutex_init(&q->m_lock);
  // The back pointer lets MM_Signal_Release find the queue from a signal handle alone, and lets
  // MM_SignalQ_WaitEx reject signals of other queues.
  for (MM_Signal& s : q->m_signals) s.m_pParentSignalQ = q;
  *pHandle = q;
  return 0;
}

// Call with the queue's lock held, so that no slot changes during the scan.
bool signalq_has_live(const MM_SignalQ* q) {
  for (const MM_Signal& s : q->m_signals) {
    if (s.m_bSignalInUse != 0) return true;
  }
  return false;
}

// Called with the lock not held; nothing touches the queue afterwards.
void signalq_destroy(MM_SignalQ* q) {
  // Fetched while the record is still intact, since the steps below take it apart.
  MM_FreeFn release = q->m_pfnFree;
  nixo_signal_destroy(&q->m_anysignal);
  nixo_rmutex_destroy(&q->m_lock);
  release(q, __FILE__, __LINE__);
}

// Closes the queue at once but frees it only when no signal is live. With two live signals this
// call just clears the in-use flag; the first MM_Signal_Release still finds one live signal, and
// the second finds none and destroys the queue.
int signalq_release(MM_HANDLE handle, MM_FreeFn release) {
  if (handle == nullptr) return 1;
  MM_SignalQ* q = static_cast<MM_SignalQ*>(handle);
  nixo_rmutex_lock(&q->m_lock);
  q->m_bSignalQInUse = 0;
  // The routine given at release replaces the one from creation, also for a free that happens
  // later.
  q->m_pfnFree = release;
  // Decided under the lock, but carried out after the unlock, because signalq_destroy destroys
  // that very lock.
  bool free_now = !signalq_has_live(q);
  nixo_rmutex_unlock(&q->m_lock);
  if (free_now) signalq_destroy(q);
  return 0;
}

// Allocates a record and a separate stack, then starts the thread on it. Each failure path frees
// what was allocated so far and leaves *pHandle alone. A failed nixo_thread_create returns its own
// status, so test for nonzero and not for 1.
int thread_create(int nPriority, MM_ThreadEntry pfnStart, void* pvStartArg, unsigned int dwStackSize,
                  const char* pstrName, MM_HANDLE* pHandle, MallocFn alloc, MM_FreeFn release) {
  if (pHandle == nullptr || pfnStart == nullptr) return 1;
  auto* t = static_cast<MM_Thread*>(alloc(static_cast<int>(sizeof(MM_Thread)), __FILE__, __LINE__));
  if (t == nullptr) return 1;
  std::memset(t, 0, sizeof *t);

  nixo_thread_attr_t attr;
  nixo_thread_attr_init(&attr);

  // Stack size raised to a multiple of 8 bytes; sizes that do not fit the
  // allocator's int are refused rather than wrapped.
  if (dwStackSize > static_cast<unsigned int>(INT_MAX) - 7u) {
    release(t, __FILE__, __LINE__);
    return 1;
  }
  // For example 100 becomes 107 & ~7 = 104, and 104 stays 104. The largest accepted request,
  // INT_MAX - 7, is already a multiple of 8 and still fits an int.
  unsigned int stack_size = (dwStackSize + 7u) & ~7u;
  void* stack = alloc(static_cast<int>(stack_size), __FILE__, __LINE__);
  if (stack == nullptr) {
    release(t, __FILE__, __LINE__);
    return 1;
  }
  // Remembered so that thread_release can free the stack.
  t->pStackStart = stack;

  nixo_thread_attr_set_stack_size(&attr, stack_size);
  nixo_thread_attr_set_stack_addr(&attr, stack);
  nixo_thread_attr_set_name(&attr, pstrName != nullptr ? pstrName : "");
  // Only the low 16 bits are passed on: -1 becomes 65535.
  nixo_thread_attr_set_priority(&attr, static_cast<uint16_t>(static_cast<unsigned int>(nPriority) & 0xFFFFu));

  // Nothing makes the new thread wait until *pHandle is stored below, so its start routine must
  // not count on the creator's handle being set.
  int status = nixo_thread_create(&t->m_threadID, &attr, pfnStart, pvStartArg);
  if (status != 0) {
    // Nothing refers to the record or its stack once creation failed.
    release(stack, __FILE__, __LINE__);
    release(t, __FILE__, __LINE__);
    return status;
  }
  *pHandle = t;
  return 0;
}

// Frees the stack and the record without stopping or joining the thread. The thread must have
// finished first, since it runs on that stack. Records from MM_Thread_GetCurrent have no stack
// here and lose only the record.
int thread_release(MM_HANDLE handle, MM_FreeFn release) {
  if (handle == nullptr) return 1;
  MM_Thread* t = static_cast<MM_Thread*>(handle);
  if (t->m_threadID == 0) return 1;
  if (t->pStackStart != nullptr) release(t->pStackStart, __FILE__, __LINE__);
  release(t, __FILE__, __LINE__);
  return 0;
}

}  // namespace

extern "C" {

// ---- critical sections ----

int MM_CriticalSection_Create(MM_HANDLE* pHandle) { return cs_create(pHandle, MM_malloc); }
int MM_CriticalSection_Create_tImg(MM_HANDLE* pHandle) { return cs_create(pHandle, MM_malloc_timg); }
int MM_CriticalSection_Release(MM_HANDLE handle) { return cs_release(handle, MM_free); }
int MM_CriticalSection_Release_tImg(MM_HANDLE handle) { return cs_release(handle, MM_free_timg); }

// Returns 1 when the lock was taken, -1 when it was not and 0 for a null handle, so 0 does not
// mean success here.
int MM_CriticalSection_TryEnter(MM_HANDLE handle) {
  if (handle == nullptr) return 0;
  return nixo_rmutex_try_lock(static_cast<nixo_mutex_t*>(handle)) == 0 ? 1 : -1;
}

// ---- signal queues ----

int MM_SignalQ_Create(MM_HANDLE* pHandle) { return signalq_create(pHandle, MM_malloc, MM_free); }
int MM_SignalQ_Create_tImg(MM_HANDLE* pHandle) { return signalq_create(pHandle, MM_malloc_timg, MM_free_timg); }
int MM_SignalQ_Release(MM_HANDLE handle) { return signalq_release(handle, MM_free); }
int MM_SignalQ_Release_tImg(MM_HANDLE handle) { return signalq_release(handle, MM_free_timg); }

// Takes the first free slot under the queue's lock and hands out a pointer into the queue record,
// not a separate allocation. Returns 1 when the queue is closed or no slot is free.
int MM_Signal_CreateEx(MM_HANDLE signalQHandle, void* pvUserArg, MM_SignalHandler pfnHandler, int nSignalAttributes,
                       MM_HANDLE* pSignalHandle) {
  if (signalQHandle == nullptr || pSignalHandle == nullptr) return 1;
  MM_SignalQ* q = static_cast<MM_SignalQ*>(signalQHandle);
  nixo_rmutex_lock(&q->m_lock);
  // A released queue accepts no new signals, so its live slots can only become fewer and the
  // pending free is reached.
  if (q->m_bSignalQInUse == 0) {
    nixo_rmutex_unlock(&q->m_lock);
    return 1;
  }
  for (MM_Signal& s : q->m_signals) {
    // A released slot still set stays blocked until the flag is cleared.
    if (s.m_bSignalInUse == 0 && s.m_bSignalSet == 0) {
      s.m_nSignalAttributes = nSignalAttributes;
      s.m_bSignalInUse = 1;
      s.m_pvUserArg = pvUserArg;
      s.m_pfnSignalHandler = pfnHandler;
      *pSignalHandle = &s;
      nixo_rmutex_unlock(&q->m_lock);
      return 0;
    }
  }
  nixo_rmutex_unlock(&q->m_lock);
  return 1;
}

// Same as MM_Signal_CreateEx with the autoclear attribute.
int MM_Signal_Create(MM_HANDLE signalQHandle, void* pvUserArg, MM_SignalHandler pfnHandler, MM_HANDLE* pSignalHandle) {
  return MM_Signal_CreateEx(signalQHandle, pvUserArg, pfnHandler, MM_SIGNAL_ATTR_AUTOCLEAR, pSignalHandle);
}

int MM_Signal_Release(MM_HANDLE handle) {
  if (handle == nullptr) return 1;
  MM_Signal* s = static_cast<MM_Signal*>(handle);
  MM_SignalQ* q = s->m_pParentSignalQ;
  if (q == nullptr) return 1;
  bool free_queue = false;
  nixo_rmutex_lock(&q->m_lock);
  // Releasing a slot that is already free changes nothing and leaves free_queue false, so it does
  // not trigger a second destroy.
  if (s->m_bSignalInUse != 0) {
    s->m_bSignalInUse = 0;
    // Checked after this slot's flag is cleared, so the last live signal of a closed queue sees no
    // other and takes over the free.
    free_queue = q->m_bSignalQInUse == 0 && !signalq_has_live(q);
  }
  nixo_rmutex_unlock(&q->m_lock);
  if (free_queue) signalq_destroy(q);
  return 0;
}

// Blocks until one of the given signals is set and handles exactly one per call. The scan follows
// the order of pSigs, so with two signals set the one at the lower index is taken first.
int MM_SignalQ_WaitEx(MM_HANDLE handle, void** ppvUserArg, MM_HANDLE* pSigs, int numSignals) {
  if (handle == nullptr || pSigs == nullptr || numSignals <= 0) return 1;
  MM_SignalQ* q = static_cast<MM_SignalQ*>(handle);
  for (int i = 0; i < numSignals; ++i) {
    // Only signals of this queue are guarded by its lock.
    if (pSigs[i] == nullptr || static_cast<MM_Signal*>(pSigs[i])->m_pParentSignalQ != q) return 1;
  }
  nixo_rmutex_lock(&q->m_lock);
  for (;;) {
    for (int i = 0; i < numSignals; ++i) {
      MM_Signal* s = static_cast<MM_Signal*>(pSigs[i]);
      if (s->m_bSignalSet != 0) {
        mm_signal_take(s, ppvUserArg);
        mm_signalq_sync_wakeup(q);
        nixo_rmutex_unlock(&q->m_lock);
        return 0;
      }
    }
    // The lock must be dropped before blocking, or no other thread could enter the queue to change
    // a signal.
    nixo_rmutex_unlock(&q->m_lock);
    nixo_signal_wait(&q->m_anysignal, MM_SIGNALQ_WAKEUP);
    nixo_rmutex_lock(&q->m_lock);
    // Cleared before the flags are scanned again. A signal whose flag was set before this clear is
    // still found by the scan, so its wakeup is not lost.
    nixo_signal_clear(&q->m_anysignal, 0xFFFFFFFFu);
  }
}

int MM_SignalQ_TimedWaitEx(MM_HANDLE, void**, MM_HANDLE*, int, int, int*) { return 0; }

// ---- threads ----

int MM_Thread_CreateEx(int nPriority, int nSuspend, MM_ThreadEntry pfnStart, void* pvStartArg, unsigned int dwStackSize,
                       const char* pstrName, MM_HANDLE* pHandle) {
  (void)nSuspend;
  // nSuspend has no influence on how the thread is created.
  return thread_create(nPriority, pfnStart, pvStartArg, dwStackSize, pstrName, pHandle, MM_malloc, MM_free);
}

int MM_Thread_CreateEx_tImg(int nPriority, int nSuspend, MM_ThreadEntry pfnStart, void* pvStartArg,
                            unsigned int dwStackSize, const char* pstrName, MM_HANDLE* pHandle) {
  (void)nSuspend;
  return thread_create(nPriority, pfnStart, pvStartArg, dwStackSize, pstrName, pHandle, MM_malloc_timg, MM_free_timg);
}

int MM_Thread_Create(int, int, MM_ThreadEntry, void*, unsigned int, MM_HANDLE*) { return 0; }

int MM_Thread_Release(MM_HANDLE handle) { return thread_release(handle, MM_free); }
int MM_Thread_Release_tImg(MM_HANDLE handle) { return thread_release(handle, MM_free_timg); }

// Passes on the status of nixo_thread_join. The record and stack remain allocated, so
// MM_Thread_Release still has to follow.
int MM_Thread_Join(MM_HANDLE handle, int* pnExitCode) {
  if (handle == nullptr || pnExitCode == nullptr) return 1;
  MM_Thread* t = static_cast<MM_Thread*>(handle);
  if (t->m_threadID == 0) return 1;
  return nixo_thread_join(t->m_threadID, pnExitCode);
}

int MM_Thread_Exit(MM_HANDLE handle, int nExitCode) {
  if (handle == nullptr) return 1;
  MM_Thread* t = static_cast<MM_Thread*>(handle);
  // A thread can end only itself through this call; a handle of any other thread is refused with
  // 1.
  if (t->m_threadID == 0 || t->m_threadID != nixo_thread_get_id()) return 1;
  nixo_thread_exit(nExitCode);
}

int MM_Thread_Suspend(MM_HANDLE, int*) { return 1; }

int MM_Thread_Resume(MM_HANDLE handle, int* pnSuspCount) {
  (void)pnSuspCount;
  if (handle == nullptr) return 1;
  MM_Thread* t = static_cast<MM_Thread*>(handle);
  if (t->m_threadID == 0) return 1;
  // Returns the nixo status directly; pnSuspCount is left untouched.
  return nixo_thread_resume(t->m_threadID);
}

int MM_Thread_GetPriority(MM_HANDLE handle, int* pnPriority) {
  if (handle == nullptr || pnPriority == nullptr) return 1;
  MM_Thread* t = static_cast<MM_Thread*>(handle);
  if (t->m_threadID == 0) return 1;
  int priority = nixo_thread_get_priority(t->m_threadID);
  *pnPriority = priority;
  // A negative priority marks a failed query. *pnPriority has been written by then, so check the
  // return value before using it.
  return priority < 0 ? 1 : 0;
}

int MM_Thread_SetPriority(MM_HANDLE handle, int nPriority) {
  if (handle == nullptr) return 1;
  MM_Thread* t = static_cast<MM_Thread*>(handle);
  if (t->m_threadID == 0) return 1;
  // Cuts the priority to 16 bits in the same way as thread_create.
  return nixo_thread_set_priority(t->m_threadID, static_cast<uint16_t>(static_cast<unsigned int>(nPriority) & 0xFFFFu));
}

// Allocates a new record on each call, which the caller must give back with MM_Thread_Release. Two
// calls from one thread return different pointers, so handles are to be compared with
// MM_Thread_Compare.
int MM_Thread_GetCurrent(MM_HANDLE* pHandle) {
  if (pHandle == nullptr) return 1;
  auto* t = static_cast<MM_Thread*>(MM_malloc(static_cast<int>(sizeof(MM_Thread)), __FILE__, __LINE__));
  if (t == nullptr) return 1;
  t->m_threadID = nixo_thread_get_id();
  // Null tells thread_release that this record does not own the stack of the running thread.
  t->pStackStart = nullptr;
  *pHandle = t;
  return 0;
}

// Compares thread ids, not handle pointers: 0 means the same thread, 1 means different threads or
// a null handle.
int MM_Thread_Compare(MM_HANDLE handle1, MM_HANDLE handle2) {
  if (handle1 == nullptr || handle2 == nullptr) return 1;
  return static_cast<MM_Thread*>(handle1)->m_threadID == static_cast<MM_Thread*>(handle2)->m_threadID ? 0 : 1;
}

}  // extern "C"
