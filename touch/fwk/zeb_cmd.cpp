// Console dispatch: the reply rules, the command table with its help texts,
// the dispatcher, and the "help" and "version" commands.
#include "zeb_cmd.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kora.h"
#include "remote_session.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

// A null handle and a handle whose pBImgCtxt is null both give null and the same log line, so a
// caller needs one test of the returned pointer before using it.
zebHandle_bImg zeb_cmd_context(zebHandle handle, const char* fn) {
  zebHandle_bImg ctx = handle != nullptr ? handle->pBImgCtxt : nullptr;
  if (ctx == nullptr) ZEB_CMD_ERR("%s: ZEB Handle is NULL", fn);
  return ctx;
}

// Builds a reply piece by piece: *outUsed is both the place to write and the running length,
// without the closing zero. Each piece starts on the zero of the piece before it, so the text
// stays one string. A caller starts the count at 0 and stops at the first status other than
// success.
int zeb_cmd_append(char* out, int outLen, uint32_t* outUsed, const char* fmt, ...) {
  if (out == nullptr || outUsed == nullptr) return ZEB_S_EBADPARAM;
  // This test must come before the subtraction below: with *outUsed above outLen the unsigned
  // difference would wrap to a huge room and vsnprintf could write past the buffer.
  if (outLen <= 0 || *outUsed >= static_cast<uint32_t>(outLen)) return ZEB_S_ENOSWRES;
  const size_t room = static_cast<size_t>(outLen) - *outUsed;
  va_list ap;
  va_start(ap, fmt);
  // The room includes the closing zero, so vsnprintf writes at most room - 1 characters plus that
  // zero and stays inside outLen.
  const int n = std::vsnprintf(out + *outUsed, room, fmt, ap);
  va_end(ap);
  if (n < 0) return ZEB_S_EFAIL;
  // vsnprintf returns the length the full text needs, zero excluded. With a room of 10, a text of
  // 9 characters fits and one of 10 does not. The cut text is then already in the buffer, but the
  // count still points at its start, so it is not part of the reply.
  if (static_cast<size_t>(n) >= room) return ZEB_S_ENOSWRES;
  *outUsed += static_cast<uint32_t>(n);
  return ZEB_S_SUCCESS;
}

// When the text fits, this returns success although the command failed: the dispatcher hands out a
// reply only on success, so the usage text reaches the caller that way and -1 in *result is what
// marks the failure. A handler should return this status as it is.
int zeb_cmd_invalid_args(const cmd_handler* self, const char* fn, int32_t* result, char* out, int outLen,
                         uint32_t* outUsed) {
  *result = -1;
  ZEB_CMD_ERR("%s: Arguments invalid", fn);
  const int st = zeb_cmd_append(out, outLen, outUsed, "Invalid arguments\n");
  if (st != ZEB_S_SUCCESS) return st;
  // The description brings its own final newline, so the usage text stands between blank lines.
  return zeb_cmd_append(out, outLen, outUsed, "\n%s\n", self->description);
}

