// The touch framework's public face: the instance records (the island handle
// zeb and the main context ZebCtxt_bImg), the states, the touch event and the
// frame-data event, and the Zeb_ calls the host and the use-case engine make.
//
// Lifecycle (mState, moved under mStateLock):
//
//   (none) --Zeb_Open--> OPENED --Zeb_Init--> INIT --start--> STARTED
//                          ^                    ^               |
//                          |                    |             stop
//                          +----Zeb_DeInit------+-- STOPPED <---+
//                          |                          |  ^
//                          +------Zeb_DeInit----------+  +--start (from STOPPED)
//   OPENED --Zeb_Close--> (none)
//
// Start and stop run on the worker thread "CONTROLLER_TOUCH"; the host's
// Zeb_Start / Zeb_Stop wait for its answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "afe_hal.h"
#include "kora_config.h"
#include "kora_types.h"
#include "mmOSAL.h"
#include "zeb_bq.h"
#include "zeb_config.h"
#include "zeb_pq.h"
#include "zeb_status.h"

// ---- states ----
enum StateType : uint8_t {
  STATE_NONE = 0,
  STATE_OPENED = 1,
  STATE_INIT = 2,
  STATE_STARTED = 3,
  STATE_STOPPED = 4,
  STATE_FREQUENCY_SCAN = 5,
  STATE_ERROR = 6,
};

enum SubStateType : uint8_t {
  SUB_STATE_NONE = 0,
  SUB_STATE_ACTIVE_IDLE = 1,
  SUB_STATE_ACTIVE = 2,
  SUB_STATE_GESTURE_IDLE = 3,
  SUB_STATE_GESTURE = 4,
  SUB_STATE_NOISE_MITIGATION = 5,
  SUB_STATE_AFE_TEST = 6,
};

const char* Zeb_StateToStr(uint8_t state);
const char* Zeb_SubStateToStr(uint8_t subState);

// ---- worker signals ----
enum ZebThreadRequestSignalType : uint8_t {
  THREAD_EXIT_SIGNAL = 0,
  START_SIGNAL = 1,
  STOP_SIGNAL = 2,
  JOB_SIGNAL = 3,
  BASIC_TOUCH_SIGNAL = 4,
  TTW_SIGNAL = 5,
  AFE_TEST_SIGNAL = 6,
  MAX_REQUEST_SIGNALS = 7,
};

enum ZebThreadResponseSignalType : uint8_t {
  THREAD_READY_SIGNAL = 0,
  THREAD_LAUNCH_FAILED_SIGNAL = 1,
  THREAD_STOP_ACK = 2,
  THREAD_START_ACK = 3,
  MAX_RESPONSE_SIGNALS = 4,
};

enum ZebThreadResponseCodeIndex : uint8_t {
  THREAD_STOP_RESPONSE = 0,
  THREAD_START_RESPONSE = 1,
  MAX_RESPONSE_CODES = 2,
};

enum ZebThreadTouchEventSignalType : uint8_t {
  TOUCH_EVENT_READY = 0,
  TOUCH_EVENT_EXIT = 1,
  MAX_TOUCH_EVENT_SIGNALS = 2,
};

// ---- the touch event ----
inline constexpr int ZEB_MAX_OUTPUT_FRAMES = 5;
inline constexpr int ZEB_MAX_TOUCH = 10;
inline constexpr uint32_t ZEB_STOP_EVENT_FRAME_ID = 0xFFFFFFFFu;
inline constexpr uint32_t ZEB_TOUCH_EVENT_QUEUE_DEPTH = 10;

struct zebLogInfo {
  uint64_t pBufMem;  // host address of the log buffer holding this frame's packet
  int32_t pBufMemLen;
};

struct zebTouchOutputPoint {
  int32_t id;
  int32_t x;
  int32_t y;
  int32_t bStylus;
  int32_t major;
  int32_t minor;
  int32_t orientation;
  int32_t hasOrientation;
  int32_t area;
};

struct zebTouchOutputFrame {
  bool isDropFrame;
  bool hasTouch;
  int32_t numTouch;
  zebTouchOutputPoint pt[ZEB_MAX_TOUCH];
  uint8_t buttonStatus;
};

struct zebTouchOutput {
  int32_t numFrame;
  zebTouchOutputFrame frame[ZEB_MAX_OUTPUT_FRAMES];
};

struct zebTouchInfo {
  uint32_t frameID;  // ZEB_STOP_EVENT_FRAME_ID marks the stop event
  zebTouchOutput sTouchOutput;
};

struct zebSensorData {
  int16_t ROI[144];
  int16_t accelBuffer[128];
};

