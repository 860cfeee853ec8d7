// The module methods and the framework methods of Vornic_Touch: each turns
// its wire handle into the framework instance, calls one framework
// operation and folds the framework's status into the remote one.
#include <cstring>

#include "Vornic_Touch.h"
#include "remote_session.h"
#include "touch_platform.h"
#include "vsl.h"
#include "vt_handles.h"
#include "zeb.h"

// The console's dispatcher.
zebStatus Zeb_HandleCommand(zebHandle handle, int32_t* result, const char* command, int commandLen, const int32_t* args,
                            int argsLen, char* output, int outputLen, uint32_t* outputUsed, uint8_t accessLevel);

namespace {

// A call's hold on its framework handle; the blocking calls (touch event,
// start and stop answers) say so.
using ZebHold = VtHandleHold<zebHandle>;

// Turns every framework status but success into EFAIL and logs the caller's text. A method whose
// host must tell one failure from another cannot use it, which is why
// Vornic_Touch_ZEB_GetTouchEvent tests its status itself.
int fold(zebStatus st, const char* failure) {
  if (st == ZEB_S_SUCCESS) return Vornic_TOUCH_S_SUCCESS;
  TOUCH_LOG(3, "%s", failure);
  return Vornic_TOUCH_S_EFAIL;
}

// Whether the framework is open and no further: only then can it close.
bool framework_opened(zebHandle z) {
  // The answer is a snapshot: once the lock is released another call may move the state on. The
  // caller must keep the framework alive meanwhile, through a hold or through a close it has
  // begun.
  zebHandle_bImg ctx = z->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  const bool opened = ctx->mState == STATE_OPENED;
  MM_CriticalSection_Leave(ctx->mStateLock);
  return opened;
}

// Closes the framework behind a closing handle, whose other calls have left
// but for the blocking ones. Outside STATE_OPENED nothing could wake those,
// and Zeb_Close refuses anyway: it is asked at once and nothing else changes.
// Inside it no call blocks: the engines opened on the framework close first
// (each with its use cases), then the framework once every call has left.
int close_framework(Vornic_Touch_ZEB_HANDLE pZeb, zebHandle z) {
  // The state is read a second time although Vornic_Touch_ZEB_CloseSys has just tested it, because
  // an init may have finished between that test and the moment the number began closing.
  if (framework_opened(z)) {
    uint32_t engines[VT_HANDLE_SLOTS];
    // The engines' numbers are copied out first, since each close below changes the table they
    // come from.
    const uint32_t n = VtHandle_Children(pZeb, VT_HANDLE_AUE, engines, VT_HANDLE_SLOTS);
    for (uint32_t i = 0; i < n; ++i) (void)Vornic_Touch_AUE_CloseSys(0, engines[i]);
    // Room for one entry is enough, as the question is only whether an engine is left. If so the
    // framework stays, because closing it would pull the ground from under that engine, and the
    // caller puts the number back into service.
    if (VtHandle_Children(pZeb, VT_HANDLE_AUE, engines, 1) != 0) {
      TOUCH_LOG(3, "Zeb_Close failed: an engine on the framework did not close");
      return Vornic_TOUCH_S_EFAIL;
    }
    // Reached only in STATE_OPENED, where the remaining calls are able to leave. In another state
    // a blocked fetch might not return, and the wait would hang the close.
    VtHandle_WaitIdle(pZeb);
  }
  // In the opened case the framework is now idle and without engines. In the other case this call
  // is expected to be refused, and the refusal becomes EFAIL.
  return fold(Zeb_Close(z), "Zeb_Close failed");
}

// The framework's state, read under its state lock while its number is
// held; *known is false when the number finds nothing.
StateType framework_state(Vornic_Touch_ZEB_HANDLE pZeb, bool* known) {
  // The hold ends with this function. That matters to framework_down, whose later close waits for
  // the holds on the same number and would wait for its own if this one were still open.
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_close");
  zebHandle z = hold.get();
  *known = z != nullptr;
  // STATE_NONE is only a filler here; the caller has to look at *known before it trusts the state.
  if (z == nullptr) return STATE_NONE;
  zebHandle_bImg ctx = z->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  const StateType s = ctx->mState;
  MM_CriticalSection_Leave(ctx->mStateLock);
  return s;
}

// A framework of a closing session goes down the way its host would take it:
// stop when it runs, de-init when initialised, close.
void framework_down(Vornic_Touch_ZEB_HANDLE pZeb) {
  // The path depends on the state found: a running framework gets stop, de-init and close, one in
  // STATE_INIT or STATE_STOPPED skips the stop, and one in STATE_OPENED is only closed. The
  // results are dropped because close_session counts afterwards what is left.
  bool known = false;
  StateType s = framework_state(pZeb, &known);
  if (!known) return;
  // Running is defined by exclusion: any state outside these three gets a stop, including those in
  // transition.
  if (s != STATE_OPENED && s != STATE_INIT && s != STATE_STOPPED) {
    (void)Vornic_Touch_ZEB_Stop(0, pZeb);
    // The state is read again because the stop may have failed or the number may have gone. In the
    // latter case the two calls below find no framework and do nothing.
    s = framework_state(pZeb, &known);
  }
  if (s != STATE_OPENED) (void)Vornic_Touch_ZEB_DeInit(0, pZeb);
  (void)Vornic_Touch_ZEB_CloseSys(0, pZeb);
}

// Closes what the session opened: its engines (each with its use cases and
// their registry slots), then its frameworks. Returns how many of its
// handles stay live.
uint32_t close_session(uint32_t session) {
  // One array serves all the queries in turn, so each list must be used up before the next query
  // overwrites it.
  uint32_t hs[VT_HANDLE_SLOTS];
  uint32_t n = VtHandle_OfSession(session, VT_HANDLE_AUE, hs, VT_HANDLE_SLOTS);
  TOUCH_LOG(1, "Vornic_Touch_close: session %u closes %u engines", session, n);
  for (uint32_t i = 0; i < n; ++i) (void)Vornic_Touch_AUE_CloseSys(0, hs[i]);
  // Asked only after the engines are closed. The frameworks' own close would take their engines
  // along as well, but by going first the engines are down before any framework is stopped.
  n = VtHandle_OfSession(session, VT_HANDLE_ZEB, hs, VT_HANDLE_SLOTS);
  TOUCH_LOG(1, "Vornic_Touch_close: session %u closes %u frameworks", session, n);
  for (uint32_t i = 0; i < n; ++i) framework_down(hs[i]);
  uint32_t left = 0;
  // Use cases are counted too, although none is closed directly: they go with their engine, so one
  // that is still live shows that its engine did not come down. Here hs is only scratch space and
  // the counts are what matter.
  for (const VtHandleKind k : {VT_HANDLE_ZEB, VT_HANDLE_AUE, VT_HANDLE_UC}) {
    left += VtHandle_OfSession(session, k, hs, VT_HANDLE_SLOTS);
  }
  return left;
}

}  // namespace