// ---- the command table ----
namespace {

// The macro takes the handler before the description, while the record holds them the other way
// round; the initializer swaps them. The records are constants in an unnamed namespace, reachable
// from elsewhere only through cmd_list.
#define ZEB_CMD_ENTRY(entry, id, access, name, handler, description) \
  const cmd_handler entry = {id, access, name, description, handler};

constexpr uint8_t kAll = ZEB_CMD_ACCESS_ALL;
constexpr uint8_t kPriv = ZEB_CMD_ACCESS_PRIVILEGED;

// The dispatcher passes the matched record to the handler as self, so entries can share a handler
// and differ by id: ZebAfe_Test stands behind runAFETest with id 0, noiseScan with 1, sensorTuning
// with 2 and productionTest with 3. The description serves twice, in the help text and in the
// reply to invalid arguments.
ZEB_CMD_ENTRY(set_idle_timeout, 0, kAll, "setIdleTimeout", Zeb_SetIdleTimeout,
              "setIdleTimeout timeout\n\ttimeout\n\t\tTimeout in milliseconds\n\t\tSet to negative value to disable "
              "idle timeout\n")
ZEB_CMD_ENTRY(reset_baseline, RESET_BASELINE, kAll, "resetBaseline", ZebAlgo_CommandHandler,
              "resetBaseline\n\tResets algo baseline and any associated algo states\n")
ZEB_CMD_ENTRY(enable_baseline_update, ENABLE_BASELINE_UPDATE, kPriv, "enableBaselineUpdate", ZebAlgo_CommandHandler,
              "enableBaselineUpdate enable\n\tenable\n\t\t0\tdisable baseline update\n\t\t1\tenable baseline update\n")
ZEB_CMD_ENTRY(enable_frequency_search, ENABLE_FREQUENCY_SEARCH, kPriv, "enableFrequencySearch", ZebAlgo_CommandHandler,
              "enableFrequencySearch enable\n\tenable\n\t\t0\tdisable frequency search\n\t\t1\tenable frequency "
              "search\n")
ZEB_CMD_ENTRY(trigger_frequency_search, TRIGGER_FREQUENCY_SEARCH, kAll, "triggerFrequencySearch",
              ZebAlgo_CommandHandler,
              "triggerFrequencySearch\n\tManually force trigger environment governor frequency search\n")
ZEB_CMD_ENTRY(disable_touch_report, DISABLE_TOUCH_REPORT, kPriv, "disableTouchReport", ZebAlgo_CommandHandler,
              "disableTouchReport disable\n\tdisable\n\t\t0\tenable touch event reporting\n\t\t1\tdisable touch event "
              "reporting\n\tDisable touch event reporting but keep touch active\n\tUse this to debug noisy conditions "
              "causing false touches\n")
ZEB_CMD_ENTRY(algo_command, KORA_COMMAND_ID_MAX, kPriv, "algoCommand", ZebAlgo_CommandHandler,
              "algoCommand id [val]\n\tid\n\t\tkora_command_id to pass to kora_execute_command()\n\tval\n\t\tOptional\n"
              "\t\tValue to pass to kora_execute_command()\n\tUse this to send experimental core algorithm commands\n")
ZEB_CMD_ENTRY(enable_grip_rejection, ENABLE_GRIP_REJECTION, kAll, "enableGripRejection", Zeb_SetUXEvent,
              "enableGripRejection enable\n\tenable\n\t\t0\tdisable grip rejection\n\t\t1\tenable grip rejection\n")
ZEB_CMD_ENTRY(get_ux_event, 0, kPriv, "getUXEvent", Zeb_GetUXEvent, "getUXEvent\n\tShows current UX event values\n")
ZEB_CMD_ENTRY(set_ttw_mode, 0, kPriv, "setTTWMode", Zeb_CommandSetTTW,
              "setTTWMode mask\n\tmask\n\t\tBit mask of touch-to-wake modes\n\t\tbit 5\tDouble-tap\n\t\tbit "
              "6\tCharacter gesture\n")
ZEB_CMD_ENTRY(disable_panel_normalization, DISABLE_PANEL_NORMALIZATION, kPriv, "disablePanelNormalization",
              ZebAlgo_CommandHandler,
              "disablePanelNormalization disable\n\tdisable\n\t\t0\tenable AFE HAL panel normalization\n\t\t1\tdisable "
              "AFE HAL panel normalization\n")
ZEB_CMD_ENTRY(set_power_mode, 0, kAll, "setAfePowerMode", ZebAfe_PowerModeCommand,
              "setAfePowerMode mode\n\tmode\n\t\t1\tidle\n\t\t2\tactive\n")
ZEB_CMD_ENTRY(set_afe_op_pt, 0, kAll, "setAfeOpPt", ZebAfe_SetOpPt,
              "setAfeOpPt  \n\tindex\n\t\tFrequency Index for Scan Mode MUTUAL, as shown by\n\t\t\"getAfeOpPts\".\n"
              "\t\tIf you are choosing the 2nd Operating Point for a\n\t\tgiven Scan Mode, add \"numFreq\" to the "
              "Frequency Index.\n\t\tnumFreq can be obtained by executing getAfeOpPts.\n")
ZEB_CMD_ENTRY(get_hw_cap, 0, kPriv, "getAfeHwCap", ZebAfe_CommandGetHWCap,
              "getAfeHwCap\n\tShows AFE hardware capabilities\n")
ZEB_CMD_ENTRY(get_afe_op_pts, 0, kAll, "getAfeOpPts", ZebAfe_CommandGetOpPts,
              "getAfeOpPts\n\tShows all operating points\n")
ZEB_CMD_ENTRY(set_afe_params, 0, kPriv, "setAfeParams", ZebAfe_CommandSetParams,
              "setAfeParams id0 val0 id1 val1 ...\n\tSet AFE parameters\n\tArguments are id value pairs\n\t\tid\tID as "
              "shown by getAfeParamsList\n\t\tval\tparameter value\n")
ZEB_CMD_ENTRY(get_afe_params, 0, kPriv, "getAfeParams", ZebAfe_CommandGetParams,
              "getAfeParams arg0 arg1 ...\n\tGet AFE parameter values\n\targs should be given as IDs shown by "
              "getAfeParamsList\n\tDumps all known parameters if no arguments given\n")
ZEB_CMD_ENTRY(get_afe_params_list, 0, kPriv, "getAfeParamsList", ZebAfe_GetParamsList,
              "getAfeParamsList\n\tShows AFE parameters and IDs\n")
ZEB_CMD_ENTRY(run_afe_test, 0, kPriv, "runAFETest", ZebAfe_Test,
              "runAFETest test_id arg0 arg1 arg2 ...\n\ttest_id\n\t\t1\tnoise scan\n\t\t2\tsensor tuning\n")
ZEB_CMD_ENTRY(run_noise_scan, 1, kAll, "noiseScan", ZebAfe_Test,
              "noiseScan start end interval iteration\n\tstart\n\t\tStarting frequency\n\t\tRange from 250 to 4000\n"
              "\tend\n\t\tEnd frequency\n\t\tRange from 250 to 4000\n\tinterval\n\t\tFrequency interval to step from "
              "start to end\n\t\tunit is KHz * 10\n\titeration\n\t\tNumber of frames to average for each frequency\n")
ZEB_CMD_ENTRY(
    run_sensor_tuning, 2, kAll, "sensorTuning", ZebAfe_Test,
    "sensorTuning frequency mask [iteration]\n\tfrequency\n\t\tTx frequency to tune\n\tmask\n\t\tBit mask to "
    "select tuning items\n\t\tbit 0\tOffset cap\n\t\tbit 1\tDrive phase delay\n\t\tbit 2\tCorrelation phase "
    "delay\n\t\tbit 3\tSecond half correlation phase delay\n\t\tbit 4\tOffset phase delay\n\t\tbit "
    "5\tSecond half offset phase delay\n\t\tbit 6\tSelf-cap Coarse DAC\n\t\tbit 7\tSelf-cap Fine DAC\n\t\tbit "
    "8\tSelf-cap Coarse+Fine DAC\n\t\tbit 9\t0D Drive phase delay\n\titeration\n\t\tOptional\n\t\tSpecify "
    "number of frames to average for each tuning step\n")
ZEB_CMD_ENTRY(run_production_test, 3, kAll, "productionTest", ZebAfe_Test,
              "productionTest mask [time]\n\tmask\n\t\tBit mask to select test items\n\t\tBit 0\tOpen Short Drive "
              "Offset Test\n\t\tBit 1\tOpen Short Drive Test\n\t\tBit 2\tOpen Short Sense Offset Test\n\t\tBit 3\tOpen "
              "Short Sense Test\n\t\tBit 4\tOpen Short Noise Test\n\t\tBit 5\tPixel Offset Test\n\t\tBit 6\tPixel "
              "Test\n\t\tBit 7\tPixel Noise Test\n\ttime\n\t\tPOSIX time when production test was invoked\n\t\tUse "
              "$(date +%s)\n")
ZEB_CMD_ENTRY(afe_read, 0, kPriv, "afeRead", ZebAfe_Read,
              "afeRead address number_of_words\n\tRead from AFE number_of_words starting at address\n")
ZEB_CMD_ENTRY(afe_regdump, 0, kPriv, "afeRegdump", ZebAfe_Regdump, "afeRegdump \n\tDumps AFE Registers\n")
ZEB_CMD_ENTRY(afe_write, 0, kPriv, "afeWrite", ZebAfe_Write,
              "afeWrite address word0 word1 word2 ...\n\tWrite words to AFE starting at address\n")
ZEB_CMD_ENTRY(afe_irq_state, 0, kPriv, "getAfeIrqState", ZebAfe_IrqState,
              "getAfeIrqState\n\tPrints the state of AFE IRQ pin\n")
ZEB_CMD_ENTRY(set_afe_irq_timeout, 0, kPriv, "setAfeIrqTimeout", ZebAfe_IrqTimeout,
              "setAfeIrqTimeout timeout\n\ttimeout\n\t\tTimeout in milliseconds\n\t\tSet to positive timeout value\n")
ZEB_CMD_ENTRY(generic_command_test, 0, kPriv, "genericCommandTest", genericCommandTest,
              "genericCommandTest arg0 arg1 arg2 ...\n\tTest for generic command interface.\n\tEchoes its received "
              "arguments.\n")
ZEB_CMD_ENTRY(dump_debug_trace, 0, kPriv, "dumpDebugTrace", Zeb_DumpDebugTrace,
              "dumpDebugTrace\n\tDumps debug trace buffer to screen.\n")
ZEB_CMD_ENTRY(get_version, 0, kAll, "version", print_components_version, "version\n\tPrints version information.\n")
ZEB_CMD_ENTRY(command_help, 0, kAll, "help", print_command_descriptions, "help\n\tPrints this help text.\n")

#undef ZEB_CMD_ENTRY

}  // namespace

