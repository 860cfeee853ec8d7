// The remote interface Vornic_Touch: the records as they lie in the call's
// buffers, the scalars word, the skeleton's entry and the implementations it
// calls. Everything here crosses the wire between the application processor
// and the DSP, so every record's size and offsets are pinned.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Each implementation below takes one of these as its first argument, except open, which hands one
// back through its handle pointer.
typedef uint64_t remote_handle64;
typedef uint32_t remote_handle;

// One entry of the call's buffer list: a buffer, or a handle.
struct remote_buf {
  void* pv;
  size_t nLen;
};
// The union has no tag. Which member of an entry is live has to be worked out from the buffer and
// handle counts in the scalars word, so reading an entry as the wrong kind goes unnoticed by the
// compiler.
union remote_arg {
  remote_buf buf;
  remote_handle h;
  remote_handle64 h64;
};

// Scalars word: method index, input / output buffers, input / output handles.
#define REMOTE_SCALARS_METHOD(sc) (((sc) >> 24) & 0x1f)
// The two buffer counts have eight bits each and the two handle counts four, so one call can
// describe at most 255 buffers and 15 handles each way. The top three bits of the word lie outside
// every field and are ignored by these readers.
#define REMOTE_SCALARS_INBUFS(sc) (((sc) >> 16) & 0xff)
#define REMOTE_SCALARS_OUTBUFS(sc) (((sc) >> 8) & 0xff)
#define REMOTE_SCALARS_INHANDLES(sc) (((sc) >> 4) & 0x0f)
#define REMOTE_SCALARS_OUTHANDLES(sc) ((sc)&0x0f)
// Packs the five fields, masking each to its width so that an oversized value is cut and cannot
// spill into its neighbour: 16 handles would be stored as 0. For example one input buffer and two
// output buffers of method 0 give 0x00010200, and two input buffers with one output handle give
// 0x00020001.
#define REMOTE_SCALARS_MAKEX(method, nin, nout, nhin, nhout)                                             \
  ((((uint32_t)(method)&0x1f) << 24) | (((uint32_t)(nin)&0xff) << 16) | (((uint32_t)(nout)&0xff) << 8) | \
   (((uint32_t)(nhin)&0x0f) << 4) | ((uint32_t)(nhout)&0x0f))

// The platform's own error numbers for a malformed call and for a method
// index outside the table.
inline constexpr int Vornic_Touch_EBADCALL = 14;
inline constexpr int Vornic_Touch_EBADMETHOD = 20;
// The largest value the five-bit method field can hold. The table has 42 methods, so indexes 31 to
// 41 cannot be carried in that field as themselves.
inline constexpr uint32_t Vornic_Touch_METHOD_ESCAPE = 31;
// Counts open and close too, so valid indexes run from 0 to 41. It also sets the size of the
// method table in Vornic_Touch_desc.h, and both must change together.
inline constexpr uint32_t Vornic_Touch_METHOD_COUNT = 42;

// These handle types are all plain aliases of uint32_t, so the compiler accepts one in place of
// another. Check the argument order by eye when calling a method that takes two of them.
typedef uint32_t Vornic_Touch_ZEB_HANDLE;
typedef uint32_t Vornic_Touch_AUE_HANDLE;
typedef uint32_t Vornic_Touch_AUE_CS_HANDLE;
typedef uint32_t Vornic_Touch_ZEB_TTW_MASK;

