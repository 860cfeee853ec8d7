// Configuration dispatch: Zeb_SetParams walks the host's packet once and
// hands every sub-packet to its owner (metadata first, then in packet order),
// and the shared sensor geometry derived from the algorithm's panel block.
#include <cstring>

#include "configParser.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

// Loads a host configuration under mStateLock, then brings the records derived from it up to date.
// Zeb_SetParams parses the packet into rows, route_of picks an owner and a result bit for an id,
// and dispatch calls that owner's setter. Only when no owner fails and the required bits have
// arrived does it adapt mConfigParams, refresh mSharedConfig and, where the state allows, run
// ZebAlgo_SetParams. Callers must read the status together with the error bitmap, since a rejected
// sub-packet still returns ZEB_S_SUCCESS.
#define PAR_LOG(level, ...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_PARAMS, level, __VA_ARGS__)

enum class Owner { Meta, Framework, Afe, Algo, Skip, Retired, Unknown };

struct Route {
  Owner owner;
  uint32_t bit;
};

// The four AFE ids share one owner but keep separate bits, so the error bitmap can tell which of
// them was rejected.
Route route_of(uint32_t id) {
  switch (id) {
    case ZEB_SUBPKT_ID_META: return {Owner::Meta, ZEB_SUBPKT_BIT_META};
    case ZEB_SUBPKT_ID_FRAMEWORK: return {Owner::Framework, ZEB_SUBPKT_BIT_FRAMEWORK};
    case ZEB_SUBPKT_ID_AFE_PLATFORM: return {Owner::Afe, ZEB_SUBPKT_BIT_AFE_PLATFORM};
    case ZEB_SUBPKT_ID_ALGO: return {Owner::Algo, ZEB_SUBPKT_BIT_ALGO};
    case ZEB_SUBPKT_ID_AFE_PRECLASSIFIER: return {Owner::Afe, ZEB_SUBPKT_BIT_AFE_PRECLASSIFIER};
    case ZEB_SUBPKT_ID_AFE_SENSOR: return {Owner::Afe, ZEB_SUBPKT_BIT_AFE_SENSOR};
    case ZEB_SUBPKT_ID_AFE_CONTROLLER: return {Owner::Afe, ZEB_SUBPKT_BIT_AFE_CONTROLLER};
    case ZEB_SUBPKT_ID_AUE: return {Owner::Skip, 0};
    case ZEB_SUBPKT_ID_RETIRED: return {Owner::Retired, 0};
    default: return {Owner::Unknown, 0};
  }
}

// Needs a handle with a non-null context, which Zeb_SetParams checks before it gets here.
zebStatus dispatch(zebHandle handle, const parserConfigSubPktTableType& row, Owner owner) {
  zebHandle_bImg ctx = handle->pBImgCtxt;
  switch (owner) {
    case Owner::Meta: return Meta_SetConfig(row.config, row.size, &ctx->sMetaConfig);
    case Owner::Framework: return Zeb_SetConfig(row.config, row.size, &ctx->sFwkConfig);
    case Owner::Afe: return ZebAfe_SetConfig(handle, row.id, row.config, row.size);
    case Owner::Algo: return ZebAlgo_SetConfig(handle, row.config, row.size);
    default: return ZEB_S_SUCCESS;
  }
}

}  // namespace

zebStatus zeb_set_shared_config(zebHandle handle) {
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return zeb_shared_config_null_handle(false);
  // Works from the lcd block alone, so it has to run again after that block changes. No lock is
  // taken here; Zeb_SetParams calls it with mStateLock held.
  zeb_copy_shared_config(&handle->pBImgCtxt->mConfigParams.lcd, &handle->pBImgCtxt->mSharedConfig);
  return ZEB_S_SUCCESS;
}

// Hands out a pointer into the context, not a copy, so what the caller sees changes with the next
// zeb_set_shared_config.
zebStatus zeb_get_shared_config(zebHandle handle, zeb_shared_config** ppSharedConfig) {
  if (handle == nullptr || handle->pBImgCtxt == nullptr) return zeb_shared_config_null_handle(true);
  if (ppSharedConfig == nullptr) return ZEB_S_EBADPARAM;
  *ppSharedConfig = &handle->pBImgCtxt->mSharedConfig;
  return ZEB_S_SUCCESS;
}

