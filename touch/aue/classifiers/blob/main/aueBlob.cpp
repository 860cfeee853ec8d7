// The blob use case: creates the blob controller on the engine's frame and
// runs it on each baselined frame the engine hands over.
#include "aueBlob.h"

#include <cstring>

#include "vsl.h"

namespace {

BlobCtx* ctxOf(AueUcHandle h) { return reinterpret_cast<BlobCtx*>(h); }

}  // namespace

int blobInit(void* pParams, AueUcHandle* ppHdl) {
  if (pParams == nullptr || ppHdl == nullptr) return AUE_EBADPARAM;
  AueConfigParams* cfg = static_cast<AueConfigParams*>(pParams);
  auto* ctx = static_cast<BlobCtx*>(MM_MALLOC(sizeof(BlobCtx)));
  if (ctx == nullptr) {
    TOUCH_LOG(3, "Unable to create blob HL context!");
    return AUE_ENOSWRES;
  }
  std::memset(ctx, 0, sizeof *ctx);
  // The engine leaves its frame geometry in the blob parameters: one row of
  // nWidth (Rx) values per Tx line, never more than its frame buffer holds.
  const uint16_t numTxLine = cfg->sBlobParams.detectionParams.nHeight;
  const uint16_t numRxLine = cfg->sBlobParams.detectionParams.nWidth;
  const int r = Aue_Blob_Controller_InitLines(&cfg->sBlobParams, numTxLine, numRxLine, &ctx->pBlobCtrlCtxHdl);
  if (r != 0) {
    TOUCH_LOG(3, "blobInit: init blob controller context failed");
    MM_FREE(ctx);
    return r;
  }
  *ppHdl = &ctx->sUcCommCtxt;
  return AUE_SUCCESS;
}

int blobDeInit(AueUcHandle pHdl) {
  if (pHdl == nullptr) return AUE_SUCCESS;
  BlobCtx* ctx = ctxOf(pHdl);
  (void)Aue_Blob_Controller_Deinit(&ctx->pBlobCtrlCtxHdl);
  MM_FREE(ctx);
  return AUE_SUCCESS;
}

int blobSetParam(AueUcHandle pHdl, void* pParams) {
  if (pHdl == nullptr || pParams == nullptr) return AUE_EBADPARAM;
  return Aue_Blob_Controller_SetParam(ctxOf(pHdl)->pBlobCtrlCtxHdl,
                                      &static_cast<AueConfigParams*>(pParams)->sBlobParams);
}

int blobProc(AueUcHandle pHdl, BlobInput* pInput, BlobEvent** ppEvent) {
  if (pHdl == nullptr || pInput == nullptr || ppEvent == nullptr || pInput->sFrameInfo.baselineFrame == nullptr)
    return AUE_EBADPARAM;
  BlobCtx* ctx = ctxOf(pHdl);
  const int r = Aue_Blob_Controller_Proc(ctx->pBlobCtrlCtxHdl, pInput->sFrameInfo.baselineFrame, &ctx->sBlobEvent);
  *ppEvent = &ctx->sBlobEvent;
  return r;
}
