// The algorithm's configuration record kora_config_type: one flat record of
// fixed layout, filled from the algorithm sub-packet by kora_init_config and
// read group by group by every algorithm module.
//
// The envGov group (env_config_type) and the AFE setting it holds
// (env_afe_setting_type) are declared here because the record embeds them;
// the governor's own records live with the governor. AFE types embedded here
// come from the AFE abstraction's header, afe_hal.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "afe_hal.h"

// Bool of the algorithm's records: unsigned 8-bit, 0 or 1.
typedef uint8_t Bool;

// Array sizes of the record.
inline constexpr int KORA_MAX_PIXELS = 2080;  // every per-pixel table
// Length of the two sensor position tables in the lcd group. The line counts are also bound by
// their product: 52 x 40 = 2080 exactly fills KORA_MAX_PIXELS, while 52 x 41 = 2132 makes
// kora_config_check refuse the record.
inline constexpr int KORA_MAX_SENSOR_LINES = 52;
inline constexpr int KORA_MAX_TOUCH = 10;
inline constexpr int KORA_NUM_GAUSSIAN_FILTERS = 16;
inline constexpr int KORA_NUM_HOVER_THD = 10;
inline constexpr int KORA_EDGE_LUT_SIZE = 13;
inline constexpr int KORA_NUM_NOISE_LEVELS = 5;
inline constexpr int KORA_NUM_NORMALIZATION_OP_PTS = 10;
// Slots of envGov.afeOpPtThresholds. At 16 bytes a slot the table takes 512 bytes, and valid
// subscripts run from 0 to 31.
inline constexpr int ENV_NUM_AFE_OP_PT_THRESHOLDS = 32;

// The table lengths of each classifier are tied together: 2550 is 51 x 50 and 1530 is 51 x 30, so
// there are 51 mean values for every gConst value. The MEAN constants also size the invCov tables,
// so a change to one length has to be carried through the whole set.
inline constexpr int KORA_GMM_GCONST_ONE = 50;
inline constexpr int KORA_GMM_MEAN_ONE = 2550;
inline constexpr int KORA_GMM_GCONST_TWO = 50;
inline constexpr int KORA_GMM_MEAN_TWO = 2550;
inline constexpr int KORA_GMM_CENTERS_TWO = 200;
inline constexpr int KORA_GMM_GCONST_THREE = 30;
inline constexpr int KORA_GMM_MEAN_THREE = 1530;
inline constexpr int KORA_GMM_CENTERS_THREE = 180;
inline constexpr int KORA_GMM_GCONST_FOUR = 30;
inline constexpr int KORA_GMM_MEAN_FOUR = 1530;
inline constexpr int KORA_GMM_CENTERS_FOUR = 240;

// Serves as a length and as a value limit: refuse_network holds the three input counts to 0..400,
// and also requires each selected entry of g_included_indices to lie in 1..400.
inline constexpr int KORA_NN_MAX_INPUTS = 400;
inline constexpr int KORA_NN_MAX_LAYER_ONE = 100;
// Must stay at least KORA_NN_MAX_INPUTS * KORA_NN_MAX_LAYER_ONE, here 400 x 100 = 40000. A
// static_assert in refuse_network stops the build if either factor grows without this one.
inline constexpr int KORA_NN_MAX_W_LAYER_ONE = 40000;
inline constexpr int KORA_NN_MAX_OUTPUTS = 4;
// Must stay at least KORA_NN_MAX_OUTPUTS * KORA_NN_MAX_LAYER_ONE, here 4 x 100 = 400, which
// refuse_network asserts too. That it equals KORA_NN_MAX_INPUTS is a coincidence of the sizes, so
// don't swap one for the other.
inline constexpr int KORA_NN_MAX_W_OUTPUT = 400;

// ---- lcd: the panel ----
struct kora_config_lcd_type {
  // kora_config_check multiplies this by numRxLine in 64 bits, so a large pair cannot wrap past
  // the KORA_MAX_PIXELS test. When both counts are 0 the panel counts as not configured and the
  // pitch checks are skipped; one nonzero count is enough to require all four pitches.
  int32_t numTxLine;
  int32_t numRxLine;
  // The noise-sensing image has its own product check against KORA_MAX_PIXELS, separate from that
  // of the mutual image, since both index the per-pixel tables.
  int32_t numTxLineNoiseSensing;
  int32_t numRxLineNoiseSensing;
  int32_t numBackgroundScanLine;
  int32_t numTxPixel;
  int32_t numRxPixel;
  // The two pixel pitches and the two sensor pitches are divisors. With a configured panel each
  // must be finite and above 0, so 0, a negative value, NaN or infinity refuses the load. With
  // both line counts 0 they may still be 0, and code must not divide by them then.
  float pixelPitchTxUm;
  float pixelPitchRxUm;
  float sensorPitchTxUm;
  float sensorPitchRxUm;
  float sensorToPixelSpaceOffsetTxUm;
  float sensorToPixelSpaceOffsetRxUm;
  Bool sensorPositionTablesEnabled;
  float sensorPositionTableTxUm[KORA_MAX_SENSOR_LINES];
  float sensorPositionTableRxUm[KORA_MAX_SENSOR_LINES];
  Bool sensorFlipX;
  Bool sensorFlipY;
  Bool coordSwapXY;
  Bool touchReportOffsetEnabled;
  int32_t touchReportOffsetX;
  int32_t touchReportOffsetY;
  uint16_t panel_ID;
};

