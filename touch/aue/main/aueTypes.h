// Shared types of the use-case engine: result codes, use-case ids and states,
// the records that cross the remote interface (StrokeEvent, BlobEvent,
// StrokeTrngData, StrokesTouchTrajectory), the engine configuration record
// and the engine's own records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aueBlobTypes.h"
#include "mmOSAL.h"
#include "zeb.h"
#include "zeb_pq.h"

// ---- result codes, use cases, states ----
enum AueRet : int {
  AUE_SUCCESS = 0,
  AUE_EFAIL = 1,
  AUE_EBADPARAM = 2,
  AUE_EINVALSTATE = 3,
  AUE_ENOSWRES = 4,
  AUE_EUNSUPPORTED = 5,
  AUE_EDEVUNSUPPORTED = 6,
  AUE_EINCOMPATIBLE = 7,
};

typedef uint8_t AueUsrCaseId;
inline constexpr AueUsrCaseId AUE_UC_STROKE = 0;
inline constexpr AueUsrCaseId AUE_UC_HANDBIO = 1;
inline constexpr AueUsrCaseId AUE_UC_BLOB = 2;
inline constexpr AueUsrCaseId AUE_UC_MAXUSERCASES = 3;

typedef uint8_t UserCaseState;
inline constexpr UserCaseState UC_STATE_IDLE = 0;
inline constexpr UserCaseState UC_STATE_DETECT = 1;
inline constexpr UserCaseState UC_STATE_TRNG = 2;
inline constexpr UserCaseState UC_STATE_MAXSTATES = 3;

// ---- small records ----
struct AueVer {
  uint32_t majorVersion;
  uint32_t minorVersion;
};

struct AueParam {
  int32_t numTxLine;
  int32_t numRxLine;
  int32_t numTxPixel;
  int32_t numRxPixel;
};

struct AueCfgParamPkt {
  uint8_t* pConfigPkt;
  int32_t nConfigPktSize;
};

struct AueModelInfo {
  uint32_t nModelSize;
  uint32_t nModelCnt;
  void* pModelBuffer;  // the model buffer's DSP address, as memory
};

struct AueCtxt_timg;
typedef AueCtxt_timg* AueHandle;
typedef zebHandle ZebHandle;

// Every use-case context begins with this record.
struct AueUcCommonContext {
  int32_t nUcId;
  AueHandle pAueHdl;
};
typedef AueUcCommonContext* AueUcHandle;

// ---- stroke records (wire) ----
inline constexpr int AUE_STROKE_MAX_STROKES = 15;
inline constexpr int AUE_STROKE_MAX_POINTS = 360;
inline constexpr int AUE_STROKE_TRNG_SAMPLES = 3;

struct StrokeTouchPoint {
  int32_t x;
  int32_t y;
};

struct StrokesTouchTrajectory {
  int32_t nNumStrokes;
  int32_t aStrokeLen[AUE_STROKE_MAX_STROKES];
  StrokeTouchPoint aTouchPt[AUE_STROKE_MAX_POINTS];  // all strokes back to back
};

struct StrokeEvent {
  int32_t nSymbolId;
  StrokesTouchTrajectory sTouchTrj;
};

struct StrokeTrngData {
  int32_t nNumSymbols;  // samples given, 1 to 3
  StrokesTouchTrajectory sTouchTrj[AUE_STROKE_TRNG_SAMPLES];
};

static_assert(sizeof(StrokeTouchPoint) == 8);
static_assert(sizeof(StrokesTouchTrajectory) == 2944);
static_assert(offsetof(StrokesTouchTrajectory, aStrokeLen) == 4);
static_assert(offsetof(StrokesTouchTrajectory, aTouchPt) == 64);
static_assert(sizeof(StrokeEvent) == 2948);
static_assert(offsetof(StrokeEvent, sTouchTrj) == 4);
static_assert(offsetof(StrokeEvent, sTouchTrj.aStrokeLen) == 8);
static_assert(offsetof(StrokeEvent, sTouchTrj.aTouchPt) == 68);
static_assert(sizeof(StrokeTrngData) == 8836);
static_assert(offsetof(StrokeTrngData, sTouchTrj) == 4);
static_assert(sizeof(BlobEvent) == 27596);

