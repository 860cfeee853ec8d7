// Stroke geometry: the input split into strokes, each stroke's principal-axis
// angle and start-to-end direction signs, and the two geometry checks of
// detection. Island code: scratch lives in the working memory.
#include "ARCClassifiers.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "HMMUtilities.h"
#include "vammem.h"
#include "vsl.h"
#include "zeb_debug_trace.h"

namespace {

// Turns marker-separated touch values into strokes, describes each stroke by an axis angle and two
// direction signs, and compares them with a trained symbol. ConvertToMultiStrokeInterface fills
// the trajectory and then runs both stroke passes, so its result is ready for
// EvaluateMultiStrokeTrajectory. The angle, from Cov2D and then Eig2D, ignores which way the
// stroke was drawn; the signs add that. The single-stroke check compares only a rescaled length.
// CalculateStrokeAngles and CalculateSingleTrajLength overwrite the same scratch buffer, so its
// content does not survive a call to the other.
constexpr uint8_t kTraceFile = 2;
constexpr uint16_t kTraceZeroLengthStroke = 0;
constexpr uint16_t kTraceWrongSequenceAngle = 16;
constexpr int32_t kEigMaxIterations = 5000;
constexpr double kEigTolerance = 1e-14;
constexpr double kPiSingle = 3.1415927410125732;  // pi as a float

bool isMarker(int16_t x) { return x == VAM_STROKE_SEPARATOR || x == VAM_INPUT_END; }

// Degrees of atan2(y, x), converted in double and narrowed to float.
float degrees(double y, double x) { return static_cast<float>(std::atan2(y, x) * 180.0 / kPiSingle); }

// Truncation toward zero of an angle; anything that is not a finite angle is 0.
int32_t wholeDegrees(float a) {
  // Tested before the cast, because converting NaN or an out-of-range float to int32_t is
  // undefined.
  if (!std::isfinite(a) || a >= 360.0f || a <= -360.0f) return 0;
  return static_cast<int32_t>(a);
}

// Power iteration from (1, 4). Leaves the unit eigenvector of the dominant
// eigenvalue in u; x components of 0 are replaced by 1e-6.
void powerIteration(const double A[2][2], double u[2]) {
  // For a covariance matrix the result stays on the side of this start vector, so stroke angles
  // fall between about -14 and 166 degrees however the stroke was drawn. With equal spread along
  // both axes the start direction itself comes back, about 76 degrees.
  double v[2] = {1.0, 4.0};
  for (int32_t it = 0; it < kEigMaxIterations; ++it) {
    const double w0 = A[0][0] * v[0] + A[0][1] * v[1];
    const double w1 = A[1][0] * v[0] + A[1][1] * v[1];
    const double norm = std::sqrt(w0 * w0 + w1 * w1);
    if (!(norm > 0.0) || !std::isfinite(norm)) {
      // v lies in the null space (or the matrix is zero): the dominant axis
      // is the perpendicular one, on the side of x + 4y >= 0; a zero matrix
      // has no axis and gets (1, 0).
      const bool zero = A[0][0] == 0.0 && A[0][1] == 0.0 && A[1][0] == 0.0 && A[1][1] == 0.0;
      if (zero || it > 0) {
        u[0] = zero ? 1.0 : v[0];
        u[1] = zero ? 0.0 : v[1];
      } else {
        u[0] = 4.0 / std::sqrt(17.0);
        u[1] = -1.0 / std::sqrt(17.0);
      }
      return;
    }
    u[0] = w0 / norm;
    u[1] = w1 / norm;
    // x divides in the slope test below and must not be 0. For A = {{0, 0}, {0, 1}} u becomes
    // (1e-6, 1), which is 89.99994 degrees, and wholeDegrees cuts that to 89.
    if (u[0] == 0.0) u[0] = 1e-6;
    const double delta = u[1] / u[0] - v[1] / v[0];
    v[0] = u[0];
    v[1] = u[1];
    if (std::fabs(delta) <= kEigTolerance) return;
  }
}

void traceError(uint16_t code) { ZebDebugTrace_tImg(ZEB_TRACE_AREA_STROKE, kTraceFile, code); }

RelativePosition signOf(int32_t v) { return v > 0 ? HIGHER : (v < 0 ? LOWER : NONE); }

// floor(v) + 1 when the fraction is at least one half.
int32_t nearest(float v) {
  const float f = std::floor(v);
  return static_cast<int32_t>(f) + ((v - f) >= 0.5f ? 1 : 0);
}

}  // namespace

