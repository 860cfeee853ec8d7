// The platform wiring block (sub-packet 0x44313C20): 109 entries into
// touch_platform, the record handed whole to the platform driver's open.
// Each packet replaces the whole block (absent fields become 0); it must
// carry version major 2, and a refused packet leaves the block in force.
#include <cstring>
#include <iterator>

#include "afe_config_tables.h"
#include "afe_config_rows.h"
#include "vsl.h"

using namespace afe_cfg;

namespace {

// Describes the wiring record as a tree of maps and fills it from one packet. Macros expand six
// pin groups and four bit-bang maps into rows whose offsets count from the start of their parent's
// record, and the row and name tables both come from that one list. platform_set_config passes
// touch_platform to platform_parse, which parses into a zeroed local, tests the version, then the
// parser's status, and only then overwrites the record.
constexpr toolCfgType_type kVer = TOOL_CFG_TYPE_VERSION;
constexpr toolCfgType_type kPlat = TOOL_CFG_TYPE_PLATFORM;
#define HW(f) offsetof(TouchHwCfg, f)
#define U32_ROW(id, f) \
  { toolCfgScalar(id, kPlat, U32, off(HW(f)), 0, 0xFFFFFFFFLL), kTop, #f }

// One pin group g: the group map, its GPIO number, and the active and
// suspend pin settings, each a map of four bytes.
#define PIN_CTRL(base, parent, set)                                                                                  \
  {toolCfgScalar((base) + 1, kPlat, U8, off(offsetof(TouchPinCtrl, Function)), 0, 15), parent, "Function"},          \
      {toolCfgScalar((base) + 2, kPlat, U8, off(offsetof(TouchPinCtrl, Direction)), 0, 1), parent, "Direction"},     \
      {toolCfgScalar((base) + 3, kPlat, U8, off(offsetof(TouchPinCtrl, Pull)), 0, 3), parent, "Pull"}, {             \
    toolCfgScalar((base) + 4, kPlat, U8, off(offsetof(TouchPinCtrl, DriveStrength)), 2, 16), parent, "DriveStrength" \
  }
// Each group takes twelve rows, with ids derived from g: for g = 2 the group map is 0xA0002,
// GpioNum 0x10002, Active 0x92000 with pins 0x23001 to 0x23004, and Suspend 0x92001 with 0x33001
// to 0x33004. g stops at 5, because g = 6 would give 0xA0006, 0x96000 and 0x27001, which the
// bit-bang rows use.
#define PIN_GROUP(g, field)                                                                                            \
  {mapRow(0xA0000 + (g), kPlat, HW(field), sizeof(TouchGpioCfg), 17, 116), kTop, #field},                              \
      {toolCfgScalar(0x10000 + (g), kPlat, U32, off(offsetof(TouchGpioCfg, GpioNum)), 0, 0xFFFFFFFFLL), 0xA0000 + (g), \
       "GpioNum"},                                                                                                     \
      {mapRow(0x90000 + 0x1000 * (g), kPlat, offsetof(TouchGpioCfg, Active), sizeof(TouchPinCtrl), 17, 52),            \
       0xA0000 + (g), "Active"},                                                                                       \
      PIN_CTRL(0x21000 + 0x1000 * (g), 0x90000 + 0x1000 * (g), Active),                                                \
      {mapRow(0x90001 + 0x1000 * (g), kPlat, offsetof(TouchGpioCfg, Suspend), sizeof(TouchPinCtrl), 17, 52),           \
       0xA0000 + (g), "Suspend"},                                                                                      \
      PIN_CTRL(0x31000 + 0x1000 * (g), 0x90001 + 0x1000 * (g), Suspend)
// The parent 0xA0006 is fixed here and must stay the id of the sSpiSuspendBitBang row, since the
// map's offset counts from SpiBitBang, not from TouchHwCfg.
#define BIT_BANG(mapId, childBase, field)                                                                      \
  {mapRow(mapId, kPlat, offsetof(SpiBitBang, field), sizeof(BitBangCfg), 17, 34), 0xA0006, #field},            \
      {toolCfgScalar((childBase) + 1, kPlat, U8, off(offsetof(BitBangCfg, enable)), 0, 1), mapId, "enable"}, { \
    toolCfgScalar((childBase) + 2, kPlat, U8, off(offsetof(BitBangCfg, value)), 0, 1), mapId, "value"          \
  }

// Largest power element: its own header, a one-byte id entry (header plus 1, so 9) and a name
// entry of header plus 64 bytes. With the 8-byte header that makes 8 + 9 + 72 = 89.
constexpr uint32_t kPowerElemMax = TOOL_CFG_ENTRY_HEADER_SIZE + 9 + (TOOL_CFG_ENTRY_HEADER_SIZE + 64);

constexpr toolCfgFieldSpec kPlatformSpec[] = {
    {toolCfgScalar(0x0, kVer, U32, off(HW(VersionMajor)), 0, 512), kTop, "VersionMajor"},
    {toolCfgScalar(0x1, kVer, U32, off(HW(VersionMinor)), 0, 512), kTop, "VersionMinor"},
    PIN_GROUP(0, sIrqCfg),
    PIN_GROUP(1, sResetCfg),
    PIN_GROUP(2, sTouchSpiCfg.sSpiMosiCfg),
    PIN_GROUP(3, sTouchSpiCfg.sSpiMisoCfg),
    PIN_GROUP(4, sTouchSpiCfg.sSpiCsCfg),
    PIN_GROUP(5, sTouchSpiCfg.sSpiClkCfg),
    U32_ROW(0x40000, IrqTrigger),
    U32_ROW(0x50000, sTouchSpiCfg.eClockMode),
    U32_ROW(0x50001, sTouchSpiCfg.eClockPolarity),
    U32_ROW(0x50002, sTouchSpiCfg.eShiftMode),
    U32_ROW(0x50003, sTouchSpiCfg.u32DeassertionTime),
    U32_ROW(0x50004, sTouchSpiCfg.u32MinSlaveFrequencyHz),
    U32_ROW(0x50005, sTouchSpiCfg.u32MaxSlaveFrequencyHz),
    U32_ROW(0x50006, sTouchSpiCfg.eCSPolarity),
    U32_ROW(0x50007, sTouchSpiCfg.eCSMode),
    U32_ROW(0x50008, sTouchSpiCfg.nSlaveNumber),
    U32_ROW(0x50009, sTouchSpiCfg.eCoreMode),
    U32_ROW(0x5000A, sTouchSpiCfg.nNumBits),
    U32_ROW(0x5000B, sTouchSpiCfg.eTransferMode),
    U32_ROW(0x5000C, sTouchSpiCfg.eLoopbackMode),
    U32_ROW(0x5000D, sTouchSpiCfg.eInputPacking),
    U32_ROW(0x5000E, sTouchSpiCfg.eOutputUnpacking),
    U32_ROW(0x5000F, sTouchSpiCfg.slaveTimeoutUs),
    U32_ROW(0x50010, bUseSpiGpioConfig),
    U32_ROW(0x60000, sTouchSpiCfg.SpiDevice),
    {mapArrayRow(0x71000, kPlat, HW(sTouchPowerCfg), sizeof(TouchPowerCfg), 34, 590, 26, kPowerElemMax), kTop,
     "sTouchPowerCfg"},
    {toolCfgScalar(0x71001, kPlat, U8, off(offsetof(TouchPowerCfg, id)), 0, 5), 0x71000, "id"},
    {toolCfgString(0x71002, kPlat, off(offsetof(TouchPowerCfg, name)), sizeof(TouchPowerCfg::name), 1), 0x71000,
     "name"},
    {mapRow(0xA0006, kPlat, HW(sSpiSuspendBitBang), sizeof(SpiBitBang), 17, 120), kTop, "sSpiSuspendBitBang"},
    BIT_BANG(0x96000, 0x27000, SpiMosiBitBang),
    BIT_BANG(0x96001, 0x37000, SpiMisoBitBang),
    BIT_BANG(0x96002, 0x47000, SpiCsBitBang),
    BIT_BANG(0x96003, 0x57000, SpiClkBitBang),
};
#undef BIT_BANG
#undef PIN_GROUP
#undef PIN_CTRL
#undef U32_ROW
#undef HW
// 2 version rows, 6 * 12 pin rows, 19 plain U32 rows, 3 power rows and 13 bit-bang rows make 109;
// a new row needs the count in the header raised with it.
static_assert(std::size(kPlatformSpec) == PLATFORM_CONFIG_ENTRY_COUNT);
static_assert(toolCfgIdsUnique(kPlatformSpec));

}  // namespace

const std::array<toolCfgEntryDefine_type, PLATFORM_CONFIG_ENTRY_COUNT> platform_config_entry_table =
    toolCfgRowsOf(kPlatformSpec);
const std::array<cfgFieldName, PLATFORM_CONFIG_ENTRY_COUNT> platform_config_entry_names = toolCfgNamesOf(kPlatformSpec);

parserStatusType platform_parse(TouchHwCfg* record, const void* data, uint32_t size) {
  if (record == nullptr) return PARSER_STATUS_BADINPUT;
  // Parsed into a cleared copy: a refused block leaves the wiring in force.
  TouchHwCfg work;
  // Absent entries must read as 0, VersionMajor included: a packet without a version then fails
  // the comparison with 2 instead of meeting leftover stack content.
  std::memset(&work, 0, sizeof(work));
  const parserStatusType st = ParserGetConfigEntries(
      &work, sizeof(TouchHwCfg), data, size, platform_config_entry_table.data(), platform_config_entry_table.size());
  // Tested before st, so a parse that fails before storing major 2 reports -3 and not the parser's
  // status; one that fails after storing it reports its own status.
  if (work.VersionMajor != AFE_CFG_PLATFORM_MAJOR) {
    TOUCH_LOG(3, "Touch Platform version mismatch! Expecting %u got %u", AFE_CFG_PLATFORM_MAJOR, work.VersionMajor);
    return static_cast<parserStatusType>(AFE_CFG_VERSION_MISMATCH);
  }
  if (st != PARSER_STATUS_SUCCESS) return st;
  *record = work;
  return PARSER_STATUS_SUCCESS;
}

// The working copy is a local of platform_parse, so touch_platform is the only global record
// written; the lock around the call comes from afe_hal_set_config when the driver is open.
parserStatusType platform_set_config(const void* data, uint32_t size) {
  return platform_parse(&touch_platform, data, size);
}
