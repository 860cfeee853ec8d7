// User-symbol HMM training. One call:
//   samples (floats, each closed by -1) -> pieces of at most 197 points
//   -> rescaled, quantised over the built-in code book, repeats collapsed
//   -> path centroids from the first sequence, refined by k-means over all
//   -> Baum-Welch from a random left-to-right start -> smoothed observations
//   -> per state the lowest Viterbi median of the training sequences.
// Big-image code: buffers are the training buffers of the working memory.
#include "HMMTrain.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "HMMUtilities.h"
#include "mmOSAL.h"
#include "models.h"
#include "vammem.h"
#include "vsl.h"

namespace {

// Fits a left-to-right HMM, path centroids and per-state median limits to a user's samples.
// TrainHMMModel drives it: pieces of the float list become letter strings for HMM_ForwardBackward,
// and ViterbiMedianTrain scores the same strings with the smoothed result, while the points go
// through AllTrajs to Kmeans2D. Most buffers are shared training memory, so two trainings must not
// overlap. The Viterbi arrays are allocated per training and must be released with
// DeleteMemViterbiMedTraining, even after a failed allocation.
constexpr int32_t kMaxPiecePoints = 198;  // points copied per piece; the last is not counted
constexpr int32_t kUsableMinPoints = 5;
constexpr int32_t kTrainedSequences = 4;
constexpr int32_t kMaxCycles = 1000;
constexpr int32_t kKmeansPassLimit = 999999;
constexpr float kKmeansFar = 100000000.0f;

// One character per code vector, in consecutive codes from '0', so that a sequence can be handled
// as a C string. Vector needs one place more than there are code vectors, for the terminator.
void buildAlphabet(HMMAlphabetTrainingTag& a) {
  for (int32_t i = 0; i < VAM_NUM_CODE_VECTORS; ++i) a.Vector[i] = static_cast<char>('0' + i);
  a.Vector[VAM_NUM_CODE_VECTORS] = '\0';
  a.nLength = VAM_NUM_CODE_VECTORS;
}

// Gives the row of the observation matrix for a letter. Callers must handle -1, which the
// terminator also yields, since it is not part of the alphabet.
int32_t symbolIndex(const HMMAlphabetTrainingTag& a, char c) {
  for (int32_t i = 0; i < a.nLength && i < VAM_NUM_CODE_VECTORS; ++i) {
    if (a.Vector[i] == c) return i;
  }
  return -1;
}

// The bound lets a sequence fill its whole array without a terminator.
int32_t seqLength(const HMMTrainSequence& s) {
  int32_t n = 0;
  while (n < VAM_TRAIN_MAX_SEQ && s[n] != '\0') ++n;
  return n;
}

// A row divided by its sum; a zero sum leaves it as it is.
void normaliseRow(double* row, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += row[i];
  if (sum == 0.0) return;
  for (int32_t i = 0; i < n; ++i) row[i] /= sum;
}

template <typename T>
T* allocArray(int32_t count) {
  return static_cast<T*>(MM_malloc(static_cast<int32_t>(sizeof(T)) * count, __FILE__, __LINE__));
}

}  // namespace

// Converting a double outside the int32_t range is undefined, so such values are clamped first and
// NaN becomes 0. A score of -12.7 gives -12, and -FLT_MAX gives INT32_MIN.
int32_t VAMTruncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Both outputs need nT entries. An index outside the alphabet is written as the terminator
// character, while vExtractedSeq keeps the raw index.
void MapTrajectoryOverCodeVectorsTraining(float* vTraj, int32_t nT, const float* alphabet, int32_t nA,
                                          HMMAlphabetTrainingTag HMMAlphabet, int32_t* vExtractedSeq, char* XSeq) {
  for (int32_t t = 0; t < nT; ++t) {
    const int32_t index = NearestCodeVector(vTraj[2 * t], vTraj[2 * t + 1], alphabet, nA);
    vExtractedSeq[t] = index;
    XSeq[t] = (index >= 0 && index < VAM_NUM_CODE_VECTORS) ? HMMAlphabet.Vector[index] : '\0';
  }
}