enum StrokeSymbolId : int32_t {
  STROKE_SYMBOL_ID_DOUBLE_TAP = 257,
  STROKE_SYMBOL_ID_CIRCLE = 258,
  STROKE_SYMBOL_ID_CHEVRON_DOWN = 259,
  STROKE_SYMBOL_ID_CHEVRON_RIGHT = 260,
  STROKE_SYMBOL_ID_CHEVRON_LEFT = 261,
  STROKE_SYMBOL_ID_CHEVRON_UP = 262,
  STROKE_SYMBOL_ID_PAUSE = 263,
  STROKE_SYMBOL_ID_SWIPE_RIGHT = 264,
  STROKE_SYMBOL_ID_SWIPE_LEFT = 265,
  STROKE_SYMBOL_ID_SWIPE_UP = 266,
  STROKE_SYMBOL_ID_SWIPE_DOWN = 267,
  STROKE_SYMBOL_ID_M = 268,
  STROKE_SYMBOL_ID_W = 269,
  STROKE_SYMBOL_ID_C = 270,
  STROKE_SYMBOL_ID_E = 271,
  STROKE_SYMBOL_ID_V = 272,
  STROKE_SYMBOL_ID_S = 273,
  STROKE_SYMBOL_ID_Z = 274,
  STROKE_SYMBOL_ID_USER_DEFINED_1 = 513,
  STROKE_SYMBOL_ID_USER_DEFINED_20 = 532,
  STROKE_SYMBOL_ID_INVALID = 65535,
};

// ---- engine configuration (sub-packet 0x43152511) ----
inline constexpr uint32_t CFG_SUBPKT_AUE = 0x43152511u;
inline constexpr int AUE_STROKE_FIX_MODELS = 12;
inline constexpr int AUE_STROKE_USER_SLOTS = 5;

struct StrokePreProcParams {
  uint8_t bInterpolationEnable;
  int32_t nMaxStrokes;
  int32_t nStrokeLenMaxMs;
  int32_t nStrokeLenMinMs;
  int32_t nReportRate;
  int32_t nMaxDeltaBetweenStrokesMs;
  int32_t nPreprocFilterOrder;
  float nPreprocFilterCutoff;
  float nPreprocMissingTouchRatioThreshold;
  float nPreprocFreqShiftRatioThreshold;
};

struct StrokeDoubleTapParams {
  int32_t nDoubleTapMaxClusterLenMs;
  float nDoubleTapMaxDistanceUm;
  float nPixelPitchRxUm;
  float nPixelPitchTxUm;
};

struct StrokeFixSetPublicCriteriaParams {
  int32_t vPathThresh[AUE_STROKE_FIX_MODELS];
  int32_t vFlexibilityVar[AUE_STROKE_FIX_MODELS];
  float vDistMax[AUE_STROKE_FIX_MODELS];
};

struct StrokeCustomSetPublicCriteriaParams {
  int32_t vCustomSingle_PathThresh[AUE_STROKE_USER_SLOTS];
  int32_t vCustomSingle_FlexibilityVar[AUE_STROKE_USER_SLOTS];
  float vCustomSingle_DistMax[AUE_STROKE_USER_SLOTS];
  int32_t vCustomMulti_PathThresh[AUE_STROKE_USER_SLOTS];
  int32_t vCustomMulti_FlexibilityVar[AUE_STROKE_USER_SLOTS];
  float vCustomMulti_DistMax[AUE_STROKE_USER_SLOTS];
};

