// The engine thread's island half: its entry, the island loop, the frame
// callback and the copy of a frame record into the engine's input, and the
// stroke run with its event posting.
//
// Thread modes:
//
//   start --> island loop --(island state 0)--> big-image loop
//                 ^   |                              |
//                 |   +-- MAIN_EXIT_TIMG_SIG: re-read the island state
//                 +------------ MAIN_EXIT_BIMG_SIG / wait without signal
//   MAIN_EXIT_SIG in either loop ends the thread.
//
// Signals are served from a pending mask beside the queue: a wait happens only
// when no signal is pending, so a signal flagged beside another (or beside a
// reset of the queue's single wake-up bit) is never stranded. A command that
// reaches the island loop is run there.
#include <cstring>

#include "aueInf.h"
#include "aueMainThread.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"

namespace {

constexpr uint8_t kInfo = ZEB_TRACE_AREA_AUE | ZEB_TRACE_INFO;
constexpr uint8_t kErr = ZEB_TRACE_AREA_AUE;

void dataTrace(uint16_t code, uint32_t value) { ZebDebugData_tImg(kInfo, AUE_FILE_MAIN, code, value); }

void voteIslandOff(AueHandle h) {
  if (h->bEnableIslandVote != 0) (void)Zeb_SetIslandStatus(0);
}

// Posts a stroke event: the recogniser's, or a double tap (ev null, written
// into the slot directly); 0.
int postStroke(AueHandle h, const StrokeEvent* ev) {
  const bool doubleTap = ev == nullptr;
  aueMainThreadSetSignal(&h->sMainThreadHdl, MAIN_EXIT_TIMG_SIG);
  // A refused island exit only delays the host's wake-up: the event is
  // posted all the same rather than lost.
  if (h->bEnableIslandVote != 0 && Zeb_SetIslandStatus(0) != 0) {
    AUE_LOG(3, "Cannot exit tImage");
    ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, doubleTap ? 240 : 273);
  }
  MM_CriticalSection_Enter(h->mEventLock[AUE_UC_STROKE]);
  AueEventInfo& slot = h->sEventInfo[AUE_UC_STROKE];
  if (slot.isValid != 0) {
    AUE_LOG(2, "Dropping previous event");
    ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, doubleTap ? 228 : 261);
  }
  if (doubleTap) {
    std::memset(&slot.sEventData.sStrokeEvent, 0, sizeof(StrokeEvent));
    slot.sEventData.sStrokeEvent.nSymbolId = STROKE_SYMBOL_ID_DOUBLE_TAP;
  } else {
    std::memcpy(&slot.sEventData.sStrokeEvent, ev, sizeof(StrokeEvent));
  }
  slot.nUcId = AUE_UC_STROKE;
  slot.isValid = 1;
  MM_CriticalSection_Leave(h->mEventLock[AUE_UC_STROKE]);
  (void)MM_Signal_Set(h->sMainThreadHdl.eventAckSignal[AUE_UC_STROKE][EVENT_ACK_SIG]);
  return 0;
}

}  // namespace

bool aueAnyUcActive(const AueCtxt_timg* h) {
  for (int i = 0; i < AUE_UC_MAXUSERCASES; ++i)
    if (h->mUcHdl[i] != nullptr && h->mUcState[i] != UC_STATE_IDLE) return true;
  return false;
}

void aueFrameRingPush(AueHandle h) {
  if (h->nFrameRingCount >= AUE_FRAME_RING_DEPTH) {
    ++h->nFrameRingDropped;
    if (h->bFrameRingFullLogged == 0) {
      AUE_LOG(3, "AueInjectFrameCb: frame ring full, dropping frames (%u dropped)", h->nFrameRingDropped);
      ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 1000);
      h->bFrameRingFullLogged = 1;
    }
    return;
  }
  const uint32_t tail = (h->nFrameRingHead + h->nFrameRingCount) % AUE_FRAME_RING_DEPTH;
  std::memcpy(&h->aFrameRing[tail], &h->sInputData, sizeof h->sInputData);
  ++h->nFrameRingCount;
}

bool aueFrameRingPop(AueHandle h) {
  if (h->nFrameRingCount == 0) return false;
  std::memcpy(&h->sInputData, &h->aFrameRing[h->nFrameRingHead], sizeof h->sInputData);
  h->nFrameRingHead = (h->nFrameRingHead + 1) % AUE_FRAME_RING_DEPTH;
  --h->nFrameRingCount;
  h->bFrameRingFullLogged = 0;
  return true;
}

void aueMainThreadSetSignal(AueMainThread* t, MainThreadSignal sig) {
  __atomic_or_fetch(&t->nPendingSig, 1u << sig, __ATOMIC_SEQ_CST);
  (void)MM_Signal_Set(t->signal[sig]);
}

void aueMainThreadClearSignal(AueMainThread* t, MainThreadSignal sig) {
  __atomic_and_fetch(&t->nPendingSig, ~(1u << sig), __ATOMIC_SEQ_CST);
  (void)MM_Signal_Reset(t->signal[sig]);
}

