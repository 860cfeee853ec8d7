// The use-case engine records the stroke classifier takes from the host:
// result codes, the trajectory and training input records, the symbol ids
// and the classifier's part of the engine configuration. They are the
// engine's shared types (aueTypes.h); until this folder links the engine's
// main library the same records, with the same names and layout, are
// declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#if __has_include("aueTypes.h")
#include "aueTypes.h"
#else

enum AueRet : int {
  AUE_SUCCESS = 0,
  AUE_EFAIL = 1,
  AUE_EBADPARAM = 2,
  AUE_EINVALSTATE = 3,
  AUE_ENOSWRES = 4,
  AUE_EUNSUPPORTED = 5,
  AUE_EDEVUNSUPPORTED = 6,
  AUE_EINCOMPATIBLE = 7,
};

inline constexpr int AUE_STROKE_MAX_STROKES = 15;
inline constexpr int AUE_STROKE_MAX_POINTS = 360;
inline constexpr int AUE_STROKE_TRNG_SAMPLES = 3;

struct StrokeTouchPoint {
  int32_t x;
  int32_t y;
};

struct StrokesTouchTrajectory {
  int32_t nNumStrokes;
  int32_t aStrokeLen[AUE_STROKE_MAX_STROKES];
  StrokeTouchPoint aTouchPt[AUE_STROKE_MAX_POINTS];  // all strokes back to back
};

struct StrokeTrngData {
  int32_t nNumSymbols;  // samples given, 1 to 3
  StrokesTouchTrajectory sTouchTrj[AUE_STROKE_TRNG_SAMPLES];
};

static_assert(sizeof(StrokeTouchPoint) == 8);
static_assert(sizeof(StrokesTouchTrajectory) == 2944);
static_assert(offsetof(StrokesTouchTrajectory, aStrokeLen) == 4);
static_assert(offsetof(StrokesTouchTrajectory, aTouchPt) == 64);
static_assert(sizeof(StrokeTrngData) == 8836);
static_assert(offsetof(StrokeTrngData, sTouchTrj) == 4);

enum StrokeSymbolId : int32_t {
  STROKE_SYMBOL_ID_DOUBLE_TAP = 257,
  STROKE_SYMBOL_ID_CIRCLE = 258,
  STROKE_SYMBOL_ID_CHEVRON_DOWN = 259,
  STROKE_SYMBOL_ID_CHEVRON_RIGHT = 260,
  STROKE_SYMBOL_ID_CHEVRON_LEFT = 261,
  STROKE_SYMBOL_ID_CHEVRON_UP = 262,
  STROKE_SYMBOL_ID_PAUSE = 263,
  STROKE_SYMBOL_ID_SWIPE_RIGHT = 264,
  STROKE_SYMBOL_ID_SWIPE_LEFT = 265,
  STROKE_SYMBOL_ID_SWIPE_UP = 266,
  STROKE_SYMBOL_ID_SWIPE_DOWN = 267,
  STROKE_SYMBOL_ID_M = 268,
  STROKE_SYMBOL_ID_W = 269,
  STROKE_SYMBOL_ID_C = 270,
  STROKE_SYMBOL_ID_E = 271,
  STROKE_SYMBOL_ID_V = 272,
  STROKE_SYMBOL_ID_S = 273,
  STROKE_SYMBOL_ID_Z = 274,
  STROKE_SYMBOL_ID_USER_DEFINED_1 = 513,
  STROKE_SYMBOL_ID_USER_DEFINED_20 = 532,
  STROKE_SYMBOL_ID_INVALID = 65535,
};

inline constexpr int AUE_STROKE_FIX_MODELS = 12;
inline constexpr int AUE_STROKE_USER_SLOTS = 5;

struct StrokeFixSetPublicCriteriaParams {
  int32_t vPathThresh[AUE_STROKE_FIX_MODELS];
  int32_t vFlexibilityVar[AUE_STROKE_FIX_MODELS];
  float vDistMax[AUE_STROKE_FIX_MODELS];
};

struct StrokeCustomSetPublicCriteriaParams {
  int32_t vCustomSingle_PathThresh[AUE_STROKE_USER_SLOTS];
  int32_t vCustomSingle_FlexibilityVar[AUE_STROKE_USER_SLOTS];
  float vCustomSingle_DistMax[AUE_STROKE_USER_SLOTS];
  int32_t vCustomMulti_PathThresh[AUE_STROKE_USER_SLOTS];
  int32_t vCustomMulti_FlexibilityVar[AUE_STROKE_USER_SLOTS];
  float vCustomMulti_DistMax[AUE_STROKE_USER_SLOTS];
};

struct StrokeCustomSetPrivateCriteriaParams {
  int32_t nAcceptAngleRange;
  int32_t nFixSetPercentAcceptTotalTrajLength;
  int32_t nPercentMissStrokesAcceptThreshold;
  int32_t nPercentMissingDirectionControlAcceptThreshold;
  int32_t nSingleStrokePercentAcceptTotalTrajLength;
  int32_t nMultiStrokePercentAcceptTotalTrajLength;
};

struct StrokeCustomParams {
  StrokeCustomSetPublicCriteriaParams sCustomSetPublicParams;
  StrokeCustomSetPrivateCriteriaParams sCustomSetPrivateParams;
};

struct StrokeClassifierParams {
  int32_t nMaxGestures;
  StrokeFixSetPublicCriteriaParams sTestFixParams;
  StrokeCustomParams sTestCustomParams;
  StrokeCustomParams sTrainingCustomParams;
};

#endif
