// Hover rejection: a candidate touch is rejected as a hover when its peak does
// not exceed the peak limit that belongs to its size, from a table of up to
// ten (pixel count, peak) pairs ordered by falling pixel count.
#pragma once

#include <cstdint>

#include "kora_config.h"

typedef kora_config_hover_thd_type kora_hover_detect_thd_type;

struct kora_hover_rejection_type {
  uint8_t enabled;
  uint16_t numDownThresholds;
  uint16_t numUpThresholds;
  const kora_hover_detect_thd_type* downThresholds;  // into the configuration given to the reset
  const kora_hover_detect_thd_type* upThresholds;
};

int32_t kora_hover_rejection_create(kora_hover_rejection_type* hr, const kora_config_touch_detection_type* cfg);
// The tables stay referenced: cfg must outlive the state.
int32_t kora_hover_rejection_reset(kora_hover_rejection_type* hr, const kora_config_touch_detection_type* cfg);
Bool kora_hover_rejection_touch_down_reject(const kora_hover_rejection_type* hr, int32_t peakVal, int32_t pixelCount);
Bool kora_hover_rejection_lift_up_reject(const kora_hover_rejection_type* hr, int32_t peakVal, int32_t pixelCount);
int32_t kora_hover_rejection_destroy(const kora_hover_rejection_type* hr);