int fetchWork(AueMainThread* t, int8_t* signal) {
  *signal = MAIN_MAX_SIGNALS;
  if (t->signalQ == nullptr) return 1;
  for (;;) {
    uint32_t pending = __atomic_load_n(&t->nPendingSig, __ATOMIC_SEQ_CST);
    while (pending != 0) {
      const int sig = __builtin_ctz(pending);
      if (__atomic_compare_exchange_n(&t->nPendingSig, &pending, pending & ~(1u << sig), false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
        *signal = static_cast<int8_t>(sig);
        return 0;
      }
    }
    void* arg = nullptr;
    // The wait only wakes the thread; the pending mask says what to serve
    // (its flag may already have been served from the mask).
    if (MM_SignalQ_Wait(t->signalQ, &arg) != 0 && __atomic_load_n(&t->nPendingSig, __ATOMIC_SEQ_CST) == 0) return 1;
  }
}

int aueMainThreadLoop(void* pCmp) {
  while (aueMainThreadLoop_tImage(pCmp) == 0) {}
  // The entry returns rather than exiting the thread from inside: the thread
  // ends the same way and its handle is read by nobody here.
  AUE_LOG(2, "AUE thread exiting");
  return 0;
}

int aueMainThreadLoop_tImage(void* pCmp) {
  AueHandle h = static_cast<AueHandle>(pCmp);
  AueMainThread* t = &h->sMainThreadHdl;
  for (;;) {
    const uint8_t island = Zeb_GetIslandStatus();
    AUE_LOG(2, "Island State = %d", island);
    if (island == 0) {
      if (h->pFuncBImgLoop == nullptr) {
        AUE_LOG(3, "FrameCB bImg Not Found");
        ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 376);
      } else {
        ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, 379);
        if (h->pFuncBImgLoop(pCmp) != 0) return 1;
        continue;
      }
    }
    ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, 371);
    bool again = true;
    int lastJob = 0;
    while (again) {
      int8_t sig = -1;
      if (fetchWork(t, &sig) != 0) {
        AUE_LOG(3, "AUE Thread Received Invalid Signal:%d", lastJob ? MAIN_JOB_SIG : MAIN_MAX_SIGNALS);
        break;
      }
      switch (sig) {
        case MAIN_JOB_SIG:
          aueMainThreadRunJob(h, true);
          lastJob = 1;
          break;
        case MAIN_EXIT_SIG:
          AUE_LOG(2, "Exit tImage");
          ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, 346);
          voteIslandOff(h);
          return 1;
        case MAIN_EXIT_TIMG_SIG:
          AUE_LOG(2, "Exit tImage");
          ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, 339);
          voteIslandOff(h);
          again = false;
          break;
        case MAIN_CMD_SIG:
          // Every command is answered: it runs here, then the island state
          // is read again (the command may have left the island).
          aueMainThreadProcessCmd(h);
          again = false;
          break;
        default:
          AUE_LOG(3, "AUE Thread Received Invalid Signal:%d", sig);
          ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 354);
          again = false;
          break;
      }
    }
  }
}

zebStatus AueInjectFrameCb(zebFrameDataEvent ev, void* aCmp) {
  AueHandle h = static_cast<AueHandle>(aCmp);
  if (h == nullptr) return ZEB_S_EFAIL;
  if (Zeb_GetIslandStatus() != 0) {
    MM_CriticalSection_Enter(h->mLock);
    if (aueAnyUcActive(h)) {
      (void)AueCopyFrameInfo(ev, h);
      aueFrameRingPush(h);
      aueMainThreadSetSignal(&h->sMainThreadHdl, MAIN_JOB_SIG);
    }
    MM_CriticalSection_Leave(h->mLock);
    return ZEB_S_SUCCESS;
  }
  if (h->pFuncBImgCb == nullptr) {
    AUE_LOG(3, "FrameCB bImg Not Found");
    ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 189);
    return ZEB_S_EFAIL;
  }
  return h->pFuncBImgCb(ev, h) == 0 ? ZEB_S_SUCCESS : ZEB_S_EFAIL;
}