extern "C" {

// Writes nothing to *handle, and the methods below ignore the remote handle they receive. What
// belongs to a client is tracked by its session id instead.
int Vornic_Touch_open(const char* uri, remote_handle64* handle) {
  (void)uri;
  (void)handle;
  (void)VSL_mem_set_grow_size(4096, 4096);
  TOUCH_LOG(1, "Loading %s skel", gsZebVersionStrings.szSkelInfo);
  return Vornic_TOUCH_S_SUCCESS;
}

// Cleans up after a client, including one that ended without closing its engines and frameworks.
// Success means that no handle of its session is left.
int Vornic_Touch_close(remote_handle64 handle) {
  (void)handle;
  TOUCH_LOG(1, "Closing %s skel", gsZebVersionStrings.szSkelInfo);
  // The closing client is the one whose call this is; a thread that serves
  // no client has opened nothing of its own.
  const uint32_t session = remote_session_client_id();
  // Session 0 stands for a thread without a client, so there is nothing to look up and the close
  // succeeds at once.
  if (session == 0) return Vornic_TOUCH_S_SUCCESS;
  // No number the session could still be handed survives its close.
  const bool marked = VtHandle_SessionClosing(session, true);
  const uint32_t left = close_session(session);
  // The mark is lifted only when this call managed to set it, and only after the leftovers are
  // counted, so that no new handle appears between the closing and the count.
  if (marked) (void)VtHandle_SessionClosing(session, false);
  if (left != 0) {
    TOUCH_LOG(3, "Vornic_Touch_close: %u handles of session %u did not close", left, session);
    return Vornic_TOUCH_S_EFAIL;
  }
  return Vornic_TOUCH_S_SUCCESS;
}

// Opens a framework and gives the host its number. It is registered with parent 0, being the top
// of the tree: engines hang under frameworks and use cases under engines.
int Vornic_Touch_ZEB_OpenSys(remote_handle64, Vornic_Touch_ZEB_OPEN_PARAMS* pOpenParam,
                             Vornic_Touch_ZEB_HANDLE* ppZeb) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Open: Enter");
  zebOpenParams op{};
  // The wire structure is copied byte for byte, so it must have the layout of zebOpenParams and be
  // at least as large. A change to either structure has to be made in both.
  memcpy(&op, pOpenParam, sizeof op);
  zebHandle z = nullptr;
  int r = Vornic_TOUCH_S_SUCCESS;
  // A success status without an instance is treated as a failure, so that a null pointer is not
  // registered.
  if (Zeb_Open(&op, &z) != ZEB_S_SUCCESS || z == nullptr) {
    TOUCH_LOG(3, "Zeb_Open failed");
    r = Vornic_TOUCH_S_EFAIL;
  } else {
    *ppZeb = VtHandle_Put(VT_HANDLE_ZEB, z, 0);
    if (*ppZeb == 0) {
      // No number to give the host: the instance could never be closed.
      TOUCH_LOG(3, "Zeb_Open failed");
      (void)Zeb_Close(z);
      r = Vornic_TOUCH_S_EFAIL;
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Open: Exit with ZEB handle 0x%x", *ppZeb);
  return r;
}

// Closes in two steps: a quick look at the state under an ordinary hold, then the real close,
// which stops new calls and waits. A host that closes too early thus gets its refusal without
// disturbing a framework at work.
int Vornic_Touch_ZEB_CloseSys(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Close E");
  {
    // A framework that is not merely opened refuses the close: it is asked
    // at once, without waiting for the calls in flight or refusing new ones.
    // (Zeb_Close itself is not asked here: a de-init finishing meanwhile
    // would let it free the framework under the calls in flight.)
    const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_CloseSys");
    // The hold lives only inside this block and must be gone before the close begins below, which
    // waits for ordinary holds and would otherwise wait for this one.
    const bool opened = hold.get() != nullptr && framework_opened(hold.get());
    if (!opened) {
      if (hold.get() != nullptr) TOUCH_LOG(3, "Zeb_Close failed");
      TOUCH_LOG(1, "Vornic_Touch_ZEB_Close X");
      return Vornic_TOUCH_S_EFAIL;
    }
  }
  zebHandle z = static_cast<zebHandle>(VtHandle_BeginClose(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_CloseSys"));
  int r = Vornic_TOUCH_S_EFAIL;
  // The number can have started closing in another call since the block above; z is then null and
  // this call returns EFAIL without touching the framework.
  if (z != nullptr) {
    r = close_framework(pZeb, z);
    // Success retires the number; a refusal puts it back into service, so the host can bring the
    // framework to STATE_OPENED and close it again.
    VtHandle_EndClose(pZeb, r == Vornic_TOUCH_S_SUCCESS);
  }
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Close X");
  return r;
}

int Vornic_Touch_ZEB_Init(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, Vornic_Touch_ZEB_INIT_PARAMS* pInitParam) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Init E");
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_Init");
  zebHandle z = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (z != nullptr) {
    // The single field travels both ways: it goes in with the host's value and is written back
    // after the call, whether or not the init succeeded. With an unknown number it stays as the
    // host sent it.
    zebInitParams ip{pInitParam->dummy};
    r = fold(Zeb_Init(z, &ip), "Zeb_Init failed");
    pInitParam->dummy = ip.nDummy;
  }
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Init X");
  return r;
}

// Leaves the number valid, so the framework can be closed afterwards. The hold is an ordinary one,
// and a close that begins meanwhile waits until this de-init has returned.
int Vornic_Touch_ZEB_DeInit(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_DeInit E");
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_DeInit");
  zebHandle z = hold.get();
  return z == nullptr ? Vornic_TOUCH_S_EFAIL : fold(Zeb_DeInit(z), "Zeb_DeInit failed");
}

int Vornic_Touch_ZEB_SetParams(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb,
                               const Vornic_Touch_ZEB_CONFIG_PARAMS* pConfigProp, uint32_t* nSubPktErrorBitmap) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SetParams called");
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_SetParams");
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  // The packet refers to the host's bytes without copying them. The error bitmap is handed
  // straight to the framework; this method does not set it when the number is unknown.
  zebSetParams sp{pConfigProp->pConfigPkt, pConfigProp->pConfigPktLen};
  return fold(Zeb_SetParams(z, &sp, nSubPktErrorBitmap), "Zeb_SetParams failed");
}

int Vornic_Touch_ZEB_GetConfigProperty(remote_handle64, Vornic_Touch_ZEB_HANDLE, Vornic_Touch_ZEB_CONFIG_PARAMS*,
                                       Vornic_Touch_STATUS*) {
  // Reading a configuration back is not offered: the number is not even looked up, and neither
  // output is written.
  return Vornic_TOUCH_S_EUNSUPPORTED;
}

int Vornic_Touch_ZEB_Start(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Start called");
  // The final true marks the hold as blocking, since the start waits for its answer. A close then
  // does not wait for it while the state may still keep it from returning.
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_Start", true);
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  (void)touch_trax_send_data("ZEB_START_CMD_RECEIVED: ENTER; ID : %d", 0);
  return fold(Zeb_Start(z), "Zeb_Start failed");
}

int Vornic_Touch_ZEB_Stop(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Stop called");
  // Marked as blocking for the same reason as the start. framework_down relies on this method to
  // bring a running framework to a state where it can be de-initialised.
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_Stop", true);
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  (void)touch_trax_send_data("ZEB_STOP_CMD_RECEIVED: ENTER; ID : %d", 0);
  return fold(Zeb_Stop(z), "Zeb_Stop failed");
}

int Vornic_Touch_ZEB_SetTTW(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, Vornic_Touch_ZEB_TTW_MASK AUETTW_mask) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SetTTW E");
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_SetTTW");
  zebHandle z = hold.get();
  // The framework takes an 8-bit mask, so higher bits of the wire value are dropped: 0x1FF arrives
  // as 0xFF.
  const int r = z == nullptr ? Vornic_TOUCH_S_EFAIL
                             : fold(Zeb_SetTTW(z, static_cast<uint8_t>(AUETTW_mask & 0xFFu)), "Zeb_SetTTW failed");
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SetTTW X");
  return r;
}

int Vornic_Touch_ZEB_GetLogBufSize(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, int32_t* pBufSizeTotal) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_GetLogBufSize called");
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_GetLogBufSize");
  zebHandle z = hold.get();
  int r = Vornic_TOUCH_S_EFAIL;
  if (z != nullptr) {
    // Starts at 0, so a framework that fails without reporting a size gives the host 0. The wire
    // field is signed, and a total above 0x7FFFFFFF is cut to that value because it would
    // otherwise read as negative.
    uint32_t total = 0;
    r = fold(Zeb_GetLogBufSize(z, &total), "Zeb_GetLogBufSize failed");
    *pBufSizeTotal = static_cast<int32_t>(total > 0x7FFFFFFFu ? 0x7FFFFFFFu : total);
  }
  TOUCH_LOG(1, "Vornic_Touch_ZEB_GetLogBufSize returned");
  return r;
}

