// The engine thread AUE_MAIN, big-image half: creation and teardown, command
// push and acknowledge, event fetch, command processing, the blob frame job
// and the big-image loop.
//
// Use-case states (mUcState, changed under mLock on this thread):
//
//   from         command            to       side effect
//   any          MAIN_CMD_START     DETECT   frame callback registered
//   any          MAIN_CMD_TRNG_START TRNG    frame callback registered
//   any          MAIN_CMD_STOP      IDLE     logged unless DETECT; tryHaltAUE
//   TRNG         MAIN_CMD_TRNG_STOP IDLE     training stop; tryHaltAUE
//   other        MAIN_CMD_TRNG_STOP (same)   tryHaltAUE
//   any          MAIN_CMD_DEINIT    IDLE     tryHaltAUE; waiter woken; context gone
//
// The framework calls the frame callback under its callback lock and the
// callback takes mLock, so the callback is registered and removed only while
// this thread holds no mLock.
#include "aueMainThread.h"

#include <cstring>

#include "aueCfg.h"
#include "aueInf.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"

namespace {

// aueMainThreadPushCmd keeps mCmdLock from the push until the acknowledge, so that path has at
// most one command in the queue at a time.
constexpr int kCmdQDepth = 5;
constexpr int kThreadPriority = 200;
constexpr unsigned kThreadStack = 10240;

// Sequentially consistent, so that the read of nRunState in aueMainThreadPushCmd cannot move ahead
// of the nCmdCallers increment before it.
template <typename T>
T atomicLoad(const T* p) {
  return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}

// Skips an empty slot and clears a used one, so teardown can run over a half-created array and can
// be repeated.
void releaseSignal(MM_HANDLE* s) {
  if (*s != nullptr) (void)MM_Signal_Release(*s);
  *s = nullptr;
}

// Returns 0, or the index of the failing slot plus one: a failure at slot 1 gives 2, and the
// caller logs 2 - 1. Each signal is created with the address of its own slot as its argument,
// which aueSignalIndex later turns back into an index. Signals made before a failure stay in their
// slots for aueMainThreadDestroy.
int createSignals(MM_HANDLE q, MM_HANDLE* slots, int count) {
  for (int i = 0; i < count; ++i)
    if (MM_Signal_Create(q, &slots[i], nullptr, &slots[i]) != 0) return i + 1;
  return 0;
}

void threadEntry(void* arg) { (void)aueMainThreadLoop(arg); }

// Takes mLock itself; the callers here hold no lock when they call it.
void setState(AueHandle h, int uc, UserCaseState s) {
  MM_CriticalSection_Enter(h->mLock);
  h->mUcState[uc] = s;
  MM_CriticalSection_Leave(h->mLock);
}

// Only the low byte of a use-case result decides the acknowledge: 0 and 0x100 count as success, 1
// and -1 as failure.
bool byResult(int r) { return (r & 0xFF) == 0; }

// Executes one command; true: CMD_ACK_SIG, false: CMD_ERROR_SIG.
bool executeCmd(AueHandle h, const AueCmdInfo& cmd) {
  AueCtxt_bimg* b = h->pBImgCtxt;
  const AueUcFunc& f = b->sUcFunc;
  // The id indexes the handle, state, event and operation tables below, so it is checked before
  // the first access.
  if (cmd.nUcId < 0 || cmd.nUcId >= AUE_UC_MAXUSERCASES) {
    AUE_LOG(3, "AUE cmdQ has invalid cmd:%d", cmd.cmdId);
    return false;
  }
  const int uc = cmd.nUcId;
  // The INIT and DEINIT cases change mUcHdl on this same thread, so the handle is read here
  // without mLock.
  AueUcHandle ctx = h->mUcHdl[uc];
  switch (cmd.cmdId) {
    case MAIN_CMD_INIT: {
      // A missing init operation matters only when a context has to be created; an existing one
      // can still be handed out.
      if (ctx == nullptr && f.ucInit[uc] == nullptr) return false;
      // A refused packet fails the command and leaves the record unchanged.
      if (AueParseConfigParams(static_cast<AueCfgParamPkt*>(cmd.input), &b->sConfigParams) != AUE_SUCCESS) return false;
      AueUcHandle* out = static_cast<AueUcHandle*>(cmd.output);
      // A repeated init succeeds and returns the existing context. The packet has already been
      // parsed into sConfigParams by now, but ucInit does not run again.
      if (ctx != nullptr) {
        AUE_LOG(2, "processCmd: User case %d already exist!", uc);
        *out = ctx;
        return true;
      }
      AueUcHandle created = nullptr;
      const int r = f.ucInit[uc](&b->sConfigParams, &created);
      // The context pointer, not the result, decides whether the use case is recorded. A context
      // delivered with a failing result is still stored and handed out, so a later MAIN_CMD_DEINIT
      // can find it, while the command itself is answered with an error.
      if (created != nullptr) {
        created->nUcId = uc;
        created->pAueHdl = h;
        // Handle and state change together under mLock, because the frame job reads both with that
        // lock held.
        MM_CriticalSection_Enter(h->mLock);
        h->mUcHdl[uc] = created;
        h->mUcState[uc] = UC_STATE_IDLE;
        MM_CriticalSection_Leave(h->mLock);
        // A wake-up left from the last session is not this one's.
        (void)MM_Signal_Reset(h->sMainThreadHdl.eventAckSignal[uc][EVENT_EXIT_SIG]);
        *out = created;
      }
      return byResult(r);
    }
    case MAIN_CMD_DEINIT: {
      if (ctx == nullptr || f.ucDeInit[uc] == nullptr) return false;
      // The order matters: once idle, the use case no longer counts as active for the frame
      // callback. Only then are frames halted, the waiter woken and the context destroyed. The
      // frame job runs on this same thread, so it cannot be using the context meanwhile.
      setState(h, uc, UC_STATE_IDLE);
      tryHaltAUE(h, static_cast<AueUsrCaseId>(uc));
      // The id is stored before the exit signal is set, so it is in place when the waiter wakes.
      // The signal is set here as well as in tryHaltAUE, which returns early while another use
      // case is active.
      MM_CriticalSection_Enter(h->mEventLock[uc]);
      h->sEventInfo[uc].nUcId = uc;
      MM_CriticalSection_Leave(h->mEventLock[uc]);
      (void)MM_Signal_Set(h->sMainThreadHdl.eventAckSignal[uc][EVENT_EXIT_SIG]);
      const int r = f.ucDeInit[uc](ctx);
      // The handle is cleared whatever ucDeInit returned, so the next MAIN_CMD_INIT creates a new
      // context even after a failed de-init.
      MM_CriticalSection_Enter(h->mLock);
      h->mUcHdl[uc] = nullptr;
      MM_CriticalSection_Leave(h->mLock);
      return byResult(r);
    }
    case MAIN_CMD_START:
    case MAIN_CMD_TRNG_START: {
      // Without a context the frame job would hand the use case nothing.
      if (ctx == nullptr) return false;
      // The state changes before the callback is registered, because the callback drops frames
      // while no use case is active; the other order could lose the first ones. The old state is
      // kept so that a failed registration can restore it, for instance to IDLE.
      MM_CriticalSection_Enter(h->mLock);
      const UserCaseState before = h->mUcState[uc];
      h->mUcState[uc] = cmd.cmdId == MAIN_CMD_START ? UC_STATE_DETECT : UC_STATE_TRNG;
      MM_CriticalSection_Leave(h->mLock);
      (void)MM_Signal_Reset(h->sMainThreadHdl.eventAckSignal[uc][EVENT_EXIT_SIG]);
      if (aueRegisterFrameCb(h) != 0) {
        // No frames would ever come: refuse, and leave the state as it was.
        setState(h, uc, before);
        return false;
      }
      return true;
    }
    case MAIN_CMD_STOP: {
      MM_CriticalSection_Enter(h->mLock);
      // A stop in any state still ends in IDLE. It takes a use case out of training too, but
      // without calling ucTrngStop, which belongs to MAIN_CMD_TRNG_STOP.
      if (h->mUcState[uc] != UC_STATE_DETECT)
        AUE_LOG(3, "Trying to stop AUE use case %d that is in state %d", uc, h->mUcState[uc]);
      h->mUcState[uc] = UC_STATE_IDLE;
      MM_CriticalSection_Leave(h->mLock);
      tryHaltAUE(h, static_cast<AueUsrCaseId>(uc));
      return true;
    }
    case MAIN_CMD_TRNG_STOP: {
      int r = 0;
      MM_CriticalSection_Enter(h->mLock);
      // ucTrngStop runs with mLock held, so the frame callback has to wait until it returns. The
      // state becomes IDLE even when it fails, and without such an operation r stays 0 and the
      // command succeeds.
      if (h->mUcState[uc] == UC_STATE_TRNG) {
        if (f.ucTrngStop[uc] != nullptr && ctx != nullptr) r = f.ucTrngStop[uc](ctx);
        h->mUcState[uc] = UC_STATE_IDLE;
      }
      MM_CriticalSection_Leave(h->mLock);
      tryHaltAUE(h, static_cast<AueUsrCaseId>(uc));
      return byResult(r);
    }
    case MAIN_CMD_DETECT:
      // Input and output are the pointers given by the pushing thread. They can be used directly
      // here because aueMainThreadPushCmd does not return before this command is acknowledged.
      if (ctx == nullptr || f.ucDetect[uc] == nullptr) return false;
      return byResult(f.ucDetect[uc](ctx, cmd.input, static_cast<int*>(cmd.output)));
    case MAIN_CMD_ADD:
      if (ctx == nullptr || f.ucSymAdd[uc] == nullptr) return false;
      return byResult(f.ucSymAdd[uc](ctx, cmd.input, static_cast<int*>(cmd.output)));
    case MAIN_CMD_DEL:
    case MAIN_CMD_ENB:
    case MAIN_CMD_DSB: {
      // Delete, enable and disable share one signature and differ only in the table they are
      // looked up in; the input points to the 32-bit symbol id.
      const AueUcSymFn op = cmd.cmdId == MAIN_CMD_DEL   ? f.ucSymDel[uc]
                            : cmd.cmdId == MAIN_CMD_ENB ? f.ucSymEnb[uc]
                                                        : f.ucSymDsb[uc];
      if (ctx == nullptr || op == nullptr || cmd.input == nullptr) return false;
      return byResult(op(ctx, *static_cast<const int32_t*>(cmd.input)));
    }
    case MAIN_CMD_TRNG_RESET:
      if (ctx == nullptr || f.ucTrngRst[uc] == nullptr) return false;
      return byResult(f.ucTrngRst[uc](ctx));
    case MAIN_CMD_SETPARAM:
      if (ctx == nullptr || f.ucSetParam[uc] == nullptr) return false;
      // The packet is parsed into the shared record first, and the use case is handed that record;
      // after a refused packet it is not called.
      if (AueParseConfigParams(static_cast<AueCfgParamPkt*>(cmd.input), &b->sConfigParams) != AUE_SUCCESS) return false;
      return byResult(f.ucSetParam[uc](ctx, &b->sConfigParams));
    case MAIN_CMD_GETPARAM: return true;
    case MAIN_CMD_SETMODEL:
      if (ctx == nullptr || f.ucSetModelBuf[uc] == nullptr) return false;
      return byResult(f.ucSetModelBuf[uc](ctx, static_cast<AueModelInfo*>(cmd.input)));
    case MAIN_CMD_GETMODELSIZE:
      if (ctx == nullptr || f.ucGetModelSize[uc] == nullptr) return false;
      return byResult(f.ucGetModelSize[uc](ctx, static_cast<AueModelInfo*>(cmd.output)));
    default: AUE_LOG(3, "AUE cmdQ has invalid cmd:%d", cmd.cmdId); return false;
  }
}

// Runs the blob use case on the frame in the shared input buffer and publishes its event.
// aueMainThreadRunJob calls it with mLock held, which keeps the frame callback from overwriting
// that buffer while blobProc reads it. The event lock is taken inside mLock, so code that needs
// both must keep that order.
void runUcBlob(AueHandle h) {
  AueCtxt_bimg* b = h->pBImgCtxt;
  if (b->sUcFrameFunc.blobProc == nullptr) return;
  BlobInput in;
  in.sFrameInfo.rawFrame = nullptr;
  in.sFrameInfo.baselineFrame = b->sInputData.sFrameInfo.baselineFrame;
  BlobEvent* ev = nullptr;
  const int r = b->sUcFrameFunc.blobProc(h->mUcHdl[AUE_UC_BLOB], &in, &ev);
  if (r != 0) {
    AUE_LOG(3, "runUcBlob: an error occurred while processing frame for blob: %d", r);
    return;
  }
  // Without an event nothing is stored and no waiter is woken.
  if (ev == nullptr || ev->eventType == AUE_BLOB_EVENT_NONE) return;
  MM_CriticalSection_Enter(h->mEventLock[AUE_UC_BLOB]);
  AueEventInfo& slot = h->sEventInfo[AUE_UC_BLOB];
  // There is one slot per use case: an event still marked valid is overwritten, so a slow reader
  // gets the newest one.
  if (slot.isValid != 0) AUE_LOG(2, "Dropping previous event");
  // The record is copied before isValid is set and within the same lock, so a reader holding that
  // lock never sees the flag with a half-written record.
  std::memcpy(&b->sEventDataBImg[AUE_UC_BLOB].sBlobEvent, ev, sizeof(BlobEvent));
  slot.nUcId = AUE_UC_BLOB;
  slot.isValid = 1;
  MM_CriticalSection_Leave(h->mEventLock[AUE_UC_BLOB]);
  (void)MM_Signal_Set(h->sMainThreadHdl.eventAckSignal[AUE_UC_BLOB][EVENT_ACK_SIG]);
}

}  // namespace