void RemoveConsecRepeatsTraining(const char* XSeq, int32_t nInStrLength, char* Out_seq, int32_t& nOutStrLength) {
  RemoveConsecRepeats(const_cast<char*>(XSeq), nInStrLength, Out_seq, nOutStrLength);
}

// Returns -1 when no centroid is nearer than kKmeansFar, which includes an empty set and NaN
// coordinates. On equal distances the lower index wins.
int32_t FindClosestCentroid(float x, float y, int32_t nNumClusters, const float* vfCentroids) {
  float best = kKmeansFar;
  int32_t index = -1;
  for (int32_t c = 0; c < nNumClusters; ++c) {
    const float d = EucDist(x, y, vfCentroids[2 * c], vfCentroids[2 * c + 1]);
    if (d < best) {
      best = d;
      index = c;
    }
  }
  return index;
}

// Refines the centroids in place, so the caller's values are the starting positions.
// nNumDataPoints counts floats, not points: 100 means 50 points. Each pass assigns every point to
// its nearest centroid and moves the centroids to the means of their points, until nothing moves;
// the result is then 0, or 1 when the pass limit ends the loop.
int32_t Kmeans2D(float* AllTrajs, int32_t nNumDataPoints, int32_t nNumClusters, float* vfCentroids) {
  constexpr int32_t kMaxClusters = VAM_NUM_CODE_VECTORS;
  if (nNumClusters <= 0) return 0;
  if (nNumClusters > kMaxClusters) nNumClusters = kMaxClusters;
  float sumX[kMaxClusters];
  float sumY[kMaxClusters];
  int32_t count[kMaxClusters];
  for (int32_t pass = 0;; ++pass) {
    for (int32_t c = 0; c < nNumClusters; ++c) {
      sumX[c] = 0.0f;
      sumY[c] = 0.0f;
      count[c] = 0;
    }
    for (int32_t i = 0; i + 1 < nNumDataPoints; i += 2) {
      const int32_t c = FindClosestCentroid(AllTrajs[i], AllTrajs[i + 1], nNumClusters, vfCentroids);
      if (c < 0) continue;
      sumX[c] += AllTrajs[i];
      sumY[c] += AllTrajs[i + 1];
      ++count[c];
    }
    double movement = 0.0;
    for (int32_t c = 0; c < nNumClusters; ++c) {
      // An empty cluster is divided by 1 instead of 0, which puts its centroid at (0, 0). A
      // cluster holding (1, 1) and (3, 3) moves to (2, 2).
      const float n = static_cast<float>(count[c] == 0 ? 1 : count[c]);
      const float nx = sumX[c] / n;
      const float ny = sumY[c] / n;
      movement += std::sqrt(EucDist(vfCentroids[2 * c], vfCentroids[2 * c + 1], nx, ny));
      vfCentroids[2 * c] = nx;
      vfCentroids[2 * c + 1] = ny;
    }
    if (pass > kKmeansPassLimit) return 1;
    // Written as a negation so that a NaN movement also ends the loop.
    if (!(movement > 2e-13)) return 0;
  }
}

// The structure is cleared first, so after a partial failure every pointer is either valid or null
// and DeleteMemViterbiMedTraining can release what was obtained. A length outside 1 to
// VAM_TRAIN_MAX_SEQ returns 1 with all pointers null.
int32_t AssignMemViterbiMedTraining(ViterbiWorkingMemoryTrainingTag* pMem, int32_t nTotalLength) {
  std::memset(pMem, 0, sizeof(*pMem));
  if (nTotalLength < 1 || nTotalLength > VAM_TRAIN_MAX_SEQ) return 1;
  const int32_t n = nTotalLength;
  pMem->vectB = allocArray<float>(4 * n);
  pMem->vectPSI = allocArray<int32_t>(4 * n);
  pMem->vectDELTA = allocArray<float>(4 * n);
  pMem->vectQOPTIM = allocArray<int32_t>(n + 1);
  pMem->vectLocalSequence = allocArray<int32_t>(n + 1);
  pMem->vectLocalObsVector = allocArray<int32_t>(n + 1);
  pMem->vectLocalProbabs = allocArray<float>(n);
  pMem->nLength = n;
  if (pMem->vectB == nullptr || pMem->vectPSI == nullptr || pMem->vectDELTA == nullptr || pMem->vectQOPTIM == nullptr ||
      pMem->vectLocalSequence == nullptr || pMem->vectLocalObsVector == nullptr || pMem->vectLocalProbabs == nullptr) {
    TOUCH_LOG(3, "AssignMemViterbiMedTraining: no memory");
    return 1;
  }
  return 0;
}

