// Records behind the mmOSAL handles, shared by the big-image and island
// code units of the abstraction.
#pragma once

#include <cstdint>

#include "mmOSAL.h"
#include "nixo.h"

enum { MM_SIGNALQ_SLOTS = 32 };
enum { MM_SIGNAL_ATTR_AUTOCLEAR = 1 };
// Bit 0 of a queue's RTOS signal object is its wake-up bit.
enum : uint32_t { MM_SIGNALQ_WAKEUP = 1u };

struct MM_SignalQ;

struct MM_Signal {
  int32_t m_nSignalAttributes;
  uint8_t m_bSignalInUse;
  uint8_t m_bSignalSet;
  void* m_pvUserArg;
  MM_SignalHandler m_pfnSignalHandler;
  MM_SignalQ* m_pParentSignalQ;
};

typedef void (*MM_FreeFn)(void* pMemory, const char* file, int line);

struct MM_SignalQ {
  uint8_t m_bSignalQInUse;
  MM_Signal m_signals[MM_SIGNALQ_SLOTS];
  MM_HANDLE timer_handle;
  nixo_mutex_t m_lock;
  nixo_signal_t m_anysignal;
  // Release of the record's own heap (plain or island), so that the last
  // MM_Signal_Release frees a queue the way it was created.
  MM_FreeFn m_pfnFree;
};

struct MM_Thread {
  uint32_t m_threadID;
  void* pStackStart;
};

// With the queue's lock held: the lowest-numbered set slot, or null.
inline MM_Signal* mm_signalq_first_set(MM_SignalQ* q) {
  for (int i = 0; i < MM_SIGNALQ_SLOTS; ++i) {
    if (q->m_signals[i].m_bSignalSet != 0) return &q->m_signals[i];
  }
  return nullptr;
}

// With the queue's lock held: the wake-up bit follows the set flags, so a
// waiter blocks exactly while no signal of the queue is set.
inline void mm_signalq_sync_wakeup(MM_SignalQ* q) {
  if (mm_signalq_first_set(q) != nullptr) {
    nixo_signal_set(&q->m_anysignal, MM_SIGNALQ_WAKEUP);
  } else {
    nixo_signal_clear(&q->m_anysignal, MM_SIGNALQ_WAKEUP);
  }
}

// With the queue's lock held: hands a set signal to the waiter.
inline void mm_signal_take(MM_Signal* s, void** ppvUserArg) {
  if (s->m_nSignalAttributes == MM_SIGNAL_ATTR_AUTOCLEAR) s->m_bSignalSet = 0;
  if (s->m_pfnSignalHandler != nullptr) {
    s->m_pfnSignalHandler(s->m_pvUserArg);
  } else if (ppvUserArg != nullptr && s->m_pvUserArg != nullptr) {
    *ppvUserArg = s->m_pvUserArg;
  }
}
