// The use-case engine's interface: open, init, de-init, close, the event
// fetch and the use-case calls (each one command for AUE_MAIN).
#include "aueInf.h"

#include <cstring>

#include "aueMainThread.h"
#include "vsl.h"
#include "zeb_power.h"

namespace {

// Gives clients a handle to the engine and turns their use-case calls into commands for its main
// thread. A client opens the handle, initialises it, creates use cases and then works through the
// handles these return; de-init and close take everything down again. A run state, read and
// written atomically, tells whether the engine accepts calls, and counters of callers let de-init
// wait for those already inside. Events travel the other way, through one slot per use case under
// that slot's own lock.
constexpr int32_t kTxPixels = 1920;
constexpr int32_t kRxPixels = 1080;

// Pointers and value count are cleared together, so the record does not advertise a size for
// buffers that are gone. It serves both a failed AueInit and de-init.
void freeFrameBuffers(AueCtxt_bimg* b) {
  MM_FREE(b->sInputData.sFrameInfo.baselineFrame);
  MM_FREE(b->sInputData.sFrameInfo.rawFrame);
  b->sInputData.sFrameInfo.baselineFrame = nullptr;
  b->sInputData.sFrameInfo.rawFrame = nullptr;
  b->nFrameBufValues = 0;
}

// Checks the two pointers and nothing behind them, so the handle itself must still be alive when a
// call is made.
bool boundHandle(AueUcHandle uc) { return uc != nullptr && uc->pAueHdl != nullptr; }

// Pushes one command for the use case of the context and waits for it.
int ucCommand(AueUcHandle uc, int32_t cmdId, void* input, void* output, const char* failMsg) {
  if (!boundHandle(uc)) return AUE_EBADPARAM;
  AueHandle h = uc->pAueHdl;
  // The command sits on this stack and carries the caller's own pointers. That works because the
  // push returns after the command is done, so input and output have to stay valid just for the
  // length of the call.
  AueCmdInfo cmd = {cmdId, uc->nUcId, input, output};
  if (aueMainThreadPushCmd(&h->sMainThreadHdl, &h->pBImgCtxt->sCmdQInfo, &cmd) != 0) {
    AUE_LOG(3, "%s", failMsg);
    return AUE_EFAIL;
  }
  return AUE_SUCCESS;
}

// Passes the symbol by address, since a command carries pointers; the local copy outlives the
// command because ucCommand waits for it.
int symbolCommand(AueUcHandle uc, int32_t cmdId, int symbol, const char* failMsg) {
  int32_t copy = symbol;
  return ucCommand(uc, cmdId, &copy, nullptr, failMsg);
}

}  // namespace

// Builds the small context, the big-image context and the locks in that order, and fills the
// caller's handle at the very end. On a failure before that, the caller's variable is not written.
int AueOpen(AueVer* pAueInfVer, ZebHandle zebHdl, AueHandle* aueHdl) {
  if (pAueInfVer == nullptr || aueHdl == nullptr) return AUE_EBADPARAM;
  // The major version alone decides; a different minor version is accepted.
  if (pAueInfVer->majorVersion != 1) {
    AUE_LOG(3, "AueOpen: AUE major version not match!");
    return AUE_EINCOMPATIBLE;
  }
  auto* h = static_cast<AueCtxt_timg*>(MM_malloc_timg(static_cast<int>(sizeof(AueCtxt_timg)), __FILE__, __LINE__));
  if (h == nullptr) return AUE_ENOSWRES;
  // Zeroing lets AueClose take down a half-built context, as it skips null locks. It also sets the
  // run state to zero, which AueInit compares with AUE_RUN_DOWN.
  std::memset(h, 0, sizeof *h);
  auto* b = static_cast<AueCtxt_bimg*>(MM_MALLOC(sizeof(AueCtxt_bimg)));
  if (b == nullptr) {
    (void)AueClose(h);
    return AUE_ENOSWRES;
  }
  std::memset(b, 0, sizeof *b);
  h->pBImgCtxt = b;
  if (MM_CriticalSection_Create_tImg(&h->mLock) != 0) {
    // Cleared so that AueClose does not try to release a lock that was not created.
    h->mLock = nullptr;
    AUE_LOG(3, "AueOpen: Create mLock failed");
    (void)AueClose(h);
    return AUE_ENOSWRES;
  }
  for (int i = 0; i < AUE_UC_MAXUSERCASES; ++i) {
    if (MM_CriticalSection_Create_tImg(&h->mEventLock[i]) != 0) {
      // If the lock at index 1 fails, the one at index 0 is released by AueClose, while this and
      // the later entries are null and are skipped.
      h->mEventLock[i] = nullptr;
      AUE_LOG(3, "AueOpen: Create mEventLock[%d] failed", i);
      (void)AueClose(h);
      return AUE_ENOSWRES;
    }
  }
  h->mZebHdl = zebHdl;
  *aueHdl = h;
  return AUE_SUCCESS;
}