// A record counts as a command only once its address is listed here. The order is the order of the
// help text, and the lookup takes the first entry that matches, so names should stay unique. The
// extern declaration in the header gives this const array external linkage.
const cmd_handler* const cmd_list[] = {
    &set_idle_timeout,
    &reset_baseline,
    &enable_baseline_update,
    &enable_frequency_search,
    &trigger_frequency_search,
    &disable_touch_report,
    &algo_command,
    &enable_grip_rejection,
    &get_ux_event,
    &set_ttw_mode,
    &disable_panel_normalization,
    &set_power_mode,
    &set_afe_op_pt,
    &get_hw_cap,
    &get_afe_op_pts,
    &set_afe_params,
    &get_afe_params,
    &get_afe_params_list,
    &run_afe_test,
    &run_noise_scan,
    &run_sensor_tuning,
    &run_production_test,
    &afe_read,
    &afe_regdump,
    &afe_write,
    &afe_irq_state,
    &set_afe_irq_timeout,
    &generic_command_test,
    &dump_debug_trace,
    &get_version,
    &command_help,
};
// The header declares cmd_list without a size, so sizeof works on it only here; other code has to
// use cmd_count.
const size_t cmd_count = sizeof(cmd_list) / sizeof(cmd_list[0]);
// Stops the build when an entry is added to or dropped from the list without this number being
// changed too.
static_assert(sizeof(cmd_list) / sizeof(cmd_list[0]) == 31);

