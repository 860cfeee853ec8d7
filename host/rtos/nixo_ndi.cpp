// Driver invocation of the RTOS stand-in: host drivers registered by name,
// opened through the generic handle, invoked by handle and method number.
#include "nixo.h"

#include <cstring>
#include <mutex>

namespace {

// Routes numbered driver calls from a handle to a registered host driver. Registration copies a
// driver's callbacks into a fixed table; opening by name through the generic handle ties a handle
// slot to a driver index, and later invocations resolve the handle back to those callbacks. One
// mutex guards both tables and the counters. It is held while a driver's open or close runs but
// dropped before invoke, so open and close callbacks must not call back into this facility.
// Unregistering a driver drops its handles along with it.
struct Driver {
  bool used = false;
  char name[HOST_NDI_NAME_LEN] = {};
  host_ndi_driver_t ops = {};
};

struct Handle {
  bool open = false;
  int driver = -1;          // index into g_drivers
  uint32_t generation = 0;  // bumped at every open of the slot
};

// A handle is (generation << 5) | (16 + slot): always above the generic
// handle, and a stale handle of a reused slot no longer matches.
constexpr int kSlotBits = 5;
constexpr int kSlotBase = 16;
// With 26 bits for the generation, the largest handle is 2^31 - 1, so it remains a positive int.
constexpr uint32_t kMaxGeneration = (1u << (31 - kSlotBits)) - 1;
static_assert(HOST_NDI_MAX_HANDLES <= (1 << kSlotBits) - kSlotBase);

std::mutex g_lock;
Driver g_drivers[HOST_NDI_MAX_DRIVERS];
Handle g_handles[HOST_NDI_MAX_HANDLES];
unsigned g_open_calls = 0;
unsigned g_bad_handle_calls = 0;

// Returns HOST_NDI_NAME_LEN when no terminator is found in that many bytes, which the callers
// treat as too long.
size_t bounded_len(const char* s) { return strnlen(s, HOST_NDI_NAME_LEN); }

int find_driver(const char* name) {
  const size_t n = bounded_len(name);
  if (n == 0 || n >= HOST_NDI_NAME_LEN) return -1;
  for (int i = 0; i < HOST_NDI_MAX_DRIVERS; ++i) {
    if (g_drivers[i].used && std::strcmp(g_drivers[i].name, name) == 0) return i;
  }
  return -1;
}

// Slot 3 at generation 1 gives (1 << 5) | 19 = 51; slot_of takes 51 apart again as low part 19,
// slot 3, generation 1.
int make_handle(int slot) {
  return static_cast<int>((g_handles[slot].generation << kSlotBits) | static_cast<uint32_t>(kSlotBase + slot));
}

// Slot of an open handle, or -1. Caller holds g_lock.
int slot_of(int handle) {
  if (handle <= 0) return -1;
  const uint32_t h = static_cast<uint32_t>(handle);
  const int low = static_cast<int>(h & ((1u << kSlotBits) - 1));
  // The generic handle 4 has a low part below 16, so it falls out here and can never name a slot.
  if (low < kSlotBase || low >= kSlotBase + HOST_NDI_MAX_HANDLES) return -1;
  const int slot = low - kSlotBase;
  if (!g_handles[slot].open || g_handles[slot].generation != (h >> kSlotBits)) return -1;
  return slot;
}

int open_by_name(const char* name) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Counted before any check, so attempts with a null or unknown name are included.
  ++g_open_calls;
  if (name == nullptr) return NIXO_EINVALID;
  const int d = find_driver(name);
  if (d < 0) return NIXO_EFAILED;
  int slot = -1;
  // A slot is found before the driver's open is called, so a full table cannot leave a driver
  // opened without a handle to close it.
  for (int i = 0; i < HOST_NDI_MAX_HANDLES; ++i) {
    if (!g_handles[i].open) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return NIXO_ENOMEMORY;
  const host_ndi_driver_t& ops = g_drivers[d].ops;
  if (ops.open != nullptr) {
    // A refusal must never look like a handle.
    if (ops.open(ops.ctx) != 0) return NIXO_EFAILED;
  }
  Handle& h = g_handles[slot];
  // Zero is skipped on wrap, so the smallest handle is 32 + 16 = 48.
  h.generation = (h.generation >= kMaxGeneration) ? 1 : h.generation + 1;
  h.open = true;
  h.driver = d;
  return make_handle(slot);
}

int invoke(int handle, int method, const nixo_ndi_arg_t* args, int nargs) {
  if (handle == NIXO_NDI_GENERIC_HANDLE) {
    if (method != NIXO_NDI_METHOD_OPEN || nargs != 1) return NIXO_EINVALID;
    return open_by_name(reinterpret_cast<const char*>(args[0]));
  }
  // The callbacks are copied under the lock because an unregister may clear the table entry while
  // invoke is running. ctx is copied only as a pointer and nothing waits for running calls, so
  // what it points to must outlive them.
  host_ndi_driver_t ops;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    const int slot = slot_of(handle);
    if (slot < 0) {
      ++g_bad_handle_calls;
      return NIXO_EINVALID;
    }
    ops = g_drivers[g_handles[slot].driver].ops;
  }
  // The driver may block (an interrupt wait): no facility lock is held.
  return ops.invoke(ops.ctx, method, args, nargs);
}

}  // namespace