int Vornic_Touch_ZEB_SetLogMask(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, int32_t nLogMask) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SetLogMask called");
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_SetLogMask");
  zebHandle z = hold.get();
  // The wire type is signed but the mask is a set of bits; the cast keeps them all, so -1 becomes
  // 0xFFFFFFFF with every bit set.
  const int r = z == nullptr ? Vornic_TOUCH_S_EFAIL
                             : fold(Zeb_SetLogMask(z, static_cast<uint32_t>(nLogMask)), "Zeb_SetLogMask failed");
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SetLogMask returned %d", r);
  return r;
}

int Vornic_Touch_ZEB_ToggleLogging(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, uint8_t enableLoggingFlag) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_ToggleLogging E: Called with flag %d", enableLoggingFlag);
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_ToggleLogging");
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  const int r =
      fold(Zeb_ToggleLogging(z, enableLoggingFlag), "[Vornic_Touch_ZEB_ToggleLogging]: Zeb_ToggleLogging() failed!");
  // The exit line appears only on success, since fold has already logged a failure. The flag is
  // passed on as it came and not reduced to 0 or 1.
  if (r == Vornic_TOUCH_S_SUCCESS) TOUCH_LOG(1, "[Vornic_Touch_ZEB_ToggleLogging]: X");
  return r;
}

