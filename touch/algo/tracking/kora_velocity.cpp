// Velocity estimation per touch identifier.
#include "kora_velocity.h"
#include "kora_sat.h"

#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

// Turns the positions of one touch into per-axis velocities: a step subtracts the committed
// position from the new one and stores the pair in a small ring, beside which a running maximum is
// kept. The estimate is followed by velocity_est_commit, which moves the reference position
// forward and ends a pending reset. Until that commit, further estimates after a reset start over
// with zero velocity. One heap block holds the reference, the current position and the ring.
const int velocity_estimate_depth = 4;

namespace {

// tap (2) + smooth (2) + history (2 x depth) values, sized from the field type.
int blockWords(int depth) { return 4 + 2 * depth; }

// Widened because the magnitude of INT32_MIN, 2147483648, does not fit in int32_t.
int64_t abs64(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : static_cast<int64_t>(v); }

}  // namespace

int velocity_estimate_init(velocity_estimate_type* pVel, int depth) {
  pVel->depth = depth;
  pVel->mask = depth - 1;
  if (depth > KORA_VELOCITY_MAX_DEPTH || (depth != 2 && depth != 4 && depth != 8 && depth != 16)) {
    TOUCH_LOG(3, "velocity depth must be 2, 4, 8, or 16 ... not %d\n", depth);
    return -1;
  }
  const size_t bytes = static_cast<size_t>(blockWords(depth)) * sizeof(int32_t);
  auto* block = static_cast<int32_t*>(MM_MALLOC(bytes));
  if (block == nullptr) {
    return -1;
  }
  std::memset(block, 0, bytes);
  // tap owns the block; smooth and history point into it, so destroy frees tap alone.
  pVel->tap = block;
  pVel->smooth = block + 2;
  pVel->history = block + 4;
  pVel->velocity = pVel->history;
  pVel->velocity_t_minus_one = pVel->history;
  pVel->raw[0] = 0;
  pVel->raw[1] = 0;
  pVel->absMax[0] = 0;
  pVel->absMax[1] = 0;
  pVel->histIdx = 0;
  pVel->reset_flag = 1;
  return 0;
}

int velocity_estimate_reset(velocity_estimate_type* pVel) {
  if (pVel->reset_flag == 0) {
    pVel->reset_flag = 1;
    // The ring keeps its old pairs until the next estimate clears it; that restart leaves absMax
    // alone, so it is cleared here.
    pVel->absMax[0] = 0;
    pVel->absMax[1] = 0;
  }
  return 0;
}

int velocity_estimate_destroy(velocity_estimate_type* pVel) {
  if (pVel->tap != nullptr) {
    MM_FREE(pVel->tap);
  }
  *pVel = velocity_estimate_type{};
  return 0;
}

int32_t* velocity_estimate(int32_t* inp_out, velocity_estimate_type* pVel, int vol, Bool* pbFastMoving,
                           int fastMovingThreshold, kora_debounce_state_type state, int fastMovingVolThresh) {
  const int32_t pos[2] = {inp_out[0], inp_out[1]};
  if (pVel->reset_flag != 0) {
    std::memset(pVel->history, 0, static_cast<size_t>(2 * pVel->depth) * sizeof(int32_t));
    pVel->velocity = pVel->history;
    pVel->velocity_t_minus_one = pVel->history;
    pVel->histIdx = 0;
    for (int a = 0; a < 2; ++a) {
      pVel->smooth[a] = pos[a];
      pVel->tap[a] = pos[a];
      pVel->raw[a] = 0;
    }
    return pVel->velocity;
  }

  if (pbFastMoving != nullptr) {
    // Pixel shift since the last estimate in units of 16: x going from 1600 to 3200 in Q4 gives
    // (200 - 100) >> 4 = 6. A restart zeroes raw, which also keeps the test off for the estimate
    // after it.
    const int64_t dx = ((static_cast<int64_t>(pos[0] >> 4)) - pVel->raw[0]) >> 4;
    const int64_t dy = ((static_cast<int64_t>(pos[1] >> 4)) - pVel->raw[1]) >> 4;
    if (dx * dx + dy * dy > static_cast<int64_t>(fastMovingThreshold) && pVel->raw[0] != 0 && pVel->raw[1] != 0 &&
        vol > fastMovingVolThresh) {
      *pbFastMoving = 1;
    }
  }

  const int cur = pVel->histIdx & pVel->mask;
  const int prev = (pVel->histIdx - 1) & pVel->mask;
  int32_t* curPair = pVel->history + 2 * cur;
  const int32_t* prevPair = pVel->history + 2 * prev;
  pVel->velocity = curPair;
  pVel->velocity_t_minus_one = pVel->history + 2 * prev;
  const bool lifted = (state == TOUCH_STATE_B || state == TOUCH_STATE_C);
  for (int a = 0; a < 2; ++a) {
    // Read before the slot is overwritten: the ring needs a rescan only if the dropped value was
    // the maximum and the new one is not larger. With magnitudes 3, 9, 4, 2 and the 9 replaced by
    // 5, the scan gives 5.
    const int64_t oldAbs = abs64(curPair[a]);
    const int32_t v = lifted ? prevPair[a] : sat32(static_cast<int64_t>(pos[a]) - pVel->tap[a]);
    curPair[a] = v;
    pVel->smooth[a] = pos[a];
    pVel->raw[a] = static_cast<int16_t>(pos[a] >> 4);
    const int64_t newAbs = abs64(v);
    if (newAbs > pVel->absMax[a]) {
      pVel->absMax[a] = sat32(newAbs);
    } else if (oldAbs >= pVel->absMax[a]) {
      int64_t mx = 0;
      for (int s = 0; s < pVel->depth; ++s) {
        const int64_t e = abs64(pVel->history[2 * s + a]);
        if (e > mx) mx = e;
      }
      pVel->absMax[a] = sat32(mx);
    }
  }
  pVel->histIdx = (pVel->histIdx + 1) & pVel->mask;
  return curPair;
}

// Without a commit the next velocity spans both frames: committed at 100, then 130 uncommitted,
// then 170 gives 70 instead of 40.
int velocity_est_commit(velocity_estimate_type* pVel) {
  pVel->tap[0] = pVel->smooth[0];
  pVel->tap[1] = pVel->smooth[1];
  pVel->reset_flag = 0;
  return 0;
}

int32_t* velocity_ptr_t_minus_N(velocity_estimate_type* pVel, int N) {
  // histIdx is already one past the latest pair, so N = 0 is the latest. With depth 4, histIdx 0
  // and N 1 the mask gives slot 2; N = depth comes back to the latest.
  const unsigned slot =
      (static_cast<unsigned>(pVel->histIdx) - 1u - static_cast<unsigned>(N)) & static_cast<unsigned>(pVel->mask);
  return pVel->history + 2 * slot;
}
