// Resting-touch filter: while a touch stays still its reported position is
// the mean of its last few positions, so that noise on the samples at the
// blob's border does not move it from frame to frame; the moment it moves the
// filter lets go and the position passes as measured.
//
//   per identifier, each sample p of an active touch (state A):
//     window empty, or p beyond the release radius of the window's mean
//         -> window = {p}; p passes                              (moving)
//     otherwise p joins the window (the oldest leaves when full);
//       at least KORA_REST_MIN_STILL samples and the drift fitted over
//       the window within the drift limit -> the window's mean   (resting)
//       else p passes                                            (creeping)
//   absent, killed or not active -> window emptied; dropped -> left alone
#pragma once

#include <cstdint>

#include "kora_befilters.h"
#include "kora_config.h"
#include "kora_touch_map.h"

inline constexpr int32_t KORA_REST_NUM_IDS = 20;
inline constexpr int32_t KORA_REST_WINDOW = 8;     // samples averaged at most
inline constexpr int32_t KORA_REST_MIN_STILL = 4;  // samples before the filter acts

struct kora_rest_window {
  CoordType sample[KORA_REST_WINDOW];  // ring, oldest at head
  int32_t head;
  int32_t count;
};

struct kora_rest_filter {
  kora_rest_window id[KORA_REST_NUM_IDS];
  int64_t releaseSq;  // squared release radius, pixels^2
  int64_t driftSq;    // squared drift limit over the window, pixels^2
};

// Empties every window and sets the radii from the panel's pixel pitch. 0, or
// -1 for a null record or a pitch that is not positive (the filter then
// passes every sample).
int32_t kora_rest_filter_reset(kora_rest_filter* f, const kora_config_lcd_type* lcd);
// Empties the window of one identifier (0..19; others are ignored).
void kora_rest_filter_reset_id(kora_rest_filter* f, int32_t id);
// Filters the frame's samples of the back-end record in place. 0, or -1 for
// a null argument.
int32_t kora_rest_filter_process(kora_rest_filter* f, const KORA_TOUCH_IDMAP* touch, KORA_BEFilters* b);
