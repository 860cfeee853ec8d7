// Shape analysis: contact area, major and minor axis and orientation of each
// reported touch, from the image moments of its blob. The moments are
// smoothed per identifier with a recursive filter and turned into an ellipse;
// one shape record is written for every sample the back-end record holds for
// the touch in this frame.
#pragma once

#include <cstdint>

#include "env_gov_types.h"
#include "kora_befilters.h"
#include "kora_config.h"
#include "kora_touch_map.h"

struct mlev_t;

inline constexpr int32_t KORA_SHAPE_NUM_IDS = 20;
// Shape written when none is computed.
inline constexpr int32_t KORA_SHAPE_DEFAULT_AREA = 255;

struct kora_shape_iir_filter_info_type {
  Bool enabled;
  int32_t areaFactor;     // 1..256
  int32_t iirGroupDelay;  // 1..7: weight of the old value, in eighths
  Bool idInitialized[KORA_SHAPE_NUM_IDS];
  int64_t M00Prev[KORA_SHAPE_NUM_IDS];
  int64_t M10Prev[KORA_SHAPE_NUM_IDS];
  int64_t M01Prev[KORA_SHAPE_NUM_IDS];
  int64_t M11Prev[KORA_SHAPE_NUM_IDS];
  int64_t M20Prev[KORA_SHAPE_NUM_IDS];
  int64_t M02Prev[KORA_SHAPE_NUM_IDS];
};

// Zeroes the record and copies the settings. 0, or -1 for null arguments.
int32_t kora_shapeAnalysis_init(kora_shape_iir_filter_info_type* s, const kora_config_shape_analysis_type* cfg);
// Forgets every identifier's filter and copies the settings again. 0 or -1.
int32_t kora_shapeAnalysis_reset(kora_shape_iir_filter_info_type* s, const kora_config_shape_analysis_type* cfg);
// One frame: the shapes of every listed, not dropped identifier with samples.
// swap_axes is lcd.coordSwapXY. 0, or -1 for null arguments.
int32_t kora_shapeAnalysis_process(kora_shape_iir_filter_info_type* s, const KORA_TOUCH_IDMAP* touchMap,
                                   KORA_BEFilters* pBEf, const mlev_t* mlcc_data,
                                   kora_charger_noise_level_type chargerNoiseLev, Bool swap_axes);
// Frees a record that was allocated on its own with MM_malloc (never one
// embedded in another record). 0, or -1 (logged) for null.
int32_t kora_shapeAnalysis_destroy(kora_shape_iir_filter_info_type* s);
