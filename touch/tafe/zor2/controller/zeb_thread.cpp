// The worker thread "CONTROLLER_TOUCH" and the frame hand-over from the AFE's
// receiver thread SPI_TOUCH.
//
// Thread body, every wake:
//
//   wait --EXIT--> thread ends
//     |  --other--> requests: pending or new STOP -> ExecuteStop (EAGAIN keeps
//     |             it pending, no answer); START -> ExecuteStart, answer
//     |             frames: while the FIFO's oldest record has a known kind:
//     |             TEST -> test frame, TTW -> touch-to-wake (mFrameLock),
//     |             TOUCH -> frame path (mFrameLock); requests again
//     +<------------+
//
// The worker never blocks on mFrameLock, which a console AFE test holds for
// its whole job: a stop must still get through and end the job. A frame
// lock held by an AFE test drops the touch or touch-to-wake frame (the
// test's sub-state would have); held by anyone else, the worker waits
// kFrameLockRetryMs for a request and tries the frame again.
//
// Frame callback sub-state filter (under mStateLock, then the FIFO lock):
//
//   GESTURE_IDLE, GESTURE   keeps touch-to-wake data only
//   AFE_TEST                keeps AFE test frames only
//   ACTIVE_IDLE             drops touch frames whose notify is 0
//   anything else           keeps everything
#include <cstring>

#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"
#include "zeb_power.h"

namespace {

constexpr int kFrameLockRetryMs = 1;

#define THREAD_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_AFE, ZEB_FILE_THREAD_BODY, level, __VA_ARGS__)
#define WORKER_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_WORKER, level, __VA_ARGS__)

const char* request_to_str(int s) {
  static const char* const names[] = {"EXIT", "START", "STOP", "JOB", "BASIC_TOUCH", "TTW", "AFE_TEST"};
  return s >= 0 && s < MAX_REQUEST_SIGNALS ? names[s] : "UNKNOWN";
}

bool signal_of_kind(uint8_t kind, ZebThreadRequestSignalType* signal) {
  switch (kind) {
    case AFE_HAL_FRAME_DATA: *signal = BASIC_TOUCH_SIGNAL; return true;
    case AFE_HAL_TTW_DATA: *signal = TTW_SIGNAL; return true;
    case AFE_HAL_TEST_DATA: *signal = AFE_TEST_SIGNAL; return true;
    default: return false;
  }
}

// The sub-state filter of the frame callback.
bool keeps(uint8_t subState, const afe_hal_frame_data* r) {
  switch (subState) {
    case SUB_STATE_GESTURE_IDLE:
    case SUB_STATE_GESTURE: return r->type_of_afe_data == AFE_HAL_TTW_DATA;
    case SUB_STATE_AFE_TEST: return r->type_of_afe_data == AFE_HAL_TEST_DATA;
    case SUB_STATE_ACTIVE_IDLE: return r->type_of_afe_data != AFE_HAL_FRAME_DATA || r->notify != 0;
    default: return true;
  }
}

}  // namespace

int Zeb_SignalIndex(const void* userArg, const MM_HANDLE* slots, int count) {
  for (int i = 0; i < count; ++i) {
    if (userArg == static_cast<const void*>(&slots[i])) return i;
  }
  return -1;
}

// ---- hand-over ----

namespace {

// The AFE reads the panel orientation through this: it cannot include the
// framework's headers.
int sensor_orientation(void* handle, uint8_t* flip_x, uint8_t* flip_y, uint8_t* swap_xy) {
  zeb_shared_config* shared = nullptr;
  if (zeb_get_shared_config(static_cast<zebHandle>(handle), &shared) != ZEB_S_SUCCESS || shared == nullptr) return 0;
  *flip_x = shared->sensorFlipX;
  *flip_y = shared->sensorFlipY;
  *swap_xy = shared->coordSwapXY;
  return 1;
}

}  // namespace

