// Optimal threshold and level selection: once per frame runs the multi-level
// segmentation, studies how the blob count changes from level to level and
// stores the candidate levels (hypotheses) in the hypothesis store; on the way
// it adapts the thresholds to charger noise, fast motion and water, flags large
// contacts, finds thin-stylus tips and marks at most 20 valid blobs per level.
#pragma once

#include <cstdint>

#include "env_gov_types.h"
#include "kora_config.h"
#include "kora_hover.h"
#include "kora_mhype.h"
#include "kora_mlev.h"

struct gmm_internal_obj_t;

inline constexpr int32_t OPTTHRESH_MAX_COUNT = 50;   // blob counts tracked per level search
inline constexpr int32_t OPTTHRESH_MAX_LEVELS = 50;  // size of tvec
inline constexpr int32_t OPTTHRESH_MAX_VALID = 20;   // valid blobs kept per level
inline constexpr int32_t OPTTHRESH_MAX_STYLUS = 4;
inline constexpr int32_t OPTTHRESH_NOTHING = -101;  // nothing above the thresholds (not an error)
inline constexpr int32_t OPTTHRESH_LARGE_CONTACT = -103;

struct stylus_1mm_hypothesis_struct {
  int32_t blobID;      // class index (label - 1)
  int32_t likelihood;  // the tip's peak value
  int32_t level;
  int32_t area;
  int32_t x;
  int32_t y;
};

struct stylus_1mm_struct {
  int32_t nStylus;
  stylus_1mm_hypothesis_struct stylus[OPTTHRESH_MAX_STYLUS];
};

struct opthresh_ml_additional_info {
  char hasChargerNoise;
  int32_t* plPingOriginal;  // image before charger-noise filtering
  int32_t maxValOriginal;   // its maximum
};

struct OptThresh_Struct {
  int32_t runlengths[OPTTHRESH_MAX_COUNT + 1];
  int32_t first[OPTTHRESH_MAX_COUNT + 1];
  int32_t last[OPTTHRESH_MAX_COUNT + 1];
  int32_t last_aboveMinThresh[OPTTHRESH_MAX_COUNT + 1];
  int32_t _nvec[OPTTHRESH_MAX_COUNT + 1];  // [0] = -100 guard
  int32_t* nvec;                           // &_nvec[1]: blob count of level k is nvec[k]
  int32_t nValidPeaks[OPTTHRESH_MAX_COUNT];
  int32_t ntvec;
  int32_t tvec[OPTTHRESH_MAX_LEVELS];
  int32_t optThreshWeighing;
  int32_t minV;
  int32_t peakThresh;
  Bool stylusEnabled;
  int32_t peakThresh_1mmStylus;
  int32_t energhThresh_1mmStylus;
  int32_t peakThresh_1mmStylus_detection_level;
  int32_t peakThresh_plate;
  int32_t energyThresh_plate;
  int32_t energyThresh_water;
  int32_t peakThresh_water;
  int32_t peakThresh_adj;
  int32_t peakThresh_1mmStylus_adj;
  int32_t peakThresh_plate_adj;
  int32_t energyThresh_adj;
  int32_t selectedLevel;
  int32_t estimatedNoiseLev;
  uint8_t* pucClassMap;  // per-pixel level counts (the context's work image)
  int32_t maxrun;
  int32_t maxrunid;
  int32_t realmaxrun;
  int32_t width;
  int32_t height;
  int32_t sensorPitchX_mmQ4;
  int32_t sensorPitchY_mmQ4;
  int32_t areaFFRejectionThresh;
  int32_t fatFingerThresh;
  stylus_1mm_struct stylus_1mm;
  int32_t lowChargerNoiseDetectionLevel;
  // The frame's own noise deviation (Q4), set by the per-frame pipeline before
  // each frame; 0 when the frame does not show it.
  int32_t frameNoise;
};

int32_t kora_optThresh_ml_create(OptThresh_Struct* ot, uint8_t* pucClassMap, int32_t width, int32_t height,
                                 const kora_config_lcd_type* lcd, const kora_config_neural_network_type* neural);
int32_t kora_optThresh_ml_destroy(OptThresh_Struct* ot, const kora_config_neural_network_type* neural);
int32_t kora_optThresh_ml_reset(OptThresh_Struct* ot, const kora_config_touch_detection_type* td,
                                const kora_config_area_rejection_type* ar);

int32_t kora_optThresh_ml_process(OptThresh_Struct* pOT, kora_mhype_struct* pMH, int32_t* lPing, int32_t maxVal,
                                  float threshAdjFactor, mlev_t* pML, gmm_internal_obj_t* gmmIntObj, int32_t* pnIDs,
                                  int32_t* pnIDs_stylus, int32_t* selectedLevel, Bool* pbArea,
                                  opthresh_ml_additional_info* pAddInfo,
                                  kora_charger_noise_level_type chargerNoiseLevel, int32_t noiseThresh,
                                  Bool bFastMoving, Bool bWaterDetected, const kora_hover_rejection_type* hover,
                                  const kora_config_neural_network_type* neural,
                                  const kora_config_neural_network_type* neural_lgt);

int32_t kora_oppThresh_FixedNoiseLevel(OptThresh_Struct* pOT, mlev_t* pML, kora_mhype_struct* pMH,
                                       opthresh_ml_additional_info* pAddInfo, int32_t maxVal);
int32_t kora_optThresh_ReduceNIDs(OptThresh_Struct* pOT, int32_t nIDs, int32_t targetNids, int32_t level, mlev_t* pML);
int32_t kora_optThresh_find1mmStylus(OptThresh_Struct* pOT, mlev_t* pML);
int32_t kora_optThresh_AreaFFRejection(const int32_t* image, OptThresh_Struct* pOT, mlev_t* pML);
int32_t kora_optThresh_ml(OptThresh_Struct* pOT, const int32_t* image, int32_t maxV, mlev_t* pML,
                          opthresh_ml_additional_info* pAddInfo, int32_t noiseThresh);
void kora_optThresh_ml_use8DirCC(void);
int32_t kora_optThres_getFastMovingAddition(void);
void kora_optThres_setFastMovingAddition(int32_t value);
int32_t kora_optThresh_doublePeaks(OptThresh_Struct* pOT, int32_t* image, int32_t nTop, mlev_t* pML);
// On every level with more than one class, merges the classes whose peaks
// are diagonal neighbours (one line apart on both axes).
int32_t kora_optThresh_mergeDiagonalPeaks(OptThresh_Struct* pOT, int32_t* image, mlev_t* pML);
int32_t kora_optThresh_fatFingerStability(OptThresh_Struct* pOT, int32_t* image, mlev_t* pML);
int32_t kora_optThreshInitShapeAnalysis(const int32_t* image, OptThresh_Struct* pOT, mlev_t* pML);
