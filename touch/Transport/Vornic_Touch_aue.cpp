// The use-case engine methods of Vornic_Touch: each turns its wire handle
// into the engine or use case, calls one engine operation and folds the
// result (engine failures 1, model-buffer registry failures 4).
#include <cstring>
#include <mutex>

#include "Vornic_Touch.h"
#include "aueInf.h"
#include "remote_heap.h"
#include "touch_platform.h"
#include "vsl.h"
#include "vt_handles.h"

namespace {

using AueHold = VtHandleHold<AueHandle>;
using UcHold = VtHandleHold<AueUcHandle>;

// The engine's lifecycle (init, de-init, close) and its use cases' (init,
// de-init) take no lock of their own: one of them runs at a time.
std::mutex gLifecycle;

// Room that AueGetEvent writes for a use case.
int event_size(AueUsrCaseId uc) {
  // An id other than these two yields 0, so Vornic_Touch_AUE_GetEvent's length test then turns
  // away only a negative length and leaves the judgement of the id to the engine.
  if (uc == AUE_UC_STROKE) return static_cast<int>(sizeof(StrokeEvent));
  if (uc == AUE_UC_BLOB) return static_cast<int>(sizeof(BlobEvent));
  return 0;
}

// The common shape of the methods that only name a use case.
int uc_call(Vornic_Touch_AUE_CS_HANDLE h, const char* name, const char* failure, int (*op)(AueUcHandle)) {
  // The caller passes the engine operation as a plain function pointer together with the two texts
  // to log, so the hold, the status folding and the enter and exit lines exist once for all the
  // start, stop and reset methods.
  TOUCH_LOG(1, "%s E", name);
  // The hold lasts until the function returns, which keeps a de-init from destroying the use case
  // while the operation runs. An unknown or closing number gives null and the call ends in EFAIL
  // without reaching the engine.
  const UcHold hold(VT_HANDLE_UC, h, name);
  int r = Vornic_TOUCH_S_EFAIL;
  if (hold.get() != nullptr) {
    // Every non-zero engine code becomes the same EFAIL; the host cannot tell them apart, and the
    // log line below names only the operation.
    r = op(hold.get()) == 0 ? Vornic_TOUCH_S_SUCCESS : Vornic_TOUCH_S_EFAIL;
    if (r != Vornic_TOUCH_S_SUCCESS) TOUCH_LOG(3, "%s", failure);
  }
  TOUCH_LOG(1, "%s X", name);
  return r;
}

// Same shape as uc_call for the operations that also name a symbol. The wire carries the id
// unsigned and the engine takes an int, so the bits pass unchanged: 7 stays 7, while 0xFFFFFFFF
// arrives as -1. No range is tested here.
int uc_symbol_call(Vornic_Touch_AUE_CS_HANDLE h, uint32_t symbol, const char* name, const char* failure,
                   int (*op)(AueUcHandle, int)) {
  TOUCH_LOG(1, "%s E", name);
  const UcHold hold(VT_HANDLE_UC, h, name);
  AueUcHandle u = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (u != nullptr) {
    r = op(u, static_cast<int>(symbol)) == 0 ? Vornic_TOUCH_S_SUCCESS : Vornic_TOUCH_S_EFAIL;
    if (r != Vornic_TOUCH_S_SUCCESS) TOUCH_LOG(3, "%s", failure);
  }
  TOUCH_LOG(1, "%s X", name);
  return r;
}

// Add and try: the engine reads one fixed-size record from the host's buffer.
int uc_data_call(Vornic_Touch_AUE_CS_HANDLE h, const uint8_t* data, int dataLen, size_t need, uint32_t* pSymbolId,
                 const char* name, const char* failure, int (*op)(AueUcHandle, void*, int*)) {
  // Nothing is written to *pSymbolId unless the engine succeeds, so after a failure the host must
  // go by the return value and ignore the id.
  TOUCH_LOG(1, "%s E", name);
  const UcHold hold(VT_HANDLE_UC, h, name);
  AueUcHandle u = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (u != nullptr) {
    // The sign is tested before the cast, because a length of -1 turned into size_t would be huge
    // and pass the comparison. A buffer longer than the record is accepted; a shorter one is
    // refused before the engine can read past its end.
    if (data == nullptr || dataLen < 0 || static_cast<size_t>(dataLen) < need) {
      TOUCH_LOG(3, "%s: buffer of %d bytes is shorter than its record (%d)", name, dataLen, static_cast<int>(need));
    } else {
      // The engine reports the id through an int, so a local takes it and is converted only once
      // the call has succeeded.
      int sym = 0;
      // The operation's signature wants a mutable pointer although the wire data is const, hence
      // the const_cast.
      if (op(u, const_cast<uint8_t*>(data), &sym) == 0) {
        *pSymbolId = static_cast<uint32_t>(sym);
        r = Vornic_TOUCH_S_SUCCESS;
      } else {
        TOUCH_LOG(3, "%s", failure);
      }
    }
  }
  TOUCH_LOG(1, "%s X", name);
  return r;
}

// Under gLifecycle: retires the use-case handles under the engine and ends
// its thread and use cases; their registry slots (and model buffers) go
// with them. When the engine cannot come down the handles take calls again.
int engine_down(Vornic_Touch_AUE_HANDLE aueHdl, AueHandle a) {
  // hs receives the wire numbers and ucs the matching engine pointers, index by index. Both are
  // needed later: the registry is cleared by pointer, the handle table by number.
  uint32_t hs[VT_HANDLE_SLOTS];
  void* ucs[VT_HANDLE_SLOTS];
  // The use-case numbers start closing before the engine is touched. In the other order a call
  // could still take hold of a use case that AueDeInit is destroying.
  const uint32_t n = VtHandle_BeginCloseChildren(aueHdl, VT_HANDLE_UC, hs, ucs, VT_HANDLE_SLOTS);
  const bool down = AueDeInit(a) == 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Only a successful de-init drops the registry slot. After a failed one the use case lives on
    // and still needs its model buffer. The pointer serves here just to find the slot, since the
    // use case behind it is already gone.
    if (down) (void)AueIonBufferPop(static_cast<AueUcHandle>(ucs[i]));
    // The second argument decides the number's fate: true retires it, false puts it back into
    // service.
    VtHandle_EndClose(hs[i], down);
  }
  // This is the engine's convention, 0 for success and 1 for failure, not a wire status; both
  // callers compare it with 0 and choose their own status.
  return down ? 0 : 1;
}

}  // namespace

