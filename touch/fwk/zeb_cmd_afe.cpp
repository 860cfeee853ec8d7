// Console commands on the analog front end: power mode and operating point,
// capability and operating-point tables, run-time parameters, raw registers
// and the interrupt line. Each reaches the AFE only through the ZebAfe_
// interface. Commands that change how the controller scans take mAfeBusyLock
// and then mStateLock, the order of the worker's start and stop, so they never
// run during a start, a stop or a frequency scan.
#include <cstring>

#include "remote_session.h"
#include "vsl.h"
#include "zeb_cmd.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

namespace {

// Pairs a mode value with the word printed for it. The two tables read `mode` differently:
// scan_modes holds bit masks tested with &, power_modes holds indexes into the power_mode array of
// the hardware capability.
struct ModeName {
  uint16_t mode;
  const char* name;
};

// The table order is the order in the reply. Bits of a scan mode that have no entry here are left
// out of the text without notice.
constexpr ModeName scan_modes[] = {
    {AFE_HAL_CAP_SCAN_SELF, "SELF"},
    {AFE_HAL_CAP_SCAN_MUTUAL, "MUTUAL"},
    {AFE_HAL_CAP_SCAN_GESTURE_SELF, "GESTURE_SELF"},
    {AFE_HAL_CAP_SCAN_GESTURE_MUTUAL, "GESTURE_MUTUAL"},
    {AFE_HAL_CAP_SCAN_NOISE_SENSING, "NOISE_SENSING"},
};

// Each value is used unchecked as an array index in print_afe_power_mode, so an entry may be added
// only if the capability's power_mode array reaches that far.
constexpr ModeName power_modes[] = {
    {AFE_HAL_POWER_MODE_SLEEP, "SLEEP"},
    {AFE_HAL_POWER_MODE_ACTIVE_IDLE, "ACTIVE_IDLE"},
    {AFE_HAL_POWER_MODE_ACTIVE, "ACTIVE"},
    {AFE_HAL_POWER_MODE_GESTURE_IDLE, "GESTURE_IDLE"},
    {AFE_HAL_POWER_MODE_GESTURE_ACTIVE, "GESTURE_ACTIVE"},
};

// Besides sizing the table, this bounds the lookup in afe_hal_param_id_to_string and sets how many
// ids the parameter commands walk on their own. Keep it equal to the number of names: a larger
// count leaves null entries, which ZebAfe_GetParamsList would pass to %s.
constexpr int kNumParamNames = 14;
constexpr const char* afe_hal_param_id_names[kNumParamNames] = {
    "scanInterval", "reportInterval", "burstFreq",       "pulseNum",       "txVolt",  "intTime", "intGain",
    "scanMode",     "sigRangeIdx",    "fingerThreshold", "throttleDriver", "afeMode", "opPtIdx", "imageMask",
};
// A name that marks an id the console does not offer.
constexpr const char* kNotOffered = "NA";

// A null name, as for an id past the table, counts as offered. ZebAfe_CommandSetParams therefore
// still hands such an id to the AFE, which accepts or refuses it.
bool not_offered(const char* name) { return name != nullptr && std::strcmp(name, kNotOffered) == 0; }

constexpr const char* kStateRefusal =
    "Framework state %u currently doesn't allow power mode change, please try again later";

// Words for a register command inside the reply buffer's tail: the last
// `bytes` bytes, started on a 16-bit boundary.
uint16_t* tail_area(char* out, int outLen, int bytes) {
  // Rounding goes down, toward the front, so the area keeps its full size and ends at most one
  // byte before the end of the buffer: a start at 0x1003 becomes 0x1002. outLen must be at least
  // `bytes`, or the area would begin before `out`; both callers test the length first.
  uintptr_t at = reinterpret_cast<uintptr_t>(out + outLen - bytes);
  at &= ~static_cast<uintptr_t>(1);
  return reinterpret_cast<uint16_t*>(at);
}

// address .. address + count - 1 all inside the register space.
bool inside_register_space(uint16_t address, uint32_t count) {
  // The sum is made in 32 bits. 0xFFFE + 3 gives 0x10001 here, where a 16-bit sum would wrap to 1
  // and look valid.
  return static_cast<uint32_t>(address) + count <= ZEB_CMD_REGISTER_SPACE;
}

// The sentence in front of the invalid-arguments reply of a register range
// that would run past the last register.
int append_range_refusal(const char* fn, uint16_t address, uint32_t count, char* out, int outLen, uint32_t* outUsed) {
  // The log line is written before the append, so the refusal is traced even when the reply has no
  // room for its sentence.
  ZEB_CMD_ERR("%s: 0x%04X + %u words runs past the register space", fn, static_cast<unsigned>(address),
              static_cast<unsigned>(count));
  return zeb_cmd_append(out, outLen, outUsed, "Registers end at 0x%04X: 0x%04X + %u words does not fit\n", 0xFFFFu,
                        static_cast<unsigned>(address), static_cast<unsigned>(count));
}

// The reply buffer rule of afeRead and afeRegdump.
bool reply_big_enough(const char* fn, int outLen) {
  // The comparison is strict: a length equal to the minimum is refused. The refusal goes to the
  // log alone, and the callers return ZEB_S_EFAIL without adding any text.
  if (outLen > ZEB_CMD_REG_REPLY_MIN) return true;
  ZEB_CMD_ERR("%s: Output buffer from caller is too small!", fn);
  return false;
}

// With an address of at most 0xFFFF a line such as "0x0010 = 0xABCD" plus its newline is exactly
// 16 bytes. ZebAfe_Read and ZebAfe_Regdump print over the same buffer that holds their unprinted
// words, so a longer format would overwrite words before they are read.
int append_register(char* out, int outLen, uint32_t* outUsed, uint32_t address, uint16_t value) {
  return zeb_cmd_append(out, outLen, outUsed, "0x%04X = 0x%04X\n", static_cast<unsigned>(address),
                        static_cast<unsigned>(value));
}

}  // namespace