// ---- userConfig ----
struct kora_config_user_config_type {
  uint8_t sensitivityMode;
  uint16_t sensitivityNorThd;
  uint16_t sensitivityHighThd;
};

// ---- noiseRobustness ----
struct kora_config_gaussian_filter_spec_type {
  // Two 4-byte fields without padding, pinned to 8 bytes by a static_assert at the end of this
  // header because other modules index the array by size.
  float sigma;
  int32_t halfWndSize;
};

struct kora_config_fw_charger_noise_robustness_type {
  Bool enabled;
  float spikeHeightThresholdFactor;
  float spikeScatteringThresholdfactor;
  int32_t noiseSpikeCoverage;
  int32_t noiseSpikeNeighborDistThresh;
  float spikeBottomCheckFactor;
  int32_t spikeBottomThreshold;
  uint16_t noiseLevelUltraThreshold;
  uint16_t noiseLevelHighThreshold;
  uint16_t noiseLevelMediumThreshold;
  uint16_t noiseLevelLowThreshold;
  int32_t maxTouchSignalLimit;
  int32_t numGaussianFilters;
  kora_config_gaussian_filter_spec_type pGaussianFilterSpec[KORA_NUM_GAUSSIAN_FILTERS];
  float excessiveNoiseSigLevelThreshFactor;
  float alwaysHaveNegativeDipSigLevelThreshFactor;
  int32_t maxTouchOnSameRxLine;
  float stopFilteringSigLevelThreshFactor;
  float stopFilteringNsrThresh;
  int32_t minAppliedSpatialFilterLevel;
};

// ---- displayFilter ----
struct kora_config_display_filter_bounds_type {
  int16_t lowerThreshold;
  int16_t upperThreshold;
};

struct kora_config_display_filter_median_type {
  uint8_t direction;
  kora_config_display_filter_bounds_type row;
  kora_config_display_filter_bounds_type col;
};

struct kora_config_display_filter_bad_frame_limit_type {
  int16_t threshold;
  uint16_t percentage;
};

struct kora_config_display_filter_bad_frames_type {
  uint16_t totalFrames;
  kora_config_display_filter_bad_frame_limit_type lower;
  kora_config_display_filter_bad_frame_limit_type upper;
};

struct kora_config_display_filter_clip_type {
  // High comes first here, while kora_config_display_filter_bounds_type puts the lower threshold
  // first. A positional initialiser carried over from one to the other would swap the limits.
  int16_t high;
  int16_t low;
};

struct kora_config_display_filter_polynomial_fit_type {
  // Nine single bytes open this group, so one byte of padding puts rowClipThreshold at offset 10,
  // and two more after colClipThreshold put stdevLimit at offset 20. The config walk writes to
  // base + value_offset, so moving a field here requires its table row to give the new offset.
  Bool downSamplingEnabled;
  Bool outlierDetectionEnabled;
  Bool outlierClippingEnabled;
  uint8_t polynomialOrder;
  uint8_t downSamplingRate;
  uint8_t maxRowOutlierPixelCount;
  uint8_t palmBlobMinPixelCount;
  uint8_t palmRowMinPixelCount;
  uint8_t squashAcceptanceThreshold;
  kora_config_display_filter_clip_type rowClipThreshold;
  kora_config_display_filter_clip_type colClipThreshold;
  float stdevLimit;
  float localVarLimit;
  float palmBlobLWRatio;
};

struct kora_config_display_filter_type {
  uint8_t split_count;
  uint16_t mode;
  kora_config_display_filter_median_type median;
  kora_config_display_filter_bad_frames_type badFrames;
  kora_config_display_filter_polynomial_fit_type polynomialFit;
};