extern "C" {

// Opens an engine on a framework and hands the host a number for it. The number is filed under
// zebHdl as its parent, and this link is what lets the framework's close find the engines it must
// close first.
int Vornic_Touch_AUE_OpenSys(remote_handle64, const Vornic_Touch_AUE_INTERFACE_VER* sAueInfVer,
                             Vornic_Touch_ZEB_HANDLE zebHdl, Vornic_Touch_AUE_HANDLE* aueHdl) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_OpenSys E");
  int r = Vornic_TOUCH_S_EFAIL;
  // The framework stays open while the engine is put under it.
  const VtHandleHold<zebHandle> hold(VT_HANDLE_ZEB, zebHdl, "Vornic_Touch_AUE_OpenSys");
  zebHandle z = hold.get();
  if (z != nullptr) {
    AueVer ver{static_cast<uint32_t>(sAueInfVer->major), static_cast<uint32_t>(sAueInfVer->minor)};
    AueHandle a = nullptr;
    // A success status with a null engine counts as a failure too, so a null pointer is not put
    // into the handle table.
    if (AueOpen(&ver, z, &a) != 0 || a == nullptr) {
      TOUCH_LOG(3, "AueOpen failed");
    } else if ((*aueHdl = VtHandle_Put(VT_HANDLE_AUE, a, zebHdl)) == 0) {
      // The table gave no number, and the 0 it returned is already in *aueHdl. The host would have
      // nothing to close the engine by, so it is closed again here.
      TOUCH_LOG(3, "AueOpen failed");
      (void)AueClose(a);
    } else {
      r = Vornic_TOUCH_S_SUCCESS;
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_OpenSys X");
  return r;
}

// Ends an engine for good: its number stops taking calls, its use cases go down with it, the
// waiting event fetches leave, and only then is the engine closed. A failure on the way gives the
// number back so that the host can try again.
int Vornic_Touch_AUE_CloseSys(remote_handle64, Vornic_Touch_AUE_HANDLE aueHdl) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_CloseSys E");
  // This comes before gLifecycle is taken, and the order matters. Closing waits for the calls in
  // flight that are not marked as blocking, and init, de-init and use-case init hold the engine's
  // number while they wait for that mutex. Taking the mutex first would leave both sides waiting
  // for each other.
  AueHandle a = static_cast<AueHandle>(VtHandle_BeginClose(VT_HANDLE_AUE, aueHdl, "Vornic_Touch_AUE_CloseSys"));
  int r = Vornic_TOUCH_S_EFAIL;
  if (a != nullptr) {
    const std::lock_guard<std::mutex> g(gLifecycle);
    // De-init wakes the event fetches still waiting; the records go once
    // they have left.
    if (engine_down(aueHdl, a) == 0) {
      // Waiting with the mutex held is possible because the calls still inside are event fetches,
      // and those do not take gLifecycle. If the engine did not come down the wait is skipped,
      // since nothing would have woken them.
      VtHandle_WaitIdle(aueHdl);
      if (AueClose(a) == 0) r = Vornic_TOUCH_S_SUCCESS;
    }
    if (r != Vornic_TOUCH_S_SUCCESS) TOUCH_LOG(3, "AueClose failed");
    // If the de-init worked but AueClose failed, the engine's number returns to service while its
    // use-case numbers stay retired.
    VtHandle_EndClose(aueHdl, r == Vornic_TOUCH_S_SUCCESS);
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_CloseSys X");
  return r;
}

int Vornic_Touch_AUE_Init(remote_handle64, Vornic_Touch_AUE_HANDLE aueHdl,
                          const Vornic_Touch_AUE_INIT_PARAMS* pParams) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_Init E");
  // The number is held first and the mutex taken second, the same order as in de-init and use-case
  // init. A close that starts meanwhile waits for this call to finish before it touches the
  // engine.
  const AueHold hold(VT_HANDLE_AUE, aueHdl, "Vornic_Touch_AUE_Init");
  AueHandle a = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (a != nullptr) {
    const std::lock_guard<std::mutex> g(gLifecycle);
    // The host chooses only the two line counts; the remaining two fields go in as 0.
    AueParam p{pParams->numTxLine, pParams->numRxLine, 0, 0};
    if (AueInit(a, &p) == 0) {
      r = Vornic_TOUCH_S_SUCCESS;
    } else {
      TOUCH_LOG(3, "AueInit failed! Tx = %d, Rx = %d", pParams->numTxLine, pParams->numRxLine);
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_Init X");
  return r;
}

// Takes the engine down but keeps its number, unlike the close, so the host can still initialise
// or close it afterwards. The numbers of its use cases are retired, and the host has to get new
// ones through Vornic_Touch_AUE_UcInit.
int Vornic_Touch_AUE_DeInit(remote_handle64, Vornic_Touch_AUE_HANDLE aueHdl) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_DeInit E");
  const AueHold hold(VT_HANDLE_AUE, aueHdl, "Vornic_Touch_AUE_DeInit");
  int r = Vornic_TOUCH_S_EFAIL;
  if (hold.get() != nullptr) {
    const std::lock_guard<std::mutex> g(gLifecycle);
    r = engine_down(aueHdl, hold.get()) == 0 ? Vornic_TOUCH_S_SUCCESS : Vornic_TOUCH_S_EFAIL;
    if (r != Vornic_TOUCH_S_SUCCESS) TOUCH_LOG(3, "AueDeInit failed");
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_DeInit X");
  return r;
}

// Waits for an event and delivers it in two parts: the record goes straight into the host's
// buffer, and the address and size of the use case's model buffer go into pBufInfo. On failure
// pUcId and pBufInfo are left as they were.
int Vornic_Touch_AUE_GetEvent(remote_handle64, Vornic_Touch_AUE_HANDLE aueHdl, Vornic_Touch_AUE_USE_CASE_ID nUcId,
                              uint32_t* pUcId, uint8_t* pAueEvent, int pAueEventLen,
                              Vornic_Touch_AUE_BUFFER_INFO* pBufInfo) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_GetEvent E");
  int r = Vornic_TOUCH_S_EFAIL;
  // Only the low byte of the wire value names the use case, so 0x101 is read as 1.
  // Vornic_Touch_AUE_UcInit cuts it the same way, and the two have to agree.
  const AueUsrCaseId uc = static_cast<AueUsrCaseId>(static_cast<uint32_t>(nUcId) & 0xFFu);
  // The final true marks this as a call that may block. A close does not wait for such calls at
  // first; it would otherwise wait for a fetch that only its own de-init can wake. It waits for
  // them after the de-init instead.
  const AueHold hold(VT_HANDLE_AUE, aueHdl, "Vornic_Touch_AUE_GetEvent", true);
  AueHandle a = hold.get();
  // A buffer too short for the record ends the call with EFAIL before the engine is asked to write
  // into it.
  if (a != nullptr && pAueEventLen >= event_size(uc)) {
    // The requested id is the starting value and the engine may put another one there. The
    // reported id and the buffer lookup both use this value, not the request.
    int got = uc;
    const int e = AueGetEvent(a, uc, &got, pAueEvent);
    if (e != 0) {
      // A wait woken by the end of detection is no error; a failed one the
      // engine has logged already.
      TOUCH_LOG(e == AUE_EBADPARAM ? 3 : 2, "AueGetEvent failed");
    } else {
      TOUCH_LOG(1, "AueGetEvent Success!");
      (void)touch_trax_send_data("AUE_TTW_EVENT_SEND: ENTER; ID : %d", 0);
      *pUcId = static_cast<uint32_t>(got);
      uint64_t apps = 0;
      int size = 0;
      // The event is already in the host's buffer: a use case without a
      // model buffer still delivers it, with an empty buffer record.
      if (AueIonBufferGetVapps(got, &apps, &size) != 0) {
        TOUCH_LOG(3, "AueIonBufferGetVapps failed");
        apps = 0;
        size = 0;
      }
      pBufInfo->nBufferAppsAddr = apps;
      // A negative size is reported as 0, because the unsigned wire field would turn -1 into
      // 4294967295.
      pBufInfo->nBufferSize = static_cast<uint32_t>(size < 0 ? 0 : size);
      r = Vornic_TOUCH_S_SUCCESS;
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_GetEvent X");
  return r;
}

// Does no cache work: it logs the address and length and reports success, without reading the
// buffer or testing the pointer.
int Vornic_Touch_AUE_FlushBuffer(remote_handle64, uint8_t* pBuf, int pBufferLen) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_FlushBuffer: flush buffer @0x%p with %d Bytes", static_cast<void*>(pBuf), pBufferLen);
  return Vornic_TOUCH_S_SUCCESS;
}

// Creates a use case, or finds the one that exists, and gives the host its number. An engine
// failure is EFAIL; running out of registry slots or handle numbers is ENOSWRES. Each failure
// after the engine's success undoes the steps already taken.
int Vornic_Touch_AUE_UcInit(remote_handle64, Vornic_Touch_AUE_USE_CASE_ID nUcId, Vornic_Touch_AUE_HANDLE aueHdl,
                            const Vornic_Touch_AUE_CONFIG_PARAMS* pParams, Vornic_Touch_AUE_CS_HANDLE* ppUcHdl) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcInit E with user case %d", static_cast<int>(nUcId));
  int r = Vornic_TOUCH_S_EFAIL;
  const AueUsrCaseId uc = static_cast<AueUsrCaseId>(static_cast<uint32_t>(nUcId) & 0xFFu);
  const AueHold hold(VT_HANDLE_AUE, aueHdl, "Vornic_Touch_AUE_UcInit");
  AueHandle a = hold.get();
  if (a != nullptr) {
    // The mutex covers everything from the engine's init to the new number. A de-init slipping in
    // between would not find the use case in the handle table and would leave its registry slot
    // behind.
    const std::lock_guard<std::mutex> g(gLifecycle);
    // The packet only points at the host's bytes and length; no copy is made here.
    AueCfgParamPkt pkt{pParams->pConfigPkt, pParams->pConfigPktLen};
    AueUcHandle u = nullptr;
    uint32_t known = 0;
    if (AueUcInit(uc, a, &pkt, &u) != 0 || u == nullptr) {
      // Nothing is registered under a handle the engine did not give.
      TOUCH_LOG(3, "AueUcInit failed");
    } else if ((known = VtHandle_Of(VT_HANDLE_UC, u, aueHdl)) != 0) {
      // The use case existed: one number and one registry slot serve it, or
      // a de-init through one number would leave the other naming nothing.
      *ppUcHdl = known;
      // Two inits of the same use case therefore return the same number, and one successful
      // de-init retires it for both holders.
      r = Vornic_TOUCH_S_SUCCESS;
    } else if (AueIonBufferPush(u, uc) != 0) {
      TOUCH_LOG(3, "AueIonBufferPush failed");
      // The host gets no handle for it, so the use case is undone.
      (void)AueUcDeInit(u);
      r = Vornic_TOUCH_S_ENOSWRES;
    } else if ((*ppUcHdl = VtHandle_Put(VT_HANDLE_UC, u, aueHdl)) == 0) {
      // By now the registry slot exists as well, so both it and the use case are undone, whereas a
      // failed push has only the use case to undo. The host finds 0 in *ppUcHdl.
      TOUCH_LOG(3, "Vornic_Touch_AUE_UcInit: no handle for the use case");
      (void)AueUcDeInit(u);
      (void)AueIonBufferPop(u);
      r = Vornic_TOUCH_S_ENOSWRES;
    } else {
      r = Vornic_TOUCH_S_SUCCESS;
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcInit X");
  return r;
}

int Vornic_Touch_AUE_UcDeInit(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcDeInit E");
  // Here the mutex comes before the closing of the number, the reverse of the engine's close. That
  // works because no call that holds a use-case number goes on to ask for gLifecycle, so waiting
  // for those calls cannot lock up.
  const std::lock_guard<std::mutex> g(gLifecycle);
  AueUcHandle u = static_cast<AueUcHandle>(VtHandle_BeginClose(VT_HANDLE_UC, ucHdl, "Vornic_Touch_AUE_UcDeInit"));
  int r = Vornic_TOUCH_S_EFAIL;
  if (u != nullptr) {
    // The engine's answer alone decides whether the number is retired; the registry's answer
    // affects only the status returned. A failed pop thus gives EFAIL even though the number is
    // gone.
    const bool gone = AueUcDeInit(u) == 0;
    r = gone ? Vornic_TOUCH_S_SUCCESS : Vornic_TOUCH_S_EFAIL;
    if (!gone) TOUCH_LOG(3, "AueUcDeInit failed");
    if (AueIonBufferPop(u) != 0) {
      TOUCH_LOG(3, "AueIonBufferPop failed");
      r = Vornic_TOUCH_S_EFAIL;
    }
    // A use case the engine destroyed leaves no number behind.
    VtHandle_EndClose(ucHdl, gone);
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcDeInit X");
  return r;
}

// More than a query: it also allocates the shared buffer that the model will be loaded through, so
// it has to succeed before Vornic_Touch_AUE_UcSetModel can work.
int Vornic_Touch_AUE_UcGetModelInfo(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t* modelSize,
                                    uint32_t* modelCnt, uint64_t* modelBufferAddr) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcGetModelInfo E");
  const UcHold hold(VT_HANDLE_UC, ucHdl, "Vornic_Touch_AUE_UcGetModelInfo");
  AueUcHandle u = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (u != nullptr) {
    AueModelInfo info{};
    if (AueUcGetModelSize(u, &info) != 0) {
      // No buffer is sized from a failed query.
      TOUCH_LOG(3, "AueUcGetModelInfo failed");
    } else {
      *modelSize = info.nModelSize;
      *modelCnt = info.nModelCnt;
      // The total is rounded up to whole 4096-byte pages: two models of 3000 bytes make 6000, and
      // 8192 are allocated. The product is taken in 64 bits, where two 32-bit factors plus 4095
      // cannot overflow.
      const uint64_t bytes = (static_cast<uint64_t>(info.nModelSize) * info.nModelCnt + 4095u) & ~uint64_t{4095u};
      // A zero size or count gives 0 bytes and is refused. The upper limit protects the cast to
      // int, so the largest size passed on is 0x7FFFF000.
      if (bytes == 0 || bytes > 0x7FFFFFFFu || AueIonBufferAlloc(u, static_cast<int>(bytes), modelBufferAddr) != 0) {
        TOUCH_LOG(3, "AueIonBufferAlloc failed");
        // The host already has the size and count at this point, but without a success status it
        // must not use the buffer address.
        r = Vornic_TOUCH_S_ENOSWRES;
      } else {
        r = Vornic_TOUCH_S_SUCCESS;
      }
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcGetModelInfo X");
  return r;
}

// The model bytes in the call itself are ignored. The model is taken from the buffer that
// Vornic_Touch_AUE_UcGetModelInfo allocated, which the host must have filled before; only the
// count comes from this call.
int Vornic_Touch_AUE_UcSetModel(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, const uint8_t*, int,
                                uint32_t nModelCnt) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcSetModel E");
  const UcHold hold(VT_HANDLE_UC, ucHdl, "Vornic_Touch_AUE_UcSetModel");
  AueUcHandle u = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (u != nullptr) {
    uint32_t dsp = 0;
    // A registry slot without a buffer has DSP address 0: nothing to point at.
    if (AueIonBufferGetVxdsp(u, &dsp) != 0 || dsp == 0) {
      TOUCH_LOG(3, "AueIonBufferGetVxdsp failed");
    } else {
      // The DSP address becomes memory only through the remote heap's table,
      // for the size the registry mapped.
      uint32_t size = 0;
      // The entry must match both the use case and the address, so a size belonging to another use
      // case is not picked up. Without a match the size stays 0, no pointer is asked for, and the
      // call fails below.
      for (int i = 0; i < AUE_ION_ENTRIES; ++i) {
        const IonMemType e = AueIonBufferEntry(i);
        if (e.ucHdl == u && e.Vxdsp == dsp) size = e.nSize;
      }
      void* model = size != 0 ? remote_heap_dsp_ptr(dsp, size) : nullptr;
      TOUCH_LOG(1, "Vornic_Touch_AUE_UcSetModel: modelBuf = 0x%x, size %u", dsp, size);
      // The host's count is passed on unchanged, and the first field is left at 0 because the call
      // carries no size.
      AueModelInfo info{0, nModelCnt, model};
      if (model == nullptr) {
        TOUCH_LOG(3, "Vornic_Touch_AUE_UcSetModel: model buffer 0x%x is not mapped", dsp);
      } else if (AueUcSetModel(u, &info) != 0) {
        TOUCH_LOG(3, "AueUcSetModel failed");
      } else {
        r = Vornic_TOUCH_S_SUCCESS;
      }
    }
  }
  TOUCH_LOG(1, "Vornic_ZEB_Touch_AueUcSetModel X");
  return r;
}

int Vornic_Touch_AUE_UcStartDetect(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl) {
  return uc_call(ucHdl, "Vornic_Touch_AUE_UcStartDetect", "AueUcStartDetect failed", AueUcStartDetect);
}
// An event fetch waiting in Vornic_Touch_AUE_GetEvent can be woken when detection ends; it then
// returns EFAIL to its caller without having delivered an event.
int Vornic_Touch_AUE_UcStopDetect(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl) {
  return uc_call(ucHdl, "Vornic_Touch_AUE_UcStopDetect", "AueUcStopDetect failed", AueUcStopDetect);
}
int Vornic_Touch_AUE_UcStartTrng(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl) {
  return uc_call(ucHdl, "Vornic_Touch_AUE_UcStartTrng", "AueUcStartTrng failed", AueUcStartTrng);
}
int Vornic_Touch_AUE_UcStopTrng(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl) {
  return uc_call(ucHdl, "Vornic_Touch_AUE_UcStopTrng", "AueUcStopTrng failed", AueUcStopTrng);
}
int Vornic_Touch_AUE_UcResetTrng(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl) {
  return uc_call(ucHdl, "Vornic_Touch_AUE_UcResetTrng", "AueUcResetTrng failed", AueUcResetTrng);
}

// Repeats the shape of uc_call by hand because its operation needs the parameter packet besides
// the use case. It does not take gLifecycle; holding the number is what keeps the use case alive.
int Vornic_Touch_AUE_UcSetParam(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl,
                                const Vornic_Touch_AUE_CONFIG_PARAMS* pParams) {
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcSetParam E");
  const UcHold hold(VT_HANDLE_UC, ucHdl, "Vornic_Touch_AUE_UcSetParam");
  AueUcHandle u = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (u != nullptr) {
    AueCfgParamPkt pkt{pParams->pConfigPkt, pParams->pConfigPktLen};
    r = AueUcSetParam(u, &pkt) == 0 ? Vornic_TOUCH_S_SUCCESS : Vornic_TOUCH_S_EFAIL;
    if (r != Vornic_TOUCH_S_SUCCESS) TOUCH_LOG(3, "AueUcSetParam failed");
  }
  TOUCH_LOG(1, "Vornic_Touch_AUE_UcSetParam X");
  return r;
}

// The host's buffer must hold at least one StrokeTrngData. The trailing output buffer is part of
// the wire signature but is not written, so the host finds it unchanged.
int Vornic_Touch_AUE_UcAddSymbol(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, const uint8_t* pTrngData,
                                 int pTrngDataLen, uint32_t* pSymbolId, uint8_t*, int) {
  return uc_data_call(ucHdl, pTrngData, pTrngDataLen, sizeof(StrokeTrngData), pSymbolId, "Vornic_Touch_AUE_UcAddSymbol",
                      "AueUcAddSymbol failed", AueUcAddSymbol);
}

// Differs from adding a symbol in the record it demands, a whole StrokesTouchTrajectory, and in
// the engine operation. The id written on success is the one the engine reports.
int Vornic_Touch_AUE_UcTrySymbol(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, const uint8_t* pDetectData,
                                 int pDetectDataLen, uint32_t* pSymbolId) {
  return uc_data_call(ucHdl, pDetectData, pDetectDataLen, sizeof(StrokesTouchTrajectory), pSymbolId,
                      "Vornic_Touch_AUE_UcTrySymbol", "AueUcTrySymbol failed", AueUcTrySymbol);
}

// As with adding, the trailing output buffer stays untouched; the id and the status are all that
// matter here.
int Vornic_Touch_AUE_UcDelSymbol(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t nSymbolId, uint8_t*, int) {
  return uc_symbol_call(ucHdl, nSymbolId, "Vornic_Touch_AUE_UcDelSymbol", "AueUcDelSymbol failed", AueUcDelSymbol);
}
int Vornic_Touch_AUE_UcDisableSymbol(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t nSymbolId) {
  return uc_symbol_call(ucHdl, nSymbolId, "Vornic_Touch_AUE_UcDisableSymbol", "AueUcDisableSymbol failed",
                        AueUcDisableSymbol);
}
int Vornic_Touch_AUE_UcEnableSymbol(remote_handle64, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t nSymbolId) {
  return uc_symbol_call(ucHdl, nSymbolId, "Vornic_Touch_AUE_UcEnableSymbol", "AueUcEnableSymbol failed",
                        AueUcEnableSymbol);
}

}  // extern "C"
