// DSP support library stand-in: debug log, power vote, performance timer,
// heap growth, bounded copy and the platform heap.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Debug log. Levels 0..4 (2 progress, 3 errors, 4 assertions). The host prints
// messages at or above TOUCH_LOG_LEVEL (default 3) to standard error.
void VSL_debug_v2(int level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void VSL_debug(int level, const char* msg);

// Bounded copy: copies min(dst_size, src_size) bytes and returns that count
// (0 when either pointer is null).
size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size);

void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t n, size_t size);
void* __wrap_realloc(void* p, size_t size);
void __wrap_free(void* p);

// Power voting.
enum { VSL_power_set_mips_bw = 1 };

typedef struct {
  bool set_mips;
  uint32_t mipsPerThread;
  uint32_t mipsTotal;
  bool set_bus_bw;
  uint64_t bwBytePerSec;
  uint16_t busbwUsagePercentage;
  bool set_latency;
  int32_t latency;  // microseconds
} VSL_power_mips_bw_payload;

typedef struct {
  int type;  // VSL_power_set_mips_bw
  union {
    VSL_power_mips_bw_payload mips_bw;
  };
} VSL_power_request_t;

// 0 when the vote is accepted, nonzero when refused.
int VSL_power_set(void* context, VSL_power_request_t* request);

// Microseconds from the same time base as the RTOS tick counter.
uint64_t VSL_perf_get_time_us(void);

// Heap growth of the support library; the host records the values.
int VSL_mem_set_grow_size(uint64_t min_size, uint64_t max_size);

// ---- host test hooks (not part of the platform) ----

// Log capture: while active every message of every level is kept (it is
// still printed by the TOUCH_LOG_LEVEL rule). begin clears earlier lines.
void host_log_capture_begin(void);
void host_log_capture_end(void);
// 1 while a capture is on (a caller that captures for itself then leaves it on).
int host_log_capture_active(void);
size_t host_log_capture_count(void);
// Text of line i (without file and line), its level through *level when not
// null; null when i is out of range. Valid until the next begin.
const char* host_log_capture_line(size_t i, int* level);

// Called with every message, on the logging thread, outside the log's own
// lock (a test slows a thread down at a chosen line); null removes it.
void host_log_set_hook(void (*hook)(int level, const char* text));

// Power votes: the last accepted or refused request per type.
// 0 and *out filled when a request of this type was seen, else nonzero.
int host_power_last(int type, VSL_power_request_t* out);
unsigned host_power_call_count(void);
// Nonzero: VSL_power_set refuses with that status (the request is still
// recorded). 0: accept.
void host_power_set_refuse(int status);
void host_power_reset(void);

// Heap growth: the values of the last VSL_mem_set_grow_size and the number
// of calls.
unsigned host_mem_grow_size(uint64_t* min_size, uint64_t* max_size);

// Platform heap. host_heap_fail_nth(k), k > 0: the k-th allocation from now
// (malloc, calloc or a resizing realloc) fails once; 0 turns it off.
void host_heap_fail_nth(int k);
// Nonzero while a failure set by host_heap_fail_nth has not happened yet.
int host_heap_fail_pending(void);
// Allocations attempted so far (failed ones included).
uint64_t host_heap_alloc_count(void);
size_t host_heap_live_blocks(void);
size_t host_heap_live_bytes(void);

}  // extern "C"

// Engine-side shorthand: log with the caller's file and line.
#define TOUCH_LOG(level, ...) VSL_debug_v2((level), __FILE__, __LINE__, __VA_ARGS__)