// Compares slot addresses, not handles, since createSignals registered the address: &slots[1]
// gives 1. A null or foreign argument gives -1.
int aueSignalIndex(const void* arg, const MM_HANDLE* slots, int count) {
  for (int i = 0; i < count; ++i)
    if (arg == &slots[i]) return i;
  return -1;
}

// Builds lock, command queue and signals, and starts the thread last, because it may use all of
// them as soon as it runs. The handles in t and q must be null on entry: a failure at any step
// goes through aueMainThreadDestroy, which releases whatever is not null.
int aueMainThreadCreate(AueMainThread* t, AueCmdQInfo* q, void* pCmp) {
  auto fail = [&](const char* msg, bool signals) {
    AUE_LOG(3, "%s", msg);
    if (signals) AUE_LOG(3, "Unable to create AUE main thread signals");
    (void)aueMainThreadDestroy(t, q);
    return static_cast<int>(AUE_ENOSWRES);
  };
  if (MM_CriticalSection_Create(&q->mCmdLock) != 0) return fail("Create cmdLock failed", false);
  q->cmdQ.nTaskQSize = kCmdQDepth;
  q->cmdQ.nTaskQDataSize = sizeof(AueCmdInfo);
  // PQ_Init, PQ_Push and PQ_Pop report success as 1, whereas the MM_ calls report it as 0.
  if (PQ_Init(&q->cmdQ.taskQHandle, q->cmdQ.nTaskQDataSize, q->cmdQ.nTaskQSize) != 1) {
    AUE_LOG(3, "Unable to create command queue");
    return fail("Unable to create AUE main thread queue", false);
  }
  if (MM_SignalQ_Create_tImg(&t->signalQ) != 0) return fail("Unable to create main thread signal Q", true);
  if (createSignals(t->signalQ, t->signal, MAIN_MAX_SIGNALS) != 0)
    return fail("Unable to create main thread signals", true);
  for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc) {
    if (MM_SignalQ_Create_tImg(&t->eventAckSignalQ[uc]) != 0) {
      AUE_LOG(3, "Unable to create event ack signal Q [%d]", uc);
      return fail("Unable to create AUE main thread signals", false);
    }
    const int bad = createSignals(t->eventAckSignalQ[uc], t->eventAckSignal[uc], EVENT_ACK_MAX_SIGNALS);
    if (bad != 0) {
      AUE_LOG(3, "Unable to create event ack signals [%d][%d]", uc, bad - 1);
      return fail("Unable to create AUE main thread signals", false);
    }
  }
  if (MM_SignalQ_Create(&q->cmdAckSignalQ) != 0) return fail("Unable to create cmd ack signal Q", true);
  if (createSignals(q->cmdAckSignalQ, q->cmdAckSignal, CMD_ACK_MAX_SIGNALS) != 0)
    return fail("Unable to create cmd ack signals", true);
  // Cleared before the thread exists, so it does not start with pending work from an earlier run.
  __atomic_store_n(&t->nPendingSig, 0u, __ATOMIC_SEQ_CST);
  if (MM_Thread_CreateEx_tImg(kThreadPriority, 0, threadEntry, pCmp, kThreadStack, "AUE_MAIN", &t->handle) != 0) {
    // With a null handle the cleanup does not try to join a thread that was never started.
    t->handle = nullptr;
    return fail("Unable to create AUE main thread", false);
  }
  return 0;
}