// The conversion to unsigned lets one comparison refuse negative ids as well as those past the
// table. Id 13 gives "imageMask", id 14 gives null; callers take null as "print the number
// instead".
const char* afe_hal_param_id_to_string(afe_hal_param_id id) {
  const uint32_t i = static_cast<uint32_t>(id);
  return i < static_cast<uint32_t>(kNumParamNames) ? afe_hal_param_id_names[i] : nullptr;
}

// ---- reply pieces ----
int print_afe_scan_modes(char* out, int outLen, uint32_t* outUsed, uint16_t scan_mode) {
  if (out == nullptr) return ZEB_S_EBADPARAM;
  // The reply usually holds text already, here the "scanMode = " of the caller. Comparing against
  // this position tells whether the present call has written a name yet, which decides both the
  // comma and the fallback text. A value with the SELF and MUTUAL bits gives "SELF, MUTUAL".
  const uint32_t start = *outUsed;
  int st = ZEB_S_SUCCESS;
  for (const ModeName& m : scan_modes) {
    if ((scan_mode & m.mode) == 0) continue;
    if (*outUsed != start) {
      st = zeb_cmd_append(out, outLen, outUsed, ", ");
      if (st != ZEB_S_SUCCESS) return st;
    }
    st = zeb_cmd_append(out, outLen, outUsed, "%s", m.name);
    if (st != ZEB_S_SUCCESS) return st;
  }
  if (*outUsed == start) {
    st = zeb_cmd_append(out, outLen, outUsed, "No scan mode specified");
    if (st != ZEB_S_SUCCESS) return st;
  }
  return zeb_cmd_append(out, outLen, outUsed, "\n");
}

// Prints the enabled power modes and, under each, the noise modes that have classes. `power_mode`
// must point to the whole capability array, since it is indexed by mode value and not by position
// in the table.
int print_afe_power_mode(char* out, int outLen, uint32_t* outUsed, const afe_hal_power_mode_capability* power_mode) {
  for (const ModeName& m : power_modes) {
    const afe_hal_power_mode_capability& pm = power_mode[m.mode];
    if (!pm.enabled) continue;
    int st = zeb_cmd_append(out, outLen, outUsed, "\t%s:\n", m.name);
    if (st != ZEB_S_SUCCESS) return st;
    for (unsigned j = 0; j < static_cast<unsigned>(AFE_HAL_NUM_NOISE_MODES); ++j) {
      const afe_hal_noise_mode_capability& nm = pm.noise_mode[j];
      // Empty noise modes are skipped but j still counts them, so the printed index is the real
      // array index and may show gaps. An enabled power mode whose noise modes are all empty
      // prints just its heading.
      if (nm.num_of_classes == 0) continue;
      st = zeb_cmd_append(out, outLen, outUsed, "\t\tnoiseHandlingMode[%u]:\n", j);
      if (st == ZEB_S_SUCCESS) {
        st =
            zeb_cmd_append(out, outLen, outUsed, "\t\t\tnumOfClasses = %u\n", static_cast<unsigned>(nm.num_of_classes));
      }
      if (st == ZEB_S_SUCCESS) {
        st = zeb_cmd_append(out, outLen, outUsed, "\t\t\tnumOfOpPtsPerClass = %u\n",
                            static_cast<unsigned>(nm.num_of_op_pts_per_class));
      }
      if (st != ZEB_S_SUCCESS) return st;
    }
  }
  return ZEB_S_SUCCESS;
}