// Prepares the record, the frame buffers and the counters, starts the main thread and opens the
// engine for calls last. A failure after the buffers are requested frees them, so the call may be
// repeated.
int AueInit(AueHandle aueHdl, AueParam* pParams) {
  if (aueHdl == nullptr || aueHdl->pBImgCtxt == nullptr || pParams == nullptr) return AUE_EBADPARAM;
  AueMainThread* t = &aueHdl->sMainThreadHdl;
  // Both conditions matter: a de-init that failed midway leaves the state at closing, and a second
  // start on top of it is refused until de-init has completed.
  if (__atomic_load_n(&t->nRunState, __ATOMIC_SEQ_CST) != AUE_RUN_DOWN || t->handle != nullptr) {
    AUE_LOG(3, "AueInit: AUE already initialized");
    return AUE_EINVALSTATE;
  }
  const int32_t tx = pParams->numTxLine;
  const int32_t rx = pParams->numRxLine;
  // Multiplied in 64 bits so the limit test sees the true product. Lines of 40000 by 40000 give
  // 1600000000 values or 3200000000 bytes, above INT32_MAX, and are refused; 32 by 18 gives 576
  // values and 1152 bytes.
  const int64_t values = static_cast<int64_t>(tx) * rx;
  // Line counts divide the stroke coordinates; the buffers' byte size must fit.
  if (tx < 1 || rx < 1 || values * static_cast<int64_t>(sizeof(int16_t)) > INT32_MAX) {
    AUE_LOG(3, "AueInit: invalid line counts Tx = %d, Rx = %d", tx, rx);
    return AUE_EBADPARAM;
  }
  AueCtxt_bimg* b = aueHdl->pBImgCtxt;
  b->sUcFunc = gAueFunc;
  b->sUcFrameFunc = gAueFrameFunc;
  b->bFrameCbRegistered = 0;
  aueHdl->pFuncBImgCb = AueInjectFrameCb_bimg;
  aueHdl->pFuncBImgLoop = aueMainThreadLoop_bimg;
  aueHdl->sParams = {tx, rx, kTxPixels, kRxPixels};
  // Lines beyond 16 bits leave 0, which the blob detection refuses.
  BlobParams& blob = b->sConfigParams.sBlobParams;
  // A plain cast would turn 65537 into 1, which looks like a real height; 0 marks it as unusable.
  blob.detectionParams.nHeight = tx <= 0xFFFF ? static_cast<uint16_t>(tx) : 0;
  blob.detectionParams.nWidth = rx <= 0xFFFF ? static_cast<uint16_t>(rx) : 0;
  // The framework's init sets the flag under its state lock, maybe just now.
  aueHdl->bEnableIslandVote = 0;
  // Without a framework context there is no lock to take and no flag to read, and the vote stays
  // off.
  if (aueHdl->mZebHdl != nullptr && aueHdl->mZebHdl->pBImgCtxt != nullptr) {
    MM_CriticalSection_Enter(aueHdl->mZebHdl->pBImgCtxt->mStateLock);
    aueHdl->bEnableIslandVote = aueHdl->mZebHdl->bEnableIslandVote;
    MM_CriticalSection_Leave(aueHdl->mZebHdl->pBImgCtxt->mStateLock);
  }
  // Drops what an earlier life of the handle may have left, so an old event cannot be delivered
  // after a new start.
  for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc) {
    aueHdl->mUcHdl[uc] = nullptr;
    aueHdl->mUcState[uc] = UC_STATE_IDLE;
    aueHdl->sEventInfo[uc].isValid = 0;
  }
  // The buffers exist before the thread that reads them.
  const int bytes = static_cast<int>(values * static_cast<int64_t>(sizeof(int16_t)));
  b->sInputData.sFrameInfo.baselineFrame = static_cast<int16_t*>(MM_MALLOC(bytes));
  b->sInputData.sFrameInfo.rawFrame = static_cast<int16_t*>(MM_MALLOC(bytes));
  if (b->sInputData.sFrameInfo.baselineFrame == nullptr || b->sInputData.sFrameInfo.rawFrame == nullptr) {
    AUE_LOG(3, "AueInit: No enough memory to alloc for AUE inputData! Tx = %d, Rx = %d", tx, rx);
    freeFrameBuffers(b);
    return AUE_ENOSWRES;
  }
  std::memset(b->sInputData.sFrameInfo.baselineFrame, 0, static_cast<size_t>(bytes));
  b->nFrameBufValues = static_cast<uint32_t>(values);
  // Both counters start at zero before the thread exists and before callers are let in, as de-init
  // relies on them to tell when the last caller has left.
  __atomic_store_n(&t->nEventWaiters, 0u, __ATOMIC_SEQ_CST);
  __atomic_store_n(&b->sCmdQInfo.nCmdCallers, 0u, __ATOMIC_SEQ_CST);
  const int r = aueMainThreadCreate(t, &b->sCmdQInfo, aueHdl);
  if (r != 0) {
    freeFrameBuffers(b);
    return r;
  }
  // Opened last: until this store AueGetEvent turns callers away, so none of them waits on a
  // thread or signals that are not set up yet.
  __atomic_store_n(&t->nRunState, AUE_RUN_LIVE, __ATOMIC_SEQ_CST);
  return AUE_SUCCESS;
}