void ResetViterbiMemoryTraining(ViterbiWorkingMemoryTrainingTag* pMem, int16_t nTotalLength) {
  int32_t n = nTotalLength;
  // Clearing more than was allocated would write past the arrays.
  if (n > pMem->nLength) n = pMem->nLength;
  if (n < 1) return;
  const size_t un = static_cast<size_t>(n);
  // 16 bytes are four 4-byte entries, one per state, for each step; the arrays cleared with 4 * un
  // + 4 have one entry more than there are steps.
  std::memset(pMem->vectB, 0, 16 * un);
  std::memset(pMem->vectPSI, 0, 16 * un);
  std::memset(pMem->vectDELTA, 0, 16 * un);
  std::memset(pMem->vectQOPTIM, 0, 4 * un + 4);
  std::memset(pMem->vectLocalSequence, 0, 4 * un + 4);
  std::memset(pMem->vectLocalObsVector, 0, 4 * un + 4);
  std::memset(pMem->vectLocalProbabs, 0, 4 * un);
}

// Works on the addresses of the pointers so that each can be set to null after it is freed, which
// makes a second call harmless.
void DeleteMemViterbiMedTraining(ViterbiWorkingMemoryTrainingTag* pMem) {
  void** arrays[] = {reinterpret_cast<void**>(&pMem->vectB),
                     reinterpret_cast<void**>(&pMem->vectPSI),
                     reinterpret_cast<void**>(&pMem->vectDELTA),
                     reinterpret_cast<void**>(&pMem->vectQOPTIM),
                     reinterpret_cast<void**>(&pMem->vectLocalSequence),
                     reinterpret_cast<void**>(&pMem->vectLocalObsVector),
                     reinterpret_cast<void**>(&pMem->vectLocalProbabs)};
  for (void** a : arrays) {
    if (*a != nullptr) MM_free(*a, __FILE__, __LINE__);
    *a = nullptr;
  }
  pMem->nLength = 0;
}