// ---- touchDetection ----
struct kora_config_hover_thd_type {
  // Two 16-bit fields, pinned to 4 bytes by a static_assert below; each of the two hover tables of
  // ten entries therefore takes 40 bytes.
  uint16_t pixelCnt;
  int16_t pk;
};

struct kora_config_touch_detection_type {
  int32_t noiseFloorThreshold;
  int32_t fingerDetectionThreshold;
  int32_t fingerDiameterUm;
  Bool thinStylusEnabled;
  int32_t thinStylusDetectionThreshold;
  int32_t stylusDiameterUm;
  Bool gloveEnabled;
  int32_t gloveDetectionThreshold;
  int32_t gloveMinEnergy;
  uint16_t mode;
  uint16_t trackingThreshold;
  int16_t negativeTouchThd;
  int16_t fingerMinPk;
  int32_t fingerMinEnergy;
  // Max stands before Min here, in the stylus pair and in waterDetection's large-object pair,
  // whereas kora_config_palm_floating_type puts Min first. All are plain integers, so the compiler
  // won't notice a positional initialiser that mixes them up.
  int16_t fingerMaxNoiseThd;
  int16_t fingerMinNoiseThd;
  int16_t fingerThreshold;
  uint16_t fingerTimeOut;
  int16_t stylusMinPk;
  int32_t stylusMinEnergy;
  int16_t stylusMaxNoiseThd;
  int16_t stylusMinNoiseThd;
  int16_t stylusThreshold;
  int16_t wetFingerDetectionThreshold;
  int32_t wetFingerMinEnergy;
  uint16_t stylusTimeOut;
  Bool hoverRejectionEnabled;
  kora_config_hover_thd_type hoverDetectThd[KORA_NUM_HOVER_THD];
  kora_config_hover_thd_type hoverLiftDetectThd[KORA_NUM_HOVER_THD];
};

// ---- fingerSeparation ----
struct kora_config_gmm_type {
  Bool gmmEnableFromCfg;
  uint8_t resampleSize;
  uint8_t singleObjMaxRowCount;
  uint8_t singleObjMaxColCount;
  uint8_t numCentroidsOne;
  uint8_t numCentroidsTwo;
  uint8_t numCentroidsThree;
  uint8_t numCentroidsFour;
  uint8_t maxInvPerFrm;
  uint8_t tinyTrackerDist;
  uint16_t tinyTrackerPeakVal;
  uint8_t tinyTrackerPixelCnt;
  // From here on the tables follow each other as flat arrays, and their lengths differ between the
  // classifiers: One and Two have 50 gConst values, Three and Four have 30. A loop bound taken
  // from One would run past the end of Three's arrays. One has no centers table.
  int16_t classifer_gConstOne[KORA_GMM_GCONST_ONE];
  int16_t classifer_meanOne[KORA_GMM_MEAN_ONE];
  uint16_t classifer_invCovOne[KORA_GMM_MEAN_ONE];
  int16_t classifer_gConstTwo[KORA_GMM_GCONST_TWO];
  int16_t classifer_meanTwo[KORA_GMM_MEAN_TWO];
  uint16_t classifer_invCovTwo[KORA_GMM_MEAN_TWO];
  uint8_t classifer_centersTwo[KORA_GMM_CENTERS_TWO];
  int16_t classifer_gConstThree[KORA_GMM_GCONST_THREE];
  int16_t classifer_meanThree[KORA_GMM_MEAN_THREE];
  uint16_t classifer_invCovThree[KORA_GMM_MEAN_THREE];
  uint8_t classifer_centersThree[KORA_GMM_CENTERS_THREE];
  int16_t classifer_gConstFour[KORA_GMM_GCONST_FOUR];
  int16_t classifer_meanFour[KORA_GMM_MEAN_FOUR];
  uint16_t classifer_invCovFour[KORA_GMM_MEAN_FOUR];
  uint8_t classifer_centersFour[KORA_GMM_CENTERS_FOUR];
};

struct kora_config_finger_separation_type {
  int16_t thresholdMax;
  uint16_t thresholdSlopeMax;
  uint16_t thresholdOffsetMax;
  kora_config_gmm_type gmm;
};

// ---- shapeAnalysis, outputLinearityIir, debounce ----
struct kora_config_shape_analysis_type {
  Bool enabled;
  int32_t areaFactor;
  int32_t iirGroupDelay;
  int32_t pseudoPressureScale;
  Bool orientationEnabled;
};

struct kora_config_output_linearity_iir_type {
  Bool enabled;
  uint32_t groupDelayMultiplierQ4_short;
  uint32_t groupDelayMultiplierQ4_medium;
  uint32_t groupDelayMultiplierQ4_long;
};

