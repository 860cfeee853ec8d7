// Geometry model training of a user symbol: per sample its strokes, angles,
// rescaled lengths, relative positions and directions, then the means and
// majority signs over the samples. Big-image code on the training buffers.
#include <cmath>
#include <cstring>

#include "ARCClassifiers.h"
#include "HMMUtilities.h"
#include "vammem.h"
#include "vsl.h"

namespace {

// Builds the geometry of a user symbol from a flat list of x, y pairs that holds several samples.
// The multi-stroke path cuts the list into samples, converts each into strokes with angles,
// lengths and directions, and then averages or votes over them. The single-stroke path trains only
// a mean length. Both work in the shared buffers aSingleSample and vamTrainScratch, so they must
// not run at the same time, and both leave the model untouched when either buffer is absent.
constexpr int32_t kPieceMaxPairs = 198;
// 198 pairs fill 396 values, which leaves the last two pairs for the closing markers.
constexpr int32_t kSampleValues = 400;  // aSingleSample
constexpr int32_t kMultiSamples = 4;    // samples that count
constexpr int32_t kSampleSlots = 5;     // entries of each sample set

// Turns a sum of +1 and -1 votes into the majority; a tie gives 0.
int32_t signOf(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

bool isMarker(int32_t v) { return v == -1 || v == -2; }

// Closes a piece cut at 198 pairs as one stroke and one sample.
void closeCutPiece(int32_t* s) {
  s[396] = -2;
  s[397] = -2;
  s[398] = -1;
  s[399] = -1;
}

int32_t storedPoints(const StrokesMultiTouchTrajectory& T) {
  int32_t n = 0;
  // Index nNumStrokes is included because a stroke without a closing separator is stored there but
  // not counted. The total is capped at the size of the point array.
  const int32_t last = T.nNumStrokes < VAM_MAX_STROKES - 1 ? T.nNumStrokes : VAM_MAX_STROKES - 1;
  for (int32_t k = 0; k <= last && k >= 0; ++k) {
    if (T.aStrokeLen[k] > 0) n += T.aStrokeLen[k];
  }
  return n < VAM_MAX_POINTS ? n : VAM_MAX_POINTS;
}

}  // namespace

// Splits one sample at its markers: -2 in x closes a stroke, -1 closes the sample. The pairs (1,
// 1), (5, 5), (-2, -2), (-1, -1) give one stroke of length 2 and an empty, uncounted entry after
// it. The caller must clear the record first, as only the entries that are found get written.
void ConvertToMultiStrokeInterfaceTraining(int32_t* pInTouchData, int32_t nInputSize,
                                           StrokesMultiTouchTrajectory& TrajectorySample) {
  StrokesMultiTouchTrajectory& T = TrajectorySample;
  int32_t pos = 0;
  int32_t p = 0;  // points read
  int32_t s = 0;
  for (;;) {
    int32_t len = 0;
    // Stays true when the input runs out, so a missing end marker still stops the outer loop.
    bool end = true;
    while (pos + 1 < nInputSize) {
      const int32_t x = pInTouchData[pos];
      const int32_t y = pInTouchData[pos + 1];
      pos += 2;
      if (isMarker(x)) {
        end = x == -1;
        break;
      }
      // Points past the array are counted but not stored; the count then ends the outer loop.
      if (p < VAM_MAX_POINTS) {
        T.aTouchTrj[p].x = static_cast<int16_t>(x);
        T.aTouchTrj[p].y = static_cast<int16_t>(y);
      }
      ++p;
      ++len;
    }
    T.aStrokeLen[s] = len < VAM_MAX_POINTS ? len : VAM_MAX_POINTS;
    // Strokes closed by a separator count; one that ends at a limit does not.
    if (end || s == VAM_MAX_STROKES - 1 || p > VAM_MAX_POINTS - 1) break;
    ++s;
  }
  T.nNumStrokes = s;
  // The derived values need the stroke lengths and nNumStrokes, so these steps must follow the
  // split.
  CalculateStrokeAngles(T);
  T.fTotalTrajLength = CalculateMultiTrajLength(T);
  StrokesRelativePosition(T);
  CalcWithinStrokeSequence(T);
}

// Lengths are measured on a float copy that is rescaled with all strokes together, so the stored
// points keep their original values. Without the heap the result is 0 and the stroke lengths are
// not written.
float CalculateMultiTrajLength(StrokesMultiTouchTrajectory& TrajectorySample) {
  StrokesMultiTouchTrajectory& T = TrajectorySample;
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr) return 0.0f;
  float* pts = heap->CalculateTrajLength_inputGest;
  std::memset(pts, 0, sizeof(heap->CalculateTrajLength_inputGest));
  const int32_t n = storedPoints(T);
  for (int32_t i = 0; i < n; ++i) {
    pts[2 * i] = T.aTouchTrj[i].x;
    pts[2 * i + 1] = T.aTouchTrj[i].y;
  }
  ReloscaleFullScaling(pts, n, nullptr);
  float total = 0.0f;
  int32_t first = 0;
  const int32_t strokes = T.nNumStrokes < VAM_MAX_STROKES ? T.nNumStrokes : VAM_MAX_STROKES;
  for (int32_t k = 0; k < strokes; ++k) {
    const int32_t len = T.aStrokeLen[k];
    float length = 0.0f;
    // A stroke of one point, or one that runs past the stored points, has length 0.
    if (len > 1 && first + len <= n) {
      // Starts at the stroke's second point, so the jump from the previous stroke is not measured.
      for (int32_t i = first + 1; i < first + len; ++i) {
        length += std::sqrt(EucDist(pts[2 * i], pts[2 * i + 1], pts[2 * i - 2], pts[2 * i - 1]));
      }
    }
    // Advances even for strokes measured as 0, otherwise later strokes would be read from the
    // wrong place.
    if (len > 0) first += len;
    T.aStrokeTrajLength[k] = length;
    total += length;
  }
  return total;
}

