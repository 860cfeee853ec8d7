// Records of the stroke recognizer: the host-shared trained-model buffer, the
// input as strokes, and the acceptance criteria of one evaluation.
//
// The trained-model buffer lives in application-processor memory and is
// persisted by the host across restarts, so its layout is a file format: the
// static_asserts pin every offset.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t VAM_NUM_USER_SLOTS = 5;
constexpr int32_t VAM_NUM_BUILTIN_MODELS = 12;
constexpr int32_t VAM_NUM_STATES = 4;
constexpr int32_t VAM_NUM_CODE_VECTORS = 64;
constexpr int32_t VAM_NUM_PATH_CENTROIDS = 12;
constexpr int32_t VAM_MAX_STROKES = 15;
constexpr int32_t VAM_MAX_POINTS = 200;
// Input values the evaluation entry looks at (200 pairs).
constexpr int32_t VAM_MAX_INPUT_VALUES = 400;
// First user candidate of the gesture index (slot 0).
constexpr int32_t VAM_USER_GESTURE_BASE = 15;

// Input markers (pairs of the evaluation input).
constexpr int16_t VAM_STROKE_SEPARATOR = -2;
constexpr int16_t VAM_INPUT_END = -1;

enum RelativePosition : int8_t { LOWER = -1, NONE = 0, HIGHER = 1 };

struct StrokeRelativePos {
  int32_t XRelPos;
  int32_t YRelPos;
};

struct StrokeSequence {
  RelativePosition XRelPos;
  RelativePosition YRelPos;
};

struct HMMParamSetFLOAT {
  float vPrior[VAM_NUM_STATES];
  float mTransMat[VAM_NUM_STATES][VAM_NUM_STATES];
  float mSObsMat[VAM_NUM_CODE_VECTORS][VAM_NUM_STATES];
  float vectMinMedians[VAM_NUM_STATES];
  float vfPathCentroids[VAM_NUM_PATH_CENTROIDS][2];
};

struct CustGestVarContainer {
  int32_t GestID;
  int32_t nNumStrokes;
  float fTotalTrajLength;
  float aTrainedStrokeAngles[VAM_MAX_STROKES];
  float aTrainedTrajLength[VAM_MAX_STROKES];
  StrokeRelativePos aTrainedRelPos[VAM_MAX_STROKES];
  StrokeSequence aTrainedStrokeSeq[VAM_MAX_STROKES];
};

struct TrainedModelType {
  int32_t vDefinedSymbols[VAM_NUM_USER_SLOTS];
  HMMParamSetFLOAT vTrainedHMMModel[VAM_NUM_USER_SLOTS];
  CustGestVarContainer vTrainedVAMModel[VAM_NUM_USER_SLOTS];
};

static_assert(sizeof(StrokeRelativePos) == 8);
static_assert(sizeof(StrokeSequence) == 2);
static_assert(sizeof(HMMParamSetFLOAT) == 1216);
static_assert(offsetof(HMMParamSetFLOAT, mTransMat) == 16);
static_assert(offsetof(HMMParamSetFLOAT, mSObsMat) == 80);
static_assert(offsetof(HMMParamSetFLOAT, vectMinMedians) == 1104);
static_assert(offsetof(HMMParamSetFLOAT, vfPathCentroids) == 1120);
static_assert(sizeof(CustGestVarContainer) == 284);
static_assert(offsetof(CustGestVarContainer, nNumStrokes) == 4);
static_assert(offsetof(CustGestVarContainer, fTotalTrajLength) == 8);
static_assert(offsetof(CustGestVarContainer, aTrainedStrokeAngles) == 12);
static_assert(offsetof(CustGestVarContainer, aTrainedTrajLength) == 72);
static_assert(offsetof(CustGestVarContainer, aTrainedRelPos) == 132);
static_assert(offsetof(CustGestVarContainer, aTrainedStrokeSeq) == 252);
static_assert(sizeof(TrainedModelType) == 7520);
static_assert(offsetof(TrainedModelType, vTrainedHMMModel) == 20);
static_assert(offsetof(TrainedModelType, vTrainedVAMModel) == 6100);