void ZebAFE_Register_Cb(void* handle) {
  afe_hal_cb_interface cb = {ZebThread_AFE_data_to_ZEB,
                             ZebAFE_GetMMapBufferFromQueue,
                             ZebAFE_ReturnMMapBufferToQueue,
                             ZebAFE_GetHALFrameDataBufferFromQueue,
                             ZebAFE_ReturnHALFrameDataBufferToQueue,
                             ZebThread_AFE_data_to_ZEB_timg,
                             sensor_orientation};
  afe_hal_register_cb(&cb, handle);
}

void ZebThread_ReleaseFrame(zebHandle handle, afe_hal_frame_data* record) {
  if (record == nullptr) return;
  if (record->frame != nullptr && ZebAFE_ReturnMMapBufferToQueue(handle, record->frame) != 1) {
    WORKER_LOG(3, "Problem freeing Memory Mapped Buffer 0x%x",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->frame)));
  }
  if (record->bBlUpdate == 1 && record->baseline != nullptr &&
      ZebAFE_ReturnMMapBufferToQueue(handle, record->baseline) != 1) {
    WORKER_LOG(3, "Problem freeing Memory Mapped Buffer 0x%x",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->baseline)));
  }
  if (ZebAFE_ReturnHALFrameDataBufferToQueue(handle, record) != 1) {
    WORKER_LOG(3, "Problem freeing HAL FrameData Buffer 0x%x",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
  }
}

int ZebThread_AFE_data_to_ZEB(afe_hal_frame_data* record, void* arg) {
  zebHandle handle = static_cast<zebHandle>(arg);
  if (record == nullptr || handle == nullptr || handle->pBImgCtxt == nullptr) return 0;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  touch_trax_send_data("ZEB_AFEHAL_FRAMEDATA: EXIT; ID : %d", record->frame_id);
  ZebThreadRequestSignalType signal = THREAD_EXIT_SIGNAL;
  if (!signal_of_kind(record->type_of_afe_data, &signal)) {
    WORKER_LOG(3, "Unknown AFE frame data type: %d", record->type_of_afe_data);
    ZebThread_ReleaseFrame(handle, record);
    return 0;
  }
  if (record->type_of_afe_data == AFE_HAL_TTW_DATA) {
    uint16_t type = 0;
    afe_hal_get_ttwdatatype(&type);
    MM_CriticalSection_Enter(ctx->mStateLock);
    handle->sZebAueInfo.AUEDataType = type;
    MM_CriticalSection_Leave(ctx->mStateLock);
    WORKER_LOG(2, "TTW frame type %d received from AFE", type);
  }
  MM_CriticalSection_Enter(ctx->mStateLock);
  MM_CriticalSection_Enter(ctx->mHALZEBThreadBufferQLock);
  const uint8_t subState = handle->mSubState;
  if (!keeps(subState, record)) {
    WORKER_LOG(3, "Dropping stale frames: substate = %u, type of afe data = %u, notify = %u", subState,
               record->type_of_afe_data, record->notify);
    ZebThread_ReleaseFrame(handle, record);
    MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return 0;
  }
  if (ctx->bAfeQueuesReady == 0 || BQ_PushBuffer(&ctx->mHALZEBThreadBufferQ, record) != 1) {
    WORKER_LOG(3, "Failed to PUSH the buffer into the Queue");
    ZebThread_CountRefusedFrame();
    ZebThread_ReleaseFrame(handle, record);
    MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return 0;
  }
  MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
  MM_CriticalSection_Leave(ctx->mStateLock);
  MM_Signal_Set(ctx->mThreadRequestSignals[signal]);
  return 0;
}