// Closes the engine to new calls, drains the running ones, stops the thread, and then removes the
// use cases and buffers. Calling it on an engine that is already down succeeds.
int AueDeInit(AueHandle aueHdl) {
  if (aueHdl == nullptr || aueHdl->pBImgCtxt == nullptr) return AUE_EBADPARAM;
  AueMainThread* t = &aueHdl->sMainThreadHdl;
  AueCtxt_bimg* b = aueHdl->pBImgCtxt;
  if (__atomic_load_n(&t->nRunState, __ATOMIC_SEQ_CST) == AUE_RUN_DOWN && t->handle == nullptr) return AUE_SUCCESS;
  // Refuse new calls, then wait for the command in flight and every caller
  // that got past the check.
  __atomic_store_n(&t->nRunState, AUE_RUN_CLOSING, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&b->sCmdQInfo.nCmdCallers, __ATOMIC_SEQ_CST) != 0) Zeb_BusyWait(100);
  // If the thread cannot be stopped, it may still use the buffers and use cases, so all of them
  // are kept. The state stays at closing, and a later call goes through the same steps again.
  if (aueMainThreadStop(t) != 0) return AUE_EFAIL;
  // The thread is gone: nothing else touches the use cases now. The frame
  // callback goes before the contexts it reaches.
  if (b->bFrameCbRegistered != 0) {
    (void)Zeb_DeRegisterCallback(aueHdl->mZebHdl, AueInjectFrameCb);
    b->bFrameCbRegistered = 0;
  }
  for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc) {
    aueHdl->mUcState[uc] = UC_STATE_IDLE;
    if (aueHdl->mUcHdl[uc] == nullptr) continue;
    // A use case without a de-init function is simply dropped from the table, and the result of
    // one that has it does not stop the others from being taken down.
    if (b->sUcFunc.ucDeInit[uc] != nullptr) (void)b->sUcFunc.ucDeInit[uc](aueHdl->mUcHdl[uc]);
    aueHdl->mUcHdl[uc] = nullptr;
  }
  // The buffers and the change to the down state wait for this to succeed. After a failure a
  // repeated call finds the use-case handles already null and skips them.
  if (aueMainThreadDestroy(t, &b->sCmdQInfo) != 0) return AUE_EFAIL;
  freeFrameBuffers(b);
  __atomic_store_n(&t->nRunState, AUE_RUN_DOWN, __ATOMIC_SEQ_CST);
  return AUE_SUCCESS;
}