struct kora_config_debounce_type {
  int32_t fingerDownHysteresisShortUs;
  int32_t fingerUpHysteresisShortUs;
  int32_t fingerDownHysteresisMediumUs;
  int32_t fingerUpHysteresisMediumUs;
  int32_t fingerDownHysteresisLongUs;
  int32_t fingerUpHysteresisLongUs;
  int32_t idPreserveHysteresisUs;
  int32_t drummingThresholdUm;
  int32_t fastFlickFactor;
  int32_t trackingDepth;
  int32_t energyThreshold;
  uint16_t framesNoisy;
  uint16_t framesClean;
  uint8_t dropFramesAfterIdle;
  int32_t trackingDistVolumeFeature;
  int32_t fastMovingSpeed;
  int32_t fastMovingVol;
  int32_t fastMovingVolTrackingThreshold;
};

// ---- waterDetection, waterRejection ----
struct kora_config_water_detection_type {
  Bool enabled;
  int32_t searchRange;
  int32_t distanceFromEdge;
  int32_t fingerPeakSizeLower;
  int32_t wetFingerTrackingThresh;
  int16_t activePosThd;
  int16_t activeNegThd;
  uint16_t cleanEventFrames;
  uint8_t totalPrevObject;
  int16_t neighbourMinNegThd;
  int16_t neighbourMaxNegThd;
  int16_t neighbourPosThd;
  int16_t pixelOfInterest_MaxPosThd;
  int16_t pixelOfInterest_MinPosThd;
  uint8_t posPixelAroundPOI;
  uint8_t negPixelAroundPOI;
  uint8_t pixelOfInterestCoarseJitter;
  uint8_t pixelOfInterestLocationDebounce;
  int16_t largeObjectMaxThd;
  int16_t largeObjectMinThd;
  uint16_t largeObjectPixelCnt;
  uint16_t largeObjectBlobSize;
  int16_t noiseLevel;
  // Unsigned, unlike cleanWaterNegThd beside it. Compared with an int16_t sample both sides widen
  // to int, so a setting of 40000 stays 40000 and no sample, at most 32767, can reach it. Casting
  // it to int16_t first would turn it negative instead.
  uint16_t cleanWaterPosThd;
  int16_t cleanWaterNegThd;
};

struct kora_config_water_rejection_type {
  int16_t posImageThd;
  int16_t negImageThd;
  int16_t pixelOfInterestThd;
  int16_t pixelOfInterestNeighbourNoiseThd;
  int16_t pixelOfInterestNeighbourNegThd;
  int16_t pixelOfInterestNeighbourPosThd;
  uint16_t blobPixelCntAroundPeak;
  int16_t blobMaxMutualToFringeRatio;
  int16_t blobPeakThd;
};

// ---- areaRejection ----
struct kora_config_palm_pixel_counts_type {
  uint16_t cornerPixelCount;
  uint16_t edgePixelCount;
  uint16_t totalPixelCount;
  uint16_t innerPixelCount;
  uint16_t innerBelowThdPixelCount;
};

// Not interchangeable with kora_config_palm_pixel_counts_type: the total is a Min and Max pair
// here, which makes six 16-bit fields (12 bytes) instead of five (10). Copying one over the other
// by size would shift every count after the minimum.
struct kora_config_palm_floating_type {
  uint16_t cornerPixelCount;
  uint16_t edgePixelCount;
  uint16_t totalPixelCountMin;
  uint16_t totalPixelCountMax;
  uint16_t innerPixelCount;
  uint16_t innerBelowThdPixelCount;
};

struct kora_config_pre_palm_type {
  Bool enabled;
  kora_config_palm_pixel_counts_type inner;
  kora_config_palm_pixel_counts_type edge;
  kora_config_palm_pixel_counts_type corner;
};

struct kora_config_finger_reject_type {
  Bool enabled;
  uint16_t pixelCount;
  int16_t Pk;
};

struct kora_config_palm_timeouts_type {
  uint32_t preEvent;
  uint32_t potentialEvent;
  uint32_t postEvent;
};

struct kora_config_palm_type {
  Bool fillFloatingObject;
  uint16_t guard;
  Bool edgeCompensationEnable;
  int16_t imageThreshold;
  int16_t innerThreshold;
  kora_config_palm_pixel_counts_type inner;
  kora_config_palm_pixel_counts_type margin;
  kora_config_palm_pixel_counts_type edge;
  kora_config_palm_floating_type floating;
  kora_config_pre_palm_type prePalm;
  kora_config_finger_reject_type fingerReject;
  kora_config_palm_timeouts_type timeouts;
};