// Finds the cheapest state path for a trained model and returns the negated cost, a
// log-likelihood. vectOutputMedians gets, per state, the median probability of the letters the
// path assigns to it. T is limited to the allocated length, and an empty sequence is treated as
// one unknown letter.
float ViterbiMedianTrain(const char* XSeq, int32_t nSeqLength, const HMMAlphabetTrainingTag& HMMAlphabet,
                         ViterbiWorkingMemoryTrainingTag* pViterbiWorkingMemory, float* vectOutputMedians,
                         const double* vPrior, const double* mTransMat, const double* mObsMat) {
  ViterbiWorkingMemoryTrainingTag* mem = pViterbiWorkingMemory;
  int32_t T = nSeqLength;
  if (T > mem->nLength) T = mem->nLength;
  if (T < 1) T = 1;
  ResetViterbiMemoryTraining(mem, static_cast<int16_t>(T));
  float* B = mem->vectB;
  float* delta = mem->vectDELTA;
  int32_t* psi = mem->vectPSI;
  for (int32_t t = 0; t < T; ++t) {
    const int32_t m = symbolIndex(HMMAlphabet, XSeq[t]);
    mem->vectLocalSequence[t] = m;
    // The row in B stays 0 from the reset, so an unknown letter costs infinity in every state.
    if (m < 0) continue;
    for (int32_t k = 0; k < VAM_NUM_STATES; ++k) B[4 * t + k] = static_cast<float>(mObsMat[4 * m + k]);
  }
  for (int32_t i = 0; i < VAM_NUM_STATES; ++i) {
    delta[i] = static_cast<float>(-std::log(vPrior[i]) - std::log(B[i]));
    psi[i] = 0;
  }
  for (int32_t t = 1; t < T; ++t) {
    for (int32_t j = 0; j < VAM_NUM_STATES; ++j) {
      float best = FLT_MAX;
      int32_t arg = 0;
      for (int32_t i = 0; i < VAM_NUM_STATES; ++i) {
        const double a = mTransMat[4 * i + j];
        // A transition of probability 0 is not considered, which keeps the path to staying or
        // moving one state on.
        if (a == 0.0) continue;
        const float c = static_cast<float>(delta[4 * (t - 1) + i] - std::log(a));
        if (best > c) {
          best = c;
          arg = i;
        }
      }
      delta[4 * t + j] = best - std::log(B[4 * t + j]);
      psi[4 * t + j] = arg;
    }
  }
  const float minCost = __MIN(&delta[4 * (T - 1)], VAM_NUM_STATES, 1);
  // The path always ends in the last state.
  mem->vectQOPTIM[T - 1] = VAM_NUM_STATES - 1;
  // psi at step t + 1 names the best state at step t, so the path is recovered backwards and each
  // state depends on the one after it.
  for (int32_t t = T - 2; t >= 0; --t) mem->vectQOPTIM[t] = psi[4 * (t + 1) + mem->vectQOPTIM[t + 1]];
  for (int32_t k = 0; k < VAM_NUM_STATES; ++k) {
    int32_t n = 0;
    for (int32_t t = 0; t < T; ++t) {
      if (mem->vectQOPTIM[t] != k) continue;
      const int32_t m = mem->vectLocalSequence[t];
      mem->vectLocalObsVector[n] = t;
      mem->vectLocalProbabs[n] = m >= 0 ? static_cast<float>(mObsMat[4 * m + k]) : 0.0f;
      ++n;
    }
    vectOutputMedians[k] = __MEDIAN(mem->vectLocalProbabs, n);
  }
  return -minCost;
}

