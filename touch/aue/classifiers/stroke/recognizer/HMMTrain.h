// Training side of the recognizer's hidden Markov models: the observation
// sequences of a user symbol's samples, the path centroids with their k-means
// refinement, Baum-Welch re-estimation from a random left-to-right start, the
// smoothing of unseen symbols and the per-state median thresholds. Runs only
// in the add-symbol command, never in the island image.
#pragma once

#include <cstdint>

#include "VAMTypes.h"

// The training result, double precision where the estimation needs it.
struct HMMParamSet {
  double vPrior[VAM_NUM_STATES];
  double mTransMat[VAM_NUM_STATES][VAM_NUM_STATES];
  double mSObsMat[VAM_NUM_CODE_VECTORS][VAM_NUM_STATES];
  float vectMinMedians[VAM_NUM_STATES];
  float vfPathCentroids[VAM_NUM_PATH_CENTROIDS][2];
};

struct HMMAlphabetTrainingTag {
  char Vector[VAM_NUM_CODE_VECTORS + 1];  // "0" .. "o", terminated
  int32_t nLength;
};

// Sequence limit of training (symbols) and the sequence slots (slot 4 takes
// the fifth and later samples and is never trained on).
constexpr int32_t VAM_TRAIN_MAX_SEQ = 200;
constexpr int32_t VAM_TRAIN_SEQ_SLOTS = 5;
// Longest training point list (integers) the driver takes.
constexpr int32_t VAM_TRAIN_MAX_VALUES = 2000;

struct ViterbiWorkingMemoryTrainingTag {
  float* vectB;                 // 4n
  int32_t* vectPSI;             // 4n
  float* vectDELTA;             // 4n
  int32_t* vectQOPTIM;          // n + 1
  int32_t* vectLocalSequence;   // n + 1
  int32_t* vectLocalObsVector;  // n + 1
  float* vectLocalProbabs;      // n
  int32_t nLength;              // n the arrays were made for
};

// Observation sequences, NUL-terminated strings over the training alphabet.
typedef char HMMTrainSequence[VAM_TRAIN_MAX_SEQ + 1];

int32_t TrainHMMModel(float* pInTouchData, int32_t nInputSize, HMMParamSet& TrainedHMMParamSet);
int32_t Kmeans2D(float* AllTrajs, int32_t nNumDataPoints, int32_t nNumClusters, float* vfCentroids);
int32_t FindClosestCentroid(float x, float y, int32_t nNumClusters, const float* vfCentroids);
void MapTrajectoryOverCodeVectorsTraining(float* vTraj, int32_t nT, const float* alphabet, int32_t nA,
                                          HMMAlphabetTrainingTag HMMAlphabet, int32_t* vExtractedSeq, char* XSeq);
void RemoveConsecRepeatsTraining(const char* XSeq, int32_t nInStrLength, char* Out_seq, int32_t& nOutStrLength);
float ViterbiMedianTrain(const char* XSeq, int32_t nSeqLength, const HMMAlphabetTrainingTag& HMMAlphabet,
                         ViterbiWorkingMemoryTrainingTag* pViterbiWorkingMemory, float* vectOutputMedians,
                         const double* vPrior, const double* mTransMat, const double* mObsMat);
int32_t AssignMemViterbiMedTraining(ViterbiWorkingMemoryTrainingTag* pMem, int32_t nTotalLength);
void ResetViterbiMemoryTraining(ViterbiWorkingMemoryTrainingTag* pMem, int16_t nTotalLength);
void DeleteMemViterbiMedTraining(ViterbiWorkingMemoryTrainingTag* pMem);

// Baum-Welch over at most four sequences (nNumSequences is capped at 5, the
// fifth slot is read only for its length). Returns the last cycle's
// log-likelihood when every cycle ran, 0 when it stopped early.
float HMM_ForwardBackward(const HMMTrainSequence* XSeq, int32_t nNumSequences, int32_t nMaxCycles,
                          HMMAlphabetTrainingTag HMMAlphabet, double* vPrior, double* mTransMat, double* mObsMat);
// Gives symbols no sequence contained 1e-15 in all, taken evenly from the
// others; with no empty row the output is a copy of the input.
void Smoother(const double* obsmat, int32_t leng, int32_t wid, double* smoothed_obsmat);

// Float to int32 toward zero; NaN gives 0, values beyond the range the nearest
// end of it.
int32_t VAMTruncToInt(double v);