struct kora_config_grip_type {
  uint16_t virtualRegion;
};

struct kora_config_area_rejection_type {
  Bool enabled;
  int32_t thresholdMmsq;
  kora_config_palm_type palm;
  kora_config_grip_type grip;
};

// ---- upsampling, edgeAccuracy ----
struct kora_config_upsampling_type {
  int32_t factor;
};

struct kora_config_edge_lut_type {
  // Bytes throughout, so an entry is 14 bytes with no padding and the four tables at the end of
  // kora_config_edge_accuracy_type sit directly behind one another in 56 bytes.
  uint8_t offset;
  uint8_t lut[KORA_EDGE_LUT_SIZE];
};

struct kora_config_edge_accuracy_type {
  // The factors run left, right, top, bottom. The out-of-bound limits further down run top,
  // bottom, left, right, and grip_gsr runs right, left, top, bottom, so set these groups by field
  // name rather than by position.
  float stylusCutoffFactor_L;
  float stylusCutoffFactor_R;
  float stylusCutoffFactor_T;
  float stylusCutoffFactor_B;
  float fingerCutoffFactor_L;
  float fingerCutoffFactor_R;
  float fingerCutoffFactor_T;
  float fingerCutoffFactor_B;
  float fingerBiasStartSlope_L;
  float fingerBiasStartSlope_R;
  float fingerBiasStartSlope_T;
  float fingerBiasStartSlope_B;
  Bool pullInOutOfBoundPtEnable;
  float outOfBoundPtLimitTopUm;
  float outOfBoundPtLimitBottomUm;
  float outOfBoundPtLimitLeftUm;
  float outOfBoundPtLimitRightUm;
  kora_config_edge_lut_type fingerX;
  kora_config_edge_lut_type fingerY;
  kora_config_edge_lut_type stylusX;
  kora_config_edge_lut_type stylusY;
};

// ---- frameDataFiltering ----
struct kora_config_noise_level_filter_type {
  // Wider than the int8_t group size that LinearAverageImage takes. A caller that hands this value
  // on must first hold it to KORA_LINEAR_AVG_MAX_FRAMES: 200 converted straight to int8_t becomes
  // -56, and a group size below 2 releases every frame unaveraged.
  uint16_t linearAvgFrameCount;
  uint16_t smoothingFactor;
  uint16_t hysteresisLowerThreshold;
  uint16_t hysteresisUpperThreshold;
  uint16_t trackingFactor;
  uint16_t avgWindowWidth;
};

struct kora_config_frame_data_filtering_type {
  Bool enabled;
  kora_config_noise_level_filter_type noiseLevel[KORA_NUM_NOISE_LEVELS];
};

// ---- baselineProcess ----
struct kora_config_rectangular_config_type {
  Bool enableRectangularDetection;
};

struct kora_config_baseline_process_type {
  Bool commonModeFilterEnabled;
  int32_t commonModeFilterThreshold;
  int32_t baselineShiftThreshold;
  // An int32_t, unlike the Bool switches in this group, so anything that reads or writes it by
  // size has to move four bytes, not one.
  int32_t baselineUpdateEnabled;
  int32_t baselineUpdateThreshold;
  int32_t baselineOPchangeThreshold;
  uint16_t mode;
  uint16_t updateInitialRapidFrameCount;
  uint16_t updateFrameCount;
  int16_t fingerPositiveThreshold;
  int16_t fingerNegativeThreshold;
  int16_t stylusPositiveThreshold;
  int16_t stylusNegativeThreshold;
  uint16_t initialScore;
  int16_t scorePositiveThreshold;
  int16_t scoreNegativeThreshold;
  int16_t scorePositiveTolerance;
  int16_t scoreNegativeTolerance;
  uint16_t recoveryFrameCount;
  uint8_t recoveryNoiseLevel;
  uint16_t recoveryBadScoreThreshold;
  Bool enableRegionBasedScoring;
  uint16_t recoveryBadScoreThreshold_one_Region;
  uint16_t recoveryBadScoreThreshold_two_Region;
  uint16_t recoverySimilarScoreThreshold;
  uint16_t rapidUpdateTimeAfterReset;
  uint16_t badScoreResetDelay;
  int16_t negativeTouchThd_nonEdge;
  uint16_t recoveryESDMinimum;
  int16_t abnormalPositiveThreshold;
  int16_t abnormalNegativeThreshold;
  uint16_t abnormalPositivePixelCnt;
  uint16_t abnormalNegativePixelCnt;
  uint16_t stuckFrameCount;
  uint16_t currBaselineScoreResetDebounceCount;
  uint16_t abnormalBaselineScoreResetDebounceCount;
  uint16_t deltaSignalGain;
  Bool enableNormalizationCompatibilityMode;
  Bool enableGolden2dDiff;
  Bool enableDeltaNormalization;
  kora_config_rectangular_config_type rectangularConfig;
};

