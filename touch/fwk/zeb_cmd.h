// The diagnostic console: the command record, the handler signature, the two
// reply rules every handler writes with, the 31 handlers and the dispatcher
// the console remote method calls.
//
// A call: the host sends a name, 32-bit integer arguments, a reply buffer and
// an access level (0 every caller, 255 privileged). The level a command runs
// with is the lower of that and the level the remote-call framework grants the
// calling client, so a client cannot raise itself by claiming 255.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vsl.h"
#include "zeb.h"
#include "zeb_debug_trace.h"
#include "zeb_impl.h"

// Trace file number of the console (area 1).
inline constexpr uint8_t ZEB_FILE_CONSOLE = 3;

// Access levels of the command table.
inline constexpr uint8_t ZEB_CMD_ACCESS_ALL = 0;
inline constexpr uint8_t ZEB_CMD_ACCESS_PRIVILEGED = 255;

// A value that the host did not give (algorithm commands).
inline constexpr int32_t ZEB_CMD_NO_VALUE = 2147483647;

// UX event ids of enableGripRejection's entry.
enum zebUxEventId : int32_t {
  ENABLE_GRIP_REJECTION = 0,
  ENABLE_GLOVE_SUPPORT = 1,
  UX_EVENT_ID_MAX = 2,
};

struct cmd_handler;
typedef int (*cmd_handler_fn)(zebHandle handle, const cmd_handler* self, int32_t* result, const int32_t* args,
                              int argsLen, char* out, int outLen, uint32_t* outUsed, uint8_t accessLevel);

// One console command, a constant record.
struct cmd_handler {
  int32_t id;  // algorithm command id / AFE test id; 0 where unused
  uint8_t access;
  const char* name;
  const char* description;  // first line: the usage line
  cmd_handler_fn handler;
};

extern const cmd_handler* const cmd_list[];
extern const size_t cmd_count;

// Looks the command up (exact name, access within the caller's level) and
// runs it. On return *outputUsed is the reply's length plus its zero, or 0
// when there is no reply.
zebStatus Zeb_HandleCommand(zebHandle handle, int32_t* result, const char* command, int commandLen, const int32_t* args,
                            int argsLen, char* output, int outputLen, uint32_t* outputUsed, uint8_t accessLevel);