int ZebThread_AFE_data_to_ZEB_timg(afe_hal_frame_data* record, void* arg) {
  zebHandle handle = static_cast<zebHandle>(arg);
  if (record == nullptr || handle == nullptr) return 0;
  if (record->type_of_afe_data != AFE_HAL_TTW_DATA) {
    VSL_debug_v2(3, __FILE__, __LINE__, "Not supported in tImage");
    ZebDebugTrace_tImg(ZEB_TRACE_AREA_AFE, ZEB_FILE_TIMG, static_cast<uint16_t>(__LINE__));
    return 0;
  }
  uint16_t type = 0;
  afe_hal_get_ttwdatatype_timg(&type);
  handle->sZebAueInfo.AUEDataType = type;
  ZebThread_ExecuteTTW_timg(handle);
  return 0;
}

bool ZebThread_GetSignalBasedOnBuffer(zebHandle handle, ZebThreadRequestSignalType* signal) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  bool known = false;
  MM_CriticalSection_Enter(ctx->mHALZEBThreadBufferQLock);
  if (ctx->bAfeQueuesReady != 0 && BQ_IsEmpty(&ctx->mHALZEBThreadBufferQ) == 0) {
    void* p = nullptr;
    if (BQ_PeekBuffer(&ctx->mHALZEBThreadBufferQ, &p) != 1 || p == nullptr) {
      WORKER_LOG(3, "Failed to POP the buffer from the Queue");
    } else {
      const uint8_t kind = static_cast<afe_hal_frame_data*>(p)->type_of_afe_data;
      known = signal_of_kind(kind, signal);
      if (!known) {
        *signal = THREAD_EXIT_SIGNAL;
        WORKER_LOG(3, "%s: type_of_afe_data = %u, return %u", "ZebThread_GetSignalBasedOnBuffer", kind, 0u);
      }
    }
  }
  MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
  return known;
}

bool ZebThread_GetPoppedBuffer(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  bool ok = false;
  MM_CriticalSection_Enter(ctx->mHALZEBThreadBufferQLock);
  if (ctx->bAfeQueuesReady != 0 && BQ_IsEmpty(&ctx->mHALZEBThreadBufferQ) == 0) {
    ctx->sAfeHalFrameData = nullptr;
    void* p = nullptr;
    if (BQ_PopBuffer(&ctx->mHALZEBThreadBufferQ, &p) != 1 || p == nullptr) {
      WORKER_LOG(3, "Failed to POP the buffer from the Queue");
    } else {
      afe_hal_frame_data* r = static_cast<afe_hal_frame_data*>(p);
      ZebThreadRequestSignalType s = THREAD_EXIT_SIGNAL;
      if (signal_of_kind(r->type_of_afe_data, &s)) {
        ctx->sAfeHalFrameData = r;
        ok = true;
      } else {
        ZebThread_ReleaseFrame(handle, r);
        WORKER_LOG(3, "%s: type_of_afe_data = %u, return %u", "ZebThread_GetPoppedBuffer", r->type_of_afe_data, 0u);
      }
    }
  }
  MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
  return ok;
}

void ZebThread_FlushFrames(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mHALZEBThreadBufferQLock);
  while (ctx->bAfeQueuesReady != 0 && BQ_IsEmpty(&ctx->mHALZEBThreadBufferQ) == 0) {
    void* p = nullptr;
    if (BQ_PopBuffer(&ctx->mHALZEBThreadBufferQ, &p) != 1 || p == nullptr) {
      WORKER_LOG(3, "ZebThread_FlushFrames: Failed to POP the buffer from the Queue");
      break;
    }
    ZebThread_ReleaseFrame(handle, static_cast<afe_hal_frame_data*>(p));
  }
  MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
}

// ---- worker thread ----

