// The stroke use case, big-image operations: creation from the engine
// configuration, parameters, the host's try-symbol call and the symbol
// management it hands to the classifier.
#include "aueStroke.h"

#include <cstddef>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

// The handle given to the engine is the address of sUcCommCtxt, the first member of StrokeCtxt, so
// the cast gets back the whole context. That member must stay first.
StrokeCtxt* ctxOf(AueUcHandle h) { return reinterpret_cast<StrokeCtxt*>(h); }

// Shared by strokeDeInit and the failure paths of strokeInit. The two handles live inside the
// context, so the context is freed last. The classifier's deinit ignores a null handle, so a
// context whose classifier was not created can come here too.
void release(StrokeCtxt* ctx) {
  Aue_Stroke_Classifier_DeInit(&ctx->pStrokeClassifierHdl);
  Aue_Stroke_Collect_DeInit(&ctx->pStrokeCollectHdl);
  MM_free_timg(ctx, __FILE__, __LINE__);
}

StrokeModel* asModel(AueModelInfo* p) { return reinterpret_cast<StrokeModel*>(p); }
// asModel only relabels the host's record, so the classifier reads and writes that record
// directly. The asserts stop the build if the total size or the place of the buffer pointer drifts
// apart.
static_assert(sizeof(StrokeModel) == sizeof(AueModelInfo));
static_assert(offsetof(StrokeModel, pModelBuffer) == offsetof(AueModelInfo, pModelBuffer));

}  // namespace

int strokeInit(void* pParams, AueUcHandle* ppHdl) {
  if (pParams == nullptr || ppHdl == nullptr) return AUE_EBADPARAM;
  AueConfigParams* cfg = static_cast<AueConfigParams*>(pParams);
  auto* ctx = static_cast<StrokeCtxt*>(MM_malloc_timg(static_cast<int>(sizeof(StrokeCtxt)), __FILE__, __LINE__));
  if (ctx == nullptr) {
    TOUCH_LOG(3, "Unable to create stroke context!");
    return AUE_ENOSWRES;
  }
  // Zeroing leaves both handles null, so release can tell what was not created when a step below
  // fails.
  std::memset(ctx, 0, sizeof *ctx);
  StrokeCollectParams cp{};
  Aue_Stroke_Collect_Derive_Params(&cfg->sStrokeParams, &cp);
  int r = Aue_Stroke_Collect_Init(&cp, &ctx->pStrokeCollectHdl);
  if (r != AUE_SUCCESS) {
    TOUCH_LOG(3, "StrokeInit: Create stroke collect context failed");
    release(ctx);
    return r;
  }
  // On failure the classifier has freed its own memory and left its handle null, so release has
  // only the collect part and the context left to free.
  r = Aue_Stroke_Classifier_Init(&ctx->pStrokeClassifierHdl, &cfg->sStrokeParams.sClassifierParams);
  if (r != AUE_SUCCESS) {
    TOUCH_LOG(3, "StrokeInit: Create stroke classifier context failed");
    release(ctx);
    return r;
  }
  *ppHdl = &ctx->sUcCommCtxt;
  return AUE_SUCCESS;
}

int strokeDeInit(AueUcHandle pHdl) {
  if (pHdl != nullptr) release(ctxOf(pHdl));
  return AUE_SUCCESS;
}

int strokeGetModelSize(AueUcHandle pHdl, AueModelInfo* pModelInfo) {
  if (pHdl == nullptr) return AUE_EBADPARAM;
  return Aue_Stroke_Classifier_Get_Model_Size(ctxOf(pHdl)->pStrokeClassifierHdl, asModel(pModelInfo));
}

// The classifier keeps the pointer and does not copy the models, so the host's buffer must stay
// valid until another one is bound or the use case is closed.
int strokeSetModelBuffer(AueUcHandle pHdl, AueModelInfo* pModelInfo) {
  if (pHdl == nullptr) return AUE_EBADPARAM;
  return Aue_Stroke_Classifier_Set_Model_Buffer(ctxOf(pHdl)->pStrokeClassifierHdl, asModel(pModelInfo));
}

