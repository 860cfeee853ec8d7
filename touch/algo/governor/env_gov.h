// Environment governor: keeps the AFE on an operating point where the noise
// that a touching finger couples into the panel stays low. It is told every
// frame how noisy the frame was; when the noise rises it runs a frequency
// search (one noise-sensing frame per candidate operating point), picks the
// quietest and asks for it, if need be only after the finger has lifted; when
// the environment is clean again it probes the default operating point and
// returns to it. It never talks to the AFE: its requests go out through
// env_process_output_type, and it recognises from the setting reported with
// later frames whether a request has taken effect.
//
// It also keeps a long-term estimate of the noise on the operating point in
// use and the noise category derived from it (curNoiseCat), which signal
// conditioning and the detection pipeline read.
#pragma once

#include <cstdint>

#include "env_gov_types.h"
#include "afe_hal.h"
#include "kora_config.h"
#include "kora_helpers.h"

inline constexpr uint16_t MAX_NUM_AFE_OP_PT_PER_CLASS = 8;
inline constexpr int ENV_GOV_CNSV_BUFFER_SIZE = 60;
// Ten minutes of 120 Hz ticks: the oldest sample of a reliable estimate is younger.
inline constexpr uint32_t ENV_GOV_LT_NOISE_MAX_AGE_120HZ = 72000;
// A request not carried out is repeated after this many unexpected frames.
inline constexpr uint32_t ENV_GOV_UNEXPECTED_FRAMES_BEFORE_REREQUEST = 10;

enum env_internal_state_type : uint8_t {
  ENVGOV_STABLE = 0,
  FREQ_SEARCH = 1,
  WAIT_UNTIL_NO_TOUCH = 2,
  SWITCH_TO_SELECTED_OP_PT_HYBRID = 3,
  FORCE_FREQ_SEARCH = 4,
  PROBE_DEFAULT_OP_PT = 5,
};

// Long-term noise estimate of one operating point.
struct noise_est_info_type {
  Bool bReliable;
  uint16_t numFramesUsedForEst;
  uint16_t ns;                  // largest noise value in the ring
  uint32_t time_in_120Hz;       // when ns was seen
  AfeHalOpPtIndexType afe_opi;  // operating point of the estimate; 0xFFFF: none
};

struct cnsv_buff_elem {
  int16_t cnsv;     // noise value
  uint32_t t120Hz;  // its time
};

struct env_gov_type {
  // Settings copied at reset.
  Bool enabled;
  Bool AutoSwitchToDefaultOpPt_enabled;
  Bool wait_until_no_touch_enable;
  int numRxLine;
  int numBackgroundScanLine;
  uint16_t numActiveNoiseModes;  // 1 or 2
  afe_hal_power_mode_capability activePowerModeSpec;
  uint16_t numOpPtsInFirstNoiseMode;
  uint16_t defaultAfeOpPtClass;
  uint16_t defaultAfeOpPt;
  uint32_t noiseThreshSwitchNoiseMode;
  uint32_t noiseThreshTriggerFreqSearch;
  uint32_t threshSwitchToLowerOpPtClass;
  uint32_t threshSwitchToDefaultOpPt;
  uint32_t minGapBetweenFreqSearch;  // 120 Hz ticks
  int32_t touchThresh;
  int32_t noTouchThresh;
  uint16_t noTouchBaselineScoreThresh;
  uint16_t earlyFreqSearchEndThresh;
  uint16_t immediateOpChangeNoiseThresh;
  float significantNoiseChangePercent;
  uint16_t minSignificantNoiseChangeThresh;
  uint16_t ultraNoiseThreshold;
  uint16_t highNoiseThreshold;
  uint16_t mediumNoiseThreshold;
  uint16_t lowNoiseThreshold;

  // Machine.
  env_internal_state_type state;
  uint32_t numUnexpectedFrames;
  Bool fDropFrame;
  afe_hal_noise_mode curNoiseMode;
  afe_hal_noise_mode curNoiseModeBeforeProbe;
  Bool bAtLowerApPtClass;

