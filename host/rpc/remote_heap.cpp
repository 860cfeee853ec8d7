// Remote heap stand-in: a fixed table of host areas. A DSP address is
// 0x80000000 | index << 27 | generation << 22 | offset (4 MiB per area), so
// address 0 and every address outside a live area are refused.
#include "remote_heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Maps, references, resolves and unmaps zeroed host allocations through a table of slots guarded
// by one mutex. A map fills the first free slot and hands out both a host pointer and an encoded
// DSP address, which the DSP-side calls decode with lookup. The order is map, add a reference,
// resolve DSP pointers, release, unmap: resolving needs a reference and unmapping needs none left.
// Map, unmap, addref and release calls that fail are counted, and each operation can be made to
// fail once.
constexpr uint32_t kSlots = 15;  // index 1..15
constexpr uint32_t kTag = 0x80000000u;
constexpr uint32_t kIndexShift = 27;
constexpr uint32_t kGenShift = 22;
constexpr uint32_t kGenMask = 0x1Fu;
constexpr uint32_t kOffsetMask = (1u << kGenShift) - 1u;
constexpr uint64_t kMaxArea = kOffsetMask + 1u;

struct Area {
  void* mem;
  uint32_t len;
  uint32_t gen;
  uint32_t refs;
  bool live;
};

std::mutex g_lock;
Area g_areas[kSlots + 1];
remote_heap_counts g_counts;
bool g_refuse[4];

// Index 1 with generation 1 gives 0x80000000 | 0x08000000 | 0x00400000 = 0x88400000; the low 22
// bits stay zero for the start of the area.
uint32_t dsp_address(uint32_t index, uint32_t gen) { return kTag | (index << kIndexShift) | (gen << kGenShift); }

// The live area that addr points into, with the offset; null when none.
Area* lookup(uint32_t addr, uint32_t* offset) {
  if ((addr & kTag) == 0) return nullptr;
  const uint32_t index = (addr >> kIndexShift) & 0xFu;
  const uint32_t gen = (addr >> kGenShift) & kGenMask;
  if (index == 0 || index > kSlots) return nullptr;
  Area& a = g_areas[index];
  // An address from the slot's previous mapping fails here on its generation, even though its
  // index is valid.
  if (!a.live || a.gen != gen) return nullptr;
  const uint32_t off = addr & kOffsetMask;
  // Success guarantees off < len, so callers can compute a->len - off without wrapping.
  if (off >= a.len) return nullptr;
  *offset = off;
  return &a;
}

bool take_refusal(remote_heap_op op) {
  if (!g_refuse[op]) return false;
  g_refuse[op] = false;
  return true;
}

int refuse() {
  ++g_counts.refused;
  return 1;
}

}  // namespace

