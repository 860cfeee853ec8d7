// The algorithm adapter: the framework's only road to kora. It keeps the
// configuration record and the one instance in the main context, prepares
// every frame's input from the AFE record, and turns the algorithm's touch
// output into the touch part of the host's event.
#include <cstring>

#include "kora.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

// Kora runs on data held in the main context: ZebAlgo_SetConfig fills the configuration record,
// and ZebAlgo_Init shapes it to the AFE, then makes the instance and three buffers. After that
// each call of ZebAlgo_ProcessFrame copies one AFE frame into the raw buffer, lets kora fill
// sOutput and limits the frame count, so that ZebAlgo_CopyTouchOutput can hand the result on. A
// null mAlgoHandle means there is no instance, and the calls that need one test it first. The
// record outlives the instance, which lets ZebAlgo_SetParams and ZebAlgo_Restart build a new one
// from it.
#define ALGO_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_ALGO, level, __VA_ARGS__)

constexpr uint32_t kMinRawFrameBytes = 4096;

// Offset -1 is the mark of an absent region, the one ZebAlgo_ProcessFrame skips. The size differs
// by caller: 0 for a frame, -1 for a resume baseline.
void all_regions_absent(AfeMemoryMappedBufferType* m, int16_t size) {
  const AfeOffsetSizeType absent = {-1, size};
  m->Region2D = {absent, absent, absent};
  m->Buttons = {absent, absent, absent, absent};
}

// Each pointer is nulled and each kept size zeroed with its buffer, so a second call does nothing
// and no capacity outlives its memory. Both callers get rid of the instance first.
void free_buffers(zebHandle_bImg ctx) {
  if (ctx->input.rawData != nullptr) MM_FREE(ctx->input.rawData);
  ctx->input.rawData = nullptr;
  ctx->nRawFrameBufferSize = 0;
  if (ctx->sLogging.sVisualizationBuffer != nullptr) MM_FREE(ctx->sLogging.sVisualizationBuffer);
  ctx->sLogging.sVisualizationBuffer = nullptr;
  ctx->sLogging.nVisualizationSize = 0;
  if (ctx->pDeltaFrame != nullptr) MM_FREE(ctx->pDeltaFrame);
  ctx->pDeltaFrame = nullptr;
}

zebStatus result_of(int r) { return r == 0 ? ZEB_S_SUCCESS : ZEB_S_EFAIL; }

}  // namespace

// The larger of the AFE's frame buffer size and the floor: an mmap_size of 1000, or a null
// bufSize, gives 4096, while 10000 gives 10000.
uint32_t ZebAlgo_RawFrameBufferSize(const afe_hal_buffer_size* bufSize) {
  const uint32_t mmap = bufSize != nullptr ? bufSize->mmap_size : 0u;
  return mmap > kMinRawFrameBytes ? mmap : kMinRawFrameBytes;
}