namespace {

enum class FrameLock { Held, Dropped, Busy };

// Takes mFrameLock for the touch or touch-to-wake record at the FIFO's head
// without waiting for it.
FrameLock take_frame_lock(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (MM_CriticalSection_TryEnter(ctx->mFrameLock) == 1) return FrameLock::Held;
  MM_CriticalSection_Enter(ctx->mStateLock);
  const bool testing = handle->mSubState == SUB_STATE_AFE_TEST;
  MM_CriticalSection_Leave(ctx->mStateLock);
  if (!testing) return FrameLock::Busy;
  // Handed over before the test began: the test's sub-state keeps test
  // frames only.
  MM_CriticalSection_Enter(ctx->mHALZEBThreadBufferQLock);
  void* p = nullptr;
  if (ctx->bAfeQueuesReady != 0 && BQ_IsEmpty(&ctx->mHALZEBThreadBufferQ) == 0 &&
      BQ_PeekBuffer(&ctx->mHALZEBThreadBufferQ, &p) == 1 && p != nullptr &&
      static_cast<afe_hal_frame_data*>(p)->type_of_afe_data != AFE_HAL_TEST_DATA &&
      BQ_PopBuffer(&ctx->mHALZEBThreadBufferQ, &p) == 1 && p != nullptr) {
    WORKER_LOG(3, "Dropping stale frames: substate = %u, type of afe data = %u, notify = %u",
               static_cast<unsigned>(SUB_STATE_AFE_TEST), static_cast<afe_hal_frame_data*>(p)->type_of_afe_data,
               static_cast<afe_hal_frame_data*>(p)->notify);
    ZebThread_ReleaseFrame(handle, static_cast<afe_hal_frame_data*>(p));
  }
  MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
  return FrameLock::Dropped;
}

// ZebThread_WaitOnSignal for at most ms: -2 when no request came.
int wait_on_signal_for(zebHandle handle, int ms) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  void* arg = nullptr;
  int timedOut = 0;
  if (MM_SignalQ_TimedWait(ctx->mThreadRequestSignalQ, &arg, ms, &timedOut) != 0) return -1;
  if (timedOut != 0) return -2;
  if (arg == nullptr) return -1;
  const int index = Zeb_SignalIndex(arg, ctx->mThreadRequestSignals, MAX_REQUEST_SIGNALS);
  if (index < 0) return -1;
  MM_Signal_Reset(ctx->mThreadRequestSignals[index]);
  return index;
}

}  // namespace

int ZebThread_WaitOnSignal(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  void* arg = nullptr;
  if (MM_SignalQ_Wait(ctx->mThreadRequestSignalQ, &arg) != 0 || arg == nullptr) return -1;
  const int index = Zeb_SignalIndex(arg, ctx->mThreadRequestSignals, MAX_REQUEST_SIGNALS);
  if (index < 0) return -1;
  MM_Signal_Reset(ctx->mThreadRequestSignals[index]);
  return index;
}

