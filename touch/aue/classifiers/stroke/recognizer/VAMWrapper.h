// Evaluation entry of the stroke recognizer: one drawn input (all strokes, in
// the marker format) to a gesture index.
//
//   -1 none, 1 C, 2 E, 3 and 4 M, 5 S, 6 Z, 7 V, 8 circle, 9 W,
//   15 to 19 user slots 0 to 4.
#pragma once

#include <cstdint>

#include "VAMTypes.h"
#include "gesture_detector_trajectory.h"

// touchData must hold 400 values when inputSize > 395: values 396 to 399 are
// rewritten to close the input.
int32_t VAMEvaluateSingleInput(int16_t* touchData, int32_t inputSize,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams, uint8_t& gest_included);

// The evaluation behind both entries: the criteria are the caller's, the ranked
// candidates (model index or 15 + slot) go to BestMatches/BestLikelihoods when
// they are not null.
int32_t VAMEvaluateWithCriteria(int16_t* touchData, int32_t inputSize, ARCCriteriaSet& ARC, MCCCriteriaSet& MCC,
                                uint8_t* gest_included, int32_t* BestMatches, float* BestLikelihoods);

void SetFixSetPublicCriteriaParams(FixSetPublicCriteriaParams_Internal& params, MCCCriteriaSet& set);
void SetCustomSetPublicCriteriaParams(CustomSetPublicCriteriaParams_Internal& params, MCCCriteriaSet& set);
void SetCustomSetPrivateCriteriaParams(CustomSetPrivateCriteriaParams_Internal& params, ARCCriteriaSet& set);
// The fixed geometry criteria of detection.
void VAMDetectionARCCriteria(ARCCriteriaSet& set);