// s moves on only after a separator, so nNumStrokes counts the strokes closed by one. For stroke,
// separator, stroke, separator, end, the third pass meets the end marker at once, writes length 0
// at index 2 and leaves nNumStrokes = 2. The points of all strokes lie back to back, so a stroke's
// start is the sum of the lengths before it.
void ConvertToMultiStrokeInterface(int16_t* pInTouchData, int32_t nInputSize,
                                   StrokesMultiTouchTrajectory& TrajectorySample) {
  int32_t pos = 0;  // values read
  int32_t p = 0;    // points stored
  int32_t s = 0;
  const int32_t size = nInputSize > 0 ? nInputSize : 0;
  for (;;) {
    int32_t len = 0;
    bool ended = true;  // the input ran out or the end marker came
    while (pos + 1 < size) {
      const int16_t x = pInTouchData[pos];
      const int16_t y = pInTouchData[pos + 1];
      pos += 2;
      if (isMarker(x)) {
        ended = (x == VAM_INPUT_END);
        break;
      }
      // With the array full, points are still read but dropped, so that the loop reaches the
      // marker closing the stroke.
      if (p < VAM_MAX_POINTS) {
        TrajectorySample.aTouchTrj[p].x = x;
        TrajectorySample.aTouchTrj[p].y = y;
        ++p;
        ++len;
      }
    }
    TrajectorySample.aStrokeLen[s] = len;
    if (s == VAM_MAX_STROKES - 1 || p >= VAM_MAX_POINTS || ended) break;
    ++s;
  }
  TrajectorySample.nNumStrokes = s;
  CalculateStrokeAngles(TrajectorySample);
  CalcWithinStrokeSequence(TrajectorySample);
}

// Works on a copy because Cov2D centres its points in place. The points (0, 0) and (2, 2) become
// (-1, -1) and (1, 1), every entry of K is 2, and the angle is 45. Without working memory the
// angles stay as they were.
void CalculateStrokeAngles(StrokesMultiTouchTrajectory& TrajectorySample) {
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr) return;
  float* pts = heap->CalculateTrajLength_inputGest;
  int32_t first = 0;
  const int32_t strokes =
      TrajectorySample.nNumStrokes < VAM_MAX_STROKES ? TrajectorySample.nNumStrokes : VAM_MAX_STROKES;
  for (int32_t s = 0; s < strokes; ++s) {
    const int32_t n = TrajectorySample.aStrokeLen[s];
    if (n <= 0) {
      // The code, then what it means for whoever reads the log.
      TOUCH_LOG(3, "CalculateStrokeAngles: SLZN (stroke %d has no points; its angle is left as it was)",
                static_cast<int>(s));
      traceError(kTraceZeroLengthStroke);
      continue;
    }
    // A length that runs past the point array makes the later start positions meaningless too,
    // hence break and not continue.
    if (n > VAM_MAX_POINTS - first) break;
    for (int32_t i = 0; i < n; ++i) {
      pts[2 * i] = TrajectorySample.aTouchTrj[first + i].x;
      pts[2 * i + 1] = TrajectorySample.aTouchTrj[first + i].y;
    }
    first += n;
    float K[2][2];
    float V[2][2] = {};
    Cov2D(pts, n, K);
    Eig2D(K, V);
    TrajectorySample.aStrokeAngle[s] = wholeDegrees(degrees(V[1][1], V[0][1]));
  }
}

