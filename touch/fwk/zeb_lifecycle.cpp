// Framework instance and lifecycle: Zeb_Open, Zeb_Init (AFE, algorithm,
// components, worker), Zeb_DeInit and Zeb_Close, with the component set-up
// and tear-down they share. The state machine is drawn in zeb.h.
#include <cstring>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"
#include "zeb_power.h"

// Builds and tears down a framework instance in two layers: open and close own the handle, its
// context and the base locks, while init and de-init own the AFE set-up, algorithm, components and
// worker thread. mState decides which call is allowed, and bInitBusy keeps competing calls out
// while mStateLock has to be let go. Host calls are counted on entry and exit, so init and de-init
// can wait for them before creating or destroying what they use. Init reports success only after
// the worker has signalled that it is ready, and otherwise undoes its steps. The expected order is
// open, init, de-init, close, and a de-initialised instance can be initialised again.
const zebVersionStrings gsZebVersionStrings = {"ZEB version strings", "ZOR2-2041", "6.4.1"};

namespace {

// Fixes the trace area and file number for this module. The level is expanded twice, so pass a
// plain constant without side effects.
#define LC_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_LIFECYCLE, level, __VA_ARGS__)

constexpr int kWorkerPriority = 50;
constexpr unsigned kWorkerStack = 20480;

// Matches the sequentially consistent add and subtract used on the caller counts. The wait below
// still needs mStateLock, which ties the check to the signal.
uint32_t atomic_load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

// The handle and its context are separate allocations, so both are tested. A closed handle must
// not be passed in: its memory has been freed.
bool context_ok(zebHandle h) { return h != nullptr && h->pBImgCtxt != nullptr; }

// Waits, not holding mStateLock, until no host call of a count is left.
// Every such call leaves under mStateLock and then sets mCallerLeftSignal,
// so a leave between the check and the wait is not missed. wake, when
// given, is set before each wait: a blocked call takes it and leaves.
void wait_callers_left(zebHandle_bImg ctx, const uint32_t* count, MM_HANDLE wake) {
  MM_CriticalSection_Enter(ctx->mStateLock);
  // The count is read again after each wake because one signal serves several counts and callers.
  // With two calls inside, the first leave wakes the loop at 1 and it waits again; the second
  // brings 0 and ends it.
  while (atomic_load(count) != 0) {
    if (wake != nullptr) MM_Signal_Set(wake);
    // A leaving call needs this lock to lower the count, so waiting with it held would block both
    // sides.
    MM_CriticalSection_Leave(ctx->mStateLock);
    void* arg = nullptr;
    (void)MM_SignalQ_Wait(ctx->mCallerLeftSignalQ, &arg);
    MM_CriticalSection_Enter(ctx->mStateLock);
  }
  MM_CriticalSection_Leave(ctx->mStateLock);
}

// Skips a null handle and clears the pointer whatever the release returns, so it suits a
// half-finished set-up and repeating it does nothing.
void release_handle(MM_HANDLE* h, int (*fn)(MM_HANDLE)) {
  if (*h != nullptr) fn(*h);
  *h = nullptr;
}

// Ends the worker thread (exit signal, join, release); what stays undone is
// logged. Returns ZEB_S_EFAIL at the first failure.
zebStatus end_worker(zebHandle_bImg ctx) {
  // No worker counts as success. This is the path of an init that failed before its thread was
  // created.
  if (ctx->mThreadHandle == nullptr) return ZEB_S_SUCCESS;
  // The join waits for the thread to end, so it is not tried when the exit request could not be
  // delivered. On this and the next two failures mThreadHandle stays set and the open requests
  // stay unanswered.
  if (MM_Signal_Set(ctx->mThreadRequestSignals[THREAD_EXIT_SIGNAL]) != 0) {
    LC_LOG(3, "Zeb_ComponentDeInit() : Thread exit signal set failed");
    return ZEB_S_EFAIL;
  }
  int code = 0;
  if (MM_Thread_Join(ctx->mThreadHandle, &code) != 0) {
    LC_LOG(3, "Zeb_ComponentDeInit() : Thread join failed");
    return ZEB_S_EFAIL;
  }
  if (MM_Thread_Release(ctx->mThreadHandle) != 0) {
    LC_LOG(3, "Zeb_ComponentDeInit() : Release resources associated with the thread failed");
    return ZEB_S_EFAIL;
  }
  // A Zeb_Start or Zeb_Stop whose request the worker left unanswered gets
  // its answer here; an answer the worker gave stands. Requests made from
  // now on find no worker.
  MM_CriticalSection_Enter(ctx->mStateLock);
  ctx->mThreadHandle = nullptr;
  for (int slot = 0; slot < MAX_RESPONSE_CODES; ++slot) {
    // Equal counters mean nothing is outstanding. With 3 sent and 2 answered, the answered count
    // becomes 3, the code becomes ZEB_S_EINVALSTATE and the acknowledge signal wakes the caller.
    if (ctx->nRequestsSent[slot] == ctx->nRequestsAnswered[slot]) continue;
    ctx->nRequestsAnswered[slot] = ctx->nRequestsSent[slot];
    ctx->mThreadResponseCode[slot] = ZEB_S_EINVALSTATE;
    // The response slot and the signal are numbered separately, so the slot is mapped to its
    // acknowledge signal and not used as an index. The code is stored before the signal, so a
    // woken caller finds it.
    MM_Signal_Set(ctx->mThreadResponseSignals[slot == THREAD_START_RESPONSE ? THREAD_START_ACK : THREAD_STOP_ACK]);
  }
  MM_CriticalSection_Leave(ctx->mStateLock);
  // Their waits and locks go with the components: every caller leaves first.
  // (A failed init ends the worker holding mStateLock; no request got in
  // during the init, so none is waited for there.)
  wait_callers_left(ctx, &ctx->nResponseWaiters, nullptr);
  return ZEB_S_SUCCESS;
}

// Releases what Zeb_ComponentInit made, in reverse order, whatever exists.
void release_components(zebHandle handle) {
  // Relies on Zeb_Open having zeroed the context and on the release paths nulling what they free:
  // whatever a failed init did not reach is null and gets skipped. The worker must have ended,
  // since it uses these objects.
  zebHandle_bImg ctx = handle->pBImgCtxt;
  (void)Zeb_TouchEventComponentDeInit(handle);
  release_handle(&ctx->mRequestLock, MM_CriticalSection_Release);
  release_handle(&ctx->mFrameLock, MM_CriticalSection_Release);
  release_handle(&ctx->mAfeBusyLock, MM_CriticalSection_Release);
  release_handle(&ctx->mHALZEBThreadBufferQLock, MM_CriticalSection_Release);
  release_handle(&ctx->sLogging.mLogBufferLock, MM_CriticalSection_Release);
  // This lock was made with the _tImg create call and needs the matching release; the other locks
  // here use the plain pair.
  release_handle(&handle->sCallback.mLock, MM_CriticalSection_Release_tImg);
  // Signals go before the queue they were created on, here and for the request side below.
  for (MM_HANDLE& s : ctx->mThreadResponseSignals) release_handle(&s, MM_Signal_Release);
  release_handle(&ctx->mThreadResponseSignalQ, MM_SignalQ_Release);
  for (MM_HANDLE& s : ctx->mThreadRequestSignals) release_handle(&s, MM_Signal_Release);
  release_handle(&ctx->mThreadRequestSignalQ, MM_SignalQ_Release);
  if (handle->sZebAueInfo.CoOrdinates != nullptr) MM_free_timg(handle->sZebAueInfo.CoOrdinates, __FILE__, __LINE__);
  handle->sZebAueInfo.CoOrdinates = nullptr;
}

// The island flags of the power settings, decided again at every init; a 2
// left by an earlier init counts as 0.
void normalise_island_flags(zebHandle handle) {
  zebConfigPower& pw = handle->pBImgCtxt->sFwkConfig.sPowerConfig;
  // Folds the mark 2 back to 0 so that it does not count as an enabled flag in the sum below.
  auto flag = [](uint32_t v) { return v == 2u ? 0u : v; };
  if (flag(pw.bEnabletImageActive) != 0) {
    LC_LOG(3, "Zeb_Init() : tImage should NOT be enabled in active mode (%d)",
           static_cast<int>(pw.bEnabletImageActive));
    pw.bEnabletImageActive = 0;
  }
  // Active is left out because it was just forced to 0 or holds 0 or 2. If the record holds 2, 1,
  // 2, 2 for active, idle, suspend and TTW, the sum is 1, the flags become 0, 1, 0, 0 and the vote
  // is enabled.
  const uint32_t sum = flag(pw.bEnabletImageIdle) + flag(pw.bEnabletImageSuspend) + flag(pw.bEnabletImageTTW);
  if (sum == 0) {
    handle->bEnableIslandVote = 0;
    // With no flag set, all four take the value 2 and the vote is off. Zeb_Close later hands the
    // suspend flag, possibly this 2, to Zeb_SetPowerState.
    pw.bEnabletImageActive = pw.bEnabletImageIdle = pw.bEnabletImageSuspend = pw.bEnabletImageTTW = 2;
  } else {
    pw.bEnabletImageActive = flag(pw.bEnabletImageActive);
    pw.bEnabletImageIdle = flag(pw.bEnabletImageIdle);
    pw.bEnabletImageSuspend = flag(pw.bEnabletImageSuspend);
    pw.bEnabletImageTTW = flag(pw.bEnabletImageTTW);
    Zeb_SetPowerOpentImage();
    handle->bEnableIslandVote = 1;
  }
}

}  // namespace

