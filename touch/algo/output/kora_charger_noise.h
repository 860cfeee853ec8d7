// Charger-noise handler: thresholds derived from the touch and noise
// configuration, a bank of Gaussian spatial filters built at creation, a
// detector that analyses the line through the strongest signal (touch spikes
// against noise spikes, filters tried from weakest to strongest), and a frame
// filter that applies the chosen filter along every Rx line.
//
// Frames are numTxLines x numRxLines int32 values in Q4, row-major by Tx
// line; a "line" of the spike analysis is one Rx column (numTxLines values
// with a stride of numRxLines).
#pragma once

#include <cstdint>

#include "env_gov_types.h"
#include "kora_config.h"

typedef uint16_t SPATIAL_FILTER_WEIGHT_TYPE;

inline constexpr int32_t MIN_VALLEY_BETWEEN_TWO_SPIKES_Q = 480;
inline constexpr int32_t SPIKE_HEIGHT_SPLIT_THRESH_Q = 800;
inline constexpr float MIN_NSR_REDUCTION_PERCENTAGE = 0.15f;
// Largest half window of a Gaussian filter (the longest sensor line).
inline constexpr int32_t KORA_CHARGER_MAX_HALF_WINDOW = KORA_MAX_SENSOR_LINES;
// Largest line count the handler accepts per direction.
inline constexpr int32_t KORA_CHARGER_MAX_LINES = 1024;

struct Spike1DInfo {
  int32_t idxLeft, idxRight, max, min;
};
struct Spike1DLocation {
  int32_t left, right;
};
struct TouchRxLineNode {
  int32_t val, y;
};
struct SpikeMaxSortNode {
  int32_t spikeMax, spikeIdx;
};
struct Spike1DDetectionNodeState {
  int32_t otherEdge;   // other end of the node's segment, -1: not visited
  int32_t additional;  // the segment's spike record
};
struct Spike1DDetectionAdditionalInfoNode {
  int32_t maxPos, max, minPos, min, minLeft, minRight, minPosLeft, minPosRight;
};
struct SymmetricFilter1D {
  int32_t halfWndSize;
  SPATIAL_FILTER_WEIGHT_TYPE* pWeights;  // halfWndSize + 1 weights, [0] the centre
  float normalizer;
};
struct TouchPosition {
  int32_t x, y;
};
struct NoiseSpikeNumber {
  int32_t numPositiveSpikes, numNegativeSpikes;
};

struct kora_charger_noise_handler_type {
  int32_t numTxLines, numRxLines;
  int32_t noiseSpikeScatteringThresh;
  int32_t noiseSpikeCoverage, noiseSpikeNeighborDistThresh;
  float spikeBottomCheckFactor;
  int32_t spikeBottomThresh_Q;
  int32_t touchThresh_Q;
  int32_t minFilteredTouchSpikeHeight_Q;
  int32_t excessiveNoiseSigLevelThresh_Q;
  int32_t bgNoiseThresh_Q;
  int32_t chargerNoiseSpikeThresh_Q, chargerSignificantNoiseSpikeThresh_Q, chargerNoiseNegDipThresh_Q;
  int32_t maxValCap_Q;
  int32_t alwaysHaveNegativeDipThresh_Q;
  int32_t maxTouchOnSameRxLine;
  int32_t stopFilteringSigLevelThresh_Q;
  float stopFilteringNsrThresh;
  int32_t minAppliedSpatialFilterLevel;
  Bool enabled;
  int32_t minVal;                     // smallest value of the last analysed line
  uint32_t curFrameIdx, timeIn120Hz;  // stamped by the pipeline each frame
  uint32_t curFrameIdxWithVelocityEst;
  int32_t curTouchVelocity;  // -100: none
  uint32_t curFrameIdxWithTouch, curTimeIn120HzWithTouch;
  int32_t curTouch_x, curTouch_y;   // -100: none
  uint8_t* pbWorkBuff;              // the one allocation holding every array below
  int32_t* pRxLineValues;           // numTx
  int32_t* pFiltered2RxLineValues;  // numTx
  int32_t* pFilteredFrameData;      // numTx x numRx
  int32_t* pTxLineValues;           // numRx
  SymmetricFilter1D* pSymmetricFilter1D;
  int32_t numSymmetricFilter;
  TouchRxLineNode* psdSortedRxNodes;                   // M = max(numTx, numRx)
  SpikeMaxSortNode* pSpikeMaxSortedNode;               // M
  Spike1DInfo* psdSpikeInfo;                           // 2M
  Spike1DInfo* psdSpikeInfoBuf;                        // 2M
  Spike1DDetectionAdditionalInfoNode* psdAddInfoNode;  // M
  Spike1DDetectionNodeState* psdNodeState;             // M
  Spike1DLocation* pTouchSpikesLoc;                    // M
  Spike1DLocation* pTouchRegions;                      // M
  Spike1DLocation* pTouchRegions_L2R;                  // M
  Spike1DLocation* pTouchRegionsAdjusted_L2R;          // M
  int32_t* pNoisyRxLineId;                             // numRx
  int32_t numNoisyRxLine;
  int32_t* doublePeakHandlerGroupRxLines;    // 2 numRx
  int32_t* doublePeakHandlerAverageRxLines;  // 2 numRx
};

