// Stroke geometry of the recognizer: the input split into strokes with their
// principal angles and direction signs, the single-stroke length check and
// the multi-stroke check against a user symbol's geometry model.
#pragma once

#include <cstdint>

#include "VAMTypes.h"

// Input in the marker format; parsing also stops after nInputSize values.
void ConvertToMultiStrokeInterface(int16_t* pInTouchData, int32_t nInputSize,
                                   StrokesMultiTouchTrajectory& TrajectorySample);
void CalculateStrokeAngles(StrokesMultiTouchTrajectory& TrajectorySample);
void CalcWithinStrokeSequence(StrokesMultiTouchTrajectory& TrajectorySample);
void ConvertToHMMFormatDETECT(int16_t* pInTouchData, int32_t& inputSize, int16_t* pOutTouchData);
int32_t EvaluateMultiStrokeTrajectory(StrokesMultiTouchTrajectory& TrajectorySample, CustGestVarContainer& TrainedModel,
                                      ARCCriteriaSet& CurrentARCCriteriaSet);
int32_t EvaluateSingleStrokeTrajectory(int16_t* pSingleInput, int32_t nInputSize, int32_t nDetectedGest,
                                       int32_t nSizeFixSet, const float* vfFixSetTrjLens,
                                       CustGestVarContainer& TrainedModel, ARCCriteriaSet& CurrentARCCriteriaSet);
void ConvertToSingleStrokeInf(int16_t* in, int32_t n, ContinuousTouchTrajectory& out);
float CalculateSingleTrajLength(ContinuousTouchTrajectory& TrajectorySample);
// 1 when ref - ref * pct / 100 <= length <= ref + ref * pct / 100.
int32_t LengthWithinPercent(float length, float ref, int32_t pct);
// 1 when the observed angle a matches the reference b within range degrees.
int32_t FindMatchAngles(float a, float b, int32_t range);

int32_t Cov2D(float* pts, int32_t n, float K[2][2]);
void Eig2D(float aCovariance[2][2], float aEigenvectors[2][2]);
void Inv(double* a, double* inv_a);

// ---- training (big image) ----
// Geometry model of a user symbol from the training point list (int32 pairs,
// (-2, -2) after every stroke, (-1, -1) after every sample). nInputSize is the
// HMM value count the driver passes; nListSize bounds every read of the list.
void TrainMultiStrokeClassifiers(int32_t* pInTouchData, int32_t nInputSize, StrokesMultiTouchTrajectory* SampleSet,
                                 CustGestVarContainer& TrainedModel, int32_t nListSize = 2000);
void TrainSingleStrokeClassifiers(int32_t* pInTouchData, int32_t nInputSize, ARCCriteriaSet CurrentARCCriteriaSet,
                                  ContinuousTouchTrajectory* SampleSet, CustGestVarContainer& TrainedModel,
                                  int32_t nListSize = 2000);
// One sample closed by an end pair; reads at most nInputSize values.
void ConvertToMultiStrokeInterfaceTraining(int32_t* pInTouchData, int32_t nInputSize,
                                           StrokesMultiTouchTrajectory& TrajectorySample);
float CalculateMultiTrajLength(StrokesMultiTouchTrajectory& TrajectorySample);
void StrokesRelativePosition(StrokesMultiTouchTrajectory& TrajectorySample);
void TrainStrokesRelPos(StrokesMultiTouchTrajectory* SampleSet, int32_t nSamples, int32_t nStrokes,
                        StrokeRelativePos* out);
void TrainStrokeSequence(StrokesMultiTouchTrajectory* SampleSet, int32_t nSamples, int32_t nStrokes,
                         StrokeSequence* out);
void ConvertToSingleStrokeInfTraining(int32_t* pInTouchData, int32_t nInputSize, ContinuousTouchTrajectory& out);
