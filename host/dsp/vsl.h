// DSP support library stand-in: debug log, power vote, performance timer,
// heap growth, bounded copy and the platform heap.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Debug log. Levels 0..4 (2 progress, 3 errors, 4 assertions). The host prints
// messages at or above TOUCH_LOG_LEVEL (default 3) to standard error.
void VSL_debug_v2(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void VSL_debug(int level, const char* msg);

size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size);

void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t n, size_t size);
void* __wrap_realloc(void* p, size_t size);
void __wrap_free(void* p);

}  // extern "C"

// Engine-side shorthand: log with the caller's file and line.
#define TOUCH_LOG(level, ...) VSL_debug_v2((level), __FILE__, __LINE__, __VA_ARGS__)