// Accepts a null handle and a half-built one, which is why AueOpen uses it for its own clean-up.
int AueClose(AueHandle aueHdl) {
  if (aueHdl == nullptr) return AUE_SUCCESS;
  // A close without de-init performs it first; a thread that cannot be
  // joined keeps the records alive.
  if (aueHdl->pBImgCtxt != nullptr && AueDeInit(aueHdl) != AUE_SUCCESS) return AUE_EFAIL;
  // Locks go after de-init, and the two records after the locks, because the lock handles are
  // stored in the record freed last.
  if (aueHdl->mLock != nullptr) (void)MM_CriticalSection_Release_tImg(aueHdl->mLock);
  aueHdl->mLock = nullptr;
  for (MM_HANDLE& l : aueHdl->mEventLock) {
    if (l != nullptr) (void)MM_CriticalSection_Release_tImg(l);
    l = nullptr;
  }
  MM_FREE(aueHdl->pBImgCtxt);
  aueHdl->pBImgCtxt = nullptr;
  MM_free_timg(aueHdl, __FILE__, __LINE__);
  return AUE_SUCCESS;
}

// Waits for the next event of one use case and copies it out. The result starts as a failure and
// turns into success just where an event is really copied.
int AueGetEvent(AueHandle aueHdl, AueUsrCaseId nUcId, int* pUcId, void* pAueEvent) {
  if (aueHdl == nullptr || aueHdl->pBImgCtxt == nullptr || nUcId >= AUE_UC_MAXUSERCASES || pUcId == nullptr ||
      pAueEvent == nullptr)
    return AUE_EBADPARAM;
  AUE_LOG(2, "AueGetEvent E: UseCase %d", nUcId);
  AueMainThread* t = &aueHdl->sMainThreadHdl;
  int result = AUE_EFAIL;
  bool logExit = true;
  // Counted in before the run state is read: de-init waits for every caller
  // that got past the check before its signals go.
  __atomic_add_fetch(&t->nEventWaiters, 1u, __ATOMIC_SEQ_CST);
  // The state is tested first, so no fetch is made on an engine that is not live. In both failures
  // the caller gets back its own use-case id.
  if (__atomic_load_n(&t->nRunState, __ATOMIC_SEQ_CST) != AUE_RUN_LIVE || aueMainThreadFetchEvent(t, nUcId) != 0) {
    *pUcId = nUcId;
  } else {
    MM_HANDLE lock = aueHdl->mEventLock[nUcId];
    AueEventInfo& slot = aueHdl->sEventInfo[nUcId];
    MM_CriticalSection_Enter(lock);
    const int32_t got = slot.nUcId;
    *pUcId = got;
    // The slot records which use case filled it. On a mismatch the caller learns that id, gets no
    // data, and the event is marked as used.
    if (got != nUcId) {
      AUE_LOG(3, "AueGetEvent - Got Mismatch Event! Waiting for user case %d, Event coming with User case %d", nUcId,
              got);
      slot.isValid = 0;
    } else if (slot.isValid == 0) {
      // The signal came but the slot was already consumed or reset, so the call fails without
      // touching pAueEvent.
      AUE_LOG(3, "AueGetEvent - Event is stale. Dropping it");
      logExit = false;
    } else {
      if (nUcId == AUE_UC_BLOB) {
        // Blob events are copied from the big-image context, not from the slot as stroke events
        // are, though under the same lock. The caller's buffer must hold the full event structure
        // of its use case.
        std::memcpy(pAueEvent, &aueHdl->pBImgCtxt->sEventDataBImg[AUE_UC_BLOB].sBlobEvent, sizeof(BlobEvent));
        result = AUE_SUCCESS;
      } else if (nUcId == AUE_UC_STROKE) {
        std::memcpy(pAueEvent, &slot.sEventData.sStrokeEvent, sizeof(StrokeEvent));
        result = AUE_SUCCESS;
      } else {
        AUE_LOG(3, "AueGetEvent - Unknown user case (%d) from event Q", nUcId);
      }
      // One event is delivered once: a later wake-up without new data finds the slot invalid and
      // takes the stale branch.
      slot.isValid = 0;
    }
    MM_CriticalSection_Leave(lock);
  }
  if (logExit) AUE_LOG(2, "AueGetEvent X: UseCase %d - ret %d", nUcId, result);
  // The last access to the handle. Once the count drops, de-init may go on, so nothing after this
  // line may use the context.
  __atomic_sub_fetch(&t->nEventWaiters, 1u, __ATOMIC_SEQ_CST);
  return result;
}