// Asks the loop to exit and blocks until it has, so it must be called from a thread other than
// AUE_MAIN. Without a thread it succeeds at once. When the join fails the handle is kept, so the
// stop can be tried again.
int aueMainThreadStop(AueMainThread* t) {
  if (t->handle == nullptr) return 0;
  aueMainThreadSetSignal(t, MAIN_EXIT_SIG);
  int code = 0;
  const int r = MM_Thread_Join(t->handle, &code);
  if (r != 0) {
    AUE_LOG(3, "Error - Fail to terminate touch framework thread, error %d", r);
    return 1;
  }
  (void)MM_Thread_Release_tImg(t->handle);
  t->handle = nullptr;
  return 0;
}

int aueMainThreadDestroy(AueMainThread* t, AueCmdQInfo* q) {
  // If the thread could not be joined it may still use the queue and the signals, so nothing is
  // released.
  if (aueMainThreadStop(t) != 0) return 1;
  // Every blocked AueGetEvent is woken, and has left, before its signals go.
  for (;;) {
    // The signals are set again on every pass, because a counted waiter may not have reached its
    // wait yet or may have used up an earlier wake-up.
    for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc)
      if (t->eventAckSignal[uc][EVENT_EXIT_SIG] != nullptr) (void)MM_Signal_Set(t->eventAckSignal[uc][EVENT_EXIT_SIG]);
    if (atomicLoad(&t->nEventWaiters) == 0) break;
    Zeb_BusyWait(100);
  }
  if (q->mCmdLock != nullptr) (void)MM_CriticalSection_Release(q->mCmdLock);
  q->mCmdLock = nullptr;
  // A non-null mutex marks a queue that was initialised. Clearing the structure afterwards makes a
  // second call skip it.
  if (q->cmdQ.taskQHandle.QueueMutex != nullptr) PQ_Free(&q->cmdQ.taskQHandle);
  std::memset(&q->cmdQ.taskQHandle, 0, sizeof q->cmdQ.taskQHandle);
  // Signals are released before the queue they were created on, here and for the event and
  // acknowledge queues below.
  for (MM_HANDLE& s : t->signal) releaseSignal(&s);
  if (t->signalQ != nullptr) (void)MM_SignalQ_Release_tImg(t->signalQ);
  t->signalQ = nullptr;
  for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc) {
    for (MM_HANDLE& s : t->eventAckSignal[uc]) releaseSignal(&s);
    if (t->eventAckSignalQ[uc] != nullptr) (void)MM_SignalQ_Release_tImg(t->eventAckSignalQ[uc]);
    t->eventAckSignalQ[uc] = nullptr;
  }
  for (MM_HANDLE& s : q->cmdAckSignal) releaseSignal(&s);
  if (q->cmdAckSignalQ != nullptr) (void)MM_SignalQ_Release(q->cmdAckSignalQ);
  q->cmdAckSignalQ = nullptr;
  __atomic_store_n(&t->nPendingSig, 0u, __ATOMIC_SEQ_CST);
  return 0;
}

