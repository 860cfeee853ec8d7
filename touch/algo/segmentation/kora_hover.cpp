/*
 * Turns the two threshold tables of the configuration into reject decisions for touch-down and
 * lift-up: the reset counts each table's usable entries and keeps pointers to them, and both
 * queries then run the same lookup.
 */
#include "kora_hover.h"

#include <cstring>

namespace {

// Entries 0 and 1 count without a comparison; from entry 1 on, the table ends where the pixel
// count stops falling. Counts 20, 12, 6, 6 give 3.
uint16_t usable_entries(const kora_hover_detect_thd_type* t) {
  uint16_t count = 2;
  for (int k = 1; k <= KORA_NUM_HOVER_THD - 2; ++k) {
    if (t[k].pixelCnt > t[k + 1].pixelCnt)
      count = static_cast<uint16_t>(k + 2);
    else
      break;
  }
  return count;
}

Bool reject(uint8_t enabled, const kora_hover_detect_thd_type* t, uint16_t count, int32_t peakVal, int32_t pixelCount) {
  if (!enabled) return 0;
  if (count == 0 || t == nullptr) return 1;
  for (uint16_t i = 0; i < count && i < KORA_NUM_HOVER_THD; ++i) {
    // With falling counts the first match is the largest size the blob reaches: 15 pixels against
    // 20, 12, 6 uses the entry for 12. A peak equal to the limit is still rejected.
    if (static_cast<int32_t>(t[i].pixelCnt) <= pixelCount) return peakVal <= t[i].pk ? 1 : 0;
  }
  // A blob smaller than every usable entry is rejected whatever its peak.
  return 1;
}

}  // namespace

int32_t kora_hover_rejection_create(kora_hover_rejection_type* hr, const kora_config_touch_detection_type* /*cfg*/) {
  if (hr != nullptr) std::memset(hr, 0, sizeof(*hr));
  return 0;
}

int32_t kora_hover_rejection_reset(kora_hover_rejection_type* hr, const kora_config_touch_detection_type* cfg) {
  if (hr == nullptr) return 0;
  if (cfg == nullptr) {
    // Zeroing clears enabled, so both queries then reject nothing.
    std::memset(hr, 0, sizeof(*hr));
    return 0;
  }
  hr->enabled = cfg->gloveEnabled ? 0 : cfg->hoverRejectionEnabled;
  hr->numDownThresholds = usable_entries(cfg->hoverDetectThd);
  hr->numUpThresholds = usable_entries(cfg->hoverLiftDetectThd);
  hr->downThresholds = cfg->hoverDetectThd;
  hr->upThresholds = cfg->hoverLiftDetectThd;
  return 0;
}

Bool kora_hover_rejection_touch_down_reject(const kora_hover_rejection_type* hr, int32_t peakVal, int32_t pixelCount) {
  if (hr == nullptr) return 0;
  return reject(hr->enabled, hr->downThresholds, hr->numDownThresholds, peakVal, pixelCount);
}

Bool kora_hover_rejection_lift_up_reject(const kora_hover_rejection_type* hr, int32_t peakVal, int32_t pixelCount) {
  if (hr == nullptr) return 0;
  return reject(hr->enabled, hr->upThresholds, hr->numUpThresholds, peakVal, pixelCount);
}

int32_t kora_hover_rejection_destroy(const kora_hover_rejection_type* /*hr*/) { return 0; }