int Vornic_Touch_ZEB_FlushLog(remote_handle64, Vornic_Touch_ZEB_HANDLE, Vornic_Touch_ZEB_LOG_FLUSH_INFO*) {
  // Succeeds without looking up the number or filling in the flush info, so the host must not read
  // a result from that structure.
  return Vornic_TOUCH_S_SUCCESS;
}

int Vornic_Touch_ZEB_GetTouchEvent(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, Vornic_Touch_ZEB_EVENT* pEvent,
                                   Vornic_Touch_ZEB_LOG_INFO* pLogInfo) {
  // A touch event may be long in coming, so the hold is marked as blocking and a close does not
  // wait for it until the framework is in STATE_OPENED.
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_GetTouchEvent", true);
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  // Cleared before the call, so the two presence flags read as absent unless the framework sets
  // them.
  zebEvent ev{};
  const zebStatus st = Zeb_GetTouchEvent(z, &ev);
  // This status keeps its own wire value because it tells the host's fetch loop to end, whereas
  // EFAIL reports an error. It is logged at the level of ordinary messages for the same reason.
  if (st == ZEB_S_EINVALSTATE) {
    TOUCH_LOG(1, "Zeb_GetTouchEvent returned EXIT");
    return Vornic_TOUCH_S_EINVALSTATE;
  }
  if (st != ZEB_S_SUCCESS) {
    TOUCH_LOG(3, "Zeb_GetTouchEvent returned Failure");
    return Vornic_TOUCH_S_EFAIL;
  }
  // Without log info pLogInfo is not written at all, so the host must look at the event's
  // sLogInfoPresent before it uses the address or size.
  if (ev.sLogInfoPresent) {
    pLogInfo->nLogBufferAppsAddr = ev.sLogEventInfo.pBufMem;
    pLogInfo->nLogBufferSize = static_cast<uint32_t>(ev.sLogEventInfo.pBufMemLen);
  }
  pEvent->sLogInfoPresent = ev.sLogInfoPresent ? 1 : 0;
  // The touch record is copied as raw bytes, so the two types have to match. The assertion catches
  // a difference in size when compiling, but not fields that were swapped or reordered.
  static_assert(sizeof(pEvent->sTouchEvent) == sizeof(ev.sTouchEvent));
  memcpy(&pEvent->sTouchEvent, &ev.sTouchEvent, sizeof ev.sTouchEvent);
  // The sensor arrays are copied only when present, by the size of the framework's arrays, so the
  // wire arrays must be at least as large. Otherwise the flag is 0 and their old content stays.
  if (ev.sSensorDataPresent) {
    pEvent->sSensorDataPresent = 1;
    memcpy(pEvent->sSensorData.ROI, ev.sSensorData.ROI, sizeof ev.sSensorData.ROI);
    memcpy(pEvent->sSensorData.accelBuffer, ev.sSensorData.accelBuffer, sizeof ev.sSensorData.accelBuffer);
  } else {
    pEvent->sSensorDataPresent = 0;
  }
  (void)touch_trax_send_data("ZEB_GET_TOUCH_EVENT: EXIT; ID : %d", ev.sTouchEvent.frameID);
  return Vornic_TOUCH_S_SUCCESS;
}

