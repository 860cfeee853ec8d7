// The detection and tracking pipeline's context record and its entries: the
// record TOUCH_INTERNAL_TEST_SET that kora_handle_type points to (it embeds
// the state of every pipeline module and a few members of the front end),
// its creation, destruction and module reset, and the per-frame processing
// that turns one conditioned image into the touch output record.
//
// One pipeline per process: the selected touch map, the last output record
// and the back-end filter record are file-scope state.
#pragma once

#include <cstdint>

#include "env_gov.h"
#include "env_gov_types.h"
#include "kora_centroid.h"
#include "kora_charger_noise.h"
#include "kora_config.h"
#include "kora_debounce.h"
#include "kora_dejitter.h"
#include "kora_frame_data_filtering.h"
#include "kora_gmm.h"
#include "kora_grip_gsr.h"
#include "kora_helpers.h"
#include "kora_hover.h"
#include "kora_iir_filter3.h"
#include "kora_rest_filter.h"
#include "kora_mhype.h"
#include "kora_mlev.h"
#include "kora_normalization.h"
#include "kora_opt_thresh.h"
#include "kora_report_rate.h"
#include "kora_shape_analysis.h"
#include "kora_spikes.h"
#include "kora_streaks.h"
#include "kora_touch_map.h"
#include "kora_types.h"
#include "kora_upsampling.h"
#include "kora_visualization.h"

inline constexpr uint16_t KORA_PIPELINE_MAGIC = 5412;

// Baseline bookkeeping of the front end kept in the context; the pipeline
// writes it on frames whose selected map holds touches.
struct Base_Struct {
  Bool hasLastTouch;
  uint32_t lastTouchTime;  // T of the latest such frame
};

struct TOUCH_INTERNAL_TEST_SET {
  uint16_t magic;           // KORA_PIPELINE_MAGIC while valid
  kora_config_type config;  // private copy; every reset reads it
  uint8_t* ucWorkImage;     // numTxLine x numRxLine class map of the optimal threshold
  int32_t* lPingRaw;        // the frame in Q4; first quarter of the image block
  int32_t* lPingSpatialFiltered;
  int32_t* lPingTemporalFiltered;
  int32_t* lPingAsCame;           // the frame as it came, kept when the streaks take samples out of it
  int32_t* lNoiseSensingDataBuf;  // numTxLineNoiseSensing values
  uint32_t numBytesHybridFrame;   // 2 x numRxLine x (numTxLine + numBackgroundScanLine)
  AfeHalOpPtIndexType prevMutualCapOpPtIndex;
  mlev_t ml_cc;
  gmm_internal_obj_t gmmIntObj;
  uint32_t T;  // 120 Hz ticks, advanced by the front end
  int32_t nIDs;
  int32_t nIDs_stylus;
  UpsamplingStructType Upsampling;
  OptThresh_Struct OptThreshParms;
  kora_iir_filter3 iir_filter3;
  Base_Struct base_struct;
  TOUCH_DEBOUNCE_TYPE deBnce;
  kora_centroid_conncomp conncomp;
  KORA_SCREEN screen;
  Bool first_sample;  // 1 until the first frame that is not dropped
  Bool bAreaDetected;
  Bool bMaxValTooHigh;
  kora_hysteresis_type area_detection_hyst;
  kora_hysteresis_type maxVal_too_high_hyst;
  kora_frame_data_filtering_info_type frameDataFiltering;
  kora_report_rate_type rr;
  kora_mhype_struct mHype;
  kora_charger_noise_handler_type chargerNoiseHandler;
  kora_shape_iir_filter_info_type shapeIntData;
  kora_dejitter_info_type dejitterData;
  kora_rest_filter restFilter;
  kora_spike_history spikeHistory;  // its frames in lPingSpatialFiltered and lPingTemporalFiltered, by turns
  kora_streak_memory streakMemory;
  env_handle_type handleEnvGov;
  kora_hover_rejection_type hoverRejection;
  kora_normalization_type imageNormalization;
  kora_visualization_state_type visualization;  // the visualization bookkeeping fields, in order
  Bool bDisableTouchReport;
  GRIP_GSR_Object GripGSRObject;
  uint64_t timeUsLastFrame;
  Bool validTimeUsLastFrame;
};

// ---- lifecycle (kora_pipeline.cpp) ----

// Creates the context from the caller's configuration (which it copies).
// 0 with *handle set, or -1 with *handle null and nothing left allocated.
int32_t touch_processing_modules_init(const kora_config_type* config, kora_handle_type* handle);
// 0, or -1 (logged "kora_destroy failed") for a null handle or a record that
// is not valid.
int32_t touch_processing_modules_destroy(kora_handle_type handle);
// kind: kora_reset_kind. arg is read only for KORA_RESET_TOOL_UP (the
// identifier). 0, or -1 when the governor refused the configuration's layout
// (every other module is reset all the same).
int32_t kora_reset_core(kora_handle_type handle, int32_t kind, const int32_t* arg);

// ---- one frame (kora_touch_processing.cpp) ----

// One conditioned frame (SC_out->output_image) into *output. 0, or -1 for bad
// arguments, a frame whose stages failed, or more touches than maxTouch.
int32_t touch_processing(kora_handle_type handle, const kora_input_type* input, kora_touch_output_type* output,
                         signal_conditioning_output_type* SC_out,
                         kora_charger_noise_info_internal_type* pChargerNoiseInfo);
// Fills the governor's input for a noise-sensing frame. 0, or -1 for null
// arguments.
int32_t touch_processing_noise_sensing_data(kora_handle_type handle, const kora_input_type* input,
                                            env_process_input_type* output);
void TouchDebugging(kora_handle_type handle, kora_touch_output_type* output, int32_t noiseFlag, uint32_t Tstart);
// Swaps row r with row 29 - r of 30 rows of 20 samples. 0, or -1 for null.
int32_t kora_raw_data_flip_vertical(kora_raw_data_type* rawData);
Bool isChargerNoiseSignificant(kora_charger_noise_level_type level);

// Copy of the latest output record; it outlives the context.
extern kora_touch_output_type prev_output;
extern Bool prevOutputNotInitialized;
// The touch map selected by the latest frame whose selection completed, or
// null (none since the context was created).
const KORA_TOUCH_IDMAP* touch_processing_selected_map(void);
// Forgets the selected map (creation and destruction call it).
void touch_processing_forget_selected_map(void);
