// Self-capacitance lines: one value per Tx line and per Rx line. Each axis's
// line deltas are searched for a one-dimensional blob whose centroid becomes
// a panel coordinate (Tx lines give y, Rx lines give x); the two are debounced
// and smoothed into a position, and the line baselines follow slow drift while
// the lines are quiet.
#pragma once

#include <cstdint>

#include "kora_centroid.h"
#include "kora_config.h"

struct kora_self_cap_blob_type {
  int16_t peak;        // largest line delta
  int16_t energy;      // sum of the blob's deltas (saturated to 16 bits)
  int16_t length;      // lines in the blob
  int16_t coordinate;  // position along the axis, pixels
};

struct kora_self_cap_detect_type {
  kora_self_cap_blob_type Self_Tx_blob;
  kora_self_cap_blob_type Self_Rx_blob;
  kora_self_cap_blob_type Self_Tx_blob_history;
  kora_self_cap_blob_type Self_Rx_blob_history;
  uint16_t selfCap_touch_detected_frame_cnt;  // frames with a reported touch, at most 10000
  uint16_t selfCap_touch_debounce_frame_cnt;  // consecutive frames with a blob on both axes
};

inline constexpr uint16_t KORA_SELF_CAP_MAX_DETECTED_FRAMES = 10000;

// The algorithm's self-capacitance record.
extern kora_self_cap_detect_type self_cap_detector;

// Clears the record; 0.
int16_t kora_self_cap_init(kora_self_cap_detect_type* det);

// One frame from the Tx and Rx line deltas (modified: samples outside each
// blob become 0). A null line array counts as no blob on that axis.
void kora_self_cap_touch_extract(int16_t* pTxdata, int16_t* pRxdata, kora_self_cap_detect_type* det,
                                 const kora_config_selfcap_type* cfg, const kora_config_lcd_type* lcd,
                                 const KORA_SCREEN* screen);

// Blob along one axis: TxRxFlag 1 the Tx axis, any other value the Rx axis.
// 1 with *out filled, or 0 (*out untouched) when there is no blob, the blob
// has no energy, or the axis geometry is unusable.
int16_t kora_self_cap_blob_extract(int16_t* p_sdata, kora_self_cap_blob_type* out, const kora_config_selfcap_type* cfg,
                                   const kora_config_lcd_type* lcd, const KORA_SCREEN* screen, int16_t TxRxFlag);

// Baseline following per axis while all of its deltas lie within
// +/- Baseline_Adj_Thd: each baseline moves by delta >> 3.
void kora_self_cap_baseline(const int16_t* pTxdata, const int16_t* pRxdata, int16_t* pTxdata_baseline,
                            int16_t* pRxdata_baseline, const kora_config_selfcap_type* cfg,
                            const kora_config_lcd_type* lcd);

Bool kora_self_cap_has_touch(const kora_self_cap_detect_type* det);
// Rx (x) and Tx (y) coordinate of the reported touch, -1 without one.
int16_t kora_self_cap_get_x(const kora_self_cap_detect_type* det);
int16_t kora_self_cap_get_y(const kora_self_cap_detect_type* det);
