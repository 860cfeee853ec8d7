// The framework's only road to the AFE abstraction: one wrapper per afe_hal_
// call (afe_hal_err 0 -> ZEB_S_SUCCESS, else ZEB_S_EFAIL unless noted), the
// three buffer queues between SPI_TOUCH and CONTROLLER_TOUCH, and the four
// queue callbacks the AFE borrows and returns buffers through.
//
// There is one controller and any number of frameworks. It belongs to the
// framework whose init opened it until that framework's de-init has closed
// it:
//
//   free --init of F--> owned by F --de-init of F (close begins)--> closing
//   closing --close refused--> owned by F
//   closing --AFE closed, then ZebAfe_Release by F--> free
//
// The release comes after F's algorithm is de-initialised too: the
// algorithm keeps module state of one instance, which the next owner's init
// creates again.
//
// While it is owned, an init of another framework is refused and undoes
// nothing; firmware, AFE configuration, touch-to-wake, register access,
// parameter changes and inspection jobs reach the controller for its owner
// only (never while it closes). While it is free they are applied under the
// owner lock, which an init holds while it opens the AFE. The AFE's records
// (capabilities, parameters, operating points) any framework may read, but
// not while the AFE closes.
#include <cstdio>
#include <mutex>

#include "afe_hal.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

#define AFE_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, level, __VA_ARGS__)

zebStatus to_status(afe_hal_err e) { return e == AFE_HAL_OK ? ZEB_S_SUCCESS : ZEB_S_EFAIL; }

zebHandle_bImg context_of(void* handle) {
  zebHandle h = static_cast<zebHandle>(handle);
  return h == nullptr ? nullptr : h->pBImgCtxt;
}

std::mutex gOwnerLock;
zebHandle gOwner = nullptr;  // under gOwnerLock
bool gClosing = false;       // the owner's de-init is closing (or has closed) the AFE

// Whether a call of framework h may reach the controller now; the caller
// holds gOwnerLock. A refusal is logged with the caller's name.
bool may_reach(zebHandle h, const char* fn) {
  if (gOwner == nullptr) return true;
  if (gOwner == h && !gClosing) return true;
  AFE_LOG(3, "%s: %s", fn,
          gOwner == h ? "the controller is being closed" : "the controller belongs to another framework");
  return false;
}

// Whether the AFE's records may be read now: by any framework, but not
// while the owner's de-init closes the AFE (the close takes no lock).
bool may_read(const char* fn) {
  if (!gClosing) return true;
  AFE_LOG(3, "%s: the controller is being closed", fn);
  return false;
}

}  // namespace