int AueCopyFrameInfo(zebFrameDataEvent ev, AueHandle h) {
  AueDetectInput_timg& in = h->sInputData;
  std::memset(&in, 0, sizeof in);
  in.nFrameDataBitMap = ev.nFrameDataBitMap;
  dataTrace(0, ev.nFrameDataBitMap);

  // Touches.
  const zebTouchOutput& to = ev.sTouchInfo.sTouchOutput;
  const int32_t frames =
      to.numFrame < 0 ? 0 : (to.numFrame > ZEB_MAX_OUTPUT_FRAMES ? ZEB_MAX_OUTPUT_FRAMES : to.numFrame);
  dataTrace(1, static_cast<uint32_t>(to.numFrame));
  bool hasTouch = false;
  for (int32_t f = 0; f < frames; ++f) {
    dataTrace(2, static_cast<uint32_t>(f));
    dataTrace(3, to.frame[f].hasTouch ? 1u : 0u);
    dataTrace(4, static_cast<uint32_t>(to.frame[f].numTouch));
    if (to.frame[f].numTouch == 0) hasTouch = hasTouch || to.frame[f].hasTouch;
  }
  in.sTouchInfo.hasTouch = hasTouch;
  dataTrace(5, hasTouch ? 1u : 0u);
  if (frames > 0 && (to.frame[0].numTouch == 1 || to.frame[0].numTouch == 2)) {
    in.sTouchInfo.nNumTouches = to.frame[0].numTouch;
    for (int32_t i = 0; i < to.frame[0].numTouch; ++i)
      in.sTouchInfo.sTouchPoint[i] = {to.frame[0].pt[i].x, to.frame[0].pt[i].y};
  }

  // Controller strokes: at most 15 strokes and 360 points, and never more
  // points than the framework's coordinate buffer holds.
  int n = ev.NoOfStroke;
  dataTrace(6, ev.NoOfStroke);
  if (ev.CoOrdinates == nullptr || ev.StrokeLength == nullptr) n = 0;
  if (n >= AUE_STROKE_MAX_STROKES + 1) {
    AUE_LOG(3, "AueCopyFrameInfo: Exceeds stroke limit (%d / %d)", n, AUE_STROKE_MAX_STROKES);
    ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 86);
    n = AUE_STROKE_MAX_STROKES;
  }
  constexpr int kCoordPoints = static_cast<int>(ZEB_TTW_COORDINATES_BYTES / (2 * sizeof(uint16_t)));
  constexpr int kMaxPoints = kCoordPoints < AUE_STROKE_MAX_POINTS ? kCoordPoints : AUE_STROKE_MAX_POINTS;
  int taken = 0;
  int points = 0;
  for (int k = 0; k < n; ++k) {
    const int len = ev.StrokeLength[k];
    dataTrace(7, static_cast<uint32_t>(k));
    dataTrace(8, static_cast<uint32_t>(len));
    if (points + len > kMaxPoints) {
      AUE_LOG(3, "AueCopyFrameInfo: Exceeds stroke limit (%d / %d)", n, kMaxPoints);
      ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 95);
      break;
    }
    in.sStrokeInfo.aStrokeLen[k] = len;
    points += len;
    ++taken;
  }
  in.sStrokeInfo.nNumStrokes = taken;
  if (points > 0) {
    const float fx = static_cast<float>(h->sParams.numRxPixel) / (static_cast<float>(h->sParams.numRxLine) * 128.0f);
    const float fy = static_cast<float>(h->sParams.numTxPixel) / (static_cast<float>(h->sParams.numTxLine) * 128.0f);
    for (int p = 0; p < points; ++p) {
      const int32_t x = static_cast<int32_t>(static_cast<float>(ev.CoOrdinates[2 * p]) * fx);
      const int32_t y = static_cast<int32_t>(static_cast<float>(ev.CoOrdinates[2 * p + 1]) * fy);
      in.sStrokeInfo.aTouchPt[p] = {x, y};
      dataTrace(9, static_cast<uint32_t>(p));
      dataTrace(10, static_cast<uint32_t>(x) * 100000u + static_cast<uint32_t>(y));
    }
  }

  // Noise: fixed values.
  in.sNoiseInfo.bAfeFreqShift = false;
  in.sNoiseInfo.bConfidenceOnNsr = 1;
  in.sNoiseInfo.nNoiseToSignalRatio = 0.12f;
  dataTrace(11, ev.TTWerr);
  return h->sParams.numTxLine * h->sParams.numRxLine;
}

int runUcStroke(AueHandle h) {
  AueCtxt_bimg* b = h->pBImgCtxt;
  AueDetectInput_timg& in = h->sInputData;
  StrokeTouchInput input;
  input.bRunPreProc = (in.nFrameDataBitMap & ZEB_FRAME_DATA_TOUCH_REPORT) != 0;
  input.pTouchInfo = &in.sTouchInfo;
  input.pNoiseInfo = &in.sNoiseInfo;
  input.pStrokeInfo = &in.sStrokeInfo;
  if (!input.bRunPreProc && (in.nFrameDataBitMap & ZEB_FRAME_DATA_DOUBLE_TAP) != 0) {
    AUE_LOG(2, "DOUBLE_TAP Detected");
    ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, 217);
    return postStroke(h, nullptr);
  }
  if (b->sUcFrameFunc.strokeProc == nullptr) return AUE_EFAIL;
  StrokeEvent* ev = nullptr;
  const int r = b->sUcFrameFunc.strokeProc(h->mUcHdl[AUE_UC_STROKE], &input, &ev);
  if (r != 0) return r;
  if (ev == nullptr) return 0;
  if (ev->nSymbolId == STROKE_SYMBOL_ID_INVALID) {
    AUE_LOG(3, "GESTURE Detected (%d)", ev->nSymbolId);
    ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, 278);
    ZebDebugTrace_tImg(kErr, AUE_FILE_MAIN, static_cast<uint16_t>(ev->nSymbolId));
    return 0;
  }
  AUE_LOG(2, "GESTURE Detected (%d)", ev->nSymbolId);
  ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, 250);
  ZebDebugTrace_tImg(kInfo, AUE_FILE_MAIN, static_cast<uint16_t>(ev->nSymbolId));
  return postStroke(h, ev);
}