zebStatus Zeb_SetParams(zebHandle handle, zebSetParams* pParams, uint32_t* nSubPktErrorBitmap) {
  if (nSubPktErrorBitmap == nullptr) {
    PAR_LOG(3, "Zeb_SetParams() : ZEB Set Params is NULL");
    return ZEB_S_EFAIL;
  }
  *nSubPktErrorBitmap = 0;
  PAR_LOG(2, "Zeb_SetParams() : E");
  if (handle == nullptr || handle->pBImgCtxt == nullptr) {
    PAR_LOG(3, "Zeb_SetParams() : ZEB Handle is NULL");
    return ZEB_S_EFAIL;
  }
  zebHandle_bImg ctx = handle->pBImgCtxt;
  MM_CriticalSection_Enter(ctx->mStateLock);
  if (ctx->mState == STATE_NONE || ctx->bInitBusy != 0) {
    PAR_LOG(3, "Zeb_SetParams() : ZEB in %d state", ctx->mState);
    MM_CriticalSection_Leave(ctx->mStateLock);
    return ZEB_S_EINVALSTATE;
  }
  // From here on each return goes through this lambda, so the lock is released exactly once; the
  // state check above unlocks by hand.
  auto leave = [&](zebStatus st) {
    MM_CriticalSection_Leave(ctx->mStateLock);
    return st;
  };
  // Failures from here to the table checks leave the bitmap at 0, which tells them apart from a
  // missing sub-packet, also ZEB_S_EFAIL.
  if (pParams == nullptr || pParams->pConfigPkt == nullptr || pParams->nConfigPktSize <= 0) {
    PAR_LOG(3, "Zeb_SetParams() : ZEB Set Params is NULL");
    return leave(ZEB_S_EFAIL);
  }
  PAR_LOG(2, "Zeb_SetParams() : received %u bytes configuration packet",
          static_cast<unsigned>(pParams->nConfigPktSize));
  ZebDebugData(ZEB_TRACE_AREA_FWK, ZEB_FILE_PARAMS, 0, static_cast<uint32_t>(pParams->nConfigPktSize));
  void* parser = nullptr;
  if (ParserCreateInstance(&parser, pParams->pConfigPkt, static_cast<size_t>(pParams->nConfigPktSize)) !=
          PARSER_STATUS_SUCCESS ||
      parser == nullptr) {
    PAR_LOG(3, "Zeb_SetParams() : cannot create parser instance!\n");
    return leave(ZEB_S_EFAIL);
  }
  parserConfigSubPktTableType* rows = nullptr;
  size_t n = 0;
  if (ParserGetSubPktTable(parser, &rows, &n) != PARSER_STATUS_SUCCESS) {
    PAR_LOG(3, "Zeb_SetParams() : cannot get sub-packet table!\n");
    ParserDestroyInstance(parser);
    return leave(ZEB_S_EFAIL);
  }
  if (rows == nullptr || n == 0) {
    PAR_LOG(3, "Zeb_SetParams() : invalid sub-packet table!\n");
    ParserDestroyInstance(parser);
    return leave(ZEB_S_EFAIL);
  }

  uint32_t received = 0;
  uint32_t failed = 0;
  // Finds Meta wherever it sits in the table. Only the first Meta row is used: the break ends the
  // search, and the second loop skips further ones.
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].id != ZEB_SUBPKT_ID_META) continue;
    if (dispatch(handle, rows[i], Owner::Meta) == ZEB_S_SUCCESS) {
      received = ZEB_SUBPKT_BIT_META;
    } else {
      failed = ZEB_SUBPKT_BIT_META;
    }
    break;
  }
  // The first failure ends the walk, and a failed Meta keeps it from starting. Sub-packets ahead
  // of the failing one have already reached their owners by then.
  for (size_t i = 0; i < n && failed == 0; ++i) {
    const Route r = route_of(rows[i].id);
    switch (r.owner) {
      case Owner::Meta:
      case Owner::Skip: continue;
      case Owner::Retired: PAR_LOG(3, "deprecated configuration data!"); continue;
      case Owner::Unknown: PAR_LOG(3, "Unrecognized configuration data!"); continue;
      default: break;
    }
    received |= r.bit;
    // The bit doubles as the loop's stop flag, which works only while each dispatched id has a
    // nonzero bit.
    if (dispatch(handle, rows[i], r.owner) != ZEB_S_SUCCESS) failed = r.bit;
  }
  ParserDestroyInstance(parser);

  if (failed != 0) {
    *nSubPktErrorBitmap = failed;
    PAR_LOG(3, "Zeb_SetParams() : loading configuration failed! Failure bitmap 0x%x", failed);
    return leave(ZEB_S_SUCCESS);
  }
  // For illustration, with a required mask of 0x7 and 0x5 received, the bitmap becomes 0x7 & ~0x5
  // = 0x2. Optional bits are masked out and do not affect the test.
  if ((received & ZEB_SUBPKT_REQUIRED_MASK) != ZEB_SUBPKT_REQUIRED_MASK) {
    // A packet without a required sub-packet is a failure: the host learns
    // which ones are missing from the bitmap.
    PAR_LOG(3, "Zeb_SetParams() : Not all required sub-packets present. Expect mask 0x%x, got 0x%x!",
            ZEB_SUBPKT_REQUIRED_MASK, received);
    *nSubPktErrorBitmap = ZEB_SUBPKT_REQUIRED_MASK & ~received;
    return leave(ZEB_S_EFAIL);
  }
  const StateType state = ctx->mState;
  if (state != STATE_OPENED) {
    // An initialised framework keeps the record adapted to its AFE, also
    // while a started one only stores it.
    ZebAlgo_AdaptConfigToAfe(&ctx->mConfigParams, &ctx->sAfeHalHwCap);
  }
  (void)zeb_set_shared_config(handle);
  // Comes after the adaptation, so the adapted record is in place for this call; STATE_OPENED
  // skips both steps.
  if ((state == STATE_INIT || state == STATE_STOPPED) && ZebAlgo_SetParams(handle) != ZEB_S_SUCCESS) {
    return leave(ZEB_S_EFAIL);
  }
  PAR_LOG(2, "Zeb_SetParams() : X");
  return leave(ZEB_S_SUCCESS);
}