// Entry k - 1 tells where stroke k starts relative to the end of stroke k - 1. With lengths 3 and
// 4, points 2 and 3 are compared. Equal coordinates give -1, as does an empty stroke on either
// side.
void StrokesRelativePosition(StrokesMultiTouchTrajectory& TrajectorySample) {
  StrokesMultiTouchTrajectory& T = TrajectorySample;
  const int32_t strokes = T.nNumStrokes < VAM_MAX_STROKES ? T.nNumStrokes : VAM_MAX_STROKES;
  const int32_t n = storedPoints(T);
  int32_t start = T.aStrokeLen[0] > 0 ? T.aStrokeLen[0] : 0;  // first point of stroke k
  for (int32_t k = 1; k < strokes; ++k) {
    StrokeRelativePos& rel = T.aRelativePos[k - 1];
    rel.XRelPos = -1;
    rel.YRelPos = -1;
    // Last point of stroke k - 1 and first of stroke k.
    if (start >= 1 && start < n && T.aStrokeLen[k - 1] > 0 && T.aStrokeLen[k] > 0) {
      const ARCStrokeTouchPoint a = T.aTouchTrj[start - 1];
      const ARCStrokeTouchPoint b = T.aTouchTrj[start];
      rel.XRelPos = a.x < b.x ? 1 : -1;
      rel.YRelPos = a.y < b.y ? 1 : -1;
    }
    if (T.aStrokeLen[k] > 0) start += T.aStrokeLen[k];
  }
}

// Majority vote over the samples for each pair of neighbouring strokes: 1, 1, -1 sums to 1 and
// gives 1. Each sample needs at least nStrokes strokes for its entries to be meaningful.
void TrainStrokesRelPos(StrokesMultiTouchTrajectory* SampleSet, int32_t nSamples, int32_t nStrokes,
                        StrokeRelativePos* out) {
  for (int32_t k = 0; k + 1 < nStrokes && k < VAM_MAX_STROKES; ++k) {
    int32_t sx = 0;
    int32_t sy = 0;
    for (int32_t s = 0; s < nSamples; ++s) {
      sx += SampleSet[s].aRelativePos[k].XRelPos;
      sy += SampleSet[s].aRelativePos[k].YRelPos;
    }
    out[k].XRelPos = signOf(sx);
    out[k].YRelPos = signOf(sy);
  }
  // The last stroke has no next one.
  if (nStrokes >= 1 && nStrokes <= VAM_MAX_STROKES) out[nStrokes - 1] = {0, 0};
}