// Baum-Welch estimation over up to kTrainedSequences sequences. The result lies in vPrior,
// mTransMat and mObsMat; the return value is 0 on the early exits, convergence included, and the
// log-likelihood only when nMaxCycles runs out. Parameters are rewritten only after all sequences
// of a cycle were processed, so an exit in the middle keeps those of the cycle before.
float HMM_ForwardBackward(const HMMTrainSequence* XSeq, int32_t nNumSequences, int32_t nMaxCycles,
                          HMMAlphabetTrainingTag HMMAlphabet, double* vPrior, double* mTransMat, double* mObsMat) {
  constexpr int32_t S = VAM_NUM_STATES;
  const int32_t nSeq =
      nNumSequences < 0 ? 0 : (nNumSequences > VAM_TRAIN_SEQ_SLOTS ? VAM_TRAIN_SEQ_SLOTS : nNumSequences);
  for (int32_t s = 0; s < nSeq; ++s) nSeqLength[s] = seqLength(XSeq[s]);
  const int32_t nSym = HMMAlphabet.nLength < 1 || HMMAlphabet.nLength > VAM_NUM_CODE_VECTORS ? VAM_NUM_CODE_VECTORS
                                                                                             : HMMAlphabet.nLength;

  // Random start, draws in this order: prior, observations, transitions.
  double draws[S];
  double sum = 0.0;
  for (int32_t i = 0; i < S; ++i) {
    draws[i] = static_cast<double>(std::rand());
    sum += draws[i];
  }
  for (int32_t i = 0; i < S; ++i) vPrior[i] = sum != 0.0 ? draws[i] / sum : 0.25;
  for (int32_t m = 0; m < nSym; ++m) {
    for (int32_t j = 0; j < S; ++j) {
      // The added 1 keeps every observation probability above 0 even when rand() returns 0.
      const float v = (1.0f + 0.1f * static_cast<float>(std::rand())) / static_cast<float>(nSym);
      mObsMat[S * m + j] = v;
    }
  }
  // Rows beyond the alphabet are cleared so that no values from an earlier training remain.
  for (int32_t m = nSym; m < VAM_NUM_CODE_VECTORS; ++m) {
    for (int32_t j = 0; j < S; ++j) mObsMat[S * m + j] = 0.0;
  }
  for (int32_t j = 0; j < S; ++j) {
    // Each column is one state's distribution over the letters, so columns are scaled to sum to 1,
    // whereas the transitions are scaled by row.
    double col = 0.0;
    for (int32_t m = 0; m < nSym; ++m) col += mObsMat[S * m + j];
    if (col == 0.0) return 0.0f;
    for (int32_t m = 0; m < nSym; ++m) mObsMat[S * m + j] /= col;
  }
  for (int32_t i = 0; i < S; ++i) {
    for (int32_t j = 0; j < S; ++j) mTransMat[S * i + j] = static_cast<double>(std::rand());
    normaliseRow(&mTransMat[S * i], S);
  }
  // Keeps only staying in a state or moving to the next: {0.1, 0.3, 0.2, 0.4} in row 0 becomes
  // {0.1, 0.3, 0, 0} and, scaled again, {0.25, 0.75, 0, 0}. The zeros survive training, because
  // every expected transition is multiplied by the current probability.
  for (int32_t i = 0; i < S; ++i) {
    for (int32_t j = 0; j < S; ++j) {
      if (j != i && j != i + 1) mTransMat[S * i + j] = 0.0;
    }
    normaliseRow(&mTransMat[S * i], S);
  }
  // Nothing to estimate from: the random start stays (a training without a
  // usable sample fails and stores nothing).
  if (nSeq == 0) return 0.0f;

  double base = 0.0;
  double prev = 0.0;
  double L = 0.0;
  for (int32_t cycle = 0; cycle < nMaxCycles; ++cycle) {
    double counts[S][S] = {};
    double initPost[S] = {};
    double statePost[S] = {};
    std::memset(mSumGammaKMat, 0, sizeof(double) * VAM_NUM_CODE_VECTORS * S);
    std::memset(vScale, 0, sizeof(double) * VAM_TRAIN_MAX_SEQ);
    for (int32_t s = 0; s < nSeq && s < kTrainedSequences; ++s) {
      const int32_t T = nSeqLength[s];
      if (T < 1) continue;
      std::memset(mAlpha, 0, sizeof(double) * VAM_TRAIN_MAX_SEQ * S);
      std::memset(mBeta, 0, sizeof(double) * VAM_TRAIN_MAX_SEQ * S);
      std::memset(mGammaMat, 0, sizeof(double) * VAM_TRAIN_MAX_SEQ * S);
      std::memset(mGammaLCkSum, 0, sizeof(double) * VAM_NUM_CODE_VECTORS * S);
      int32_t sym[VAM_TRAIN_MAX_SEQ];
      for (int32_t t = 0; t < T; ++t) {
        sym[t] = symbolIndex(HMMAlphabet, XSeq[s][t]);
        for (int32_t k = 0; k < S; ++k) mBMat[S * t + k] = sym[t] >= 0 ? mObsMat[S * sym[t] + k] : 0.0;
      }
      // Forward, scaled per step.
      for (int32_t t = 0; t < T; ++t) {
        // c is the probability of this letter given the letters before it. Dividing by it keeps
        // alpha from underflowing on long sequences, and the logs of these factors add up to the
        // log-likelihood.
        double c = 0.0;
        for (int32_t j = 0; j < S; ++j) {
          double a;
          if (t == 0) {
            a = vPrior[j];
          } else {
            a = 0.0;
            for (int32_t i = 0; i < S; ++i) a += mAlpha[S * (t - 1) + i] * mTransMat[S * i + j];
          }
          mAlpha[S * t + j] = a * mBMat[S * t + j];
          c += mAlpha[S * t + j];
        }
        // No reachable state can produce the letter; going on would divide by 0.
        if (c == 0.0) return 0.0f;
        for (int32_t j = 0; j < S; ++j) mAlpha[S * t + j] /= c;
        vLCscale[t] = c;
      }
      // Backward with the same scale factors.
      for (int32_t i = 0; i < S; ++i) mBeta[S * (T - 1) + i] = 1.0 / vLCscale[T - 1];
      // Runs from the end because beta at step t needs beta at step t + 1.
      for (int32_t t = T - 2; t >= 0; --t) {
        for (int32_t i = 0; i < S; ++i) {
          double b = 0.0;
          for (int32_t j = 0; j < S; ++j) b += mTransMat[S * i + j] * mBMat[S * (t + 1) + j] * mBeta[S * (t + 1) + j];
          mBeta[S * t + i] = b / vLCscale[t];
        }
      }
      // Posteriors.
      double seqPost[S] = {};
      for (int32_t t = 0; t < T; ++t) {
        double rowSum = 0.0;
        for (int32_t i = 0; i < S; ++i) {
          // The small addend keeps rowSum above 0 and gives every state a share of every step, so
          // its posterior sum cannot end up as 0.
          mGammaMat[S * t + i] = mAlpha[S * t + i] * mBeta[S * t + i] + 1e-10;
          rowSum += mGammaMat[S * t + i];
        }
        for (int32_t i = 0; i < S; ++i) {
          mGammaMat[S * t + i] /= rowSum;
          seqPost[i] += mGammaMat[S * t + i];
          // Credits the letter seen at this step; the re-estimation divides these sums by each
          // state's total to get observation probabilities.
          if (sym[t] >= 0) mGammaLCkSum[S * sym[t] + i] += mGammaMat[S * t + i];
        }
      }
      // Expected transitions.
      for (int32_t t = 0; t + 1 < T; ++t) {
        double xi[S][S];
        double xiSum = 0.0;
        for (int32_t i = 0; i < S; ++i) {
          for (int32_t j = 0; j < S; ++j) {
            xi[i][j] = mTransMat[S * i + j] * mAlpha[S * t + i] * mBeta[S * (t + 1) + j] * mBMat[S * (t + 1) + j];
            xiSum += xi[i][j];
          }
        }
        // Dividing by xiSum makes each step count as one transition in total, so a sequence of T
        // letters adds T - 1 to counts and one of a single letter adds none.
        if (xiSum == 0.0) return 0.0f;
        for (int32_t i = 0; i < S; ++i) {
          for (int32_t j = 0; j < S; ++j) counts[i][j] += xi[i][j] / xiSum;
        }
      }
      // Pooled over all sequences before the division, so longer sequences weigh more in the
      // observations, while each sequence has the same weight in the prior.
      for (int32_t i = 0; i < S; ++i) {
        initPost[i] += mGammaMat[i];
        statePost[i] += seqPost[i];
      }
      for (int32_t k = 0; k < VAM_NUM_CODE_VECTORS * S; ++k) mSumGammaKMat[k] += mGammaLCkSum[k];
      for (int32_t t = 0; t < T; ++t) vScale[t] += std::log(vLCscale[t]);
    }
    // Re-estimation. A zero normaliser (no transition seen, e.g. every
    // sequence one symbol long) keeps the row instead of writing 0 / 0.
    for (int32_t m = 0; m < VAM_NUM_CODE_VECTORS; ++m) {
      for (int32_t j = 0; j < S; ++j) {
        if (statePost[j] != 0.0) mObsMat[S * m + j] = mSumGammaKMat[S * m + j] / statePost[j];
      }
    }
    for (int32_t i = 0; i < S; ++i) {
      double row = 0.0;
      for (int32_t j = 0; j < S; ++j) row += counts[i][j];
      if (row == 0.0) continue;
      // Counts of {3, 1, 0, 0} give {0.75, 0.25, 0, 0}.
      for (int32_t j = 0; j < S; ++j) mTransMat[S * i + j] = counts[i][j] / row;
    }
    double initSum = 0.0;
    for (int32_t i = 0; i < S; ++i) initSum += initPost[i];
    if (initSum != 0.0) {
      for (int32_t i = 0; i < S; ++i) vPrior[i] = initPost[i] / initSum;
    }
    L = 0.0;
    for (int32_t t = 0; t < VAM_TRAIN_MAX_SEQ; ++t) L += vScale[t];
    // base ends up as the likelihood of cycle 2, the reference for measuring progress. Later
    // cycles stop when L falls, or when the total gain grows by less than one millionth: with base
    // = -100 and prev = -90, L = -89.99 goes on and L = -89.999999 stops. The parameters of the
    // stopping cycle are already stored.
    if (cycle <= 2) {
      base = L;
    } else if (L < prev - 1e-6 || (L - base) < 1.000001 * (prev - base)) {
      return 0.0f;
    }
    prev = L;
  }
  return static_cast<float>(L);
}

