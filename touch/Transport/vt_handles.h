// Handles that travel to the host as 32-bit numbers: a slot index and a
// generation, never a pointer. A number that was never handed out, or whose
// object is gone, finds nothing.
//
// A call holds its handle (VtHandleHold) for as long as it uses the object;
// closing a handle refuses new calls, waits for the calls in flight and only
// then lets the object go:
//
//   live --BeginClose--> closing --EndClose(done)--> gone (handles under it too)
//                           \------EndClose(!done)--> live
//
// A blocking call (touch event, engine event, start and stop answers) may
// wait without bound, so BeginClose waits only for the others; the closer
// wakes the blocking ones (or refuses) and then waits for them (WaitIdle).
//
// A handle belongs to the client session whose call made it: a call or a
// close from any other session finds nothing ("... belongs to another
// session"). A session holds at most VT_HANDLE_SESSION_QUOTA of them, so
// that no client can take the whole table from the others; while its close
// runs it gets no new ones.
#pragma once

#include <cstdint>

enum VtHandleKind : uint8_t {
  VT_HANDLE_ZEB = 1,  // framework instance
  VT_HANDLE_AUE = 2,  // use-case engine
  VT_HANDLE_UC = 3,   // one use case of the engine
};

inline constexpr uint32_t VT_HANDLE_SLOTS = 32;
// A session's framework, engine and use cases (four numbers) twice over;
// four sessions at their quota fill the table.
inline constexpr uint32_t VT_HANDLE_SESSION_QUOTA = 8;

// A new handle for obj, a child of parent (0: none), made by the calling
// session; 0 when the table is full, the session holds its quota or is
// closing, or obj is null.
uint32_t VtHandle_Put(VtHandleKind kind, void* obj, uint32_t parent);
// The object behind a live handle of that kind; null otherwise. Holds nothing
// (for tests).
void* VtHandle_Get(VtHandleKind kind, uint32_t handle);
// The object behind a live handle of that kind that is not closing, counted
// as a call in flight until VtHandle_Release; null otherwise, logging
// "<method>: unknown <kind> handle 0x...".
void* VtHandle_Acquire(VtHandleKind kind, uint32_t handle, const char* method, bool blocking);
void VtHandle_Release(uint32_t handle, bool blocking);
// The numbers of the live handles of kind made under parent, at most max of
// them; their count.
uint32_t VtHandle_Children(uint32_t parent, VtHandleKind kind, uint32_t* out, uint32_t max);
// The number of the live handle of kind for obj made under parent; 0 when
// there is none.
uint32_t VtHandle_Of(VtHandleKind kind, const void* obj, uint32_t parent);
// Starts closing a live handle of that kind that is not closing yet: new
// calls find nothing, and the call returns, with the object, once every
// non-blocking call on it has left. Null (logged as unknown) otherwise.
void* VtHandle_BeginClose(VtHandleKind kind, uint32_t handle, const char* method);
// BeginClose for every live handle of kind under parent that is not closing;
// their numbers (at most max) and objects; their count.
uint32_t VtHandle_BeginCloseChildren(uint32_t parent, VtHandleKind kind, uint32_t* handles, void** objs, uint32_t max);
// Waits until no call at all is in flight on a closing handle.
void VtHandle_WaitIdle(uint32_t handle);
// Ends a close: done retires the handle and every handle made under it;
// otherwise the handle takes calls again.
void VtHandle_EndClose(uint32_t handle, bool done);
// Retires a handle and every handle made under it.
void VtHandle_Drop(uint32_t handle);
// Live handles (for tests).
uint32_t VtHandle_LiveCount(void);
// Whether a live handle is closing (for tests).
bool VtHandle_Closing(uint32_t handle);

// The numbers of the live handles of kind that session made, at most max of
// them; their count.
uint32_t VtHandle_OfSession(uint32_t session, VtHandleKind kind, uint32_t* out, uint32_t max);
// Marks a session (never 0) as closing or done closing; a closing session
// gets no new handles. False when too many sessions close at once to mark.
bool VtHandle_SessionClosing(uint32_t session, bool closing);

// A call's hold on its handle, released when the call returns.
template <typename T>
class VtHandleHold {
 public:
  VtHandleHold(VtHandleKind kind, uint32_t handle, const char* method, bool blocking = false)
      : handle_(handle), blocking_(blocking), obj_(static_cast<T>(VtHandle_Acquire(kind, handle, method, blocking))) {}
  ~VtHandleHold() {
    if (obj_ != nullptr) VtHandle_Release(handle_, blocking_);
  }
  VtHandleHold(const VtHandleHold&) = delete;
  VtHandleHold& operator=(const VtHandleHold&) = delete;
  T get() const { return obj_; }

 private:
  uint32_t handle_;
  bool blocking_;
  T obj_;
};
