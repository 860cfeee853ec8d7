// What the worker does with one frame: the touch-frame path (algorithm,
// noise mitigation, touch event, active idle, log packet, frame-data client),
// touch-to-wake records and AFE test frames.
//
// Sub-states moved here (under mStateLock):
//
//   ACTIVE (or any) --idle count over the limit / console request--> ACTIVE_IDLE
//   ACTIVE_IDLE     --touch frame reaches the worker, idle exit ok--> ACTIVE
//   any             --governor requests 16 while scanning 2---------> NOISE_MITIGATION
//                                                                     (mAfeBusyLock held)
//   NOISE_MITIGATION --governor leaves 16 (or the change fails)------> ACTIVE (lock released)
#include <atomic>
#include <climits>
#include <cstring>

#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"
#include "zeb_power.h"

namespace {

#define FRAME_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_AFE, ZEB_FILE_THREAD_BODY, level, __VA_ARGS__)
#define SUB_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_WORKER, level, __VA_ARGS__)

// Frame counters of the frame path (one instance).
uint32_t nIdleFrameCnt;     // consecutive countable frames without touch; saturates
// It is 0 while a finger or key is down, 1 on the first undropped output without either, and 2
// from then on. ExecuteGetFrame takes 1 as the finger lift and, unless logging is on, stops
// queuing events at 2.
uint16_t nNoTouchFrameCnt;  // 0 .. 2
// Set and cleared together with the lock, and kept across frames, because the lock is taken on the
// frame that starts a search and left on a later one.
uint8_t lockacquired;       // the worker holds mAfeBusyLock for a frequency scan

// A per-frame trace marker's text, built without printf: two of them go out
// for every touched frame, and the texts hold only words and integers.
struct MarkerText {
  // One byte stays reserved for the terminator: lit() and num() stop at 255 characters and cut
  // longer text silently, so send() can write text[len] without a check.
  char text[256];
  size_t len = 0;

  MarkerText& lit(const char* s) {
    while (*s != '\0' && len + 1 < sizeof text) text[len++] = *s++;
    return *this;
  }
  // Digits come out lowest first and are then copied backwards: -42 is stored as '2', '4' and
  // appended as "-42".
  MarkerText& num(int64_t v) {
    // 20 digits are enough for the largest 64-bit value, so 24 cannot overflow.
    char digits[24];
    size_t n = 0;
    const bool negative = v < 0;
    // The negation is done on the unsigned value, since negating INT64_MIN as a signed number
    // would overflow.
    uint64_t u = negative ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // The body runs before the test so that 0 still yields one digit.
    do {
      digits[n++] = static_cast<char>('0' + u % 10u);
      u /= 10u;
    } while (u != 0u);
    if (negative && len + 1 < sizeof text) text[len++] = '-';
    while (n > 0 && len + 1 < sizeof text) text[len++] = digits[--n];
    return *this;
  }
  void send() {
    // The same send call takes other texts with a %d in them, so a percent sign must be kept out
    // of marker texts.
    text[len] = '\0';
    touch_trax_send_data(text, 0);
  }
};

// The caller holds mStateLock. The sub-state is stored even if unchanged, but only a real change
// is logged.
void set_sub_state(zebHandle handle, SubStateType to, const char* event) {
  if (handle->mSubState != to) {
    SUB_LOG(2, "sub-state %s -> %s -> %s", Zeb_SubStateToStr(handle->mSubState), event, Zeb_SubStateToStr(to));
  }
  handle->mSubState = to;
}

// Does nothing when the worker does not hold the lock, so the error paths of the noise mitigation
// can call it without knowing how far they got.
void release_busy_lock(zebHandle_bImg ctx) {
  if (lockacquired != 1) return;
  SUB_LOG(3, "%s: Releasing afe busy lock!", "ZebThread_ExecuteNoiseMitigation");
  lockacquired = 0;
  MM_CriticalSection_Leave(ctx->mAfeBusyLock);
}

// Requests a scan mode and applies it; the failure is logged in the name of
// the sub-state operation fn.
zebStatus set_scan_mode(zebHandle handle, int mode, const char* fn) {
  zebStatus st = ZebAfe_SetParam(handle, SCAN_MODE, mode);
  if (st != ZEB_S_SUCCESS) {
    SUB_LOG(3, "%s() : Set SCAN_MODE failed", fn);
    return st;
  }
  // SetParam records the request and UpdateParams carries it out. Either failure is returned, and
  // both idle functions then give up before they touch the algorithm.
  st = ZebAfe_UpdateParams(handle);
  if (st != ZEB_S_SUCCESS) SUB_LOG(3, "%s() : Update SCAN_MODE failed", fn);
  return st;
}

}  // namespace

// Counted on the receiver thread and the worker, read by anyone.
static std::atomic<uint32_t> nRefusedFrameCnt{0};