// The fixed int32_t base keeps the value at four bytes on both processors. Only
// ZEB_GetConfigProperty passes this type, through its ret argument and apart from the int the
// method itself returns.
enum Vornic_Touch_STATUS : int32_t {
  Vornic_TOUCH_S_SUCCESS = 0,
  Vornic_TOUCH_S_EFAIL = 1,
  Vornic_TOUCH_S_EBADPARAM = 2,
  Vornic_TOUCH_S_EINVALSTATE = 3,
  Vornic_TOUCH_S_ENOSWRES = 4,
  Vornic_TOUCH_S_EUNSUPPORTED = 5,
  Vornic_TOUCH_S_EDEVUNSUPPORTED = 6,
  Vornic_TOUCH_S_EINCOMPATIBLE = 7,
};
enum Vornic_Touch_EVENT_ID : int32_t {
  Vornic_TOUCH_NOEVENT = 0,
  Vornic_TOUCH_EVENT_USB = 1,
  Vornic_TOUCH_EVENT_HDMI = 2,
  Vornic_TOUCH_EVENT_BATTERY_LEVEL = 3,
};
enum Vornic_Touch_USB_STATE : int32_t { Vornic_TOUCH_USB_DISCONNECTED = 0, Vornic_TOUCH_USB_CONNECTED = 1 };
enum Vornic_Touch_HDMI_STATE : int32_t { Vornic_TOUCH_HDMI_DISCONNECTED = 0, Vornic_TOUCH_HDMI_CONNECTED = 1 };
// The numbers follow the columns of the engine's operation tables: stroke is 0, the column without
// operations is 1, blob is 2. The last enumerator is the count and not a use case. As the base
// type is fixed, a variable of this type can hold any 32-bit value, not only the ones listed.
enum Vornic_Touch_AUE_USE_CASE_ID : int32_t {
  Vornic_TOUCH_AUE_UC_STROKE = 0,
  Vornic_TOUCH_AUE_UC_HANDBIO = 1,
  Vornic_TOUCH_AUE_UC_BLOB = 2,
  Vornic_TOUCH_AUE_UC_MAXUSERCASES = 3,
};

// Nine 32-bit words without padding, 36 bytes. Even the flags bStylus and hasOrientation take a
// full word here, while the flags of the frame record are single bytes.
struct Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT {
  int32_t id, x, y, bStylus, major, minor, orientation, hasOrientation, area;
};
// The two flag bytes are followed by two bytes of padding so that numTouch lands at 4. The ten
// points fill 8 to 368, buttonStatus sits at 368, and three more bytes of padding bring 369 up to
// 372. All ten slots travel however few are in use.
struct Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME {
  uint8_t isDropFrame;
  uint8_t hasTouch;
  int32_t numTouch;
  Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT pt[10];
  uint8_t buttonStatus;
};
// The frame array starts at 4 and is always sent whole: 4 + 5 * 372 = 1864 bytes.
struct Vornic_Touch_ZEB_TOUCH_OUTPUT {
  int32_t numFrame;
  Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME frame[5];
};
struct Vornic_Touch_ZEB_TOUCH_INFO {
  uint32_t frameID;
  Vornic_Touch_ZEB_TOUCH_OUTPUT sTouchOutput;
};
// Holds only 16-bit samples, so its alignment is 2 and not 4. That decides where it lands inside
// the event record.
struct Vornic_Touch_ZEB_SENSOR_DATA {
  int16_t ROI[144];
  int16_t accelBuffer[128];
};
// The first flag is padded to 4 for the touch record, which ends at 4 + 1868 = 1872. The second
// flag takes that byte, and the sensor data needs only an even offset, so it starts at 1874 and
// ends at 2418. The whole is padded to 2420.
struct Vornic_Touch_ZEB_EVENT {
  uint8_t sLogInfoPresent;
  Vornic_Touch_ZEB_TOUCH_INFO sTouchEvent;
  uint8_t sSensorDataPresent;
  Vornic_Touch_ZEB_SENSOR_DATA sSensorData;
};
// The address is held as a 64-bit integer and not as a pointer, so its width does not depend on
// which processor compiles the record. Its alignment of 8 pads the 12 bytes of content to 16.
struct Vornic_Touch_ZEB_LOG_INFO {
  uint64_t nLogBufferAppsAddr;
  uint32_t nLogBufferSize;
};
// Both state fields are present whatever the event id, so the record always has the same 12 bytes.
struct Vornic_Touch_ZEB_INPUT_EVENT {
  Vornic_Touch_EVENT_ID eventId;
  Vornic_Touch_USB_STATE usbState;
  Vornic_Touch_HDMI_STATE hdmiState;
};
// An empty struct would have size 1 in C++; the single word gives the record a definite four-byte
// layout.
struct Vornic_Touch_ZEB_OPEN_PARAMS {
  int32_t dummy;
};
struct Vornic_Touch_ZEB_INIT_PARAMS {
  int32_t dummy;
};
struct Vornic_Touch_AUE_INTERFACE_VER {
  int32_t major;
  int32_t minor;
};
struct Vornic_Touch_AUE_INIT_PARAMS {
  int32_t numTxLine;
  int32_t numRxLine;
};
// Same layout as the log info record: address at 0, size at 8, four bytes of padding at the end.
struct Vornic_Touch_AUE_BUFFER_INFO {
  uint64_t nBufferAppsAddr;
  uint32_t nBufferSize;
};
// Records holding one sequence: the implementation's view (pointer, count).
struct Vornic_Touch_ZEB_CONFIG_PARAMS {
  uint8_t* pConfigPkt;
  int pConfigPktLen;
};
// This record and the other two pointer-and-count records never lie in the call's buffers in this
// form, which is why no size is asserted for them. On the wire each becomes a 32-bit count in the
// primary input and a separate buffer for the bytes.
struct Vornic_Touch_AUE_CONFIG_PARAMS {
  uint8_t* pConfigPkt;
  int pConfigPktLen;
};
struct Vornic_Touch_ZEB_LOG_FLUSH_INFO {
  uint8_t* pLog;
  int pLogLen;
};

