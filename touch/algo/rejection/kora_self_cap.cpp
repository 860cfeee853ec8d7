// Self-capacitance lines: one-dimensional blob per axis, centroid to panel
// coordinate with edge correction, debounce and smoothing, baseline following.
#include "kora_self_cap.h"
#include "kora_sat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vsl.h"

// Turns a frame of Tx and Rx line deltas into one smoothed panel position. Both axes go through
// the same blob extraction, differing in the Axis values chosen for them; the results then pass a
// debounce counter and a smoothing history held in the detect record. Losing the blob on either
// axis clears that record, so debounce and smoothing start over. Extraction overwrites the line
// deltas, so baseline following on the same arrays has to run before it to see the full signal.
kora_self_cap_detect_type self_cap_detector;

namespace {

// Float to int16 toward zero; out-of-range values saturate, NaN gives 0.
int16_t float_to_s16(float p) {
  // NaN compares false with both limits, so it needs its own test. The limits come before the cast
  // because converting an out-of-range float to an integer is undefined in C++.
  if (std::isnan(p)) return 0;
  if (p >= 32767.0f) return INT16_MAX;
  if (p <= -32768.0f) return INT16_MIN;
  return static_cast<int16_t>(p);
}

struct Axis {
  int32_t lines;
  int32_t screenLength;
  float offsetUm, sensorPitchUm, pixelPitchUm;
  Bool flip;
  int32_t edgeLow, edgeHigh;  // sixteenths of a pixel
  float factorL, factorH;
  uint16_t noiseMax, noiseMin, engThd, peakThd;
};

// The braces fill Axis by position, so both lists must follow its field order.
Axis axis_of(const kora_config_selfcap_type* cfg, const kora_config_lcd_type* lcd, const KORA_SCREEN* screen, bool tx) {
  if (tx)
    return Axis{lcd->numTxLine,
                lcd->numTxPixel,
                lcd->sensorToPixelSpaceOffsetTxUm,
                lcd->sensorPitchTxUm,
                lcd->pixelPitchTxUm,
                lcd->sensorFlipY,
                screen->edgeAdjThreLowY,
                screen->edgeAdjThreHighY,
                screen->edgeAdjustFactorTx_L,
                screen->edgeAdjustFactorTx_H,
                cfg->Tx_Thd_noise_max,
                cfg->Tx_Thd_noise_min,
                cfg->Tx_Eng_Thd,
                cfg->Tx_Peak_Thd};
  return Axis{lcd->numRxLine,
              lcd->numRxPixel,
              lcd->sensorToPixelSpaceOffsetRxUm,
              lcd->sensorPitchRxUm,
              lcd->pixelPitchRxUm,
              lcd->sensorFlipX,
              screen->edgeAdjThreLowX,
              screen->edgeAdjThreHighX,
              screen->edgeAdjustFactorRx_L,
              screen->edgeAdjustFactorRx_H,
              cfg->Rx_Thd_noise_max,
              cfg->Rx_Thd_noise_min,
              cfg->Rx_Eng_Thd,
              cfg->Rx_Peak_Thd};
}

// Baseline following of one axis.
void follow_baseline(const int16_t* delta, int16_t* base, int32_t lines, uint16_t adjThd) {
  if (delta == nullptr || base == nullptr || lines <= 0 || lines > KORA_MAX_SENSOR_LINES) return;
  int16_t mx = INT16_MIN, mn = INT16_MAX;
  for (int32_t i = 0; i < lines; ++i) {
    mx = std::max(mx, delta[i]);
    mn = std::min(mn, delta[i]);
  }
  const int32_t thd = adjThd;
  // One line at or beyond the threshold freezes the whole axis, which keeps a touch that strong
  // out of the baseline. A threshold of 0 stops the following altogether.
  if (!(mx < thd && mn > -thd)) return;
  for (int32_t i = 0; i < lines; ++i) base[i] = wrap16(base[i] + (delta[i] >> 3));
}

}  // namespace