int print_operating_point(char* out, int outLen, uint32_t* outUsed, [[maybe_unused]] uint8_t accessLevel,
                          const afe_hal_op_pt* op) {
  // num_freq drives the loop over op->freq below, so it is checked before any field is printed. On
  // failure the reply keeps what the caller wrote before, such as the heading of the point.
  if (op->num_freq > AFE_HAL_MAX_FREQS) {
    ZEB_CMD_ERR("%s: operating point invalid!", "print_operating_point");
    return ZEB_S_EFAIL;
  }
  // The fields are split into two tables because the scan mode line, which needs its own printer,
  // stands between them in the reply.
  const struct {
    const char* name;
    uint32_t value;
  } wide[] = {
      {"scanInterval", op->scan_interval_us},
      {"reportInterval", op->report_interval_us},
      {"txVolt", op->tx_volt_mv},
      {"intTime", op->int_time_ns},
      {"intGain", op->int_gain},
  };
  int st = ZEB_S_SUCCESS;
  for (const auto& f : wide) {
    // The cast makes the argument fit %lu whichever type uint32_t is on the platform.
    st = zeb_cmd_append(out, outLen, outUsed, "\t%s = %lu\n", f.name, static_cast<unsigned long>(f.value));
    if (st != ZEB_S_SUCCESS) return st;
  }
  st = zeb_cmd_append(out, outLen, outUsed, "\tscanMode = ");
  if (st == ZEB_S_SUCCESS) st = print_afe_scan_modes(out, outLen, outUsed, op->scan_mode);
  if (st != ZEB_S_SUCCESS) return st;
  const struct {
    const char* name;
    uint16_t value;
  } narrow[] = {
      {"afeMode", op->afe_mode},
      {"sigRangeIdx", op->sig_range_idx},
      {"fingerThreshold", op->finger_threshold},
      {"numFreq", op->num_freq},
  };
  for (const auto& f : narrow) {
    st = zeb_cmd_append(out, outLen, outUsed, "\t%s = %u\n", f.name, static_cast<unsigned>(f.value));
    if (st != ZEB_S_SUCCESS) return st;
  }
  st = zeb_cmd_append(out, outLen, outUsed, "\n");
  // The status is part of the loop condition, so a failed blank line above or a failed block ends
  // the printing and is what the function returns.
  for (unsigned j = 0; j < op->num_freq && st == ZEB_S_SUCCESS; ++j) {
    st =
        zeb_cmd_append(out, outLen, outUsed, "\tFrequency Index #%u:\n\t\tburstFrequency = %u\n\t\tpulseNum = %u\n\n",
                       j, static_cast<unsigned>(op->freq[j].burst_freq), static_cast<unsigned>(op->freq[j].max_pulses));
  }
  return st;
}

// ---- power mode and operating point ----
ZEB_CMD_HANDLER(ZebAfe_PowerModeCommand) {
  static const char* const fn = "ZebAfe_PowerModeCommand";
  if (argsLen != 1) return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  ZebCmdLocks locks(ctx->mAfeBusyLock, ctx->mStateLock);
  // The state is tested with mStateLock held, so a start or stop cannot change it between this
  // test and the action below.
  if (ctx->mState != STATE_STARTED) {
    ZEB_CMD_ERR("%s: Cannot change sub-state while framework is in state %u", fn, static_cast<unsigned>(ctx->mState));
    const int st = zeb_cmd_append(out, outLen, outUsed, kStateRefusal, static_cast<unsigned>(ctx->mState));
    locks.release();
    *result = -1;
    return st;
  }
  switch (args[0]) {
    case 1:
      // This sets a target and leaves mSubState itself alone. From a sub-state other than ACTIVE
      // nothing changes, yet the command still succeeds with an empty reply.
      if (handle->mSubState == SUB_STATE_ACTIVE) ctx->mTargetSubState = SUB_STATE_ACTIVE_IDLE;
      return ZEB_S_SUCCESS;
    case 2: {
      // ZebAfe_SetParam places the request and ZebAfe_UpdateParams puts it into effect, so both
      // must succeed. The update is not attempted after a failed request.
      zebStatus st = ZebAfe_SetParam(handle, SCAN_MODE, AFE_HAL_SCAN_MODE_NORMAL);
      if (st != ZEB_S_SUCCESS) {
        ZEB_CMD_ERR("%s: Failed to set AFE parameter", fn);
        return st;
      }
      st = ZebAfe_UpdateParams(handle);
      if (st != ZEB_S_SUCCESS) {
        ZEB_CMD_ERR("%s: Failed to update AFE parameter", fn);
        return st;
      }
      return ZEB_S_SUCCESS;
    }
    default: break;
  }
  locks.release();
  // The result turns -1 only once both texts were written.
  int32_t refused = 0;
  const int st = zeb_cmd_invalid_args(self, fn, &refused, out, outLen, outUsed);
  if (st == ZEB_S_SUCCESS) *result = refused;
  return st;
}