int strokeDetect(AueUcHandle pHdl, void* pDetectData, int* pSymbolId) {
  if (pHdl == nullptr || pDetectData == nullptr || pSymbolId == nullptr) return AUE_EBADPARAM;
  StrokesTouchTrajectory* trj = static_cast<StrokesTouchTrajectory*>(pDetectData);
  const int32_t n = trj->nNumStrokes;
  TOUCH_LOG(2, "strokeDetect - input stroke has %d strokes", n);
  if (n < 0 || n > AUE_STROKE_MAX_STROKES) return AUE_EBADPARAM;
  // Each length is checked before it is added: two huge lengths must not
  // wrap the total into range.
  int32_t total = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t len = trj->aStrokeLen[k];
    // The length is compared with the room left. Once total has reached the limit, only a length
    // of 0 still passes.
    if (len < 0 || len > AUE_STROKE_MAX_POINTS - total) return AUE_EBADPARAM;
    total += len;
  }
  int32_t p = 0;
  for (int32_t k = 0; k < n; ++k) {
    TOUCH_LOG(2, "strokeDetect - number of sample in stroke %d: %d", k, trj->aStrokeLen[k]);
    // The strokes lie back to back in aTouchPt, so p runs on from one stroke to the next: with
    // lengths 3 and 2, stroke 0 has points 0 to 2 and stroke 1 has points 3 and 4.
    for (int32_t i = 0; i < trj->aStrokeLen[k]; ++i, ++p)
      TOUCH_LOG(2, "TTW Debug Info - stroke(%d): (%d, %d)", k, trj->aTouchPt[p].x, trj->aTouchPt[p].y);
  }
  const int r = Aue_Stroke_Classifier_Proc(ctxOf(pHdl)->pStrokeClassifierHdl, trj, pSymbolId);
  TOUCH_LOG(2, "strokeDetect - symbol Id = %d!", *pSymbolId);
  return r;
}

int strokeSymAdd(AueUcHandle pHdl, void* pTrngData, int* pSymbolId) {
  if (pHdl == nullptr) return AUE_EBADPARAM;
  return Aue_Stroke_Classifier_Add_Sym(ctxOf(pHdl)->pStrokeClassifierHdl, pTrngData, pSymbolId);
}

int strokeSymDel(AueUcHandle pHdl, int nSymbolId) {
  if (pHdl == nullptr) return AUE_EBADPARAM;
  return Aue_Stroke_Classifier_Delete_Sym(ctxOf(pHdl)->pStrokeClassifierHdl, nSymbolId);
}

int strokeSymEnb(AueUcHandle pHdl, int nSymbolId) {
  if (pHdl == nullptr) return AUE_EBADPARAM;
  return Aue_Stroke_Classifier_Enable_Sym(ctxOf(pHdl)->pStrokeClassifierHdl, nSymbolId);
}

int strokeSymDsb(AueUcHandle pHdl, int nSymbolId) {
  if (pHdl == nullptr) return AUE_EBADPARAM;
  return Aue_Stroke_Classifier_Disable_Sym(ctxOf(pHdl)->pStrokeClassifierHdl, nSymbolId);
}

int strokeSetParam(AueUcHandle pHdl, void* pParams) {
  if (pHdl == nullptr || pParams == nullptr) return AUE_EBADPARAM;
  StrokeCtxt* ctx = ctxOf(pHdl);
  AueConfigParams* cfg = static_cast<AueConfigParams*>(pParams);
  StrokeCollectParams cp{};
  Aue_Stroke_Collect_Derive_Params(&cfg->sStrokeParams, &cp);
  // Both parts are checked before either is applied, so a refusal leaves
  // the use case as it was.
  int r = Aue_Stroke_Collect_Check_Params(&cp);
  if (r != AUE_SUCCESS) return r;
  // Repeats the limit that Aue_Stroke_Classifier_Set_Params tests itself. By the time that call
  // runs, the collect part already has its new values, so the two limits must be kept the same.
  if (cfg->sStrokeParams.sClassifierParams.nMaxGestures > STROKE_CLASSIFIER_USER_SLOTS) return AUE_EBADPARAM;
  r = Aue_Stroke_Collect_Set_Params(ctx->pStrokeCollectHdl, &cp);
  if (r != AUE_SUCCESS) return r;
  return Aue_Stroke_Classifier_Set_Params(ctx->pStrokeClassifierHdl, &cfg->sStrokeParams.sClassifierParams);
}

int strokeGetParam(AueUcHandle, void*) { return AUE_SUCCESS; }