// Hands one command to the engine thread and blocks until it is processed; 0 when acknowledged, 1
// when refused, not queued or failed. mCmdLock covers the whole round trip, so the acknowledge
// received belongs to this command and not to another caller's. Calling it from AUE_MAIN would
// block forever, since that thread would wait for itself.
int aueMainThreadPushCmd(AueMainThread* t, AueCmdQInfo* q, AueCmdInfo* cmd) {
  // Counted in before the run state is read, so that de-init, which refuses
  // new calls first, waits for every caller that got past the check.
  __atomic_add_fetch(&q->nCmdCallers, 1u, __ATOMIC_SEQ_CST);
  int result = 1;
  if (atomicLoad(&t->nRunState) == AUE_RUN_LIVE) {
    MM_CriticalSection_Enter(q->mCmdLock);
    if (atomicLoad(&t->nRunState) != AUE_RUN_LIVE) {
      // De-init began while this call waited for the lock.
    } else if (PQ_Push(&q->cmdQ.taskQHandle, cmd) != 1) {
      AUE_LOG(3, "aueMainThreadPushCmd: Failed to push cmd to Q");
    } else {
      aueMainThreadSetSignal(t, MAIN_CMD_SIG);
      void* arg = nullptr;
      int sig = -1;
      // A wait that yields nothing (a reset wake-up) is repeated.
      while (sig < 0) {
        if (MM_SignalQ_Wait(q->cmdAckSignalQ, &arg) != 0) continue;
        sig = aueSignalIndex(arg, q->cmdAckSignal, CMD_ACK_MAX_SIGNALS);
        if (sig < 0) AUE_LOG(3, "cmdAckQ received unknown signal:%d", sig);
      }
      if (sig == CMD_ACK_SIG) {
        result = 0;
      } else {
        AUE_LOG(3, "cmdAckQ received ERROR signal");
        AUE_LOG(3, "aueMainThreadPushCmd: Failed to process cmd: %d", cmd->cmdId);
      }
    }
    MM_CriticalSection_Leave(q->mCmdLock);
  }
  // The count drops only after mCmdLock has been left, so once it reads zero no counted caller is
  // still inside the lock.
  __atomic_sub_fetch(&q->nCmdCallers, 1u, __ATOMIC_SEQ_CST);
  return result;
}