// ---- dispatch ----
namespace {

// The command name: up to its zero, and never past commandLen bytes when the
// host gives a length.
bool name_matches(const char* name, const char* command, int commandLen) {
  // With a length given, "help" matches for commandLen 4 and also for 5 or more if a zero follows
  // the name, while 3 leaves "hel" and fails. Comparing the lengths first rules out prefixes and
  // keeps memcmp within the bytes strnlen has covered.
  const size_t n = std::strlen(name);
  if (commandLen > 0) {
    const size_t bound = static_cast<size_t>(commandLen);
    const size_t len = strnlen(command, bound);
    return len == n && std::memcmp(name, command, n) == 0;
  }
  // With a length of zero or less the command has to be zero-terminated, since nothing else bounds
  // the comparison.
  return std::strcmp(name, command) == 0;
}

}  // namespace

// The order is: settle the level, find the entry, check the pointers, take the hold, run the
// handler, publish the length. Until the pointer check has passed, neither *result nor *outputUsed
// is written, so after an unknown name or bad arguments they keep the caller's old values.
zebStatus Zeb_HandleCommand(zebHandle handle, int32_t* result, const char* command, int commandLen, const int32_t* args,
                            int argsLen, char* output, int outputLen, uint32_t* outputUsed, uint8_t accessLevel) {
  static const char* const fn = "Zeb_HandleCommand";
  // The caller's claim counts only as far as its session is trusted.
  const uint8_t granted = remote_session_client_level();
  // The minimum works both ways: a claim of 255 from a client granted 0 runs at 0, and a client
  // granted 255 that asks for 0 also runs at 0.
  const uint8_t level = accessLevel < granted ? accessLevel : granted;
  if (level != accessLevel) {
    VSL_debug_v2(2, __FILE__, __LINE__, "%s: access level %u limited to %u for this client", fn, accessLevel, level);
  }
  const cmd_handler* entry = nullptr;
  if (command != nullptr) {
    for (size_t i = 0; i < cmd_count; ++i) {
      const cmd_handler* c = cmd_list[i];
      // The table uses only 0 and 255, so any level from 0 to 254 reaches the same commands. A
      // privileged name asked for at a lower level is skipped here and ends as "Command not
      // found", just like a name that does not exist.
      if (c->access <= level && name_matches(c->name, command, commandLen)) {
        entry = c;
        break;
      }
    }
  }
  // A null command also ends here, as the search was skipped.
  if (entry == nullptr) {
    ZEB_CMD_ERR("%s: Command not found", fn);
    return ZEB_S_EUNSUPPORTED;
  }
  // A null args is accepted when argsLen is 0, for commands without arguments. The output buffer
  // is not checked here; a handler that writes through zeb_cmd_append gets ZEB_S_EBADPARAM for a
  // null one.
  if (result == nullptr || outputUsed == nullptr || argsLen < 0 || (argsLen > 0 && args == nullptr)) {
    ZEB_CMD_ERR("%s: Arguments invalid", fn);
    return ZEB_S_EBADPARAM;
  }
  *result = 0;
  *outputUsed = 0;
  // The handlers take the framework's locks and reach its algorithm: a
  // de-init waits until the command has left.
  const ZebCallHold hold(handle, fn);
  // The status of the hold counts only when there is a handle. Without one the command still runs,
  // which lets help and version answer; handlers must therefore expect a null handle.
  if (handle != nullptr && hold.status() != ZEB_S_SUCCESS) return hold.status();
  uint32_t counter = 0;
  // The handler counts in a local variable, so the caller's *outputUsed stays 0 unless the handler
  // succeeds. It receives the limited level, not the claimed one.
  const int st = entry->handler(handle, entry, result, args, argsLen, output, outputLen, &counter, level);
  // On failure the text written so far may remain in the output buffer, but its length is reported
  // as 0. Whatever the handler stored in *result is kept.
  if (st != ZEB_S_SUCCESS) return static_cast<zebStatus>(st & 0xFF);
  // The reported length includes the closing zero: 10 characters in a buffer of 64 give 11, and a
  // count of 64 or more gives 64. A count of 0 stays 0, so an empty reply is told apart from a
  // text.
  if (counter != 0) {
    // Never more than the caller's buffer, whatever count the handler left.
    const uint32_t cap = outputLen > 0 ? static_cast<uint32_t>(outputLen) : 0u;
    *outputUsed = counter < cap ? counter + 1 : cap;
  }
  return ZEB_S_SUCCESS;
}