// Selects an operating point by index. The checks run from the argument to the hardware tables,
// the framework state and the scan mode, and all of them happen under both locks, so their answers
// still hold when the two requests are made at the end.
ZEB_CMD_HANDLER(ZebAfe_SetOpPt) {
  static const char* const fn = "ZebAfe_SetOpPt";
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  ZebCmdLocks locks(ctx->mAfeBusyLock, ctx->mStateLock);
  const auto refuse_args = [&]() {
    int32_t refused = 0;
    const int st = zeb_cmd_invalid_args(self, fn, &refused, out, outLen, outUsed);
    if (st == ZEB_S_SUCCESS) *result = refused;
    return st;
  };
  // The argument count is tested first because args[0] exists only then. The upper limit is the
  // general one; the limit of the actual hardware follows once its capability is known.
  if (argsLen != 1 || args[0] < 0 || args[0] >= AFE_HAL_MAX_OP_PTS) return refuse_args();
  const int index = args[0];
  afe_hal_hw_cap cap{};
  int scanMode = 0;
  if (ZebAfe_GetHWCap(handle, &cap) != ZEB_S_SUCCESS ||
      ZebAfe_GetParam(handle, SCAN_MODE, &scanMode) != ZEB_S_SUCCESS) {
    return ZEB_S_EINVALSTATE;
  }
  const afe_hal_power_mode_capability& active = cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  // Valid indexes are counted from the ACTIVE power mode alone, as classes times points per class,
  // summed over its noise modes. Two noise modes with 2 x 3 and 1 x 4 give 10, so indexes 0 to 9
  // pass and 10 gets the usage text.
  uint32_t count = 0;
  for (const afe_hal_noise_mode_capability& nm : active.noise_mode) {
    count += static_cast<uint32_t>(nm.num_of_classes) * nm.num_of_op_pts_per_class;
  }
  if (static_cast<uint32_t>(index) >= count) return refuse_args();
  if (ctx->mState != STATE_STARTED) {
    ZEB_CMD_ERR("%s: Cannot change operating point while framework is in state %u", fn,
                static_cast<unsigned>(ctx->mState));
    const int st = zeb_cmd_append(out, outLen, outUsed, kStateRefusal, static_cast<unsigned>(ctx->mState));
    *result = -1;
    return st;
  }
  // A change starts from idle or normal scanning only. In another scan mode the command is
  // answered with a text and the result -1, while the returned status tells just whether that text
  // fitted.
  if (scanMode != AFE_HAL_SCAN_MODE_IDLE && scanMode != AFE_HAL_SCAN_MODE_NORMAL) {
    ZEB_CMD_ERR("%s: Cannot change operating point from scan mode %u", fn, static_cast<unsigned>(scanMode));
    const int st = zeb_cmd_append(
        out, outLen, outUsed,
        "AFE is currently in a scan mode (%u) that doesn't allow changing operating points, please try again later",
        static_cast<unsigned>(scanMode));
    *result = -1;
    return st;
  }
  // Both requests are always made; the first failure is the status (two
  // statuses OR-ed together would name a different failure).
  const zebStatus stMode = ZebAfe_SetParam(handle, SCAN_MODE, AFE_HAL_SCAN_MODE_NORMAL);
  const zebStatus stOpPt = ZebAfe_SetParam(handle, OP_PT_IDX, index);
  if (stMode != ZEB_S_SUCCESS || stOpPt != ZEB_S_SUCCESS) {
    ZEB_CMD_ERR("%s: Failed to set AFE parameter", fn);
    return stMode != ZEB_S_SUCCESS ? stMode : stOpPt;
  }
  // One update follows both requests, so the scan mode and the operating point are put into effect
  // together.
  const zebStatus st = ZebAfe_UpdateParams(handle);
  if (st != ZEB_S_SUCCESS) {
    ZEB_CMD_ERR("%s: Failed to update AFE parameter", fn);
    return st;
  }
  return ZEB_S_SUCCESS;
}