extern "C" {

int nixo_ndi_nhi3(int handle, int method) {
  // A standard C++ array cannot have zero elements, so one unused word is passed; nargs 0 tells
  // the driver to read none.
  const nixo_ndi_arg_t none[1] = {0};
  return invoke(handle, method, none, 0);
}

int nixo_ndi_nhi4(int handle, int method, nixo_ndi_arg_t a1) {
  const nixo_ndi_arg_t a[] = {a1};
  return invoke(handle, method, a, 1);
}

int nixo_ndi_nhi5(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2) {
  const nixo_ndi_arg_t a[] = {a1, a2};
  return invoke(handle, method, a, 2);
}

int nixo_ndi_nhi6(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3};
  return invoke(handle, method, a, 3);
}

int nixo_ndi_nhi7(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3, a4};
  return invoke(handle, method, a, 4);
}

int nixo_ndi_nhi8(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                  nixo_ndi_arg_t a5) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3, a4, a5};
  return invoke(handle, method, a, 5);
}

int nixo_ndi_nhi9(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                  nixo_ndi_arg_t a5, nixo_ndi_arg_t a6) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3, a4, a5, a6};
  return invoke(handle, method, a, 6);
}

int nixo_ndi_nhi10(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                   nixo_ndi_arg_t a5, nixo_ndi_arg_t a6, nixo_ndi_arg_t a7) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3, a4, a5, a6, a7};
  return invoke(handle, method, a, 7);
}

int nixo_ndi_nhi11(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                   nixo_ndi_arg_t a5, nixo_ndi_arg_t a6, nixo_ndi_arg_t a7, nixo_ndi_arg_t a8) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8};
  return invoke(handle, method, a, 8);
}

int nixo_ndi_nhi12(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                   nixo_ndi_arg_t a5, nixo_ndi_arg_t a6, nixo_ndi_arg_t a7, nixo_ndi_arg_t a8, nixo_ndi_arg_t a9) {
  const nixo_ndi_arg_t a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
  return invoke(handle, method, a, 9);
}

int nixo_ndi_close(int handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  const int slot = slot_of(handle);
  if (slot < 0) {
    ++g_bad_handle_calls;
    return NIXO_EINVALID;
  }
  const host_ndi_driver_t& ops = g_drivers[g_handles[slot].driver].ops;
  if (ops.close != nullptr) {
    // A refusal returns before the slot is touched, so the handle stays usable and the close can
    // be tried again.
    const int r = ops.close(ops.ctx);
    if (r != 0) return r;
  }
  g_handles[slot].open = false;
  g_handles[slot].driver = -1;
  return NIXO_EOK;
}

int host_ndi_register(const char* name, const host_ndi_driver_t* driver) {
  if (name == nullptr || driver == nullptr || driver->invoke == nullptr) return NIXO_EINVALID;
  const size_t n = bounded_len(name);
  if (n == 0 || n >= HOST_NDI_NAME_LEN) return NIXO_EINVALID;
  std::lock_guard<std::mutex> guard(g_lock);
  // Checked under the same lock as the insertion, so two threads cannot both register one name.
  if (find_driver(name) >= 0) return NIXO_EINVALID;
  for (Driver& d : g_drivers) {
    if (!d.used) {
      d.used = true;
      std::memcpy(d.name, name, n + 1);
      d.ops = *driver;
      return NIXO_EOK;
    }
  }
  return NIXO_ENOMEMORY;
}

int host_ndi_unregister(const char* name) {
  if (name == nullptr) return NIXO_EINVALID;
  std::lock_guard<std::mutex> guard(g_lock);
  const int d = find_driver(name);
  if (d < 0) return NIXO_EINVALID;
  // Handles go before the table entry is emptied; otherwise a driver registered later in the same
  // entry would receive calls made on them.
  for (Handle& h : g_handles) {
    if (h.open && h.driver == d) {
      h.open = false;
      h.driver = -1;
    }
  }
  g_drivers[d] = Driver{};
  return NIXO_EOK;
}

int host_ndi_open_count(const char* name) {
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  const int d = find_driver(name);
  if (d < 0) return 0;
  int n = 0;
  for (const Handle& h : g_handles) n += (h.open && h.driver == d) ? 1 : 0;
  return n;
}

unsigned host_ndi_open_calls(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_open_calls;
}

unsigned host_ndi_bad_handle_calls(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_bad_handle_calls;
}

// Only the counters restart; drivers and open handles are kept.
void host_ndi_reset_stats(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_open_calls = 0;
  g_bad_handle_calls = 0;
}

}  // extern "C"