struct StrokeCustomSetPrivateCriteriaParams {
  int32_t nAcceptAngleRange;
  int32_t nFixSetPercentAcceptTotalTrajLength;
  int32_t nPercentMissStrokesAcceptThreshold;
  int32_t nPercentMissingDirectionControlAcceptThreshold;
  int32_t nSingleStrokePercentAcceptTotalTrajLength;
  int32_t nMultiStrokePercentAcceptTotalTrajLength;
};

struct StrokeCustomParams {
  StrokeCustomSetPublicCriteriaParams sCustomSetPublicParams;
  StrokeCustomSetPrivateCriteriaParams sCustomSetPrivateParams;
};

struct StrokeClassifierParams {
  int32_t nMaxGestures;
  StrokeFixSetPublicCriteriaParams sTestFixParams;
  StrokeCustomParams sTestCustomParams;
  StrokeCustomParams sTrainingCustomParams;
};

struct StrokeParams {
  StrokePreProcParams sPreProcParams;
  StrokeDoubleTapParams sDoubleTapParams;
  StrokeClassifierParams sClassifierParams;
};

struct HbClassifierParams {
  uint8_t nFrmRate;
  uint16_t nWidth;
  uint16_t nHeight;
  uint16_t nStableHandWaitPeriodInMs;
  uint16_t nValidWaitPeriodInMs;
  int16_t nNoiseFlrLvl;
  uint32_t nSensorWidthInUm;
  uint32_t nSensorHeightInUm;
  int32_t nHandThreshold;
  int32_t nStabilityThreshold;
  float nSimilarityThreshold;
};

struct HbPostProcParams {
  uint16_t nTimeOutInMs;
};

struct HbParams {
  HbClassifierParams sClassifierParams;
  HbPostProcParams sPostProcParams;
};

struct AueConfigParams {
  AueVer sAueVersion;
  StrokeParams sStrokeParams;
  HbParams sHbParams;
  // No entry fills it; the blob use case writes its own values. AueInit
  // leaves the engine's frame geometry in detectionParams (nWidth = Rx lines,
  // nHeight = Tx lines) for the blob use case's init.
  BlobParams sBlobParams;
};

// ---- frame input ----
struct AueTouchPoint {
  int32_t x;
  int32_t y;
};

struct AueTouchInfo {
  bool hasTouch;
  int32_t nNumTouches;
  AueTouchPoint sTouchPoint[2];
};

struct AueNoiseInfo {
  bool bAfeFreqShift;
  uint8_t nChargerNoiseType;
  uint8_t nConfidenceOnEstimation;
  uint8_t bConfidenceOnNsr;
  uint8_t bHasTouch;
  float nNoiseToSignalRatio;
};

struct AueDetectInput_timg {
  uint16_t nFrameDataBitMap;
  AueTouchInfo sTouchInfo;
  AueNoiseInfo sNoiseInfo;
  StrokesTouchTrajectory sStrokeInfo;
};

struct AueFrameInfo {
  int16_t* rawFrame;
  int16_t* baselineFrame;
};

struct AueDetectInput {
  AueFrameInfo sFrameInfo;
};

// Frame inputs of the per-frame operations.
struct StrokeTouchInput {
  bool bRunPreProc;
  AueTouchInfo* pTouchInfo;
  AueNoiseInfo* pNoiseInfo;
  StrokesTouchTrajectory* pStrokeInfo;
};

struct BlobInput {
  AueFrameInfo sFrameInfo;
};

// ---- events ----
struct AueEventData_timg {
  StrokeEvent sStrokeEvent;
};

struct AueEventData_bimg {
  BlobEvent sBlobEvent;
};

struct AueEventInfo {
  int32_t nUcId;
  uint8_t isValid;
  AueEventData_timg sEventData;
};

// ---- the use-case operation table ----
typedef int (*AueUcInitFn)(void* params, AueUcHandle* out);
typedef int (*AueUcHdlFn)(AueUcHandle h);
typedef int (*AueUcModelFn)(AueUcHandle h, AueModelInfo* info);
typedef int (*AueUcDataFn)(AueUcHandle h, void* data, int* symbol);
typedef int (*AueUcSymFn)(AueUcHandle h, int symbol);
typedef int (*AueUcParamFn)(AueUcHandle h, void* params);