// ---- capability and operating points ----
ZEB_CMD_HANDLER(ZebAfe_CommandGetHWCap) {
  afe_hal_hw_cap cap{};
  // The capability is read before any text is appended, so a failed query leaves the reply
  // untouched.
  if (ZebAfe_GetHWCap(handle, &cap) != ZEB_S_SUCCESS) return ZEB_S_EINVALSTATE;
  const struct {
    const char* name;
    unsigned value;
  } head[] = {
      {"txLines", cap.tx_lines},
      {"rxLines", cap.rx_lines},
      {"numButtons", cap.num_buttons},
      {"pitchSizeUm", cap.pitch_size_um},
  };
  int st = ZEB_S_SUCCESS;
  for (const auto& f : head) {
    st = zeb_cmd_append(out, outLen, outUsed, "%s = %u\n", f.name, f.value);
    if (st != ZEB_S_SUCCESS) return st;
  }
  st = zeb_cmd_append(out, outLen, outUsed, "scanMode = ");
  if (st == ZEB_S_SUCCESS) st = print_afe_scan_modes(out, outLen, outUsed, cap.scan_mode);
  if (st != ZEB_S_SUCCESS) return st;
  st = zeb_cmd_append(out, outLen, outUsed, "numOpPts = %u\nnumSigRanges = %u\nsupportFreqShift = %s\n",
                      static_cast<unsigned>(cap.num_op_pts), static_cast<unsigned>(cap.num_sig_ranges),
                      cap.support_freq_shift ? "true" : "false");
  if (st != ZEB_S_SUCCESS) return st;
  st = zeb_cmd_append(out, outLen, outUsed,
                      "numNoiseUnit = %u\nnumNoiseUnitFreqShift = %u\nnumNoiseFrameFreqShift = %u\n",
                      static_cast<unsigned>(cap.num_noise_unit), static_cast<unsigned>(cap.num_noise_unit_freq_shift),
                      static_cast<unsigned>(cap.num_noise_frame_freq_shift));
  if (st != ZEB_S_SUCCESS) return st;
  // The table per power mode is added for a caller at exactly the privileged level; others get the
  // same reply without it and no hint that it was left out.
  if (accessLevel == ZEB_CMD_ACCESS_PRIVILEGED) {
    st = zeb_cmd_append(out, outLen, outUsed, "powerModeOpPts =\n");
    if (st == ZEB_S_SUCCESS) st = print_afe_power_mode(out, outLen, outUsed, cap.power_mode);
  }
  return st;
}

// Joins two queries: the capability says how many operating points are valid, the other call fills
// their records. The array is passed without a length, so it must keep its AFE_HAL_MAX_OP_PTS
// entries.
ZEB_CMD_HANDLER(ZebAfe_CommandGetOpPts) {
  static const char* const fn = "ZebAfe_CommandGetOpPts";
  afe_hal_hw_cap cap{};
  afe_hal_op_pt opPts[AFE_HAL_MAX_OP_PTS] = {};
  if (ZebAfe_GetHWCap(handle, &cap) != ZEB_S_SUCCESS || ZebAfe_GetOpPts(handle, opPts) != ZEB_S_SUCCESS) {
    return ZEB_S_EINVALSTATE;
  }
  // The count comes from a different query than the records, so it is checked against the array
  // size before it is used as the loop limit.
  if (cap.num_op_pts > AFE_HAL_MAX_OP_PTS) {
    ZEB_CMD_ERR("%s: invalid hardware capability", fn);
    return ZEB_S_EFAIL;
  }
  for (unsigned i = 0; i < cap.num_op_pts; ++i) {
    int st = zeb_cmd_append(out, outLen, outUsed, "Operating Point #%u:\n", i);
    if (st == ZEB_S_SUCCESS) st = print_operating_point(out, outLen, outUsed, accessLevel, &opPts[i]);
    if (st == ZEB_S_SUCCESS) st = zeb_cmd_append(out, outLen, outUsed, "\n");
    // The first failure ends the command. Points printed before it stay in the reply.
    if (st != ZEB_S_SUCCESS) return st;
  }
  return ZEB_S_SUCCESS;
}