// ---- imageNormalizationOpPt ----
struct kora_config_normalization_type {
  // Only 16-bit values, so there is no padding: 4160 bytes of baseline, 2 of targetPeak and 4160
  // of signalPeaks make 8322 bytes, the sum the static_assert below spells out. Both tables have a
  // slot for every pixel up to KORA_MAX_PIXELS, however small the panel is.
  int16_t golden2dDiffBaseline[KORA_MAX_PIXELS];
  int16_t targetPeak;
  int16_t signalPeaks[KORA_MAX_PIXELS];
};

// ---- deshadow, dejitter ----
struct kora_config_deshadow_type {
  float asymmetryDebiasFactor;
};

struct kora_config_dejitter_frame_threshold_type {
  uint16_t framesThd0;
  uint16_t thd0;
  uint16_t thd1;
};

struct kora_config_dejitter_type {
  Bool enabled;
  int32_t searchRangeUm;
  uint16_t searchRangeUmAfterStoppedMotion;
  uint16_t movementConsiderStaticUm;
  kora_config_dejitter_frame_threshold_type frameThreshold;
  uint16_t originThreshold;
};

// ---- envGov: the environment governor's configuration ----
// The AFE setting of a frame, or the one the governor requests.
struct env_afe_setting_type {
  // Two 16-bit fields, a 32-bit rate and a one-byte mode, followed by three bytes of padding, give
  // the 12 bytes asserted below. Compare two settings field by field: memcmp would also look at
  // the padding, whose content is not defined by the fields.
  AfeHalOpPtIndexType opPtIndex;
  AfeHalScanMode scanMode;
  int32_t reportRate;
  afe_hal_power_mode powerMode;
};
static_assert(sizeof(env_afe_setting_type) == 12);

struct env_afe_op_pt_thresholds_type {
  // The hardware pair is integer and the firmware pair is float, all four bytes wide. Reading one
  // pair through the other's type would compile with a cast but yield unrelated numbers.
  int32_t hwNoiseMitigationThresh;
  int32_t hwNoiseRecoveryThresh;
  float fwNoiseMitigationThresh;
  float fwNoiseRecoveryThresh;
};

// In the config walk, rows of type TOOL_CFG_TYPE_ENV_CFG and TOOL_CFG_TYPE_GESTURE_CFG count their
// offsets from the start of this struct, not from kora_config_type. Their bounds are
// sizeof(env_config_type) as well, so a field moved out of this group needs a row of another type.
struct env_config_type {
  Bool enabled;
  Bool AutoSwitchToDefaultOpPt_enabled;
  Bool wait_until_no_touch_enable;
  // Subscripted by afe_hal_power_mode, 0 to 4. The three switches above plus one byte of padding
  // put it at offset 4, and five 12-byte elements end it at 64, where the next 32-bit field is
  // already aligned.
  afe_hal_power_mode_capability power_mode[AFE_HAL_NUM_POWER_MODES];
  uint32_t noiseThreshSwitchNoiseMode;
  uint16_t numAfeOpPtClasses;
  uint16_t numAfeOpPtPerClass;
  uint16_t defaultAfeOpPtClass;
  uint32_t noiseThreshTriggerFreqSearch;
  uint32_t threshSwitchToLowerOpPtClass;
  uint32_t maxSelOpPtNsOverBudgetFreqSearchDet;
  uint32_t overBudgetFreqSearchMinNsRise;
  float overBudgetFreqSearchMinNsRisePercentage;
  uint32_t maxTimeGapCombineFreqSearchResult;
  env_afe_setting_type currAfeSetting;
  env_afe_op_pt_thresholds_type afeOpPtThresholds[ENV_NUM_AFE_OP_PT_THRESHOLDS];
  int32_t reportRateRaiseIntervalMs;
  int32_t freqSearchIntervalMs;
  int32_t reportRateRaiseRecurLimitMs;
  int32_t freqSearchRecurLimitMs;
  int32_t numNoiseSensingFramesPerTxFreq;
  uint16_t noTouchBaselineScoreThresh;
  uint16_t noTouchNoiseThresh;
  uint16_t noTouchMinNumContLowNoiseFrames;
  uint16_t earlyFreqSearchEndThresh;
  float significantNoiseChangePercent;
  uint16_t minSignificantNoiseChangeThresh;
  uint16_t threshSwitchToDefaultOpPt;
  uint16_t immediateOpChangeNoiseThresh;
  uint32_t noTouchThresh;
};

