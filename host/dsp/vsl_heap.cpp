// Platform heap over the C heap. Each block carries a small header with its
// size so the stand-in can count live blocks and bytes for leak checks.
#include "vsl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_fail_at{0};  // allocation number that fails, 0 off
std::atomic<size_t> g_live_blocks{0};
std::atomic<size_t> g_live_bytes{0};

// Every attempt takes the next number, starting at 1, and the one whose number equals g_fail_at
// fails. The setting clears itself, so one arming gives one failure. With 5 attempts made,
// host_heap_fail_nth(2) stores 7: the sixth succeeds and the seventh fails.
bool should_fail() {
  uint64_t n = g_allocs.fetch_add(1) + 1;
  uint64_t at = g_fail_at.load();
  if (at != 0 && n == at) {
    g_fail_at.store(0);
    return true;
  }
  return false;
}

size_t& size_of(void* user) { return *reinterpret_cast<size_t*>(static_cast<unsigned char*>(user) - kHeader); }

void* raw_of(void* user) { return static_cast<unsigned char*>(user) - kHeader; }

// Writes the header and counts the block; a null from the C heap passes through uncounted.
void* finish(void* raw, size_t size) {
  if (raw == nullptr) return nullptr;
  *static_cast<size_t*>(raw) = size;
  g_live_blocks.fetch_add(1);
  g_live_bytes.fetch_add(size);
  return static_cast<unsigned char*>(raw) + kHeader;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  // should_fail() runs first, so an oversized request still uses up an attempt number. The bound
  // keeps size + kHeader from wrapping to a small block.
  if (should_fail() || size > SIZE_MAX - kHeader) return nullptr;
  return finish(std::malloc(size + kHeader), size);
}

void* __wrap_calloc(size_t n, size_t size) {
  if (should_fail()) return nullptr;
  // Dividing instead of multiplying shows that n * size + kHeader fits before it is computed; a
  // zero size skips the division.
  if (size != 0 && n > (SIZE_MAX - kHeader) / size) return nullptr;
  size_t total = n * size;
  return finish(std::calloc(1, total + kHeader), total);
}

void* __wrap_realloc(void* p, size_t size) {
  if (p == nullptr) return __wrap_malloc(size);
  if (size == 0) {
    __wrap_free(p);
    return nullptr;
  }
  if (should_fail() || size > SIZE_MAX - kHeader) return nullptr;
  // The header must be read before the C realloc, which may release the old block. If that fails,
  // the old block and its counts stay as they were.
  size_t old = size_of(p);
  void* raw = std::realloc(raw_of(p), size + kHeader);
  if (raw == nullptr) return nullptr;
  g_live_blocks.fetch_sub(1);
  // finish() adds the block back at its new size: growing from 100 to 150 bytes leaves the block
  // count unchanged and adds 50 live bytes.
  g_live_bytes.fetch_sub(old);
  return finish(raw, size);
}

void __wrap_free(void* p) {
  if (p == nullptr) return;
  g_live_blocks.fetch_sub(1);
  g_live_bytes.fetch_sub(size_of(p));
  std::free(raw_of(p));
}

size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size) {
  size_t n = dst_size < src_size ? dst_size : src_size;
  if (n == 0 || dst == nullptr || src == nullptr) return 0;
  std::memmove(dst, src, n);
  return n;
}

void host_heap_fail_nth(int k) { g_fail_at.store(k > 0 ? g_allocs.load() + static_cast<uint64_t>(k) : 0); }

int host_heap_fail_pending(void) { return g_fail_at.load() != 0 ? 1 : 0; }

uint64_t host_heap_alloc_count(void) { return g_allocs.load(); }
size_t host_heap_live_blocks(void) { return g_live_blocks.load(); }
size_t host_heap_live_bytes(void) { return g_live_bytes.load(); }

}  // extern "C"
