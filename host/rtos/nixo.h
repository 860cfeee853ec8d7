// RTOS stand-in: threads, recursive mutexes, one-word signal objects, the
// 19.2 MHz hardware tick counter and driver invocation, on pthreads.
//
// Status convention: 0 success, nonzero failure (NIXO_EFAILED and friends).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  NIXO_EOK = 0,
  NIXO_EFAILED = -1,
  NIXO_EINVALID = -2,
  NIXO_ENOMEMORY = -3,
  NIXO_EBUSY = -4,
};

// ---- threads ----
typedef uint32_t nixo_thread_t;  // 0 is never a valid thread id

enum { NIXO_THREAD_NAME_LEN = 16 };  // 15 characters and the terminator

typedef struct {
  char name[NIXO_THREAD_NAME_LEN];
  uint16_t priority;
  void* stack_addr;     // caller-supplied stack (recorded; see below)
  uint32_t stack_size;  // bytes
} nixo_thread_attr_t;

typedef void (*nixo_thread_entry_t)(void* arg);

void nixo_thread_attr_init(nixo_thread_attr_t* attr);
void nixo_thread_attr_set_name(nixo_thread_attr_t* attr, const char* name);  // copies <= 15 chars
void nixo_thread_attr_set_priority(nixo_thread_attr_t* attr, uint16_t priority);
void nixo_thread_attr_set_stack_addr(nixo_thread_attr_t* attr, void* stack);
void nixo_thread_attr_set_stack_size(nixo_thread_attr_t* attr, uint32_t size);

// Creates and starts a thread; its id is written through *tid (0 on failure).
// The host records the requested name, priority, stack address and size, but
// runs every thread on its own pthread stack of at least 256 KiB: the
// caller's stack is sized for the DSP and is never touched.
int nixo_thread_create(nixo_thread_t* tid, const nixo_thread_attr_t* attr, nixo_thread_entry_t entry, void* arg);
// Waits for the thread's end and writes its exit status (0 when the entry
// returned, the nixo_thread_exit argument otherwise). A thread is joined once.
int nixo_thread_join(nixo_thread_t tid, int* status);
// Ends the calling thread.
[[noreturn]] void nixo_thread_exit(int status);
// Id of the calling thread; threads not created here get one on first call.
nixo_thread_t nixo_thread_get_id(void);
// Priority of the thread, or a negative status for an unknown id.
int nixo_thread_get_priority(nixo_thread_t tid);
int nixo_thread_set_priority(nixo_thread_t tid, uint16_t priority);
// Suspension is not offered by the host: resuming a known thread succeeds.
int nixo_thread_resume(nixo_thread_t tid);

// ---- recursive mutexes ----
typedef struct {
  alignas(8) unsigned char opaque[64];
} nixo_mutex_t;

void nixo_rmutex_init(nixo_mutex_t* m);
void nixo_rmutex_destroy(nixo_mutex_t* m);
void nixo_rmutex_lock(nixo_mutex_t* m);
void nixo_rmutex_unlock(nixo_mutex_t* m);
// 0 when taken (the owner may take it again), NIXO_EBUSY when another holds it.
int nixo_rmutex_try_lock(nixo_mutex_t* m);

// ---- signal objects: a 32-bit word of event bits ----
typedef struct {
  alignas(8) unsigned char opaque[128];
} nixo_signal_t;

void nixo_signal_init(nixo_signal_t* s);
void nixo_signal_destroy(nixo_signal_t* s);
void nixo_signal_set(nixo_signal_t* s, uint32_t mask);    // sets bits, wakes waiters
void nixo_signal_clear(nixo_signal_t* s, uint32_t mask);  // clears bits
uint32_t nixo_signal_get(nixo_signal_t* s);               // current bits
// Blocks until any bit of mask is set; returns all bits set at that moment
// (the bits are not cleared).
uint32_t nixo_signal_wait(nixo_signal_t* s, uint32_t mask);
// As nixo_signal_wait, but gives up after timeout_us microseconds of real
// time: then 0 (no bit of mask set).
uint32_t nixo_signal_wait_timeout(nixo_signal_t* s, uint32_t mask, uint64_t timeout_us);

// ---- hardware tick counter (19.2 MHz) ----
enum { NIXO_SYSCLOCK_HZ = 19200000 };
uint64_t nixo_sysclock_get_hw_ticks(void);

// ---- host test hooks (not part of the platform) ----

// Recorded attributes of a thread created by nixo_thread_create.
typedef struct {
  char name[NIXO_THREAD_NAME_LEN];
  uint16_t priority;          // current priority (follows set_priority)
  uint16_t created_priority;  // priority given at creation
  void* stack_addr;           // as requested
  uint32_t stack_size;        // as requested
  uint32_t host_stack_size;   // the pthread stack actually used
  int joined;                 // nonzero after a successful join
} host_thread_info_t;

// 0 and fills *info when tid was created by nixo_thread_create, else nonzero.
// The attributes stay queryable after the thread is joined (for the last 64
// threads joined); the record itself is freed by the join.
int host_thread_info(nixo_thread_t tid, host_thread_info_t* info);
// Thread records held now: threads created and not joined yet, and foreign
// threads that asked for an id and have not ended.
size_t host_thread_records(void);
// The next nixo_thread_create fails with `status` (nonzero) and creates
// nothing; 0 cancels a pending failure.
void host_thread_fail_next_create(int status);

