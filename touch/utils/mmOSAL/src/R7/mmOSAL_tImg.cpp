// Island-image operations of the OS abstraction: the calls that code running
// in the low-power image makes on critical sections and signal queues.
#include "mmOSAL.h"
#include "mmOSAL_records.h"
#include "nixo.h"

namespace {

// Takes the first set signal of q, waiting for one (at most *timeout_us when
// given: then 0 with *timed_out 1 when none came).
int signalq_wait(MM_SignalQ* q, void** ppvUserArg, const uint64_t* timeout_us, int* timed_out) {
  nixo_rmutex_lock(&q->m_lock);
  MM_Signal* s = mm_signalq_first_set(q);
  if (s == nullptr) {
    nixo_rmutex_unlock(&q->m_lock);
    const uint32_t bits = timeout_us != nullptr
                              ? nixo_signal_wait_timeout(&q->m_anysignal, MM_SIGNALQ_WAKEUP, *timeout_us)
                              : nixo_signal_wait(&q->m_anysignal, MM_SIGNALQ_WAKEUP);
    nixo_rmutex_lock(&q->m_lock);
    if (bits == 0) {
      nixo_rmutex_unlock(&q->m_lock);
      if (timed_out != nullptr) *timed_out = 1;
      return 0;
    }
    nixo_signal_clear(&q->m_anysignal, bits);
    s = mm_signalq_first_set(q);
    if (s == nullptr) {
      // Woken by a signal that was reset before the scan.
      nixo_rmutex_unlock(&q->m_lock);
      return 1;
    }
  }
  mm_signal_take(s, ppvUserArg);
  mm_signalq_sync_wakeup(q);
  nixo_rmutex_unlock(&q->m_lock);
  return 0;
}

}  // namespace

extern "C" {

int MM_CriticalSection_Enter(MM_HANDLE handle) {
  if (handle == nullptr) return 1;
  nixo_rmutex_lock(static_cast<nixo_mutex_t*>(handle));
  return 0;
}

int MM_CriticalSection_Leave(MM_HANDLE handle) {
  if (handle == nullptr) return 1;
  nixo_rmutex_unlock(static_cast<nixo_mutex_t*>(handle));
  return 0;
}

int MM_Signal_Set(MM_HANDLE handle) {
  if (handle == nullptr) return 1;
  MM_Signal* s = static_cast<MM_Signal*>(handle);
  MM_SignalQ* q = s->m_pParentSignalQ;
  if (q == nullptr) return 1;
  int result = 1;
  nixo_rmutex_lock(&q->m_lock);
  if (s->m_bSignalInUse != 0 && q->m_bSignalQInUse != 0) {
    s->m_bSignalSet = 1;
    nixo_signal_set(&q->m_anysignal, MM_SIGNALQ_WAKEUP);
    result = 0;
  }
  nixo_rmutex_unlock(&q->m_lock);
  return result;
}

int MM_Signal_Reset(MM_HANDLE handle) {
  if (handle == nullptr) return 1;
  MM_Signal* s = static_cast<MM_Signal*>(handle);
  MM_SignalQ* q = s->m_pParentSignalQ;
  if (q == nullptr) return 1;
  nixo_rmutex_lock(&q->m_lock);
  s->m_bSignalSet = 0;
  // Other signals still set keep the queue awake; clearing the bit for them
  // would strand them until some unrelated set.
  mm_signalq_sync_wakeup(q);
  nixo_rmutex_unlock(&q->m_lock);
  return 0;
}

int MM_SignalQ_Wait(MM_HANDLE handle, void** ppvUserArg) {
  if (handle == nullptr) return 1;
  return signalq_wait(static_cast<MM_SignalQ*>(handle), ppvUserArg, nullptr, nullptr);
}

int MM_SignalQ_TimedWait(MM_HANDLE handle, void** ppvUserArg, int nTimeOut, int* pbTimedOut) {
  if (pbTimedOut != nullptr) *pbTimedOut = 0;
  if (handle == nullptr || nTimeOut < 0) return 1;
  const uint64_t us = static_cast<uint64_t>(nTimeOut) * 1000u;
  return signalq_wait(static_cast<MM_SignalQ*>(handle), ppvUserArg, &us, pbTimedOut);
}

}  // extern "C"
