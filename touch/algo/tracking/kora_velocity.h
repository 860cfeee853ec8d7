// Per-identifier velocity estimator: a short ring of per-frame velocity pairs,
// the largest absolute velocity per axis over the ring, the last committed
// position, and the frame-wide fast-moving test.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_touch_map.h"

inline constexpr int KORA_VELOCITY_MAX_DEPTH = 16;

struct velocity_estimate_type {
  int depth;                      // ring length: 2, 4, 8 or 16
  int mask;                       // depth - 1
  int32_t* tap;                   // last committed position (x, y); start of the block
  int16_t raw[2];                 // last position >> 4
  int32_t* smooth;                // position of the current frame
  int32_t* velocity;              // current velocity pair (inside history)
  int32_t* history;               // depth velocity pairs
  int32_t absMax[2];              // per axis, largest |velocity| in the ring
  int histIdx;                    // ring slot the next estimate writes
  int reset_flag;                 // non-zero: the next estimate starts over
  int32_t* velocity_t_minus_one;  // previous velocity pair
};

// Depth of every estimator of the pipeline.
extern const int velocity_estimate_depth;

// 0, or -1 for a depth other than 2, 4, 8, 16 or a failed allocation.
int velocity_estimate_init(velocity_estimate_type* pVel, int depth);
int velocity_estimate_reset(velocity_estimate_type* pVel);
int velocity_estimate_destroy(velocity_estimate_type* pVel);

// One step on the position pair inp_out (Q4 pixels); returns the current
// velocity pair. pbFastMoving may be null; when given it is only ever raised.
int32_t* velocity_estimate(int32_t* inp_out, velocity_estimate_type* pVel, int vol, Bool* pbFastMoving,
                           int fastMovingThreshold, kora_debounce_state_type state, int fastMovingVolThresh);
// The next difference is taken against this frame's position.
int velocity_est_commit(velocity_estimate_type* pVel);
// Velocity pair N frames before the latest.
int32_t* velocity_ptr_t_minus_N(velocity_estimate_type* pVel, int N);
