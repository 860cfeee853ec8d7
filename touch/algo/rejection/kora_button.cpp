// Capacitive keys: raw-value extraction, key signals with baseline
// adaptation, and the press/lift state machine.
#include "kora_button.h"

#include <algorithm>
#include <cstring>

#include "kora_image_ops.h"
#include "kora_sat.h"
#include "vsl.h"

// Turns samples from a frame's key region into pressed bits, keeping its state between frames in
// the caller's record. Extraction, conditioning and processing run in that order, since each reads
// what the one before stored: raw values, then gained differences from the baseline, then
// debounced states. Initialisation comes first, because its no-value marker makes processing skip
// keys that have no signal yet. Baseline recovery stands apart from this chain and compares
// baselines with raw values directly.
kora_button_detect_type button_input;

namespace {

// Start value and ceiling of the lift counter: a fresh record reads as long untouched, and
// wrapping to 0 would look like a touch that just ended.
constexpr uint16_t kLiftCountMax = 32767;

uint16_t inc_sat(uint16_t v) { return v == UINT16_MAX ? v : static_cast<uint16_t>(v + 1); }

uint32_t num_keys(const kora_config_button_type* cfg) { return std::min<uint32_t>(cfg->NumofButton, KORA_MAX_BUTTONS); }

// Threshold raised by the noise level, capped; 16-bit values compared as signed.
int16_t noise_threshold(uint16_t base, uint16_t add, uint16_t cap) {
  const int16_t t = wrap16(static_cast<int32_t>(base) + add);
  // The cap also applies without noise: base 200 plus 40 under a cap of 220 gives 220, and base
  // 300 alone gives 220 too.
  return std::min(t, static_cast<int16_t>(cap));
}

}  // namespace

int kora_button_init(kora_button_detect_type* keys, uint8_t ButtonNum) {
  if (keys == nullptr || ButtonNum > KORA_MAX_BUTTONS) {
    TOUCH_LOG(3, "%s: no record or %d keys", "kora_button_init", ButtonNum);
    return 1;
  }
  // Zeroing also leaves the debounce time at 0, so the first press registers on its first frame
  // above the threshold.
  std::memset(keys, 0, sizeof(*keys));
  for (uint32_t k = 0; k < ButtonNum; ++k) {
    keys->pButton[k] = KORA_BUTTON_NO_VALUE;
    keys->pButton_history[k] = KORA_BUTTON_NO_VALUE;
  }
  keys->n2D_region_lift_count = kLiftCountMax;
  return 0;
}

void button_input_extraction(const kora_input_type* input, kora_button_detect_type* keys,
                             const kora_config_button_type* cfg, uint8_t PixelNumPerButton) {
  if (input == nullptr || keys == nullptr || cfg == nullptr) return;
  const uint32_t n = num_keys(cfg);
  const AfeOffsetSizeType region = input->rawDataInfo.Buttons.PrimaryCap;
  if (region.offset < 0) {
    if (n > 0) TOUCH_LOG(4, "Button data not found");
    return;
  }
  if (n == 0) return;
  if (input->rawData == nullptr) {
    TOUCH_LOG(3, "%s: no raw data", "button_input_extraction");
    return;
  }
  // Read only what the region holds.
  const uint32_t regionSamples = region.size > 0 ? static_cast<uint32_t>(region.size) / 2 : 0;
  // The region's offset and size are in bytes, two per sample, hence the halving.
  kora_raw_data_type* start = input->rawData + region.offset / 2;
  uint32_t k = 0;
  for (; k < n; ++k) {
    const uint32_t first = k * PixelNumPerButton;
    // With 4 samples per key and a 24-byte region (12 samples), keys 0 to 2 are read and key 3
    // would need sample 16, so the loop stops.
    if (first + PixelNumPerButton > regionSamples) break;
    keys->pButton_raw[k] = image_avg(start + first, PixelNumPerButton);
  }
  if (k < n)
    TOUCH_LOG(3, "%s: key region of %d bytes holds %u of %u keys", "button_input_extraction", region.size, k, n);
}

void button_signal_conditioning(kora_button_detect_type* keys, const kora_config_button_type* cfg) {
  if (keys == nullptr || cfg == nullptr) return;
  const uint32_t n = num_keys(cfg);
  if (n == 0) return;
  int16_t mx = INT16_MIN, mn = INT16_MAX;
  for (uint32_t k = 0; k < n; ++k) {
    const int16_t d = wrap16(static_cast<int32_t>(keys->pButton_raw[k]) - keys->pButton_baseline[k]);
    // Gain 24 is 1.5 in Q4: a difference of 100 becomes 2400 >> 4 = 150.
    keys->pButton[k] = wrap16((static_cast<int32_t>(cfg->buttonGain) * d) >> 4);
    mx = std::max(mx, keys->pButton[k]);
    mn = std::min(mn, keys->pButton[k]);
  }
  // The baseline follows a quarter of the un-gained difference while no key
  // is near a press; a zero gain cannot be undone, so the baseline stands.
  const int32_t adj = cfg->buttonBaseline_Adj_Thd;
  // The extremes span all keys, so one active key freezes every baseline; an adjustment threshold
  // of 0 can never be met and turns adaptation off.
  if (cfg->buttonGain == 0 || !(mn > -adj && mx < adj)) return;
  for (uint32_t k = 0; k < n; ++k) {
    // Undoes the gain first: signal 150 at gain 24 gives back 100, so the baseline moves by 25.
    const int32_t step = ((static_cast<int32_t>(keys->pButton[k]) * 16) / cfg->buttonGain) >> 2;
    keys->pButton_baseline[k] = wrap16(keys->pButton_baseline[k] + step);
  }
}