zebStatus ZebAfe_Open(zebHandle handle) {
  (void)handle;
  AFE_LOG(2, "%s: E", "ZebAfe_Open");
  AFE_LOG(2, "%s: X", "ZebAfe_Open");
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_Close(zebHandle handle) {
  (void)handle;
  AFE_LOG(2, "%s: E", "ZebAfe_Close");
  AFE_LOG(2, "%s: X", "ZebAfe_Close");
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_Init(zebHandle handle) {
  static const char* const fn = "ZebAfe_Init";
  AFE_LOG(2, "%s: E", fn);
  zebHandle_bImg ctx = context_of(handle);
  if (ctx == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  // Held while the AFE opens: the configuration and firmware it reads
  // cannot change under it.
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (gOwner != nullptr) {
    AFE_LOG(3, "%s: the controller belongs to another framework", fn);
    return ZEB_S_EFAIL;
  }
  // From here the controller is this framework's, also when the open fails:
  // its de-init undoes what the open left.
  gOwner = handle;
  AFE_LOG(2, "afe_hal_open() called");
  if (afe_hal_open() != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_open() failed", fn);
    return ZEB_S_EFAIL;
  }
  AFE_LOG(2, "afe_hal_get_hw_cap() called");
  if (afe_hal_get_hw_cap(&ctx->sAfeHalHwCap) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_get_hw_cap() failed", fn);
    return ZEB_S_EFAIL;
  }
  const afe_hal_hw_cap& cap = ctx->sAfeHalHwCap;
  AFE_LOG(2, "rx = %d  /  tx = %d", cap.rx_lines, cap.tx_lines);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 0, cap.tx_lines + 10000u * cap.rx_lines);
  if (afe_hal_get_buffer_size(&ctx->sAfeHalBufferSize) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_get_buffer_size() failed", fn);
    return ZEB_S_EFAIL;
  }
  AFE_LOG(2, "MMapBufferSize = %d", ctx->sAfeHalBufferSize.mmap_size);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 1, ctx->sAfeHalBufferSize.mmap_size);
  if (BQ_Init(&ctx->mMMapBufferQ, BQ_BUFFER_POOL_SEMANTICS, ctx->sAfeHalBufferSize.mmap_size, ZEB_MMAP_BUFFER_COUNT) !=
      1) {
    AFE_LOG(3, "%s: failed to allocated memory for MMap Buffer", fn);
    return ZEB_S_EFAIL;
  }
  if (BQ_Init(&ctx->mHalFrameDataBufferQ, BQ_BUFFER_POOL_SEMANTICS, sizeof(afe_hal_frame_data),
              ZEB_HAL_FRAME_RECORD_COUNT) != 1) {
    BQ_DeInit(&ctx->mMMapBufferQ);
    AFE_LOG(3, "%s: failed to allocated memory for Hal Frame Data", fn);
    return ZEB_S_EFAIL;
  }
  if (BQ_Init(&ctx->mHALZEBThreadBufferQ, BQ_PUSH_POP_SEMANTICS, 0, ZEB_HAL_FIFO_DEPTH) != 1) {
    BQ_DeInit(&ctx->mHalFrameDataBufferQ);
    BQ_DeInit(&ctx->mMMapBufferQ);
    AFE_LOG(3, "%s: failed to allocated memory for Hal ZEB Thread", fn);
    return ZEB_S_EFAIL;
  }
  ctx->bAfeQueuesReady = 1;
  ctx->bAfeSuspendFailed = 0;
  AFE_LOG(2, "%s: X", fn);
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_DeInit(zebHandle handle) {
  static const char* const fn = "ZebAfe_DeInit";
  AFE_LOG(2, "%s: E", fn);
  zebHandle_bImg ctx = context_of(handle);
  {
    std::lock_guard<std::mutex> owner(gOwnerLock);
    if (gOwner != handle) {
      // An init refused because another framework holds the controller
      // opened nothing: there is nothing to undo.
      AFE_LOG(2, "%s: the controller is not this framework's, nothing to close", fn);
      return ZEB_S_SUCCESS;
    }
    gClosing = true;
  }
  const bool had_queues = ctx != nullptr && ctx->bAfeQueuesReady != 0;
  // The receiver thread borrows frame buffers and records from the queues
  // until the close has joined it: they go only after that. A refused close
  // leaves the thread running, and the queues with it. The close runs
  // without the owner lock: the thread it joins may be in a frame callback
  // that waits for a framework lock whose holder waits for the owner lock.
  AFE_LOG(2, "afe_hal_close() called");
  const afe_hal_err closed = afe_hal_close();
  if (closed != AFE_HAL_ESTATE && had_queues) {
    BQ_DeInit(&ctx->mMMapBufferQ);
    BQ_DeInit(&ctx->mHalFrameDataBufferQ);
    BQ_DeInit(&ctx->mHALZEBThreadBufferQ);
    ctx->bAfeQueuesReady = 0;
  }
  {
    // A close refused because the open never got the AFE past CLOSED leaves
    // nothing open either; a controller still running stays its owner's.
    std::lock_guard<std::mutex> owner(gOwnerLock);
    if (closed != AFE_HAL_OK && !(closed == AFE_HAL_ESTATE && !had_queues)) gClosing = false;
  }
  if (closed != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_close() failed", fn);
    return ZEB_S_EFAIL;
  }
  AFE_LOG(2, "%s: X", fn);
  return ZEB_S_SUCCESS;
}

void ZebAfe_Release(zebHandle handle) {
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (gOwner != handle || !gClosing) return;
  gOwner = nullptr;
  gClosing = false;
}

// Records still queued go back to their pools with their buffers. What is
// lent stays lent: the receiver thread may hold a record and buffers across
// a stop (its step ends after this), gives them back when it is done, and a
// buffer counted free meanwhile would be lent to a second frame.
void ZebAfe_FlushQueues(zebHandle_bImg ctx) {
  if (ctx == nullptr || ctx->bAfeQueuesReady == 0) return;
  MM_CriticalSection_Enter(ctx->mHALZEBThreadBufferQLock);
  while (BQ_IsEmpty(&ctx->mHALZEBThreadBufferQ) == 0) {
    void* p = nullptr;
    if (BQ_PopBuffer(&ctx->mHALZEBThreadBufferQ, &p) != 1) break;
    afe_hal_frame_data* r = static_cast<afe_hal_frame_data*>(p);
    if (r == nullptr) continue;
    if (r->frame != nullptr) (void)BQ_ReturnBufferToPool(&ctx->mMMapBufferQ, r->frame);
    if (r->bBlUpdate == 1 && r->baseline != nullptr) (void)BQ_ReturnBufferToPool(&ctx->mMMapBufferQ, r->baseline);
    (void)BQ_ReturnBufferToPool(&ctx->mHalFrameDataBufferQ, r);
  }
  BQ_Flush(&ctx->mHALZEBThreadBufferQ);
  MM_CriticalSection_Leave(ctx->mHALZEBThreadBufferQLock);
}

zebStatus ZebAfe_Start(zebHandle handle) {
  static const char* const fn = "ZebAfe_Start";
  AFE_LOG(2, "%s: E", fn);
  zebHandle_bImg ctx = context_of(handle);
  if (ctx == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  ZebAfe_FlushQueues(ctx);
  if (afe_hal_init() != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_init() failed", fn);
    return ZEB_S_EFAIL;
  }
  ctx->bAfeSuspendFailed = 0;
  if (ctx->mState == STATE_INIT) handle->mSubState = SUB_STATE_ACTIVE;
  AFE_LOG(2, "%s: X", fn);
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_Stop(zebHandle handle) {
  static const char* const fn = "ZebAfe_Stop";
  AFE_LOG(2, "%s: E", fn);
  zebHandle_bImg ctx = context_of(handle);
  if (ctx == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  // A failed suspend still empties the queues and exits the driver, so that
  // no frame or lent buffer outlives the stop. It has put the controller to
  // sleep all the same, so the AFE refuses the suspend of a stop tried again
  // (a controller code passed up can read as that refusal too: only a retry
  // takes it so). An exit refused means the AFE was not running at all (a
  // failed bring-up left it down). Either way there is nothing left to stop.
  zebStatus st = ZEB_S_SUCCESS;
  const afe_hal_err suspended = afe_hal_suspend();
  if (suspended == AFE_HAL_ESTATE && ctx->bAfeSuspendFailed != 0) {
    AFE_LOG(2, "%s: AFE already suspended by the stop that failed", fn);
  } else if (suspended != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_suspend() failed", fn);
    st = ZEB_S_EFAIL;
  }
  AFE_LOG(2, "%s: Clearing buffers", fn);
  ZebAfe_FlushQueues(ctx);
  const afe_hal_err exited = afe_hal_exit();
  if (exited == AFE_HAL_ESTATE) {
    AFE_LOG(2, "%s: AFE not running, nothing to stop", fn);
    st = ZEB_S_SUCCESS;
  } else if (exited != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_exit() failed", fn);
    st = ZEB_S_EFAIL;
  }
  ctx->bAfeSuspendFailed = st != ZEB_S_SUCCESS && suspended != AFE_HAL_OK ? 1 : 0;
  AFE_LOG(2, "%s: X", fn);
  return st;
}

zebStatus ZebAfe_SetConfig(zebHandle handle, unsigned int id, void* pConfig, size_t size) {
  if (id == 0 || pConfig == nullptr || size == 0) return ZEB_S_EFAIL;
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "ZebAfe_SetConfig")) return ZEB_S_EINVALSTATE;
  if (afe_hal_set_config(id, pConfig, size) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: failed!", "ZebAfe_SetConfig");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_GetParam(zebHandle handle, afe_hal_param_id id, int* value) {
  (void)handle;
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_read("ZebAfe_GetParam")) return ZEB_S_EINVALSTATE;
  if (afe_hal_get_param(id, value) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: get parameter failed ", "ZebAfe_GetParam");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_SetParam(zebHandle handle, afe_hal_param_id id, int value) {
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "ZebAfe_SetParam")) return ZEB_S_EINVALSTATE;
  if (afe_hal_set_param(id, value) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: set parameter failed ", "ZebAfe_SetParam");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_UpdateParams(zebHandle handle) {
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "ZebAfe_UpdateParams")) return ZEB_S_EINVALSTATE;
  if (afe_hal_update_params() != AFE_HAL_OK) {
    AFE_LOG(3, "%s: update parameters failed ", "ZebAfe_UpdateParams");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_GetInfo(zebHandle handle, afe_hal_info* info) {
  (void)handle;
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_read("ZebAfe_GetInfo")) return ZEB_S_EINVALSTATE;
  if (afe_hal_get_info(info) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: get information failed ", "ZebAfe_GetInfo");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_GetHWCap(zebHandle handle, afe_hal_hw_cap* cap) {
  (void)handle;
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_read("ZebAfe_GetHWCap")) return ZEB_S_EINVALSTATE;
  if (afe_hal_get_hw_cap(cap) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: get hardware capability failed ", "ZebAfe_GetHWCap");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_GetOpPts(zebHandle handle, afe_hal_op_pt* opPts) {
  (void)handle;
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_read("ZebAfe_GetOpPts")) return ZEB_S_EINVALSTATE;
  if (afe_hal_get_op_pts(opPts) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: get operating points failed ", "ZebAfe_GetOpPts");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_Inspection(zebHandle handle, int32_t* result, int32_t test_id, const int32_t* args, int arg_length,
                            char* out, int out_size, uint32_t* used) {
  {
    // A job lasts long: the lock is not held for it. A controller another
    // framework holds is not tested from here.
    std::lock_guard<std::mutex> owner(gOwnerLock);
    if (!may_reach(handle, "ZebAfe_Inspection")) return ZEB_S_EINVALSTATE;
  }
  const afe_hal_err e = afe_hal_test(result, test_id, args, arg_length, out, out_size, used);
  if (e == AFE_HAL_OK) return ZEB_S_SUCCESS;
  if (e == AFE_HAL_EINVAL) {
    AFE_LOG(3, "%s: afe inspection arguments invalid ", "ZebAfe_Inspection");
    return ZEB_S_EBADPARAM;
  }
  AFE_LOG(3, "%s: afe inspection failed ", "ZebAfe_Inspection");
  return ZEB_S_EFAIL;
}

zebStatus ZebAfe_GetFrame(zebHandle handle) {
  (void)handle;
  const afe_hal_err e = afe_hal_get_frame(nullptr);
  switch (e) {
    case AFE_HAL_OK: return ZEB_S_SUCCESS;
    case AFE_HAL_EOTHER:
      AFE_LOG(2, "ZebAfe_GetFrame() : afe_hal_get_frame() terminated due to SUSPEND!");
      return ZEB_S_EUNSUPPORTED;
    case AFE_HAL_ETIMEOUT:
      AFE_LOG(2, "ZebAfe_GetFrame() : afe_hal_get_frame() No response from AFE!");
      return ZEB_S_ENORESPONSE;
    default:
      AFE_LOG(3, "ZebAfe_GetFrame() : afe_hal_get_frame() returned error:%d!", static_cast<int>(e));
      return ZEB_S_EFAIL;
  }
}

zebStatus ZebAfe_ChipRead(zebHandle handle, uint16_t nReadStartAddr, uint16_t nReadSize, uint16_t* pReadBuffer) {
  if (context_of(handle) == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", "ZebAfe_ChipRead");
    return ZEB_S_EFAIL;
  }
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "ZebAfe_ChipRead")) return ZEB_S_EINVALSTATE;
  const uint32_t bufAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pReadBuffer));
  AFE_LOG(2, "Received AFE read command, startAddr:0x%x, size:%d, read buffer:0x%x", nReadStartAddr, nReadSize,
          bufAddr);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 2, nReadStartAddr);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 3, nReadSize);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 4, bufAddr);
  if (pReadBuffer == nullptr || afe_hal_chip_read(pReadBuffer, nReadStartAddr, nReadSize) != AFE_HAL_OK) {
    AFE_LOG(3, "afe_hal_chip_read()failed!");
    return ZEB_S_EFAIL;
  }
  AFE_LOG(2, "afe_hal_chip_read()successful!");
  for (uint32_t i = 0; i < nReadSize; ++i) {
    const uint32_t addr = (nReadStartAddr + i) & 0xFFFFu;
    AFE_LOG(2, "Register 0x%x: 0x%x", addr, pReadBuffer[i]);
    ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 5, i);
    ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 6, addr);
    ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 7, pReadBuffer[i]);
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_ChipWrite(zebHandle handle, uint16_t nWriteStartAddr, uint16_t nWriteSize, uint16_t* pWriteBuffer) {
  if (context_of(handle) == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", "ZebAfe_ChipWrite");
    return ZEB_S_EFAIL;
  }
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "ZebAfe_ChipWrite")) return ZEB_S_EINVALSTATE;
  const uint32_t bufAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pWriteBuffer));
  AFE_LOG(2, "Received AFE write command, startAddr:0x%x, size:%d, write buffer:0x%x", nWriteStartAddr, nWriteSize,
          bufAddr);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 10, nWriteStartAddr);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 11, nWriteSize);
  ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 12, bufAddr);
  if (pWriteBuffer == nullptr) {
    AFE_LOG(3, "afe_hal_chip_write()failed!");
    return ZEB_S_EFAIL;
  }
  for (uint32_t i = 0; i < nWriteSize; ++i) {
    const uint32_t addr = (nWriteStartAddr + i) & 0xFFFFu;
    AFE_LOG(2, "Register 0x%x: 0x%x", addr, pWriteBuffer[i]);
    ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 13, i);
    ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 14, addr);
    ZebDebugData(ZEB_TRACE_AREA_AFE, ZEB_FILE_AFE, 15, pWriteBuffer[i]);
  }
  if (afe_hal_chip_write(pWriteBuffer, nWriteStartAddr, nWriteSize) != AFE_HAL_OK) {
    AFE_LOG(3, "afe_hal_chip_write()failed!");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_ChipRegdump(zebHandle handle, RegisterDump* dump) {
  static const char* const fn = "ZebAfe_ChipRegdump";
  if (context_of(handle) == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", fn);
    return ZEB_S_EFAIL;
  }
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, fn)) return ZEB_S_EINVALSTATE;
  if (dump == nullptr || afe_hal_reg_dump(dump) != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_reg_dump()failed!", fn);
    return ZEB_S_EFAIL;
  }
  AFE_LOG(2, "%s: afe_hal_reg_dump()successful!", fn);
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_GetIrqState(zebHandle handle, uint8_t* state) {
  if (context_of(handle) == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", "ZebAfe_GetIrqState");
    return ZEB_S_EFAIL;
  }
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_read("ZebAfe_GetIrqState")) return ZEB_S_EINVALSTATE;
  if (afe_hal_get_irq_state(state) != AFE_HAL_OK) {
    AFE_LOG(3, "afe_hal_get_irq_state() failed!");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus ZebAfe_SetIrqTimeout(zebHandle handle, uint32_t timeout) {
  if (context_of(handle) == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", "ZebAfe_SetIrqTimeout");
    return ZEB_S_EFAIL;
  }
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "ZebAfe_SetIrqTimeout")) return ZEB_S_EINVALSTATE;
  if (afe_hal_set_irq_timeout(timeout) != AFE_HAL_OK) {
    AFE_LOG(3, "afe_hal_set_irq_timeout() failed!");
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

zebStatus zebAfe_TaloFwDownload(zebHandle handle, zeb_Talo_FW* pFw) {
  static const char* const fn = "zebAfe_TaloFwDownload";
  AFE_LOG(2, "%s: called", fn);
  zebHandle_bImg ctx = context_of(handle);
  if (ctx == nullptr || pFw == nullptr || pFw->fw_image == nullptr || pFw->fw_size == 0) {
    AFE_LOG(3, "%s: invalid firmware image", fn);
    return ZEB_S_EFAIL;
  }
  // The flag is configuration, written under the state lock.
  MM_CriticalSection_Enter(ctx->mStateLock);
  const uint32_t multiple = ctx->sFwkConfig.sGeneralConfig.bMultipleFWCapability;
  MM_CriticalSection_Leave(ctx->mStateLock);
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, fn)) return ZEB_S_EINVALSTATE;
  return to_status(afe_hal_Talo_fw_download(multiple, pFw->fw_image, pFw->fw_size));
}

