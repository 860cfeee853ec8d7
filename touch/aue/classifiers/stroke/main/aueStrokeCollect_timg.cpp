// Stroke collection, island part: the per-frame state machine, the two-touch
// merge, the double-tap test and the context reset.
#include <cstring>

#include "aueStrokeCollect.h"
#include "vsl.h"
#include "zeb_debug_trace.h"

namespace {

// Each call feeds one touch report into a state machine that gathers raw samples, and on lift
// cleans the stroke and appends it to the output drawing. A drawing ends as done, as a double tap
// or as aborted, and the next valid call wipes the context before using its frame. All progress
// lives in the context: the raw buffers hold the current stroke, while nPostProcOffset marks where
// the next cleaned stroke goes. Parameters must be set before the first frame, because the sample
// budget comes from them.
constexpr uint8_t kTraceFile = 20;
// Limit for the x and y variances added together, a deviation of about 12 units.
constexpr int64_t kTapMaxSpread = 149;

void trace(uint16_t code) { ZebDebugTrace_tImg(ZEB_TRACE_AREA_STROKE, kTraceFile, code); }

// Only the state changes here; the collected data stays until the next frame triggers the reset.
StrokeCollectState abortDrawing(StrokeCollectCtxt* c) {
  c->eState = SAMPLE_COLLECTION_ABORTED;
  return c->eState;
}

// Squared distance of two points in 64 bits, saturated (raw report values).
uint64_t dist2(int64_t dx, int64_t dy) {
  const uint64_t a = static_cast<uint64_t>(dx < 0 ? -dx : dx);
  const uint64_t b = static_cast<uint64_t>(dy < 0 ? -dy : dy);
  constexpr uint64_t kLim = 0xFFFFFFFFull;  // a square of a value above this may not fit
  if (a > kLim || b > kLim) return UINT64_MAX;
  const uint64_t a2 = a * a;
  const uint64_t b2 = b * b;
  // The room is tested before adding, so the sum saturates instead of wrapping to a small
  // distance.
  return a2 > UINT64_MAX - b2 ? UINT64_MAX : a2 + b2;
}

// Sums of squares of int32 coordinates over up to 360 points pass 64 bits.
__extension__ typedef __int128 Wide;

// Mean of one stroke; false when it is no tap (no points, or spread above 149).
bool tapStats(const StrokeTouchPoint* p, int32_t n, int64_t* mx, int64_t* my) {
  if (n <= 0) return false;
  int64_t sx = 0, sy = 0;
  Wide sxx = 0, syy = 0;
  for (int32_t i = 0; i < n; ++i) {
    sx += p[i].x;
    sy += p[i].y;
    sxx += static_cast<int64_t>(p[i].x) * p[i].x;
    syy += static_cast<int64_t>(p[i].y) * p[i].y;
  }
  *mx = sx / n;
  *my = sy / n;
  // Mean of the squares minus square of the mean, for both axes, in integers. For x = 10, 12, 14
  // and y = 0: (440 - 36 * 36 / 3) / 3 = 8 / 3, cut to 2.
  const Wide spread = (sxx + syy - static_cast<Wide>(sx) * sx / n - static_cast<Wide>(sy) * sy / n) / n;
  return spread <= kTapMaxSpread;
}

bool doubleTap(const StrokeCollectCtxt* c) {
  const StrokeCollectParams& sp = c->sParams;
  // D in float as configured, truncated; saturated rather than overflowing.
  const float dd = sp.nDoubleTapMaxDistance * sp.nDoubleTapMaxDistance;
  // The negated comparison also catches NaN, which then saturates like a large value. A distance
  // of 71 gives 5041.
  const int64_t D = !(dd < 2147483647.0f) ? INT32_MAX : static_cast<int64_t>(dd);
  const int64_t K = static_cast<int64_t>(sp.nDoubleTapMaxClusterLen) * (sp.bInterpolationEnable ? 2 : 1);
  const int32_t n0 = c->sStrokeOutput.sTouchTrj.aStrokeLen[0];
  const int32_t n1 = c->sStrokeOutput.sTouchTrj.aStrokeLen[1];
  if (n0 > K && n1 > K) return false;
  const StrokeTouchPoint* pts = c->sStrokeOutput.sTouchTrj.aTouchPt;
  int64_t mx0, my0, mx1, my1;
  // Cleaned strokes lie back to back, so the second one starts n0 points in.
  if (!tapStats(pts, n0, &mx0, &my0) || !tapStats(pts + n0, n1, &mx1, &my1)) return false;
  return D >= 0 && dist2(mx0 - mx1, my0 - my1) <= static_cast<uint64_t>(D);
}

// Has no bounds check of its own: the budget test in Proc keeps the drawing's total, and with it
// the stroke length, below the array size.
void addSample(StrokeCollectCtxt* c, StrokeTouchPoint s, const AueNoiseInfo& noise) {
  c->aCurrStrokeTraj[c->nCurrStrokeLen] = s;
  c->aCurrStrokeNoiseInfo[c->nCurrStrokeLen] = noise;
  ++c->nTotalInputLen;
  ++c->nCurrStrokeLen;
}

StrokeCollectState finish(StrokeCollectCtxt* c, StrokeCollectState st, StrokeEvent** ppEvent) {
  c->sStrokeOutput.sTouchTrj.nNumStrokes = c->nCurrStroke + 1;
  if (ppEvent != nullptr) *ppEvent = &c->sStrokeOutput;
  c->eState = st;
  return st;
}

// The finger lifted: pre-process the stroke and decide what follows.
StrokeCollectState endStroke(StrokeCollectCtxt* c, StrokeEvent** ppEvent) {
  // A second finger is only flagged while the stroke runs; the drawing is dropped here, at the
  // lift.
  if (c->bHasMultiTouch) {
    TOUCH_LOG(3, "Multi Stroke Detected");
    trace(33);
    return abortDrawing(c);
  }
  StrokesTouchTrajectory& out = c->sStrokeOutput.sTouchTrj;
  const StrokeCollectParams& sp = c->sParams;
  const int32_t room = AUE_STROKE_MAX_POINTS - c->nPostProcOffset;
  // The output goes straight into the shared point array, so the worst case is checked first: 40
  // samples need 79 points with interpolation, too many if only 60 are left.
  const int32_t need = sp.bInterpolationEnable ? 2 * c->nCurrStrokeLen - 1 : c->nCurrStrokeLen;
  int len = 0;
  const bool ok =
      need <= room && Aue_Stroke_Pre_Processing(c->aCurrStrokeTraj, c->nCurrStrokeLen, c->aCurrStrokeNoiseInfo, &sp,
                                                out.aTouchPt + c->nPostProcOffset, &len) == 0;
  // The minimum doubles with interpolation: for a minimum of 5, six samples give 11 points and
  // pass, five give 9 and fail.
  const int64_t minLen = static_cast<int64_t>(sp.nStrokeLenMin) * (sp.bInterpolationEnable ? 2 : 1);
  if (!ok || len < minLen) {
    TOUCH_LOG(3, "Incomplete Stroke");
    trace(34);
    return abortDrawing(c);
  }
  // Has to be stored before doubleTap, which reads both stroke lengths from the output.
  out.aStrokeLen[c->nCurrStroke] = len;
  c->nPostProcOffset += len;
  // Tested only after the second stroke and before the stroke limit, so a double tap wins even
  // when two strokes are the maximum.
  if (c->nCurrStroke == 1 && doubleTap(c)) {
    c->sStrokeOutput.nSymbolId = STROKE_SYMBOL_ID_DOUBLE_TAP;
    return finish(c, SAMPLE_COLLECTION_DONE_GESTURE, ppEvent);
  }
  if (c->nCurrStroke >= sp.nMaxStrokes - 1) return finish(c, SAMPLE_COLLECTION_DONE, ppEvent);
  ++c->nZeroSampleCount;  // the lift frame is the first touch-free frame
  c->eState = SAMPLE_COLLECTION_IN_PROGRESS_ZERO;
  return c->eState;
}

}  // namespace

