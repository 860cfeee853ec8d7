/*
 * Small stateful and arithmetic helpers that work on structures owned by the caller. The
 * hysteresis functions share a state and a count of pending changes, and need create to run before
 * the first input. The distance functions wrap one fixed-point approximation and differ in width
 * and clamping. The block allocator carves several buffers out of one allocation, while the
 * circular-buffer functions manage indexes only and leave the element storage to the caller.
 */
#include "kora_helpers.h"

#include <climits>

#include "mmOSAL.h"

// ---- hysteresis counter ----

int32_t kora_hysteresis_create(int32_t t_to_f, int32_t f_to_t, kora_hysteresis_type* h) {
  if (h == nullptr) return -1;
  h->t_to_f_transition_hysteresis = t_to_f;
  h->f_to_t_transition_hysteresis = f_to_t;
  h->changecount = 0;
  h->bCurState = 0;
  return 0;
}

// Keeps both thresholds. initState should be 0 or 1, because kora_hysteresis compares it with an
// input normalized to those values.
int32_t kora_hysteresis_reset(kora_hysteresis_type* h, uint8_t initState) {
  if (h == nullptr) return -1;
  h->bCurState = initState;
  h->changecount = 0;
  return 0;
}

uint8_t kora_hysteresis(uint8_t input, kora_hysteresis_type* h) {
  if (h == nullptr) return 0;
  const uint8_t in = input != 0 ? 1 : 0;
  if (in == h->bCurState) {
    h->changecount = 0;
    return in;
  }
  // The limit is compared with the count before this call, so a flip takes limit + 1 differing
  // inputs in a row: with a limit of 2 the third one flips, with 0 the first.
  const int32_t c = h->changecount;
  if (h->changecount < INT32_MAX) h->changecount = c + 1;
  const int32_t limit = in ? h->f_to_t_transition_hysteresis : h->t_to_f_transition_hysteresis;
  if (limit > c) return h->bCurState;
  h->bCurState = in;
  h->changecount = 0;
  return in;
}

// Advances a change already pending without a new input; it never flips the state itself.
void kora_hysteresis_run(kora_hysteresis_type* h) {
  if (h != nullptr && h->changecount > 0 && h->changecount < INT32_MAX) h->changecount += 1;
}

int32_t kora_hysteresis_destroy(kora_hysteresis_type* /*h*/) { return 0; }

// ---- approximate distance ----

namespace {

uint64_t approx_dist_q10(uint64_t a, uint64_t b) {
  const uint64_t mn = a < b ? a : b;
  const uint64_t mx = a < b ? b : a;
  // Q10 weights with 512 for rounding; 64-bit operands keep the products from overflowing. For 300
  // and 400: 402800 + 132300 + 512 - 16000 = 519612, and the shift gives 507 against an exact 500.
  uint64_t s = 1007u * mx + 441u * mn + 512u;
  if (16u * mn > mx) s -= 40u * mx;
  return s >> 10;
}

}  // namespace

uint32_t kora_ulEucDist(uint32_t a, uint32_t b) {
  const uint64_t r = approx_dist_q10(a, b);
  return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

uint16_t kora_usEucDist(uint16_t a, uint16_t b) {
  const uint64_t r = approx_dist_q10(a, b);
  return r > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(r);
}

uint32_t kora_uiEucDist(uint32_t a, uint32_t b) {
  const uint64_t r = approx_dist_q10(a, b);
  return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

// ---- consecutive memory blocks ----

void* AllocConsecutiveMemoryBlock(ConsecutiveMemoryBlocksAllocInfo* blocks, int32_t numBlks) {
  if (blocks == nullptr || numBlks < 1) return nullptr;
  size_t total = 0;
  bool tooLarge = false;
  for (int32_t i = 0; i < numBlks; ++i) {
    size_t n = blocks[i].numBlockBytes;
    if (n % 8 != 0) {
      if (n > SIZE_MAX - 8) {
        tooLarge = true;
        n = 0;
      } else {
        n += 8 - n % 8;
      }
      // The rounded size is written back, so the caller sees it. Sizes 5, 8 and 12 become 8, 8 and
      // 16, at offsets 0, 8 and 16.
      blocks[i].numBlockBytes = n;
    }
    // total never exceeds INT32_MAX, so this subtraction cannot wrap.
    if (n > static_cast<size_t>(INT32_MAX) - total)
      tooLarge = true;
    else
      total += n;
  }
  void* mem = tooLarge ? nullptr : MM_MALLOC(total);
  uint8_t* p = static_cast<uint8_t*>(mem);
  size_t offset = 0;
  for (int32_t i = 0; i < numBlks; ++i) {
    // On failure every start pointer is set to null. On success they all point into the one
    // allocation, so only the returned pointer may be freed.
    if (blocks[i].ppBlockStart != nullptr) *blocks[i].ppBlockStart = p != nullptr ? p + offset : nullptr;
    offset += blocks[i].numBlockBytes;
  }
  return mem;
}

// ---- circular-buffer indexes ----

void CircularBufferDescriptorInit(CircularBufferDescriptor* d, int32_t capacity) {
  if (d == nullptr) return;
  d->head = -1;
  d->tail = 0;
  d->num_elem = 0;
  d->capacity = capacity;
}

int32_t CircularBufferDescriptorUpdate_AppendOne(CircularBufferDescriptor* d) {
  if (d == nullptr || d->capacity <= 0) return -1;
  const int32_t t = d->tail;
  // head is the oldest element, or -1 when empty, and tail the next slot to write. They meet only
  // when full, so the oldest is dropped: with capacity 3, the fourth append returns 0 and moves
  // head to 1.
  if (d->head == t) {
    d->head = t + 1 >= d->capacity ? 0 : t + 1;
  } else if (d->head == -1) {
    d->head = 0;
  }
  d->tail = t + 1 >= d->capacity ? 0 : t + 1;
  if (d->num_elem < d->capacity) d->num_elem += 1;
  return t;
}

int32_t CircularBuffer_GetNthLatestElementIndex(const CircularBufferDescriptor* d, int32_t n) {
  if (d == nullptr || n < 0) return -1;
  // n = 1 means the newest element; asking further back than the stored count gives the oldest, or
  // -1 when empty.
  if (d->num_elem <= n) return d->head;
  int32_t i = d->tail - n;
  if (i < 0) i += d->capacity;
  return i;
}

void CircularBufferDescriptorUpdate_RemoveNLatest(CircularBufferDescriptor* d, int32_t n) {
  if (d == nullptr || n <= 0) return;
  if (d->num_elem <= n) {
    d->tail = 0;
    d->head = -1;
    d->num_elem = 0;
    return;
  }
  // head stays, since the oldest elements survive. n is below capacity here, so one wrap is
  // enough.
  d->num_elem -= n;
  d->tail -= n;
  if (d->tail < 0) d->tail += d->capacity;
}