int16_t kora_self_cap_init(kora_self_cap_detect_type* det) {
  if (det != nullptr) std::memset(det, 0, sizeof(*det));
  return 0;
}

int16_t kora_self_cap_blob_extract(int16_t* p_sdata, kora_self_cap_blob_type* out, const kora_config_selfcap_type* cfg,
                                   const kora_config_lcd_type* lcd, const KORA_SCREEN* screen, int16_t TxRxFlag) {
  if (p_sdata == nullptr || out == nullptr || cfg == nullptr || lcd == nullptr || screen == nullptr) return 0;
  const Axis ax = axis_of(cfg, lcd, screen, TxRxFlag == 1);
  const int32_t n = ax.lines;
  if (n <= 0 || n > KORA_MAX_SENSOR_LINES || !(ax.sensorPitchUm > 0.0f) || !(ax.pixelPitchUm > 0.0f)) {
    TOUCH_LOG(3, "%s: unusable axis (%d lines)", "kora_self_cap_blob_extract", n);
    return 0;
  }

  // 1. Extremes (first index wins a tie).
  int16_t mx = p_sdata[0];
  int32_t pos = 0;
  for (int32_t i = 1; i < n; ++i)
    if (p_sdata[i] > mx) {
      mx = p_sdata[i];
      pos = i;
    }

  // 2. Noise threshold from the peak, within [min, max].
  const int32_t t = std::max(std::min<int32_t>(ax.noiseMax, mx >> 3), static_cast<int32_t>(ax.noiseMin));
  // The threshold is an eighth of the peak, capped by noiseMax, with noiseMin applied last so that
  // it wins a conflict. With limits 20 and 100, a peak of 400 gives 50, 4000 gives 100 and 80
  // gives 20. It is at least 0, so negative samples are cleared too.
  for (int32_t i = 0; i < n; ++i)
    if (p_sdata[i] < t) p_sdata[i] = 0;

  // 3. Only the run around the peak counts.
  bool cut = false;
  // The first zero on either side ends the run: 30 90 40 0 25 loses the 25, which would otherwise
  // pull the centroid.
  for (int32_t i = pos + 1; i < n; ++i) {
    if (p_sdata[i] == 0) cut = true;
    if (cut) p_sdata[i] = 0;
  }
  cut = false;
  for (int32_t i = pos - 1; i >= 0; --i) {
    if (p_sdata[i] == 0) cut = true;
    if (cut) p_sdata[i] = 0;
  }

  // 4. Length, energy and first moment, in 32 bits.
  int32_t length = 0, energy = 0, moment = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (p_sdata[i] > 0) ++length;
    energy += p_sdata[i];
    moment += i * p_sdata[i];
  }

  // 5. A blob needs energy: thresholds read as negative must not let a zero
  // energy through to the centroid.
  const int16_t engThd = static_cast<int16_t>(ax.engThd);
  const int16_t peakThd = static_cast<int16_t>(ax.peakThd);
  if (energy <= engThd || mx <= peakThd || energy <= 0) return 0;

  // 6. Centroid to panel pixels.
  const float c = static_cast<float>(moment) / static_cast<float>(energy);
  const float u = ax.sensorPitchUm / ax.pixelPitchUm;
  const float o = ax.offsetUm / ax.sensorPitchUm;
  float p = u * (o + c);
  if (ax.flip == 1) p = static_cast<float>(ax.screenLength - 1) - p;

  // 7. Edge correction.
  const float lo = static_cast<float>(ax.edgeLow >> 4);
  const float hi = static_cast<float>(ax.edgeHigh >> 4);
  // This runs after the flip, so the limits refer to final panel coordinates. Beyond a limit p
  // moves in proportion to its distance from it; a factor of 0 leaves p as it is.
  if (p < lo)
    p = p + 16.0f * ax.factorL * (lo - p);
  else if (p > hi)
    p = p + 16.0f * ax.factorH * (p - hi);

  // 8.
  out->peak = mx;
  out->energy = sat16(energy);
  out->length = static_cast<int16_t>(length);
  out->coordinate = float_to_s16(p);
  return 1;
}