// ---- edgeSnap, histReport, multi_hyp_select ----
struct kora_config_edgeSnap {
  Bool enabled;
  float minInsideEdgeUM;
  float minOutsideEdgeUM;
};

struct kora_config_historyReport {
  Bool enabled;
  int32_t maxTouchStored;
};

struct kora_config_multi_hyp_select_type {
  int32_t noiseLevDiffScoreThre;
  int32_t lowNoiseLevScoreThre;
};

// ---- neural, neural_lgt ----
struct kora_config_neural_network_type {
  // kora_config_check doesn't consult this switch. The sizes and selected indices of a disabled
  // network are still tested, and a bad one refuses the whole record.
  Bool NeuralNet_Enable;
  Bool NeuralNet_Training_Mode;
  // Range-checked to 0..400 only. The number of g_included_indices entries that get validated
  // comes from input_size, so a loop bounded by this field can reach entries nobody checked
  // whenever it is the larger of the two.
  uint16_t num_included_indices;
  // Decides how much of the arrays is in use. Weight rows are this wide, not 400: with input_size
  // 50 and 20 first-layer neurons, 50 x 20 = 1000 values of g_w_layer_one are used. A size of 0
  // passes the check and leaves no index to validate.
  uint16_t input_size;
  uint16_t inputlayer_numinputs;
  uint16_t layer_one_num_neurons;
  uint16_t output_layer_num_neurons;
  // Positions are 1-based, so subtract 1 before indexing an image held in a C array. Within the
  // first input_size entries a 0 is refused rather than taken as "unused"; entries beyond that are
  // not looked at and may hold anything.
  uint16_t g_included_indices[KORA_NN_MAX_INPUTS];
  float g_input_offset[KORA_NN_MAX_INPUTS];
  float g_input_gain[KORA_NN_MAX_INPUTS];
  float g_final_aaded_min;
  float g_b_layer_one[KORA_NN_MAX_LAYER_ONE];
  // Dominates the record: 40000 floats are 160000 bytes out of the 166032 of one network.
  float g_w_layer_one[KORA_NN_MAX_W_LAYER_ONE];
  float g_b_output_layer[KORA_NN_MAX_OUTPUTS];
  // Rows are layer_one_num_neurons wide, one per output. With 20 neurons and 4 outputs the first
  // 80 values are used, and the second output's row starts at 20, not at 100.
  float g_w_output_layer[KORA_NN_MAX_W_OUTPUT];
};

// ---- buttonDetection, grip_gsr, tempshock, selfcapProc ----
struct kora_config_button_type {
  // 0 means no keys, and kora_config_check then skips the test of buttonGain.
  uint8_t NumofButton;
  uint16_t buttonThd_press;
  uint16_t buttonThd_lift;
  uint16_t Max_ButtonThd;
  uint16_t buttonDebounceTimeMs;
  uint16_t buttonDebounceTimeMs_after2Dtouch;
  uint8_t buttonThd_Adj_NoiseLevel;
  uint16_t buttonBaseline_Adj_Thd;
  uint8_t buttonPreprocessEnabled;
  // Divides the baseline adaptation of the keys, so it must be 1..65535 once NumofButton is
  // nonzero. Without keys a 0 gets through the load, so code using it has to test NumofButton
  // first.
  uint16_t buttonGain;
  uint16_t buttonRecoveryThreshold;
};

struct kora_config_grip_gsr_region_sizes_type {
  uint16_t gsr_right_edge_size;
  uint16_t gsr_left_edge_size;
  uint16_t gsr_top_edge_size;
  uint16_t gsr_bottom_edge_size;
};

struct kora_config_temp_shock_type {
  Bool TempShockEnabled;
  uint16_t TempShock_TP_Debounce;
  uint16_t TempShock_Det_Thd;
  uint16_t TempShock_Det_Cnt;
  uint16_t TempShock_Finger_Thd;
  uint16_t TempShock_Palm_Thd;
  uint16_t TempShock_Cnt_Thd;
};

struct kora_config_selfcap_type {
  uint8_t TxSelfCapProcEnabled;
  uint16_t Tx_Thd_noise;
  uint16_t Tx_Thd_noise_max;
  uint16_t Tx_Thd_noise_min;
  uint16_t Tx_Baseline_Adj_Thd;
  uint16_t Tx_Eng_Thd;
  uint16_t Tx_Peak_Thd;
  uint8_t RxSelfCapProcEnabled;
  uint16_t Rx_Thd_noise;
  uint16_t Rx_Thd_noise_max;
  uint16_t Rx_Thd_noise_min;
  uint16_t Rx_Baseline_Adj_Thd;
  uint16_t Rx_Eng_Thd;
  uint16_t Rx_Peak_Thd;
  uint8_t smoothing_weight;
  uint8_t debounce_Thd;
};

