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
                                uint8_t* gest_included, int32_t* BestMatches, float* BestLikelihoods,
                                VAMVerdicts* verdicts = nullptr);

void SetFixSetPublicCriteriaParams(FixSetPublicCriteriaParams_Internal& params, MCCCriteriaSet& set);
void SetCustomSetPublicCriteriaParams(CustomSetPublicCriteriaParams_Internal& params, MCCCriteriaSet& set);
void SetCustomSetPrivateCriteriaParams(CustomSetPrivateCriteriaParams_Internal& params, ARCCriteriaSet& set);
// The fixed geometry criteria of detection.
void VAMDetectionARCCriteria(ARCCriteriaSet& set);

// ---- training (big image) ----
// Trains user slot gestureNumber - 1 (gestureNumber 1 to 5) from the training
// point list and stores both models only when training succeeds. Returns -1
// when trained and stored; 100 for a bad slot number (or no working memory);
// the gesture index a sample was recognised as; 0 or more when training
// failed. inActualSize is limited to 2000 and rewritten.
int32_t VAMTrainACustomGesture(int32_t* touchData, int32_t& inActualSize, int32_t gestureNumber,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams, uint8_t* gest_included);
int32_t ExamineMultipleSamples(int32_t* pInTouchData, int32_t& nInputSize,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams,
                               CustomSetPrivateCriteriaParams_Internal& CustomSetPrivateParams, uint8_t* gest_included);
// The fixed geometry criteria of training's conflict check.
void VAMTrainingPrivateCriteria(CustomSetPrivateCriteriaParams_Internal& p);
// Training overload: the criteria go into the working memory's slots.
int32_t VAMEvaluateSingleInput(int16_t* touchData, int32_t inputSize,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams,
                               CustomSetPrivateCriteriaParams_Internal& CustomSetPrivateParams, uint8_t* gest_included);
// Strokes of the first sample; reads at most nInputSize values.
int32_t DetectNumStrokes(int32_t* pInTouchData, int32_t nInputSize = 2000);
void ConvertToHMMFormatTRAIN(int32_t* pInTouchData, int32_t& inputSize, float* pOutTouchData);
