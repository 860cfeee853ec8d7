// Report-rate handler: turns the frame rate of the current frame into the
// frame period (milliseconds, Q4) that the debounce works with.
#pragma once

#include <cstdint>

struct TOUCH_DEBOUNCE_TYPE;

inline constexpr uint8_t REPORT_RATE_RESET_DONE = 0x88;

struct kora_report_rate_type {
  uint32_t previousFrameCount;  // frame count of the last processed frame
  uint32_t fps;                 // report rate last seen
  uint32_t msec_per_frame_Q;    // frame period, ms Q4
  uint8_t reset_status;         // REPORT_RATE_RESET_DONE once the first frame after a reset ran
};

int32_t report_rate_init(kora_report_rate_type* rr);
int32_t report_rate_reset(kora_report_rate_type* rr);
int32_t report_rate_destroy(kora_report_rate_type* rr);
// Frame period for a report rate (0 is taken as 120).
uint32_t report_rate_msec_per_frame_Q(uint32_t rate);
int32_t report_rate_process(kora_report_rate_type* rr, TOUCH_DEBOUNCE_TYPE* debounce, uint32_t frameCount,
                            uint32_t newRR);