// The assertions make a changed member, type or compiler packing fail the build instead of
// shifting data between the two processors. A deliberate layout change has to be made on both
// sides, here and in the member lists of the description.
static_assert(sizeof(Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT) == 36);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT, area) == 32);
static_assert(sizeof(Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME) == 372);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME, hasTouch) == 1);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME, numTouch) == 4);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME, pt) == 8);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME, buttonStatus) == 368);
static_assert(sizeof(Vornic_Touch_ZEB_TOUCH_OUTPUT) == 1864);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_OUTPUT, frame) == 4);
static_assert(sizeof(Vornic_Touch_ZEB_TOUCH_INFO) == 1868);
static_assert(offsetof(Vornic_Touch_ZEB_TOUCH_INFO, sTouchOutput) == 4);
static_assert(sizeof(Vornic_Touch_ZEB_SENSOR_DATA) == 544);
static_assert(offsetof(Vornic_Touch_ZEB_SENSOR_DATA, accelBuffer) == 288);
static_assert(sizeof(Vornic_Touch_ZEB_EVENT) == 2420);
static_assert(offsetof(Vornic_Touch_ZEB_EVENT, sTouchEvent) == 4);
static_assert(offsetof(Vornic_Touch_ZEB_EVENT, sSensorDataPresent) == 1872);
// 1874 and not 1876, because the sensor record is aligned to 2.
static_assert(offsetof(Vornic_Touch_ZEB_EVENT, sSensorData) == 1874);
static_assert(sizeof(Vornic_Touch_ZEB_LOG_INFO) == 16 && alignof(Vornic_Touch_ZEB_LOG_INFO) == 8);
static_assert(offsetof(Vornic_Touch_ZEB_LOG_INFO, nLogBufferSize) == 8);
static_assert(sizeof(Vornic_Touch_ZEB_INPUT_EVENT) == 12);
static_assert(offsetof(Vornic_Touch_ZEB_INPUT_EVENT, usbState) == 4);
static_assert(offsetof(Vornic_Touch_ZEB_INPUT_EVENT, hdmiState) == 8);
static_assert(sizeof(Vornic_Touch_ZEB_OPEN_PARAMS) == 4 && sizeof(Vornic_Touch_ZEB_INIT_PARAMS) == 4);
static_assert(sizeof(Vornic_Touch_AUE_INTERFACE_VER) == 8 && offsetof(Vornic_Touch_AUE_INTERFACE_VER, minor) == 4);
static_assert(sizeof(Vornic_Touch_AUE_INIT_PARAMS) == 8 && offsetof(Vornic_Touch_AUE_INIT_PARAMS, numRxLine) == 4);
static_assert(sizeof(Vornic_Touch_AUE_BUFFER_INFO) == 16 && alignof(Vornic_Touch_AUE_BUFFER_INFO) == 8);
static_assert(offsetof(Vornic_Touch_AUE_BUFFER_INFO, nBufferSize) == 8);
static_assert(sizeof(Vornic_Touch_STATUS) == 4 && sizeof(Vornic_Touch_AUE_USE_CASE_ID) == 4);