int Vornic_Touch_ZEB_DownloadFirmware(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, const uint8_t* fw_image,
                                      int fw_size) {
  static const char kName[] = "Vornic_Touch_ZEB_DownloadFirmware";
  // The address is cut to 32 bits for the log line only; the download below uses the full pointer.
  TOUCH_LOG(1, "%s: received with image addr 0x%x, size:%x", kName,
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fw_image)), fw_size);
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, kName);
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  // The descriptor points at the host's image without copying it, and the descriptor itself exists
  // only until this method returns.
  zeb_Talo_FW fw{fw_image, static_cast<uint32_t>(fw_size)};
  if (Zeb_TaloFirmwareDownload(z, &fw) != ZEB_S_SUCCESS) {
    TOUCH_LOG(3, "%s: failed!", kName);
    return Vornic_TOUCH_S_EFAIL;
  }
  return Vornic_TOUCH_S_SUCCESS;
}

int Vornic_Touch_ZEB_Debug_ReadAfeReg(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, uint16_t nReadStartAddr,
                                      uint16_t nReadSize, uint16_t* readBuffer, int readBufferLen) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Debug_ReadAfeReg E");
  int r = Vornic_TOUCH_S_EFAIL;
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_Debug_ReadAfeReg");
  zebHandle z = hold.get();
  if (z != nullptr) {
    // The 16-bit count is widened to int, so the comparison is signed and a negative buffer length
    // is refused even for a read of 0. A buffer of exactly the requested size is enough.
    if (nReadSize > readBufferLen) {
      TOUCH_LOG(3, "Read buffer not enough size. ReadSize:%d, BufferSize:%d", nReadSize, readBufferLen);
    } else {
      r = fold(Zeb_Debug_ReadAfeReg(z, nReadStartAddr, nReadSize, readBuffer), "Zeb_Debug_ReadAfeReg failed");
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Debug_ReadAfeReg X with ret %d", r);
  return r;
}

int Vornic_Touch_ZEB_Debug_WriteAfeReg(remote_handle64, Vornic_Touch_ZEB_HANDLE pZeb, uint16_t nWriteStartAddr,
                                       uint16_t nWriteSize, const uint16_t* writeBuffer, int writeBufferLen) {
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Debug_WriteAfeReg E");
  int r = Vornic_TOUCH_S_EFAIL;
  const ZebHold hold(VT_HANDLE_ZEB, pZeb, "Vornic_Touch_ZEB_Debug_WriteAfeReg");
  zebHandle z = hold.get();
  if (z != nullptr) {
    // The same test as for reading, but here it keeps the framework from reading past the end of
    // the host's data.
    if (nWriteSize > writeBufferLen) {
      TOUCH_LOG(3, "Write buffer not enough size. WriteSize:%d, BufferSize:%d", nWriteSize, writeBufferLen);
    } else {
      // The framework's signature takes a mutable buffer, hence the const_cast on the host's const
      // data.
      r = fold(Zeb_Debug_WriteAfeReg(z, nWriteStartAddr, nWriteSize, const_cast<uint16_t*>(writeBuffer)),
               "Zeb_Debug_WriteAfeReg failed");
    }
  }
  TOUCH_LOG(1, "Vornic_Touch_ZEB_Debug_WriteAfeReg X");
  return r;
}

int Vornic_Touch_ZEB_SendCommand(remote_handle64, Vornic_Touch_ZEB_HANDLE pZEB, int32_t* result, const char* command,
                                 int commandLen, const int32_t* args, int argsLen, uint32_t* outputUsed, char* output,
                                 int outputLen, uint8_t accessLevel) {
  static const char kName[] = "Vornic_Touch_ZEB_SendCommand";
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SendCommand E");
  const ZebHold hold(VT_HANDLE_ZEB, pZEB, kName);
  zebHandle z = hold.get();
  if (z == nullptr) return Vornic_TOUCH_S_EFAIL;
  // The console reads a zero-terminated name; the wire carries a counted one.
  if (command == nullptr || commandLen <= 0 || memchr(command, '\0', static_cast<size_t>(commandLen)) == nullptr) {
    // The terminator has to lie within the counted bytes: "help" sent with length 4 is refused,
    // with length 5 it passes. This also has to come before the log line below, whose %s reads up
    // to the zero.
    return Vornic_TOUCH_S_EFAIL;
  }
  TOUCH_LOG(1, "%s: command: %s, length = %d", kName, command, commandLen);
  // The result, the output text and its used length are passed through to the console, which fills
  // them in. Nothing is written to them when the number or the command was refused above.
  const zebStatus st =
      Zeb_HandleCommand(z, result, command, commandLen, args, argsLen, output, outputLen, outputUsed, accessLevel);
  const int r = fold(st, "Zeb_HandleCommand failed");
  TOUCH_LOG(1, "Vornic_Touch_ZEB_SendCommand X");
  return r;
}

int Vornic_Touch_ZEB_SetInputEvent(remote_handle64, Vornic_Touch_ZEB_HANDLE pZEB,
                                   const Vornic_Touch_ZEB_INPUT_EVENT* pInputEvent) {
  static const char kName[] = "Vornic_Touch_ZEB_SetInputEvent";
  TOUCH_LOG(1, "%s: E", kName);
  int r = Vornic_TOUCH_S_EFAIL;
  const ZebHold hold(VT_HANDLE_ZEB, pZEB, kName);
  zebHandle z = hold.get();
  if (z != nullptr) {
    // The three wire numbers are cast to the framework's enums as they are; no range is tested in
    // this method.
    zebInputEvent ev{static_cast<zebInputEventID>(pInputEvent->eventId),
                     static_cast<zebUsbState>(pInputEvent->usbState),
                     static_cast<zebHdmiState>(pInputEvent->hdmiState)};
    if (Zeb_SetInputEvent(z, &ev) == ZEB_S_SUCCESS) {
      r = Vornic_TOUCH_S_SUCCESS;
    } else {
      TOUCH_LOG(3, "%s: failed", kName);
    }
  }
  TOUCH_LOG(1, "%s: X (%d)", kName, r);
  return r;
}

}  // extern "C"
