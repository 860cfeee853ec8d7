// Stroke collection, big-image part: derived parameters, their checks,
// creation and release of the collector context.
#include "aueStrokeCollect.h"

#include <cmath>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Milliseconds to frames at r reports per second, in 64 bits, saturated.
int32_t msToFrames(int32_t r, int32_t ms) {
  // The product is formed in 64 bits and the division drops the fraction: 120 reports per second
  // and 2500 ms give 300 frames, 60 and 25 ms give 1.
  const int64_t v = static_cast<int64_t>(r) * ms / 1000;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// NaN fails both comparisons and so counts as out of range.
bool isRatio(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

// Converts and copies without range checks; a record from here has to pass Check_Params before a
// collector uses it. The tap distance is cut to whole pixels: 5000 um at a pitch of 70 um gives
// 71.
int Aue_Stroke_Collect_Derive_Params(const StrokeParams* pStrokeParams, StrokeCollectParams* pCollectParams) {
  if (pStrokeParams == nullptr || pCollectParams == nullptr) return AUE_EBADPARAM;
  const StrokePreProcParams& pp = pStrokeParams->sPreProcParams;
  const StrokeDoubleTapParams& dt = pStrokeParams->sDoubleTapParams;
  StrokeCollectParams& c = *pCollectParams;
  const int32_t r = pp.nReportRate;
  c.bInterpolationEnable = pp.bInterpolationEnable != 0 ? 1 : 0;
  c.nMaxStrokes = pp.nMaxStrokes;
  c.nStrokeLenMax = msToFrames(r, pp.nStrokeLenMaxMs);
  c.nStrokeLenMin = msToFrames(r, pp.nStrokeLenMinMs);
  c.nMaxDeltaBetweenStrokes = msToFrames(r, pp.nMaxDeltaBetweenStrokesMs);
  c.nDoubleTapMaxClusterLen = msToFrames(r, dt.nDoubleTapMaxClusterLenMs);
  // A zero pitch gives a non-finite distance, which Set_Params refuses.
  c.nDoubleTapMaxDistance = std::trunc(dt.nDoubleTapMaxDistanceUm / dt.nPixelPitchRxUm);
  c.nPreprocFilterOrder = pp.nPreprocFilterOrder;
  c.nPreprocFilterCutoff = pp.nPreprocFilterCutoff;
  c.nPreprocMissingTouchRatioThreshold = pp.nPreprocMissingTouchRatioThreshold;
  c.nPreprocFreqShiftRatioThreshold = pp.nPreprocFreqShiftRatioThreshold;
  return AUE_SUCCESS;
}

// Stops at the first failed check, logs it and leaves the record unchanged. The collector's array
// indexing relies on these limits.
int Aue_Stroke_Collect_Check_Params(const StrokeCollectParams* p) {
  if (p == nullptr) return AUE_EBADPARAM;
  if (p->nMaxStrokes > AUE_STROKE_MAX_STROKES) {
    TOUCH_LOG(3, "strokeSetParam - Max strokes greater than allowed! Requested: %d, Max: %d", p->nMaxStrokes,
              AUE_STROKE_MAX_STROKES);
    return AUE_EBADPARAM;
  }
  if (p->nMaxStrokes < 1) {
    TOUCH_LOG(3, "strokeSetParam - Max strokes below 1! Requested: %d", p->nMaxStrokes);
    return AUE_EBADPARAM;
  }
  // Interpolation nearly doubles the points of a stroke, so the raw limit is doubled before the
  // comparison: with room for 360 points, 180 frames pass and 181 fail. The 64-bit product cannot
  // overflow.
  const int64_t L = static_cast<int64_t>(p->nStrokeLenMax) * (p->bInterpolationEnable ? 2 : 1);
  if (L > AUE_STROKE_MAX_POINTS) {
    TOUCH_LOG(3, "strokeSetParam - Max stroke length greater than allowed! Requested: %d, Max: %d", static_cast<int>(L),
              AUE_STROKE_MAX_POINTS);
    return AUE_EBADPARAM;
  }
  // With a limit of 0 the frame step would find its budget used up before the first sample and
  // abort.
  if (p->nStrokeLenMax < 1) {
    TOUCH_LOG(3, "strokeSetParam - Max stroke length below 1! Requested: %d", p->nStrokeLenMax);
    return AUE_EBADPARAM;
  }
  if (p->nMaxDeltaBetweenStrokes < 1) {
    TOUCH_LOG(3, "strokeSetParam - Gap between strokes below 1 frame! Requested: %d", p->nMaxDeltaBetweenStrokes);
    return AUE_EBADPARAM;
  }
  // The order is the number of padding samples on each side of a stroke, and the filter spans 2 *
  // order + 1 taps, so the maximum also bounds the work arrays.
  if (p->nPreprocFilterOrder < 1 || p->nPreprocFilterOrder > AUE_STROKE_PREPROC_MAX_ORDER) {
    TOUCH_LOG(3, "strokeSetParam - Filter order out of range! Requested: %d, Range: 1 .. %d", p->nPreprocFilterOrder,
              AUE_STROKE_PREPROC_MAX_ORDER);
    return AUE_EBADPARAM;
  }
  if (!isRatio(p->nPreprocMissingTouchRatioThreshold) || !isRatio(p->nPreprocFreqShiftRatioThreshold)) {
    TOUCH_LOG(3, "strokeSetParam - Ratio threshold out of range! Missing: %f, Shift: %f, Range: 0 .. 1",
              static_cast<double>(p->nPreprocMissingTouchRatioThreshold),
              static_cast<double>(p->nPreprocFreqShiftRatioThreshold));
    return AUE_EBADPARAM;
  }
  if (!std::isfinite(p->nDoubleTapMaxDistance)) {
    TOUCH_LOG(3, "strokeSetParam - Double tap distance not finite! Check the pixel pitch");
    return AUE_EBADPARAM;
  }
  return AUE_SUCCESS;
}

// The check comes before the copy, so a refused record leaves the old one in force. Collection
// state is not reset: new limits also apply to a drawing already in progress.
int Aue_Stroke_Collect_Set_Params(StrokeCollectHandle scHdl, const StrokeCollectParams* pCollectParams) {
  if (scHdl == nullptr) {
    TOUCH_LOG(3, "Invalid Handle");
    return AUE_EBADPARAM;
  }
  const int r = Aue_Stroke_Collect_Check_Params(pCollectParams);
  if (r != AUE_SUCCESS) return r;
  scHdl->sParams = *pCollectParams;
  return AUE_SUCCESS;
}

// On success the caller owns the context and releases it with DeInit.
int Aue_Stroke_Collect_Init(const StrokeCollectParams* pCollectParams, StrokeCollectHandle* pScHdl) {
  if (pScHdl == nullptr) return AUE_EBADPARAM;
  auto* ctx =
      static_cast<StrokeCollectCtxt*>(MM_malloc_timg(static_cast<int>(sizeof(StrokeCollectCtxt)), __FILE__, __LINE__));
  if (ctx == nullptr) {
    TOUCH_LOG(3, "Aue_Stroke_Collect_Init - No memory to create stroke collect context");
    return AUE_ENOSWRES;
  }
  // Must come before the reset, which reads sParams in order to preserve it and would otherwise
  // copy uninitialised memory.
  std::memset(ctx, 0, sizeof *ctx);
  Aue_Stroke_Collect_Reset_Ctxt(ctx);
  // A refused record would leave a collector that aborts every frame.
  const int r = Aue_Stroke_Collect_Set_Params(ctx, pCollectParams);
  if (r != AUE_SUCCESS) {
    // The handle has not been handed out yet, so the context must be released here or it would
    // leak.
    MM_free_timg(ctx, __FILE__, __LINE__);
    return r;
  }
  *pScHdl = ctx;
  return AUE_SUCCESS;
}

// Takes the handle's address to clear it, which makes a second call a harmless success. Other
// copies of the handle are left dangling.
int Aue_Stroke_Collect_DeInit(StrokeCollectHandle* pScHdl) {
  if (pScHdl == nullptr || *pScHdl == nullptr) return AUE_SUCCESS;
  MM_free_timg(*pScHdl, __FILE__, __LINE__);
  *pScHdl = nullptr;
  return AUE_SUCCESS;
}