// Blocks until the use case's event queue is signalled. It reports only the kind of wake-up: 0
// means an event was published, 1 covers exit, error and a failed wait. The event record is not
// touched here.
int aueMainThreadFetchEvent(AueMainThread* t, AueUsrCaseId uc) {
  void* arg = nullptr;
  if (MM_SignalQ_Wait(t->eventAckSignalQ[uc], &arg) != 0) {
    AUE_LOG(3, "eventAckQ returned without signal:%d", 0);
    return 1;
  }
  const int sig = aueSignalIndex(arg, t->eventAckSignal[uc], EVENT_ACK_MAX_SIGNALS);
  if (sig == EVENT_ACK_SIG) return 0;
  // Exit is the normal end of a wait, on stop, de-init or teardown, so it is not logged.
  if (sig == EVENT_EXIT_SIG) return 1;
  if (sig == EVENT_ERROR_SIG) {
    AUE_LOG(3, "eventAckQ received ERROR signal");
  } else {
    AUE_LOG(3, "eventAckQ received unknown signal:%d", sig);
  }
  return 1;
}

// One registration serves all use cases: if stroke has started, a later blob start finds the flag
// set and returns 0 at once. A failure leaves the flag clear, so the next start tries again.
int aueRegisterFrameCb(AueHandle h) {
  AueCtxt_bimg* b = h->pBImgCtxt;
  if (b->bFrameCbRegistered != 0) return 0;
  if (Zeb_RegisterCallback(h->mZebHdl, AueInjectFrameCb, h) != ZEB_S_SUCCESS) {
    AUE_LOG(3, "AUE: frame callback cannot be registered");
    return 1;
  }
  b->bFrameCbRegistered = 1;
  return 0;
}