// ---- the whole record ----
struct kora_config_type {
  // Stays first: a static_assert pins its offset to 0. kora_init_config zeroes its work copy
  // before the walk, so a field the payload doesn't set reads 0. The same holds for an entry with
  // the wrong type or size, which is logged and skipped without failing the load.
  kora_config_lcd_type lcd;
  int32_t maxTouch;
  uint8_t reportMode;
  kora_config_user_config_type userConfig;
  kora_config_fw_charger_noise_robustness_type noiseRobustness;
  kora_config_display_filter_type displayFilter;
  kora_config_touch_detection_type touchDetection;
  kora_config_finger_separation_type fingerSeparation;
  kora_config_shape_analysis_type shapeAnalysis;
  kora_config_output_linearity_iir_type outputLinearityIir;
  kora_config_debounce_type debounce;
  kora_config_water_detection_type waterDetection;
  kora_config_water_rejection_type waterRejection;
  kora_config_area_rejection_type areaRejection;
  kora_config_upsampling_type upsampling;
  kora_config_edge_accuracy_type edgeAccuracy;
  kora_config_frame_data_filtering_type frameDataFiltering;
  kora_config_baseline_process_type baselineProcess;
  // Ten elements, subscripts 0 to 9, 83220 bytes together. The threshold table in envGov has 32
  // slots, so an operating-point index that is valid there need not be valid here.
  kora_config_normalization_type imageNormalizationOpPt[KORA_NUM_NORMALIZATION_OP_PTS];
  kora_config_deshadow_type deshadow;
  kora_config_dejitter_type dejitter;
  // On a gesture map the walk first copies the main record, as parsed so far, into the gesture
  // copy, and the map's entries then change that copy. Main entries arriving after the map don't
  // reach it. kora_init_config hands out the main copy alone, so this group holds the main values.
  env_config_type envGov;
  kora_config_edgeSnap edgeSnap;
  kora_config_historyReport histReport;
  kora_config_multi_hyp_select_type multi_hyp_select;
  // Both networks go through the same refuse_network checks, under the names "neural" and
  // "neural_lgt" in the log. Together they take 332064 bytes, which is why records of this type
  // belong on the heap or in static storage, not on a stack.
  kora_config_neural_network_type neural;
  kora_config_neural_network_type neural_lgt;
  kora_config_button_type buttonDetection;
  kora_config_grip_gsr_region_sizes_type grip_gsr;
  kora_config_temp_shock_type tempshock;
  kora_config_selfcap_type selfcapProc;
  int32_t maxReportRate;
};

// The layout is the natural one of the fields in order; these pin the parts
// that other modules index by size.
static_assert(sizeof(Bool) == 1);
static_assert(sizeof(kora_config_normalization_type) == 2 * KORA_MAX_PIXELS * 2 + 2);
static_assert(sizeof(kora_config_gaussian_filter_spec_type) == 8);
static_assert(sizeof(kora_config_hover_thd_type) == 4);
static_assert(sizeof(kora_config_noise_level_filter_type) == 12);
static_assert(sizeof(env_afe_op_pt_thresholds_type) == 16);
static_assert(offsetof(kora_config_type, lcd) == 0);
// Keeps maxReportRate last with no padding behind it. A field appended after it breaks the build
// here.
static_assert(offsetof(kora_config_type, maxReportRate) + sizeof(int32_t) == sizeof(kora_config_type));
// A coarse guard on the big tables: two networks (332064 bytes), ten normalization sets (83220)
// and the gmm group (33594) already make 448878. Losing or adding a network, 166032 bytes, leaves
// the range, but a small field added or removed does not, so it gives no proof that offsets are
// unchanged.
static_assert(sizeof(kora_config_type) > 440000 && sizeof(kora_config_type) < 480000,
              "about 0.45 MB with the two networks");

// ---- the algorithm's configuration walker ----
// kora_init_config: parses the algorithm sub-packet payload (size bytes at
// data) into *config. Returns 0, or -1 with *config untouched.
int kora_init_config(kora_config_type* config, const void* data, uint32_t size);

// Rows of config_entry_table (446).
uint32_t kora_get_config_entry_table_size(void);

// Debug printers; they do nothing.
void ToolPrintCfg(const kora_config_type* cfg);
void ToolPrintEnvCfg(const env_config_type* cfg);