// Pushes its command directly because no use-case handle exists yet; the new handle comes back
// through ppUcHdl while the command is processed.
int AueUcInit(AueUsrCaseId nUcId, AueHandle aueHdl, AueCfgParamPkt* pParams, AueUcHandle* ppUcHdl) {
  if (aueHdl == nullptr || aueHdl->pBImgCtxt == nullptr || pParams == nullptr || ppUcHdl == nullptr ||
      nUcId >= AUE_UC_MAXUSERCASES)
    return AUE_EBADPARAM;
  AUE_LOG(2, "AueUcInit E: UseCase %d", nUcId);
  AueCmdInfo cmd = {MAIN_CMD_INIT, nUcId, pParams, ppUcHdl};
  int r = AUE_SUCCESS;
  if (aueMainThreadPushCmd(&aueHdl->sMainThreadHdl, &aueHdl->pBImgCtxt->sCmdQInfo, &cmd) != 0) {
    AUE_LOG(3, "AueUcInit: Failed to process INIT cmd");
    r = AUE_EFAIL;
  }
  AUE_LOG(2, "AueUcInit X: UseCase %d", nUcId);
  return r;
}

int AueUcDeInit(AueUcHandle ucHdl) {
  if (!boundHandle(ucHdl)) return AUE_EBADPARAM;
  // The id is read up front so that the closing log line does not touch the handle after its
  // de-init.
  const int uc = ucHdl->nUcId;
  AUE_LOG(2, "AueUcDeInit E: UseCase %d", uc);
  const int r = ucCommand(ucHdl, MAIN_CMD_DEINIT, nullptr, nullptr, "AueUcDeInit: Failed to process DEINIT cmd");
  AUE_LOG(2, "AueUcDeInit X: UseCase %d", uc);
  return r;
}

// The model information is the command's output here, whereas AueUcSetModel passes the same
// structure as input.
int AueUcGetModelSize(AueUcHandle ucHdl, AueModelInfo* modelInfo) {
  if (modelInfo == nullptr) return AUE_EBADPARAM;
  return ucCommand(ucHdl, MAIN_CMD_GETMODELSIZE, nullptr, modelInfo,
                   "AueUcGetModelSize: Failed to process GETMODELSIZE cmd");
}

int AueUcSetModel(AueUcHandle ucHdl, AueModelInfo* modelInfo) {
  if (modelInfo == nullptr) return AUE_EBADPARAM;
  return ucCommand(ucHdl, MAIN_CMD_SETMODEL, modelInfo, nullptr, "AueUcSetModel: Failed to process SETMODEL cmd");
}

int AueUcStartDetect(AueUcHandle ucHdl) {
  if (!boundHandle(ucHdl)) return AUE_EBADPARAM;
  const int uc = ucHdl->nUcId;
  AUE_LOG(2, "AueUcStartDetect E: UseCase %d", uc);
  const int r = ucCommand(ucHdl, MAIN_CMD_START, nullptr, nullptr, "AueUcStartDetect: Failed to process START cmd");
  AUE_LOG(2, "AueUcStartDetect X: UseCase %d", uc);
  return r;
}