// The state number indexes the table directly, so the order of the names must follow the numeric
// values of the states. Values from 7 up give "UNKNOWN", and the returned strings are static and
// must not be freed.
const char* Zeb_StateToStr(uint8_t state) {
  static const char* const names[] = {"NONE", "OPENED", "INIT", "STARTED", "STOPPED", "FREQUENCY_SCAN", "ERROR"};
  return state < 7 ? names[state] : "UNKNOWN";
}

// Same scheme for the sub-states: the list and the bound of 7 must change together when a
// sub-state is added.
const char* Zeb_SubStateToStr(uint8_t subState) {
  static const char* const names[] = {"NONE",    "ACTIVE_IDLE",      "ACTIVE",  "GESTURE_IDLE",
                                      "GESTURE", "NOISE_MITIGATION", "AFE_TEST"};
  return subState < 7 ? names[subState] : "UNKNOWN";
}

// ---- components ----

zebStatus Zeb_TouchEventComponentInit(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  ctx->mTouchEventQ = static_cast<PqHandle*>(MM_MALLOC(sizeof(PqHandle)));
  if (ctx->mTouchEventQ == nullptr) {
    LC_LOG(3, "Zeb_TouchEventComponentInit() : failed to allocate touch event queue ");
    return ZEB_S_EFAIL;
  }
  std::memset(ctx->mTouchEventQ, 0, sizeof(PqHandle));
  // PQ_Init reports success as 1, whereas the MM_ calls in this file report it as 0.
  if (PQ_Init(ctx->mTouchEventQ, sizeof(zebEvent), ZEB_TOUCH_EVENT_QUEUE_DEPTH) != 1) {
    LC_LOG(3, "Zeb_TouchEventComponentInit() : failed to initialize touch event queue ");
    // The block is freed directly and not through the de-init function, which would call PQ_Free
    // on a queue whose set-up failed.
    MM_FREE(ctx->mTouchEventQ);
    ctx->mTouchEventQ = nullptr;
    return ZEB_S_EFAIL;
  }
  bool ok = MM_SignalQ_Create(&ctx->mTouchEventSignalQ) == 0;
  // The first failure stops the loop. Signals not reached stay null, and the de-init call below
  // skips them.
  for (int i = 0; ok && i < MAX_TOUCH_EVENT_SIGNALS; ++i) {
    // The user argument is the address of the signal's own slot; that is how a waiter gets back to
    // an index through Zeb_SignalIndex. The array must therefore stay where it is while the
    // signals exist.
    ok = MM_Signal_Create(ctx->mTouchEventSignalQ, &ctx->mTouchEventSignals[i], nullptr, &ctx->mTouchEventSignals[i]) ==
         0;
  }
  if (!ok) {
    LC_LOG(3, "Zeb_TouchEventComponentInit() : failed to initialize touch event signal queue ");
    (void)Zeb_TouchEventComponentDeInit(handle);
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

// Continues after a failed release and nulls every handle regardless, returning ZEB_S_EFAIL if any
// release failed. Missing parts are skipped, so it also cleans up after a partial init.
zebStatus Zeb_TouchEventComponentDeInit(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  zebStatus st = ZEB_S_SUCCESS;
  if (ctx->mTouchEventQ != nullptr) {
    PQ_Free(ctx->mTouchEventQ);
    MM_FREE(ctx->mTouchEventQ);
    ctx->mTouchEventQ = nullptr;
  }
  for (MM_HANDLE& s : ctx->mTouchEventSignals) {
    if (s != nullptr && MM_Signal_Release(s) != 0) {
      LC_LOG(3, "Zeb_TouchEventComponentDeInit() : unable to release touch event signals");
      st = ZEB_S_EFAIL;
    }
    s = nullptr;
  }
  if (ctx->mTouchEventSignalQ != nullptr && MM_SignalQ_Release(ctx->mTouchEventSignalQ) != 0) {
    LC_LOG(3, "Zeb_TouchEventComponentDeInit() : unable to release touch event signal q");
    st = ZEB_S_EFAIL;
  }
  ctx->mTouchEventSignalQ = nullptr;
  return st;
}

// Runs with mStateLock held by Zeb_Init. A failure returns at once without undoing earlier steps,
// because Zeb_Init then calls release_components, which copes with any stopping point. The worker
// is created after the locks, signals and queue it may use. A failed log buffer allocation does
// not fail the init.
zebStatus Zeb_ComponentInit(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  LC_LOG(2, "Zeb_ComponentInit() : E");
  ZebAUEInfo& aue = handle->sZebAueInfo;
  aue.TTWmask = 0;
  aue.NoOfStrokes = 0;
  aue.AUEDataType = 0;
  std::memset(aue.StrokeLength, 0, sizeof aue.StrokeLength);
  // Belongs to the handle and not the context, and comes from the _timg allocator, so it must go
  // back through MM_free_timg.
  aue.CoOrdinates = static_cast<uint16_t*>(MM_malloc_timg(ZEB_TTW_COORDINATES_BYTES, __FILE__, __LINE__));
  if (aue.CoOrdinates == nullptr) {
    LC_LOG(3, "Could not init pZeb->ZebAUEInfo.CoOrdinates");
    return ZEB_S_EFAIL;
  }
  std::memset(aue.CoOrdinates, 0, ZEB_TTW_COORDINATES_BYTES);
  if (MM_SignalQ_Create(&ctx->mThreadRequestSignalQ) != 0 || MM_SignalQ_Create(&ctx->mThreadResponseSignalQ) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : Thread SignalQ creation failed");
    return ZEB_S_EFAIL;
  }
  for (int i = 0; i < MAX_REQUEST_SIGNALS; ++i) {
    // As with the touch-event signals, each slot's address is its user argument, which lets the
    // waiting side find the index.
    if (MM_Signal_Create(ctx->mThreadRequestSignalQ, &ctx->mThreadRequestSignals[i], nullptr,
                         &ctx->mThreadRequestSignals[i]) != 0) {
      LC_LOG(3, "Zeb_ComponentInit() : Thread Signal creation failed");
      return ZEB_S_EFAIL;
    }
  }
  for (int i = 0; i < MAX_RESPONSE_SIGNALS; ++i) {
    if (MM_Signal_Create(ctx->mThreadResponseSignalQ, &ctx->mThreadResponseSignals[i], nullptr,
                         &ctx->mThreadResponseSignals[i]) != 0) {
      LC_LOG(3, "Zeb_ComponentInit() : Thread Signal creation failed");
      return ZEB_S_EFAIL;
    }
  }
  if (MM_CriticalSection_Create_tImg(&handle->sCallback.mLock) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : frame data callback lock creation failed");
    return ZEB_S_EFAIL;
  }
  if (MM_CriticalSection_Create(&ctx->sLogging.mLogBufferLock) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : log buffer lock creation failed");
    return ZEB_S_EFAIL;
  }
  if (MM_CriticalSection_Create(&ctx->mHALZEBThreadBufferQLock) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : HAL ZEB buffer Q lock creation failed");
    return ZEB_S_EFAIL;
  }
  if (MM_CriticalSection_Create(&ctx->mAfeBusyLock) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : afe busy lock creation failed");
    return ZEB_S_EFAIL;
  }
  if (MM_CriticalSection_Create(&ctx->mFrameLock) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : frame boundary lock creation failed");
    return ZEB_S_EFAIL;
  }
  if (MM_CriticalSection_Create(&ctx->mRequestLock) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : request lock creation failed");
    return ZEB_S_EFAIL;
  }
  // The queue exists before the worker, which may push a stop event.
  if (Zeb_TouchEventComponentInit(handle) != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_ComponentInit() : Touch Event component creation failed");
    return ZEB_S_EFAIL;
  }
  ctx->mThreadResponseCode[THREAD_STOP_RESPONSE] = ZEB_S_SUCCESS;
  ctx->mThreadResponseCode[THREAD_START_RESPONSE] = ZEB_S_SUCCESS;
  // Both counts restart at 0 before the thread exists, so end_worker cannot take a request from an
  // earlier life of the instance for an open one.
  std::memset(ctx->nRequestsSent, 0, sizeof ctx->nRequestsSent);
  std::memset(ctx->nRequestsAnswered, 0, sizeof ctx->nRequestsAnswered);
  ZebThread_ResetFrameCounters();
  // Success here means only that the thread was created. Whether it is usable comes later as a
  // signal on the response queue, for which Zeb_Init waits.
  if (MM_Thread_CreateEx(kWorkerPriority, 0, ZebThread_Func, handle, kWorkerStack, "CONTROLLER_TOUCH",
                         &ctx->mThreadHandle) != 0) {
    LC_LOG(3, "Zeb_ComponentInit() : Thread creation failed");
    // Null tells end_worker that there is nothing to signal or join.
    ctx->mThreadHandle = nullptr;
    return ZEB_S_EFAIL;
  }
  (void)Zeb_AllocateLogBuffers(handle);
  LC_LOG(2, "Zeb_ComponentInit() : X");
  return ZEB_S_SUCCESS;
}

// Expects the worker to have ended and the host calls to have left. Unlike release_components it
// stops at the first release that fails: that handle and those after it stay set, while the ones
// already released are null.
zebStatus Zeb_ComponentDeInit(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (handle->sZebAueInfo.CoOrdinates != nullptr) MM_free_timg(handle->sZebAueInfo.CoOrdinates, __FILE__, __LINE__);
  handle->sZebAueInfo.CoOrdinates = nullptr;
  // Zeb_DeInit has woken every host call blocked in Zeb_GetTouchEvent and
  // waited for it to leave before taking the state lock; new ones are
  // refused while it runs.
  if (ctx->mTouchEventSignals[TOUCH_EVENT_EXIT] != nullptr) MM_Signal_Set(ctx->mTouchEventSignals[TOUCH_EVENT_EXIT]);
  // Pairs each lock with its release function and message so that one loop can treat them alike;
  // the entry differs for sCallback.mLock, which needs the _tImg release.
  struct {
    MM_HANDLE* h;
    int (*fn)(MM_HANDLE);
    const char* msg;
  } const locks[] = {
      {&handle->sCallback.mLock, MM_CriticalSection_Release_tImg,
       "Zeb_ComponentDeInit() : Release of frame data callback mutex failed"},
      {&ctx->sLogging.mLogBufferLock, MM_CriticalSection_Release,
       "Zeb_ComponentDeInit() : Release of log buffer mutex failed"},
      {&ctx->mHALZEBThreadBufferQLock, MM_CriticalSection_Release,
       "Zeb_ComponentDeInit() : Release of HAL ZEB Buffer Q mutex failed"},
      {&ctx->mAfeBusyLock, MM_CriticalSection_Release, "Zeb_ComponentDeInit() : Release of afe busy mutex failed"},
      {&ctx->mFrameLock, MM_CriticalSection_Release, "Zeb_ComponentDeInit() : Release of frame boundary mutex failed"},
      {&ctx->mRequestLock, MM_CriticalSection_Release, "Zeb_ComponentDeInit() : Release of request mutex failed"},
  };
  for (const auto& l : locks) {
    if (*l.h != nullptr && l.fn(*l.h) != 0) {
      LC_LOG(3, "%s", l.msg);
      return ZEB_S_EFAIL;
    }
    *l.h = nullptr;
  }
  // The signals are released before their queue, first on the response side and then on the
  // request side.
  for (MM_HANDLE& s : ctx->mThreadResponseSignals) {
    if (s != nullptr && MM_Signal_Release(s) != 0) {
      LC_LOG(3, "Zeb_ComponentDeInit() : Release resources associated with the response signal failed");
      return ZEB_S_EFAIL;
    }
    s = nullptr;
  }
  if (ctx->mThreadResponseSignalQ != nullptr && MM_SignalQ_Release(ctx->mThreadResponseSignalQ) != 0) {
    LC_LOG(3, "Zeb_ComponentDeInit() : Release resources associated with the reponse signal Q failed");
    return ZEB_S_EFAIL;
  }
  ctx->mThreadResponseSignalQ = nullptr;
  for (MM_HANDLE& s : ctx->mThreadRequestSignals) {
    if (s != nullptr && MM_Signal_Release(s) != 0) {
      LC_LOG(3, "Zeb_ComponentDeInit() : Release resources associated with the signal failed");
      return ZEB_S_EFAIL;
    }
    s = nullptr;
  }
  if (ctx->mThreadRequestSignalQ != nullptr && MM_SignalQ_Release(ctx->mThreadRequestSignalQ) != 0) {
    LC_LOG(3, "Zeb_ComponentDeInit() : Release resources associated with the signal Q failed");
    return ZEB_S_EFAIL;
  }
  ctx->mThreadRequestSignalQ = nullptr;
  if (Zeb_TouchEventComponentDeInit(handle) != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_ComponentDeInit() : Release resources associated with touch event failed");
    return ZEB_S_EFAIL;
  }
  (void)Zeb_FreeLogBuffers(handle);
  return ZEB_S_SUCCESS;
}

// ---- host calls against init and de-init ----

zebStatus Zeb_CallEnter(zebHandle handle, const char* fn) {
  // A missing handle gives ZEB_S_EFAIL, whereas a refusal during init or de-init gives
  // ZEB_S_EINVALSTATE, so a caller can tell the two apart.
  if (!context_ok(handle)) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  // Init and de-init set bInitBusy under this same lock. A call is thus either counted before the
  // flag goes up, and waited for, or sees the flag and is refused; there is no gap between the
  // check and the count.
  if (ctx->bInitBusy != 0) {
    MM_CriticalSection_Leave(ctx->mStateLock);
    LC_LOG(3, "%s : ZEB init or de-init in progress", fn);
    return ZEB_S_EINVALSTATE;
  }
  __atomic_add_fetch(&ctx->nComponentCallers, 1u, __ATOMIC_SEQ_CST);
  MM_CriticalSection_Leave(ctx->mStateLock);
  return ZEB_S_SUCCESS;
}

// Call it once for each successful Zeb_CallEnter and not after a refusal. An extra leave would
// take the unsigned count from 0 to 4294967295, and init or de-init would keep waiting.
void Zeb_CallLeave(zebHandle handle) { Zeb_CallerLeft(handle->pBImgCtxt, &handle->pBImgCtxt->nComponentCallers); }

// A waiter needs the lock to read the count, so it cannot see zero before the signal has been set.
// The caller must not hold a reference to the counted objects afterwards.
void Zeb_CallerLeft(zebHandle_bImg ctx, uint32_t* count) {
  MM_CriticalSection_Enter(ctx->mStateLock);
  __atomic_sub_fetch(count, 1u, __ATOMIC_SEQ_CST);
  MM_Signal_Set(ctx->mCallerLeftSignal);
  MM_CriticalSection_Leave(ctx->mStateLock);
}

// ---- lifecycle ----

zebStatus Zeb_Open(zebOpenParams* pParams, zebHandle* pHandle) {
  (void)pParams;
  LC_LOG(2, "ZEB %s", gsZebVersionStrings.szZebVersion);
  LC_LOG(2, "Zeb_Open() : Enter");
  if (pHandle == nullptr) {
    LC_LOG(3, "Zeb_Open() : Memory allocation failed");
    return ZEB_S_EFAIL;
  }
  ZebDebugTraceInit();
  zebHandle h = static_cast<zebHandle>(MM_malloc_timg(sizeof(zeb), __FILE__, __LINE__));
  if (h == nullptr) {
    LC_LOG(3, "Zeb_Open() : Memory allocation failed");
    return ZEB_S_EFAIL;
  }
  // Zeroing gives every handle in the block a defined null, on which the later null checks depend.
  // The context below is cleared for the same reason.
  std::memset(h, 0, sizeof(zeb));
  zebHandle_bImg ctx = static_cast<zebHandle_bImg>(MM_MALLOC(sizeof(ZebCtxt_bImg)));
  if (ctx == nullptr) {
    MM_free_timg(h, __FILE__, __LINE__);
    LC_LOG(3, "Zeb_Open() : Memory allocation failed");
    return ZEB_S_EFAIL;
  }
  std::memset(static_cast<void*>(ctx), 0, sizeof(ZebCtxt_bImg));
  h->pBImgCtxt = ctx;
  ctx->sLogging.nLogBufIdx = 0;
  // The arguments follow the order used in Zeb_Close: mips, latency, bandwidth, island flag. That
  // makes 60 mips, latency 1 and bandwidth 2000000. Latency precedes bandwidth here, the reverse
  // of the order in zebConfigPower.
  Zeb_SetPowerState(60, 1, 2000000, 2);
  // Shared failure exit once both blocks exist: it releases the signal, queue and locks made so
  // far, newest first, and then frees both blocks. Neither the handle nor the context may be
  // touched after it returns.
  auto fail = [&](const char* msg) {
    if (ctx->mCallerLeftSignal != nullptr) MM_Signal_Release(ctx->mCallerLeftSignal);
    if (ctx->mCallerLeftSignalQ != nullptr) MM_SignalQ_Release(ctx->mCallerLeftSignalQ);
    if (ctx->mSensorLock != nullptr) MM_CriticalSection_Release(ctx->mSensorLock);
    if (ctx->mStateLock != nullptr) MM_CriticalSection_Release(ctx->mStateLock);
    MM_FREE(ctx);
    MM_free_timg(h, __FILE__, __LINE__);
    LC_LOG(3, "%s", msg);
    return ZEB_S_EFAIL;
  };
  if (ZebAfe_Open(h) != ZEB_S_SUCCESS) return fail("Zeb_Open() : ZebAfe_Open failed");
  if (MM_CriticalSection_Create(&ctx->mStateLock) != 0) {
    // Cleared after a failed create so that fail does not try to release a lock that was not made.
    // The sensor lock below is treated the same way.
    ctx->mStateLock = nullptr;
    return fail("Zeb_Open() : state lock creation failed");
  }
  if (MM_CriticalSection_Create(&ctx->mSensorLock) != 0) {
    ctx->mSensorLock = nullptr;
    return fail("Zeb_Open() : sensor lock creation failed");
  }
  // The signal is attached to the queue, so the queue comes first; if it fails, the signal is not
  // attempted.
  if (MM_SignalQ_Create(&ctx->mCallerLeftSignalQ) != 0 ||
      MM_Signal_Create(ctx->mCallerLeftSignalQ, &ctx->mCallerLeftSignal, nullptr, &ctx->mCallerLeftSignal) != 0) {
    return fail("Zeb_Open() : caller signal creation failed");
  }
  // The state is set before the handle is handed out, so the caller receives an instance that
  // Zeb_Init accepts. On the failure paths *pHandle is left untouched.
  ctx->mState = STATE_OPENED;
  *pHandle = h;
  // The casts keep the low 32 bits, so on a 64-bit build these values are shortened pointers,
  // useful for telling instances apart in a log.
  LC_LOG(2, "Zeb_Open() : Exit with handle 0x%08x (tImg) 0x%08x (bImg)",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx)));
  return ZEB_S_SUCCESS;
}

