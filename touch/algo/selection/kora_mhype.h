// Multi-hypothesis store and selection: the candidate segmentations of one
// frame (hypotheses), one touch identity map per hypothesis, and the choice of
// the winner against each other and against the recent history (previous
// winner, touch counts of the last 8 winners). The history lives in module
// statics (one instance), cleared when a store is created.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_mlev.h"
#include "kora_touch_map.h"

inline constexpr uint16_t MHYPE_MAGIC = 21194;
inline constexpr int32_t MHYPE_MAX_HYPOTHESES = 10;
inline constexpr int32_t MHYPE_NUM_MAPS = 13;
inline constexpr int32_t MHYPE_ABSENT = -2147483647;  // identifier not in the history record
inline constexpr int32_t MHYPE_CLASSIFIER_VETO = 1234;

// Reason bits of a hypothesis.
typedef uint16_t MHYPE_REASONS;
inline constexpr MHYPE_REASONS MHYPE_REASON_LONGEST_RUN = 1;
inline constexpr MHYPE_REASONS MHYPE_REASON_CLOSEST_NOISE = 4;
inline constexpr MHYPE_REASONS MHYPE_REASON_MERGED = 8;
inline constexpr MHYPE_REASONS MHYPE_REASON_SPLIT = 16;
inline constexpr MHYPE_REASONS MHYPE_REASON_SAME_COUNT = 24;
inline constexpr MHYPE_REASONS MHYPE_REASON_LOWEST = 64;

struct kora_mhype_mlccinfo_type {
  int32_t level;
  int32_t noiseLev;
  int32_t runlen;
  int32_t realrunlen;
  int32_t nIDs;
  int32_t nIDs_valid;
  MHYPE_REASONS reasons;
  int32_t peakVal;
  int32_t nTot;                         // touches of its map in states A and D
  Bool b2FS;                            // history: last selection decided by an override
  int32_t volAtL8[KORA_MAX_TOUCH_IDS];  // history: per identifier, counts
  int32_t sensorsAtL8[KORA_MAX_TOUCH_IDS];
  int32_t peakVals[KORA_MAX_TOUCH_IDS];
};

struct kora_mhype_config_type {
  int32_t noiseLevDiffScoreThre;
  int32_t lowNoiseLevScoreThre;
};

struct kora_mhype_struct {
  uint16_t magic;
  int32_t n;  // hypotheses added in this frame
  kora_mhype_mlccinfo_type mlcc[MHYPE_MAX_HYPOTHESES];
  kora_mhype_config_type config;
  int32_t nHypothesis;  // hypotheses whose maps were filled (set by the pipeline)
  KORA_TOUCH_IDMAP idMaps[MHYPE_NUM_MAPS];
  void* idMaps_cache;                        // element block of the 13 maps
  uint8_t prevFrame;                         // 10
  uint8_t hypothesis[MHYPE_MAX_HYPOTHESES];  // map of each hypothesis
  uint8_t stylus;                            // 11
  uint8_t prevFrameCache;                    // 12
};

int32_t kora_multhype_create(kora_mhype_struct* mh, const kora_config_multi_hyp_select_type* cfg);
int32_t kora_multhype_destroy(kora_mhype_struct* mh);
int32_t kora_mhype_reset(kora_mhype_struct* mh, const kora_config_multi_hyp_select_type* cfg);
int32_t kora_multhype_init(kora_mhype_struct* mh);
int32_t kora_multhype_add(kora_mhype_struct* mh, int32_t level, int32_t nID, int32_t noiseLev, int32_t runlen,
                          int32_t realrunlen, MHYPE_REASONS reason, int32_t lPeakVal);
int32_t kora_multhype_remove(kora_mhype_struct* mh, int32_t hyp);
Bool checkOverlappingBlobs(const mlev_t* ml, const KORA_TOUCH_ELEM* elem, int32_t hyp);

// Getters of the history.
int32_t kora_multhype_frameCount(void);
int32_t kora_multhype_level(void);
int32_t kora_multhype_noiseLev(void);
void kora_multhype_getnumden(int32_t* num, int32_t* den);
void kora_multhype_putnumden(int32_t num, int32_t den);

// Chooses the winner among the nHypothesis filled maps. Returns 0,
// MHYPE_CLASSIFIER_VETO (the winner is still written) or -1.
int32_t kora_multhype_select(kora_mhype_struct* mh, int32_t* pSelectedHyp, int32_t lMaxVal, const float* pGMMLikelihood,
                             const mlev_t* ml, Bool bLargeNeg, Bool bFastMoving,
                             const kora_config_neural_network_type* nnConfig,
                             const kora_config_neural_network_type* nnConfig_lgt);