// Clears lockacquired without leaving mAfeBusyLock, so it must run while the worker holds no
// frequency scan; otherwise release_busy_lock would later skip the leave.
void ZebThread_ResetFrameCounters(void) {
  nIdleFrameCnt = 0;
  nNoTouchFrameCnt = 0;
  lockacquired = 0;
  nRefusedFrameCnt.store(0);
}

void ZebThread_CountRefusedFrame(void) { nRefusedFrameCnt.fetch_add(1); }
uint32_t ZebThread_GetRefusedFrameCount(void) { return nRefusedFrameCnt.load(); }

uint32_t ZebThread_GetIdleFrameCount(void) { return nIdleFrameCnt; }
uint16_t ZebThread_GetNoTouchFrameCount(void) { return nNoTouchFrameCnt; }

// Called by ExecuteGetFrame with mStateLock held, and takes sCallback.mLock inside it. On failure
// the caller keeps ACTIVE_IDLE, so the next touch frame runs the whole exit again.
zebStatus ZebThread_ExitIdleMode(zebHandle handle, afe_hal_frame_data* record) {
  static const char* const fn = "ZebThread_ExitIdleMode";
  if (record == nullptr) {
    SUB_LOG(3, "%s(): pAfeHalFrameData == NULL", fn);
    return ZEB_S_EBADPARAM;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  const zebConfigPower& pw = ctx->sFwkConfig.sPowerConfig;
  // The active power level is requested before normal scanning starts. EnterIdleMode does the
  // reverse and lowers the level last, so full scanning does not run at the idle level.
  Zeb_SetPowerState(pw.nMipsActiveState, pw.nLatencyActiveState, pw.nBwActiveState, pw.bEnabletImageActive);
  zebStatus st = set_scan_mode(handle, AFE_HAL_SCAN_MODE_NORMAL, fn);
  if (st != ZEB_S_SUCCESS) return st;
  MM_CriticalSection_Enter(handle->sCallback.mLock);
  // A baseline update in the record takes precedence and resumes the algorithm with true, where
  // the lost-frames path passes false to keep the baselines. Without one, the algorithm is reset
  // if no frame-data client is enabled, and left alone if one is.
  if (record->bBlUpdate == 1) {
    SUB_LOG(2, "%s() : Baseline update triggered !!!", fn);
    st = ZebAlgo_Resume(handle, true);
    if (st != ZEB_S_SUCCESS) SUB_LOG(3, "ZebAlgo_Resume() : Unable to resume algo !!!");
  } else if (handle->sCallback.nEnableFlag == 0) {
    SUB_LOG(2, "%s() : Algo reset triggered !!!", fn);
    st = ZebAlgo_Reset(handle);
    if (st != ZEB_S_SUCCESS) SUB_LOG(3, "ZebAlgo_Reset() : Unable to reset algo !!!");
  }
  MM_CriticalSection_Leave(handle->sCallback.mLock);
  return st;
}

// Called with mStateLock held. The order is idle scan mode, algorithm suspend, queue flush, lower
// power. The caller changes the sub-state only on success.
zebStatus ZebThread_EnterIdleMode(zebHandle handle) {
  static const char* const fn = "ZebThread_EnterIdleMode";
  zebHandle_bImg ctx = handle->pBImgCtxt;
  zebStatus st = set_scan_mode(handle, AFE_HAL_SCAN_MODE_IDLE, fn);
  if (st != ZEB_S_SUCCESS) return st;
  st = ZebAlgo_Suspend(handle);
  if (st != ZEB_S_SUCCESS) {
    SUB_LOG(3, "ZebAlgo_Suspend() : Unable to suspend algo !!!");
    return st;
  }
  // Frames queued before the mode change must go: any touch frame that reaches the worker in
  // ACTIVE_IDLE would end the idle state at once. The caller still uses its own record after this
  // call, so that one must survive the flush.
  ZebThread_FlushFrames(handle);
  const zebConfigPower& pw = ctx->sFwkConfig.sPowerConfig;
  Zeb_SetPowerState(pw.nMipsIdleState, pw.nLatencyIdleState, pw.nBwIdleState, pw.bEnabletImageIdle);
  return ZEB_S_SUCCESS;
}

// Applies the scan mode and operating point requested in the algorithm's output. One search spans
// several calls: the first takes mAfeBusyLock and returns holding it, later ones change the
// operating point, and the one that leaves the scan, or fails, releases it.
zebStatus ZebThread_ExecuteNoiseMitigation(zebHandle handle) {
  static const char* const fn = "ZebThread_ExecuteNoiseMitigation";
  zebHandle_bImg ctx = handle->pBImgCtxt;
  SUB_LOG(2, "ZebThread_ExecuteNoiseMitigation() : E");
  const env_afe_setting_type& req = ctx->sOutput.envOutput.requestedAfeSetting;
  const int reqMode = req.scanMode;
  const int reqOpPt = req.opPtIndex;
  int curMode = 0;
  zebStatus st = ZEB_S_SUCCESS;
  bool inFreqScan = false;
  // If this read fails during a search, the exit path still ends the search, since lockacquired is
  // 1 from an earlier call.
  if (ZebAfe_GetParam(handle, SCAN_MODE, &curMode) != ZEB_S_SUCCESS) {
    SUB_LOG(3, "ZebThread_ExecuteNoiseMitigation() : ZebAfe_GetParam() failed");
    st = ZEB_S_EFAIL;
    goto done;
  }
  // True only for the frame that starts a search. With scan modes 16 (search) and 2 (normal), a
  // request for 16 in mode 2 takes the lock; the next request for 16 finds mode 16 and goes
  // straight on to the parameters.
  if (reqMode == AFE_HAL_SCAN_MODE_FREQ_SCAN && curMode == AFE_HAL_SCAN_MODE_NORMAL && lockacquired == 0) {
    SUB_LOG(3, "%s: Acquiring afe busy lock!", fn);
    // The frame lock is held here and the busy lock is held across the
    // search's frames: waiting for the busy lock under the frame lock would
    // invert that order. Whoever holds it is stopping the AFE: no search.
    if (MM_CriticalSection_TryEnter(ctx->mAfeBusyLock) != 1) {
      SUB_LOG(2, "ZebThread_ExecuteNoiseMitigation() : already in suspend, abort");
      st = ZEB_S_EINVALSTATE;
      goto done;
    }
    // Set before the state check, so that a refusal there goes through the exit path and gives the
    // lock back.
    lockacquired = 1;
    MM_CriticalSection_Enter(ctx->mStateLock);
    // A stop may have begun before the busy lock was obtained, so the state is checked again here,
    // under its own lock.
    if (ctx->mState != STATE_STARTED) {
      MM_CriticalSection_Leave(ctx->mStateLock);
      SUB_LOG(2, "ZebThread_ExecuteNoiseMitigation() : already in suspend, abort");
      st = ZEB_S_EINVALSTATE;
      goto done;
    }
    // The sub-state changes before the AFE does. If a later step fails, the exit path has to put
    // it back.
    set_sub_state(handle, SUB_STATE_NOISE_MITIGATION, "FREQ_SCAN");
    MM_CriticalSection_Leave(ctx->mStateLock);
    inFreqScan = true;
  }
  SUB_LOG(2, "ZebThread_ExecuteNoiseMitigation() : Enabling Frequency scan mode");
  if (ZebAfe_SetParam(handle, SCAN_MODE, reqMode) != ZEB_S_SUCCESS) {
    SUB_LOG(3, "ZebThread_ExecuteNoiseMitigation() : ZebAfe_SetParam() failed");
    st = ZEB_S_EFAIL;
    goto done;
  }
  SUB_LOG(2, "ZebThread_ExecuteNoiseMitigation() : Changing operating point, index:%d", reqOpPt);
  // Mode and operating point are both set before the single update, so they take effect together.
  // The update is skipped if setting the point failed.
  if (ZebAfe_SetParam(handle, OP_PT_IDX, reqOpPt) != ZEB_S_SUCCESS || ZebAfe_UpdateParams(handle) != ZEB_S_SUCCESS) {
    st = ZEB_S_EFAIL;
    goto done;
  }
  // curMode was read before the change, so it is the mode being left. This path goes through the
  // exit code because the busy lock has to be released.
  if (curMode == AFE_HAL_SCAN_MODE_FREQ_SCAN && reqMode != AFE_HAL_SCAN_MODE_FREQ_SCAN) {
    // Leaving the frequency scan, to normal or any other scan mode.
    MM_CriticalSection_Enter(ctx->mStateLock);
    if (handle->mSubState == SUB_STATE_NOISE_MITIGATION) set_sub_state(handle, SUB_STATE_ACTIVE, "SCAN_NORMAL");
    MM_CriticalSection_Leave(ctx->mStateLock);
    goto done;
  }
  SUB_LOG(2, "ZebThread_ExecuteNoiseMitigation() : X");
  // Reached when a search starts or continues, in which case the busy lock stays held, and for
  // changes outside a search, which hold nothing.
  return ZEB_S_SUCCESS;

done:
  // A failure leaves no frequency scan behind: the sub-state goes back to
  // active, so a pending stop can complete.
  if (st != ZEB_S_SUCCESS && (inFreqScan || lockacquired == 1)) {
    MM_CriticalSection_Enter(ctx->mStateLock);
    if (handle->mSubState == SUB_STATE_NOISE_MITIGATION) set_sub_state(handle, SUB_STATE_ACTIVE, "FREQ_SCAN_FAILED");
    MM_CriticalSection_Leave(ctx->mStateLock);
  }
  // The sub-state is read again because it decides about the lock: a successful leave has made it
  // active, and then the search is over.
  MM_CriticalSection_Enter(ctx->mStateLock);
  const bool scanning = handle->mSubState == SUB_STATE_NOISE_MITIGATION;
  MM_CriticalSection_Leave(ctx->mStateLock);
  if (st != ZEB_S_SUCCESS || !scanning) release_busy_lock(ctx);
  return st;
}

// Runs one touch frame through all steps, with the frame lock held by the caller. Once a record is
// popped, every return path releases it and clears sAfeHalFrameData. A failed algorithm or noise
// mitigation step is logged and the frame goes on; for mutual and hybrid frames the client
// callback's status replaces theirs.
zebStatus ZebThread_ExecuteGetFrame(zebHandle handle) {
  static const char* const fn = "ZebThread_ExecuteGetFrame";
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (!ZebThread_GetPoppedBuffer(handle) || ctx->sAfeHalFrameData == nullptr) {
    FRAME_LOG(3, "%s() : failed to pop the buffer", fn);
    return ZEB_S_EBADPARAM;
  }
  afe_hal_frame_data* rec = ctx->sAfeHalFrameData;
  zebStatus result = ZEB_S_SUCCESS;
  if (rec->notify != 0) (void)ZebAfe_GetFrame(handle);

  if (rec->scan_interval == 0) {
    // No report rate can be derived; the frame is refused.
    FRAME_LOG(3, "%s() : frame %u has scan interval 0, dropped", fn, rec->frame_id);
    ZebThread_ReleaseFrame(handle, rec);
    ctx->sAfeHalFrameData = nullptr;
    return ZEB_S_EBADPARAM;
  }
  // The algorithm's input for this frame; it must be filled before ZebAlgo_ProcessFrame.
  env_afe_setting_type& cur = ctx->input.currAfeSetting;
  cur.scanMode = rec->scan_mode;
  cur.opPtIndex = rec->op_pt_index;
  // Frames per second from an interval in microseconds, rounded down: 8333 gives 120. The zero
  // check above protects this division.
  cur.reportRate = static_cast<int32_t>(1000000u / rec->scan_interval);
  cur.powerMode = rec->power_mode;
  ctx->nFrameHeight = rec->numTx;
  ctx->nFrameWidth = rec->numRx;

  // The host may store a new configuration meanwhile (under mStateLock).
  MM_CriticalSection_Enter(ctx->mStateLock);
  const int32_t idleTime = ctx->sFwkConfig.sGeneralConfig.nActiveIdleTime;
  MM_CriticalSection_Leave(ctx->mStateLock);
  // A negative idle time switches the timeout off. A time of 0 gives limit 0, so the first
  // countable frame without touch already leads to idle.
  bool counting = idleTime >= 0 && ctx->nActiveIdleDisableFlag != 1;
  // No count can exceed this value, so the timeout cannot fire while counting is off.
  uint32_t limit = UINT32_MAX;
  if (counting) {
    // Idle time is in milliseconds: 120 frames per second and 5000 give 600, and the 601st frame
    // without touch goes idle. The product is 64 bits wide because it can exceed 32.
    const int64_t l = static_cast<int64_t>(cur.reportRate) * idleTime / 1000;
    // Clamped one below the maximum, so that the saturating counter can still exceed the limit.
    limit = l >= static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX - 1u : static_cast<uint32_t>(l);
  }

  MM_CriticalSection_Enter(ctx->mStateLock);
  // Idle must end before the algorithm sees the frame, since entering idle suspended it. If the
  // exit fails, the sub-state stays and the frame is processed all the same.
  if (handle->mSubState == SUB_STATE_ACTIVE_IDLE) {
    SUB_LOG(2, "Changing ZEB sub-state to ACTIVE_MUTUAL from ACTIVE_IDLE");
    if (ZebThread_ExitIdleMode(handle, rec) == ZEB_S_SUCCESS) {
      set_sub_state(handle, SUB_STATE_ACTIVE, "TOUCH_FRAME");
      // An old count above the limit would send the next untouched frame straight back to idle.
      nIdleFrameCnt = 0;
    }
  }
  MM_CriticalSection_Leave(ctx->mStateLock);

  if (rec->bFramesLost != 0) {
    // No tracking bridges the frames lost before this one: it starts afresh
    // (baselines kept), so that a finger that moved meanwhile is not
    // reported beside where it was.
    FRAME_LOG(2, "%s() : frames lost before frame %u, touch tracking starts again", fn, rec->frame_id);
    MM_CriticalSection_Enter(handle->sCallback.mLock);
    if (ZebAlgo_Resume(handle, false) != ZEB_S_SUCCESS) FRAME_LOG(3, "ZebAlgo_Resume() : Unable to resume algo !!!");
    MM_CriticalSection_Leave(handle->sCallback.mLock);
  }

  // Such a frame serves to leave idle and restart tracking above. It is not processed, yields no
  // event and does not change the idle count.
  if (rec->bEarlyWakeUp != 0) {
    ZebThread_ReleaseFrame(handle, rec);
    ctx->sAfeHalFrameData = nullptr;
    return ZEB_S_EFAIL;
  }

  touch_trax_send_data("ZEB_ALGO_PROCESSFRAME: ENTER; ID : %d", rec->frame_id);
  result = ZebAlgo_ProcessFrame(handle);
  if (result != ZEB_S_SUCCESS) FRAME_LOG(3, "ZebThread_ExecuteGetFrame() : Unable to process frame !!!");
  touch_trax_send_data("ZEB_ALGO_PROCESSFRAME: EXIT; ID : %d", rec->frame_id);

  if (ctx->sOutput.envOutput.afeSettingChangeInd == AFE_SETTING_TO_REQUESTED_SETTING) {
    result = ZebThread_ExecuteNoiseMitigation(handle);
    if (result != ZEB_S_SUCCESS) FRAME_LOG(3, "ZebThread_ExecuteNoiseMitigation() : Unable to do noise mitigation !!!");
    // A frame that changes the AFE setting does not count as idle; the counter starts again from
    // 0.
    counting = false;
  }
  const bool countable = counting && rec->frame_type != ZOR_NOISE_SENSE;

  zebEvent& ev = ctx->sCurrentTouchEvent;
  // Cleared so that no touches of the previous frame remain. The event lives in the context
  // because ExecuteCallback later copies it for the frame-data client.
  std::memset(&ev, 0, sizeof(ev));
  ev.sTouchEvent.frameID = rec->frame_id;
  (void)ZebAlgo_CopyTouchOutput(&ctx->sOutput.touchOutput, &ev.sTouchEvent.sTouchOutput);

  const zebTouchOutput& to = ev.sTouchEvent.sTouchOutput;
  const int n = to.numFrame <= 0 ? 0 : (to.numFrame > ZEB_MAX_OUTPUT_FRAMES ? ZEB_MAX_OUTPUT_FRAMES : to.numFrame);
  bool touchOrDrop = false;
  bool keyPressed = false;
  // Starts true, so an output without frames is treated like a dropped one: the no-touch count
  // stays and no event is queued unless logging is on.
  bool allDropped = true;
  uint32_t maxTouch = 0;
  for (int f = 0; f < n; ++f) {
    const zebTouchOutputFrame& fr = to.frame[f];
    // "ZEB_ALGO_PROCESSFRAME DEBOUNCE hasTouch=%d isDropFrame=%d ; ID : %ld"
    MarkerText()
        .lit("ZEB_ALGO_PROCESSFRAME DEBOUNCE hasTouch=")
        .num(fr.hasTouch ? 1 : 0)
        .lit(" isDropFrame=")
        .num(fr.isDropFrame ? 1 : 0)
        .lit(" ; ID : ")
        .num(rec->frame_id)
        .send();
    const int nt = fr.numTouch < 0 ? 0 : (fr.numTouch > ZEB_MAX_TOUCH ? ZEB_MAX_TOUCH : fr.numTouch);
    for (int k = 0; k < nt; ++k) {
      // The unfiltered position is read from the algorithm's own output at the same frame and
      // point index as the event's filtered one.
      const kora_touch_output_point_type& ap = ctx->sOutput.touchOutput.frame[f].pt[k];
      // "ZEB_ALGO_PROCESSFRAME IIR touchId=%d x,y=(%d,%d) unfiltered_x,y=(%d,%d) ; ID : %ld"
      MarkerText()
          .lit("ZEB_ALGO_PROCESSFRAME IIR touchId=")
          .num(fr.pt[k].id)
          .lit(" x,y=(")
          .num(fr.pt[k].x)
          .lit(",")
          .num(fr.pt[k].y)
          .lit(") unfiltered_x,y=(")
          .num(ap.unfiltered_x)
          .lit(",")
          .num(ap.unfiltered_y)
          .lit(") ; ID : ")
          .num(rec->frame_id)
          .send();
    }
    // A dropped output counts as activity here, which restarts the idle count.
    touchOrDrop = touchOrDrop || fr.hasTouch || fr.isDropFrame;
    if (static_cast<uint32_t>(fr.numTouch) > maxTouch) maxTouch = static_cast<uint32_t>(fr.numTouch);
    keyPressed = keyPressed || fr.buttonStatus != 0;
    allDropped = allDropped && fr.isDropFrame;
  }
  // Dropped outputs leave the count alone, so a lift is counted on the first output that is really
  // reported. Touch followed by three empty frames gives 0, 1, 2, 2.
  if (!allDropped) {
    if (maxTouch > 0 || keyPressed) {
      nNoTouchFrameCnt = 0;
    } else if (nNoTouchFrameCnt < 2) {
      ++nNoTouchFrameCnt;
    }
  }

  MM_CriticalSection_Enter(ctx->mStateLock);
  if (countable && !touchOrDrop) {
    if (nIdleFrameCnt < UINT32_MAX) ++nIdleFrameCnt;
  } else {
    nIdleFrameCnt = 0;
  }
  // No idle entry during a frequency scan: the scan holds mAfeBusyLock and
  // ends only on the governor's request in normal scanning.
  if (ctx->mState == STATE_STARTED && handle->mSubState != SUB_STATE_NOISE_MITIGATION &&
      handle->mSubState != SUB_STATE_ACTIVE_IDLE &&
      (nIdleFrameCnt > limit || ctx->mTargetSubState == SUB_STATE_ACTIVE_IDLE)) {
    if (ZebThread_EnterIdleMode(handle) == ZEB_S_SUCCESS) {
      SUB_LOG(2, "Changing ZEB sub-state to ACTIVE_IDLE");
      set_sub_state(handle, SUB_STATE_ACTIVE_IDLE, "IDLE_TIMEOUT");
      // The request is cleared only on success, so a console request is tried again on the next
      // frame.
      ctx->mTargetSubState = SUB_STATE_NONE;
    } else {
      // After a failed entry the timeout has to run in full before it fires again.
      nIdleFrameCnt = 0;
    }
  }
  MM_CriticalSection_Leave(ctx->mStateLock);

  (void)Zeb_CheckAndFormLogPacket(handle, rec);

  MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
  const bool logging = ctx->sLogging.sLoggingEnabled;
  MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);
  // Logging queues every frame, even dropped and empty ones. Otherwise an event needs gesture mode
  // 0, an undropped output, and a touch, a key or the lift just after.
  if (logging || (handle->nGestureMode == 0 && !allDropped && nNoTouchFrameCnt < 2)) {
    MM_CriticalSection_Enter(ctx->mStateLock);
    // Checked under the lock that also covers the push, so the state cannot change between the
    // two.
    if (ctx->mState != STATE_STARTED) {
      FRAME_LOG(3, "ZebThread_ExecuteGetFrame() : Dropping frame %d, device in state %d...", rec->frame_id,
                ctx->mState);
    } else if (PQ_Push(ctx->mTouchEventQ, &ev) == 1) {
      MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
      ZebLog_OnEventQueued(ctx, &ev);
      MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);
      touch_trax_send_data("ZEB_FRAME_PROCESSING: EXIT; ID : %d", rec->frame_id);
      MM_Signal_Set(ctx->mTouchEventSignals[TOUCH_EVENT_READY]);
    } else if (nNoTouchFrameCnt == 1) {
      FRAME_LOG(
          2, "%s:EventQ is full and finger lift event detected! Attempting to POP Q and push finger lift event...", fn);
      // The replaced event's log buffer is free again; the lift event's is
      // in use from now on.
      MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
      if (PQ_Pop_Tail(ctx->mTouchEventQ, &ctx->sReplacedEvent) != 1) {
        FRAME_LOG(3, "%s: Failed to pop out touch event from Q!", fn);
      } else {
        ZebLog_OnEventDropped(ctx, &ctx->sReplacedEvent);
        if (PQ_Push(ctx->mTouchEventQ, &ev) != 1) {
          FRAME_LOG(3, "%s: Finger lift event cannot be pushed into event Q!", fn);
        } else {
          ZebLog_OnEventQueued(ctx, &ev);
          FRAME_LOG(2, "%s:Finger lift event successfully pushed into event Q!", fn);
        }
      }
      MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);
    } else {
      FRAME_LOG(3, "ZebThread_ExecuteGetFrame() : Dropping frame %d, client not ready !!!", rec->frame_id);
    }
    MM_CriticalSection_Leave(ctx->mStateLock);
  }

  // Other frame types do not reach the frame-data client, and result then keeps the status of the
  // steps above.
  if (rec->frame_type == ZOR_MUTUAL || rec->frame_type == ZOR_HYBRID) {
    handle->sZebAueInfo.AUEDataType = ZebThread_TouchFrameDataBits(ctx, rec->time_us);
    result = ZebThread_ExecuteCallback(handle);
    if (result != ZEB_S_SUCCESS) FRAME_LOG(3, "ZebThread_ExecuteCallback() failed !!!");
  }
  // Released last, since the log packet and the report timing above still read the record.
  ZebThread_ReleaseFrame(handle, rec);
  ctx->sAfeHalFrameData = nullptr;
  return result;
}

