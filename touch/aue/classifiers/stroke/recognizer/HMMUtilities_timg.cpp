// Normalisation into the unit square, nearest-code-vector quantisation and the
// numeric helpers of the recognizer. Island code: no allocation.
#include "HMMUtilities.h"

#include <cfloat>
#include <cstring>

void ReloscaleFullScaling(float* pInTraj, int32_t nTrajLength, float* fAvgVariation) {
  const int32_t n = nTrajLength > 0 ? nTrajLength : 0;
  float w = 0.0f;
  float h = 0.0f;
  if (n > 0) {
    const float minX = __MIN(pInTraj, n, 2);
    const float maxX = __MAX(pInTraj, n, 2);
    const float minY = __MIN(pInTraj + 1, n, 2);
    const float maxY = __MAX(pInTraj + 1, n, 2);
    w = maxX - minX;
    h = maxY - minY;
    for (int32_t i = 0; i < n; ++i) {
      pInTraj[2 * i] -= minX;
      pInTraj[2 * i + 1] -= minY;
    }
  }
  float variation = -1.0f;
  if (h != 0.0f) {
    const float ratio = w / h;
    if (ratio >= 0.2f && ratio <= 5.0f) variation = (w + h) / 2.0f;
  }
  if (fAvgVariation != nullptr) *fAvgVariation = variation;

  const float s = w > h ? w : h;
  if (s == 0.0f) return;
  const float small = w < h ? w : h;
  if (small / s > 0.2f) {
    for (int32_t i = 0; i < n; ++i) {
      pInTraj[2 * i] /= w;
      pInTraj[2 * i + 1] /= h;
    }
    return;
  }
  // A thin trajectory keeps its aspect: the long axis fills 0 to 1 and the
  // short axis is centred on 0.5 by a running mean, taken anew per point over
  // the column as it stands.
  const int32_t shortAxis = w > h ? 1 : 0;
  for (int32_t i = 0; i < n; ++i) {
    pInTraj[2 * i] /= s;
    pInTraj[2 * i + 1] /= s;
    float sum = 0.0f;
    for (int32_t k = 0; k < n; ++k) sum += pInTraj[2 * k + shortAxis];
    pInTraj[2 * i + shortAxis] = pInTraj[2 * i + shortAxis] + 0.5f - sum / static_cast<float>(n);
  }
}

void MapTrajectoryOverCodeVectors(float* vTraj, int32_t nT, const float* alphabet, int32_t nA,
                                  HMMAlphabetTag HMMAlphabet, int16_t* vExtractedSeq, char* XSeq) {
  for (int32_t t = 0; t < nT; ++t) {
    const int32_t index = NearestCodeVector(vTraj[2 * t], vTraj[2 * t + 1], alphabet, nA);
    vExtractedSeq[t] = static_cast<int16_t>(index);
    // Without a code book (or with a point no distance can be taken to) the
    // letter is NUL, which lies outside the alphabet: scoring gives it
    // probability 0.
    XSeq[t] = (index >= 0 && index < VAM_NUM_CODE_VECTORS) ? HMMAlphabet.Vector[index] : '\0';
  }
}

int32_t NearestCodeVector(float x, float y, const float* alphabet, int32_t nA) {
  float best = FLT_MAX;
  int32_t index = -1;
  for (int32_t c = 0; c < nA; ++c) {
    const float d = EucDist(x, y, alphabet[2 * c], alphabet[2 * c + 1]);
    if (d < best) {
      best = d;
      index = c;
    }
  }
  return index;
}

void RemoveConsecRepeats(char* XSeq, int32_t nInStrLength, char* Out_seq, int32_t& nOutStrLength) {
  nOutStrLength = 0;
  for (int32_t i = 0; i < nInStrLength; ++i) {
    if (i == 0 || XSeq[i] != XSeq[i - 1]) Out_seq[nOutStrLength++] = XSeq[i];
  }
}

int32_t HMM_find_first_of(char* str, int32_t n, char c) {
  for (int32_t i = 0; i < n; ++i) {
    if (str[i] == c) return i;
  }
  return -1;
}

float EucDist(float x1, float y1, float x2, float y2) {
  const float dx = x1 - x2;
  const float dy = y1 - y2;
  return dx * dx + dy * dy;
}

float __MIN(const float* a, int32_t n, int32_t stride) {
  if (n <= 0) return -999999.0f;
  float m = FLT_MAX;
  for (int32_t i = 0; i < n * stride; i += stride) {
    if (a[i] < m) m = a[i];
  }
  return m;
}

float __MAX(const float* a, int32_t n, int32_t stride) {
  if (n <= 0) return -999999.0f;
  float m = -FLT_MAX;
  for (int32_t i = 0; i < n * stride; i += stride) {
    if (a[i] > m) m = a[i];
  }
  return m;
}

float __MEAN(const float* a, int32_t n, int32_t stride) {
  if (n <= 0) return -999999.0f;
  float sum = 0.0f;
  for (int32_t i = 0; i < n * stride; i += stride) sum += a[i];
  return sum / static_cast<float>(n);
}

float __MEDIAN(float* pInVector, int32_t nLength) {
  if (nLength <= 0) return 0.0f;
  // Insertion sort: bounded work for the at most 200 values, and safe with
  // values (NaN from a damaged model) that do not order.
  for (int32_t i = 1; i < nLength; ++i) {
    const float v = pInVector[i];
    int32_t j = i - 1;
    while (j >= 0 && Compare32(&pInVector[j], &v) > 0) {
      pInVector[j + 1] = pInVector[j];
      --j;
    }
    pInVector[j + 1] = v;
  }
  if (nLength % 2 == 1) return pInVector[nLength / 2];
  return (pInVector[nLength / 2 - 1] + pInVector[nLength / 2]) * 0.5f;
}

int32_t Compare32(const void* pArg1, const void* pArg2) {
  const float d = *static_cast<const float*>(pArg1) - *static_cast<const float*>(pArg2);
  if (d > 0.0f) return 1;
  if (d == 0.0f) return 0;
  return -1;
}

void imgclr(void* p, int32_t width, int32_t height, int32_t stride) {
  if (p == nullptr || width <= 0 || height <= 0) return;
  auto* row = static_cast<uint8_t*>(p);
  for (int32_t r = 0; r < height; ++r) {
    std::memset(row, 0, static_cast<size_t>(width));
    row += stride;
  }
}