// ---- help and version ----
ZEB_CMD_HANDLER(print_command_descriptions) {
  // Walks the same table as the dispatcher with the same access rule, so a caller is shown just
  // the commands its level can run.
  for (size_t i = 0; i < cmd_count; ++i) {
    const cmd_handler* c = cmd_list[i];
    if (c->description == nullptr || c->access > accessLevel) continue;
    const int st = zeb_cmd_append(out, outLen, outUsed, "%s\n", c->description);
    // Help is all or nothing: if one description does not fit, the error status makes the
    // dispatcher report no reply, even though earlier descriptions were written.
    if (st != ZEB_S_SUCCESS) return st;
  }
  return ZEB_S_SUCCESS;
}

namespace {

// Ends in a blank line like the version lines it replaces, so the next section heading stays
// separated.
constexpr const char* kUnavailable = "\tInformation unavailable\n\n";

// A text field of the AFE's identity, cut at its size whether or not the AFE
// terminated it.
void copy_field(char (&dst)[33], const char (&src)[32]) {
  // The parameters are references to arrays, so sizeof gives the full 32 bytes rather than a
  // pointer's size, and arrays of other sizes do not compile. All 32 bytes can be text; the 33rd
  // holds the zero that %s needs.
  std::memcpy(dst, src, sizeof src);
  dst[32] = 0;
}

}  // namespace