// ---- run-time parameters ----
ZEB_CMD_HANDLER(ZebAfe_CommandSetParams) {
  static const char* const fn = "ZebAfe_CommandSetParams";
  // Zero arguments need their own test, because 0 is even and would pass the pair check below.
  if (argsLen == 0) return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  if (argsLen % 2 != 0) {
    const int st =
        zeb_cmd_append(out, outLen, outUsed, "Odd number of arguments! Arguments should be in id-value pair");
    if (st != ZEB_S_SUCCESS) return st;
    return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  }
  zebHandle_bImg ctx = zeb_cmd_context(handle, fn);
  if (ctx == nullptr) return ZEB_S_EFAIL;
  // The same locks as the other scan changes: no start, stop or frequency scan
  // runs between the requests and their update.
  ZebCmdLocks locks(ctx->mAfeBusyLock, ctx->mStateLock);
  // Every pair is requested and the update made whatever room the reply has,
  // so the controller never keeps half of the command pending; the reply
  // stops at its first piece that does not fit.
  int st = ZEB_S_SUCCESS;
  for (int i = 0; i + 1 < argsLen; i += 2) {
    const afe_hal_param_id id = static_cast<afe_hal_param_id>(args[i]);
    const int32_t value = args[i + 1];
    const char* name = afe_hal_param_id_to_string(id);
    // The name test comes first, so an id marked as not offered never reaches the AFE and is
    // reported as bad. An id without a name goes on to ZebAfe_SetParam.
    const bool ok = !not_offered(name) && ZebAfe_SetParam(handle, id, value) == ZEB_S_SUCCESS;
    // Once a piece did not fit, the remaining pairs are still requested above but add no text.
    if (st != ZEB_S_SUCCESS) continue;
    if (!ok) {
      // The id is printed as unsigned, so an argument of -1 shows as 4294967295; the value keeps
      // its sign.
      st = zeb_cmd_append(out, outLen, outUsed, "[%u, %d] was bad\n", static_cast<unsigned>(args[i]), value);
    } else if (name != nullptr) {
      st = zeb_cmd_append(out, outLen, outUsed, "%s = %d\n", name, value);
    } else {
      st = zeb_cmd_append(out, outLen, outUsed, "[%u] = %d\n", static_cast<unsigned>(args[i]), value);
    }
  }
  // The update is made even if some pairs were bad, so the accepted ones take effect. A bad pair
  // shows in the text alone; the result turns -1 just for a failed update.
  const bool updated = ZebAfe_UpdateParams(handle) == ZEB_S_SUCCESS;
  locks.release();
  // Set before the check of the reply status, so a failed update is reported as -1 even when the
  // reply ran out of room.
  if (!updated) *result = -1;
  if (st != ZEB_S_SUCCESS) return st;
  return zeb_cmd_append(out, outLen, outUsed, updated ? "SUCCESS\n" : "Parameter update FAILED!!!\n");
}

// Without arguments the loop index itself serves as the id and runs through the whole name table,
// 0 to 13. With arguments each one is taken as an id, including ids that have no name.
ZEB_CMD_HANDLER(ZebAfe_CommandGetParams) {
  const int n = argsLen > 0 ? argsLen : kNumParamNames;
  for (int i = 0; i < n; ++i) {
    const afe_hal_param_id id = static_cast<afe_hal_param_id>(argsLen > 0 ? args[i] : i);
    int value = 0;
    // A parameter that cannot be read is skipped without a message. The reply can hold fewer lines
    // than ids asked for, or none, and the command still succeeds.
    if (ZebAfe_GetParam(handle, id, &value) != ZEB_S_SUCCESS) continue;
    const char* name = afe_hal_param_id_to_string(id);
    const int st = name != nullptr
                       ? zeb_cmd_append(out, outLen, outUsed, "%s = %d\n", name, value)
                       : zeb_cmd_append(out, outLen, outUsed, "[%u] = %d\n", static_cast<unsigned>(id), value);
    if (st != ZEB_S_SUCCESS) return st;
  }
  return ZEB_S_SUCCESS;
}

// The printed ID is the position in the name table, the same number that ZebAfe_CommandSetParams
// and ZebAfe_CommandGetParams take as id.
ZEB_CMD_HANDLER(ZebAfe_GetParamsList) {
  int st = zeb_cmd_append(out, outLen, outUsed, "[ID]\t[Name]\n");
  for (int i = 0; i < kNumParamNames && st == ZEB_S_SUCCESS; ++i) {
    if (not_offered(afe_hal_param_id_names[i])) continue;
    st = zeb_cmd_append(out, outLen, outUsed, "%u\t%s\n", static_cast<unsigned>(i), afe_hal_param_id_names[i]);
  }
  return st;
}

