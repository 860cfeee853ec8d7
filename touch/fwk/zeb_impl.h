// The framework's inner layers: the AFE interface (ZebAfe_), the worker
// thread and its frame handling (ZebThread_), the algorithm adapter
// (ZebAlgo_), the data logger and the component set-up of Zeb_Init.
#pragma once

#include <cstddef>
#include <cstdint>

#include "afe_hal.h"
#include "zeb.h"
#include "zeb_algo_cap.h"

// Trace file numbers of the framework's modules.
inline constexpr uint8_t ZEB_FILE_ALGO = 1;
inline constexpr uint8_t ZEB_FILE_LIFECYCLE = 2;
inline constexpr uint8_t ZEB_FILE_PARAMS = 3;
inline constexpr uint8_t ZEB_FILE_API = 4;
inline constexpr uint8_t ZEB_FILE_LOG = 5;
inline constexpr uint8_t ZEB_FILE_WORKER = 11;
inline constexpr uint8_t ZEB_FILE_AFE = 17;
inline constexpr uint8_t ZEB_FILE_THREAD_BODY = 18;
inline constexpr uint8_t ZEB_FILE_TIMG = 19;

// Log at a level and leave the matching trace word (error area for levels 3
// and 4, information area otherwise) with the line as code.
#define ZEB_LOG_TRACE(area, file, level, ...)                                                      \
  do {                                                                                             \
    VSL_debug_v2((level), __FILE__, __LINE__, __VA_ARGS__);                                        \
    ZebDebugTrace(static_cast<uint8_t>((level) >= 3 ? (area) : ((area) | ZEB_TRACE_INFO)), (file), \
                  static_cast<uint16_t>(__LINE__));                                                \
  } while (0)

// ---- framework-side AFE interface ----
inline constexpr uint32_t ZEB_MMAP_BUFFER_COUNT = 5;
inline constexpr uint32_t ZEB_HAL_FRAME_RECORD_COUNT = 4;
inline constexpr uint32_t ZEB_HAL_FIFO_DEPTH = 4;

zebStatus ZebAfe_Open(zebHandle handle);
zebStatus ZebAfe_Close(zebHandle handle);
zebStatus ZebAfe_Init(zebHandle handle);
zebStatus ZebAfe_DeInit(zebHandle handle);
// Gives the controller free once its owner's de-init has closed the AFE and
// ended the algorithm; nothing for any other framework.
void ZebAfe_Release(zebHandle handle);
zebStatus ZebAfe_Start(zebHandle handle);
zebStatus ZebAfe_Stop(zebHandle handle);
zebStatus ZebAfe_SetConfig(zebHandle handle, unsigned int id, void* pConfig, size_t size);
zebStatus ZebAfe_GetParam(zebHandle handle, afe_hal_param_id id, int* value);
zebStatus ZebAfe_SetParam(zebHandle handle, afe_hal_param_id id, int value);
zebStatus ZebAfe_UpdateParams(zebHandle handle);
zebStatus ZebAfe_GetInfo(zebHandle handle, afe_hal_info* info);
zebStatus ZebAfe_GetHWCap(zebHandle handle, afe_hal_hw_cap* cap);
zebStatus ZebAfe_GetOpPts(zebHandle handle, afe_hal_op_pt* opPts);
zebStatus ZebAfe_Inspection(zebHandle handle, int32_t* result, int32_t test_id, const int32_t* args, int arg_length,
                            char* out, int out_size, uint32_t* used);
