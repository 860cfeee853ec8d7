// The framework calls between Zeb_Init and Zeb_DeInit: start and stop (run
// by the worker), the blocking touch-event fetch, the frame-data callback
// slot, the touch-to-wake mask, input events, version, firmware download,
// register access and the active-idle switches.
#include <atomic>
#include <cstring>

#include "vsl.h"
#include "zeb_cmd.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

#define API_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_API, level, __VA_ARGS__)

void counter_add(uint32_t* p, int32_t d) { __atomic_add_fetch(p, static_cast<uint32_t>(d), __ATOMIC_SEQ_CST); }

// Zeb_Start and Zeb_Stop: a request to the worker and the wait for its answer.
zebStatus request(zebHandle handle, const char* fn, ZebThreadRequestSignalType sig, ZebThreadResponseCodeIndex slot) {
  API_LOG(2, "%s : E", fn);
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    API_LOG(3, "%s : ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  if (ctx->mState == STATE_NONE || ctx->mState == STATE_OPENED || ctx->bInitBusy != 0 ||
      ctx->mThreadHandle == nullptr) {
    const int state = ctx->mState;  // read under the lock, logged after it
    MM_CriticalSection_Leave(ctx->mStateLock);
    API_LOG(3, "%s : ZEB in %d state", fn, state);
    return ZEB_S_EINVALSTATE;
  }
  counter_add(&ctx->nResponseWaiters, 1);
  MM_CriticalSection_Leave(ctx->mStateLock);
  // One request at a time waits on the response queue: two threads waiting
  // on one queue could take each other's wake-up. A second caller waits
  // here, and finds out afterwards whether the worker is still there.
  MM_CriticalSection_Enter(ctx->mRequestLock);
  MM_CriticalSection_Enter(ctx->mStateLock);
  const bool gone = ctx->bInitBusy != 0 || ctx->mState == STATE_OPENED || ctx->mThreadHandle == nullptr;
  // Counted where ending the worker looks: it answers what the worker did not.
  if (!gone) ++ctx->nRequestsSent[slot];
  MM_CriticalSection_Leave(ctx->mStateLock);
  zebStatus st = ZEB_S_EINVALSTATE;
  if (!gone) {
    MM_Signal_Set(ctx->mThreadRequestSignals[sig]);
    MM_HANDLE ack = ctx->mThreadResponseSignals[slot == THREAD_START_RESPONSE ? THREAD_START_ACK : THREAD_STOP_ACK];
    void* arg = nullptr;
    const int w = MM_SignalQ_WaitEx(ctx->mThreadResponseSignalQ, &arg, &ack, 1);
    st = w == 0 ? ctx->mThreadResponseCode[slot] : ZEB_S_EFAIL;
  }
  MM_CriticalSection_Leave(ctx->mRequestLock);
  Zeb_CallerLeft(ctx, &ctx->nResponseWaiters);
  API_LOG(2, "%s : X", fn);
  return st;
}

}  // namespace

zebStatus Zeb_Start(zebHandle handle) { return request(handle, "Zeb_Start", START_SIGNAL, THREAD_START_RESPONSE); }

zebStatus Zeb_Stop(zebHandle handle) { return request(handle, "Zeb_Stop", STOP_SIGNAL, THREAD_STOP_RESPONSE); }

zebStatus Zeb_GetTouchEvent(zebHandle handle, zebEvent* pEvent) {
  if (handle == nullptr || handle->pBImgCtxt == nullptr || pEvent == nullptr) {
    API_LOG(3, "Zeb_GetTouchEvent() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  if (ctx->mState <= STATE_OPENED || ctx->mTouchEventQ == nullptr) {
    MM_CriticalSection_Leave(ctx->mStateLock);
    API_LOG(3, "Zeb_GetTouchEvent() : ZEB INIT did not happen yet!");
    return ZEB_S_EINVALSTATE;
  }
  // A de-init under way has woken the waiting calls and is about to release
  // the queue: a new one gets the answer they got.
  if (ctx->bInitBusy != 0) {
    MM_CriticalSection_Leave(ctx->mStateLock);
    API_LOG(2, "Zeb_GetTouchEvent(): Exit signal received!");
    return ZEB_S_EINVALSTATE;
  }
  // Counted while inside, so that de-init waits for this call to leave.
  counter_add(&ctx->nTouchEventCallers, 1);
  MM_CriticalSection_Leave(ctx->mStateLock);

  // The host has finished with the buffer of the event it took last time.
  MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
  if (ctx->sLogging.bLogBufSentToClient) {
    ZebLog_OnHostReturn(ctx);
    ctx->sLogging.bLogBufSentToClient = false;
  }
  MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);

  auto pop = [&]() {
    MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
    const bool ok = PQ_Pop(ctx->mTouchEventQ, pEvent) == 1;
    if (ok) {
      ctx->sLogging.bLogBufSentToClient = pEvent->sLogInfoPresent;
      ZebLog_OnHostPop(ctx, pEvent);
    }
    MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);
    return ok;
  };
  zebStatus st = ZEB_S_SUCCESS;
  MM_Signal_Reset(ctx->mTouchEventSignals[TOUCH_EVENT_READY]);
  if (!pop()) {
    void* arg = nullptr;
    const int w = MM_SignalQ_Wait(ctx->mTouchEventSignalQ, &arg);
    const int sig = w == 0 ? Zeb_SignalIndex(arg, ctx->mTouchEventSignals, MAX_TOUCH_EVENT_SIGNALS) : -1;
    if (sig == TOUCH_EVENT_READY) {
      if (!pop()) {
        API_LOG(3, "Zeb_GetTouchEvent(): Event signal set but no event in Q!");
        st = ZEB_S_EFAIL;
      }
    } else if (sig == TOUCH_EVENT_EXIT) {
      API_LOG(2, "Zeb_GetTouchEvent(): Exit signal received!");
      st = ZEB_S_EINVALSTATE;
    } else {
      API_LOG(3, "Zeb_GetTouchEvent() : Unknown signal %d received", sig);
      st = ZEB_S_EFAIL;
    }
  }
  Zeb_CallerLeft(ctx, &ctx->nTouchEventCallers);
  return st;
}

