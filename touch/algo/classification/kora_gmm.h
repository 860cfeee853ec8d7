// Finger-count classifier: for every blob of the segmentation's 8-connected
// level it estimates how likely the blob holds one, two, three or four fingers
// (a Gaussian mixture on a DFT-resampled patch, or perceptrons on a 20 x 20
// patch), names one or two finger-count hypotheses and the level at which to
// split the blob. A small history table smooths the scores of tracked blobs.
// Models come only from the configuration and are used in place.
#pragma once

#include <cstdint>

#include "kora_config.h"

struct mlev_t;

inline constexpr int KORA_GMM_MAX_BLOBS = 20;
inline constexpr int KORA_GMM_MAX_PATCH = 150;  // pixels of one blob's bounding box
inline constexpr int KORA_GMM_MAX_MAXPOINTS = 5;
inline constexpr int KORA_GMM_NUM_CLASSES = 4;
inline constexpr int KORA_GMM_MAX_FEATURES = 51;  // 2 + 7 x 7
inline constexpr int KORA_GMM_MIN_RESAMPLE = 2;
inline constexpr int KORA_GMM_MAX_RESAMPLE = 7;
inline constexpr int KORA_GMM_HISTORY_SIZE = 20;
// Log-probability given to classes that cannot be evaluated; finite, so that
// smoothing and comparisons never meet an infinity.
inline constexpr float KORA_GMM_LOG_FLOOR = -1.0e30f;
// Probabilities are floored here before the logarithm.
inline constexpr float KORA_GMM_PROB_FLOOR = 1.0e-30f;

typedef int16_t fix16s_t;  // 6 fractional bits
typedef uint16_t fix16_t;

struct gmm_internal_obj_t {
  int32_t resampleSize;
  int32_t singleObjMaxRowCount, singleObjMaxColCount;
  int32_t numCentroidsOne, numCentroidsTwo, numCentroidsThree, numCentroidsFour;
  int32_t maxInvPerFrm;
  int32_t tinyTrackerDist;
  int32_t tinyTrackerPeakVal;
  int32_t tinyTrackerPixelCnt;
  int32_t featureLen;              // 2 + r * r
  int32_t featureLenDivBy4;        // featureLen / 4 + 1
  int32_t featureLenDivBy4Remain;  // featureLen mod 4
  int32_t invokeCnt;               // blobs classified in the current call
  int32_t* row;                    // [20] patch height
  int32_t* col;                    // [20] patch width
  int32_t* st_row;                 // [20] top of the patch
  int32_t* st_col;                 // [20] left of the patch
  int32_t* numHypChosen;           // [20] 1 or 2
  int32_t** hypChosen;             // [20][2] finger counts 1..4, best first
  int32_t* pNClassOut;             // [8] work area
  int32_t* numMaxPoints;           // [20] 0..5
  uint8_t** maxPointElemXY;        // [20][5 x (row, col)]
  float** gmmMaxLogProb;           // [20][4] after smoothing
  uint8_t** gmmChosenIdx;          // [20][4]
  uint8_t** classMapInput;         // [20][150] 1-based label, 0 outside the blob
  uint8_t* classMapOutput;         // [150] work area
  int32_t** img;                   // [20][150] image value, 0 outside the blob
  int32_t** maxValley;             // [20][2] split level per hypothesis
};

struct gmm_internal_history_obj_t {
  int32_t occupied;  // 0 free, 1 live, 2 seen in this call
  float row_coord, col_coord;
  int32_t num_peaks;
  int32_t rows, cols;
  int32_t pixel_cnt;
  int32_t peak_val;
  float maxLogProbSmoothed[KORA_GMM_NUM_CLASSES];
  int32_t frmCnt;
  int32_t decisionHistory[KORA_GMM_NUM_CLASSES];
};

// Non-zero: the GMM path prints one debug line per blob.
extern int csimFlagPrintDebugInfo;

// Allocates the working arrays; 0, or -1 with nothing left allocated. Also
// clears the classifier's history and per-call results.
int kora_gmm_internal_obj_mem_alloc(gmm_internal_obj_t* obj);
void kora_gmm_internal_obj_mem_free(gmm_internal_obj_t* obj);

// Copies the classifier settings, points the model statics at the given
// configuration (which must stay in place while the classifier is used: the
// pipeline passes its own copy of the configuration, never the caller's
// record) and recomputes the gate, so it is to run again after every change
// of that copy. Returns 0, or -1 (logged) when the enabled path's model
// does not fit the classifier's buffers.
int kora_gmm_cfg_setup(const kora_config_finger_separation_type* cfg, gmm_internal_obj_t* obj,
                       const kora_config_neural_network_type* neural);
void kora_gmm_cfg_memfree(void);

// One classification of the blobs at the 8-connected level: 1 when it
// classified, 0 when the gate is closed or the history was cleared, -1 for
// blobs the classifier cannot take.
int kora_gmm_process(mlev_t* pML, gmm_internal_obj_t* obj, const int32_t* input, int32_t* tvec, int32_t maxVal,
                     Bool initHistory, const kora_config_neural_network_type* neural,
                     const kora_config_neural_network_type* neural_lgt);

Bool kora_gmm_procStatus(void);
// Perceptron probabilities of 1..4 fingers, 4 per blob (80 floats).
float* kora_gmm_likelihoods(void);
float* kora_Get_NeuralNet_Combined_Log_Probabilities(void);
// The run-time gate.
Bool kora_gmm_gate_open(void);

int kora_gmm_pick_gmm_input_level(int totalLevel, const int32_t* tvec, int32_t maxVal,
                                  const kora_config_neural_network_type* neural);

// Component log-likelihood (exact fixed point).
float kora_gmm_calcLogProb(const fix16s_t* x, const fix16s_t* mean, const fix16_t* invCov, int16_t gConst,
                           int featureLen);
