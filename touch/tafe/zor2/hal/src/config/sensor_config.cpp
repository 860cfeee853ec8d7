// The sensor block (sub-packet 0xF100): panel identity, line counts and
// routing, buttons, semi-in-cell coupling, the default scan and operating
// point, and the production-test limits. Parsed into the cleared working
// record `sensor`, checked, then copied into sensor_config.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "afe_config_tables.h"
#include "afe_config_rows.h"
#include "vsl.h"

using namespace afe_cfg;

// Fills the sensor record in a fixed order: clear the working copy, parse into it, check the
// values used as counts and line numbers, then copy it whole over the record in force. The field
// list is flat, with each offset counted from the start of sensor_t, and yields both the parser
// rows and their names. This global is the working copy of sensor_set_config; a refused packet
// still overwrites it, so after a refusal it can differ from sensor_config, which keeps the last
// accepted block.
sensor_t sensor;

namespace {

constexpr toolCfgType_type kVer = TOOL_CFG_TYPE_VERSION;
constexpr toolCfgType_type kSen = TOOL_CFG_TYPE_SENSOR;
#define S(f) off(offsetof(sensor_t, f))
#define SN(id, t, f, lo, hi) \
  { toolCfgScalar(id, kSen, t, S(f), lo, hi), kTop, #f }
#define SA(id, t, f, lo, hi) \
  { toolCfgArray(id, kSen, S(f), t, AFE_CFG_COUNT(sensor_t, f), AFE_CFG_STRIDE(sensor_t, f), lo, hi), kTop, #f }
// The count is AFE_CFG_REF_IMAGE for each such row and is not taken from the member, as SA does,
// so an array listed with SF must hold at least that many floats.
#define SF(id, f) \
  { toolCfgFloatArray(id, kSen, S(f), AFE_CFG_REF_IMAGE, sizeof(float), -10000.0f, 10000.0f), kTop, #f }
#define SB(id, f) \
  { toolCfgBool(id, kSen, S(f)), kTop, #f }
// Ten rows for one self-capacitance group. The ids are passed one by one because they follow no
// common step: rx has coarse 0x30107, shift 0x3010a and fine 0x30108, with phase delays at 0x30123
// and 0x30124. Argument order matters, as two swapped ids still compile and stay unique but fill
// each other's fields.
#define SC_GROUP(g, i_gain, i_offs, i_txph, i_corph, i_amp, i_offph, i_coarse, i_shift, i_fine, i_calib)             \
  SA(i_gain, U16, op_mode.sc.g.gain, 0, 15), SA(i_offs, U16, op_mode.sc.g.offset, 0, 31),                            \
      SA(i_txph, I16, op_mode.sc.g.tx_phase_delays, 0, 31), SA(i_corph, I16, op_mode.sc.g.cor_phase_delays, 0, 127), \
      SA(i_amp, I16, op_mode.sc.g.offset_amplitude, 0, 255),                                                         \
      SA(i_offph, I16, op_mode.sc.g.offset_phase_delays, -16, 31), SN(i_coarse, U8, op_mode.sc.g.coarse, 0, 7),      \
      SN(i_shift, U8, op_mode.sc.g.calib_offset_shift, 0, 7), SA(i_fine, U8, op_mode.sc.g.fine, 0, 15),              \
      SA(i_calib, I16, op_mode.sc.g.calib_offset, -128, 127)

// The last two numbers of a scalar or array row are its bounds, which do not keep a bad value out
// of the record: an rx_count of 40 against 0 to 32 is still stored. Fields that later serve as
// indexes are therefore tested again in sensor_indexes_ok. Rows are not in id order; 0x101d1 sits
// between 0x10009 and 0x1000a.
constexpr toolCfgFieldSpec kSensorSpec[] = {
    {toolCfgScalar(0x0, kVer, U32, S(version.major), 0, 512), kTop, "version.major"},
    {toolCfgScalar(0x1, kVer, U32, S(version.minor), 0, 512), kTop, "version.minor"},
    // info
    SN(0x10000, U16, info.vendor_id, 0, 65535),
    SN(0x10001, U16, info.panel_id, 0, 65535),
    SN(0x10002, U16, info.display_id, 0, 65535),
    SN(0x10003, U16, info.tsc_id, 0, 65535),
    SN(0x10004, U16, info.tx_count, 0, 64),
    SN(0x10005, U16, info.rx_count, 0, 32),
    SN(0x10006, U16, info.routing, 0, 65535),
    SA(0x10007, U8, info.tx_mapping, 0, 255),
    SA(0x10008, U8, info.rx_mapping, 0, 255),
    SN(0x10009, U16, info.hsync_pulses, 0, 26),
    SN(0x101d1, U16, info.selfcap_tx_pulses, 0, 15),
    SN(0x1000a, U16, info.selfcap_rx_pulses, 0, 15),
    SN(0x1000b, U16, info.bscan_pulses, 0, 63),
    SN(0x1000c, U16, info.scan_delay, 0, 255),
    SN(0x1000e, U16, info.noise_scan_intg_time, 0, 65535),
    SN(0x1000f, U16, info.total_tx_count, 0, 64),
    SN(0x10010, U16, info.total_rx_count, 0, 32),
    SA(0x10011, U8, info.ddic_trcrq_map, 0, 3),
    SB(0x10012, info.square_wave_en),
    // button
    SN(0x50000, U16, button.count, 0, 4),
    SB(0x50001, button.self_cap_based),
    SN(0x50002, U16, button.tx_count_of_data, 0, 1),
    SA(0x50003, U8, button.tx_mapping, 0, 255),
    SA(0x50004, U8, button.rx_mapping, 0, 255),
    SB(0x50005, button.dedicated_rx),
    SB(0x50006, button.dedicated_tx),
    // semi_incell
    SN(0x50008, U8, semi_incell.scan_type, 0, 2),
    SN(0x5000b, U8, semi_incell.disp_refresh_rate, 0, 255),
    SN(0x50009, U16, semi_incell.vblank_delay, 0, 65535),
    SN(0x5000a, U16, semi_incell.hsync_cnt, 0, 65535),
    SB(0x50007, semi_incell.enabled),
    // scan
    SN(0x20000, U16, scan.mc.mode, 0, 65535),
    SN(0x20001, U16, scan.mc.cdc, 0, 255),
    SN(0x20002, U16, scan.mc.fsdc, 0, 4095),
    SN(0x20003, U16, scan.mc.vcm, 1300, 1800),
    SN(0x20004, U16, scan.mc.swing, 1900, 3000),
    SN(0x20005, U16, scan.mc.f1f2, 0, 65535),
    SN(0x20100, U16, scan.sc.mode, 0, 65535),
    SN(0x20101, U16, scan.sc.cdc, 0, 1023),
    SN(0x20102, U16, scan.sc.fsdc, 0, 4095),
    SN(0x20103, U16, scan.sc.vcm, 0, 1800),
    SN(0x20104, U16, scan.sc.swing, 1900, 3000),
    SN(0x20105, U8, scan.sc.row_mode, 0, 3),
    // op_mode.mc
    SN(0x30000, U16, op_mode.mc.frequency, 250, 4000),
    SN(0x30001, U16, op_mode.mc.cycle, 8, 64),
    SN(0x30002, U16, op_mode.mc.gsel, 0, 7),
    SA(0x30003, U16, op_mode.mc.gain, 0, 15),
    SA(0x30004, U16, op_mode.mc.offset, 0, 31),
    SA(0x30005, I16, op_mode.mc.tx_phase_delays, 0, 31),
    SA(0x30006, I16, op_mode.mc.cor_phase_delays, 0, 127),
    SA(0x30007, I16, op_mode.mc.cor_phase_b_delays, 0, 127),
    SA(0x30008, I16, op_mode.mc.offset_amplitude, 0, 255),
    SA(0x30009, I16, op_mode.mc.offset_phase_delays, -16, 31),
    SN(0x3000a, I16, op_mode.mc.offset_split_phase_delay, 0, 63),
    SA(0x3000b, U16, op_mode.mc.tx_group_size, 0, 31),
    // op_mode.sc
    SN(0x30100, U16, op_mode.sc.frequency, 250, 4000),
    SN(0x30101, U16, op_mode.sc.cycle, 8, 64),
    SN(0x30113, U8, op_mode.sc.lna_clk_sel, 0, 3),
    SN(0x30114, U8, op_mode.sc.fb_res_cfg, 0, 3),
    SN(0x30102, U16, op_mode.sc.gsel, 0, 7),
    SC_GROUP(rx, 0x30103, 0x30104, 0x30123, 0x30124, 0x30105, 0x30106, 0x30107, 0x3010a, 0x30108, 0x30109),
    SC_GROUP(tx_a, 0x3010b, 0x3010c, 0x30125, 0x30126, 0x3010d, 0x3010e, 0x3010f, 0x30112, 0x30110, 0x30111),
    SC_GROUP(tx_b, 0x3011b, 0x3011c, 0x30127, 0x30128, 0x3011d, 0x3011e, 0x3011f, 0x30122, 0x30120, 0x30121),
    // production_test
    SN(0x40000, U16, production_test.iteration, 0, 65535),
    SN(0x40001, U16, production_test.timeout, 0, 65535),
    SN(0x40002, U16, production_test.bin_code, 0, 0xFFFFFFFFLL),
    SN(0x40003, I16, production_test.drive_min_avg, -32768, 32767),
    SN(0x40004, I16, production_test.drive_max_avg, -32768, 32767),
    SN(0x40005, I16, production_test.drive_umax, -32768, 32767),
    SN(0x40006, I16, production_test.drive_umin, -32768, 32767),
    SN(0x40007, I16, production_test.sense_min_avg, -32768, 32767),
    SN(0x40008, I16, production_test.sense_max_avg, -32768, 32767),
    SN(0x40009, I16, production_test.sense_umax, -32768, 32767),
    SN(0x4000a, I16, production_test.sense_umin, -32768, 32767),
    SN(0x4000b, I16, production_test.pixel_inner_thd, -32768, 32767),
    SN(0x4000c, I16, production_test.pixel_edge_thd, -32768, 32767),
    SN(0x4000d, I16, production_test.pixel_min_baseline_thd, -32768, 32767),
    SN(0x4000e, I16, production_test.pixel_max_baseline_thd, -32768, 32767),
    SN(0x4000f, I16, production_test.pixel_baseline_delta_thd, -32768, 32767),
    SN(0x40010, U16, production_test.noise_test_iteration, 0, 65535),
    SN(0x40011, U16, production_test.noise_abs_threshold, 0, 65535),
    SF(0x40018, production_test.drive_uniformity_avg),
    SF(0x40019, production_test.drive_uniformity),
    SF(0x4001a, production_test.sense_uniformity_avg),
    SF(0x4001b, production_test.sense_uniformity),
    SF(0x40016, production_test.pixel_avg_image),
    SA(0x40017, I16, production_test.pixel_variation, -32768, 32767),
};
#undef SC_GROUP
#undef SB
#undef SF
#undef SA
#undef SN
#undef S
static_assert(std::size(kSensorSpec) == SENSOR_CONFIG_ENTRY_COUNT);
static_assert(toolCfgIdsUnique(kSensorSpec));

// A chip line of a line map: below the map's line count, or unused.
bool lineOk(uint8_t line, uint32_t lines) { return line == AFE_CFG_UNMAPPED || line < lines; }

bool mapOk(const uint8_t* map, size_t n, uint32_t lines) {
  for (size_t i = 0; i < n; ++i)
    if (!lineOk(map[i], lines)) return false;
  return true;
}

// The counts and line maps that later index the chip layer's tables must lie
// inside them; the parser keeps values outside an entry's bounds.
bool sensor_indexes_ok(const sensor_t& s) {
  // The limit is the array's own length, not the row's upper bound of 3: in an array of four, 3
  // passes and 4 is refused.
  const bool ddic_ok = std::all_of(std::begin(s.info.ddic_trcrq_map), std::end(s.info.ddic_trcrq_map),
                                   [&](uint8_t v) { return v < std::size(s.info.ddic_trcrq_map); });
  const struct {
    bool ok;
    const char* what;
  } checks[] = {
      {s.info.tx_count <= AFE_CFG_TX_LINES, "info.tx_count"},
      {s.info.rx_count <= AFE_CFG_RX_LINES, "info.rx_count"},
      {s.info.total_tx_count <= AFE_CFG_TX_LINES, "info.total_tx_count"},
      {s.info.total_rx_count <= AFE_CFG_RX_LINES, "info.total_rx_count"},
      {mapOk(s.info.tx_mapping, AFE_CFG_TX_LINES, AFE_CFG_TX_LINES), "info.tx_mapping"},
      {mapOk(s.info.rx_mapping, AFE_CFG_RX_LINES, AFE_CFG_RX_LINES), "info.rx_mapping"},
      {ddic_ok, "info.ddic_trcrq_map"},
      {s.button.count <= AFE_CFG_BUTTONS, "button.count"},
      {s.button.tx_count_of_data <= 1, "button.tx_count_of_data"},
      {mapOk(s.button.tx_mapping, AFE_CFG_BUTTONS, AFE_CFG_TX_LINES), "button.tx_mapping"},
      {mapOk(s.button.rx_mapping, AFE_CFG_BUTTONS, AFE_CFG_RX_LINES), "button.rx_mapping"},
  };
  // Reports the first failing field in table order and stops; when tx_count and button.count are
  // both bad, only info.tx_count is logged.
  for (const auto& c : checks) {
    if (c.ok) continue;
    TOUCH_LOG(3, "%s: %s out of range, sensor configuration refused", "sensor_set_config", c.what);
    return false;
  }
  return true;
}

}  // namespace

const std::array<toolCfgEntryDefine_type, SENSOR_CONFIG_ENTRY_COUNT> sensor_config_entry_table =
    toolCfgRowsOf(kSensorSpec);
const std::array<cfgFieldName, SENSOR_CONFIG_ENTRY_COUNT> sensor_config_entry_names = toolCfgNamesOf(kSensorSpec);

// work and record must be two different objects: the clear would otherwise destroy the record in
// force before the packet is accepted, and memcpy does not allow overlap. When a parse or check
// fails, work holds what was parsed and record is unchanged.
parserStatusType sensor_parse(sensor_t* work, sensor_t* record, const void* data, uint32_t size) {
  if (work == nullptr || record == nullptr) return PARSER_STATUS_BADINPUT;
  // Without the clear, fields absent from this packet would keep values of the previous parse, and
  // the final copy would put them in force.
  std::memset(work, 0, sizeof(sensor_t));
  const parserStatusType st = ParserGetConfigEntries(
      work, sizeof(sensor_t), data, size, sensor_config_entry_table.data(), sensor_config_entry_table.size());
  if (st != PARSER_STATUS_SUCCESS) return st;
  // Runs on the working copy, so a refused count or line number does not reach record. The caller
  // sees only a general failure; the field is named in the log.
  if (!sensor_indexes_ok(*work)) return PARSER_STATUS_FAILURE;
  std::memcpy(record, work, sizeof(sensor_t));
  return PARSER_STATUS_SUCCESS;
}

// The working copy is a shared global, so two calls must not overlap; afe_hal_set_config holds the
// command lock around this one when the driver is open.
parserStatusType sensor_set_config(const void* data, uint32_t size) {
  return sensor_parse(&sensor, &sensor_config, data, size);
}
