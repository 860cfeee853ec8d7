// Per-frame steps that signal conditioning runs on the delta image after the
// baseline has been subtracted: the slow tracking of the baseline while
// nothing touches the panel, the temperature-shock detector and the faster
// correction that follows a shock, the temporal noise filter that averages
// and smooths frames by noise category (and may drop a frame), and the
// rectangle detector that keeps a rectangular object from being taken for a
// broken baseline.
//
// State lives in the runtime record tr and in the module buffers image,
// raw_image, baseline and scratch (kora_types.h).
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_types.h"

// True on every k-th frame of the frame counter (k a power of two; the
// counter's low bits are all zero).
inline bool kora_frame_tick(uint16_t count, uint16_t k) {
  return (static_cast<uint32_t>(count) & (static_cast<uint32_t>(k) - 1u)) == 0;
}

// BaselineControlFlag bits, rebuilt by every baseline update.
inline constexpr uint8_t KORA_BCF_TOUCH = 1;       // delta maximum above ThreshVal
inline constexpr uint8_t KORA_BCF_NEG_TOUCH = 2;   // minimum below touchDetection.negativeTouchThd
inline constexpr uint8_t KORA_BCF_ABOVE_PTHD = 4;  // maximum above pthd
inline constexpr uint8_t KORA_BCF_BELOW_NTHD = 8;  // minimum below nthd

// Temperature-shock regions: up to 8 row bands by 6 column bands.
inline constexpr int KORA_TEMP_SHOCK_ROW_BANDS = 8;
inline constexpr int KORA_TEMP_SHOCK_COL_BANDS = 6;
inline constexpr int KORA_TEMP_SHOCK_REGIONS = KORA_TEMP_SHOCK_ROW_BANDS * KORA_TEMP_SHOCK_COL_BANDS;

// Baseline shifts beyond this leave nothing of a 16-bit difference; larger
// time constants are held here (the baseline then stands still).
inline constexpr uint32_t KORA_BASELINE_MAX_SHIFT = 31;

// Normal baseline tracking; fills out.max/min/posMax/posMin and
// BaselineControlFlag.
void update_baseline(int16_t* image, signal_conditioning_output_type* out, kora_config_type* config);
// Correction after a temperature shock: every delta below ThreshVal / 2
// moves the baseline by a fraction of itself.
void update_baseline_TempShock(int16_t* image, signal_conditioning_output_type* out, kora_config_type* config);
// Detector over the Row x Col delta samples of `image`; sets
// Temp_shock_happened when enough consecutive frames show a hot (or cold)
// region.
void TemperatureShockProcess_v2(uint8_t tp_debounce, uint16_t det_thd, uint16_t det_cnt, uint16_t finger_thd,
                                uint16_t palm_thd, uint16_t cnt_thd);
// 0 keeps the frame, -1 drops it (average not ready, or a noise level of 6 or
// more). numNodes is held to the frame buffers' size.
int temporal_filter_noise(int16_t* image, int numNodes, uint8_t level, kora_config_type* config);

// True when the Row x Col image holds one large rectangular object.
// Detection runs only when rect_config.enableRectangularDetection is set;
// otherwise the answer is false.
Bool ifRectangular(const int16_t* image, kora_config_rectangular_config_type rect_config);
Bool ifRectangularSub(const int16_t* image, uint8_t row, uint8_t col, int16_t recMax, int16_t recMin, int16_t restMax,
                      int16_t restMin, uint8_t lenInRow, uint8_t restThre, uint8_t recRowThre, uint8_t recColThre);

// Pixels of the n samples above thd, or below it when `below` is set.
uint16_t ComparePixelsWithThd(int16_t* image, uint16_t n, int16_t thd, uint8_t below);
// scratch = image x 2 over PixelNum samples, then baseline += scratch
// (Recover_TryResetBaseline: baseline -= scratch), 16-bit wrapping.
void TryResetBaseline(void);
void Recover_TryResetBaseline(void);

// Start state of the detector (counters, hold-offs, region partition).
void kora_baseline_update_reset(void);