// The registration survives Zeb_DeInit, its lock does not. Zeb_Init makes
// the lock and Zeb_DeInit releases it under mStateLock, so both calls read
// it under mStateLock; without the lock no worker runs that could be inside
// the callback, and mStateLock alone guards the slot.
zebStatus Zeb_RegisterCallback(zebHandle handle, ZebFrameDataCbFuncPtr pfCallback, void* pUserData) {
  API_LOG(2, "Zeb_RegisterCallback() : Enter");
  if (handle == nullptr || handle->pBImgCtxt == nullptr || pfCallback == nullptr) {
    API_LOG(3, "Zeb_RegisterCallback() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  const MM_HANDLE lock = handle->sCallback.mLock;
  if (lock == nullptr) {
    MM_CriticalSection_Leave(ctx->mStateLock);
    API_LOG(3, "Zeb_RegisterCallback() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  MM_CriticalSection_Enter(lock);
  zebStatus st = ZEB_S_SUCCESS;
  if (handle->sCallback.nEnableFlag != 0) {
    st = ZEB_S_EFAIL;
  } else {
    handle->sCallback.pfCallback = pfCallback;
    handle->sCallback.pUserData = pUserData;
    handle->sCallback.nEnableFlag = 1;
  }
  MM_CriticalSection_Leave(lock);
  MM_CriticalSection_Leave(ctx->mStateLock);
  if (st != ZEB_S_SUCCESS) {
    API_LOG(3, "Zeb_RegisterCallback() : Callback already registered! Currently supporting only 1 callback.");
    return st;
  }
  API_LOG(2, "Zeb_RegisterCallback() : Exit");
  return ZEB_S_SUCCESS;
}

// Succeeds whatever the framework's state, so that a client going away after
// Zeb_DeInit leaves no callback behind for the next Zeb_Init.
zebStatus Zeb_DeRegisterCallback(zebHandle handle, ZebFrameDataCbFuncPtr pfCallback) {
  API_LOG(2, "Zeb_DeRegisterCallback() : Enter");
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    API_LOG(3, "Zeb_DeRegisterCallback() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  const MM_HANDLE lock = handle->sCallback.mLock;
  if (lock != nullptr) MM_CriticalSection_Enter(lock);
  zebStatus st = ZEB_S_SUCCESS;
  if (handle->sCallback.nEnableFlag == 0) {
    API_LOG(3, "Zeb_DeRegisterCallback() : Callback not registered! Register it first before de-register");
    st = ZEB_S_EFAIL;
  } else if (handle->sCallback.pfCallback != pfCallback) {
    API_LOG(3, "Zeb_DeRegisterCallback() : Callback function pointer does not match previously registered callback");
    st = ZEB_S_EFAIL;
  } else {
    handle->sCallback.nEnableFlag = 0;
    handle->sCallback.pfCallback = nullptr;
    handle->sCallback.pUserData = nullptr;
  }
  if (lock != nullptr) MM_CriticalSection_Leave(lock);
  MM_CriticalSection_Leave(ctx->mStateLock);
  if (st == ZEB_S_SUCCESS) API_LOG(2, "Zeb_DeRegisterCallback() : Exit");
  return st;
}

zebStatus Zeb_SetTTW(zebHandle handle, uint8_t TTW_mask) {
  API_LOG(2, "Zeb_SetTTW() called");
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  if (handle->nGestureMode == 1) {
    API_LOG(2, "Already in TTW mode with mask 0x%x, accepting new mask 0x%x!", handle->sZebAueInfo.TTWmask, TTW_mask);
  }
  // A controller that another framework holds keeps its mask.
  const zebStatus st = zebAfe_SetTTW(handle, TTW_mask);
  // The worker reads the mask for every frame-data record without this lock.
  if (st == ZEB_S_SUCCESS) std::atomic_ref<uint16_t>(handle->sZebAueInfo.TTWmask).store(TTW_mask);
  MM_CriticalSection_Leave(ctx->mStateLock);
  return st;
}

zebStatus Zeb_SetInputEvent(zebHandle handle, zebInputEvent* pEvent) {
  static const char* const fn = "Zeb_SetInputEvent";
  API_LOG(2, "%s: E", fn);
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    API_LOG(3, "%s: Invalid handle", fn);
    return ZEB_S_EFAIL;
  }
  if (pEvent == nullptr) {
    API_LOG(3, "%s: Invalid input event", fn);
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  const ZebCallHold hold(handle, fn);
  if (hold.status() != ZEB_S_SUCCESS) return hold.status();
  const MM_HANDLE boundary = Zeb_FrameBoundaryLock(ctx);
  MM_CriticalSection_Enter(boundary);
  API_LOG(2, "%s: eventId = %d", fn, static_cast<int>(pEvent->eventId));
  ZebDebugData(ZEB_TRACE_AREA_FWK, ZEB_FILE_API, 2, pEvent->eventId);
  switch (pEvent->eventId) {
    case ZEB_EVENT_USB:
      API_LOG(2, "%s: usb state = %d", fn, static_cast<int>(pEvent->usbState));
      ZebDebugData(ZEB_TRACE_AREA_FWK, ZEB_FILE_API, 3, pEvent->usbState);
      ctx->sEvent.bits.USBConnected = pEvent->usbState & 1u;
      break;
    case ZEB_EVENT_HDMI:
      API_LOG(2, "%s: hdmi state = %d", fn, static_cast<int>(pEvent->hdmiState));
      ZebDebugData(ZEB_TRACE_AREA_FWK, ZEB_FILE_API, 4, pEvent->hdmiState);
      ctx->sEvent.bits.HDMIConnected = pEvent->hdmiState & 1u;
      break;
    case ZEB_EVENT_BATTERY_LEVEL:
      API_LOG(2, "%s: battery level event received, but we don't support passing value yet", fn);
      break;
    default: break;
  }
  MM_CriticalSection_Leave(boundary);
  API_LOG(2, "%s: X", fn);
  return ZEB_S_SUCCESS;
}

zebStatus Zeb_GetVersion(uint32_t* nMajor, uint32_t* nMinor, uint32_t* nRevision) {
  if (nMajor == nullptr || nMinor == nullptr || nRevision == nullptr) return ZEB_S_EBADPARAM;
  *nMajor = 6;
  *nMinor = 4;
  *nRevision = 1;
  return ZEB_S_SUCCESS;
}

zebStatus Zeb_TaloFirmwareDownload(zebHandle handle, zeb_Talo_FW* pFw) {
  API_LOG(2, "Zeb_TaloFirmwareDownload() called");
  return zebAfe_TaloFwDownload(handle, pFw);
}

// The register methods are the console's afeRead and afeWrite by another
// road: the same level and the same register range.
zebStatus Zeb_Debug_ReadAfeReg(zebHandle handle, uint16_t nReadStartAddr, uint16_t nReadSize, uint16_t* pReadBuffer) {
  const zebStatus st = zeb_cmd_register_gate("afeRead", "Zeb_Debug_ReadAfeReg", nReadStartAddr, nReadSize);
  return st != ZEB_S_SUCCESS ? st : ZebAfe_ChipRead(handle, nReadStartAddr, nReadSize, pReadBuffer);
}

zebStatus Zeb_Debug_WriteAfeReg(zebHandle handle, uint16_t nWriteStartAddr, uint16_t nWriteSize,
                                uint16_t* pWriteBuffer) {
  const zebStatus st = zeb_cmd_register_gate("afeWrite", "Zeb_Debug_WriteAfeReg", nWriteStartAddr, nWriteSize);
  return st != ZEB_S_SUCCESS ? st : ZebAfe_ChipWrite(handle, nWriteStartAddr, nWriteSize, pWriteBuffer);
}

namespace {

zebStatus set_active_idle_disable(zebHandle handle, uint16_t v) {
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  const ZebCallHold hold(handle, "Zeb_SetActiveIdle");
  if (hold.status() != ZEB_S_SUCCESS) return hold.status();
  const MM_HANDLE boundary = Zeb_FrameBoundaryLock(ctx);
  MM_CriticalSection_Enter(boundary);
  ctx->nActiveIdleDisableFlag = v;
  MM_CriticalSection_Leave(boundary);
  return ZEB_S_SUCCESS;
}

}  // namespace

zebStatus Zeb_DisableActiveIdle(zebHandle handle) { return set_active_idle_disable(handle, 1); }
zebStatus Zeb_EnableActiveIdle(zebHandle handle) { return set_active_idle_disable(handle, 0); }
