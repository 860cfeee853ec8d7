// Viterbi scoring with per-state medians along the best path, and the check of
// how many path centroids a normalised trajectory passes near.
#include "HMM.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "models.h"

namespace {

// Scores a letter string against a built-in or trained model and, separately, counts the path
// centroids a trajectory touches. ViterbiMedianFLOAT works with costs, the negative logs of
// probabilities: it takes its tables from selectModel, turns letters into code indices, keeps the
// cheapest predecessor of every state in vectPSI, and walks these back to collect the observation
// probabilities per state. The caller's working memory is cleared at the start of each call, so
// nothing carries over between calls.
struct HmmView {
  const float* prior;  // [4]
  const float* trans;  // [4][4]
  const float* obs;    // [64][4]
};

// An index at or above VAM_NUM_BUILTIN_MODELS selects the trained model just as a negative one
// does. Null tables tell the caller that there is no model.
HmmView selectModel(int32_t nGestNum, HMMParamSetFLOAT* trained) {
  if (nGestNum >= 0 && nGestNum < VAM_NUM_BUILTIN_MODELS) {
    return {g_PriorVectors[nGestNum], &g_TransmatMatrix[nGestNum][0][0], &g_ObsmatMatrix[nGestNum][0][0]};
  }
  if (trained == nullptr) return {nullptr, nullptr, nullptr};
  return {trained->vPrior, &trained->mTransMat[0][0], &trained->mSObsMat[0][0]};
}

// b_j(o); a letter outside the alphabet has probability 0.
float obsProb(const HmmView& m, int32_t symbol, int32_t state) {
  // Probability 0 becomes an infinite cost, so a path through this letter cannot win.
  if (symbol < 0 || symbol >= VAM_NUM_CODE_VECTORS) return 0.0f;
  return m.obs[symbol * VAM_NUM_STATES + state];
}

}  // namespace

void ResetViterbiMemory(ViterbiWorkingMemoryTag* pViterbiWorkingMemory, int16_t nTotalLength) {
  int32_t n = nTotalLength;
  if (n > VAM_MAX_POINTS) n = VAM_MAX_POINTS;
  if (n > 0) {
    std::memset(pViterbiWorkingMemory->vectPSI, 0, sizeof(int16_t) * 4 * static_cast<size_t>(n));
    std::memset(pViterbiWorkingMemory->vectLocalProbabs, 0, sizeof(float) * static_cast<size_t>(n));
  }
  // Also holds for n = 0, where the single extra path entry is still cleared.
  if (2 * n + 2 > 0) {
    std::memset(pViterbiWorkingMemory->vectQOPTIM, 0, sizeof(int16_t) * static_cast<size_t>(n + 1));
    std::memset(pViterbiWorkingMemory->vectLocalObsVector, 0, sizeof(int16_t) * static_cast<size_t>(n + 1));
  }
}

float ViterbiMedianFLOAT(char* XSeq, int32_t nSeqLength, int32_t nGestNum, HMMAlphabetTag& HMMAlphabet,
                         ViterbiWorkingMemoryTag* pViterbiWorkingMemory, float* vectOutputMedians,
                         HMMParamSetFLOAT* TrainedHMMModel) {
  ViterbiWorkingMemoryTag* mem = pViterbiWorkingMemory;
  int32_t T = nSeqLength < VAM_MAX_POINTS ? nSeqLength : VAM_MAX_POINTS;
  if (T < 1) T = 1;
  ResetViterbiMemory(mem, static_cast<int16_t>(T));
  for (int32_t s = 0; s < VAM_NUM_STATES; ++s) vectOutputMedians[s] = 0.0f;

  const HmmView m = selectModel(nGestNum, TrainedHMMModel);
  if (m.prior == nullptr) return -FLT_MAX;

  int16_t symbols[VAM_MAX_POINTS];
  for (int32_t t = 0; t < T; ++t) {
    symbols[t] = static_cast<int16_t>(HMM_find_first_of(HMMAlphabet.Vector, VAM_NUM_CODE_VECTORS, XSeq[t]));
  }

  float delta[VAM_NUM_STATES];
  for (int32_t j = 0; j < VAM_NUM_STATES; ++j) {
    delta[j] = -std::log(m.prior[j]) - std::log(obsProb(m, symbols[0], j));
  }
  for (int32_t t = 1; t < T; ++t) {
    float next[VAM_NUM_STATES];
    for (int32_t j = 0; j < VAM_NUM_STATES; ++j) {
      float best = FLT_MAX;
      int16_t arg = 0;
      for (int32_t i = 0; i < VAM_NUM_STATES; ++i) {
        const float a = m.trans[i * VAM_NUM_STATES + j];
        // A forbidden transition is no candidate. If no predecessor has a finite cost, best stays
        // FLT_MAX and arg 0.
        if (a == 0.0f) continue;
        const float c = delta[i] - std::log(a);
        if (c < best) {
          best = c;
          arg = static_cast<int16_t>(i);
        }
      }
      next[j] = best - std::log(obsProb(m, symbols[t], j));
      mem->vectPSI[4 * t + j] = arg;
    }
    std::memcpy(delta, next, sizeof(delta));
  }

  // The score takes the cheapest final state, whichever it is, while the path behind the medians
  // is fixed to end in the last one. If no state is reachable the result is -FLT_MAX.
  float minCost = FLT_MAX;
  for (int32_t j = 0; j < VAM_NUM_STATES; ++j) {
    if (delta[j] < minCost) minCost = delta[j];
  }

  // The best path always ends in the last state.
  mem->vectQOPTIM[T - 1] = VAM_NUM_STATES - 1;
  for (int32_t t = T - 2; t >= 0; --t) {
    const int32_t q = mem->vectQOPTIM[t + 1];
    mem->vectQOPTIM[t] = mem->vectPSI[4 * (t + 1) + q];
  }

  for (int32_t s = 0; s < VAM_NUM_STATES; ++s) {
    int32_t count = 0;
    for (int32_t t = 0; t < T; ++t) {
      if (mem->vectQOPTIM[t] != s) continue;
      mem->vectLocalObsVector[count] = static_cast<int16_t>(t);
      mem->vectLocalProbabs[count] = obsProb(m, symbols[t], s);
      ++count;
    }
    vectOutputMedians[s] = __MEDIAN(mem->vectLocalProbabs, count);
  }
  return -minCost;
}

// Each point marks at most one centroid, the nearest within distMax, and the lower index wins a
// tie. Three points near centroid 0 and one near centroid 5 return 2; the order of the visits does
// not count. alphabet must hold VAM_NUM_PATH_CENTROIDS pairs whatever nA says.
int32_t CheckPath(float* vTraj, int32_t nT, const float* alphabet, int32_t nA, float distMax) {
  (void)nA;
  uint8_t hit[VAM_NUM_PATH_CENTROIDS] = {};
  for (int32_t t = 0; t < nT; ++t) {
    float best = FLT_MAX;
    int32_t index = -1;
    for (int32_t c = 0; c < VAM_NUM_PATH_CENTROIDS; ++c) {
      const float d = EucDist(vTraj[2 * t], vTraj[2 * t + 1], alphabet[2 * c], alphabet[2 * c + 1]);
      if (d <= distMax && d < best) {
        best = d;
        index = c;
      }
    }
    if (index >= 0) hit[index] = 1;
  }
  int32_t hits = 0;
  for (uint8_t h : hit) hits += h;
  return hits;
}
