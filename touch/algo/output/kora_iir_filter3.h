// Adaptive IIR coordinate filter: a first-order recursive low-pass per touch
// identifier whose latency adapts every sample. A resting or creeping touch is
// smoothed hard, a fast one passes almost unfiltered. It filters the frame's
// samples of the back-end record in place. A companion routine keeps a
// per-identifier estimate of the squared touch speed.
#pragma once

#include <cstdint>

#include "env_gov_types.h"
#include "kora_befilters.h"
#include "kora_config.h"
#include "kora_touch_map.h"

struct KORA_SCREEN;

inline constexpr int32_t KORA_IIR_NUM_IDS = 20;
inline constexpr int32_t KORA_IIR_NSR_BUCKETS = 10;
inline constexpr int32_t KORA_IIR_WINDOW = 8;

struct IIR_FILT_STRUCT3 {
  int firstTimeFlag;  // non-zero: the next sample starts the filter afresh
};

struct TouchVelocityEstimator {
  char hasVelEstimation;
  uint32_t lastEstVelSquare;
  uint32_t lastTouchTime;
  int lastTouchX;  // -100 when there is none
  int lastTouchY;
};

struct kora_iir_filter3 {
  IIR_FILT_STRUCT3 iir_output[KORA_IIR_NUM_IDS];
  Bool enabled;
  KORA_SCREEN* screen;  // kept, not used
  TouchVelocityEstimator touchVelEstimator[KORA_IIR_NUM_IDS];
  char hasTouchVelEstimation;
  uint32_t lastMaxEstTouchVelSquare;
  uint32_t lastMaxEstTouchVelTime;
  uint32_t groupDelayThreshMultiplierQ4[KORA_IIR_NUM_IDS];  // motion scale g, 0 means 16
  uint32_t groupDelayLong;
  uint32_t groupDelayMedi;
  uint32_t groupDelayShrt;
  float pastNSR;
  float nsrEwmaFilterWeight;
  int nsrNumBucket;
  float* nsrBucketNSRValue;  // KORA_IIR_NSR_BUCKETS lower bounds (owned)
  int* nsrBucketIIRLevel;    // minimum latency per bucket (owned)
};

struct ComplexShort {
  int16_t x, y;
};

struct ComplexInt {
  int32_t x, y;
};

// Per-identifier sample window (module state).
struct STRUCT_PP {
  int64_t sum_xy, sumx, sumy, sum_xx, sum_yy;  // cleared, not otherwise used
  int win_pointer;                             // samples since the identifier's first
  int nData;
  int resetFlag;
  ComplexShort winBuffer[KORA_IIR_WINDOW];  // last 8 input samples
  ComplexInt lastIIROutput;                 // filter state, Q4
  short IIR_latency;
};

// Stores the screen and allocates the bucket tables; clears the module's
// windows. 0, or -1 (nothing left allocated).
int kora_iir_filter3_create(kora_iir_filter3* f, KORA_SCREEN* screen);
// 0, or -1 for a null record or group.
int kora_iir_filter3_reset(kora_iir_filter3* f, const kora_config_output_linearity_iir_type* cfg);
// When enabled, clears the speed estimator of id. 0, or -1 for a null record
// or an id outside 0..19.
int kora_iir_filter3_reset_id(kora_iir_filter3* f, int id);
// Frees the bucket tables (null-safe, may be called twice).
void kora_iir_filter3_destroy(kora_iir_filter3* f);
// Filters the frame's samples of pBEFilt in place; the noise level is not
// used. 0, or -1 for null arguments.
int kora_iir_filter3_process(kora_iir_filter3* f, const KORA_TOUCH_IDMAP* touch,
                             kora_charger_noise_level_type noiseLevel, float noiseToSignalRatio,
                             KORA_BEFilters* pBEFilt);
// Updates the speed estimates from kora_filtered_touches. 0, or -1 for null
// arguments.
int kora_iir_filter3_touch_velocity_estimate_process(kora_iir_filter3* f, const KORA_TOUCH_IDMAP* touch,
                                                     unsigned int t);

// One sample of identifier ID (0..19) through its window and filter. An ID
// outside 0..19 returns the sample unchanged.
ComplexShort PostProcessing(ComplexShort pointIn, int ID, char newIDFlag, unsigned int groupDelayThreshMultiplierQ4,
                            int chargerNoiseRequestedIIRLevel);
ComplexShort AdptiveIIR_Filtering(ComplexShort pointIn, int ID, char newIDFlag,
                                  unsigned int groupDelayThreshMultiplierQ4, int chargerNoiseRequestedIIRLevel);
ComplexShort IIR_Filtering(ComplexShort pointIn, ComplexInt* lastIIROutput, int IIR_latency);
// Stores the sample into the window as PostProcessing does and returns it.
ComplexShort AdaptiveWindow(ComplexShort pointIn, int ID, char newIDFlag);

float nsrEwmaFiltering(kora_iir_filter3* f, float noiseToSignalRatio);
// Minimum latency for a smoothed ratio: the first bucket whose bound it
// reaches, 1 when none.
int nsrValueBucketing(const kora_iir_filter3* f, float nsr);
void UpdateTouchVelocityEstimator(TouchVelocityEstimator* e, int x, int y, uint32_t t, uint32_t* pMaxVelSquare,
                                  char* pHasEstimate);
void ResetTouchVelocityEstimator(TouchVelocityEstimator* e);
