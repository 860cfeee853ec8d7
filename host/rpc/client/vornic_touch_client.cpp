/*
 * Packs typed calls into the remote interface's wire form and enters the engine's skeleton
 * directly, in the same process. A method wrapper fills an In with scalars at fixed offsets,
 * call() adds the buffers and the scalars word, and vtc_invoke() swaps the caller's session number
 * for the engine's handle and sets the privilege level and client around the call. Results come
 * back in a local byte array and are copied out after success. The session table, guarded by one
 * mutex, links these steps: a session must be opened before its number carries a level, and
 * closing it frees its slot.
 */
#include "vornic_touch_client.h"

#include <cstring>
#include <initializer_list>
#include <mutex>

#include "remote_session.h"

namespace {

// Client sessions, as the remote-call framework keeps them: the number the
// caller holds, the handle the engine's open gave, and whether the session
// was opened as privileged. The framework grants a session's level to every
// call made on it; here the client enters the skeleton itself, so it tells
// the engine side around each call.
struct Session {
  remote_handle64 id;
  remote_handle64 engine;
  bool privileged;
  bool known;
};
// Opens beyond this many live sessions fail with Vornic_TOUCH_S_ENOSWRES.
constexpr int kMaxSessions = 16;
std::mutex s_sessionLock;
Session s_sessions[kMaxSessions] = {};
// Last number handed out, guarded by s_sessionLock. It counts upwards instead of reusing slot
// indexes, so a stale number does not match the slot's next owner. Numbers with zero low 32 bits
// are skipped: after 0xFFFFFFFF comes 0x100000001.
remote_handle64 s_lastId = 0;

// The session of `h`; an unknown number goes to the engine as it is, unprivileged.
Session lookup(remote_handle64 h) {
  // The session is returned by value, so the lock is released before the skeleton is entered and a
  // long call does not block other sessions.
  std::lock_guard<std::mutex> g(s_sessionLock);
  // An id of 0 marks a free slot; without that test, h = 0 would match the first empty entry.
  for (const Session& s : s_sessions)
    if (s.id != 0 && s.id == h) return s;
  return Session{h, h, false, false};
}

}  // namespace

// Enters the skeleton with the session and its level in force for this call
// only. A number that is no open session's serves no session.
int vtc_invoke(remote_handle64 h, uint32_t scalars, remote_arg* args) {
  const Session s = lookup(h);
  // The earlier level and client are kept and put back after the call, so a call made while
  // another is in progress leaves the outer one's settings intact.
  const int previous = remote_session_set_privileged(s.privileged ? 1 : 0);
  // The number is cut to 32 bits here; openSession() makes sure that the cut value of an open
  // session is not 0, which stands for no session.
  const uint32_t previousClient = remote_session_set_client(s.known ? static_cast<uint32_t>(s.id) : 0u);
  const int r = Vornic_Touch_skel_handle_invoke(s.engine, scalars, args);
  remote_session_set_client(previousClient);
  remote_session_set_privileged(previous);
  return r;
}