void Aue_Stroke_Collect_Reset_Ctxt(StrokeCollectHandle scHdl) {
  if (scHdl == nullptr) {
    TOUCH_LOG(3, "Invalid Handle");
    trace(0);
    return;
  }
  // The parameters outlive the wipe; zeroing everything else also sets the state to NOT_STARTED.
  const StrokeCollectParams keep = scHdl->sParams;
  std::memset(scHdl, 0, sizeof *scHdl);
  scHdl->sParams = keep;
}

StrokeCollectState Aue_Stroke_Collect_Proc(StrokeCollectHandle scHdl, const StrokeTouchInput* pInput,
                                           StrokeEvent** ppEvent) {
  if (scHdl == nullptr || pInput == nullptr || pInput->pTouchInfo == nullptr || pInput->pNoiseInfo == nullptr) {
    TOUCH_LOG(3, "Invalid Handle");
    trace(1);
    return SAMPLE_COLLECTION_ABORTED;
  }
  StrokeCollectCtxt* c = scHdl;
  if (c->eState == SAMPLE_COLLECTION_ABORTED || c->eState == SAMPLE_COLLECTION_DONE ||
      c->eState == SAMPLE_COLLECTION_DONE_GESTURE) {
    Aue_Stroke_Collect_Reset_Ctxt(c);
  }
  const int32_t budget = c->sParams.nStrokeLenMax;
  // The budget covers touched samples of the whole drawing, not of one stroke. It is tested before
  // the frame is examined, so with a budget of 200 even a lift after 200 samples aborts.
  if (c->nTotalInputLen >= budget || c->nTotalInputLen >= AUE_STROKE_MAX_POINTS) {
    TOUCH_LOG(3, "Input Exceeds Limit: %d / %d", budget + 1, budget);
    trace(32);
    return abortDrawing(c);
  }
  const AueTouchInfo& ti = *pInput->pTouchInfo;
  StrokeTouchPoint s = {ti.sTouchPoint[0].x, ti.sTouchPoint[0].y};
  if (ti.nNumTouches > 1) {
    const AueTouchPoint& a = ti.sTouchPoint[0];
    const AueTouchPoint& b = ti.sTouchPoint[1];
    const uint64_t d2 = dist2(static_cast<int64_t>(a.x) - b.x, static_cast<int64_t>(a.y) - b.y);
    // At most three frames per stroke are merged; a fourth two-touch frame counts as multi-touch
    // however close the points are.
    if (d2 > AUE_STROKE_PEAK_MERGE_D2 || c->nMultiPeakCount > 2) {
      c->bHasMultiTouch = true;
    } else {
      TOUCH_LOG(3, "PeakMerge: PeakDist = %d, MaxTresh = %d", static_cast<int>(d2),
                static_cast<int>(AUE_STROKE_PEAK_MERGE_D2));
      trace(16);
      ++c->nMultiPeakCount;
      // Midpoint rounded down, summed in 64 bits: 100 and 105 give 102.
      s = {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) >> 1),
           static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) >> 1)};
    }
  }
  // A first touch at (0, 0) means no finger, whatever nNumTouches says.
  const bool touch = ti.sTouchPoint[0].x != 0 || ti.sTouchPoint[0].y != 0;
  switch (c->eState) {
    case SAMPLE_COLLECTION_NOT_STARTED:
      if (touch) {
        addSample(c, s, *pInput->pNoiseInfo);
        c->eState = SAMPLE_COLLECTION_IN_PROGRESS_STROKE;
      }
      break;
    case SAMPLE_COLLECTION_IN_PROGRESS_STROKE:
      if (touch) {
        addSample(c, s, *pInput->pNoiseInfo);
      } else {
        return endStroke(c, ppEvent);
      }
      break;
    case SAMPLE_COLLECTION_IN_PROGRESS_ZERO:
      if (!touch) {
        ++c->nZeroSampleCount;
        // The lift was already counted as 1, so a limit of 3 ends the drawing on the second frame
        // after it.
        if (c->nZeroSampleCount >= c->sParams.nMaxDeltaBetweenStrokes) {
          return finish(c, SAMPLE_COLLECTION_DONE, ppEvent);
        }
      } else {
        std::memset(c->aCurrStrokeNoiseInfo, 0, sizeof c->aCurrStrokeNoiseInfo);
        std::memset(c->aCurrStrokeTraj, 0, sizeof c->aCurrStrokeTraj);
        // The merge allowance starts afresh for each stroke, while nTotalInputLen and
        // nPostProcOffset keep running across the drawing.
        c->nMultiPeakCount = 0;
        ++c->nCurrStroke;
        c->nCurrStrokeLen = 0;
        c->nZeroSampleCount = 0;
        addSample(c, s, *pInput->pNoiseInfo);
        c->eState = SAMPLE_COLLECTION_IN_PROGRESS_STROKE;
      }
      break;
    default: c->eState = SAMPLE_COLLECTION_ABORTED; break;
  }
  return c->eState;
}