// Sorts the line from first to last point into 45-degree sectors centred on the axes and
// diagonals. Near-horizontal lines keep only the x sign, near-vertical ones only the y sign,
// diagonals both: (10, 3) lies at 16.7 degrees and gives (HIGHER, NONE), (10, 10) gives (HIGHER,
// HIGHER). A stroke ending where it began has theta 0 and both signs NONE.
void CalcWithinStrokeSequence(StrokesMultiTouchTrajectory& TrajectorySample) {
  int32_t first = 0;
  const int32_t strokes =
      TrajectorySample.nNumStrokes < VAM_MAX_STROKES ? TrajectorySample.nNumStrokes : VAM_MAX_STROKES;
  for (int32_t s = 0; s < strokes; ++s) {
    const int32_t n = TrajectorySample.aStrokeLen[s];
    if (n <= 0) continue;  // no first or last point: the signs stay
    if (n > VAM_MAX_POINTS - first) break;
    const ARCStrokeTouchPoint a = TrajectorySample.aTouchTrj[first];
    const ARCStrokeTouchPoint b = TrajectorySample.aTouchTrj[first + n - 1];
    first += n;
    const int32_t dx = b.x - a.x;
    const int32_t dy = b.y - a.y;
    const float theta = degrees(dy, dx);
    const RelativePosition sx = signOf(dx);
    const RelativePosition sy = signOf(dy);
    StrokeSequence seq;
    if ((theta > -22.5f && theta <= 22.5f) || (theta > 157.5f && theta <= 180.0f) ||
        (theta >= -180.0f && theta <= -157.5f)) {
      seq = {sx, NONE};
    } else if ((theta > 22.5f && theta <= 67.5f) || (theta > -157.5f && theta <= -112.5f)) {
      seq = {sx, sy};
    } else if ((theta > 67.5f && theta <= 112.5f) || (theta > -112.5f && theta <= -67.5f)) {
      seq = {NONE, sy};
    } else if ((theta > 112.5f && theta <= 157.5f) || (theta > -67.5f && theta <= -22.5f)) {
      seq = {sx, sy};
    } else {
      TOUCH_LOG(3, "StrokeSequenceCheck: WSA (stroke %d has no direction; its direction signs are left as they were)",
                static_cast<int>(s));
      traceError(kTraceWrongSequenceAngle);
      continue;
    }
    TrajectorySample.aStrokeSeq[s] = seq;
  }
}

// Lowers inputSize to the number of values kept, from 8 to 4 for two points each followed by a
// marker pair. The output index never passes the input index, so both buffers may be the same.
void ConvertToHMMFormatDETECT(int16_t* pInTouchData, int32_t& inputSize, int16_t* pOutTouchData) {
  const int32_t n = inputSize;
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int16_t v = pInTouchData[i];
    if (v == VAM_INPUT_END || v == VAM_STROKE_SEPARATOR) {
      --inputSize;
      continue;
    }
    pOutTouchData[out++] = v;
  }
}

// The window is open at both ends: with b = 45 and range = 20, an angle of 64 matches and 65 does
// not.
int32_t FindMatchAngles(float a, float b, int32_t range) {
  const float lo = b - static_cast<float>(range);
  const float hi = b + static_cast<float>(range);
  if (lo < a && a < hi) return 1;
  if (lo < -180.0f) return a == hi ? 1 : 0;
  if (hi > 180.0f) return a == lo ? 1 : 0;
  return 0;
}