// Gives letters that were absent from the training a tiny probability, because a 0 would make any
// sequence containing them infinitely costly. With 64 rows of 4 and 10 of them empty, each entry
// of an empty row becomes 1e-15 / 40 = 2.5e-17. If no row is empty the matrix is copied unchanged.
void Smoother(const double* obsmat, int32_t leng, int32_t wid, double* smoothed_obsmat) {
  if (leng < 1 || wid < 1) return;
  int32_t empty = 0;
  for (int32_t r = 0; r < leng; ++r) {
    float sum = 0.0f;
    for (int32_t c = 0; c < wid; ++c) sum += static_cast<float>(obsmat[r * wid + c]);
    if (sum == 0.0f) ++empty;
  }
  if (empty == 0) {
    std::memcpy(smoothed_obsmat, obsmat, sizeof(double) * static_cast<size_t>(leng) * static_cast<size_t>(wid));
    return;
  }
  const float eps1 = 1e-15f / static_cast<float>(empty * wid);
  const float eps2 = leng > empty ? 1e-15f / static_cast<float>((leng - empty) * wid) : 0.0f;
  for (int32_t r = 0; r < leng; ++r) {
    float sum = 0.0f;
    for (int32_t c = 0; c < wid; ++c) sum += static_cast<float>(obsmat[r * wid + c]);
    for (int32_t c = 0; c < wid; ++c) {
      smoothed_obsmat[r * wid + c] = sum == 0.0f ? static_cast<double>(eps1) : obsmat[r * wid + c] - eps2;
    }
  }
}

