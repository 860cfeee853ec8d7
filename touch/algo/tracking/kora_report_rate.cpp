#include "kora_report_rate.h"

#include "kora_debounce.h"

namespace {

// A short gap after a reset (frames not seen by the pipeline) lengthens the
// first frame's period; anything else counts as one frame.
inline constexpr uint32_t kMaxStepAfterReset = 5;

}  // namespace

int32_t report_rate_init(kora_report_rate_type* rr) {
  if (rr != nullptr) rr->reset_status = 0;
  return 0;
}

int32_t report_rate_reset(kora_report_rate_type* rr) { return report_rate_init(rr); }

int32_t report_rate_destroy(kora_report_rate_type* rr) { return report_rate_init(rr); }

uint32_t report_rate_msec_per_frame_Q(uint32_t rate) {
  switch (rate) {
    case 0:
    case 120: return 133;
    case 60: return 267;
    case 50: return 320;
    case 30: return 533;
    // Never a zero period: debounce times must grow with every frame.
    default: return rate > 16000u ? 1u : 16000u / rate;
  }
}

int32_t report_rate_process(kora_report_rate_type* rr, TOUCH_DEBOUNCE_TYPE* debounce, uint32_t frameCount,
                            uint32_t newRR) {
  if (rr == nullptr) return 0;
  uint32_t step = 1;
  if (rr->reset_status != REPORT_RATE_RESET_DONE) {
    rr->reset_status = REPORT_RATE_RESET_DONE;
    const uint32_t d = frameCount - rr->previousFrameCount;
    if (d >= 1 && d <= kMaxStepAfterReset) step = d;
  }
  rr->previousFrameCount = frameCount;
  // A zero period means no rate has been looked up yet (the context starts
  // zeroed with fps 0, so a first rate of 0 would otherwise match it).
  if (newRR != rr->fps || rr->msec_per_frame_Q == 0) {
    rr->fps = newRR;
    rr->msec_per_frame_Q = report_rate_msec_per_frame_Q(newRR);
    if (debounce != nullptr) debounce->rr_set_magic = KORA_DEBOUNCE_RR_SET_MAGIC;
  }
  if (debounce != nullptr) kora_debounce_msec_per_frame_update(debounce, rr->msec_per_frame_Q * step);
  return 0;
}