// Strokes are compared in drawing order. With three strokes and both thresholds at 20 percent,
// nearest(0.6) = 1 stroke may miss its angle, so two must match, and 2 * nearest(2.4) = 4 of the
// six signs must agree.
int32_t EvaluateMultiStrokeTrajectory(StrokesMultiTouchTrajectory& TrajectorySample, CustGestVarContainer& TrainedModel,
                                      ARCCriteriaSet& CurrentARCCriteriaSet) {
  const int32_t n = TrajectorySample.nNumStrokes;
  if (TrainedModel.nNumStrokes != n) return 0;
  if (n < 0 || n > VAM_MAX_STROKES) return 0;
  int32_t angleMatches = 0;
  int32_t xm = 0;
  int32_t ym = 0;
  for (int32_t k = 0; k < n; ++k) {
    angleMatches += FindMatchAngles(static_cast<float>(TrajectorySample.aStrokeAngle[k]),
                                    TrainedModel.aTrainedStrokeAngles[k], CurrentARCCriteriaSet.nAcceptAngleRange);
    xm += TrajectorySample.aStrokeSeq[k].XRelPos == TrainedModel.aTrainedStrokeSeq[k].XRelPos ? 1 : 0;
    ym += TrajectorySample.aStrokeSeq[k].YRelPos == TrainedModel.aTrainedStrokeSeq[k].YRelPos ? 1 : 0;
  }
  const float nf = static_cast<float>(n);
  const float missPct = static_cast<float>(CurrentARCCriteriaSet.nPercentMissStrokesAcceptThreshold) / 100.0f;
  // Subtracted in 64 bits so that an extreme threshold cannot overflow.
  const float dirPct =
      static_cast<float>(100 -
                         static_cast<int64_t>(CurrentARCCriteriaSet.nPercentMissingDirectionControlAcceptThreshold)) /
      100.0f;
  if (n - nearest(nf * missPct) > angleMatches) return 0;
  if (xm + ym < 2 * nearest(nf * dirPct)) return 0;
  return 1;
}

// The length leaves out two closing marker pairs, although they are copied with the points: 24
// values are 12 pairs and 10 points. Fewer than four values give a negative length, which
// CalculateSingleTrajLength answers with 0.
void ConvertToSingleStrokeInf(int16_t* in, int32_t n, ContinuousTouchTrajectory& out) {
  out.nStrokeLen = n / 2 - 2;
  if (n > 1) {
    int32_t pairs = n / 2;
    if (pairs > VAM_MAX_POINTS) pairs = VAM_MAX_POINTS;
    for (int32_t i = 0; i < pairs; ++i) {
      out.aTouchTrj[i].x = in[2 * i];
      out.aTouchTrj[i].y = in[2 * i + 1];
    }
  }
}

int32_t LengthWithinPercent(float length, float ref, int32_t pct) {
  const float tol = ref * (static_cast<float>(pct) / 100.0f);
  // The bounds are decimal lengths that floats only approximate (2.65 - 20 %
  // comes out one step above 2.12): a float step of slack keeps them inside.
  const float lo = (ref - tol) * (1.0f - FLT_EPSILON);
  const float hi = (ref + tol) * (1.0f + FLT_EPSILON);
  return (lo <= length && length <= hi) ? 1 : 0;
}

// nDetectedGest counts from 1. With nSizeFixSet = 10, gesture 3 is compared with
// vfFixSetTrjLens[2], while gesture 11 means the user symbol and is compared with its trained
// length under a separate tolerance.
int32_t EvaluateSingleStrokeTrajectory(int16_t* pSingleInput, int32_t nInputSize, int32_t nDetectedGest,
                                       int32_t nSizeFixSet, const float* vfFixSetTrjLens,
                                       CustGestVarContainer& TrainedModel, ARCCriteriaSet& CurrentARCCriteriaSet) {
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr) return 0;
  ContinuousTouchTrajectory& sample = heap->EvaluateSingleStrokeTrajectory_SingleSample;
  ConvertToSingleStrokeInf(pSingleInput, nInputSize, sample);
  const float L = CalculateSingleTrajLength(sample);
  sample.fTrajLength = L;
  if (nDetectedGest > nSizeFixSet) {
    return LengthWithinPercent(L, TrainedModel.fTotalTrajLength,
                               CurrentARCCriteriaSet.nSingleStrokePercentAcceptTotalTrajLength);
  }
  if (nDetectedGest < 1) return 0;
  return LengthWithinPercent(L, vfFixSetTrjLens[nDetectedGest - 1],
                             CurrentARCCriteriaSet.nFixSetPercentAcceptTotalTrajLength);
}