struct zebEvent {
  bool sLogInfoPresent;
  zebLogInfo sLogEventInfo;
  zebTouchInfo sTouchEvent;
  bool sSensorDataPresent;
  zebSensorData sSensorData;
};
static_assert(sizeof(zebTouchOutputPoint) == 36);
static_assert(sizeof(zebTouchOutputFrame) == 372);
static_assert(sizeof(zebTouchOutput) == 1864);
static_assert(offsetof(zebEvent, sLogEventInfo) == 8 && offsetof(zebEvent, sTouchEvent) == 24);
static_assert(offsetof(zebEvent, sSensorData) == 1894 && sizeof(zebEvent) == 2440);

// ---- the frame-data event and its client ----
struct zebNoiseInfo {
  bool bAfeFreqShift;
  uint8_t nChargerNoiseType;
  uint8_t nConfidenceOnEstimation;
  uint8_t bConfidenceOnNsr;
  uint8_t bHasTouch;
  float nNoiseToSignalRatio;
};

struct zebRawFrame {
  uint16_t* pFrameStart;
  uint16_t nFrameSize;
};

struct zebBaselinedFrame {
  int16_t* pFrameStart;
  uint16_t nFrameSize;  // samples
};

// Bits of nFrameDataBitMap.
inline constexpr uint16_t ZEB_FRAME_DATA_TOUCH_FRAME = 0x1F;
inline constexpr uint16_t ZEB_FRAME_DATA_TOUCH_REPORT = 0x01;
inline constexpr uint16_t ZEB_FRAME_DATA_BASELINED = 0x08;
inline constexpr uint16_t ZEB_FRAME_DATA_DOUBLE_TAP = 0x20;
inline constexpr uint16_t ZEB_FRAME_DATA_STROKES = 0x40;
// The rate at which touch frames carry the touch-report bit to the client,
// whatever the AFE scans: the stroke collection counts its lengths and gaps
// in frames of this rate.
inline constexpr uint32_t ZEB_CLIENT_TOUCH_REPORT_RATE_HZ = 30;

struct zebFrameDataEvent {
  uint8_t nTTWDebugMask;
  uint16_t nFrameDataBitMap;
  zebTouchInfo sTouchInfo;
  zebNoiseInfo sNoiseInfo;
  zebRawFrame sRawFrame;
  zebBaselinedFrame sBaselinedFrame;
  uint16_t* CoOrdinates;
  uint16_t* StrokeLength;
  uint16_t NoOfStroke;
  uint32_t TTWerr;
};

typedef zebStatus (*ZebFrameDataCbFuncPtr)(zebFrameDataEvent event, void* pUserData);

struct ZebFrameDataCallback {
  MM_HANDLE mLock;  // island critical section
  uint16_t nEnableFlag;
  ZebFrameDataCbFuncPtr pfCallback;
  void* pUserData;
};

// ---- touch-to-wake data ----
inline constexpr size_t ZEB_TTW_COORDINATES_BYTES = 600;
inline constexpr int ZEB_TTW_MAX_STROKES = 30;

struct ZebAUEInfo {
  uint16_t TTWmask;
  uint16_t* CoOrdinates;  // ZEB_TTW_COORDINATES_BYTES island buffer
  uint16_t StrokeLength[ZEB_TTW_MAX_STROKES];
  uint16_t NoOfStrokes;
  uint16_t AUEDataType;
  uint32_t TTWerr;
};

struct ZebCtxt_bImg;
typedef ZebCtxt_bImg* zebHandle_bImg;

// The island handle.
struct zeb {
  SubStateType mSubState;
  ZebFrameDataCallback sCallback;
  uint16_t nGestureMode;
  ZebAUEInfo sZebAueInfo;
  uint8_t bEnableIslandVote;
  zebHandle_bImg pBImgCtxt;
};
typedef zeb* zebHandle;

// ---- logging ----
inline constexpr uint32_t ZEB_LOG_BUFFER_COUNT = 10;
enum : uint8_t { ZEB_LOG_BUF_FREE = 0, ZEB_LOG_BUF_QUEUED = 1, ZEB_LOG_BUF_HOST = 2 };

struct zebLogParams {
  uint32_t bufCnt;
  uint32_t bufSize;
  uint32_t totalAllocatedSize;
  uint64_t Vapps;  // host address of buffer 0
  uint64_t Vxdsp;  // DSP address of buffer 0; 0 while none
};