// Builds the filter bank and the work arrays in one allocation. 0, or -1 for
// an allocation failure or a configuration it refuses (line counts outside
// 1..KORA_CHARGER_MAX_LINES, a filter count outside 0..16, a sigma that is not
// a positive finite number, a half window outside 0..KORA_CHARGER_MAX_HALF_WINDOW,
// weights or a weight total that do not fit 16 bits); pbWorkBuff stays null.
int32_t kora_charger_noise_handler_create(kora_charger_noise_handler_type* h,
                                          const kora_config_fw_charger_noise_robustness_type* cfg, int numRxLines,
                                          int numTxLines);
// Re-derives every threshold. 0, or -1 for null arguments.
int32_t kora_charger_noise_reset(kora_charger_noise_handler_type* h, const kora_config_touch_detection_type* td,
                                 const kora_config_fw_charger_noise_robustness_type* cfg);
// Frees the work buffer when present. 0.
int32_t kora_charger_noise_handler_destroy(kora_charger_noise_handler_type* h);

// Analyses one frame (info's frameData_Q, maxVal, minVal, idxMaxVal,
// idxMinVal, ext_common_mode_noise_detected, chargerNoiseCat) and fills the
// result fields of info. Returns the detected chargerNoiseType (0 or 1).
int32_t kora_charger_noise_detection(kora_charger_noise_handler_type* h, kora_charger_noise_info_internal_type* info);
// Applies info's idxBestFilter along every Rx line (a copy when it is -1).
int32_t kora_charger_noise_frame_data_filtering(kora_charger_noise_handler_type* h,
                                                kora_charger_noise_info_internal_type* info, const int32_t* frameIn,
                                                int32_t* frameOut, int32_t* pFilteredMaxVal, float* pThreAdjFactor);

// One filter along one line of n values; samples outside the line count as 0.
void Symetric1DSpatialFiltering(const int32_t* in, int32_t* out, int n, const SymmetricFilter1D* filter);

// ---- detector building blocks (lines are n values; lists hold at most 2n spikes) ----
// Segments x into spikes; returns their count, written to spikes.
int32_t kora_charger_noise_positive_spike_detection_1D(kora_charger_noise_handler_type* h, const int32_t* x, int32_t n,
                                                       Spike1DInfo* spikes, int32_t minSpikeNum);
// Positive and negative spikes, sorted by idxLeft. x is negated and restored.
int32_t kora_charger_noise_both_spike_detection_1D(kora_charger_noise_handler_type* h, int32_t* x, int32_t n,
                                                   Spike1DInfo* spikes, NoiseSpikeNumber* counts);
// Touch spikes among nSpikes (descending height) into h->pTouchSpikesLoc;
// *pTouchLevel = the tallest max. Returns their count.
int32_t FindTouchSpikes_Unadjusted(kora_charger_noise_handler_type* h, const Spike1DInfo* spikes, int32_t nSpikes,
                                   int32_t* pTouchLevel);
void AdjustTouchSpike(const int32_t* x, Spike1DLocation* range, int32_t width);
// Ratio of the mean |x| outside the unadjusted ranges to touchLevel.
float CalcChargerNoiseToSignalRatio(kora_charger_noise_handler_type* h, const int32_t* x, const int32_t* xPrefilter,
                                    int32_t n, const Spike1DLocation* unadjusted, const Spike1DLocation* adjusted,
                                    int32_t nTouch, int32_t touchLevel, int32_t* pFilteredNoiseMax,
                                    int32_t* pPrefilterNoiseMax);
float MeasureNoiseToSignalRatioUnderMildChargerNoise(kora_charger_noise_handler_type* h, const int32_t* x, int32_t n,
                                                     int32_t* pTouchLevel, int32_t* pFilteredNoiseMax);
TouchPosition EstimateRoughTouchPosition(kora_charger_noise_handler_type* h, const int32_t* frame, int32_t idxMax);

int compare_aescend_Spike1DInfo(const void* a, const void* b);
int compare_descend_TouchRxLineNode(const void* a, const void* b);
int CompareSpikeMaxDescend(const void* a, const void* b);