// ---- frame-data client, touch-to-wake and test frames ----

uint16_t ZebThread_TouchFrameDataBits(zebHandle_bImg ctx, uint64_t timeUs) {
  // The AFE scans faster than the client counts touch reports: only the
  // first frame of each report period carries one (the nearest period, so a
  // recording at the report rate keeps every frame).
  constexpr uint64_t kRate = ZEB_CLIENT_TOUCH_REPORT_RATE_HZ;
  // Whole seconds and the rest are scaled separately so the product stays small, and the half
  // million rounds to nearest. At a rate of 100, 1004000 us gives tick 100 and 1006000 us gives
  // 101.
  const uint64_t tick = timeUs / 1000000u * kRate + ((timeUs % 1000000u) * kRate + 500000u) / 1000000u;
  // The first frame reports because no tick is stored yet. Comparing for inequality means a
  // timestamp that jumps back starts a new period too.
  const bool report = ctx->bClientReportTickSet == 0 || tick != ctx->nClientReportTick;
  ctx->bClientReportTickSet = 1;
  ctx->nClientReportTick = tick;
  return report ? ZEB_FRAME_DATA_TOUCH_FRAME
                : static_cast<uint16_t>(ZEB_FRAME_DATA_TOUCH_FRAME & ~ZEB_FRAME_DATA_TOUCH_REPORT);
}