namespace {

int invoke(remote_handle64 h, uint32_t scalars, remote_arg* args) { return vtc_invoke(h, scalars, args); }

// A borrowed buffer, sized in bytes and not in elements. Nothing is copied, so the memory must
// stay valid until the call returns.
struct Seq {
  const void* p;
  size_t bytes;
};

// The primary input as it is built: items at their offsets.
struct In {
  // Starts zeroed, so gaps between items travel as zero bytes. Callers must keep every offset plus
  // size within these 24 bytes.
  uint8_t b[24] = {};
  size_t len = 0;
  In& u32(size_t off, uint32_t v) { return put(off, &v, sizeof v); }
  In& u16(size_t off, uint16_t v) { return put(off, &v, sizeof v); }
  In& u8(size_t off, uint8_t v) { return put(off, &v, sizeof v); }
  In& put(size_t off, const void* v, size_t n) {
    memcpy(b + off, v, n);
    // The length is the furthest end written, whatever the order of the items. A handle at 0 and a
    // byte at 4 give 5 bytes, without padding.
    if (off + n > len) len = off + n;
    return *this;
  }
};

// Turns a negative length into 0; a plain conversion would make -1 a length of 4294967295.
// Wrappers use it for both the length they send and the buffer size, so the two agree.
uint32_t count(int n) { return n < 0 ? 0u : static_cast<uint32_t>(n); }

// Builds the buffer list (primary input, input sequences, primary output,
// output sequences) and the scalars word, and enters the skeleton. Methods
// from 31 on travel escaped: their index is the first word of the primary
// input, which the caller has put there.
int call(remote_handle64 h, uint32_t method, const In& in, std::initializer_list<Seq> inSeqs, void* out, size_t outLen,
         std::initializer_list<Seq> outSeqs) {
  // The fullest call here, vtc_ZEB_SendCommand(), uses five slots: primary input, two input
  // sequences, primary output and one output sequence. A method with more than eight buffers needs
  // a larger array.
  remote_arg args[8] = {};
  uint32_t n = 0;
  // A method without input scalars, such as vtc_ZEB_OpenSys(), sends no primary input at all, and
  // the input count drops with it.
  if (in.len > 0) args[n++].buf = {const_cast<uint8_t*>(in.b), in.len};
  // An empty sequence still takes its slot; skipping it would shift the buffers behind it and
  // change the counts in the scalars word.
  for (const Seq& s : inSeqs) args[n++].buf = {const_cast<void*>(s.p), s.bytes};
  // Inputs must all be in place by now, because the split between inputs and outputs is given by
  // position alone.
  const uint32_t nIn = n;
  if (outLen > 0) args[n++].buf = {out, outLen};
  for (const Seq& s : outSeqs) args[n++].buf = {const_cast<void*>(s.p), s.bytes};
  const uint32_t nOut = n - nIn;
  // Method 33 puts the escape value in the scalars word, and the skeleton finds 33 in the first
  // input word; method 30 goes in the scalars word directly.
  const uint32_t field = method >= Vornic_Touch_METHOD_ESCAPE ? Vornic_Touch_METHOD_ESCAPE : method;
  return invoke(h, REMOTE_SCALARS_MAKEX(field, nIn, nOut, 0, 0), args);
}

// Methods that carry one handle and nothing else.
int handle_only(remote_handle64 h, uint32_t method, uint32_t handle) {
  In in;
  if (method >= Vornic_Touch_METHOD_ESCAPE) {
    in.u32(0, method).u32(4, handle);
  } else {
    in.u32(0, handle);
  }
  return call(h, method, in, {}, nullptr, 0, {});
}

// Copies bytes instead of casting the pointer, so the offset need not be aligned for T and no
// aliasing rule is broken. T must be trivially copyable.
template <typename T>
T rd(const uint8_t* p, size_t off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

}  // namespace

namespace {

// Opens on the engine first and takes a table slot afterwards, so a refused open leaves the table
// unchanged. *h is written only on success.
int openSession(const char* uri, bool privileged, remote_handle64* h) {
  // The length covers the terminating zero: "abc" is sent as 4 bytes. A null uri is sent as an
  // empty buffer.
  const size_t n = uri == nullptr ? 0 : strlen(uri) + 1;
  In in;
  in.u32(0, static_cast<uint32_t>(n));
  remote_arg args[3] = {};
  args[0].buf = {in.b, 4};
  args[1].buf = {const_cast<char*>(uri), n};
  // Enters with handle 0 and not through vtc_invoke(), because no session exists yet. The scalars
  // announce two input buffers and one output handle, which therefore arrives in args[2].
  const int r = Vornic_Touch_skel_handle_invoke(0, REMOTE_SCALARS_MAKEX(0, 2, 0, 0, 1), args);
  if (r != 0) return r;
  // Taken after the engine has answered, so the lock is not held across the skeleton call.
  std::lock_guard<std::mutex> g(s_sessionLock);
  for (Session& s : s_sessions) {
    if (s.id != 0) continue;
    // Session numbers are 32-bit on the engine's side and never 0 there.
    if (static_cast<uint32_t>(++s_lastId) == 0) ++s_lastId;
    s = Session{s_lastId, args[2].h64, privileged, true};
    *h = s.id;
    return 0;
  }
  // The table is full, but the engine has already opened its side. Closing it here keeps that
  // session from leaking, since the caller gets no number to close it with. The caller sees the
  // lack of room, whatever the close returns.
  remote_arg closeArgs[1] = {};
  closeArgs[0].h64 = args[2].h64;
  (void)Vornic_Touch_skel_handle_invoke(args[2].h64, REMOTE_SCALARS_MAKEX(1, 0, 0, 1, 0), closeArgs);
  return Vornic_TOUCH_S_ENOSWRES;
}

}  // namespace

int vtc_open(const char* uri, remote_handle64* h) { return openSession(uri, false, h); }

int vtc_open_privileged(const char* uri, remote_handle64* h) { return openSession(uri, true, h); }

int vtc_close(remote_handle64 h) {
  const Session s = lookup(h);
  remote_arg args[1] = {};
  // The engine knows its own handle and not the client's number, so the handle argument has to be
  // translated as well.
  args[0].h64 = s.engine;
  const int r = invoke(h, REMOTE_SCALARS_MAKEX(1, 0, 0, 1, 0), args);
  // The slot is given up only when the engine agrees to close; after a failure the number remains
  // valid and the close can be tried again.
  if (r == 0) {
    std::lock_guard<std::mutex> g(s_sessionLock);
    // Searched afresh by number because lookup() gave a copy and the lock was released during the
    // call.
    for (Session& e : s_sessions)
      if (e.id != 0 && e.id == h) e = Session{};
  }
  return r;
}

int vtc_ZEB_OpenSys(remote_handle64 h, Vornic_Touch_ZEB_OPEN_PARAMS* pOpenParam, Vornic_Touch_ZEB_HANDLE* pZeb) {
  // Holds the open parameters at offset 0 and the new handle at 4.
  uint8_t out[8] = {};
  const int r = call(h, 2, In{}, {}, out, sizeof out, {});
  if (r == 0) {
    *pOpenParam = rd<Vornic_Touch_ZEB_OPEN_PARAMS>(out, 0);
    *pZeb = rd<uint32_t>(out, 4);
  }
  return r;
}

int vtc_ZEB_Init(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_ZEB_INIT_PARAMS* pInitParam) {
  uint8_t out[4] = {};
  const int r = call(h, 3, In{}.u32(0, zeb), {}, out, sizeof out, {});
  if (r == 0) *pInitParam = rd<Vornic_Touch_ZEB_INIT_PARAMS>(out, 0);
  return r;
}

int vtc_ZEB_DeInit(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb) { return handle_only(h, 4, zeb); }
int vtc_ZEB_Start(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb) { return handle_only(h, 5, zeb); }
int vtc_ZEB_Stop(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb) { return handle_only(h, 6, zeb); }
int vtc_ZEB_CloseSys(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb) { return handle_only(h, 13, zeb); }

int vtc_ZEB_GetLogBufSize(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, int32_t* pBufSizeTotal) {
  uint8_t out[4] = {};
  const int r = call(h, 7, In{}.u32(0, zeb), {}, out, sizeof out, {});
  if (r == 0) *pBufSizeTotal = rd<int32_t>(out, 0);
  return r;
}

int vtc_ZEB_SetLogMask(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, int32_t nLogMask) {
  // The cast keeps the mask's bit pattern, so -1 is sent as 0xFFFFFFFF.
  return call(h, 8, In{}.u32(0, zeb).u32(4, static_cast<uint32_t>(nLogMask)), {}, nullptr, 0, {});
}

int vtc_ZEB_ToggleLogging(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint8_t enable) {
  return call(h, 9, In{}.u32(0, zeb).u8(4, enable), {}, nullptr, 0, {});
}

int vtc_ZEB_GetConfigProperty(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint8_t* pkt, int pktLen,
                              Vornic_Touch_STATUS* ret) {
  uint8_t out[4] = {};
  // The length goes out twice, as a scalar at offset 4 and as the size of the output buffer. A
  // pktLen of -1 gives 0 in both places.
  const int r = call(h, 10, In{}.u32(0, zeb).u32(4, count(pktLen)), {}, out, sizeof out, {{pkt, count(pktLen)}});
  if (r == 0) *ret = rd<Vornic_Touch_STATUS>(out, 0);
  return r;
}

int vtc_ZEB_SetParams(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, const uint8_t* pkt, int pktLen,
                      uint32_t* nSubPktErrorBitmap) {
  uint8_t out[4] = {};
  const int r = call(h, 11, In{}.u32(0, zeb).u32(4, count(pktLen)), {{pkt, count(pktLen)}}, out, sizeof out, {});
  // A failure may come with the bitmap of the missing sub-packets.
  const uint32_t bitmap = rd<uint32_t>(out, 0);
  // The output array starts zeroed, so a failure that wrote nothing reads as 0 and leaves the
  // caller's value alone.
  if (r == 0 || (r == Vornic_TOUCH_S_EFAIL && bitmap != 0)) *nSubPktErrorBitmap = bitmap;
  return r;
}

int vtc_ZEB_GetTouchEvent(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_ZEB_EVENT* pEvent,
                          Vornic_Touch_ZEB_LOG_INFO* pLogInfo) {
  // One primary output carries both structures, the event at the start and the log information at
  // its fixed offset. Aligned to 8 as the buffer holds whole structures.
  alignas(8) uint8_t out[2440] = {};
  const int r = call(h, 12, In{}.u32(0, zeb), {}, out, sizeof out, {});
  if (r == 0) {
    memcpy(pEvent, out, sizeof *pEvent);
    memcpy(pLogInfo, out + Vornic_Touch_GETTOUCHEVENT_LOGINFO_OFFSET, sizeof *pLogInfo);
  }
  return r;
}

int vtc_ZEB_FlushLog(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint8_t* log, int logLen) {
  return call(h, 14, In{}.u32(0, zeb).u32(4, count(logLen)), {}, nullptr, 0, {{log, count(logLen)}});
}

int vtc_ZEB_DownloadFirmware(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, const uint8_t* image, int size) {
  // The image is an input sequence, so it stands before any output in the list, unlike the log
  // buffer of vtc_ZEB_FlushLog().
  return call(h, 15, In{}.u32(0, zeb).u32(4, count(size)), {{image, count(size)}}, nullptr, 0, {});
}

int vtc_ZEB_SetTTW(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, Vornic_Touch_ZEB_TTW_MASK mask) {
  return call(h, 16, In{}.u32(0, zeb).u32(4, mask), {}, nullptr, 0, {});
}

int vtc_ZEB_Debug_ReadAfeReg(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint16_t startAddr, uint16_t size,
                             uint16_t* buffer, int bufferLen) {
  const In in = In{}.u32(0, zeb).u16(4, startAddr).u16(6, size).u32(8, count(bufferLen));
  // bufferLen counts 16-bit registers, and the buffer size is in bytes: a bufferLen of 10 sends 10
  // at offset 8 and passes a 20-byte buffer. The size argument travels separately and is not
  // compared with it here.
  return call(h, 17, in, {}, nullptr, 0, {{buffer, count(bufferLen) * sizeof(uint16_t)}});
}

int vtc_ZEB_Debug_WriteAfeReg(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, uint16_t startAddr, uint16_t size,
                              const uint16_t* buffer, int bufferLen) {
  const In in = In{}.u32(0, zeb).u16(4, startAddr).u16(6, size).u32(8, count(bufferLen));
  // Same scalars as the read, but the registers go in as an input sequence.
  return call(h, 18, in, {{buffer, count(bufferLen) * sizeof(uint16_t)}}, nullptr, 0, {});
}

int vtc_ZEB_SendCommand(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, int32_t* result, const char* command,
                        int commandLen, const int32_t* args, int argsLen, uint32_t* outputUsed, char* output,
                        int outputLen, uint8_t accessLevel) {
  // Three element counts precede the access level, which is a single byte at 16, making the
  // primary input 17 bytes long.
  const In in =
      In{}.u32(0, zeb).u32(4, count(commandLen)).u32(8, count(argsLen)).u32(12, count(outputLen)).u8(16, accessLevel);
  uint8_t out[8] = {};
  // The order of the sequences must match the order of their counts. With three arguments, the
  // count sent is 3 and the buffer is 12 bytes.
  const int r = call(h, 19, in, {{command, count(commandLen)}, {args, count(argsLen) * sizeof(int32_t)}}, out,
                     sizeof out, {{output, count(outputLen)}});
  if (r == 0) {
    *result = rd<int32_t>(out, 0);
    *outputUsed = rd<uint32_t>(out, 4);
  }
  return r;
}

int vtc_ZEB_SetInputEvent(remote_handle64 h, Vornic_Touch_ZEB_HANDLE zeb, const Vornic_Touch_ZEB_INPUT_EVENT* ev) {
  // The event's bytes follow the handle directly and have to fit in the 20 bytes left in In.
  return call(h, 20, In{}.u32(0, zeb).put(4, ev, sizeof *ev), {}, nullptr, 0, {});
}

int vtc_AUE_OpenSys(remote_handle64 h, const Vornic_Touch_AUE_INTERFACE_VER* ver, Vornic_Touch_ZEB_HANDLE zeb,
                    Vornic_Touch_AUE_HANDLE* aue) {
  uint8_t out[4] = {};
  // The version structure comes first and the handle sits at offset 8, so the version must not
  // reach past 8 bytes.
  const int r = call(h, 21, In{}.put(0, ver, sizeof *ver).u32(8, zeb), {}, out, sizeof out, {});
  if (r == 0) *aue = rd<uint32_t>(out, 0);
  return r;
}

int vtc_AUE_CloseSys(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue) { return handle_only(h, 22, aue); }

int vtc_AUE_Init(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue, const Vornic_Touch_AUE_INIT_PARAMS* params) {
  return call(h, 23, In{}.u32(0, aue).put(4, params, sizeof *params), {}, nullptr, 0, {});
}

int vtc_AUE_DeInit(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue) { return handle_only(h, 24, aue); }

int vtc_AUE_GetEvent(remote_handle64 h, Vornic_Touch_AUE_HANDLE aue, Vornic_Touch_AUE_USE_CASE_ID uc, uint32_t* pUcId,
                     uint8_t* event, int eventLen, Vornic_Touch_AUE_BUFFER_INFO* pBufInfo) {
  alignas(8) uint8_t out[24] = {};
  // The use case is sent as a request; the one the event belongs to comes back through pUcId.
  const In in = In{}.u32(0, aue).u32(4, static_cast<uint32_t>(uc)).u32(8, count(eventLen));
  const int r = call(h, 25, in, {}, out, sizeof out, {{event, count(eventLen)}});
  if (r == 0) {
    *pUcId = rd<uint32_t>(out, 0);
    memcpy(pBufInfo, out + Vornic_Touch_GETEVENT_BUFINFO_OFFSET, sizeof *pBufInfo);
  }
  return r;
}

int vtc_AUE_FlushBuffer(remote_handle64 h, uint8_t* buf, int bufLen) {
  // No engine object handle is sent; the buffer's length is the whole primary input, and h merely
  // selects the session.
  return call(h, 26, In{}.u32(0, count(bufLen)), {}, nullptr, 0, {{buf, count(bufLen)}});
}

int vtc_AUE_UcInit(remote_handle64 h, Vornic_Touch_AUE_USE_CASE_ID uc, Vornic_Touch_AUE_HANDLE aue, const uint8_t* pkt,
                   int pktLen, Vornic_Touch_AUE_CS_HANDLE* ucHdl) {
  uint8_t out[4] = {};
  // Here the use case precedes the handle, the reverse of vtc_AUE_GetEvent(); swapping them would
  // still compile, as both are 32-bit words.
  const In in = In{}.u32(0, static_cast<uint32_t>(uc)).u32(4, aue).u32(8, count(pktLen));
  const int r = call(h, 27, in, {{pkt, count(pktLen)}}, out, sizeof out, {});
  if (r == 0) *ucHdl = rd<uint32_t>(out, 0);
  return r;
}

int vtc_AUE_UcDeInit(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc) { return handle_only(h, 28, uc); }

int vtc_AUE_UcGetModelInfo(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t* modelSize, uint32_t* modelCnt,
                           uint64_t* modelBufferAddr) {
  // Two 32-bit values at 0 and 4, then the 64-bit address at 8.
  alignas(8) uint8_t out[16] = {};
  const int r = call(h, 29, In{}.u32(0, uc), {}, out, sizeof out, {});
  if (r == 0) {
    *modelSize = rd<uint32_t>(out, 0);
    *modelCnt = rd<uint32_t>(out, 4);
    *modelBufferAddr = rd<uint64_t>(out, 8);
  }
  return r;
}

int vtc_AUE_UcSetModel(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* model, int modelLen,
                       uint32_t modelCnt) {
  // Method 30 is the last one sent without the escape, so its input still begins with the handle.
  // modelCnt is unsigned already and goes unclamped.
  const In in = In{}.u32(0, uc).u32(4, count(modelLen)).u32(8, modelCnt);
  return call(h, 30, in, {{model, count(modelLen)}}, nullptr, 0, {});
}

int vtc_AUE_UcStartDetect(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc) { return handle_only(h, 31, uc); }
int vtc_AUE_UcStopDetect(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc) { return handle_only(h, 32, uc); }

int vtc_AUE_UcSetParam(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* pkt, int pktLen) {
  // From here on a wrapper that builds its own input writes the method number at offset 0, which
  // moves the handle to 4. That word and the number given to call() must be the same, since the
  // scalars word holds just the escape value.
  const In in = In{}.u32(0, 33).u32(4, uc).u32(8, count(pktLen));
  return call(h, 33, in, {{pkt, count(pktLen)}}, nullptr, 0, {});
}

int vtc_AUE_UcAddSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* trngData, int trngDataLen,
                        uint32_t* symbolId, uint8_t* model, int modelLen) {
  // Training data goes in and the model comes out, so each has its own length: 100 and 400 bytes
  // send 100 at offset 8 and 400 at 12.
  const In in = In{}.u32(0, 34).u32(4, uc).u32(8, count(trngDataLen)).u32(12, count(modelLen));
  uint8_t out[4] = {};
  const int r = call(h, 34, in, {{trngData, count(trngDataLen)}}, out, sizeof out, {{model, count(modelLen)}});
  if (r == 0) *symbolId = rd<uint32_t>(out, 0);
  return r;
}

