// Working memory of the stroke recognizer: one record in island memory that
// holds the detector and every scratch area of an evaluation, so detection
// allocates nothing, plus sixteen training buffers and the training scratch
// in normal memory.
#pragma once

#include <cstdint>

#include "HMMTrain.h"
#include "VAMTypes.h"
#include "gesture_detector_trajectory.h"
#include "manager.h"

struct sVammemHeap {
  float CalculateTrajLength_inputGest[2 * VAM_MAX_POINTS];
  ContinuousTouchTrajectory EvaluateSingleStrokeTrajectory_SingleSample;
  GestureDetectorTrajectory VAMWrapper_GestDetector;
  int16_t VAMEvaluateSingleInput_vectSingleInput[VAM_MAX_INPUT_VALUES];
  StrokesMultiTouchTrajectory VAMEvaluateSingleInput_TrajectorySample;
  CustGestVarContainer VAMEvaluateSingleInput_TrainedStrokeAngleModel;
  ARCCriteriaSet VAMEvaluateSingleInput_CurrentARCCriteriaSet;
  MCCCriteriaSet VAMEvaluateSingleInput_CurrentMCCCriteriaSet;
  Manager manager_instance;
};

// Training buffers (used only by user-symbol training), in allocation order.
extern float* vectConcatenatedInput;                       // 2000
extern StrokesMultiTouchTrajectory* MultiStrokeSampleSet;  // 5
extern ContinuousTouchTrajectory* ContinuousSampleSet;     // 5
extern float* vectCurrentTraj;                             // 400
extern float* AllTrajs;                                    // 2000
extern int32_t* nSeqLength;                                // 5
extern double* mBMat;                                      // 800
extern int32_t* vExtractedSeq;                             // 200
extern double* mSumGammaKMat;                              // 256
extern double* vScale;                                     // 200
extern double* mAlpha;                                     // 800
extern double* mBeta;                                      // 800
extern double* mGammaMat;                                  // 800
extern double* mGammaLCkSum;                               // 256
extern double* vLCscale;                                   // 200
extern int32_t* aSingleSample;                             // 400

// Large work areas of one training that would otherwise sit on the engine
// thread's 10 KB stack; allocated with the training buffers.
struct sVamTrainScratch {
  int16_t ExamineMultipleSamples_vectInput[VAM_TRAIN_MAX_VALUES];
  HMMParamSet VAMTrainACustomGesture_HMMSet;
  CustGestVarContainer VAMTrainACustomGesture_Model;
  double TrainHMMModel_ObsMat[VAM_NUM_CODE_VECTORS][VAM_NUM_STATES];
  HMMTrainSequence TrainHMMModel_Seq[VAM_TRAIN_SEQ_SLOTS];
  char TrainHMMModel_Work[VAM_TRAIN_MAX_SEQ];
  StrokesMultiTouchTrajectory TrainMultiStroke_Sample;
  ContinuousTouchTrajectory TrainSingleStroke_Sample;
};
extern sVamTrainScratch* vamTrainScratch;

// Creates the working memory and the training buffers, all cleared. Returns 0;
// 1 when an allocation fails (nothing is left allocated) or when the working
// memory already exists (it stays as it is: its user may still hold it).
int32_t vammem_alloc();
// Frees both and clears every pointer; safe to call again.
void vammem_free();
int32_t vammem_size();
sVammemHeap* vammem_get();