zebStatus ZebAfe_GetFrame(zebHandle handle);
zebStatus ZebAfe_ChipRead(zebHandle handle, uint16_t nReadStartAddr, uint16_t nReadSize, uint16_t* pReadBuffer);
zebStatus ZebAfe_ChipWrite(zebHandle handle, uint16_t nWriteStartAddr, uint16_t nWriteSize, uint16_t* pWriteBuffer);
zebStatus ZebAfe_ChipRegdump(zebHandle handle, RegisterDump* dump);
zebStatus ZebAfe_GetIrqState(zebHandle handle, uint8_t* state);
zebStatus ZebAfe_SetIrqTimeout(zebHandle handle, uint32_t timeout);
zebStatus zebAfe_TaloFwDownload(zebHandle handle, zeb_Talo_FW* pFw);
zebStatus zebAfe_SetTTW(zebHandle handle, uint8_t TTW_mask);
zebStatus ZebAFE_GetDataForAUE(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokelength,
                               size_t strokelengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr);
int ZebAFE_GetMMapBufferFromQueue(void* handle, void** out);
int ZebAFE_ReturnMMapBufferToQueue(void* handle, void* buffer);
int ZebAFE_GetHALFrameDataBufferFromQueue(void* handle, void** out);
int ZebAFE_ReturnHALFrameDataBufferToQueue(void* handle, void* record);
// Flushes the two pools and the FIFO under mHALZEBThreadBufferQLock.
void ZebAfe_FlushQueues(zebHandle_bImg ctx);

// ---- frame hand-over ----
void ZebAFE_Register_Cb(void* handle);
int ZebThread_AFE_data_to_ZEB(afe_hal_frame_data* record, void* handle);
int ZebThread_AFE_data_to_ZEB_timg(afe_hal_frame_data* record, void* handle);
bool ZebThread_GetSignalBasedOnBuffer(zebHandle handle, ZebThreadRequestSignalType* signal);
bool ZebThread_GetPoppedBuffer(zebHandle handle);
void ZebThread_ReleaseFrame(zebHandle handle, afe_hal_frame_data* record);
void ZebThread_FlushFrames(zebHandle handle);

// ---- worker thread ----
void ZebThread_Func(void* args);
int ZebThread_WaitOnSignal(zebHandle handle);
zebStatus ZebThread_ExecuteStart(zebHandle handle);
zebStatus ZebThread_ExecuteStop(zebHandle handle);

// ---- frame path ----
zebStatus ZebThread_ExecuteGetFrame(zebHandle handle);
zebStatus ZebThread_EnterIdleMode(zebHandle handle);
zebStatus ZebThread_ExitIdleMode(zebHandle handle, afe_hal_frame_data* record);
zebStatus ZebThread_ExecuteNoiseMitigation(zebHandle handle);
// Clears the frame counters and the busy-lock flag of the frame path.
void ZebThread_ResetFrameCounters(void);
// The frame path's counters, for tests and the console.
uint32_t ZebThread_GetIdleFrameCount(void);
uint16_t ZebThread_GetNoTouchFrameCount(void);

// ---- touch-to-wake and test frames, frame-data client ----
zebStatus ZebThread_ExecuteCallback(zebHandle handle);
// The content bits of a touch frame scanned at timeUs: ZEB_FRAME_DATA_TOUCH_FRAME
// for the first frame of each period of ZEB_CLIENT_TOUCH_REPORT_RATE_HZ, the
// same without the touch-report bit for the others.
uint16_t ZebThread_TouchFrameDataBits(zebHandle_bImg ctx, uint64_t timeUs);
void ZebThread_ExecuteTTW(zebHandle handle);
void ZebThread_ExecuteTestDataFrame(zebHandle handle);
zebStatus ZebThread_ExecuteCallback_timg(zebHandle handle);
void ZebThread_ExecuteTTW_timg(zebHandle handle);

