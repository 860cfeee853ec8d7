// Handles that travel to the host as 32-bit numbers: a slot index and a
// generation, never a pointer. A number that was never handed out, or whose
// object is gone, finds nothing. A handle belongs to the client session whose
// call made it; the methods' look-up refuses it to every other session.
#pragma once

#include <cstdint>

enum VtHandleKind : uint8_t {
  VT_HANDLE_ZEB = 1,  // framework instance
  VT_HANDLE_AUE = 2,  // use-case engine
  VT_HANDLE_UC = 3,   // one use case of the engine
};

inline constexpr uint32_t VT_HANDLE_SLOTS = 32;

// A new handle for obj, a child of parent (0: none); 0 when the table is full
// or obj is null.
uint32_t VtHandle_Put(VtHandleKind kind, void* obj, uint32_t parent);
// The object behind a live handle of that kind; null otherwise.
void* VtHandle_Get(VtHandleKind kind, uint32_t handle);
// The same for a method serving the calling session, logging
// "<method>: unknown <kind> handle 0x..." when it finds nothing; a handle of
// another session is refused ("... belongs to another session").
void* VtHandle_Lookup(VtHandleKind kind, uint32_t handle, const char* method);
// The objects of kind made under parent, at most max of them; their count.
uint32_t VtHandle_Children(uint32_t parent, VtHandleKind kind, void** out, uint32_t max);
// Retires a handle and every handle made under it.
void VtHandle_Drop(uint32_t handle);
// Whether handle is live and belongs to the calling session.
bool VtHandle_CallerOwns(uint32_t handle);
// Live handles (for tests).
uint32_t VtHandle_LiveCount(void);