int vtc_AUE_UcStartTrng(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc) { return handle_only(h, 35, uc); }
int vtc_AUE_UcStopTrng(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc) { return handle_only(h, 36, uc); }
int vtc_AUE_UcResetTrng(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc) { return handle_only(h, 37, uc); }

int vtc_AUE_UcDelSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t symbolId, uint8_t* model,
                        int modelLen) {
  // The symbol id takes offset 8, which puts the model's length at 12. The model is an output
  // sequence filled by the call.
  const In in = In{}.u32(0, 38).u32(4, uc).u32(8, symbolId).u32(12, count(modelLen));
  return call(h, 38, in, {}, nullptr, 0, {{model, count(modelLen)}});
}

int vtc_AUE_UcDisableSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t symbolId) {
  return call(h, 39, In{}.u32(0, 39).u32(4, uc).u32(8, symbolId), {}, nullptr, 0, {});
}

int vtc_AUE_UcEnableSymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, uint32_t symbolId) {
  return call(h, 40, In{}.u32(0, 40).u32(4, uc).u32(8, symbolId), {}, nullptr, 0, {});
}

int vtc_AUE_UcTrySymbol(remote_handle64 h, Vornic_Touch_AUE_CS_HANDLE uc, const uint8_t* data, int dataLen,
                        uint32_t* symbolId) {
  // The data is input only; the matching symbol id returns in the 4-byte primary output and
  // reaches the caller when the result is 0.
  const In in = In{}.u32(0, 41).u32(4, uc).u32(8, count(dataLen));
  uint8_t out[4] = {};
  const int r = call(h, 41, in, {{data, count(dataLen)}}, out, sizeof out, {});
  if (r == 0) *symbolId = rd<uint32_t>(out, 0);
  return r;
}
