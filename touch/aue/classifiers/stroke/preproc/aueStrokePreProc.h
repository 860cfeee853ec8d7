// Stroke pre-processing: one collected stroke in, the cleaned stroke out.
// Also declares the collector's derived parameters, which it reads.
#pragma once

#include <cstdint>

#include "aueTypes.h"

// Derived stroke-collection parameters: counts are frames (samples) at the
// touch report rate, distances pixels of the touch report.
struct StrokeCollectParams {
  uint8_t bInterpolationEnable;  // midpoints between neighbours; per-stroke limits doubled
  int32_t nMaxStrokes;
  int32_t nStrokeLenMax;  // raw samples per drawing
  int32_t nStrokeLenMin;  // pre-processed points per stroke
  int32_t nMaxDeltaBetweenStrokes;
  int32_t nDoubleTapMaxClusterLen;
  float nDoubleTapMaxDistance;  // whole pixels
  int32_t nPreprocFilterOrder;
  float nPreprocFilterCutoff;  // carried, not read
  float nPreprocMissingTouchRatioThreshold;
  float nPreprocFreqShiftRatioThreshold;
};

inline constexpr int AUE_STROKE_PREPROC_MAX_ORDER = 10;
inline constexpr int32_t AUE_STROKE_MISSING_COORD = -100;

// Returns 0 when the stroke is accepted and written to pStrokeOutput (room for
// 2n - 1 points with interpolation, n without), 1 when it is rejected; a
// rejection writes neither output.
int Aue_Stroke_Pre_Processing(const StrokeTouchPoint* pStrokeInput, int nInputStrokeLen, const AueNoiseInfo* pNoiseInfo,
                              const StrokeCollectParams* pCollectParams, StrokeTouchPoint* pStrokeOutput,
                              int* nOutputStrokeLen);