// Returns 1 when buffers are missing, otherwise the truncated Viterbi score of the last trained
// sequence, or 0 if no piece was usable. The steps depend on each other: the medians must come
// from the smoothed matrix, since that is the one stored in the model.
int32_t TrainHMMModel(float* pInTouchData, int32_t nInputSize, HMMParamSet& TrainedHMMParamSet) {
  sVamTrainScratch* scratch = vamTrainScratch;
  if (scratch == nullptr || vectCurrentTraj == nullptr) {
    TOUCH_LOG(3, "TrainHMMModel: no training buffers");
    return 1;
  }
  double* obs = &scratch->TrainHMMModel_ObsMat[0][0];
  std::memset(obs, 0, sizeof(scratch->TrainHMMModel_ObsMat));
  std::memset(vExtractedSeq, 0, sizeof(int32_t) * VAM_TRAIN_MAX_SEQ);
  std::memset(scratch->TrainHMMModel_Seq, 0, sizeof(scratch->TrainHMMModel_Seq));
  HMMAlphabetTrainingTag alphabet;
  buildAlphabet(alphabet);

  const int32_t size = nInputSize < VAM_TRAIN_MAX_VALUES ? nInputSize : VAM_TRAIN_MAX_VALUES;
  int32_t p = 0;
  int32_t s = 0;
  int32_t t = 0;
  int32_t first = 0;
  while (p < size) {
    int32_t copied = 0;
    int32_t c = 0;
    // Reads stay inside the list: a last sample without its end pair ends
    // with the list.
    while (p + 1 < size) {
      const float x = pInTouchData[p];
      const float y = pInTouchData[p + 1];
      p += 2;
      // A -1 in either coordinate closes the sample.
      if (x == -1.0f || y == -1.0f) break;
      vectCurrentTraj[2 * copied] = x;
      vectCurrentTraj[2 * copied + 1] = y;
      ++copied;
      // A longer sample goes on as a new piece: of 300 points the first 198 are read and 197 used,
      // and the other 102 form the next piece.
      if (copied == kMaxPiecePoints) break;
    }
    if (p + 1 >= size && p < size) p = size;  // a dangling single value
    c = copied == kMaxPiecePoints ? kMaxPiecePoints - 1 : copied;
    // Too short to describe a path; the reading position has already moved on, so the loop still
    // advances.
    if (c < kUsableMinPoints) continue;
    ReloscaleFullScaling(vectCurrentTraj, c, nullptr);
    // A piece that no longer fits is left out of the centroid data but still becomes a letter
    // sequence.
    if (t + 2 * c <= VAM_TRAIN_MAX_VALUES) {
      std::memcpy(&AllTrajs[t], vectCurrentTraj, sizeof(float) * 2 * static_cast<size_t>(c));
      t += 2 * c;
    }
    MapTrajectoryOverCodeVectorsTraining(vectCurrentTraj, c, &g_CodeVectors[0][0], VAM_NUM_CODE_VECTORS, alphabet,
                                         vExtractedSeq, scratch->TrainHMMModel_Work);
    int32_t n = 0;
    std::memset(scratch->TrainHMMModel_Seq[s], 0, sizeof(HMMTrainSequence));
    RemoveConsecRepeatsTraining(scratch->TrainHMMModel_Work, c, scratch->TrainHMMModel_Seq[s], n);
    // Set while s is still 0, so it holds the point count of the first usable piece, which lies at
    // the start of AllTrajs.
    if (s == 0) first = c;
    // s stops at 4. Further pieces overwrite the slot after the trained ones, so that slot must
    // exist; their points still count for the centroids.
    if (s < kTrainedSequences) ++s;
  }

  // Path centroids: evenly spaced points of the first sequence, then k-means
  // over every point used.
  const int32_t step = static_cast<int32_t>(static_cast<double>(first) / 12.0);
  // With 50 points in the first piece step is 4, and the centroids start at points 0, 4, 8 and so
  // on. Fewer than 12 points give step 0 and the same start for all.
  for (int32_t k = 0; k < VAM_NUM_PATH_CENTROIDS; ++k) {
    TrainedHMMParamSet.vfPathCentroids[k][0] = t > 0 ? AllTrajs[2 * k * step] : 0.0f;
    TrainedHMMParamSet.vfPathCentroids[k][1] = t > 0 ? AllTrajs[2 * k * step + 1] : 0.0f;
  }
  Kmeans2D(AllTrajs, t, VAM_NUM_PATH_CENTROIDS, &TrainedHMMParamSet.vfPathCentroids[0][0]);

  HMM_ForwardBackward(scratch->TrainHMMModel_Seq, s, kMaxCycles, alphabet, TrainedHMMParamSet.vPrior,
                      &TrainedHMMParamSet.mTransMat[0][0], obs);
  Smoother(obs, VAM_NUM_CODE_VECTORS, VAM_NUM_STATES, &TrainedHMMParamSet.mSObsMat[0][0]);

  ViterbiWorkingMemoryTrainingTag mem;
  // Allocated for the longest possible sequence, so one set of arrays serves every call below.
  if (AssignMemViterbiMedTraining(&mem, VAM_TRAIN_MAX_SEQ) != 0) {
    DeleteMemViterbiMedTraining(&mem);
    return 1;
  }
  // Starts at 1, the upper end of a probability, so that the first sequence's medians can replace
  // it. Without a usable sequence the limits stay at 1.
  for (int32_t k = 0; k < VAM_NUM_STATES; ++k) TrainedHMMParamSet.vectMinMedians[k] = 1.0f;
  int32_t r = 0;
  for (int32_t i = 0; i < s; ++i) {
    float med[VAM_NUM_STATES];
    const float v = ViterbiMedianTrain(scratch->TrainHMMModel_Seq[i], seqLength(scratch->TrainHMMModel_Seq[i]),
                                       alphabet, &mem, med, TrainedHMMParamSet.vPrior,
                                       &TrainedHMMParamSet.mTransMat[0][0], &TrainedHMMParamSet.mSObsMat[0][0]);
    for (int32_t k = 0; k < VAM_NUM_STATES; ++k) {
      if (med[k] < TrainedHMMParamSet.vectMinMedians[k]) TrainedHMMParamSet.vectMinMedians[k] = med[k];
    }
    r = VAMTruncToInt(v);
  }
  DeleteMemViterbiMedTraining(&mem);
  return r;
}
