#include "vt_handles.h"

#include <mutex>

#include "remote_session.h"
#include "vsl.h"

namespace {

// Handle number: generation in the high 24 bits (never 0), slot in the low 8.
struct Slot {
  void* obj;
  uint32_t gen;
  uint32_t parent;
  VtHandleKind kind;
  bool live;
  uint32_t session;  // the client session whose call made it
};

Slot gSlots[VT_HANDLE_SLOTS];
std::mutex gLock;

uint32_t make(uint32_t index, uint32_t gen) { return (gen << 8) | index; }

Slot* find(uint32_t handle) {
  const uint32_t index = handle & 0xFFu;
  const uint32_t gen = handle >> 8;
  if (index >= VT_HANDLE_SLOTS || gen == 0) return nullptr;
  Slot& s = gSlots[index];
  return s.live && s.gen == gen ? &s : nullptr;
}

void drop_locked(uint32_t handle) {
  Slot* s = find(handle);
  if (s == nullptr) return;
  s->live = false;
  s->obj = nullptr;
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    if (gSlots[i].live && gSlots[i].parent == handle) drop_locked(make(i, gSlots[i].gen));
  }
}

}  // namespace

uint32_t VtHandle_Put(VtHandleKind kind, void* obj, uint32_t parent) {
  if (obj == nullptr) return 0;
  std::lock_guard<std::mutex> g(gLock);
  for (uint32_t i = 0; i < VT_HANDLE_SLOTS; ++i) {
    Slot& s = gSlots[i];
    if (s.live) continue;
    s.gen = (s.gen + 1) & 0xFFFFFFu;
    if (s.gen == 0) s.gen = 1;
    s.obj = obj;
    s.parent = parent;
    s.kind = kind;
    s.live = true;
    s.session = remote_session_client_id();
    return make(i, s.gen);
  }
  return 0;
}

void* VtHandle_Get(VtHandleKind kind, uint32_t handle) {
  std::lock_guard<std::mutex> g(gLock);
  const Slot* s = find(handle);
  return s != nullptr && s->kind == kind ? s->obj : nullptr;
}

void* VtHandle_Lookup(VtHandleKind kind, uint32_t handle, const char* method) {
  void* obj = VtHandle_Get(kind, handle);
  if (obj == nullptr) {
    static const char* const kNames[] = {"", "framework", "engine", "use-case"};
    TOUCH_LOG(3, "%s: unknown %s handle 0x%x", method, kNames[kind <= VT_HANDLE_UC ? kind : 0], handle);
  } else if (!VtHandle_CallerOwns(handle)) {
    TOUCH_LOG(3, "%s: handle 0x%x belongs to another session", method, handle);
    obj = nullptr;
  }
  return obj;
}

void VtHandle_Drop(uint32_t handle) {
  std::lock_guard<std::mutex> g(gLock);
  drop_locked(handle);
}

uint32_t VtHandle_Children(uint32_t parent, VtHandleKind kind, void** out, uint32_t max) {
  std::lock_guard<std::mutex> g(gLock);
  uint32_t n = 0;
  for (const Slot& s : gSlots) {
    if (s.live && s.kind == kind && s.parent == parent && n < max) out[n++] = s.obj;
  }
  return n;
}

bool VtHandle_CallerOwns(uint32_t handle) {
  const uint32_t caller = remote_session_client_id();
  std::lock_guard<std::mutex> g(gLock);
  const Slot* s = find(handle);
  return s != nullptr && s->session == caller;
}

uint32_t VtHandle_LiveCount(void) {
  std::lock_guard<std::mutex> g(gLock);
  uint32_t n = 0;
  for (const Slot& s : gSlots) n += s.live ? 1u : 0u;
  return n;
}