uint8_t kora_button_process(kora_button_detect_type* keys, uint8_t Noise_Level, const kora_config_button_type* cfg,
                            uint8_t* pbuttonStatus, uint16_t reportRate, kora_touch_output_type* pTouchOutput) {
  if (keys == nullptr || cfg == nullptr || pbuttonStatus == nullptr || pTouchOutput == nullptr) return 0;

  // 1. Touch-area activity.
  if (pTouchOutput->frame[0].numTouch > 0)
    keys->n2D_region_lift_count = 0;
  else if (keys->n2D_region_lift_count < kLiftCountMax)
    ++keys->n2D_region_lift_count;

  const uint32_t n = num_keys(cfg);
  // 2. Noise smoothing.
  if (Noise_Level != 0) {
    for (uint32_t k = 0; k < n; ++k) {
      if (keys->pButton[k] == KORA_BUTTON_NO_VALUE || keys->pButton_history[k] == KORA_BUTTON_NO_VALUE) continue;
      // History holds the already smoothed signal, so this filter is recursive: from 0, a steady
      // input of 400 gives 100, then 175.
      keys->pButton[k] = wrap16((static_cast<int32_t>(keys->pButton[k]) + 3 * keys->pButton_history[k]) >> 2);
    }
  }

  uint8_t count = 0;
  uint8_t bits = keys->buttonStatus_history;
  if (n > 0) {
    // 4. Thresholds and debounce lengths.
    const uint8_t shift = cfg->buttonThd_Adj_NoiseLevel;
    // Noise level 3 with shift 4 raises both thresholds by 48; a shift of 16 or more adds nothing.
    const uint16_t a = shift >= 16 ? 0 : static_cast<uint16_t>(static_cast<uint32_t>(Noise_Level) << shift);
    const int16_t P = noise_threshold(cfg->buttonThd_press, a, cfg->Max_ButtonThd);
    const int16_t L = noise_threshold(cfg->buttonThd_lift, a, cfg->Max_ButtonThd);
    // 30 ms at 120 frames per second gives 3, and since the counters must exceed it, a key changes
    // state on the fourth frame in a row.
    const uint16_t D = static_cast<uint16_t>(static_cast<uint32_t>(keys->pButton_debounce_thd) * reportRate / 1000u);
    const uint16_t A =
        static_cast<uint16_t>(static_cast<uint32_t>(cfg->buttonDebounceTimeMs_after2Dtouch) * reportRate / 1000u);
    // The counter is 0 while the touch area is in use, so this holds then even with a configured
    // time of 0.
    const bool recent = keys->n2D_region_lift_count <= A;

    // 5. Per key.
    for (uint32_t k = 0; k < n; ++k) {
      const int16_t s = keys->pButton[k];
      if (s == KORA_BUTTON_NO_VALUE) continue;
      const uint8_t b = static_cast<uint8_t>(1u << k);
      keys->pButton_history[k] = s;
      // Counted before debouncing and masking, so the result can be above 0 while no key is
      // reported.
      if (s > P) ++count;
      if ((bits & b) == 0) {
        if (s > P) {
          keys->pButton_detect_debounce[k] = inc_sat(keys->pButton_detect_debounce[k]);
          // One recent frame during the debounce is enough; the bit then stays for the whole
          // press, even after the touch area has long been empty.
          if (recent) keys->buttonReport_mask |= b;
        } else {
          keys->pButton_detect_debounce[k] = 0;
          keys->buttonReport_mask &= static_cast<uint8_t>(~b);
        }
        if (keys->pButton_detect_debounce[k] > D) {
          bits |= b;
          keys->pButton_release_debounce[k] = 0;
        }
      } else {
        // With the lift threshold below the press threshold, signals between the two keep a
        // pressed key pressed.
        if (s < L)
          keys->pButton_release_debounce[k] = inc_sat(keys->pButton_release_debounce[k]);
        else
          keys->pButton_release_debounce[k] = 0;
        if (keys->pButton_release_debounce[k] > D) {
          bits &= static_cast<uint8_t>(~b);
          keys->pButton_detect_debounce[k] = 0;
          keys->buttonReport_mask &= static_cast<uint8_t>(~b);
        }
      }
    }
  }

  // 6. to 8.
  keys->buttonStatus_history = bits;
  *pbuttonStatus = static_cast<uint8_t>(bits & ~keys->buttonReport_mask);
  // Takes effect from the next frame, as this frame's debounce length is already computed.
  if (bits != 0) keys->pButton_debounce_thd = cfg->buttonDebounceTimeMs;
  if (count > 0) pTouchOutput->frame[0].hasTouch = 1;
  return count;
}

void button_baseline_recovery(kora_button_detect_type* keys, kora_config_button_type* cfg) {
  if (keys == nullptr || cfg == nullptr) return;
  cfg->buttonRecoveryThreshold = 300;
  const uint32_t n = num_keys(cfg);
  for (uint32_t k = 0; k < n; ++k) {
    const int16_t diff = wrap16(static_cast<int32_t>(keys->pButton_baseline[k]) - keys->pButton_raw[k]);
    // Baseline 1000 with raw 600 drops to 600, while raw 750 leaves it alone. A baseline this far
    // too high makes the signal strongly negative, which can block the gradual adaptation in
    // button_signal_conditioning.
    if (diff > static_cast<int32_t>(cfg->buttonRecoveryThreshold)) keys->pButton_baseline[k] = keys->pButton_raw[k];
  }
}
