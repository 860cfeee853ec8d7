// Console commands on the framework's own settings and on the algorithm: the
// idle time-out, the algorithm commands of kora_exec_command, the UX event
// bits, the touch-to-wake mask and the echo command. Every change is made
// under mFrameLock, so no frame runs half with the old and half with the new.
#include <cstring>

#include "kora.h"
#include "vsl.h"
#include "zeb_cmd.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

ZEB_CMD_HANDLER(Zeb_SetIdleTimeout) {
  static const char* const fn = "Zeb_SetIdleTimeout";
  if (argsLen != 1) return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  ZebCmdLocks lock(Zeb_FrameBoundaryLock(ctx));
  ctx->sFwkConfig.sGeneralConfig.nActiveIdleTime = args[0];
  return ZEB_S_SUCCESS;
}

ZEB_CMD_HANDLER(ZebAlgo_CommandHandler) {
  static const char* const fn = "ZebAlgo_CommandHandler";
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  if (ctx->mAlgoHandle == nullptr) {
    ZEB_CMD_ERR("%s: Algo config not found", fn);
    return ZEB_S_EFAIL;
  }
  uint32_t id = 0;
  int32_t value = ZEB_CMD_NO_VALUE;
  if (self->id == KORA_COMMAND_ID_MAX) {
    if (argsLen <= 0) return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
    id = static_cast<uint32_t>(args[0]) & 0xFFu;
    if (argsLen > 1) value = args[1];
  } else {
    id = static_cast<uint32_t>(self->id);
    if (argsLen > 0) value = args[0];
  }
  // The algorithm writes its refusal texts without asking for room.
  if (out == nullptr) return ZEB_S_EBADPARAM;
  if (outLen < 1) return ZEB_S_ENOSWRES;

  int r = 0;
  {
    ZebCmdLocks lock(Zeb_FrameBoundaryLock(ctx));
    // De-init may have destroyed the instance since the first look.
    if (ctx->mAlgoHandle == nullptr) {
      ZEB_CMD_ERR("%s: Algo config not found", fn);
      return ZEB_S_EFAIL;
    }
    r = kora_exec_command(ctx->mAlgoHandle, static_cast<kora_command_id>(id), value, out, outLen, outUsed);
    // The algorithm counts its text's zero; the dispatcher adds the zero
    // itself, and a count one past it would hand the host a byte never written.
    if (*outUsed > static_cast<uint32_t>(outLen)) *outUsed = static_cast<uint32_t>(outLen);
    *outUsed = static_cast<uint32_t>(strnlen(out, *outUsed));
    if (r == -1) {
      ZEB_CMD_ERR("kora_exec_command(%u, %d) failed", id, value);
      *result = -1;
      return ZEB_S_SUCCESS;
    }
    if (r != -2) {
      *result = r;
      return ZEB_S_SUCCESS;
    }
  }
  return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
}

ZEB_CMD_HANDLER(Zeb_SetUXEvent) {
  static const char* const fn = "Zeb_SetUXEvent";
  if (argsLen != 1 || static_cast<uint32_t>(args[0]) > 1u) {
    return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  }
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  const uint32_t bit = static_cast<uint32_t>(args[0]);
  {
    ZebCmdLocks lock(Zeb_FrameBoundaryLock(ctx));
    switch (self->id) {
      case ENABLE_GRIP_REJECTION: ctx->sEvent.bits.GripRejectionEnable = bit; return ZEB_S_SUCCESS;
      case ENABLE_GLOVE_SUPPORT: ctx->sEvent.bits.GloveSupportEnable = bit; return ZEB_S_SUCCESS;
      default: break;
    }
  }
  return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
}

ZEB_CMD_HANDLER(Zeb_GetUXEvent) {
  static const char* const fn = "Zeb_GetUXEvent";
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  ZebCmdLocks lock(Zeb_FrameBoundaryLock(ctx));
  const auto& b = ctx->sEvent.bits;
  const struct {
    const char* name;
    unsigned value;
  } lines[] = {
      {"GripRejectionEnable", b.GripRejectionEnable},
      {"GloveSupportEnable", b.GloveSupportEnable},
      {"USBConnected", b.USBConnected},
      {"HDMIConnected", b.HDMIConnected},
      {"LowBatteryLevel", b.LowBatteryLevel},
  };
  for (const auto& l : lines) {
    const int st = zeb_cmd_append(out, outLen, outUsed, "%s = %u\n", l.name, l.value);
    if (st != ZEB_S_SUCCESS) return st;
  }
  return ZEB_S_SUCCESS;
}

ZEB_CMD_HANDLER(Zeb_CommandSetTTW) {
  static const char* const fn = "Zeb_CommandSetTTW";
  if (argsLen != 1) return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  const uint8_t mask = static_cast<uint8_t>(static_cast<uint32_t>(args[0]) & 0xFFu);
  if (Zeb_SetTTW(handle, mask) == ZEB_S_SUCCESS) {
    return zeb_cmd_append(out, outLen, outUsed, "touch-to-wake mask = 0x%02X", static_cast<unsigned>(mask));
  }
  return zeb_cmd_append(out, outLen, outUsed,
                        "Cannot change touch-to-wake mask at this time, please try again later\n");
}

ZEB_CMD_HANDLER(genericCommandTest) {
  static const char* const fn = "genericCommandTest";
  VSL_debug_v2(2, __FILE__, __LINE__, "%s: argsLen = %d", fn, argsLen);
  int st = zeb_cmd_append(out, outLen, outUsed, "hello world!! from %s\n", fn);
  for (int i = 0; i < argsLen && st == ZEB_S_SUCCESS; ++i) {
    st = zeb_cmd_append(out, outLen, outUsed, "%s: arg[%u] = %ld\n", fn, static_cast<unsigned>(i),
                        static_cast<long>(args[i]));
  }
  return st;
}