void kora_self_cap_touch_extract(int16_t* pTxdata, int16_t* pRxdata, kora_self_cap_detect_type* det,
                                 const kora_config_selfcap_type* cfg, const kora_config_lcd_type* lcd,
                                 const KORA_SCREEN* screen) {
  if (det == nullptr || cfg == nullptr || lcd == nullptr || screen == nullptr) return;
  kora_self_cap_blob_type tx{}, rx{};
  const bool txFound = kora_self_cap_blob_extract(pTxdata, &tx, cfg, lcd, screen, 1) == 1;
  const bool rxFound = kora_self_cap_blob_extract(pRxdata, &rx, cfg, lcd, screen, 2) == 1;
  if (!txFound || !rxFound) {
    std::memset(det, 0, sizeof(*det));
    return;
  }
  // Saturates, since a wrap to 0 would send a long-held touch back into debounce.
  if (det->selfCap_touch_debounce_frame_cnt < UINT16_MAX) ++det->selfCap_touch_debounce_frame_cnt;
  // The count must exceed debounce_Thd: with 2, the third consecutive frame is the first one
  // reported.
  if (det->selfCap_touch_debounce_frame_cnt <= cfg->debounce_Thd) return;

  det->Self_Tx_blob = tx;
  det->Self_Rx_blob = rx;
  if (det->selfCap_touch_detected_frame_cnt < KORA_SELF_CAP_MAX_DETECTED_FRAMES) {
    ++det->selfCap_touch_detected_frame_cnt;
    // The first reported frame seeds the history and skips smoothing, which would otherwise pull
    // the position toward the cleared history's 0.
    if (det->selfCap_touch_detected_frame_cnt == 1) {
      det->Self_Tx_blob_history = tx;
      det->Self_Rx_blob_history = rx;
      return;
    }
  }
  // The weight is in sixteenths: with 4, a new 200 and a history of 160 give (800 + 1920) >> 4 =
  // 170, and 16 takes the new position as it is. The history keeps the smoothed value, so older
  // frames fade gradually.
  const int32_t w = cfg->smoothing_weight;
  det->Self_Tx_blob.coordinate = wrap16((w * tx.coordinate + (16 - w) * det->Self_Tx_blob_history.coordinate) >> 4);
  det->Self_Rx_blob.coordinate = wrap16((w * rx.coordinate + (16 - w) * det->Self_Rx_blob_history.coordinate) >> 4);
  det->Self_Tx_blob_history = det->Self_Tx_blob;
  det->Self_Rx_blob_history = det->Self_Rx_blob;
}

void kora_self_cap_baseline(const int16_t* pTxdata, const int16_t* pRxdata, int16_t* pTxdata_baseline,
                            int16_t* pRxdata_baseline, const kora_config_selfcap_type* cfg,
                            const kora_config_lcd_type* lcd) {
  if (cfg == nullptr || lcd == nullptr) return;
  follow_baseline(pTxdata, pTxdata_baseline, lcd->numTxLine, cfg->Tx_Baseline_Adj_Thd);
  follow_baseline(pRxdata, pRxdata_baseline, lcd->numRxLine, cfg->Rx_Baseline_Adj_Thd);
}

Bool kora_self_cap_has_touch(const kora_self_cap_detect_type* det) {
  return det != nullptr && det->selfCap_touch_detected_frame_cnt != 0 ? 1 : 0;
}

int16_t kora_self_cap_get_x(const kora_self_cap_detect_type* det) {
  return kora_self_cap_has_touch(det) ? det->Self_Rx_blob.coordinate : static_cast<int16_t>(-1);
}

int16_t kora_self_cap_get_y(const kora_self_cap_detect_type* det) {
  return kora_self_cap_has_touch(det) ? det->Self_Tx_blob.coordinate : static_cast<int16_t>(-1);
}