zebStatus ZebAlgo_SetConfig(zebHandle handle, void* blob, size_t size) {
  if (size == 0 || blob == nullptr || handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  // The range test comes before the cast, which would otherwise cut a larger size down and
  // describe a shorter blob to kora.
  if (size > UINT32_MAX ||
      kora_init_config(&handle->pBImgCtxt->mConfigParams, blob, static_cast<uint32_t>(size)) != 0) {
    ALGO_LOG(3, "%s: kora_init_config failed!", "ZebAlgo_SetConfig");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAlgo_Init(zebHandle handle) {
  static const char* const fn = "ZebAlgo_Init";
  ALGO_LOG(2, "%s: E", fn);
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  // The raw-frame buffer holds any frame the AFE's frame buffers can hold.
  const uint32_t rawBytes = ZebAlgo_RawFrameBufferSize(&ctx->sAfeHalBufferSize);
  ctx->input.rawData = static_cast<kora_raw_data_type*>(MM_MALLOC(rawBytes));
  if (ctx->input.rawData == nullptr) return ZEB_S_EFAIL;
  ctx->nRawFrameBufferSize = rawBytes;
  kora_config_type& cfg = ctx->mConfigParams;
  // This has to come before kora_init and the delta frame's allocation, since both use the line
  // counts it writes.
  ZebAlgo_AdaptConfigToAfe(&cfg, &ctx->sAfeHalHwCap);

  int value = 0;
  if (ZebAfe_GetParam(handle, SCAN_MODE, &value) != ZEB_S_SUCCESS) ALGO_LOG(3, "%s: Get SCAN_MODE failed", fn);
  cfg.envGov.currAfeSetting.scanMode = static_cast<AfeHalScanMode>(value);
  if (ZebAfe_GetParam(handle, OP_PT_IDX, &value) != ZEB_S_SUCCESS) ALGO_LOG(3, "%s: Get OP_PT_IDX failed", fn);
  cfg.envGov.currAfeSetting.opPtIndex = static_cast<AfeHalOpPtIndexType>(value);
  if (ZebAfe_GetParam(handle, REPORT_INTERVAL, &value) != ZEB_S_SUCCESS) {
    ALGO_LOG(3, "%s: Get REPORT_INTERVAL failed", fn);
  }
  if (value > 0) {
    // The interval is in microseconds and the rate per second, by integer division: 8333 gives
    // 120. The test above also keeps zero out of the divisor.
    cfg.envGov.currAfeSetting.reportRate = 1000000 / value;
  } else {
    // No usable interval: the configured report rate stays.
    ALGO_LOG(3, "%s: REPORT_INTERVAL %d unusable, report rate stays %d", fn, value,
             static_cast<int>(cfg.envGov.currAfeSetting.reportRate));
  }
  const env_afe_setting_type& cur = cfg.envGov.currAfeSetting;
  ALGO_LOG(2, "%s: SCAN_MODE = %d, OP_PT_IDX = %d, reportRate = %d", fn, cur.scanMode, cur.opPtIndex,
           static_cast<int>(cur.reportRate));
  ZebDebugData(ZEB_TRACE_AREA_FWK | ZEB_TRACE_INFO, ZEB_FILE_ALGO, 0, cur.scanMode);
  ZebDebugData(ZEB_TRACE_AREA_FWK | ZEB_TRACE_INFO, ZEB_FILE_ALGO, 1, cur.opPtIndex);
  ZebDebugData(ZEB_TRACE_AREA_FWK | ZEB_TRACE_INFO, ZEB_FILE_ALGO, 2, static_cast<uint32_t>(cur.reportRate));

  // These bits travel to kora in input.event with every frame. Zeb_SetInputEvent later changes
  // other bits of the same word.
  ctx->sEvent.bits.GripRejectionEnable = 1;
  ctx->sEvent.bits.GloveSupportEnable = 0;

  zebStatus st = ZEB_S_SUCCESS;
  if (kora_init(&cfg, &ctx->mAlgoHandle) != 0) {
    ALGO_LOG(3, "%s: kora_init failed!", fn);
    // Nulled by hand so that the cleanup below does not destroy an instance that was never made.
    // Later steps still run; st carries the failure to the end.
    ctx->mAlgoHandle = nullptr;
    st = ZEB_S_EFAIL;
  }
  const int vis = kora_get_visualization_packet_size(ctx->mAlgoHandle);
  const uint32_t visBytes = vis > 0 ? static_cast<uint32_t>(vis) : 0u;
  // At least one byte is requested, because an allocation of zero bytes may return null and would
  // look like a failure here. nVisualizationSize still records the true size, 0.
  ctx->sLogging.sVisualizationBuffer = MM_MALLOC(visBytes > 0 ? visBytes : 1u);
  if (ctx->sLogging.sVisualizationBuffer == nullptr) {
    ALGO_LOG(3, "Failed to allocate Algo log buffer");
    st = ZEB_S_EFAIL;
  } else {
    ctx->sLogging.nVisualizationSize = visBytes;
    // The product is formed in 64 bits so that it cannot overflow before the range test. 32 by 18
    // lines give 576 samples, or 1152 bytes; a count of zero or above KORA_MAX_PIXELS takes the
    // same path as a failed allocation.
    const int64_t samples = static_cast<int64_t>(cfg.lcd.numTxLine) * cfg.lcd.numRxLine;
    ctx->pDeltaFrame = samples > 0 && samples <= KORA_MAX_PIXELS
                           ? static_cast<int16_t*>(MM_MALLOC(static_cast<size_t>(samples) * 2u))
                           : nullptr;
    if (ctx->pDeltaFrame == nullptr) {
      ALGO_LOG(3, "Failed to allocate Algo delta frame buffer");
      st = ZEB_S_EFAIL;
    } else {
      std::memset(ctx->pDeltaFrame, 0, static_cast<size_t>(samples) * 2u);
    }
  }
  // Cleaning up here matters because ZebAlgo_DeInit returns early when there is no instance and
  // would not reach these buffers.
  if (st != ZEB_S_SUCCESS) {
    // Nothing half-made stays behind.
    if (ctx->mAlgoHandle != nullptr) kora_destroy(ctx->mAlgoHandle);
    ctx->mAlgoHandle = nullptr;
    free_buffers(ctx);
  }
  ALGO_LOG(2, "%s: X", fn);
  return st;
}

// Applies the record that ZebAlgo_SetConfig last wrote: a live instance takes it in place,
// otherwise a new one is made. No buffers are allocated here, so without an earlier ZebAlgo_Init
// the frame path still refuses frames.
zebStatus ZebAlgo_SetParams(zebHandle handle) {
  static const char* const fn = "ZebAlgo_SetParams";
  ALGO_LOG(2, "%s: E", fn);
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  // The new record gets the same AFE adaptation as at init, else the
  // algorithm would see the packet's geometry and an empty governor layout.
  ZebAlgo_AdaptConfigToAfe(&ctx->mConfigParams, &ctx->sAfeHalHwCap);
  zebStatus st = ZEB_S_SUCCESS;
  if (ctx->mAlgoHandle != nullptr) {
    if (kora_set_config(ctx->mAlgoHandle, &ctx->mConfigParams) != 0) st = ZEB_S_EFAIL;
  } else if (kora_init(&ctx->mConfigParams, &ctx->mAlgoHandle) != 0) {
    ctx->mAlgoHandle = nullptr;
    ALGO_LOG(3, "%s: X - kora_init() failed", fn);
    return ZEB_S_EFAIL;
  }
  ALGO_LOG(2, "%s: X", fn);
  return st;
}

zebStatus ZebAlgo_DeInit(zebHandle handle) {
  static const char* const fn = "ZebAlgo_DeInit";
  ALGO_LOG(2, "%s: E", fn);
  if (handle == nullptr || handle->pBImgCtxt == nullptr || handle->pBImgCtxt->mAlgoHandle == nullptr) {
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  // If kora refuses, the handle and the buffers all stay, and the call can be repeated.
  if (kora_destroy(ctx->mAlgoHandle) != 0) return ZEB_S_EFAIL;
  ctx->mAlgoHandle = nullptr;
  free_buffers(ctx);
  ALGO_LOG(2, "%s: X", fn);
  return ZEB_S_SUCCESS;
}

int ZebAlgo_GetVisualizationPktSize(zebHandle handle, int unused) {
  (void)unused;
  if (handle == nullptr || handle->pBImgCtxt == nullptr || handle->pBImgCtxt->mAlgoHandle == nullptr) return 0;
  const int n = kora_get_visualization_packet_size(handle->pBImgCtxt->mAlgoHandle);
  return n > 0 ? n : 0;
}

zebStatus ZebAlgo_SetLogMask(zebHandle handle, uint32_t mask) {
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return ZEB_S_EFAIL;
  zebHandle_bImg ctx = handle->pBImgCtxt;
  // Before Zeb_Init there is no log-buffer lock; host calls meet under the
  // state lock then.
  const MM_HANDLE lock = ctx->sLogging.mLogBufferLock != nullptr ? ctx->sLogging.mLogBufferLock : ctx->mStateLock;
  MM_CriticalSection_Enter(lock);
  // This copy decides in ZebAlgo_ProcessFrame whether a visualization packet is requested; kora
  // holds its own copy, set below. The two locks are taken one after the other, never nested.
  ctx->sLogging.nLogMask = mask;
  MM_CriticalSection_Leave(lock);
  // Without an instance the mask is kept for the next one.
  if (ctx->mAlgoHandle == nullptr) return ZEB_S_SUCCESS;
  // The frame path reads the mask in every frame: it changes between frames.
  MM_CriticalSection_Enter(Zeb_FrameBoundaryLock(ctx));
  const int r = kora_set_visualization_mask(ctx->mAlgoHandle, mask);
  MM_CriticalSection_Leave(Zeb_FrameBoundaryLock(ctx));
  // Kora's result goes back as its low byte, not folded into success or failure as result_of does.
  return static_cast<zebStatus>(static_cast<uint8_t>(r));
}

// Expects a valid handle and sAfeHalFrameData pointing at the current AFE record. A frame refused
// before kora_process_frame leaves sOutput as the previous frame left it, so the caller must look
// at the status before using it.
zebStatus ZebAlgo_ProcessFrame(zebHandle handle) {
  static const char* const fn = "ZebAlgo_ProcessFrame";
  zebHandle_bImg ctx = handle->pBImgCtxt;
  afe_hal_frame_data* r = ctx->sAfeHalFrameData;
  if (r == nullptr || ctx->mAlgoHandle == nullptr || ctx->input.rawData == nullptr || r->frame == nullptr) {
    return ZEB_S_EFAIL;
  }
  kora_input_output_data_type io;
  io.deltaFrame = ctx->pDeltaFrame;
  MM_CriticalSection_Enter(ctx->sLogging.mLogBufferLock);
  // The buffer is offered only while logging is on and some mask bit is set; otherwise kora gets
  // null. The lock covers this decision, not the processing.
  io.visualizationPacket =
      ctx->sLogging.sLoggingEnabled && ctx->sLogging.nLogMask != 0 ? ctx->sLogging.sVisualizationBuffer : nullptr;
  MM_CriticalSection_Leave(ctx->sLogging.mLogBufferLock);

  // Bytes to copy: up to the end of the furthest present region. A region
  // outside the frame buffer or the raw buffer refuses the frame.
  const uint32_t frameBufBytes = ctx->sAfeHalBufferSize.mmap_size;
  uint32_t extent = 0;
  if (r->bUseOffset != 0) {
    ctx->input.rawDataInfo = r->dataOffsetSize;
    for (int i = 0; i < AFE_NUM_REGIONS; ++i) {
      const AfeOffsetSizeType& reg = afe_region_at(r->dataOffsetSize, i);
      if (reg.offset == -1) continue;
      // Negative values must go before the unsigned casts below, where -2 would turn into
      // 4294967294.
      if (reg.offset < 0 || reg.size < 0) {
        ALGO_LOG(3, "%s: region %d (offset %d, size %d) invalid", fn, i, reg.offset, reg.size);
        return ZEB_S_EFAIL;
      }
      // Regions {0, 1152} and {1152, 64} end at 1152 and 1216, so 1216 bytes are copied, gaps
      // included. With every region absent the extent stays 0: nothing is copied, yet kora still
      // runs.
      const uint32_t end = static_cast<uint32_t>(reg.offset) + static_cast<uint32_t>(reg.size);
      if (end > extent) extent = end;
    }
  } else {
    // Without offsets the frame is one block of two-byte samples: 32 by 18 gives 1152 bytes. The
    // limit below exists because a region's size is stored as int16_t, so 128 by 128, 32768 bytes,
    // is refused.
    extent = 2u * ctx->nFrameWidth * ctx->nFrameHeight;
    if (extent > 0x7FFFu) {
      ALGO_LOG(3, "%s: frame of %u bytes cannot be described", fn, extent);
      return ZEB_S_EFAIL;
    }
    all_regions_absent(&ctx->input.rawDataInfo, 0);
    ctx->input.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(extent)};
  }
  // A frame buffer size of 0 counts as unknown and skips that half of the test; the raw buffer's
  // limit applies in all cases.
  if (extent > ctx->nRawFrameBufferSize || (frameBufBytes != 0 && extent > frameBufBytes)) {
    ALGO_LOG(3, "%s: frame of %u bytes exceeds the raw buffer (%u) or frame buffer (%u)", fn, extent,
             ctx->nRawFrameBufferSize, frameBufBytes);
    return ZEB_S_EFAIL;
  }
  memscpy(ctx->input.rawData, ctx->nRawFrameBufferSize, r->frame, extent);
  ctx->input.frameType = r->frame_type;
  ctx->input.frameCount = r->frame_id;
  ctx->input.timeUs = r->time_us;
  // Copied afresh for each frame, so a change made by Zeb_SetInputEvent reaches kora with the next
  // one.
  ctx->input.event = ctx->sEvent;
  const int res = kora_process_frame(ctx->mAlgoHandle, &ctx->input, &ctx->sOutput, &io);
  int32_t& nf = ctx->sOutput.touchOutput.numFrame;
  if (nf > ZEB_MAX_OUTPUT_FRAMES) {
    // The host's event has room for 5 frames. A count of 6 or more that kora's own array can hold
    // is cut to 5 and the later frames are dropped; a count beyond that array cannot be real and
    // becomes -1. The change is made in sOutput itself, which is what gets copied to the host.
    const int32_t to = nf <= KORA_MAX_OUTPUT_FRAMES ? ZEB_MAX_OUTPUT_FRAMES : -1;
    ALGO_LOG(3, "%s: numFrame = %d => %d", fn, static_cast<int>(nf), static_cast<int>(to));
    nf = to;
  }
  return res == 0 ? ZEB_S_SUCCESS : ZEB_S_EFAIL;
}

zebStatus ZebAlgo_Suspend(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (ctx == nullptr || ctx->mAlgoHandle == nullptr) return ZEB_S_EFAIL;
  // Kora is given the time of the latest AFE record, or 0 if there is none.
  const uint64_t t = ctx->sAfeHalFrameData != nullptr ? ctx->sAfeHalFrameData->time_us : 0u;
  return result_of(kora_suspend(ctx->mAlgoHandle, t));
}

zebStatus ZebAlgo_Resume(zebHandle handle, bool sendBaselinePtr) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (ctx == nullptr || ctx->mAlgoHandle == nullptr) return ZEB_S_EFAIL;
  const afe_hal_frame_data* r = ctx->sAfeHalFrameData;
  kora_resume_type res;
  // Zeroing leaves baselineData null, which together with the absent regions below stands for a
  // resume without a baseline.
  std::memset(&res, 0, sizeof res);
  res.timeUs = r != nullptr ? r->time_us : 0u;
  all_regions_absent(&res.baselineDataInfo, -1);
  if (sendBaselinePtr && r != nullptr && r->baseline != nullptr) {
    // Only the pointer is passed on, so the AFE record's baseline must stay in place until
    // kora_resume returns.
    res.baselineData = r->baseline;
    if (r->bUseOffset != 0) {
      res.baselineDataInfo = r->baselineOffsetSize;
    } else {
      const uint32_t bytes = 2u * ctx->nFrameWidth * ctx->nFrameHeight;
      res.baselineDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(bytes & 0x7FFF)};
    }
  }
  return result_of(kora_resume(ctx->mAlgoHandle, &res));
}

// Keeps the instance and its handle, unlike ZebAlgo_Restart, which replaces them.
zebStatus ZebAlgo_Reset(zebHandle handle) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (ctx == nullptr || ctx->mAlgoHandle == nullptr) return ZEB_S_EFAIL;
  return result_of(kora_reset(ctx->mAlgoHandle));
}