// Same vote as for the relative positions, but on the direction within a stroke, so the last
// stroke takes part too.
void TrainStrokeSequence(StrokesMultiTouchTrajectory* SampleSet, int32_t nSamples, int32_t nStrokes,
                         StrokeSequence* out) {
  for (int32_t k = 0; k < nStrokes && k < VAM_MAX_STROKES; ++k) {
    int32_t sx = 0;
    int32_t sy = 0;
    for (int32_t s = 0; s < nSamples; ++s) {
      sx += SampleSet[s].aStrokeSeq[k].XRelPos;
      sy += SampleSet[s].aStrokeSeq[k].YRelPos;
    }
    out[k].XRelPos = static_cast<RelativePosition>(signOf(sx));
    out[k].YRelPos = static_cast<RelativePosition>(signOf(sy));
  }
}

void TrainMultiStrokeClassifiers(int32_t* pInTouchData, int32_t nInputSize, StrokesMultiTouchTrajectory* SampleSet,
                                 CustGestVarContainer& TrainedModel, int32_t nListSize) {
  if (aSingleSample == nullptr || vamTrainScratch == nullptr) return;
  std::memset(aSingleSample, 0, sizeof(int32_t) * kSampleValues);
  int32_t p = 0;
  int32_t s = 0;
  const int32_t limit = nListSize;
  // nInputSize decides whether another sample may start, while nListSize bounds every read; a
  // sample already begun may run beyond nInputSize.
  while (p < nInputSize && p + 1 < limit) {
    int32_t pairs = 0;
    bool closed = false;
    while (p + 1 < limit) {
      const int32_t x = pInTouchData[p];
      const int32_t y = pInTouchData[p + 1];
      aSingleSample[2 * pairs] = x;
      aSingleSample[2 * pairs + 1] = y;
      ++pairs;
      p += 2;
      if (x == -1 || y == -1) {
        closed = true;
        break;
      }
      // The rest of a sample cut here is read as the next sample.
      if (pairs == kPieceMaxPairs) break;
    }
    if (pairs == kPieceMaxPairs && !closed) {
      closeCutPiece(aSingleSample);
    } else if (!closed) {
      // The list ended inside the sample.
      aSingleSample[2 * pairs] = -1;
      aSingleSample[2 * pairs + 1] = -1;
    }
    StrokesMultiTouchTrajectory& local = vamTrainScratch->TrainMultiStroke_Sample;
    // Without this, strokes and positions of a longer earlier sample would remain in the record.
    std::memset(&local, 0, sizeof(local));
    ConvertToMultiStrokeInterfaceTraining(aSingleSample, kSampleValues, local);
    SampleSet[s] = local;
    // The index stops at 4, so the fifth and later samples overwrite the spare fifth slot and stay
    // out of the means.
    if (s < kMultiSamples) ++s;
  }
  const int32_t N = s;
  if (N == 0) return;
  // The smallest stroke count is used so that each averaged entry exists in every sample: counts
  // of 3, 2 and 3 train two strokes.
  int32_t M = SampleSet[0].nNumStrokes;
  for (int32_t i = 1; i < N; ++i) {
    if (SampleSet[i].nNumStrokes < M) M = SampleSet[i].nNumStrokes;
  }
  if (M > VAM_MAX_STROKES) M = VAM_MAX_STROKES;
  if (M < 0) M = 0;
  for (int32_t k = 0; k < M; ++k) {
    float angles = 0.0f;
    float lengths = 0.0f;
    for (int32_t i = 0; i < N; ++i) {
      angles += static_cast<float>(SampleSet[i].aStrokeAngle[k]);
      lengths += SampleSet[i].aStrokeTrajLength[k];
    }
    TrainedModel.aTrainedStrokeAngles[k] = angles / static_cast<float>(N);
    TrainedModel.aTrainedTrajLength[k] = lengths / static_cast<float>(N);
  }
  float total = 0.0f;
  for (int32_t i = 0; i < N; ++i) total += SampleSet[i].fTotalTrajLength;
  // Averaged from the samples' full totals, including strokes beyond M, so it can exceed the sum
  // of the per-stroke means.
  TrainedModel.fTotalTrajLength = total / static_cast<float>(N);
  TrainedModel.nNumStrokes = M;
  TrainStrokesRelPos(SampleSet, N, M, TrainedModel.aTrainedRelPos);
  TrainStrokeSequence(SampleSet, N, M, TrainedModel.aTrainedStrokeSeq);
}