// Writes one section per component. A component that cannot give its version only turns its own
// section into the unavailable text and the rest still follows; a failed append is what ends the
// command early.
ZEB_CMD_HANDLER(print_components_version) {
  int st = zeb_cmd_append(out, outLen, outUsed, "Touch Platform:\n");
  if (st != ZEB_S_SUCCESS) return st;
  // Shared by the sections below. Each section prints them only after its own call has reported
  // success, so numbers left from an earlier component are not shown under the wrong heading.
  uint32_t major = 0, minor = 0, revision = 0;
  if (touch_platform_version(&major, &minor) == RET_TS_PLATFORM_OK) {
    // The casts make the arguments match %lu on platforms where uint32_t is not unsigned long.
    st = zeb_cmd_append(out, outLen, outUsed, "\tVersion: %lu.%lu\n\n", static_cast<unsigned long>(major),
                        static_cast<unsigned long>(minor));
  } else {
    st = zeb_cmd_append(out, outLen, outUsed, "%s", kUnavailable);
  }
  if (st != ZEB_S_SUCCESS) return st;

  st = zeb_cmd_append(out, outLen, outUsed, "Touch Framework:\n");
  if (st != ZEB_S_SUCCESS) return st;
  if (Zeb_GetVersion(&major, &minor, &revision) == ZEB_S_SUCCESS) {
    st = zeb_cmd_append(out, outLen, outUsed, "\tVersion: %lu.%lu.%lu\n\n", static_cast<unsigned long>(major),
                        static_cast<unsigned long>(minor), static_cast<unsigned long>(revision));
  } else {
    st = zeb_cmd_append(out, outLen, outUsed, "%s", kUnavailable);
  }
  if (st != ZEB_S_SUCCESS) return st;

  st = zeb_cmd_append(out, outLen, outUsed, "Core Algorithms:\n");
  if (st != ZEB_S_SUCCESS) return st;
  // This library reports success as a plain 0, unlike the two calls above, which are compared with
  // named status values.
  if (kora_get_version(&major, &minor, &revision) == 0) {
    st = zeb_cmd_append(out, outLen, outUsed, "\tVersion: %lu.%lu.%lu\n\n", static_cast<unsigned long>(major),
                        static_cast<unsigned long>(minor), static_cast<unsigned long>(revision));
  } else {
    st = zeb_cmd_append(out, outLen, outUsed, "%s", kUnavailable);
  }
  if (st != ZEB_S_SUCCESS) return st;

  // These numbers are constants in the code, with no component asked, so this section has no
  // unavailable branch and changes only by an edit here.
  st = zeb_cmd_append(out, outLen, outUsed, "Advanced Use Case Engine:\n\tVersion: %u.%u\n\n", 1u, 31u);
  if (st != ZEB_S_SUCCESS) return st;

  st = zeb_cmd_append(out, outLen, outUsed, "Analog Front End:\n");
  if (st != ZEB_S_SUCCESS) return st;
  afe_hal_info info{};
  // The null test comes first, so without a handle the AFE is not queried and the section reads as
  // unavailable.
  if (handle != nullptr && ZebAfe_GetInfo(handle, &info) == ZEB_S_SUCCESS) {
    char vendor[33], product[33], hal[33];
    copy_field(vendor, info.vendor);
    copy_field(product, info.product_name);
    copy_field(hal, info.hal_version);
    // One append for all five lines, so they count together or not at all. Both numbers are
    // hexadecimal padded to four digits, but only the AFE ID carries a prefix: 0x12 shows as 0012
    // for the firmware and 0x0012 for the ID.
    st = zeb_cmd_append(out, outLen, outUsed,
                        "\tVendor: %s\n\tProduct Name: %s\n\tHAL version: %s\n\tFirmware version: %04X\n\tAFE ID: "
                        "0x%04X\n",
                        vendor, product, hal, static_cast<unsigned>(info.fw_version),
                        static_cast<unsigned>(info.afe_id));
  } else {
    st = zeb_cmd_append(out, outLen, outUsed, "%s", kUnavailable);
  }
  // The status of the last append from either branch, so a final section that does not fit fails
  // the whole command.
  return st;
}