// ---- reply rules ----
// Appends one piece of text at *outUsed: 2 for a null out, 4 when no room is
// left or the text would be cut (the count does not advance), 1 for a
// formatting error, else 0.
int zeb_cmd_append(char* out, int outLen, uint32_t* outUsed, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// The invalid-arguments reply: result -1, "Invalid arguments\n" and the
// entry's description; the status of the appends. fn names the handler in
// the log.
int zeb_cmd_invalid_args(const cmd_handler* self, const char* fn, int32_t* result, char* out, int outLen,
                         uint32_t* outUsed);

// Logs a console failure at level 3 with its error trace word.
#define ZEB_CMD_ERR(...) ZEB_LOG_TRACE(ZEB_TRACE_AREA_FWK, ZEB_FILE_CONSOLE, 3, __VA_ARGS__)

// The main context of a handle; null (logged in the name of fn) when none.
zebHandle_bImg zeb_cmd_context(zebHandle handle, const char* fn);

// Holds one or two framework locks for a scope, taken in the given order and
// released in reverse. A null lock is skipped: the component locks exist
// only between Zeb_Init and Zeb_DeInit (Zeb_FrameBoundaryLock stands in for
// the frame lock outside that).
class ZebCmdLocks {
 public:
  explicit ZebCmdLocks(MM_HANDLE outer, MM_HANDLE inner = nullptr) : outer_(outer), inner_(inner) {
    if (outer_ != nullptr) MM_CriticalSection_Enter(outer_);
    if (inner_ != nullptr) MM_CriticalSection_Enter(inner_);
  }
  ~ZebCmdLocks() { release(); }
  ZebCmdLocks(const ZebCmdLocks&) = delete;
  ZebCmdLocks& operator=(const ZebCmdLocks&) = delete;
  // Releases both now (inner first); the destructor then does nothing.
  void release() {
    if (inner_ != nullptr) MM_CriticalSection_Leave(inner_);
    if (outer_ != nullptr) MM_CriticalSection_Leave(outer_);
    inner_ = outer_ = nullptr;
  }

 private:
  MM_HANDLE outer_;
  MM_HANDLE inner_;
};

// ---- handlers ----
// Handlers share one signature; each reads only the arguments it needs.
#define ZEB_CMD_HANDLER(name)                                                                                    \
  int name([[maybe_unused]] zebHandle handle, [[maybe_unused]] const cmd_handler* self,                          \
           [[maybe_unused]] int32_t* result, [[maybe_unused]] const int32_t* args, [[maybe_unused]] int argsLen, \
           [[maybe_unused]] char* out, [[maybe_unused]] int outLen, [[maybe_unused]] uint32_t* outUsed,          \
           [[maybe_unused]] uint8_t accessLevel)

// Framework and algorithm commands.
ZEB_CMD_HANDLER(Zeb_SetIdleTimeout);
ZEB_CMD_HANDLER(ZebAlgo_CommandHandler);
ZEB_CMD_HANDLER(Zeb_SetUXEvent);
ZEB_CMD_HANDLER(Zeb_GetUXEvent);
ZEB_CMD_HANDLER(Zeb_CommandSetTTW);
ZEB_CMD_HANDLER(genericCommandTest);
// AFE commands.
ZEB_CMD_HANDLER(ZebAfe_PowerModeCommand);
ZEB_CMD_HANDLER(ZebAfe_SetOpPt);
ZEB_CMD_HANDLER(ZebAfe_CommandGetHWCap);
ZEB_CMD_HANDLER(ZebAfe_CommandGetOpPts);
ZEB_CMD_HANDLER(ZebAfe_CommandSetParams);
ZEB_CMD_HANDLER(ZebAfe_CommandGetParams);
ZEB_CMD_HANDLER(ZebAfe_GetParamsList);
ZEB_CMD_HANDLER(ZebAfe_Read);
ZEB_CMD_HANDLER(ZebAfe_Regdump);
ZEB_CMD_HANDLER(ZebAfe_Write);
ZEB_CMD_HANDLER(ZebAfe_IrqState);
ZEB_CMD_HANDLER(ZebAfe_IrqTimeout);
// AFE tests and the trace dump.
ZEB_CMD_HANDLER(ZebAfe_Test);
ZEB_CMD_HANDLER(Zeb_DumpDebugTrace);
// help and version.
ZEB_CMD_HANDLER(print_command_descriptions);
ZEB_CMD_HANDLER(print_components_version);

// ---- AFE reply pieces ----
// Name of a run-time parameter id for the console (ids 0 to 13); null for
// any other id.
const char* afe_hal_param_id_to_string(afe_hal_param_id id);
int print_afe_scan_modes(char* out, int outLen, uint32_t* outUsed, uint16_t scan_mode);
int print_afe_power_mode(char* out, int outLen, uint32_t* outUsed, const afe_hal_power_mode_capability* power_mode);
int print_operating_point(char* out, int outLen, uint32_t* outUsed, uint8_t accessLevel, const afe_hal_op_pt* op);

// Register space of the controller: addresses 0 to 0xFFFF.
inline constexpr uint32_t ZEB_CMD_REGISTER_SPACE = 0x10000u;
// The console's gate of a register command, for register access that does
// not come through the console (the remote register methods): the calling
// session's level must reach the command's entry ("afeRead", "afeWrite"), and
// address .. address + count - 1 must lie inside the register space.
// ZEB_S_EUNSUPPORTED or ZEB_S_EBADPARAM with a log line under fn otherwise.
zebStatus zeb_cmd_register_gate(const char* command, const char* fn, uint16_t address, uint32_t count);
inline constexpr uint32_t ZEB_CMD_MAX_WORDS = 2048;
// afeRead and afeRegdump need a reply buffer larger than this.
inline constexpr int ZEB_CMD_REG_REPLY_MIN = 36864;
inline constexpr int ZEB_CMD_READ_AREA_BYTES = 4096;
inline constexpr int ZEB_CMD_DUMP_AREA_BYTES = 2048;
static_assert(ZEB_CMD_READ_AREA_BYTES == 2 * ZEB_CMD_MAX_WORDS);
static_assert(ZEB_CMD_DUMP_AREA_BYTES == sizeof(RegisterDump));

// dumpDebugTrace sizes.
inline constexpr int ZEB_CMD_TRACE_PRINT_BYTES = 64784;
inline constexpr int ZEB_CMD_TRACE_REPLY_MIN = 93528;