  // Search.
  Bool fFreqSearchTriggered;
  uint32_t timeLastFreqSearchTriggered;
  uint32_t timeLastFreqSearchOrDefaultOpPtAttempted;
  AfeHalOpPtIndexType* pProbedOpPtList;  // probeListCapacity entries
  uint16_t numProbedOpPt;
  uint16_t curProbedOpPtIndex;
  AfeHalOpPtIndexType curProbedOpPt;
  uint16_t numScannedOpPtsInBatchFreqSearch;
  Bool freqSearchStart;
  uint32_t minSensedNoiseStrength;
  AfeHalOpPtIndexType selectedOpPt;
  AfeHalOpPtIndexType preFreqSearchOpPt;
  AfeHalOpPtIndexType waitUntilNoTouchOpPt;

  // Reference noise of the last search.
  Bool bRefNoiseStrengthReliable;
  uint16_t refNoiseStrength;
  AfeHalOpPtIndexType opPtForRefNoiseEst;
  uint16_t noiseChangeThresh;

  // Long-term noise of the operating point in use.
  noise_est_info_type curLtNoiseEstFromCnsl;
  CircularBufferDescriptor cbdCnsv;
  cnsv_buff_elem* pCnsvBuffer;  // ENV_GOV_CNSV_BUFFER_SIZE entries
  kora_charger_noise_level_type curNoiseCat;

  // Size of the probe list, fixed at create.
  uint16_t probeListCapacity;
  // Operating point of the last hybrid frame, and the one in force when a
  // search was forced: a forced search compares its choice with it and
  // returns to it while waiting for no touch.
  Bool bLastHybridOpPtValid;
  AfeHalOpPtIndexType lastHybridOpPt;
  Bool bForcedFromOpPtValid;
  AfeHalOpPtIndexType forcedFromOpPt;
};

typedef env_gov_type* env_handle_type;

// Allocates and initialises a governor for the active power mode's capability.
// 0, or -1 (points per class not 1 to 8, no memory).
int env_gov_create(env_handle_type* pHandle, const kora_config_type* config);
// Loads the settings and returns to ENVGOV_STABLE without a request to the
// AFE. Search history, reference noise and long-term estimate survive. 0, or -1.
// A refused layout leaves every setting as it was.
int env_gov_reset(env_handle_type handle, const kora_config_type* config);
// The layout checks of env_gov_reset alone (logged the same way); 0, or -1.
int env_gov_check(env_handle_type handle, const kora_config_type* config);
// Frees the governor and clears *pHandle; always 0.
int env_gov_destroy(env_handle_type* pHandle);
// Switches the governor on or off; refused (-1 with *msg set) during a search.
int env_gov_enable(env_handle_type handle, Bool e, const char** msg);
// Starts a search at the next frame, whatever the state; refused while disabled.
int env_gov_force_freq_search(env_handle_type handle, const char** msg);
// One step of the state machine; always 0.
int env_gov_process(env_handle_type handle, const env_process_input_type* in, env_process_output_type* out);
// Noise strength of a noise-sensing frame: the largest deviation of a sample
// from its Rx column's mean. 0 when the frame has no rows or columns.
uint32_t env_gov_process_noise_sensing_frame(const kora_charger_noise_info_internal_type* info);
// Removes each background-scan row's lower median (in the caller's buffer);
// the frame's noise is the largest absolute sample left. Updates the long-term
// estimate and the noise category; returns the frame's noise.
uint16_t UpdateNoiseEstFromCnsl(env_gov_type* gov, kora_raw_data_type* bgRows, int16_t frameMaxAbsVal, int idxMaxAbsVal,
                                uint32_t timeIn120Hz, const env_afe_setting_type* setting);
// As above from a ready list of per-line noise strengths.
uint16_t UpdateNoiseEstFromStNoiseStrength(env_gov_type* gov, const int16_t* lineNoise, int16_t frameMaxAbsVal,
                                           uint32_t timeIn120Hz, const env_afe_setting_type* setting);