// Stops frame delivery once no use case is active any more. When blob stops while stroke still
// detects, it returns early and leaves the queued frames, the callback and the signals alone.
void tryHaltAUE(AueHandle h, AueUsrCaseId uc) {
  MM_CriticalSection_Enter(h->mLock);
  const bool active = aueAnyUcActive(h);
  // Frames of the session that ends are not the next one's.
  if (!active) h->nFrameRingCount = 0;
  MM_CriticalSection_Leave(h->mLock);
  if (active) return;
  AueCtxt_bimg* b = h->pBImgCtxt;
  // The callback can still be called until it is removed, but it finds no active use case and
  // returns before queuing, so the ring emptied above stays empty.
  if (b->bFrameCbRegistered != 0) {
    (void)Zeb_DeRegisterCallback(h->mZebHdl, AueInjectFrameCb);
    b->bFrameCbRegistered = 0;
  }
  // A job signal still pending would only wake the thread for an empty ring.
  aueMainThreadClearSignal(&h->sMainThreadHdl, MAIN_JOB_SIG);
  (void)MM_Signal_Set(h->sMainThreadHdl.eventAckSignal[uc][EVENT_EXIT_SIG]);
}

// Takes one command from the queue, executes it and answers it with exactly one signal; an empty
// queue is left unanswered.
void aueMainThreadProcessCmd(AueHandle h) {
  AUE_LOG(2, "processCmd: E");
  AueCtxt_bimg* b = h->pBImgCtxt;
  AueCmdInfo cmd;
  if (PQ_Pop(&b->sCmdQInfo.cmdQ.taskQHandle, &cmd) != 1) {
    AUE_LOG(3, "processCmd: Cmd Q is empty!");
    return;
  }
  // An id out of range keeps this false and is still answered with the error signal, because the
  // pushing thread waits without a timeout.
  bool ok = false;
  if (cmd.cmdId < 0 || cmd.cmdId >= MAIN_CMD_MAXCMDS) {
    AUE_LOG(3, "AUE cmdQ has invalid cmd:%d", cmd.cmdId);
  } else {
    ok = executeCmd(h, cmd);
  }
  AUE_LOG(2, "processCmd: X");
  (void)MM_Signal_Set(b->sCmdQInfo.cmdAckSignal[ok ? CMD_ACK_SIG : CMD_ERROR_SIG]);
}