struct zebLogging {
  zebLogParams sLogParameters;
  bool sLoggingEnabled;
  void* sVisualizationBuffer;
  uint32_t nLogMask;
  int32_t nLogBufIdx;
  MM_HANDLE mLogBufferLock;
  uint32_t nFreeBuffers;
  bool bLogBufSentToClient;
  // Where each buffer is: ZEB_LOG_BUF_FREE, _QUEUED (its event waits in the
  // touch-event queue) or _HOST (its event was returned to the host).
  uint8_t nBufState[ZEB_LOG_BUFFER_COUNT];
  uint32_t nVisualizationSize;  // bytes of sVisualizationBuffer
};

// Kept for the layout; nothing in the framework reads it.
struct afe_handle_type {
  uint32_t reserved;
};

// The main context.
struct ZebCtxt_bImg {
  StateType mState;
  MM_HANDLE mStateLock;
  MM_HANDLE mSensorLock;
  MM_HANDLE mFrameLock;
  MM_HANDLE mAfeBusyLock;
  MM_HANDLE mThreadRequestSignalQ;
  MM_HANDLE mThreadRequestSignals[MAX_REQUEST_SIGNALS];
  MM_HANDLE mThreadResponseSignalQ;
  MM_HANDLE mThreadResponseSignals[MAX_RESPONSE_SIGNALS];
  zebStatus mThreadResponseCode[MAX_RESPONSE_CODES];
  MM_HANDLE mThreadHandle;
  PqHandle* mTouchEventQ;
  MM_HANDLE mTouchEventSignalQ;
  MM_HANDLE mTouchEventSignals[MAX_TOUCH_EVENT_SIGNALS];
  zeb_shared_config mSharedConfig;
  kora_config_type mConfigParams;
  kora_handle_type mAlgoHandle;
  afe_hal_hw_cap sAfeHalHwCap;
  afe_hal_buffer_size sAfeHalBufferSize;
  afe_hal_frame_data* sAfeHalFrameData;
  BqHandle mMMapBufferQ;
  BqHandle mHalFrameDataBufferQ;
  BqHandle mHALZEBThreadBufferQ;
  MM_HANDLE mHALZEBThreadBufferQLock;
  kora_input_type input;
  kora_output_type sOutput;
  uint16_t nFrameHeight;
  uint16_t nFrameWidth;
  int16_t* pDeltaFrame;
  bool sensorDataPresent;
  afe_handle_type mAfeHandleParams;
  zebEvent sCurrentTouchEvent;
  SubStateType mPreviousSubStateCopy;
  zebConfigParams sFwkConfig;
  metaConfigParams sMetaConfig;
  SubStateType mTargetSubState;
  uint16_t nActiveIdleDisableFlag;
  zebLogging sLogging;
  EventType sEvent;
  // Bookkeeping of this implementation.
  uint32_t nRawFrameBufferSize;  // bytes of input.rawData
  uint8_t bInitBusy;             // a Zeb_Init is between its state check and its end
  uint8_t bAfeQueuesReady;       // the three AFE queues exist
  uint8_t bAfeSuspendFailed;     // the last stop's suspend failed (the controller sleeps all the same)
  zebEvent sReplacedEvent;       // the event a finger lift takes the place of
  MM_HANDLE mRequestLock;        // one host start or stop waits for the worker at a time
  uint64_t nClientReportTick;    // touch-report period of the last touch frame handed over
  uint8_t bClientReportTickSet;  // nClientReportTick holds a period
  // Host calls inside Zeb_GetTouchEvent / waiting for the worker's answer /
  // using what Zeb_Init makes (console, input events, logging switches).
  // Changed under mStateLock through __atomic builtins; every call that
  // leaves sets mCallerLeftSignal, for the init or de-init that waits.
  uint32_t nTouchEventCallers;
  uint32_t nResponseWaiters;
  uint32_t nComponentCallers;
  MM_HANDLE mCallerLeftSignalQ;  // both from Zeb_Open to Zeb_Close
  MM_HANDLE mCallerLeftSignal;
  // Start and stop requests set for the worker (under mStateLock) and the
  // ones it answered (by the worker alone), per answer slot: a request left
  // unanswered when the worker ends is answered by whoever ended it.
  uint32_t nRequestsSent[MAX_RESPONSE_CODES];
  uint32_t nRequestsAnswered[MAX_RESPONSE_CODES];
};

// ---- API records ----
struct zebOpenParams {
  uint16_t nMajorVer;
  uint16_t nMinorVer;
};

struct zebInitParams {
  int32_t nDummy;
};

struct zebSetParams {
  uint8_t* pConfigPkt;
  int32_t nConfigPktSize;
};

