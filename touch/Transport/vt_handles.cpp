/*
 * Maps handle numbers to object pointers through a fixed table of slots and counts the calls
 * running on each object, so that a close can wait for them. One mutex, gLock, guards the slots
 * and the list of closing sessions; gLeft wakes the threads that wait for calls to leave. A call
 * enters through VtHandle_Acquire, which raises the slot's counters, and leaves through
 * VtHandle_Release, which lowers them. A close runs VtHandle_BeginClose, then VtHandle_WaitIdle if
 * blocking calls must be gone too, then VtHandle_EndClose. The helpers find, drop_locked,
 * caller_owns and close_locked expect gLock to be held already.
 */
#include "vt_handles.h"

#include <condition_variable>
#include <mutex>

#include "remote_session.h"
#include "vsl.h"

namespace {

// Handle number: generation in the high 24 bits (never 0), slot in the low 8.
struct Slot {
  void* obj;
  // Survives the end of a handle; the next VtHandle_Put in this slot raises it, which makes older
  // numbers for the slot miss in find.
  uint32_t gen;
  uint32_t parent;
  uint32_t calls;     // calls in flight, blocking ones included
  uint32_t blocking;  // of those, the ones that may wait without bound
  VtHandleKind kind;
  bool live;
  bool closing;
  uint32_t session;  // the client session whose call made it
};

Slot gSlots[VT_HANDLE_SLOTS];
// Sessions whose close is under way (0: free entry).
uint32_t gClosingSessions[VT_HANDLE_SLOTS];
std::mutex gLock;
// Signalled whenever a call on a closing handle leaves.
std::condition_variable gLeft;

// Slot 3 in generation 2 gives (2 << 8) | 3 = 0x203. Since the generation is at least 1, a real
// handle is never 0, and 0 can mean "none".
uint32_t make(uint32_t index, uint32_t gen) { return (gen << 8) | index; }

// If slot 3 has moved on to generation 3, the old number 0x203 still reaches the slot but fails
// the generation test. The result points into the table, so its fields may be read or changed only
// under gLock.
Slot* find(uint32_t handle) {
  const uint32_t index = handle & 0xFFu;
  const uint32_t gen = handle >> 8;
  if (index >= VT_HANDLE_SLOTS || gen == 0) return nullptr;
  Slot& s = gSlots[index];
  return s.live && s.gen == gen ? &s : nullptr;
}

void log_unknown(VtHandleKind kind, uint32_t handle, const char* method) {
  static const char* const kNames[] = {"", "framework", "engine", "use-case"};
  TOUCH_LOG(3, "%s: unknown %s handle 0x%x", method, kNames[kind <= VT_HANDLE_UC ? kind : 0], handle);
}

// Goes down the tree of handles by calling itself for the live children. The slot is marked dead
// before its children are searched, so the recursion cannot come back to it. No waiting happens
// here: calls in flight are the business of the close functions.
void drop_locked(uint32_t handle) {
  Slot* s = find(handle);
  if (s == nullptr) return;
  s->live = false;
  s->closing = false;
  s->obj = nullptr;
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    if (gSlots[i].live && gSlots[i].parent == handle) drop_locked(make(i, gSlots[i].gen));
  }
}

// Whether the calling thread serves the session that made s; logs the refusal.
bool caller_owns(const Slot* s, uint32_t handle, const char* method) {
  if (s->session == remote_session_client_id()) return true;
  TOUCH_LOG(3, "%s: handle 0x%x belongs to another session", method, handle);
  return false;
}

// Marks s closing and waits until its non-blocking calls have left.
void close_locked(std::unique_lock<std::mutex>& g, Slot* s) {
  // Set before the wait, because the wait gives up gLock and VtHandle_Acquire must already refuse
  // newcomers by then. With 3 calls of which 1 is blocking, the wait ends when calls has dropped
  // to 1.
  s->closing = true;
  gLeft.wait(g, [s] { return s->calls == s->blocking; });
}

}  // namespace

uint32_t VtHandle_Put(VtHandleKind kind, void* obj, uint32_t parent) {
  if (obj == nullptr) return 0;
  const uint32_t session = remote_session_client_id();
  std::lock_guard<std::mutex> g(gLock);
  // A thread that serves no client (the skeleton entered directly) has no
  // quota to keep.
  if (session != 0) {
    uint32_t held = 0;
    // Closing handles are still live and count towards the quota until VtHandle_EndClose retires
    // them.
    for (const Slot& s : gSlots) held += s.live && s.session == session ? 1u : 0u;
    if (held >= VT_HANDLE_SESSION_QUOTA) {
      TOUCH_LOG(3, "session %u already holds %u handles, its quota", session, held);
      return 0;
    }
    for (const uint32_t c : gClosingSessions) {
      if (c == session) {
        TOUCH_LOG(3, "session %u is closing: no new handle", session);
        return 0;
      }
    }
  }
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    Slot& s = gSlots[i];
    if (s.live) continue;
    // Kept to 24 bits so that make can shift it without loss. After 0xFFFFFF it wraps to 0, which
    // find takes as invalid, so the count restarts at 1.
    s.gen = (s.gen + 1) & 0xFFFFFFu;
    if (s.gen == 0) s.gen = 1;
    s.obj = obj;
    s.parent = parent;
    s.calls = 0;
    s.blocking = 0;
    s.kind = kind;
    s.live = true;
    s.closing = false;
    s.session = session;
    return make(i, s.gen);
  }
  return 0;
}

void* VtHandle_Get(VtHandleKind kind, uint32_t handle) {
  std::lock_guard<std::mutex> g(gLock);
  const Slot* s = find(handle);
  return s != nullptr && s->kind == kind ? s->obj : nullptr;
}