// Empties the frame ring under mLock, so the callback cannot add frames meanwhile. One job signal
// may stand for several frames: with three queued and both use cases active, stroke runs three
// times and blob once.
void aueMainThreadRunJob(AueHandle h, bool island) {
  MM_CriticalSection_Enter(h->mLock);
  // Every queued frame reaches the stroke use case; the blob use case has one
  // frame buffer and runs once on the newest frame.
  bool blob = false;
  while (aueFrameRingPop(h)) {
    bool run[AUE_UC_MAXUSERCASES] = {false, false, false};
    (void)AueUcDecisionMaker(h, run);
    if (run[AUE_UC_STROKE]) (void)runUcStroke(h);
    // Once one frame asks for blob the request stays set, even if a later frame does not.
    blob = blob || run[AUE_UC_BLOB];
  }
  if (!island && blob) runUcBlob(h);
  MM_CriticalSection_Leave(h->mLock);
}

// Handles one signal at a time, so a command never runs in the middle of a frame job. Returns 1
// for MAIN_EXIT_SIG, and 0 for MAIN_EXIT_BIMG_SIG or when no work could be fetched.
int aueMainThreadLoop_bimg(void* pCmp) {
  AueHandle h = static_cast<AueHandle>(pCmp);
  for (;;) {
    int8_t sig = -1;
    if (fetchWork(&h->sMainThreadHdl, &sig) != 0) {
      AUE_LOG(3, "AUE thread received invalid signal:%d", sig);
      return 0;
    }
    switch (sig) {
      case MAIN_EXIT_SIG: return 1;
      case MAIN_CMD_SIG: aueMainThreadProcessCmd(h); break;
      case MAIN_JOB_SIG: aueMainThreadRunJob(h, false); break;
      case MAIN_EXIT_TIMG_SIG: break;
      case MAIN_EXIT_BIMG_SIG: return 0;
      default: AUE_LOG(3, "AUE thread received invalid signal:%d", sig); break;
    }
  }
}

// Stores one frame and wakes the engine thread; no use case runs here. The active check, the copy
// and the push share one mLock section, so a stop cannot fall between them. A frame that arrives
// while nothing is active is dropped and also returns 0.
int AueInjectFrameCb_bimg(zebFrameDataEvent ev, void* aCmp) {
  AueHandle h = static_cast<AueHandle>(aCmp);
  (void)touch_trax_send_data("AUE_ENTRY_POINT: ENTER; ID : %d", 0);
  MM_CriticalSection_Enter(h->mLock);
  if (!aueAnyUcActive(h)) {
    MM_CriticalSection_Leave(h->mLock);
    return 0;
  }
  const int capacity = AueCopyFrameInfo(ev, h);
  AueCtxt_bimg* b = h->pBImgCtxt;
  int16_t* dst = b->sInputData.sFrameInfo.baselineFrame;
  if (dst != nullptr && ev.sBaselinedFrame.pFrameStart != nullptr && capacity > 0) {
    // Both counts are in 16-bit samples and the smaller wins, so a larger frame is cut to the
    // buffer: 700 samples into a capacity of 576 copies 576, or 1152 bytes.
    const int n = ev.sBaselinedFrame.nFrameSize < capacity ? ev.sBaselinedFrame.nFrameSize : capacity;
    std::memcpy(dst, ev.sBaselinedFrame.pFrameStart, static_cast<size_t>(n) * sizeof(int16_t));
  }
  // Queued before the signal is set, so the woken thread finds it. This happens even when no
  // samples were copied above, since the ring entry is separate from the shared buffer.
  aueFrameRingPush(h);
  aueMainThreadSetSignal(&h->sMainThreadHdl, MAIN_JOB_SIG);
  MM_CriticalSection_Leave(h->mLock);
  return 0;
}