// Sums the distances between neighbouring points after ReloscaleFullScaling, so a reference length
// must come from rescaled points as well. Scaling a copy keeps the sample itself unchanged.
float CalculateSingleTrajLength(ContinuousTouchTrajectory& TrajectorySample) {
  const int32_t n = TrajectorySample.nStrokeLen;
  if (n < 2) return 0.0f;
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr) return 0.0f;
  const int32_t points = n < VAM_MAX_POINTS ? n : VAM_MAX_POINTS;
  float* pts = heap->CalculateTrajLength_inputGest;
  for (int32_t i = 0; i < points; ++i) {
    pts[2 * i] = TrajectorySample.aTouchTrj[i].x;
    pts[2 * i + 1] = TrajectorySample.aTouchTrj[i].y;
  }
  float variation;
  ReloscaleFullScaling(pts, points, &variation);
  float length = 0.0f;
  for (int32_t i = 1; i < points; ++i) {
    const float dx = pts[2 * i] - pts[2 * i - 2];
    const float dy = pts[2 * i + 1] - pts[2 * i - 1];
    length += std::sqrt(dx * dx + dy * dy);
  }
  return length;
}

// Leaves pts centred on their mean. With n <= 0 it returns 1 and K stays unwritten.
int32_t Cov2D(float* pts, int32_t n, float K[2][2]) {
  if (n <= 0) return 1;
  const float mx = __MEAN(pts, n, 2);
  const float my = __MEAN(pts + 1, n, 2);
  float sxx = 0.0f;
  float sxy = 0.0f;
  float syy = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    pts[2 * i] -= mx;
    pts[2 * i + 1] -= my;
    sxx += pts[2 * i] * pts[2 * i];
    sxy += pts[2 * i] * pts[2 * i + 1];
    syy += pts[2 * i + 1] * pts[2 * i + 1];
  }
  // One point has no spread: its covariance is zero, not 0 / 0.
  const float d = n > 1 ? static_cast<float>(n - 1) : 1.0f;
  K[0][0] = sxx / d;
  K[0][1] = sxy / d;
  K[1][0] = sxy / d;
  K[1][1] = syy / d;
  return 0;
}

// With determinant 0 inv_a stays unwritten, so Eig2D tests the determinant before it calls.
void Inv(double* a, double* inv_a) {
  const double d = a[0] * a[3] - a[2] * a[1];
  if (d == 0.0) return;
  inv_a[0] = a[3] / d;
  inv_a[1] = -a[1] / d;
  inv_a[2] = -a[2] / d;
  inv_a[3] = a[0] / d;
}

// Column 1 receives the dominant axis, the one CalculateStrokeAngles reads, and column 0 the minor
// one. The inverse has the same axes with reciprocal eigenvalues, 4 and 1 becoming 0.25 and 1, so
// power iteration on it finds the axis of the smaller eigenvalue.
void Eig2D(float aCovariance[2][2], float aEigenvectors[2][2]) {
  const double A[2][2] = {{aCovariance[0][0], aCovariance[0][1]}, {aCovariance[1][0], aCovariance[1][1]}};
  double u[2];
  powerIteration(A, u);
  aEigenvectors[0][1] = static_cast<float>(u[0]);
  aEigenvectors[1][1] = static_cast<float>(u[1]);

  double a[4] = {A[0][0], A[0][1], A[1][0], A[1][1]};
  double inv[4];
  const double det = a[0] * a[3] - a[2] * a[1];
  double s[2];
  if (det != 0.0 && std::isfinite(det)) {
    Inv(a, inv);
    const double B[2][2] = {{inv[0], inv[1]}, {inv[2], inv[3]}};
    powerIteration(B, s);
  } else {
    // Singular: the smaller eigenvalue is 0 and its axis is perpendicular to
    // the dominant one.
    s[0] = -u[1];
    s[1] = u[0];
    if (s[0] == 0.0) s[0] = 1e-6;
  }
  aEigenvectors[0][0] = static_cast<float>(s[0]);
  aEigenvectors[1][0] = static_cast<float>(s[1]);
}