// Builds the full record and calls the client with sCallback.mLock held throughout, so the client
// runs under that lock. No enabled client counts as success.
zebStatus ZebThread_ExecuteCallback(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(handle->sCallback.mLock);
  if (handle->sCallback.nEnableFlag == 0 || handle->sCallback.pfCallback == nullptr) {
    MM_CriticalSection_Leave(handle->sCallback.mLock);
    return ZEB_S_SUCCESS;
  }
  // The panel lines as the algorithm was adapted to them (the AFE's), read
  // from the capability: a configuration stored while started changes
  // mConfigParams under the host's thread.
  const int32_t tx = ctx->sAfeHalHwCap.tx_lines;
  const int32_t rx = ctx->sAfeHalHwCap.rx_lines;
  int16_t* delta = ctx->pDeltaFrame;
  // Mirrors the order of the tx rows by swapping in pairs: with 5 rows, 0 and 4 change places,
  // then 1 and 3, and row 2 stays. The buffer itself is changed, so later readers see the mirrored
  // rows. The rx limit keeps a row within the stack copy.
  if (delta != nullptr && tx > 0 && rx > 0 && rx <= KORA_MAX_PIXELS) {
    int16_t row[KORA_MAX_PIXELS];
    const size_t bytes = static_cast<size_t>(rx) * 2u;
    for (int32_t i = 0; i < tx / 2; ++i) {
      int16_t* a = delta + static_cast<size_t>(i) * rx;
      int16_t* b = delta + static_cast<size_t>(tx - 1 - i) * rx;
      memscpy(row, sizeof row, a, bytes);
      memscpy(a, bytes, b, bytes);
      memscpy(b, bytes, row, bytes);
    }
  }
  zebFrameDataEvent rec;
  std::memset(&rec, 0, sizeof rec);
  rec.sTouchInfo = ctx->sCurrentTouchEvent.sTouchEvent;
  rec.nTTWDebugMask = static_cast<uint8_t>(std::atomic_ref<uint16_t>(handle->sZebAueInfo.TTWmask).load() & 0x08u);
  rec.nFrameDataBitMap = handle->sZebAueInfo.AUEDataType;
  rec.StrokeLength = handle->sZebAueInfo.StrokeLength;
  rec.CoOrdinates = handle->sZebAueInfo.CoOrdinates;
  rec.NoOfStroke = handle->sZebAueInfo.NoOfStrokes;
  rec.TTWerr = handle->sZebAueInfo.TTWerr;
  // The client gets a pointer to the context's buffer, not a copy of the samples.
  rec.sBaselinedFrame.pFrameStart = delta;
  const int64_t samples = static_cast<int64_t>(tx) * rx;
  // Counts samples, not bytes, and is capped to its 16-bit field: 30 by 50 lines give 1500 for
  // 3000 bytes of data.
  rec.sBaselinedFrame.nFrameSize = static_cast<uint16_t>(samples < 0 ? 0 : (samples > 0xFFFF ? 0xFFFF : samples));
  zebStatus st = ZEB_S_SUCCESS;
  if (handle->sCallback.pfCallback(rec, handle->sCallback.pUserData) != ZEB_S_SUCCESS) {
    SUB_LOG(3, "ZebThread_ExecuteCallback() : Callback execution failed!!!");
    st = ZEB_S_EFAIL;
  }
  MM_CriticalSection_Leave(handle->sCallback.mLock);
  return st;
}

