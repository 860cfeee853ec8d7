// Recursive mutexes and signal objects of the RTOS stand-in.
#include "nixo.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Implements the opaque mutex and signal types by building pthread and C++ objects inside their
// byte buffers. Init must therefore come before any other call on an object, and destroy ends its
// life. For signals, setters and waiters share one word of bits under the object's own mutex, and
// a condition variable wakes waiters when bits are set.
struct SignalObj {
  std::mutex m;
  std::condition_variable cv;
  uint32_t bits = 0;
  int waiters = 0;
};

// A host whose types are larger or more strictly aligned than the opaque buffers must fail to
// build rather than overrun them.
static_assert(sizeof(pthread_mutex_t) <= sizeof(nixo_mutex_t::opaque));
static_assert(alignof(pthread_mutex_t) <= alignof(nixo_mutex_t));
static_assert(sizeof(SignalObj) <= sizeof(nixo_signal_t::opaque));
static_assert(alignof(SignalObj) <= alignof(nixo_signal_t));

pthread_mutex_t* pm(nixo_mutex_t* m) { return reinterpret_cast<pthread_mutex_t*>(m->opaque); }
SignalObj* so(nixo_signal_t* s) { return std::launder(reinterpret_cast<SignalObj*>(s->opaque)); }

}  // namespace

extern "C" {

void nixo_rmutex_init(nixo_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(pm(m), &a);
  pthread_mutexattr_destroy(&a);
}

void nixo_rmutex_destroy(nixo_mutex_t* m) { pthread_mutex_destroy(pm(m)); }
void nixo_rmutex_lock(nixo_mutex_t* m) { pthread_mutex_lock(pm(m)); }
void nixo_rmutex_unlock(nixo_mutex_t* m) { pthread_mutex_unlock(pm(m)); }

int nixo_rmutex_try_lock(nixo_mutex_t* m) { return pthread_mutex_trylock(pm(m)) == 0 ? NIXO_EOK : NIXO_EBUSY; }

void nixo_signal_init(nixo_signal_t* s) { new (s->opaque) SignalObj(); }

void nixo_signal_destroy(nixo_signal_t* s) { so(s)->~SignalObj(); }

void nixo_signal_set(nixo_signal_t* s, uint32_t mask) {
  SignalObj* o = so(s);
  {
    std::lock_guard<std::mutex> g(o->m);
    o->bits |= mask;
  }
  // Waiters with different masks may share the object, so all are woken and each rechecks its own
  // mask.
  o->cv.notify_all();
}

void nixo_signal_clear(nixo_signal_t* s, uint32_t mask) {
  SignalObj* o = so(s);
  std::lock_guard<std::mutex> g(o->m);
  o->bits &= ~mask;
}

uint32_t nixo_signal_get(nixo_signal_t* s) {
  SignalObj* o = so(s);
  std::lock_guard<std::mutex> g(o->m);
  return o->bits;
}

uint32_t nixo_signal_wait(nixo_signal_t* s, uint32_t mask) {
  SignalObj* o = so(s);
  std::unique_lock<std::mutex> g(o->m);
  ++o->waiters;
  // Bits set before the call satisfy the wait at once; a zero mask never does, so that call would
  // not return.
  o->cv.wait(g, [&] { return (o->bits & mask) != 0; });
  --o->waiters;
  return o->bits;
}

uint32_t nixo_signal_wait_timeout(nixo_signal_t* s, uint32_t mask, uint64_t timeout_us) {
  SignalObj* o = so(s);
  std::unique_lock<std::mutex> g(o->m);
  ++o->waiters;
  // The mask is tested once more at the deadline, so bits set just in time still count.
  const bool got = o->cv.wait_for(g, std::chrono::microseconds(timeout_us), [&] { return (o->bits & mask) != 0; });
  --o->waiters;
  return got ? o->bits : 0u;
}

int host_signal_waiters(nixo_signal_t* s) {
  SignalObj* o = so(s);
  std::lock_guard<std::mutex> g(o->m);
  return o->waiters;
}

}  // extern "C"