// Clock. By default nixo_sysclock_get_hw_ticks is the real monotonic time.
// host_clock_use_virtual(true) switches to a virtual counter starting at 0
// with an auto-advance step of 1 tick: every read returns the counter and
// then advances it by the step, so a busy wait polling the clock always
// ends. host_clock_set_auto_step(0) freezes the counter between explicit
// host_clock_advance_ticks calls (a busy wait then needs another thread to
// advance it). host_clock_use_virtual(false) returns to real time.
void host_clock_use_virtual(bool on);
bool host_clock_is_virtual(void);
void host_clock_set_auto_step(uint64_t ticks_per_read);
void host_clock_advance_ticks(uint64_t ticks);
void host_clock_set_ticks(uint64_t ticks);
// Current virtual count without advancing it (real time when not virtual).
uint64_t host_clock_peek_ticks(void);
// Number of completed nixo_sysclock_get_hw_ticks calls since the last
// use_virtual(true); a call is counted after its value is taken.
uint64_t host_clock_read_count(void);
// Called with the new count after every change of the virtual counter (a
// read's step, an advance, a set) and with UINT64_MAX after a switch of
// clock, so that a
// waiter on a virtual deadline sleeps until the clock reaches it. One hook;
// nullptr removes it. It runs on the thread that moved the clock.
typedef void (*host_clock_move_hook_t)(uint64_t ticks);
void host_clock_set_move_hook(host_clock_move_hook_t hook);

// Threads blocked in nixo_signal_wait on this object right now; lets tests
// tell that a waiter is parked without sleeping.
int host_signal_waiters(nixo_signal_t* s);

}  // extern "C"

// ---- driver invocation (nixo_ndi_*) ----
//
// A driver is reached by a handle and numbered methods. nixo_ndi_nhiN takes
// the handle, the method number and N - 3 argument words, so nhi3 passes no
// argument and nhi12 nine. Devices are opened by name through the generic
// handle: nixo_ndi_nhi4(NIXO_NDI_GENERIC_HANDLE, NIXO_NDI_METHOD_OPEN, name)
// answers a handle greater than 0, or a nonzero status of 0 or below. An
// invocation returns the driver's own result; a handle that is not open
// gives NIXO_EINVALID.
extern "C" {

// One argument word: a 32-bit value, zero-extended, or a pointer. It is as
// wide as a pointer, so a pointer never travels in a 32-bit field.
typedef uintptr_t nixo_ndi_arg_t;

enum {
  NIXO_NDI_GENERIC_HANDLE = 4,
  NIXO_NDI_METHOD_OPEN = 2,
  NIXO_NDI_MAX_ARGS = 9,
};

int nixo_ndi_nhi3(int handle, int method);
int nixo_ndi_nhi4(int handle, int method, nixo_ndi_arg_t a1);
int nixo_ndi_nhi5(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2);
int nixo_ndi_nhi6(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3);
int nixo_ndi_nhi7(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4);
int nixo_ndi_nhi8(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                  nixo_ndi_arg_t a5);
int nixo_ndi_nhi9(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                  nixo_ndi_arg_t a5, nixo_ndi_arg_t a6);
int nixo_ndi_nhi10(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                   nixo_ndi_arg_t a5, nixo_ndi_arg_t a6, nixo_ndi_arg_t a7);
int nixo_ndi_nhi11(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                   nixo_ndi_arg_t a5, nixo_ndi_arg_t a6, nixo_ndi_arg_t a7, nixo_ndi_arg_t a8);
int nixo_ndi_nhi12(int handle, int method, nixo_ndi_arg_t a1, nixo_ndi_arg_t a2, nixo_ndi_arg_t a3, nixo_ndi_arg_t a4,
                   nixo_ndi_arg_t a5, nixo_ndi_arg_t a6, nixo_ndi_arg_t a7, nixo_ndi_arg_t a8, nixo_ndi_arg_t a9);
// Closes a handle: 0, the driver's nonzero refusal (the handle stays open),
// or NIXO_EINVALID for a handle that is not open.
int nixo_ndi_close(int handle);

// ---- host hooks: drivers behind the facility (not part of the platform) ----

// A host driver. invoke is called without any lock of the facility held, so
// it may block (an interrupt wait) while other threads invoke or close.
typedef struct {
  void* ctx;
  // Optional: a nonzero result refuses the open.
  int (*open)(void* ctx);
  // args[0 .. nargs-1] are the argument words in call order.
  int (*invoke)(void* ctx, int method, const nixo_ndi_arg_t* args, int nargs);
  // Optional: a nonzero result refuses the close and keeps the handle.
  int (*close)(void* ctx);
} host_ndi_driver_t;

enum { HOST_NDI_NAME_LEN = 32, HOST_NDI_MAX_DRIVERS = 8, HOST_NDI_MAX_HANDLES = 16 };

// Registers a driver under a name (at most HOST_NDI_NAME_LEN - 1 characters).
// 0, or NIXO_EINVALID (bad name or driver, name taken), NIXO_ENOMEMORY.
int host_ndi_register(const char* name, const host_ndi_driver_t* driver);
// Drops the driver and forgets its open handles without calling its close.
int host_ndi_unregister(const char* name);
// Handles currently open on the named driver (0 for an unknown name).
int host_ndi_open_count(const char* name);
// Opens by name since the last host_ndi_reset_stats (successful or not).
unsigned host_ndi_open_calls(void);
// Invocations and closes of handles that were not open, since the last reset.
unsigned host_ndi_bad_handle_calls(void);
void host_ndi_reset_stats(void);

}  // extern "C"
// ---- end driver invocation ----