namespace {

// Stroke data of the last touch-to-wake interrupt into the handle.
zebStatus fetch_strokes(zebHandle handle) {
  ZebAUEInfo& info = handle->sZebAueInfo;
  // Without a coordinate buffer nothing is fetched, and the caller skips the delivery.
  if (info.CoOrdinates == nullptr) return ZEB_S_EFAIL;
  return ZebAFE_GetDataForAUE(info.CoOrdinates, ZEB_TTW_COORDINATES_BYTES, info.StrokeLength, sizeof info.StrokeLength,
                              &info.NoOfStrokes, &info.TTWerr);
}

}  // namespace

// Handles one touch-to-wake record. Only stroke data needs a fetch from the AFE; other types are
// delivered as they are. The record is released even if nothing is delivered or the client fails.
void ZebThread_ExecuteTTW(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (!ZebThread_GetPoppedBuffer(handle)) {
    FRAME_LOG(3, "ZebThread_ExecuteTTW() : failed to pop the buffer");
    return;
  }
  if (ctx->sAfeHalFrameData == nullptr) {
    FRAME_LOG(3, "ZebThread_ExecuteTTW() : sAfeHalFrameData is NULL");
    return;
  }
  bool deliver = true;
  MM_CriticalSection_Enter(ctx->mStateLock);
  const uint16_t type = handle->sZebAueInfo.AUEDataType;
  MM_CriticalSection_Leave(ctx->mStateLock);
  if (type == AFE_HAL_TTW_DOUBLE_TAP) {
    SUB_LOG(2, "There is Double tap for AUE");
  } else if (type == AFE_HAL_TTW_STROKES) {
    SUB_LOG(2, "There is new gesture data for AUE");
    if (fetch_strokes(handle) != ZEB_S_SUCCESS) {
      // Stale strokes are not passed on as new ones.
      SUB_LOG(3, "ZebThread_ExecuteTTW() : stroke data not available");
      deliver = false;
    }
    SUB_LOG(2, "pZeb_tImg->ZebAUEInfo.AUEDataType = %x", type);
  }
  if (deliver) (void)ZebThread_ExecuteCallback(handle);
  ZebThread_ReleaseFrame(handle, ctx->sAfeHalFrameData);
  ctx->sAfeHalFrameData = nullptr;
}

