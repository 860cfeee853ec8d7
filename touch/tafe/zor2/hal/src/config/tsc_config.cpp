// The controller scan block (sub-packet 0xE100): per power mode the scan
// modes and frame rates, the operating classes, the frequency search, the
// mutual and self-capacitance defaults and up to ten operating modes.
// Parsed into the cleared working record `tsc`, checked and clamped, then
// copied into tsc_config when the version is right.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "afe_config_tables.h"
#include "afe_config_rows.h"
#include "vsl.h"

using namespace afe_cfg;

// Fills the controller record from a packet with nested entries: plain fields, integration modes
// that hold operating classes, and operating modes. Rows for nested records give offsets within
// one element and name their array row as parent; the constants before the table add up the
// largest encoded size of each element. tsc_parse clears the working copy, parses, clamps two
// mutual-capacitance values, tests the version, checks counts and indexes, and only then copies to
// the record in force. tsc_set_config runs it on this global, which a refused packet also changes.
tsc_t tsc;

namespace {

// Given to the version rows too, where the other three blocks use TOOL_CFG_TYPE_VERSION.
constexpr toolCfgType_type kTsc = TOOL_CFG_TYPE_TSC;
// Ids of the three array rows, each also the parent of its element rows; one constant for both
// uses keeps the links intact. The kClass row itself hangs under kIntegration.
constexpr uint32_t kIntegration = 0x11000;
constexpr uint32_t kClass = 0x11002;
constexpr uint32_t kOpModes = 0x100;

// Rows of the record itself (T = tsc_t) or of one element (T = the element's
// record, parent = the array row).
#define TN(id, t, T, f, lo, hi, parent) \
  { toolCfgScalar(id, kTsc, t, off(offsetof(T, f)), lo, hi), parent, #f }
#define TA(id, t, T, f, lo, hi, parent) \
  { toolCfgArray(id, kTsc, off(offsetof(T, f)), t, AFE_CFG_COUNT(T, f), AFE_CFG_STRIDE(T, f), lo, hi), parent, #f }
#define TOP(id, t, f, lo, hi) TN(id, t, tsc_t, f, lo, hi, kTop)
#define OPM(id, t, f, lo, hi) TN(id, t, tsc_op_mode_s, f, lo, hi, kOpModes)
#define OPA(id, t, f, lo, hi) TA(id, t, tsc_op_mode_s, f, lo, hi, kOpModes)
// One pthd and nthd pair gives two rows; the five mc pairs and four sc pairs are the 10 and 8 I16
// terms in kOpModeElem.
#define THD(idp, idn, f) OPM(idp, I16, f.pthd, -32768, 32767), OPM(idn, I16, f.nthd, -32768, 32767)
#define SC_GROUP(g, i_gain, i_offs, i_txph, i_corph, i_amp, i_offph, i_coarse, i_shift, i_fine, i_calib)    \
  OPA(i_gain, U16, sc.g.gain, 0, 15), OPA(i_offs, U16, sc.g.offset, 0, 31),                                 \
      OPA(i_txph, I16, sc.g.tx_phase_delays, 0, 31), OPA(i_corph, I16, sc.g.cor_phase_delays, 0, 127),      \
      OPA(i_amp, I16, sc.g.offset_amplitude, 0, 255), OPA(i_offph, I16, sc.g.offset_phase_delays, -16, 31), \
      OPM(i_coarse, U8, sc.g.coarse, 0, 7), OPM(i_shift, U8, sc.g.calib_offset_shift, 0, 7),                \
      OPA(i_fine, U8, sc.g.fine, 0, 15), OPA(i_calib, I16, sc.g.calib_offset, -128, 127)

// Full element maps, header included: one operating class, one integration
// mode, one operating mode with every entry present.
constexpr uint32_t kClassElem =
    TOOL_CFG_ENTRY_HEADER_SIZE + scalarBytes(TOOL_CFG_ENTRY_TYPE_BOOL) + 3 * scalarBytes(U16);
// With an 8-byte header, a bool entry takes 9 bytes and a U16 entry 10, so a class element is 8 +
// 9 + 3 * 10 = 47 and the array with one class 8 + 47 = 55.
constexpr uint32_t kClassArray = TOOL_CFG_ENTRY_HEADER_SIZE + AFE_CFG_CLASSES * kClassElem;
// Header, class_cnt and the class array: 8 + 10 + 55 = 73 bytes, so two integration modes with the
// outer header take 8 + 2 * 73 = 154.
constexpr uint32_t kIntegrationElem = TOOL_CFG_ENTRY_HEADER_SIZE + scalarBytes(U16) + kClassArray;
// Mirrors the ten rows of SC_GROUP, but with the array lengths 32, 5 and 4 written as numbers,
// while the rows take theirs from the record; a resized member needs this sum changed by hand.
constexpr uint32_t kScGroup = 2 * arrayBytes(U16, 32) + arrayBytes(I16, 5) + 3 * arrayBytes(I16, 4) +
                              2 * scalarBytes(U8) + arrayBytes(U8, 32) + arrayBytes(I16, 32);
// Sums the 65 element rows under kOpModes: 1 for integration_mode, 21 for mc and 43 for sc. A row
// added there without its term here makes the maximum too small for an element that carries every
// entry.
constexpr uint32_t kOpModeElem = TOOL_CFG_ENTRY_HEADER_SIZE + scalarBytes(U16) +
                                 // mc
                                 3 * scalarBytes(U16) + 2 * arrayBytes(U16, 32) + arrayBytes(I16, 5) +
                                 4 * arrayBytes(I16, 4) + scalarBytes(I16) + 10 * scalarBytes(I16) +
                                 // sc
                                 3 * scalarBytes(U16) + 3 * kScGroup + 2 * scalarBytes(U8) + 8 * scalarBytes(I16);
// Pins the sums to fixed totals, so a change to the header size, the class count or the class
// fields that alters them stops the build here.
static_assert(kClassArray == 55 && TOOL_CFG_ENTRY_HEADER_SIZE + 2 * kIntegrationElem == 154);

// A nested row's parent decides where it is stored: frame_rate 0x11004 counts from an
// operating_class, reached through 0x11002 in an integration_mode_s, itself reached through
// 0x11000 in tsc_t. The name "class" is written by hand because the member is class_, class being
// a keyword, and stringifying would keep the underscore.
constexpr toolCfgFieldSpec kTscSpec[] = {
    TOP(0x0, U32, version.major, 0, 512),
    TOP(0x1, U32, version.minor, 0, 512),
    // scan
    TOP(0x10000, U16, scan.active.mode, 0, 65535),
    {mapArrayRow(kIntegration, kTsc, offsetof(tsc_t, scan.active.integration_mode), sizeof(integration_mode_s), 9,
                 TOOL_CFG_ENTRY_HEADER_SIZE + AFE_CFG_INTEGRATION_MODES * kIntegrationElem, TOOL_CFG_ENTRY_HEADER_SIZE,
                 kIntegrationElem),
     kTop, "scan.active.integration_mode"},
    TN(0x11001, U16, integration_mode_s, class_cnt, 0, 1, kIntegration),
    {mapArrayRow(kClass, kTsc, offsetof(integration_mode_s, class_), sizeof(operating_class), 9, kClassArray,
                 TOOL_CFG_ENTRY_HEADER_SIZE, kClassElem),
     kIntegration, "class"},
    {toolCfgBool(0x11006, kTsc, off(offsetof(operating_class, idle_disabled))), kClass, "idle_disabled"},
    TN(0x11003, U16, operating_class, max_integration_time_us, 0, 1000000, kClass),
    TN(0x11004, U16, operating_class, frame_rate, 0, 65535, kClass),
    TN(0x11005, U16, operating_class, idle_to_active_frame_rate, 0, 65535, kClass),
    TOP(0x10001, U16, scan.idle.mode, 0, 65535),
    TOP(0x10005, U16, scan.idle.frame_rate, 0, 65535),
    TOP(0x10002, U16, scan.gesture_active.mode, 0, 65535),
    TOP(0x10006, U16, scan.gesture_active.frame_rate, 0, 65535),
    TOP(0x10003, U16, scan.gesture_idle.mode, 0, 65535),
    TOP(0x10007, U16, scan.gesture_idle.frame_rate, 0, 65535),
    TOP(0x10008, U16, scan.selfcp_rx_idle_scan_pulses, 0, 65535),
    TOP(0x10009, U16, scan.mutcp_idle_scan_pulses, 0, 65535),
    // fs
    TOP(0x20000, U16, fs.iteration, 0, 65535),
    TOP(0x20001, U16, fs.cdc, 0, 255),
    TOP(0x20002, U32, fs.mode, 0, 0xFFFFFFFFLL),
    // mc
    TOP(0x30100, U16, mc.mode, 0, 65535),
    TOP(0x30101, U16, mc.cdc, 0, 255),
    TOP(0x30102, U16, mc.fsdc, 0, 4095),
    TOP(0x30103, U16, mc.vcm, 1300, 1800),
    TOP(0x30104, U16, mc.swing, 1900, 3000),
    TOP(0x30105, U16, mc.f1f2, 0, 65535),
    TOP(0x30200, U16, mc.active.bpriod, 100, 5000),
    TOP(0x30201, U16, mc.active.bshift, 0, 7),
    TOP(0x30203, U16, mc.idle.bpriod, 100, 5000),
    TOP(0x30204, U16, mc.idle.bshift, 0, 7),
    TOP(0x30205, U16, mc.idle.thd_det, 0, 65535),
    TOP(0x30206, U16, mc.gesture_active.bpriod, 100, 5000),
    TOP(0x30207, U16, mc.gesture_active.bshift, 0, 7),
    TOP(0x30208, U16, mc.gesture_idle.bpriod, 100, 5000),
    TOP(0x30209, U16, mc.gesture_idle.bshift, 0, 7),
    TOP(0x3020a, U16, mc.gesture_idle.thd_det, 0, 65535),
    TOP(0x30106, U16, mc.pts.count, 0, 10),
    TOP(0x30107, U16, mc.pts.split_count, 0, 7),
    TOP(0x3020b, U16, mc.pts.cfg.bpriod, 100, 5000),
    TOP(0x3020c, U16, mc.pts.cfg.bshift, 0, 7),
    TOP(0x3020d, U16, mc.pts.cfg.thd_det, 0, 65535),
    // sc
    TOP(0x40100, U16, sc.mode, 0, 65535),
    TOP(0x40101, U16, sc.cdc, 0, 1023),
    TOP(0x40102, U16, sc.fsdc, 0, 4095),
    TOP(0x40103, U16, sc.vcm, 1300, 1800),
    TOP(0x40104, U16, sc.swing, 1900, 3000),
    TOP(0x40105, U8, sc.row_mode, 0, 255),
    TOP(0x40200, U16, sc.active.bpriod, 100, 5000),
    TOP(0x40201, U16, sc.active.bshift, 0, 7),
    TOP(0x40202, U16, sc.idle.bpriod, 100, 5000),
    TOP(0x40203, U16, sc.idle.bshift, 0, 7),
    TOP(0x40204, U16, sc.idle.thd_det, 0, 65535),
    TOP(0x40205, U16, sc.gesture_active.bpriod, 100, 5000),
    TOP(0x40206, U16, sc.gesture_active.bshift, 0, 7),
    TOP(0x40207, U16, sc.gesture_idle.bpriod, 100, 5000),
    TOP(0x40208, U16, sc.gesture_idle.bshift, 0, 7),
    TOP(0x40209, U16, sc.gesture_idle.thd_det, 0, 65535),
    // op_modes
    {mapArrayRow(kOpModes, kTsc, offsetof(tsc_t, op_modes), sizeof(tsc_op_mode_s), 17,
                 TOOL_CFG_ENTRY_HEADER_SIZE + AFE_CFG_OP_MODES * kOpModeElem, 17, kOpModeElem),
     kTop, "op_modes"},
    OPM(0x31000, U16, integration_mode, 0, 1),
    OPM(0x30108, U16, mc.frequency, 250, 4000),
    OPM(0x30109, U16, mc.cycle, 8, 64),
    OPM(0x30300, U16, mc.gsel, 0, 7),
    OPA(0x30400, U16, mc.gain, 0, 15),
    OPA(0x30401, U16, mc.offset, 0, 31),
    OPA(0x30500, I16, mc.tx_phase_delays, 0, 31),
    OPA(0x30501, I16, mc.cor_phase_delays, 0, 127),
    OPA(0x30502, I16, mc.cor_phase_b_delays, 0, 127),
    OPA(0x30600, I16, mc.offset_amplitude, 0, 255),
    OPA(0x30601, I16, mc.offset_phase_delays, -16, 31),
    OPM(0x30602, I16, mc.offset_split_phase_delay, 0, 63),
    THD(0x30701, 0x30702, mc.idle),
    THD(0x30703, 0x30704, mc.gesture),
    THD(0x30705, 0x30706, mc.pts),
    THD(0x30707, 0x30708, mc.button),
    THD(0x30709, 0x3070a, mc.button_pts),
    OPM(0x40106, U16, sc.frequency, 250, 4000),
    OPM(0x40107, U16, sc.cycle, 8, 64),
    OPM(0x40300, U16, sc.gsel, 0, 7),
    SC_GROUP(rx, 0x40400, 0x40401, 0x40405, 0x40406, 0x40500, 0x40501, 0x40800, 0x40803, 0x40801, 0x40802),
    SC_GROUP(tx_a, 0x40402, 0x40403, 0x40407, 0x40408, 0x40502, 0x40503, 0x40804, 0x40807, 0x40805, 0x40806),
    SC_GROUP(tx_b, 0x4086c, 0x4086d, 0x4086e, 0x4086f, 0x40870, 0x40871, 0x40872, 0x40875, 0x40873, 0x40874),
    OPM(0x40108, U8, sc.rx.lna_clk_sel, 0, 3),
    OPM(0x40109, U8, sc.rx.fb_res_cfg, 0, 255),
    THD(0x40700, 0x40701, sc.idle),
    THD(0x40702, 0x40703, sc.gesture),
    THD(0x40704, 0x40705, sc.button_rx),
    THD(0x40706, 0x40707, sc.button_tx),
};
#undef SC_GROUP
#undef THD
#undef OPA
#undef OPM
#undef TOP
#undef TA
#undef TN
static_assert(std::size(kTscSpec) == TSC_CONFIG_ENTRY_COUNT);
static_assert(toolCfgIdsUnique(kTscSpec));

// Counts and modes that index the block's own arrays must lie inside them;
// the parser keeps values outside an entry's bounds.
bool tsc_indexes_ok(const tsc_t& t) {
  // Looks at every slot, not just those the packet filled; slots it left out are zero from the
  // clear and pass.
  for (const integration_mode_s& im : t.scan.active.integration_mode) {
    if (im.class_cnt > AFE_CFG_CLASSES) {
      TOUCH_LOG(3, "%s: %s %u out of range, controller configuration refused", "tsc_set_config",
                "scan.active.integration_mode.class_cnt", im.class_cnt);
      return false;
    }
  }
  for (const tsc_op_mode_s& m : t.op_modes) {
    // An index must stay below the limit, where a count may equal it: with two integration modes 1
    // passes and 2 is refused, while a class_cnt of 1 with one class passes.
    if (m.integration_mode >= AFE_CFG_INTEGRATION_MODES) {
      TOUCH_LOG(3, "%s: %s %u out of range, controller configuration refused", "tsc_set_config",
                "op_modes.integration_mode", m.integration_mode);
      return false;
    }
  }
  // The limit is the number of operating modes, so with ten of them 10 passes and 11 refuses the
  // block.
  if (t.mc.pts.count > AFE_CFG_OP_MODES) {
    TOUCH_LOG(3, "%s: %s %u out of range, controller configuration refused", "tsc_set_config", "mc.pts.count",
              t.mc.pts.count);
    return false;
  }
  return true;
}

}  // namespace

const std::array<toolCfgEntryDefine_type, TSC_CONFIG_ENTRY_COUNT> tsc_config_entry_table = toolCfgRowsOf(kTscSpec);
const std::array<cfgFieldName, TSC_CONFIG_ENTRY_COUNT> tsc_config_entry_names = toolCfgNamesOf(kTscSpec);

parserStatusType tsc_parse(tsc_t* work, tsc_t* record, const void* data, uint32_t size) {
  if (work == nullptr || record == nullptr) return PARSER_STATUS_BADINPUT;
  std::memset(work, 0, sizeof(tsc_t));
  const parserStatusType st = ParserGetConfigEntries(work, sizeof(tsc_t), data, size, tsc_config_entry_table.data(),
                                                     tsc_config_entry_table.size());
  // The parser's status comes before the version test, the reverse of platform_parse, so a packet
  // that fails to parse returns that status whatever major it carried.
  if (st != PARSER_STATUS_SUCCESS) return st;
  // Too large values are lowered here instead of refusing the block: cdc 300 becomes 255, and fsdc
  // 5000 becomes 4095 on the next line. The explicit uint16_t is needed because the literal is an
  // int and std::min could not deduce one type.
  work->mc.cdc = std::min<uint16_t>(work->mc.cdc, 255);
  work->mc.fsdc = std::min<uint16_t>(work->mc.fsdc, 4095);
  // A block for another layout is refused whole: the block in force stays.
  if (work->version.major != AFE_CFG_TSC_MAJOR) {
    TOUCH_LOG(3, "TSC version mismatch! Expecting %u got %u", AFE_CFG_TSC_MAJOR, work->version.major);
    // A packet without a version entry also ends here, since the clear left major at 0.
    // afe_hal_set_config turns this and every other nonzero result into AFE_HAL_EINVAL.
    return static_cast<parserStatusType>(AFE_CFG_VERSION_MISMATCH);
  }
  if (!tsc_indexes_ok(*work)) return PARSER_STATUS_FAILURE;
  std::memcpy(record, work, sizeof(tsc_t));
  return PARSER_STATUS_SUCCESS;
}

parserStatusType tsc_set_config(const void* data, uint32_t size) { return tsc_parse(&tsc, &tsc_config, data, size); }