// ---- algorithm adapter ----
zebStatus ZebAlgo_SetConfig(zebHandle handle, void* blob, size_t size);
zebStatus ZebAlgo_Init(zebHandle handle);
zebStatus ZebAlgo_SetParams(zebHandle handle);
zebStatus ZebAlgo_DeInit(zebHandle handle);
int ZebAlgo_GetVisualizationPktSize(zebHandle handle, int unused);
zebStatus ZebAlgo_SetLogMask(zebHandle handle, uint32_t mask);
zebStatus ZebAlgo_ProcessFrame(zebHandle handle);
zebStatus ZebAlgo_Suspend(zebHandle handle);
zebStatus ZebAlgo_Resume(zebHandle handle, bool sendBaselinePtr);
zebStatus ZebAlgo_Reset(zebHandle handle);
zebStatus ZebAlgo_Restart(zebHandle handle);
zebStatus ZebAlgo_CopyTouchOutput(const kora_touch_output_type* src, zebTouchOutput* dst);
// Bytes of the raw-frame buffer for this AFE's frames.
uint32_t ZebAlgo_RawFrameBufferSize(const afe_hal_buffer_size* bufSize);

// ---- data logger ----
struct zebLogConfigParams {
  uint16_t numTxLine;
  uint16_t numRxLine;
  uint16_t numNoiseLine;
  uint16_t nAlgoLogPktSize;
  uint16_t numSelfCapTxScan;
  uint16_t numSelfCapRxScan;
  uint16_t numButtons;
};

struct zebLogAfeParams {
  uint32_t nScanRate;
  uint32_t nReportRate;
  uint32_t nTxVolt;
  uint32_t nIntTime;
  uint32_t nIntGain;
  uint32_t eScanMode;
  uint32_t nBurstFreq;
  uint32_t nMaxPulses;
  uint32_t nOpPtIdx;
  uint32_t ePowerMode;
};
static_assert(sizeof(zebLogAfeParams) == 40);

struct zebLogPktWriteParams {
  uint16_t numTxLine;
  uint16_t numRxLine;
  uint16_t nFrameHeight;
  uint16_t nFrameWidth;
  uint16_t nNoiseSenseUnitsFreqShift;
  uint32_t nFrameId;
  uint64_t nTime;
  uint8_t numSelfRxScan;
  uint8_t numSelfTxScan;
  uint8_t numBkgndScan;
  uint16_t numButton;
  uint8_t numButtonPrimaryScan;
  uint8_t numButtonTx;
  const int16_t* pAfeRawFrame;
  const int16_t* pAfeBaselineFrame;
  uint8_t bUseOffset;
  AfeMemoryMappedBufferType dataOffsetSize;
  AfeMemoryMappedBufferType baselineOffsetSize;
  uint16_t afeFrameType;
  uint16_t nAlgoLogPktSize;
  const void* pAlgoLogBuffer;
  const zebLogAfeParams* pAfeParams;
  const afe_hal_power_mode_capability* pAfePowerModeCapability;
  const kora_output_type* pAlgoOutput;
  // Bookkeeping of this implementation: bytes readable behind each of the two
  // frame buffers (0: no bound known).
  uint32_t nAfeFrameBufferSize;
};

// Packet ids.
inline constexpr uint32_t ZEB_LOG_PKT_ID = 0xA000;
inline constexpr uint32_t ZEB_LOG_FRAME_BLOCK_ID = 0xA100;
inline constexpr uint32_t ZEB_LOG_AFE_BLOCK_FLAT_ID = 0xA200;
inline constexpr uint32_t ZEB_LOG_AFE_BLOCK_REGION_ID = 0xA500;

zebStatus zeb_getLogPktSize(const zebLogConfigParams* cfg, uint16_t* size);
// Writes one packet into buffer (bufferSize bytes). 0; 2 for a null output
// or buffer; 1 when the packet would not fit the buffer or 16 bits (nothing
// is written then).
zebStatus zeb_writeLogPkt(int8_t* buffer, uint32_t bufferSize, const zebLogPktWriteParams* params, uint16_t* size);
// Writes the region sub-entries of map (bounded by dstSize and the frame
// buffer's frameSize bytes); bytes written.
uint16_t zeb_fillAfeEntry(int8_t* payload, uint32_t dstSize, const void* frame, uint32_t frameSize,
                          AfeMemoryMappedBufferType map);