// Counterpart of ExecuteCallback that does not use pBImgCtxt: only the touch-to-wake fields are
// filled, and the touch and frame parts of the record stay zero.
zebStatus ZebThread_ExecuteCallback_timg(zebHandle handle) {
  zebFrameDataEvent rec;
  std::memset(&rec, 0, sizeof rec);
  zebStatus st = ZEB_S_SUCCESS;
  MM_CriticalSection_Enter(handle->sCallback.mLock);
  if (handle->sCallback.nEnableFlag != 0 && handle->sCallback.pfCallback != nullptr) {
    const ZebAUEInfo& info = handle->sZebAueInfo;
    rec.nTTWDebugMask = static_cast<uint8_t>(std::atomic_ref<uint16_t>(handle->sZebAueInfo.TTWmask).load() & 0x08u);
    rec.nFrameDataBitMap = info.AUEDataType;
    rec.NoOfStroke = info.NoOfStrokes;
    rec.TTWerr = info.TTWerr;
    rec.CoOrdinates = info.CoOrdinates;
    rec.StrokeLength = handle->sZebAueInfo.StrokeLength;
    if (handle->sCallback.pfCallback(rec, handle->sCallback.pUserData) != ZEB_S_SUCCESS) {
      VSL_debug_v2(3, __FILE__, __LINE__, "AUE Callback Failed");
      ZebDebugTrace_tImg(ZEB_TRACE_AREA_AFE, ZEB_FILE_TIMG, static_cast<uint16_t>(__LINE__));
      st = ZEB_S_EFAIL;
    }
  }
  MM_CriticalSection_Leave(handle->sCallback.mLock);
  return st;
}

// Unlike ExecuteTTW this has no frame record to pop or release. If strokes cannot be fetched the
// client is not called, so old strokes are not delivered again.
void ZebThread_ExecuteTTW_timg(zebHandle handle) {
  ZebAUEInfo& info = handle->sZebAueInfo;
  if (info.AUEDataType == AFE_HAL_TTW_STROKES) {
    if (info.CoOrdinates == nullptr ||
        afe_hal_getdataforaue_timg(info.CoOrdinates, ZEB_TTW_COORDINATES_BYTES, info.StrokeLength,
                                   sizeof info.StrokeLength, &info.NoOfStrokes, &info.TTWerr) != AFE_HAL_OK) {
      return;
    }
  }
  (void)ZebThread_ExecuteCallback_timg(handle);
}