// The inner scope gives up gLock before the unknown handle is logged. A closing handle is reported
// like an unknown one, while a handle of another session has its own message from caller_owns.
void* VtHandle_Acquire(VtHandleKind kind, uint32_t handle, const char* method, bool blocking) {
  {
    std::lock_guard<std::mutex> g(gLock);
    Slot* s = find(handle);
    if (s != nullptr && s->kind == kind && !s->closing) {
      if (!caller_owns(s, handle, method)) return nullptr;
      ++s->calls;
      if (blocking) ++s->blocking;
      return s->obj;
    }
  }
  log_unknown(kind, handle, method);
  return nullptr;
}

// The blocking flag must be the one given to VtHandle_Acquire; otherwise the two counters drift
// apart and close_locked waits for the wrong number of calls. A release with no call counted is
// ignored, so calls cannot wrap below zero.
void VtHandle_Release(uint32_t handle, bool blocking) {
  std::lock_guard<std::mutex> g(gLock);
  Slot* s = find(handle);
  if (s == nullptr || s->calls == 0) return;
  --s->calls;
  if (blocking && s->blocking > 0) --s->blocking;
  if (s->closing) gLeft.notify_all();
}

namespace {

// The live handles of one kind whose slot passes `pick`, up to max of them.
template <typename Pick>
uint32_t collect(VtHandleKind kind, Pick pick, uint32_t* out, uint32_t max) {
  std::lock_guard<std::mutex> g(gLock);
  uint32_t n = 0;
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    const Slot& s = gSlots[i];
    // Matches beyond max are passed over and not counted, so a result equal to max may mean that
    // there were more.
    if (s.live && s.kind == kind && pick(s) && n < max) out[n++] = make(i, s.gen);
  }
  return n;
}

}  // namespace

uint32_t VtHandle_Children(uint32_t parent, VtHandleKind kind, uint32_t* out, uint32_t max) {
  return collect(
      kind, [parent](const Slot& s) { return s.parent == parent; }, out, max);
}

uint32_t VtHandle_Of(VtHandleKind kind, const void* obj, uint32_t parent) {
  std::lock_guard<std::mutex> g(gLock);
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    const Slot& s = gSlots[i];
    if (s.live && s.kind == kind && s.obj == obj && s.parent == parent) return make(i, s.gen);
  }
  return 0;
}

// A second closer finds closing already set and gets null, so one thread at a time carries out a
// close. The winner must finish with VtHandle_EndClose, or the slot stays closing.
void* VtHandle_BeginClose(VtHandleKind kind, uint32_t handle, const char* method) {
  {
    std::unique_lock<std::mutex> g(gLock);
    Slot* s = find(handle);
    if (s != nullptr && s->kind == kind && !s->closing) {
      if (!caller_owns(s, handle, method)) return nullptr;
      close_locked(g, s);
      return s->obj;
    }
  }
  log_unknown(kind, handle, method);
  return nullptr;
}

uint32_t VtHandle_BeginCloseChildren(uint32_t parent, VtHandleKind kind, uint32_t* handles, void** objs, uint32_t max) {
  std::unique_lock<std::mutex> g(gLock);
  uint32_t n = 0;
  // The first pass marks the children before any waiting starts. While the second pass waits for
  // one child, the others in the list already refuse new calls.
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS && n < max; ++i) {
    Slot& s = gSlots[i];
    if (!s.live || s.kind != kind || s.parent != parent || s.closing) continue;
    s.closing = true;
    handles[n] = make(i, s.gen);
    objs[n] = s.obj;
    ++n;
  }
  for (uint32_t i = 0; i < n; ++i) close_locked(g, find(handles[i]));
  return n;
}

void VtHandle_WaitIdle(uint32_t handle) {
  std::unique_lock<std::mutex> g(gLock);
  Slot* s = find(handle);
  // VtHandle_Release signals only for closing slots, so waiting on an open handle might never be
  // woken.
  if (s == nullptr || !s->closing) return;
  gLeft.wait(g, [s] { return s->calls == 0; });
}

void VtHandle_EndClose(uint32_t handle, bool done) {
  std::lock_guard<std::mutex> g(gLock);
  if (done) {
    drop_locked(handle);
    return;
  }
  Slot* s = find(handle);
  if (s != nullptr) s->closing = false;
}

void VtHandle_Drop(uint32_t handle) {
  std::lock_guard<std::mutex> g(gLock);
  drop_locked(handle);
}

uint32_t VtHandle_LiveCount(void) {
  std::lock_guard<std::mutex> g(gLock);
  uint32_t n = 0;
  for (const Slot& s : gSlots) n += s.live ? 1u : 0u;
  return n;
}

bool VtHandle_Closing(uint32_t handle) {
  std::lock_guard<std::mutex> g(gLock);
  const Slot* s = find(handle);
  return s != nullptr && s->closing;
}

uint32_t VtHandle_OfSession(uint32_t session, VtHandleKind kind, uint32_t* out, uint32_t max) {
  return collect(
      kind, [session](const Slot& s) { return s.session == session; }, out, max);
}

// Marking a session twice takes two entries, and one call with closing false clears both. 0 is
// refused because it marks a free entry.
bool VtHandle_SessionClosing(uint32_t session, bool closing) {
  if (session == 0) return false;
  std::lock_guard<std::mutex> g(gLock);
  for (uint32_t& c : gClosingSessions) {
    if (!closing && c == session) c = 0;
  }
  if (!closing) return true;
  for (uint32_t& c : gClosingSessions) {
    if (c == 0) {
      c = session;
      return true;
    }
  }
  return false;
}