struct AueUcFunc {
  AueUcInitFn ucInit[AUE_UC_MAXUSERCASES];
  AueUcHdlFn ucDeInit[AUE_UC_MAXUSERCASES];
  AueUcModelFn ucGetModelSize[AUE_UC_MAXUSERCASES];
  AueUcModelFn ucSetModelBuf[AUE_UC_MAXUSERCASES];
  AueUcDataFn ucDetect[AUE_UC_MAXUSERCASES];
  AueUcDataFn ucSymAdd[AUE_UC_MAXUSERCASES];
  AueUcSymFn ucSymDel[AUE_UC_MAXUSERCASES];
  AueUcSymFn ucSymEnb[AUE_UC_MAXUSERCASES];
  AueUcSymFn ucSymDsb[AUE_UC_MAXUSERCASES];
  AueUcHdlFn ucTrngRst[AUE_UC_MAXUSERCASES];
  AueUcHdlFn ucTrngStop[AUE_UC_MAXUSERCASES];
  AueUcParamFn ucSetParam[AUE_UC_MAXUSERCASES];
  AueUcParamFn ucGetParam[AUE_UC_MAXUSERCASES];
};

// The per-frame operations, which the engine thread calls directly (kept
// beside the table so that a use case plugs in at one place).
typedef int (*AueStrokeProcFn)(AueUcHandle h, StrokeTouchInput* input, StrokeEvent** ppEvent);
typedef int (*AueBlobProcFn)(AueUcHandle h, BlobInput* input, BlobEvent** ppEvent);
struct AueUcFrameFunc {
  AueStrokeProcFn strokeProc;
  AueBlobProcFn blobProc;
};

// ---- engine thread and command queue ----
enum AueCmdId : int32_t {
  MAIN_CMD_INIT = 0,
  MAIN_CMD_DEINIT = 1,
  MAIN_CMD_START = 2,
  MAIN_CMD_STOP = 3,
  MAIN_CMD_DETECT = 4,
  MAIN_CMD_ADD = 5,
  MAIN_CMD_DEL = 6,
  MAIN_CMD_ENB = 7,
  MAIN_CMD_DSB = 8,
  MAIN_CMD_TRNG_START = 9,
  MAIN_CMD_TRNG_RESET = 10,
  MAIN_CMD_TRNG_STOP = 11,
  MAIN_CMD_SETPARAM = 12,
  MAIN_CMD_GETPARAM = 13,
  MAIN_CMD_SETMODEL = 14,
  MAIN_CMD_GETMODELSIZE = 15,
  MAIN_CMD_MAXCMDS = 16,
};

enum MainThreadSignal : int8_t {
  MAIN_EXIT_SIG = 0,
  MAIN_CMD_SIG = 1,
  MAIN_JOB_SIG = 2,
  MAIN_EXIT_TIMG_SIG = 3,
  MAIN_EXIT_BIMG_SIG = 4,
  MAIN_MAX_SIGNALS = 5,
};

enum EventAckSignal : int8_t {
  EVENT_EXIT_SIG = 0,
  EVENT_ERROR_SIG = 1,
  EVENT_ACK_SIG = 2,
  EVENT_ACK_MAX_SIGNALS = 3,
};

enum CmdAckSignal : int8_t {
  CMD_ERROR_SIG = 0,
  CMD_ACK_SIG = 1,
  CMD_ACK_MAX_SIGNALS = 2,
};

struct AueCmdInfo {
  int32_t cmdId;
  int32_t nUcId;
  void* input;
  void* output;
};

struct AueThreadAttr {
  char name[20];
  int32_t nPriority;
  void* pfnStart;
  void* pvStartArg;
  uint32_t nStackSize;
};