// Offsets of the primary output records that are not at 0.
inline constexpr size_t Vornic_Touch_GETTOUCHEVENT_LOGINFO_OFFSET = 2424;
// pUcId takes the first four bytes and the buffer info must start at a multiple of 8, hence 8. By
// the same rule the log info of GetTouchEvent follows the 2420-byte event at 2424. The event bytes
// of GetEvent do not count, since they have a buffer of their own.
inline constexpr size_t Vornic_Touch_GETEVENT_BUFINFO_OFFSET = 8;

// The skeleton's entry: the method's result, 14 for a malformed call, 20 for
// a method index outside the table.
int Vornic_Touch_skel_handle_invoke(remote_handle64 h, uint32_t scalars, remote_arg* args);

// ---- implementations (touch/Transport) ----
int Vornic_Touch_open(const char* uri, remote_handle64* handle);
int Vornic_Touch_close(remote_handle64 handle);
// pOpenParam is described as an output, as is pInitParam of ZEB_Init: both records travel back to
// the caller, and nothing the caller stored in them is sent.
int Vornic_Touch_ZEB_OpenSys(remote_handle64 _h, Vornic_Touch_ZEB_OPEN_PARAMS* pOpenParam,
                             Vornic_Touch_ZEB_HANDLE* ppZeb);
int Vornic_Touch_ZEB_Init(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, Vornic_Touch_ZEB_INIT_PARAMS* pInitParam);
int Vornic_Touch_ZEB_DeInit(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb);
int Vornic_Touch_ZEB_Start(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb);
int Vornic_Touch_ZEB_Stop(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb);
int Vornic_Touch_ZEB_GetLogBufSize(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, int32_t* pBufSizeTotal);
int Vornic_Touch_ZEB_SetLogMask(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, int32_t nLogMask);
int Vornic_Touch_ZEB_ToggleLogging(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, uint8_t enableLoggingFlag);
// Gives two results: the returned int, and a status written to ret, which travels in the primary
// output.
int Vornic_Touch_ZEB_GetConfigProperty(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pDtf,
                                       Vornic_Touch_ZEB_CONFIG_PARAMS* pConfigProp, Vornic_Touch_STATUS* ret);
int Vornic_Touch_ZEB_SetParams(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb,
                               const Vornic_Touch_ZEB_CONFIG_PARAMS* pConfigProp, uint32_t* nSubPktErrorBitmap);
// The two output records share one primary output buffer of 2424 + 16 = 2440 bytes.
int Vornic_Touch_ZEB_GetTouchEvent(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, Vornic_Touch_ZEB_EVENT* pEvent,
                                   Vornic_Touch_ZEB_LOG_INFO* pLogInfo);
int Vornic_Touch_ZEB_CloseSys(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb);
// The length travels only towards the implementation, as the room available in pLog. The argument
// list has no output that reports how many bytes were written.
int Vornic_Touch_ZEB_FlushLog(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb,
                              Vornic_Touch_ZEB_LOG_FLUSH_INFO* pLogInfo);
int Vornic_Touch_ZEB_DownloadFirmware(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, const uint8_t* fw_image,
                                      int fw_size);
int Vornic_Touch_ZEB_SetTTW(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, Vornic_Touch_ZEB_TTW_MASK AUETTW_mask);
// readBufferLen counts 16-bit elements, not bytes. It reaches the implementation separately from
// nReadSize, and nothing in the call format ties the two together.
int Vornic_Touch_ZEB_Debug_ReadAfeReg(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, uint16_t nReadStartAddr,
                                      uint16_t nReadSize, uint16_t* readBuffer, int readBufferLen);
int Vornic_Touch_ZEB_Debug_WriteAfeReg(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZeb, uint16_t nWriteStartAddr,
                                       uint16_t nWriteSize, const uint16_t* writeBuffer, int writeBufferLen);
// command and output are described as counted sequences and not as strings, so their lengths mark
// the end and a terminator is not implied. outputUsed is a separate output word because outputLen
// is sent in one direction only.
int Vornic_Touch_ZEB_SendCommand(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZEB, int32_t* result, const char* command,
                                 int commandLen, const int32_t* args, int argsLen, uint32_t* outputUsed, char* output,
                                 int outputLen, uint8_t accessLevel);