// Builds a new instance from the record as it stands: the AFE is not asked again and the buffers
// are kept. If kora_init fails there is no instance, and frames are refused until
// ZebAlgo_SetParams or ZebAlgo_Init makes one.
zebStatus ZebAlgo_Restart(zebHandle handle) {
  if (handle == nullptr || handle->pBImgCtxt == nullptr || handle->pBImgCtxt->mAlgoHandle == nullptr) {
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  if (kora_destroy(ctx->mAlgoHandle) != 0) return ZEB_S_EFAIL;
  ctx->mAlgoHandle = nullptr;
  if (kora_init(&ctx->mConfigParams, &ctx->mAlgoHandle) != 0) {
    ctx->mAlgoHandle = nullptr;
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAlgo_CopyTouchOutput(const kora_touch_output_type* src, zebTouchOutput* dst) {
  if (src == nullptr || dst == nullptr) {
    ALGO_LOG(3, "%s: src/dst input parameter is NULL", "ZebAlgo_CopyTouchOutput");
    return ZEB_S_EBADPARAM;
  }
  // Taken over unchecked, so the limit set in ZebAlgo_ProcessFrame is what keeps it within the
  // host's 5 frames; -1 passes through.
  dst->numFrame = src->numFrame;
  // All frames and points are copied whatever the counts say, so entries beyond numFrame or
  // numTouch carry whatever the source holds.
  for (int f = 0; f < ZEB_MAX_OUTPUT_FRAMES; ++f) {
    const kora_touch_output_frame_type& s = src->frame[f];
    zebTouchOutputFrame& d = dst->frame[f];
    d.isDropFrame = s.isDropFrame != 0;
    d.hasTouch = s.hasTouch != 0;
    d.numTouch = s.numTouch;
    d.buttonStatus = s.buttonStatus;
    for (int k = 0; k < ZEB_MAX_TOUCH; ++k) {
      const kora_touch_output_point_type& sp = s.pt[k];
      zebTouchOutputPoint& dp = d.pt[k];
      dp.id = sp.id;
      dp.x = sp.x;
      dp.y = sp.y;
      dp.bStylus = sp.bStylus;
      dp.major = sp.major;
      dp.minor = sp.minor;
      dp.orientation = sp.orientation;
      dp.hasOrientation = sp.hasOrientation;
      dp.area = sp.area;
    }
  }
  return ZEB_S_SUCCESS;
}