zebStatus zebAfe_SetTTW(zebHandle handle, uint8_t TTW_mask) {
  std::lock_guard<std::mutex> owner(gOwnerLock);
  if (!may_reach(handle, "zebAfe_SetTTW")) return ZEB_S_EINVALSTATE;
  afe_hal_set_ttw(TTW_mask);
  return ZEB_S_SUCCESS;
}

zebStatus ZebAFE_GetDataForAUE(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokelength,
                               size_t strokelengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr) {
  // A failed fetch leaves stale stroke data in the caller's record: report it.
  const afe_hal_err e =
      afe_hal_getdataforaue(CoOrdinates, CoOrdinatesLen, strokelength, strokelengthLen, NoOfStrokes, TTWerr);
  if (e != AFE_HAL_OK) {
    AFE_LOG(3, "%s: afe_hal_getdataforaue() failed:%d", "ZebAFE_GetDataForAUE", static_cast<int>(e));
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

namespace {

enum class PoolOp { Get, Return };

int pool_call(void* handle, BqHandle ZebCtxt_bImg::*pool, PoolOp op, void** out, void* buffer, const char* fn) {
  zebHandle_bImg ctx = context_of(handle);
  if (ctx == nullptr) {
    AFE_LOG(3, "%s: ZEB Handle is NULL", fn);
    return 0;
  }
  if ((op == PoolOp::Get && out == nullptr) || (op == PoolOp::Return && buffer == nullptr)) {
    AFE_LOG(3, "%s: Buffer Pointer is NULL", fn);
    return 0;
  }
  if (ctx->bAfeQueuesReady == 0) {
    AFE_LOG(3, op == PoolOp::Get ? "%s: failed to dequeue the buffer" : "%s: failed to queue the buffer", fn);
    if (op == PoolOp::Get) ZebThread_CountRefusedFrame();
    return 0;
  }
  if (op == PoolOp::Get) {
    void* b = nullptr;
    if (BQ_GetBufferFromPool(&(ctx->*pool), &b) != 1 || b == nullptr) {
      AFE_LOG(3, "%s: failed to dequeue the buffer", fn);
      // The AFE's frame step stops at the first item it cannot borrow: the frame is lost.
      ZebThread_CountRefusedFrame();
      return 0;
    }
    *out = b;
    return 1;
  }
  if (BQ_ReturnBufferToPool(&(ctx->*pool), buffer) != 1) {
    AFE_LOG(3, "%s: failed to queue the buffer", fn);
    return 0;
  }
  return 1;
}

}  // namespace

int ZebAFE_GetMMapBufferFromQueue(void* handle, void** out) {
  return pool_call(handle, &ZebCtxt_bImg::mMMapBufferQ, PoolOp::Get, out, nullptr, "ZebAFE_GetMMapBufferFromQueue");
}

int ZebAFE_ReturnMMapBufferToQueue(void* handle, void* buffer) {
  return pool_call(handle, &ZebCtxt_bImg::mMMapBufferQ, PoolOp::Return, nullptr, buffer,
                   "ZebAFE_ReturnMMapBufferToQueue");
}

int ZebAFE_GetHALFrameDataBufferFromQueue(void* handle, void** out) {
  return pool_call(handle, &ZebCtxt_bImg::mHalFrameDataBufferQ, PoolOp::Get, out, nullptr,
                   "ZebAFE_GetHALFrameDataBufferFromQueue");
}

int ZebAFE_ReturnHALFrameDataBufferToQueue(void* handle, void* record) {
  return pool_call(handle, &ZebCtxt_bImg::mHalFrameDataBufferQ, PoolOp::Return, nullptr, record,
                   "ZebAFE_ReturnHALFrameDataBufferToQueue");
}