extern "C" {

int apps_mem_request_map64(int heapid, uint32_t ion_flags, uint32_t rflags, uint64_t vin, int64_t len, uint64_t* vapps,
                           uint64_t* vadsp) {
  (void)ion_flags;
  (void)rflags;
  (void)vin;
  std::lock_guard<std::mutex> g(g_lock);
  // The refusal is tested first, so this call uses it up even when the arguments are bad too.
  if (take_refusal(REMOTE_HEAP_OP_MAP) || vapps == nullptr || vadsp == nullptr || len <= 0 ||
      static_cast<uint64_t>(len) > kMaxArea) {
    return refuse();
  }
  for (uint32_t i = 1; i <= kSlots; ++i) {
    Area& a = g_areas[i];
    if (a.live) continue;
    void* mem = std::calloc(1, static_cast<size_t>(len));
    if (mem == nullptr) return refuse();
    a.mem = mem;
    a.len = static_cast<uint32_t>(len);
    // Stepping the generation on reuse makes the previous mapping's addresses stop matching; it
    // wraps from 31 to 0 to stay in its five bits.
    a.gen = (a.gen + 1u) & kGenMask;
    a.refs = 0;
    a.live = true;
    *vapps = reinterpret_cast<uintptr_t>(mem);
    *vadsp = dsp_address(i, a.gen);
    ++g_counts.live_areas;
    ++g_counts.maps;
    g_counts.last_heap_id = heapid;
    return 0;
  }
  return refuse();
}

int apps_mem_request_unmap64(uint64_t vadsp, int64_t len) {
  std::lock_guard<std::mutex> g(g_lock);
  uint32_t off = 0;
  // A value wider than 32 bits is rejected, since truncating it could turn it into some live
  // area's address.
  Area* a = vadsp > UINT32_MAX ? nullptr : lookup(static_cast<uint32_t>(vadsp), &off);
  if (take_refusal(REMOTE_HEAP_OP_UNMAP) || a == nullptr || off != 0 || len != static_cast<int64_t>(a->len) ||
      a->refs != 0) {
    return refuse();
  }
  std::free(a->mem);
  a->mem = nullptr;
  a->live = false;
  --g_counts.live_areas;
  ++g_counts.unmaps;
  return 0;
}

int xdsp_addref_mmap(uint32_t addr, uint32_t len, uint32_t flags) {
  (void)flags;
  std::lock_guard<std::mutex> g(g_lock);
  uint32_t off = 0;
  Area* a = lookup(addr, &off);
  if (take_refusal(REMOTE_HEAP_OP_ADDREF) || a == nullptr || off != 0 || len != a->len) return refuse();
  ++a->refs;
  ++g_counts.live_refs;
  return 0;
}

int xdsp_release_mmap(uint32_t addr, uint32_t len) {
  std::lock_guard<std::mutex> g(g_lock);
  uint32_t off = 0;
  Area* a = lookup(addr, &off);
  if (take_refusal(REMOTE_HEAP_OP_RELEASE) || a == nullptr || off != 0 || len != a->len || a->refs == 0) {
    return refuse();
  }
  --a->refs;
  --g_counts.live_refs;
  return 0;
}

void* remote_heap_dsp_ptr(uint32_t addr, uint32_t len) {
  std::lock_guard<std::mutex> g(g_lock);
  uint32_t off = 0;
  Area* a = lookup(addr, &off);
  // Subtracting instead of adding off + len avoids overflow: with a 4096-byte area and offset
  // 4000, at most 96 bytes pass.
  if (a == nullptr || a->refs == 0 || len > a->len - off) return nullptr;
  return static_cast<uint8_t*>(a->mem) + off;
}

const void* remote_heap_host_ptr(uint64_t vapps, uint32_t len) {
  std::lock_guard<std::mutex> g(g_lock);
  for (uint32_t i = 1; i <= kSlots; ++i) {
    const Area& a = g_areas[i];
    if (!a.live) continue;
    const uint64_t base = reinterpret_cast<uintptr_t>(a.mem);
    // The lower bound is tested first, because vapps - base would wrap for an address below the
    // area.
    if (vapps < base || vapps - base >= a.len) continue;
    if (len > a.len - (vapps - base)) return nullptr;
    return static_cast<const uint8_t*>(a.mem) + (vapps - base);
  }
  return nullptr;
}

remote_heap_counts remote_heap_get_counts(void) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_counts;
}

void remote_heap_refuse_next(remote_heap_op op) {
  std::lock_guard<std::mutex> g(g_lock);
  if (op >= REMOTE_HEAP_OP_MAP && op <= REMOTE_HEAP_OP_RELEASE) g_refuse[op] = true;
}

// Areas are freed even while references remain, so pointers obtained earlier become invalid.
// Generations are kept, so the next map of a slot still differs from its last one.
void remote_heap_reset(void) {
  std::lock_guard<std::mutex> g(g_lock);
  for (uint32_t i = 1; i <= kSlots; ++i) {
    Area& a = g_areas[i];
    if (a.live) std::free(a.mem);
    a.mem = nullptr;
    a.live = false;
    a.refs = 0;
  }
  g_counts = remote_heap_counts{};
  for (bool& r : g_refuse) r = false;
}

}  // extern "C"