zebStatus Zeb_Init(zebHandle handle, zebInitParams* pParams) {
  (void)pParams;
  LC_LOG(2, "Zeb_Init() : E");
  if (!context_ok(handle)) {
    LC_LOG(3, "Zeb_Init() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  // A second init, or one that meets a running de-init, is refused with ZEB_S_EINVALSTATE and
  // changes nothing.
  if (ctx->mState != STATE_OPENED || ctx->bInitBusy != 0) {
    LC_LOG(3, "Zeb_Init() : ZEB in %d state", ctx->mState);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EINVALSTATE;
  }
  // Until this call ends no other init, de-init, close or configuration may
  // run, although the state lock is let go while the worker starts.
  ctx->bInitBusy = 1;
  // Host calls of the opened framework leave before the components come.
  MM_CriticalSection_Leave(ctx->mStateLock);
  // Zeb_FrameBoundaryLock yields mStateLock until mFrameLock exists. A host call still inside
  // while the components are created could hold one lock while a later call takes the other, and
  // the two would no longer exclude each other.
  wait_callers_left(ctx, &ctx->nComponentCallers, nullptr);
  MM_CriticalSection_Enter(ctx->mStateLock);
  // Records how far this call got, and so where the undo below starts. If the algorithm fails it
  // is kAfe, so ZebAlgo_DeInit is skipped and only the AFE is undone.
  enum { kNone, kAfe, kAlgo, kComponents } made = kNone;
  zebStatus st = ZebAfe_Init(handle);
  if (st != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_Init() : ZebAfe_Init failed");
    made = kAfe;  // the AFE may be half open
  } else if ((st = ZebAlgo_Init(handle)) != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_Init() : ZebAlgo_Init failed");
    made = kAfe;
  } else if ((st = Zeb_ComponentInit(handle)) != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_Init() : Zeb_ComponentInit failed");
    // A component set-up that failed halfway is treated like a finished one, because its release
    // skips whatever was not made.
    made = kComponents;
  } else {
    made = kComponents;
  }
  MM_CriticalSection_Leave(ctx->mStateLock);

  if (st == ZEB_S_SUCCESS) {
    void* arg = nullptr;
    // Blocks until a response signal arrives, with mStateLock let go so that the worker can take
    // it.
    const int w = MM_SignalQ_Wait(ctx->mThreadResponseSignalQ, &arg);
    // A failed wait, or an argument from outside the slot array, becomes -1. That ends in the
    // unknown-signal branch and fails the init.
    const int sig = w == 0 ? Zeb_SignalIndex(arg, ctx->mThreadResponseSignals, MAX_RESPONSE_SIGNALS) : -1;
    // Cleared once taken, so that a later wait on this queue does not meet the launch answer
    // again.
    if (sig >= 0) MM_Signal_Reset(ctx->mThreadResponseSignals[sig]);
    if (sig == THREAD_LAUNCH_FAILED_SIGNAL) {
      LC_LOG(3, "Zeb_Init() : Thread Launch failed ");
      st = ZEB_S_EFAIL;
    } else if (sig != THREAD_READY_SIGNAL) {
      LC_LOG(3, "Zeb_Init() : Unknown signal recieved");
      st = ZEB_S_EFAIL;
    }
  }

  MM_CriticalSection_Enter(ctx->mStateLock);
  if (st != ZEB_S_SUCCESS) {
    // Everything this call made goes, newest first: worker, components,
    // algorithm, AFE.
    if (made == kComponents) {
      (void)end_worker(ctx);
      release_components(handle);
      (void)Zeb_FreeLogBuffers(handle);
      // Falls through to the next two checks: after the components, the algorithm goes and then
      // the AFE.
      made = kAlgo;
    }
    if (made == kAlgo) (void)ZebAlgo_DeInit(handle);
    if (made == kAlgo || made == kAfe) (void)ZebAfe_DeInit(handle);
    ZebAfe_Release(handle);
    // Back to opened, so the caller may try Zeb_Init again or close the instance.
    ctx->mState = STATE_OPENED;
  } else {
    ctx->mState = STATE_INIT;
    LC_LOG(2, "Zeb_Init: %s -> INIT -> %s", Zeb_StateToStr(STATE_OPENED), Zeb_StateToStr(ctx->mState));
  }
  // Runs after a failed init as well, still under the state lock. The flags are rewritten in the
  // settings record itself, so later readers see the normalised values.
  normalise_island_flags(handle);
  ctx->bInitBusy = 0;
  MM_CriticalSection_Leave(ctx->mStateLock);
  LC_LOG(2, "Zeb_Init() : X");
  return st;
}

// With a gesture mode set, touch-to-wake is switched off and the AFE stopped before the worker
// ends. The results of those two steps are ignored; the returned status is that of end_worker.
// Call it without mStateLock, which the worker may need in order to finish.
zebStatus Zeb_VerifyFwkSuspend(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (handle->nGestureMode != 0) {
    LC_LOG(2, "TTW is enabled! Ensuring AFE is stopped completely");
    (void)Zeb_SetTTW(handle, 0);
    // This lock is one of the components, so the function must run before Zeb_ComponentDeInit
    // releases it.
    MM_CriticalSection_Enter(ctx->mAfeBusyLock);
    (void)ZebAfe_Stop(handle);
    MM_CriticalSection_Leave(ctx->mAfeBusyLock);
  }
  return end_worker(ctx);
}

// Takes things down in dependency order: host calls, worker, blocked event readers, AFE,
// algorithm, components. A started framework is refused and must be stopped first. The state lock
// is let go for the steps that wait on other threads and held for the rest.
zebStatus Zeb_DeInit(zebHandle handle) {
  if (!context_ok(handle)) {
    LC_LOG(3, "Zeb_DeInit() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  // Copied under the lock because the refusal is logged after the lock is left, and the success
  // log at the end names the state the call started from.
  const StateType s = ctx->mState;
  const bool busy = ctx->bInitBusy != 0;
  if ((s != STATE_INIT && s != STATE_STOPPED) || busy) {
    MM_CriticalSection_Leave(ctx->mStateLock);
    LC_LOG(3, "Zeb_DeInit() : ZEB in %d state", s);
    return ZEB_S_EINVALSTATE;
  }
  // The worker's start and stop take the state lock: it ends before the lock
  // is held again. A second de-init meanwhile is refused by bInitBusy.
  ctx->bInitBusy = 1;
  MM_CriticalSection_Leave(ctx->mStateLock);
  // Host calls using the components leave before anything goes; new ones
  // are refused meanwhile.
  wait_callers_left(ctx, &ctx->nComponentCallers, nullptr);
  (void)Zeb_VerifyFwkSuspend(handle);
  // Every host call blocked on the touch-event queue is woken and leaves
  // before the queue goes.
  wait_callers_left(ctx, &ctx->nTouchEventCallers, ctx->mTouchEventSignals[TOUCH_EVENT_EXIT]);
  ctx->sensorDataPresent = false;
  MM_CriticalSection_Enter(ctx->mStateLock);
  // The lock was free while the worker ended, so the state is tested again. Leaving here must also
  // clear bInitBusy, or later host calls, init and de-init would keep being refused.
  if (ctx->mState != STATE_INIT && ctx->mState != STATE_STOPPED) {
    ctx->bInitBusy = 0;
    LC_LOG(3, "Zeb_DeInit() : ZEB in %d state", ctx->mState);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EINVALSTATE;
  }
  MM_CriticalSection_Leave(ctx->mStateLock);
  // The AFE's close joins the receiver thread, whose frame callback takes the
  // state lock: it runs without it, bInitBusy keeping starts and a second
  // de-init out meanwhile.
  const zebStatus afe = ZebAfe_DeInit(handle);
  MM_CriticalSection_Enter(ctx->mStateLock);
  // The flag can drop now because mStateLock is held from here until the function returns, so
  // other calls wait at the lock itself.
  ctx->bInitBusy = 0;
  // An AFE that would not close leaves the algorithm, the components and the state as they are.
  if (afe != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_DeInit() : ZebAfe_DeInit failed");
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EFAIL;
  }
  // Another framework's init may create the algorithm again only once this
  // one is gone.
  const zebStatus algo = ZebAlgo_DeInit(handle);
  // Runs before the algorithm's result is looked at, so the controller is given free whether or
  // not that step succeeded.
  ZebAfe_Release(handle);
  if (algo != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_DeInit() : ZebAlgo_DeInit failed");
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EFAIL;
  }
  if (Zeb_ComponentDeInit(handle) != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_DeInit() : Zeb_ComponentDeInit failed");
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EFAIL;
  }
  // Reached only when every checked step succeeded. This is the state that Zeb_Close and a new
  // Zeb_Init require.
  ctx->mState = STATE_OPENED;
  LC_LOG(2, "Zeb_DeInit: %s -> DEINIT -> %s", Zeb_StateToStr(s), Zeb_StateToStr(ctx->mState));
  MM_CriticalSection_Leave(ctx->mStateLock);
  return ZEB_S_SUCCESS;
}

// Accepts an opened instance only, so an initialised one must go through Zeb_DeInit first. On
// success both blocks are freed and the caller's handle is dead.
zebStatus Zeb_Close(zebHandle handle) {
  LC_LOG(2, "Zeb_Close() : E");
  if (!context_ok(handle)) {
    LC_LOG(3, "Zeb_Close() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  if (ctx->mState != STATE_OPENED || ctx->bInitBusy != 0) {
    LC_LOG(3, "Zeb_Close() : ZEB in %d state", ctx->mState);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EINVALSTATE;
  }
  // Comes first among the releases: if the AFE refuses, the locks and the state are still intact
  // and the handle stays usable.
  if (ZebAfe_Close(handle) != ZEB_S_SUCCESS) {
    LC_LOG(3, "Zeb_Close() : ZebAfe_Close failed");
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EFAIL;
  }
  if (MM_CriticalSection_Release(ctx->mSensorLock) != 0) {
    LC_LOG(3, "Zeb_Close() : Sensor lock release failed");
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EFAIL;
  }
  ctx->mSensorLock = nullptr;
  ctx->mState = STATE_NONE;
  MM_CriticalSection_Leave(ctx->mStateLock);
  // The lock is left before it is destroyed, so nothing after this point may use it.
  if (MM_CriticalSection_Release(ctx->mStateLock) != 0) return ZEB_S_EFAIL;
  (void)MM_Signal_Release(ctx->mCallerLeftSignal);
  (void)MM_SignalQ_Release(ctx->mCallerLeftSignalQ);
  // A reference into the context, so the power call must come before the context is freed. It
  // replaces the request made in Zeb_Open with the sleep values from the settings.
  const zebConfigPower& pw = ctx->sFwkConfig.sPowerConfig;
  Zeb_SetPowerState(pw.nMipsSleepState, pw.nLatencySleepState, pw.nBwSleepState, pw.bEnabletImageSuspend);
  MM_FREE(ctx);
  MM_free_timg(handle, __FILE__, __LINE__);
  ZebDebugTraceDeInit();
  LC_LOG(2, "Zeb_Close() : X");
  return ZEB_S_SUCCESS;
}