// ---- registers ----
ZEB_CMD_HANDLER(ZebAfe_Read) {
  static const char* const fn = "ZebAfe_Read";
  // This comes before the argument checks, so a short buffer gets ZEB_S_EFAIL whatever the
  // arguments are.
  if (!reply_big_enough(fn, outLen)) return ZEB_S_EFAIL;
  if (argsLen != 2 || args[1] < 1 || static_cast<uint32_t>(args[1]) > ZEB_CMD_MAX_WORDS) {
    // The extra sentence is for a count that is too large; other mistakes get the usage text
    // alone. The test of argsLen guards the read of args[1], as the branch is also entered with
    // too few arguments.
    if (argsLen >= 2 && args[1] > static_cast<int32_t>(ZEB_CMD_MAX_WORDS)) {
      const int st = zeb_cmd_append(out, outLen, outUsed, "Maximum %u words supported\n", ZEB_CMD_MAX_WORDS);
      if (st != ZEB_S_SUCCESS) return st;
    }
    return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  }
  // Higher bits of the argument are dropped, not refused: 0x12345 reads from 0x2345.
  const uint16_t address = static_cast<uint16_t>(static_cast<uint32_t>(args[0]) & 0xFFFFu);
  const uint32_t count = static_cast<uint32_t>(args[1]);
  // A range past 0xFFFF would wrap in the controller while the reply printed
  // 0x10000 and on; its longer lines would also reach words not yet printed.
  if (!inside_register_space(address, count)) {
    const int st = append_range_refusal(fn, address, count, out, outLen, outUsed);
    if (st != ZEB_S_SUCCESS) return st;
    return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  }
  // Needed before tail_area, which would turn a null start into an address for the controller's
  // words.
  if (out == nullptr) return ZEB_S_EBADPARAM;
  // The words wait at the back of the reply while the text grows from the
  // front: line i (16 bytes) never reaches word i + 1.
  uint16_t* words = tail_area(out, outLen, ZEB_CMD_READ_AREA_BYTES);
  const zebStatus rd = ZebAfe_ChipRead(handle, address, static_cast<uint16_t>(count), words);
  if (rd != ZEB_S_SUCCESS) return rd;
  for (uint32_t i = 0; i < count; ++i) {
    // words[i] is passed by value, so it is out of the buffer before its line is written and the
    // line may cover it. Printing must go in rising order for this to work.
    const int st = append_register(out, outLen, outUsed, address + i, words[i]);
    if (st != ZEB_S_SUCCESS) return st;
  }
  return ZEB_S_SUCCESS;
}

// Prints the controller's register dump, one block of consecutive registers after another. As in
// ZebAfe_Read, the record lies in the reply's tail and is consumed from its front while the text
// grows toward it.
ZEB_CMD_HANDLER(ZebAfe_Regdump) {
  static const char* const fn = "ZebAfe_Regdump";
  if (!reply_big_enough(fn, outLen)) return ZEB_S_EFAIL;
  if (argsLen != 0) return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
  if (out == nullptr) return ZEB_S_EBADPARAM;
  RegisterDump* dump = reinterpret_cast<RegisterDump*>(tail_area(out, outLen, ZEB_CMD_DUMP_AREA_BYTES));
  const zebStatus rd = ZebAfe_ChipRegdump(handle, dump);
  if (rd != ZEB_S_SUCCESS) return rd;
  // The record comes from the controller: every count is checked against
  // the words the dump buffer holds.
  constexpr uint32_t kWords = sizeof(dump->words) / sizeof(dump->words[0]);
  // Word 0 is the number of blocks. Each block is a word count, a start address and then that many
  // values. The record 2, 2, 0x0010, A, B, 1, 0x0100, C prints A at 0x0010, B at 0x0011 and C at
  // 0x0100.
  const uint32_t files = dump->words[0];
  uint32_t at = 1;
  for (uint32_t f = 0; f < files; ++f) {
    // `at` never exceeds kWords, because each advance is checked first, so this unsigned
    // subtraction cannot wrap. Two words are needed for the count and the start address.
    if (kWords - at < 2) {
      ZEB_CMD_ERR("%s: register dump record runs past its buffer", fn);
      return ZEB_S_EFAIL;
    }
    const uint32_t n = dump->words[at];
    const uint32_t start = dump->words[at + 1];
    at += 2;
    // The count is compared with the words left over, so the check involves no sum that a large
    // count could push past its type.
    if (n > kWords - at) {
      ZEB_CMD_ERR("%s: register dump record runs past its buffer", fn);
      return ZEB_S_EFAIL;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // The mask keeps the address at four digits and the line at 16 bytes: a block that runs on
      // after 0xFFFF continues at 0x0000.
      const int st = append_register(out, outLen, outUsed, (start + i) & 0xFFFFu, dump->words[at + i]);
      if (st != ZEB_S_SUCCESS) return st;
    }
    at += n;
  }
  return ZEB_S_SUCCESS;
}

