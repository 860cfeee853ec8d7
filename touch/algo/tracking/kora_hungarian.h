// Bipartite matching with history: the blobs of the current frame are matched
// against each of up to four earlier frames kept in a ring, with a gated greedy
// minimum-cost assignment, and the earlier frame that explains them best gives
// the identifiers.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_touch_map.h"
#include "kora_velocity.h"

inline constexpr int KORA_EB_MAX_DEPTH = 4;
// Average and cost of "no match".
inline constexpr int32_t KORA_EB_SENTINEL = (1 << 30) - 1;
// Result of a matching against a frame without elements.
inline constexpr int32_t KORA_EB_EMPTY_SLOT = 255;

// One earlier frame, indexed by element slot.
struct EucBiPart_circBuf_type {
  int32_t idMap[KORA_MAX_TOUCH_IDS];
  int32_t x[KORA_TOUCH_MAP_SIZE];
  int32_t y[KORA_TOUCH_MAP_SIZE];
  int32_t ulxy[2 * KORA_TOUCH_MAP_SIZE];  // Q4 display pixels
  int32_t id[KORA_TOUCH_MAP_SIZE];
  int32_t z_feature[KORA_TOUCH_MAP_SIZE];
  int32_t lev[KORA_TOUCH_MAP_SIZE];
  int32_t thresh[KORA_TOUCH_MAP_SIZE];
  uint32_t upTime_msQ[KORA_TOUCH_MAP_SIZE];
  uint32_t downTime_msQ[KORA_TOUCH_MAP_SIZE];
  kora_debounce_state_type state[KORA_TOUCH_MAP_SIZE];
  KORA_TOOLTYPE tool[KORA_TOUCH_MAP_SIZE];
  int32_t velocity[2 * KORA_TOUCH_MAP_SIZE];  // at the time the frame was stored
};

struct EucBiPart_circBuf_counts {
  uint8_t nIDs, nA, nB, nC, nD;
  uint8_t nTotTouch;  // element slots to scan
  Bool bDropped;
};

// Candidate list of one earlier element during a matching.
struct prevInfotype {
  int nMinDists;
  int newids[KORA_TOUCH_MAP_SIZE];
  int qualFlags[KORA_TOUCH_MAP_SIZE];
  int32_t scores[KORA_TOUCH_MAP_SIZE];
  int32_t scoresEuc[KORA_TOUCH_MAP_SIZE];
  int32_t minDistVal;
  int32_t minDistValEuc;
  int16_t minDistIdx;
  Bool bAssigned;
};

struct EucBipart_Type {
  int splitDebouncingDepth;   // earlier frames matched, 1..4
  int split_circbuf_mask;     // depth - 1
  int drummingThresh_npixQ4;  // base motion gate, Q4 display pixels
  int fastFlickFactor;
  float frameRateFactor;  // max report rate / current one
  int fFastMovingTouchThreshold_nPixSq;
  Bool bFastMoving;
  Bool bFastMovingPrev;
  int trackingDistVolumeFeature;
  // History ring: one instance serves every hypothesis of a frame.
  EucBiPart_circBuf_type circBuf[KORA_EB_MAX_DEPTH];
  EucBiPart_circBuf_counts circCounts[KORA_EB_MAX_DEPTH];
  int circBufIdx;  // slot of the most recent earlier frame
};

// Reciprocal table for averages of up to 20 values.
extern const int32_t long_div_mults[21];
extern const int32_t long_div_rshifts[21];
// Non-zero: with water detected the gate allowance uses the current velocity only.
extern const int turnOffVelocityHistOnWater;

int kora_EucBipart_reset(EucBipart_Type* pE, int drummingThresholdUM, const kora_config_lcd_type* pLcd,
                         int fastFlickFactor, int splitDebouncingDepth, int trackingDistVolumeFeature);

// Writes the final map of the previous frame into the ring (once per frame,
// before any matching) and ages the other slots.
void EucBipart_Hung4_setPrevFrame(EucBipart_Type* pE, KORA_TOUCH_IDMAP* prevIDs, unsigned int msec_per_frame_Q,
                                  unsigned int downTime_msQ, unsigned int idHyst_msQ, velocity_estimate_type* pVel);

// Matches the blobs of newIDs against one ring slot. Returns the sum of the
// matched distances, or KORA_EB_EMPTY_SLOT when the slot holds no element.
int32_t EucBipart_Hung4_inner(EucBipart_Type* pE, const EucBiPart_circBuf_type* pCircBuf,
                              const EucBiPart_circBuf_counts* pCnts, const KORA_TOUCH_IDMAP* newIDs, int32_t* newIDsid,
                              int32_t* newIDidMap, KORA_TOOLTYPE* newIDtool, int32_t* pEucDist, int32_t* pAvgEucDist,
                              const velocity_estimate_type* pVel, int32_t* pNEucDists, Bool bWaterDetected,
                              const kora_config_type* config);

// Matches the blobs of newIDs (one hypothesis) against the ring and fills its
// identifiers, idMap, tools and per-blob distances (pEucDist, 20 entries);
// when an older frame wins, prevIDs is rebuilt from it. Returns 0.
int EucBipart_Hung4(EucBipart_Type* pE, KORA_TOUCH_IDMAP* prevIDs, KORA_TOUCH_IDMAP* newIDs, int32_t* pEucDist,
                    Bool* pbIgnorePrevDs, const velocity_estimate_type* pVel, unsigned int msec_per_frame_Q,
                    unsigned int upHyst, Bool bWaterDetected, const kora_config_type* config);

// Forgets the elements' gates the hypotheses of a frame share: whoever
// changes the velocities the gates are taken from calls it.
void EucBipart_Hung4_forgetGates(void);
// Removes pending touches from the ring and advances it (once per frame after
// the winner is known).
int EucBipart_Hung4_updatePrev(KORA_TOUCH_IDMAP* pWinnerHyp, EucBipart_Type* pE);