zebStatus ZebThread_ExecuteStart(zebHandle handle) {
  static const char* const fn = "ZebThread_ExecuteStart";
  WORKER_LOG(2, "%s : E", fn);
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (ctx == nullptr) {
    WORKER_LOG(3, "%s: ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  MM_CriticalSection_Enter(ctx->mStateLock);
  // A de-init under way has checked the state and is ending this thread: a
  // start now would leave the AFE running with no worker.
  if ((ctx->mState != STATE_STOPPED && ctx->mState != STATE_INIT) || ctx->bInitBusy != 0) {
    WORKER_LOG(3, "%s : ZEB in %d state", fn, ctx->mState);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EINVALSTATE;
  }
  const StateType from = ctx->mState;
  handle->nGestureMode = 0;
  ctx->mPreviousSubStateCopy = SUB_STATE_NONE;
  if (ZebAfe_Start(handle) != ZEB_S_SUCCESS) {
    WORKER_LOG(3, "ZebThread_ExecuteStart() : Unable to resume AFE!!!");
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EFAIL;
  }
  ctx->mState = STATE_STARTED;
  WORKER_LOG(2, "%s: %s -> START -> %s", fn, Zeb_StateToStr(from), Zeb_StateToStr(ctx->mState));
  if (ZebAlgo_Reset(handle) != ZEB_S_SUCCESS) WORKER_LOG(3, "ZebAlgo_Reset() : Unable to Reset algo !!!");
  const zebConfigPower& pw = ctx->sFwkConfig.sPowerConfig;
  Zeb_SetPowerState(pw.nMipsActiveState, pw.nLatencyActiveState, pw.nBwActiveState, pw.bEnabletImageActive);
  if (handle->bEnableIslandVote == 1) Zeb_SetIslandStatus(0);
  MM_CriticalSection_Leave(ctx->mStateLock);
  WORKER_LOG(2, "%s : X", fn);
  return ZEB_S_SUCCESS;
}

zebStatus ZebThread_ExecuteStop(zebHandle handle) {
  static const char* const fn = "ZebThread_ExecuteStop";
  WORKER_LOG(2, "%s : E", fn);
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (ctx == nullptr) {
    WORKER_LOG(3, "%s : ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  MM_CriticalSection_Enter(ctx->mAfeBusyLock);
  MM_CriticalSection_Enter(ctx->mStateLock);
  if (handle->mSubState == SUB_STATE_NOISE_MITIGATION) {
    WORKER_LOG(2, "%s : X - Noise mitigation in progress, try again later", fn);
    MM_CriticalSection_Leave(ctx->mStateLock);
    MM_CriticalSection_Leave(ctx->mAfeBusyLock);
    return ZEB_S_EAGAIN;
  }
  if (ctx->mState != STATE_STARTED) {
    WORKER_LOG(3, "%s: ZEB in %d state", fn, ctx->mState);
    MM_CriticalSection_Leave(ctx->mStateLock);
    MM_CriticalSection_Leave(ctx->mAfeBusyLock);
    return ZEB_S_EINVALSTATE;
  }
  handle->nGestureMode = handle->sZebAueInfo.TTWmask != 0 ? 1 : 0;
  ZebThread_FlushFrames(handle);
  if (ZebAfe_Stop(handle) != ZEB_S_SUCCESS) {
    WORKER_LOG(3, "%s: ZebAfe_Stop failed", fn);
    MM_CriticalSection_Leave(ctx->mStateLock);
    MM_CriticalSection_Leave(ctx->mAfeBusyLock);
    return ZEB_S_EFAIL;
  }
  const zebConfigPower& pw = ctx->sFwkConfig.sPowerConfig;
  Zeb_SetPowerState(pw.nMipsSleepState, pw.nLatencySleepState, pw.nBwSleepState, pw.bEnabletImageSuspend);
  ctx->mState = STATE_STOPPED;
  WORKER_LOG(2, "%s: %s -> STOP -> %s", fn, Zeb_StateToStr(STATE_STARTED), Zeb_StateToStr(ctx->mState));
  if (handle->bEnableIslandVote == 1) Zeb_SetIslandStatus(1);

  zebEvent& ev = ctx->sCurrentTouchEvent;
  std::memset(&ev, 0, sizeof(ev));
  ev.sTouchEvent.frameID = ZEB_STOP_EVENT_FRAME_ID;
  ev.sTouchEvent.sTouchOutput.numFrame = 1;
  // Events still queued are dropped; their log buffers are free again.
  MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
  PQ_Flush(ctx->mTouchEventQ);
  ZebLog_ReleaseQueued(ctx);
  MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);
  if (PQ_Push(ctx->mTouchEventQ, &ev) == 1) MM_Signal_Set(ctx->mTouchEventSignals[TOUCH_EVENT_READY]);
  MM_CriticalSection_Leave(ctx->mStateLock);
  MM_CriticalSection_Leave(ctx->mAfeBusyLock);
  WORKER_LOG(2, "%s: X", fn);
  return ZEB_S_SUCCESS;
}

void ZebThread_Func(void* args) {
  zebHandle handle = static_cast<zebHandle>(args);
  THREAD_LOG(2, "ZebThread_Func() : E");
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    THREAD_LOG(3, "ZebThread_Func() : Unable to launch thread, zeb handle is NULL");
    return;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  ZebAFE_Register_Cb(handle);
  THREAD_LOG(2, "ZebThread_Func() : Thread launch successful");
  MM_Signal_Set(ctx->mThreadResponseSignals[THREAD_READY_SIGNAL]);

  bool retryFrame = false;                                  // the frame lock was busy: try the frame again soon
  ZebThreadRequestSignalType retried = THREAD_EXIT_SIGNAL;  // the kind of frame tried again
  for (;;) {
    int signal = retryFrame ? wait_on_signal_for(handle, kFrameLockRetryMs) : ZebThread_WaitOnSignal(handle);
    retryFrame = false;
    // No request came: the frame tried again, traced when first taken up
    // (a flush may have put a frame of another kind in its place).
    bool quiet = signal == -2;
    if (quiet) signal = BASIC_TOUCH_SIGNAL;
    if (signal < 0) {
      THREAD_LOG(3, "ZebThread_Func() : Wait is failing ... bailing !!!");
      THREAD_LOG(2, "ZebThread_Func() : X");
      return;
    }
    if (signal == THREAD_EXIT_SIGNAL) {
      THREAD_LOG(2, "ZebThread_Func() : X");
      MM_Thread_Exit(ctx->mThreadHandle, 0);
      return;
    }
    for (;;) {
      // Requests: a new or pending stop first; a start is answered on the
      // same wake even when a stop retry ran before it.
      if (signal == STOP_SIGNAL || ctx->mThreadResponseCode[THREAD_STOP_RESPONSE] == ZEB_S_EAGAIN) {
        const zebStatus st = ZebThread_ExecuteStop(handle);
        ctx->mThreadResponseCode[THREAD_STOP_RESPONSE] = st;
        if (st != ZEB_S_EAGAIN) {
          ++ctx->nRequestsAnswered[THREAD_STOP_RESPONSE];
          MM_Signal_Set(ctx->mThreadResponseSignals[THREAD_STOP_ACK]);
        }
      }
      if (signal == START_SIGNAL) {
        ctx->mThreadResponseCode[THREAD_START_RESPONSE] = ZebThread_ExecuteStart(handle);
        ++ctx->nRequestsAnswered[THREAD_START_RESPONSE];
        MM_Signal_Set(ctx->mThreadResponseSignals[THREAD_START_ACK]);
      }
      ZebThreadRequestSignalType next = THREAD_EXIT_SIGNAL;
      if (!ZebThread_GetSignalBasedOnBuffer(handle, &next)) break;
      signal = next;
      if (!quiet || next != retried) WORKER_LOG(2, "ZebThread_Func: frame -> %s", request_to_str(signal));
      quiet = false;
      switch (next) {
        case AFE_TEST_SIGNAL: ZebThread_ExecuteTestDataFrame(handle); break;
        case TTW_SIGNAL:
        case BASIC_TOUCH_SIGNAL: {
          const FrameLock got = take_frame_lock(handle);
          if (got == FrameLock::Dropped) break;
          if (got == FrameLock::Busy) {
            retryFrame = true;
            retried = next;
            break;
          }
          // An AFE test holds the frame lock and flushes the FIFO before its
          // job: once the lock is ours the oldest frame may be another, of
          // another kind. Then it is chosen afresh.
          ZebThreadRequestSignalType now = THREAD_EXIT_SIGNAL;
          if (ZebThread_GetSignalBasedOnBuffer(handle, &now) && now == next) {
            if (next == TTW_SIGNAL) {
              ZebThread_ExecuteTTW(handle);
            } else {
              ZebThread_ExecuteGetFrame(handle);
            }
          }
          MM_CriticalSection_Leave(ctx->mFrameLock);
          break;
        }
        default: THREAD_LOG(3, "ZebThread_Func() : Unknown signal recieved"); break;
      }
      if (retryFrame) break;
    }
  }
}
