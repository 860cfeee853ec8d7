// Records through which the environment governor meets the rest of the
// algorithm: the per-frame noise information of the detection pipeline, the
// governor's per-frame input, and its per-frame output (the AFE setting it
// requests), which kora_output_type carries to the framework.
#pragma once

#include <cstdint>

#include "kora_config.h"

// One raw AFE sample.
typedef int16_t kora_raw_data_type;

// Noise category of the operating point in use.
enum kora_charger_noise_level_type : uint8_t {
  KORA_CHARGER_NOISE_LEVEL_CLEAN = 0,
  KORA_CHARGER_NOISE_LEVEL_LOW = 1,
  KORA_CHARGER_NOISE_LEVEL_MEDIUM = 2,
  KORA_CHARGER_NOISE_LEVEL_HIGH = 3,
  KORA_CHARGER_NOISE_LEVEL_ULTRA = 4,
};

// Scan modes of a requested setting and frame types of the noise information.
inline constexpr AfeHalScanMode ENV_SCAN_MODE_HYBRID = 2;
inline constexpr AfeHalScanMode ENV_SCAN_MODE_NOISE_SENSING = 16;
inline constexpr AfeHalFrameType ENV_FRAME_TYPE_HYBRID = 2;
inline constexpr AfeHalFrameType ENV_FRAME_TYPE_NOISE_SENSING = 16;

// Noise information of one frame, filled by the detection pipeline (and, for
// noise-sensing frames, by touch_processing_noise_sensing_data).
struct kora_charger_noise_info_internal_type {
  char chargerNoiseType;
  char confidenceOnEstimation;
  char confidenceOnNsr;
  float noiseToSignalRatio;
  float prefilteringNoiseToSignalRatio;
  int32_t signalLevel_Q;
  int32_t filteredChargerNoiseMaxLevel_Q;
  int idxBestFilter;
  int* pNoisyRxLineId;
  int numNoisyRxLine;
  char hasNoiseTouch;
  uint16_t stNoiseEstFromBscan;  // the frame's noise strength from the background scan
  kora_charger_noise_level_type chargerNoiseCat;
  Bool ext_common_mode_noise_detected;
  AfeHalFrameType frameType;  // 2 hybrid, 16 noise sensing
  int32_t* frameData_Q;
  int32_t maxVal;
  int32_t minVal;
  int idxMaxVal;
  int idxMinVal;
  kora_raw_data_type* rawData;  // row after row
  int numRxLineNoiseSensing;    // samples per row
  int numTxLineNoiseSensing;    // rows
  int32_t* lNoiseSensingDataBuf;
  Bool afeOperatingPointChange;
  Bool applyTemporalFiltering;
};

// The governor's input for one frame.
struct env_process_input_type {
  uint32_t timeIn120Hz;    // the algorithm's clock in 120 Hz ticks
  int32_t frameMaxAbsVal;  // largest absolute value of the conditioned frame
  kora_charger_noise_info_internal_type algoNoiseInfo;
  env_afe_setting_type currentAfeSetting;  // what the AFE reported for this frame
  uint16_t curFrameBsScore;                // baseline score of the frame
};

enum afe_setting_change_indicator_type : uint8_t {
  AFE_SETTING_NO_CHANGE = 0,
  AFE_SETTING_TO_REQUESTED_SETTING = 1,
  AFE_SETTING_TO_NOISE_SENSING_ALL = 2,
};

inline constexpr int ENV_MAX_SCANNED_OP_PTS_IN_BATCH = 8;

// The governor's output for one frame (envOutput of kora_output_type).
struct env_process_output_type {
  Bool fRequestDropFrame;
  afe_setting_change_indicator_type afeSettingChangeInd;
  env_afe_setting_type requestedAfeSetting;
  uint16_t numNoiseSensingFramePerFreq;  // not written by the governor
  uint16_t numScannedOpPtsInBatchFreqSearch;
  AfeHalOpPtIndexType scannedOpPtsInBatchFreqSearch[ENV_MAX_SCANNED_OP_PTS_IN_BATCH];
};