enum zebInputEventID : uint32_t {
  ZEB_NOEVENT = 0,
  ZEB_EVENT_USB = 1,
  ZEB_EVENT_HDMI = 2,
  ZEB_EVENT_BATTERY_LEVEL = 3,
};
enum zebUsbState : uint32_t { ZEB_USB_DISCONNECTED = 0, ZEB_USB_CONNECTED = 1 };
enum zebHdmiState : uint32_t { ZEB_HDMI_DISCONNECTED = 0, ZEB_HDMI_CONNECTED = 1 };

struct zebInputEvent {
  zebInputEventID eventId;
  zebUsbState usbState;
  zebHdmiState hdmiState;
};

struct zeb_Talo_FW {
  const uint8_t* fw_image;
  uint32_t fw_size;
};

struct zebVersionStrings {
  char szMarker[32];
  char szSkelInfo[32];
  char szZebVersion[32];
};
extern const zebVersionStrings gsZebVersionStrings;

// Required sub-packets of a configuration packet (metadata, framework, AFE
// platform, algorithm) and the bits of the failure bitmap.
inline constexpr uint32_t ZEB_SUBPKT_BIT_META = 0x80;
inline constexpr uint32_t ZEB_SUBPKT_BIT_FRAMEWORK = 0x08;
inline constexpr uint32_t ZEB_SUBPKT_BIT_AFE_PLATFORM = 0x04;
inline constexpr uint32_t ZEB_SUBPKT_BIT_ALGO = 0x02;
inline constexpr uint32_t ZEB_SUBPKT_BIT_AFE_PRECLASSIFIER = 0x10;
inline constexpr uint32_t ZEB_SUBPKT_BIT_AFE_SENSOR = 0x20;
inline constexpr uint32_t ZEB_SUBPKT_BIT_AFE_CONTROLLER = 0x40;
inline constexpr uint32_t ZEB_SUBPKT_REQUIRED_MASK = 0x8E;

// ---- lifecycle ----
zebStatus Zeb_Open(zebOpenParams* pParams, zebHandle* pHandle);
zebStatus Zeb_Init(zebHandle handle, zebInitParams* pParams);
zebStatus Zeb_VerifyFwkSuspend(zebHandle handle);
zebStatus Zeb_DeInit(zebHandle handle);
zebStatus Zeb_Close(zebHandle handle);

// ---- configuration ----
zebStatus Zeb_SetParams(zebHandle handle, zebSetParams* pParams, uint32_t* nSubPktErrorBitmap);
zebStatus zeb_set_shared_config(zebHandle handle);
zebStatus zeb_get_shared_config(zebHandle handle, zeb_shared_config** ppSharedConfig);

// ---- running ----
zebStatus Zeb_Start(zebHandle handle);
zebStatus Zeb_Stop(zebHandle handle);
zebStatus Zeb_GetTouchEvent(zebHandle handle, zebEvent* pEvent);
zebStatus Zeb_RegisterCallback(zebHandle handle, ZebFrameDataCbFuncPtr pfCallback, void* pUserData);
zebStatus Zeb_DeRegisterCallback(zebHandle handle, ZebFrameDataCbFuncPtr pfCallback);
zebStatus Zeb_SetTTW(zebHandle handle, uint8_t TTW_mask);
zebStatus Zeb_SetInputEvent(zebHandle handle, zebInputEvent* pEvent);
zebStatus Zeb_GetVersion(uint32_t* nMajor, uint32_t* nMinor, uint32_t* nRevision);
zebStatus Zeb_TaloFirmwareDownload(zebHandle handle, zeb_Talo_FW* pFw);
zebStatus Zeb_Debug_ReadAfeReg(zebHandle handle, uint16_t nReadStartAddr, uint16_t nReadSize, uint16_t* pReadBuffer);
zebStatus Zeb_Debug_WriteAfeReg(zebHandle handle, uint16_t nWriteStartAddr, uint16_t nWriteSize,
                                uint16_t* pWriteBuffer);
zebStatus Zeb_DisableActiveIdle(zebHandle handle);
zebStatus Zeb_EnableActiveIdle(zebHandle handle);

// ---- logging ----
zebStatus Zeb_GetLogBufSize(zebHandle handle, uint32_t* pBufSizeTotal);
zebStatus Zeb_SetLogMask(zebHandle handle, uint32_t nLogMask);
zebStatus Zeb_ToggleLogging(zebHandle handle, uint8_t nEnableOrDisable);
zebStatus Zeb_AllocateLogBuffers(zebHandle handle);
zebStatus Zeb_FreeLogBuffers(zebHandle handle);
