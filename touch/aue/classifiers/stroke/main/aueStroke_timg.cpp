// The stroke use case's frame operation (island, engine thread, under the
// engine lock): controller strokes or the collector's drawing, classified.
#include <cstring>

#include "aueStroke.h"

// Obtains a drawing, copied from the controller's strokes or built up by the collector, and has it
// classified once finished. A double tap skips the classifier, as its id is already set. Success
// always comes with an event; an unfinished drawing gives AUE_EFAIL and a null event, so failure
// is the usual answer while a finger moves.
int strokeProc(AueUcHandle pHdl, StrokeTouchInput* pTouchInput, StrokeEvent** ppEvent) {
  if (ppEvent != nullptr) *ppEvent = nullptr;
  if (pHdl == nullptr || pTouchInput == nullptr || ppEvent == nullptr) return AUE_EFAIL;
  StrokeCtxt* ctx = reinterpret_cast<StrokeCtxt*>(pHdl);
  StrokeCollectState st;
  if (!pTouchInput->bRunPreProc) {
    if (pTouchInput->pStrokeInfo == nullptr) return AUE_EFAIL;
    std::memcpy(&ctx->sStrokeEvent.sTouchTrj, pTouchInput->pStrokeInfo, sizeof(StrokesTouchTrajectory));
    *ppEvent = &ctx->sStrokeEvent;
    st = SAMPLE_COLLECTION_DONE;
  } else {
    st = Aue_Stroke_Collect_Proc(ctx->pStrokeCollectHdl, pTouchInput, ppEvent);
  }
  if (st == SAMPLE_COLLECTION_DONE_GESTURE && *ppEvent != nullptr) return AUE_SUCCESS;
  if (st == SAMPLE_COLLECTION_DONE && *ppEvent != nullptr) {
    int sym = STROKE_SYMBOL_ID_INVALID;
    // The result code is not used: a refused trajectory leaves the invalid id, and the event is
    // still delivered.
    Aue_Stroke_Classifier_Proc(ctx->pStrokeClassifierHdl, &(*ppEvent)->sTouchTrj, &sym);
    (*ppEvent)->nSymbolId = sym;
    return AUE_SUCCESS;
  }
  *ppEvent = nullptr;
  return AUE_EFAIL;
}