int Zeb_CheckAndFormLogPacket(zebHandle handle, afe_hal_frame_data* record);
// Log-buffer accounting (callers hold mLogBufferLock). Each buffer is free,
// queued with its event, or held by the host.
// The free buffer the next packet goes into, from nLogBufIdx in ring order;
// -1 when none is free.
int ZebLog_NextFreeBuffer(zebHandle_bImg ctx);
// The buffer index of an event's log packet; -1 when it carries none.
int ZebLog_BufferOfEvent(zebHandle_bImg ctx, const zebEvent* ev);
// The event was queued: its buffer is in use and the index moves past it.
void ZebLog_OnEventQueued(zebHandle_bImg ctx, const zebEvent* ev);
// A queued event was dropped: its buffer is free again.
void ZebLog_OnEventDropped(zebHandle_bImg ctx, const zebEvent* ev);
// Every queued event was dropped (stop): their buffers are free again.
void ZebLog_ReleaseQueued(zebHandle_bImg ctx);
// The host took an event (it now holds its buffer) / gave the last one back.
void ZebLog_OnHostPop(zebHandle_bImg ctx, const zebEvent* ev);
void ZebLog_OnHostReturn(zebHandle_bImg ctx);
// Every buffer free, index 0.
void ZebLog_ResetBuffers(zebHandle_bImg ctx);
// The sequence number the next packet gets.
uint32_t zeb_log_next_sequence(void);

// ---- host calls against init and de-init ----
// A host call that uses what Zeb_Init makes or Zeb_DeInit destroys (the
// component locks, the algorithm instance, the log buffers) runs inside
// Zeb_CallEnter / Zeb_CallLeave: init and de-init wait for every such call
// to leave before they create or destroy those objects, and refuse new ones
// meanwhile (ZEB_S_EINVALSTATE, logged under fn). Only the outermost host
// entry enters: init and de-init run the inner calls themselves.
zebStatus Zeb_CallEnter(zebHandle handle, const char* fn);
void Zeb_CallLeave(zebHandle handle);
// Leaves a count of host calls (under mStateLock) and wakes the lifecycle
// call that waits for it.
void Zeb_CallerLeft(zebHandle_bImg ctx, uint32_t* count);

// The lock that keeps host calls and frames apart: mFrameLock while the
// components exist; before Zeb_Init and after Zeb_DeInit no frame runs, and
// mStateLock keeps host calls from meeting each other instead. Stable while
// a ZebCallHold is held.
inline MM_HANDLE Zeb_FrameBoundaryLock(zebHandle_bImg ctx) {
  return ctx->mFrameLock != nullptr ? ctx->mFrameLock : ctx->mStateLock;
}

class ZebCallHold {
 public:
  ZebCallHold(zebHandle handle, const char* fn) : handle_(handle), st_(Zeb_CallEnter(handle, fn)) {}
  ~ZebCallHold() {
    if (st_ == ZEB_S_SUCCESS) Zeb_CallLeave(handle_);
  }
  ZebCallHold(const ZebCallHold&) = delete;
  ZebCallHold& operator=(const ZebCallHold&) = delete;
  // ZEB_S_SUCCESS when the call may go on; else the refusal to return.
  zebStatus status() const { return st_; }

 private:
  zebHandle handle_;
  zebStatus st_;
};

// ---- component set-up of Zeb_Init ----
zebStatus Zeb_ComponentInit(zebHandle handle);
zebStatus Zeb_ComponentDeInit(zebHandle handle);
zebStatus Zeb_TouchEventComponentInit(zebHandle handle);
zebStatus Zeb_TouchEventComponentDeInit(zebHandle handle);

// Index of a signal from the user argument the wait returned: the address of
// the signal's slot in its array; -1 when it is outside the array.
int Zeb_SignalIndex(const void* userArg, const MM_HANDLE* slots, int count);