// Engine run states (nRunState).
inline constexpr uint32_t AUE_RUN_DOWN = 0;     // no thread
inline constexpr uint32_t AUE_RUN_LIVE = 1;     // thread up, calls accepted
inline constexpr uint32_t AUE_RUN_CLOSING = 2;  // de-init under way, calls refused

struct AueMainThread {
  MM_HANDLE handle;
  AueThreadAttr threadAttr;
  MM_HANDLE signalQ;
  MM_HANDLE signal[MAIN_MAX_SIGNALS];
  MM_HANDLE eventAckSignalQ[AUE_UC_MAXUSERCASES];
  MM_HANDLE eventAckSignal[AUE_UC_MAXUSERCASES][EVENT_ACK_MAX_SIGNALS];
  // Bookkeeping of this implementation, all through __atomic builtins:
  // the thread's signals that are set and not yet served (one bit per
  // MainThreadSignal; the queue's wake-up is a single bit and may be
  // consumed or reset beside a set signal), the run state, and the host
  // calls inside AueGetEvent.
  uint32_t nPendingSig;
  uint32_t nRunState;
  uint32_t nEventWaiters;
};

struct AueQueue {
  PqHandle taskQHandle;
  uint32_t nTaskQDataSize;
  uint32_t nTaskQSize;
};

struct AueCmdQInfo {
  MM_HANDLE mCmdLock;
  AueQueue cmdQ;
  MM_HANDLE cmdAckSignalQ;
  MM_HANDLE cmdAckSignal[CMD_ACK_MAX_SIGNALS];
  uint32_t nCmdCallers;  // host calls inside aueMainThreadPushCmd (__atomic)
};

struct AueCtxt_bimg;

typedef int (*FuncAueInjectCb)(zebFrameDataEvent event, void* arg);
typedef int (*FuncMainThreadLoop)(void* arg);

// Frames the island record holds for the engine thread.
inline constexpr uint32_t AUE_FRAME_RING_DEPTH = 8;

// The engine record that island code may touch.
struct AueCtxt_timg {
  ZebHandle mZebHdl;
  AueMainThread sMainThreadHdl;
  AueUcHandle mUcHdl[AUE_UC_MAXUSERCASES];
  MM_HANDLE mLock;
  AueDetectInput_timg sInputData;
  UserCaseState mUcState[AUE_UC_MAXUSERCASES];
  FuncAueInjectCb pFuncBImgCb;
  FuncMainThreadLoop pFuncBImgLoop;
  AueParam sParams;
  MM_HANDLE mEventLock[AUE_UC_MAXUSERCASES];
  AueEventInfo sEventInfo[AUE_UC_MAXUSERCASES];
  uint8_t bEnableIslandVote;
  AueCtxt_bimg* pBImgCtxt;
  // Bookkeeping of this implementation (under mLock): frames taken in and
  // not yet run by the engine thread, oldest first. A frame arriving before
  // the job ran waits here rather than overwriting the one before it (a lost
  // lift would join two strokes); a full ring drops the newest and counts it.
  AueDetectInput_timg aFrameRing[AUE_FRAME_RING_DEPTH];
  uint32_t nFrameRingHead;
  uint32_t nFrameRingCount;
  uint32_t nFrameRingDropped;
  uint8_t bFrameRingFullLogged;
};

// The engine record of big-image memory.
struct AueCtxt_bimg {
  AueUcFunc sUcFunc;
  AueDetectInput sInputData;
  AueEventData_bimg sEventDataBImg[AUE_UC_MAXUSERCASES];
  AueConfigParams sConfigParams;
  AueCmdQInfo sCmdQInfo;
  // Bookkeeping of this implementation: the per-frame operations, whether
  // AueInjectFrameCb is registered with the framework (changed on the engine
  // thread, or by de-init once the thread is gone), and the values the
  // frame buffers hold.
  AueUcFrameFunc sUcFrameFunc;
  uint8_t bFrameCbRegistered;
  uint32_t nFrameBufValues;
};