// Does two things ahead of the STOP command: it withdraws the island status if voting is enabled
// and signals the main thread. Unlike the other use-case calls it also demands a framework handle.
int AueUcStopDetect(AueUcHandle ucHdl) {
  if (!boundHandle(ucHdl) || ucHdl->pAueHdl->mZebHdl == nullptr) return AUE_EBADPARAM;
  AueHandle h = ucHdl->pAueHdl;
  const int uc = ucHdl->nUcId;
  AUE_LOG(2, "AueUcStopDetect E: UseCase %d", uc);
  if (h->bEnableIslandVote != 0) (void)Zeb_SetIslandStatus(0);
  // Sent just while the engine is live, since the signals are taken down by de-init.
  if (__atomic_load_n(&h->sMainThreadHdl.nRunState, __ATOMIC_SEQ_CST) == AUE_RUN_LIVE)
    aueMainThreadSetSignal(&h->sMainThreadHdl, MAIN_EXIT_TIMG_SIG);
  const int r = ucCommand(ucHdl, MAIN_CMD_STOP, nullptr, nullptr, "AueUcStopDetect: Failed to process STOP cmd");
  AUE_LOG(2, "AueUcStopDetect X: UseCase %d", uc);
  return r;
}

// The detection data goes in and the symbol id comes back through the caller's pointer. The return
// value tells whether the command was processed, so the id is to be read after a success.
int AueUcTrySymbol(AueUcHandle ucHdl, void* pDetectData, int* pSymbolId) {
  if (pDetectData == nullptr || pSymbolId == nullptr) return AUE_EBADPARAM;
  return ucCommand(ucHdl, MAIN_CMD_DETECT, pDetectData, pSymbolId, "AueUcTrySymbol: Failed to process TrySymbol cmd");
}

int AueUcSetParam(AueUcHandle ucHdl, AueCfgParamPkt* pParams) {
  if (pParams == nullptr) return AUE_EBADPARAM;
  return ucCommand(ucHdl, MAIN_CMD_SETPARAM, pParams, nullptr, "AueUcSetParam: Failed to process SETPARAM cmd");
}

// Training data goes in and the symbol's id comes back; both pointers are required before anything
// is queued.
int AueUcAddSymbol(AueUcHandle ucHdl, void* pTrngData, int* pSymbolId) {
  if (pTrngData == nullptr || pSymbolId == nullptr) return AUE_EBADPARAM;
  return ucCommand(ucHdl, MAIN_CMD_ADD, pTrngData, pSymbolId, "AueUcAddSymbol: Failed to process ADD cmd");
}

// Carries no data, so the handle check inside ucCommand is the whole validation; stopping and
// resetting the training work the same way.
int AueUcStartTrng(AueUcHandle ucHdl) {
  return ucCommand(ucHdl, MAIN_CMD_TRNG_START, nullptr, nullptr, "AueUcStartTrng: Failed to process TRNG_START cmd");
}

int AueUcStopTrng(AueUcHandle ucHdl) {
  return ucCommand(ucHdl, MAIN_CMD_TRNG_STOP, nullptr, nullptr, "AueUcStopTrng: Failed to process TRNG_STOP cmd");
}

int AueUcResetTrng(AueUcHandle ucHdl) {
  return ucCommand(ucHdl, MAIN_CMD_TRNG_RESET, nullptr, nullptr, "AueUcResetTrng: Failed to process TRNG_RESET cmd");
}

// The id is passed on without a range check here, as it is when a symbol is disabled or enabled,
// so judging it is left to the handler of the command.
int AueUcDelSymbol(AueUcHandle ucHdl, int nSymbolId) {
  return symbolCommand(ucHdl, MAIN_CMD_DEL, nSymbolId, "AueUcDelSymbol: Failed to process DELETE cmd");
}

int AueUcDisableSymbol(AueUcHandle ucHdl, int nSymbolId) {
  return symbolCommand(ucHdl, MAIN_CMD_DSB, nSymbolId, "AueUcDisableSymbol: Failed to process DISABLE cmd");
}

int AueUcEnableSymbol(AueUcHandle ucHdl, int nSymbolId) {
  return symbolCommand(ucHdl, MAIN_CMD_ENB, nSymbolId, "AueUcEnableSymbol: Failed to process ENABLE cmd");
}