void ConvertToSingleStrokeInfTraining(int32_t* pInTouchData, int32_t nInputSize, ContinuousTouchTrajectory& out) {
  out.nStrokeLen = nInputSize / 2 - 2;
  if (nInputSize > 1) {
    int32_t pairs = nInputSize / 2;
    if (pairs > VAM_MAX_POINTS) pairs = VAM_MAX_POINTS;
    for (int32_t i = 0; i < pairs; ++i) {
      out.aTouchTrj[i].x = static_cast<int16_t>(pInTouchData[2 * i]);
      out.aTouchTrj[i].y = static_cast<int16_t>(pInTouchData[2 * i + 1]);
    }
  }
}

void TrainSingleStrokeClassifiers(int32_t* pInTouchData, int32_t nInputSize, ARCCriteriaSet CurrentARCCriteriaSet,
                                  ContinuousTouchTrajectory* SampleSet, CustGestVarContainer& TrainedModel,
                                  int32_t nListSize) {
  (void)CurrentARCCriteriaSet;
  if (aSingleSample == nullptr || vamTrainScratch == nullptr) return;
  std::memset(aSingleSample, 0, sizeof(int32_t) * kSampleValues);
  int32_t p = 0;
  int32_t s = 0;
  float L = 0.0f;
  const int32_t limit = nListSize;
  while (p < nInputSize && p + 1 < limit) {
    const int32_t start = p;
    int32_t pairs = 0;
    // Pairs are addressed from the fixed start, and the pair holding -2 is copied and counted
    // before the loop ends.
    while (start + 2 * pairs + 1 < limit) {
      const int32_t x = pInTouchData[start + 2 * pairs];
      const int32_t y = pInTouchData[start + 2 * pairs + 1];
      aSingleSample[2 * pairs] = x;
      aSingleSample[2 * pairs + 1] = y;
      ++pairs;
      if (x == -2 || y == -2 || pairs == kPieceMaxPairs) break;
    }
    int32_t strokeLen = pairs - 2;
    if (pairs == kPieceMaxPairs) {
      closeCutPiece(aSingleSample);
      strokeLen = kPieceMaxPairs - 2;
    }
    ContinuousTouchTrajectory& local = vamTrainScratch->TrainSingleStroke_Sample;
    std::memset(&local, 0, sizeof(local));
    local.nStrokeLen = strokeLen;
    for (int32_t i = 0; i < pairs && i < VAM_MAX_POINTS; ++i) {
      local.aTouchTrj[i].x = static_cast<int16_t>(aSingleSample[2 * i]);
      local.aTouchTrj[i].y = static_cast<int16_t>(aSingleSample[2 * i + 1]);
    }
    L += CalculateSingleTrajLength(local);
    // The set has five entries: later pieces count their length only.
    if (s < kSampleSlots) SampleSet[s] = local;
    // Counts pieces beyond the five slots too, matching what was added to L: seven pieces with a
    // total of 70 give a mean of 10.
    ++s;
    // Past the separator and the sample's end pair.
    p = start + 2 * pairs + 2;
  }
  TrainedModel.nNumStrokes = 1;
  // With no piece read, the earlier total stays and is copied into the first stroke's length
  // below.
  if (s > 0) TrainedModel.fTotalTrajLength = L / static_cast<float>(s);
  TrainedModel.aTrainedTrajLength[0] = TrainedModel.fTotalTrajLength;
}