// The first argument is the address, the rest are the words to write. On success the reply stays
// empty and the status of ZebAfe_ChipWrite is returned as it is.
ZEB_CMD_HANDLER(ZebAfe_Write) {
  static const char* const fn = "ZebAfe_Write";
  // With no argument or an address alone n is 0, which skips the write and ends in the usage text.
  // args[0] is read only when n is at least 1.
  const uint32_t n = argsLen > 1 ? static_cast<uint32_t>(argsLen - 1) : 0u;
  if (n >= 1 && n <= ZEB_CMD_MAX_WORDS) {
    const uint16_t address = static_cast<uint16_t>(static_cast<uint32_t>(args[0]) & 0xFFFFu);
    if (!inside_register_space(address, n)) {
      const int st = append_range_refusal(fn, address, n, out, outLen, outUsed);
      if (st != ZEB_S_SUCCESS) return st;
      return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
    }
    uint16_t words[ZEB_CMD_MAX_WORDS];
    // Each value is cut to its low 16 bits, so -1 is written as 0xFFFF. The bound on n above keeps
    // the loop inside the array.
    for (uint32_t i = 0; i < n; ++i) words[i] = static_cast<uint16_t>(static_cast<uint32_t>(args[i + 1]) & 0xFFFFu);
    return ZebAfe_ChipWrite(handle, address, static_cast<uint16_t>(n), words);
  }
  if (n > ZEB_CMD_MAX_WORDS) {
    const int st = zeb_cmd_append(out, outLen, outUsed, "Maximum %u words supported\n", ZEB_CMD_MAX_WORDS);
    if (st != ZEB_S_SUCCESS) return st;
  }
  return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
}

// Checks a register access under the level that the command table sets for `command`, then its
// address range. It has no reply to write to: refusals go to the log, and the status tells them
// apart, ZEB_S_EUNSUPPORTED for the level and ZEB_S_EBADPARAM for the range.
zebStatus zeb_cmd_register_gate(const char* command, const char* fn, uint16_t address, uint32_t count) {
  // The starting value applies when no entry of cmd_list has the name, so an unknown or misspelled
  // command demands the privileged level instead of passing freely.
  uint8_t needed = ZEB_CMD_ACCESS_PRIVILEGED;
  for (size_t i = 0; i < cmd_count; ++i) {
    if (std::strcmp(cmd_list[i]->name, command) == 0) needed = cmd_list[i]->access;
  }
  const uint8_t granted = remote_session_client_level();
  if (granted < needed) {
    ZEB_CMD_ERR("%s: access level %u below %u of %s", fn, static_cast<unsigned>(granted), static_cast<unsigned>(needed),
                command);
    return ZEB_S_EUNSUPPORTED;
  }
  if (!inside_register_space(address, count)) {
    ZEB_CMD_ERR("%s: 0x%04X + %u words runs past the register space", fn, static_cast<unsigned>(address),
                static_cast<unsigned>(count));
    return ZEB_S_EBADPARAM;
  }
  return ZEB_S_SUCCESS;
}

// ---- interrupt line ----
ZEB_CMD_HANDLER(ZebAfe_IrqState) {
  uint8_t state = 255;
  const zebStatus st = ZebAfe_GetIrqState(handle, &state);
  if (st != ZEB_S_SUCCESS) return st;
  // Only 0 is shown as LOW; whatever other value the call delivers is shown as HIGH.
  return zeb_cmd_append(out, outLen, outUsed, "IRQ pin state: %s\n", state == 0 ? "LOW" : "HIGH");
}

ZEB_CMD_HANDLER(ZebAfe_IrqTimeout) {
  static const char* const fn = "ZebAfe_IrqTimeout";
  // Requiring a value above 0 also makes the cast to unsigned exact. Zero, a negative value or a
  // wrong number of arguments gets the usage text, and the time-out is left as it was.
  if (argsLen == 1 && args[0] > 0) return ZebAfe_SetIrqTimeout(handle, static_cast<uint32_t>(args[0]));
  return zeb_cmd_invalid_args(self, fn, result, out, outLen, outUsed);
}
