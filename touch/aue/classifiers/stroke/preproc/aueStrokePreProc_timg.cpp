// Stroke pre-processing on the engine thread (island image): missing-sample
// and frequency-shift rejection, edge extension, the 21-tap linear-phase
// low-pass filter and optional midpoint interpolation.
#include "aueStrokePreProc.h"

#include "vsl.h"
#include "zeb_debug_trace.h"

namespace {

constexpr uint8_t kTraceFile = 21;
constexpr int kMaxOrder = AUE_STROKE_PREPROC_MAX_ORDER;
constexpr int kWorkLen = AUE_STROKE_MAX_POINTS + 2 * kMaxOrder;

// b[0] .. b[10]; the filter is symmetric, b[20 - k] = b[k].
constexpr double kTaps[kMaxOrder + 1] = {0.000326116649163338, 0.000336947311189044, 1.29009474286349e-06,
                                         0.001685283467578,    0.004509607023853,    -0.006506994079933,
                                         -0.03481045402161,    -0.025319435570027,   0.093098517308312,
                                         0.279754241185718,    0.373849761262029};

double tap(int k) { return kTaps[k <= kMaxOrder ? k : 2 * kMaxOrder - k]; }

// Island work arrays, reused by every call (only the engine thread calls).
int32_t touch_stroke_pos_x[kWorkLen];
int32_t touch_stroke_pos_y[kWorkLen];

bool missing(const StrokeTouchPoint& p) { return p.x == AUE_STROKE_MISSING_COORD || p.y == AUE_STROKE_MISSING_COORD; }

// Truncation toward zero, saturated: a filtered coordinate stays within the
// range of its inputs times the taps' absolute sum, but the inputs are raw.
int32_t toInt(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

int Aue_Stroke_Pre_Processing(const StrokeTouchPoint* pStrokeInput, int nInputStrokeLen, const AueNoiseInfo* pNoiseInfo,
                              const StrokeCollectParams* pCollectParams, StrokeTouchPoint* pStrokeOutput,
                              int* nOutputStrokeLen) {
  if (pStrokeInput == nullptr || pNoiseInfo == nullptr || pCollectParams == nullptr || pStrokeOutput == nullptr ||
      nOutputStrokeLen == nullptr) {
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_STROKE, kTraceFile, 2);
    return 1;
  }
  const int n = nInputStrokeLen;
  const int N = pCollectParams->nPreprocFilterOrder;
  // A negative order or length would index below the work arrays.
  if (N > kMaxOrder || N < 0 || n > pCollectParams->nStrokeLenMax || n < 0 || n > AUE_STROKE_MAX_POINTS) {
    TOUCH_LOG(3, "Input Exceeds Limit: %d / %d", n, N);
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_STROKE, kTraceFile, 0);
    return 1;
  }
  int V = 0;
  int F = 0;
  for (int i = 0; i < n; ++i) {
    if (pNoiseInfo[i].bAfeFreqShift) ++F;
    if (missing(pStrokeInput[i])) continue;
    touch_stroke_pos_x[N + V] = pStrokeInput[i].x;
    touch_stroke_pos_y[N + V] = pStrokeInput[i].y;
    ++V;
  }
  const float m = n > 0 ? 1.0f - static_cast<float>(V) / static_cast<float>(n) : 1.0f;
  const float f = n > 0 ? static_cast<float>(F) / static_cast<float>(n) : 0.0f;
  // A stroke without a valid sample has nothing to smooth, whatever the
  // threshold admits.
  if (V == 0 || m > pCollectParams->nPreprocMissingTouchRatioThreshold ||
      f > pCollectParams->nPreprocFreqShiftRatioThreshold) {
    TOUCH_LOG(3, "Input Exceeds Limit: %f / %f", static_cast<double>(m), static_cast<double>(f));
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_STROKE, kTraceFile, 1);
    return 1;
  }
  for (int i = 0; i < N; ++i) {
    touch_stroke_pos_x[i] = touch_stroke_pos_x[N];
    touch_stroke_pos_y[i] = touch_stroke_pos_y[N];
    touch_stroke_pos_x[V + N + i] = touch_stroke_pos_x[V + N - 1];
    touch_stroke_pos_y[V + N + i] = touch_stroke_pos_y[V + N - 1];
  }
  const bool interp = pCollectParams->bInterpolationEnable != 0;
  const int step = interp ? 2 : 1;
  // The whole filter sums to 1; a shorter one does not (0.93 at order 1,
  // 1.12 at order 2), and would move a still finger toward the origin or
  // away from it. It is weighed by its sum, around each sample so that a
  // still finger stays exactly where it is.
  double sum = 0.0;
  for (int k = 0; k <= 2 * N; ++k) sum += tap(kMaxOrder - N + k);
  for (int i = 0; i < V; ++i) {
    double X = 0.0;
    double Y = 0.0;
    if (N == kMaxOrder) {
      for (int k = 0; k <= 2 * N; ++k) {
        const double c = tap(kMaxOrder - N + k);
        X += c * touch_stroke_pos_x[i + k];
        Y += c * touch_stroke_pos_y[i + k];
      }
    } else {
      const int32_t x0 = touch_stroke_pos_x[i + N];
      const int32_t y0 = touch_stroke_pos_y[i + N];
      for (int k = 0; k <= 2 * N; ++k) {
        const double c = tap(kMaxOrder - N + k);
        X += c * (static_cast<double>(touch_stroke_pos_x[i + k]) - x0);
        Y += c * (static_cast<double>(touch_stroke_pos_y[i + k]) - y0);
      }
      X = x0 + X / sum;
      Y = y0 + Y / sum;
    }
    pStrokeOutput[step * i] = {toInt(X), toInt(Y)};
  }
  *nOutputStrokeLen = V;
  if (interp) {
    for (int i = 0; i + 1 < V; ++i) {
      const StrokeTouchPoint& a = pStrokeOutput[2 * i];
      const StrokeTouchPoint& b = pStrokeOutput[2 * i + 2];
      // In 64 bits: two saturated coordinates must not overflow the sum.
      pStrokeOutput[2 * i + 1] = {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) >> 1),
                                  static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) >> 1)};
    }
    *nOutputStrokeLen = 2 * V - 1;
  }
  return 0;
}