int Vornic_Touch_ZEB_SetInputEvent(remote_handle64 _h, Vornic_Touch_ZEB_HANDLE pZEB,
                                   const Vornic_Touch_ZEB_INPUT_EVENT* pInputEvent);

// Needs a handle from ZEB_OpenSys, so that call comes first. The handle written to aueHdl is the
// one the other AUE methods take.
int Vornic_Touch_AUE_OpenSys(remote_handle64 _h, const Vornic_Touch_AUE_INTERFACE_VER* sAueInfVer,
                             Vornic_Touch_ZEB_HANDLE zebHdl, Vornic_Touch_AUE_HANDLE* aueHdl);
int Vornic_Touch_AUE_CloseSys(remote_handle64 _h, Vornic_Touch_AUE_HANDLE aueHdl);
int Vornic_Touch_AUE_Init(remote_handle64 _h, Vornic_Touch_AUE_HANDLE aueHdl,
                          const Vornic_Touch_AUE_INIT_PARAMS* pParams);
int Vornic_Touch_AUE_DeInit(remote_handle64 _h, Vornic_Touch_AUE_HANDLE aueHdl);
// nUcId goes in by value and pUcId comes back. The event bytes and pBufInfo are separate outputs,
// the first in its own buffer and the second in the primary output.
int Vornic_Touch_AUE_GetEvent(remote_handle64 _h, Vornic_Touch_AUE_HANDLE aueHdl, Vornic_Touch_AUE_USE_CASE_ID nUcId,
                              uint32_t* pUcId, uint8_t* pAueEvent, int pAueEventLen,
                              Vornic_Touch_AUE_BUFFER_INFO* pBufInfo);
// Takes no ZEB or AUE handle, only the session handle. pBuf is an output, filled for the caller.
int Vornic_Touch_AUE_FlushBuffer(remote_handle64 _h, uint8_t* pBuf, int pBufferLen);
// The use case id precedes the AUE handle here, the reverse of AUE_GetEvent. The handle written to
// ppUcHdl is what the remaining Uc methods take in place of the AUE handle.
int Vornic_Touch_AUE_UcInit(remote_handle64 _h, Vornic_Touch_AUE_USE_CASE_ID nUcId, Vornic_Touch_AUE_HANDLE aueHdl,
                            const Vornic_Touch_AUE_CONFIG_PARAMS* pParams, Vornic_Touch_AUE_CS_HANDLE* ppUcHdl);
int Vornic_Touch_AUE_UcDeInit(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl);
int Vornic_Touch_AUE_UcGetModelInfo(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t* modelSize,
                                    uint32_t* modelCnt, uint64_t* modelBufferAddr);
int Vornic_Touch_AUE_UcSetModel(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, const uint8_t* pModelBuffer,
                                int pModelBufferLen, uint32_t nModelCnt);
int Vornic_Touch_AUE_UcStartDetect(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl);
int Vornic_Touch_AUE_UcStopDetect(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl);
int Vornic_Touch_AUE_UcSetParam(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl,
                                const Vornic_Touch_AUE_CONFIG_PARAMS* pParams);
// Training data goes in and model bytes come back in the same call, so the caller must supply room
// for the model beforehand.
int Vornic_Touch_AUE_UcAddSymbol(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, const uint8_t* pTrngData,
                                 int pTrngDataLen, uint32_t* pSymbolId, uint8_t* pModelBuffer, int pModelBufferLen);
int Vornic_Touch_AUE_UcStartTrng(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl);
int Vornic_Touch_AUE_UcStopTrng(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl);
int Vornic_Touch_AUE_UcResetTrng(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl);
int Vornic_Touch_AUE_UcDelSymbol(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t nSymbolId,
                                 uint8_t* pModelBuffer, int pModelBufferLen);
int Vornic_Touch_AUE_UcDisableSymbol(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t nSymbolId);
int Vornic_Touch_AUE_UcEnableSymbol(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, uint32_t nSymbolId);
int Vornic_Touch_AUE_UcTrySymbol(remote_handle64 _h, Vornic_Touch_AUE_CS_HANDLE ucHdl, const uint8_t* pDetectData,
                                 int pDetectDataLen, uint32_t* pSymbolId);

}  // extern "C"
