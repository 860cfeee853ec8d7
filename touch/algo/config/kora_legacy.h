// The records the front end keeps from the older touch engine: the runtime
// record touch_runtime (tr) shared by signal conditioning and finger
// extraction, the configuration record touch_config (tc), the configuration
// load that fills both from kora_config_type, and the display filter.
#pragma once

#include <cstdint>

#include "kora_config.h"

inline constexpr int KORA_LEGACY_MAX_BLOBS = 40;
// Candidate list of the display filter: a panel line may hold at most this many samples.
inline constexpr int KORA_DISPLAY_FILTER_MAX_LINE = 52;
// Most candidates of a line-stage median.
inline constexpr int KORA_DISPLAY_FILTER_MAX_ROW_CANDIDATES = 40;

enum BASELINE_MODE : uint8_t {
  BASELINE_OFF = 0,
  FIXED_BASELINE = 1,
  ADAPTIVE_BASELINE = 2,
};

enum touch_mode_t : uint8_t {
  LEGACY_MODE = 0,
  AUTO_MODE = 1,
  FINGER_MODE_ONLY = 2,
  STYLUS_GLOVE_MODE = 3,
  TOUCH_MODE_MAX = 4,
};

enum event_state : uint8_t {
  NO_EVENT = 0,
  PRE_EVENT = 1,
  NO_PRE_EVENT = 2,
  POTENTIAL_EVENT = 3,
  EVENT = 4,
  POST_EVENT = 5,
};

enum water_det_t : uint8_t {
  NO_WATER = 0,
  WATER_DETECTED = 1,
};

enum chip_type_t : uint8_t {
  CHIP_KA01 = 0,
  CHIP_KB35 = 1,
  CHIP_KA02 = 2,
  CHIP_KA04 = 3,
  CHIP_UNKNOWN = 4,
};

struct PIXEL_LOCATION_T {
  int32_t x;
  int32_t y;
};

struct linear_compensation {
  uint8_t start_value;
  uint8_t table[KORA_EDGE_LUT_SIZE];
};

struct touch_runtime {
  // Noise and tracking.
  uint16_t stNoiseEstFromBscan;
  uint32_t pTrackThreshold;   // tracking threshold x 4096
  int16_t Sensitivity_level;  // 0 or 1: the display filter's shift
  // Baseline state.
  uint16_t FrameAfterBaselineReset;
  BASELINE_MODE Baseline_Mode;
  uint16_t BaselineFactor;
  uint8_t ImageProcessDone;
  uint8_t nlen;
  uint16_t Temp_shock_happened;
  uint16_t Temp_shock_counter;
  uint16_t Temp_Shock_type;
  uint16_t Baseline_Score;
  uint16_t Curr_Baseline_Score;
  uint16_t Baseline_Score_Min;
  uint16_t currBaselineScoreCount;
  uint16_t abnormalBaselineScoreCount;
  uint8_t baseline_reset_flag;
  // Geometry.
  uint16_t Row;
  uint16_t Col;
  uint16_t numBackgroundScanLine;
  uint16_t PixelNum;
  uint16_t PixelNNoiseNum;
  uint16_t TotalElemNumInHybridFrame;
  int16_t X_Range;  // bit 15 marks a flipped axis
  int16_t Y_Range;
  // Work buffers and blob features of finger extraction.
  int16_t* clipMap;
  int8_t* Blob_Image;
  int16_t* blob_image_to_send;
  int16_t* AvgImage;
  int8_t BlobTrackID[KORA_LEGACY_MAX_BLOBS];
  int16_t BlobPeak[KORA_LEGACY_MAX_BLOBS];
  int16_t tot_pixels_around_peak[KORA_LEGACY_MAX_BLOBS];
  int16_t Blob_max_mut_to_fringe_ratio[KORA_LEGACY_MAX_BLOBS];
  int16_t Blob_sum_mut_to_fringe_ratio[KORA_LEGACY_MAX_BLOBS];
  PIXEL_LOCATION_T BlobPeakLoc[KORA_LEGACY_MAX_BLOBS];
  int16_t BlobPixelCount[KORA_LEGACY_MAX_BLOBS];
  int32_t Finger_9Pix_3maxSum[KORA_LEGACY_MAX_BLOBS];
  // Coordinate scaling.
  int16_t X_Max;
  int16_t Y_Max;
  uint16_t X_scalefactor;
  uint16_t Y_scalefactor;
  int16_t Max_Peak;
  uint16_t Max_Pixel;
  event_state palm_state;
  uint32_t noisy_pTrackThreshold;
  uint16_t Count_Frame_Ready_Int;  // low 16 bits of the frame counter
  // Report modes and thresholds.
  int16_t TouchRptMode;
  int16_t TouchRawRptMode;
  int16_t pthd;
  int16_t nthd;
  int16_t ThreshVal;
  // Flags.
  uint8_t TouchdetectFlag;
  uint8_t BaselineControlFlag;
  uint8_t GripIndicator;
  uint8_t WaterIndicator;
  int16_t* Hist_Image_Part2;
  int8_t Noise_Category;  // 0 clean, higher when noisier
  int8_t CurIndex;
  water_det_t water_flag;
  water_det_t curr_water_flag;
  touch_mode_t touch_mode;
  touch_mode_t prev_touch_mode;
  linear_compensation* comp_x;
  linear_compensation* comp_y;
  uint32_t debug_mask;
  int16_t* row_medians;
  int16_t* col_medians_0;
  int16_t* col_medians_1;
  uint16_t tf_mode_counter;
  Bool regionBaselineDetecedTouch;
};

struct touch_config {
  int16_t X_Range;  // bit 15 marks a flipped axis
  int16_t Y_Range;
  int16_t Display_X_Range;
  int16_t Display_Y_Range;
  uint8_t MTC_bitmap;
  uint16_t row_max_edge_smoothing;
  uint16_t row_min_edge_smoothing;
  uint16_t col_max_edge_smoothing;
  uint16_t col_min_edge_smoothing;
  linear_compensation comp_x_finger;
  linear_compensation comp_y_finger;
};

// Module instances, zero at start.
extern touch_runtime tr;
extern touch_config tc;
extern uint8_t axis_swap;  // 1 when the Y range exceeds the X range
extern chip_type_t chip_type;

// Zeroes tr, tc, axis_swap and chip_type: the start state. kora_init calls it
// before it fills the geometry, so a process can init, destroy and init again.
void kora_legacy_clear(void);

// Fills the ranges of tc from the lcd group; 0.
int initialize_touch_config(kora_config_type* config);
// Ignores text and runs ReloadConfigurationAlgo; 0, or -2 when the panel has no lines.
int load_configuration(const char* text, kora_config_type* config);
int ReloadConfigurationAlgo(kora_config_type* config);
void set_threshold(int16_t level);

// Legacy coordinate scaling from tr's ranges and compensation tables.
void InitFingerMemory(void);

// Median removal per panel line, in place, over Row lines of Col samples.
// 0; -1 (image untouched) when a line is longer than the candidate list.
int display_filter(int16_t* image, uint16_t Row, uint16_t Col, const kora_config_type* config);
int median_filter(int16_t* image, uint16_t Row, uint16_t Col, int16_t LR, int16_t HR, int16_t LC, int16_t HC,
                  const kora_config_type* config);

// Leftovers of the older engine's report path; they do nothing.
int SendReport(void);
void send_raw_report(int16_t* image, uint16_t kind);