struct ARCStrokeTouchPoint {
  int16_t x;
  int16_t y;
};

// The evaluated input as strokes; the points of all strokes back to back.
struct StrokesMultiTouchTrajectory {
  int32_t nNumStrokes;
  float fTotalTrajLength;
  int32_t aStrokeLen[VAM_MAX_STROKES];
  int32_t aStrokeAngle[VAM_MAX_STROKES];
  float aStrokeTrajLength[VAM_MAX_STROKES];
  StrokeSequence aStrokeSeq[VAM_MAX_STROKES];
  StrokeRelativePos aRelativePos[VAM_MAX_STROKES];
  ARCStrokeTouchPoint aTouchTrj[VAM_MAX_POINTS];
};

struct ContinuousTouchTrajectory {
  int32_t nStrokeLen;
  float fTrajLength;
  ARCStrokeTouchPoint aTouchTrj[VAM_MAX_POINTS];
};

// Caller's thresholds for the built-in models, by model index.
struct FixSetPublicCriteriaParams_Internal {
  float vDistMax[VAM_NUM_BUILTIN_MODELS];
  int32_t vPathThresh[VAM_NUM_BUILTIN_MODELS];
  int32_t vFlexibilityVar[VAM_NUM_BUILTIN_MODELS];
};

// Caller's thresholds for the user slots (single: one-stroke input).
struct CustomSetPublicCriteriaParams_Internal {
  float vCustomSingle_DistMax[VAM_NUM_USER_SLOTS];
  int32_t vCustomSingle_PathThresh[VAM_NUM_USER_SLOTS];
  int32_t vCustomSingle_FlexibilityVar[VAM_NUM_USER_SLOTS];
  float vCustomMulti_DistMax[VAM_NUM_USER_SLOTS];
  int32_t vCustomMulti_PathThresh[VAM_NUM_USER_SLOTS];
  int32_t vCustomMulti_FlexibilityVar[VAM_NUM_USER_SLOTS];
};

struct CustomSetPrivateCriteriaParams_Internal {
  int32_t nAcceptAngleRange;
  int32_t nMultiStrokePercentAcceptTotalTrajLength;
  int32_t nFixSetPercentAcceptTotalTrajLength;
  int32_t nPercentMissStrokesAcceptThreshold;
  int32_t nPercentMissingDirectionControlAcceptThreshold;
  int32_t nSingleStrokePercentAcceptTotalTrajLength;
};

// Geometry acceptance (percentages unless stated).
struct ARCCriteriaSet {
  int32_t nFixSetPercentAcceptTotalTrajLength;
  int32_t nAcceptAngleRange;  // degrees
  int32_t nPercentMissStrokesAcceptThreshold;
  int32_t nPercentMissingDirectionControlAcceptThreshold;
  int32_t nMultiStrokePercentAcceptTotalTrajLength;
  int32_t nSingleStrokePercentAcceptTotalTrajLength;
  int32_t nAcceptStrokeTrajLength[VAM_MAX_STROKES];
};

// HMM acceptance; only entries 0 to 4 of the custom arrays are used.
struct MCCCriteriaSet {
  uint8_t bSetFixCriteria;
  float vFixSet_DistMax[VAM_NUM_BUILTIN_MODELS];
  int32_t vFixSet_PathThresh[VAM_NUM_BUILTIN_MODELS];
  int32_t vFixSet_FlexibilityVar[VAM_NUM_BUILTIN_MODELS];
  float vCustomSingle_DistMax[VAM_NUM_BUILTIN_MODELS];
  int32_t vCustomSingle_PathThresh[VAM_NUM_BUILTIN_MODELS];
  int32_t vCustomSingle_FlexibilityVar[VAM_NUM_BUILTIN_MODELS];
  float vCustomMulti_DistMax[VAM_NUM_BUILTIN_MODELS];
  int32_t vCustomMulti_PathThresh[VAM_NUM_BUILTIN_MODELS];
  int32_t vCustomMulti_FlexibilityVar[VAM_NUM_BUILTIN_MODELS];
};
