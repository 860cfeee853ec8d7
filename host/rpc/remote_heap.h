// Remote heap of the remote-call framework: areas of the host's memory that
// the DSP maps. Each area has a 64-bit host address (where the host reads it)
// and a 32-bit DSP address (where the engine writes it). The DSP address is a
// checked handle: slot index, generation and byte offset, so an address that
// was never handed out, or whose area is gone, is refused and never
// dereferenced.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Maps len bytes from heap heapid; *vapps and *vadsp receive the two
// addresses. 0 on success; nonzero (nothing mapped) when len is 0 or too
// large, the table is full, memory is short or a refusal is armed.
int apps_mem_request_map64(int heapid, uint32_t ion_flags, uint32_t rflags, uint64_t vin, int64_t len, uint64_t* vapps,
                           uint64_t* vadsp);
// Unmaps the area that starts at DSP address vadsp with exactly len bytes and
// no DSP reference left. 0 on success.
int apps_mem_request_unmap64(uint64_t vadsp, int64_t len);
// Takes / drops a DSP reference on the area that starts at addr with exactly
// len bytes. 0 on success.
int xdsp_addref_mmap(uint32_t addr, uint32_t len, uint32_t flags);
int xdsp_release_mmap(uint32_t addr, uint32_t len);

// Engine side: the memory behind [addr, addr + len) of a mapped area that
// holds a DSP reference; null when the range is not wholly inside one.
void* remote_heap_dsp_ptr(uint32_t addr, uint32_t len);

// ---- host test hooks (not part of the platform) ----

// Host side: the memory behind [vapps, vapps + len); null when the range is
// not wholly inside one mapped area.
const void* remote_heap_host_ptr(uint64_t vapps, uint32_t len);

struct remote_heap_counts {
  uint32_t live_areas;  // mapped now
  uint32_t live_refs;   // DSP references held now
  uint32_t maps;        // successful maps so far
  uint32_t unmaps;      // successful unmaps so far
  uint32_t refused;     // calls refused so far (bad address, armed refusal, ...)
  int last_heap_id;     // heap id of the last successful map
};
remote_heap_counts remote_heap_get_counts(void);

enum remote_heap_op : int {
  REMOTE_HEAP_OP_MAP = 0,
  REMOTE_HEAP_OP_UNMAP = 1,
  REMOTE_HEAP_OP_ADDREF = 2,
  REMOTE_HEAP_OP_RELEASE = 3,
};
// The next call of op fails once (nothing changes).
void remote_heap_refuse_next(remote_heap_op op);
// Frees every area, clears the counts and armed refusals.
void remote_heap_reset(void);

}  // extern "C"
