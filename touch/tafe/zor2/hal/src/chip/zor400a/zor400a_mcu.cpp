// ZOR400A's MCU: firmware check-and-load into the instruction RAM, the
// initialisation at bring-up (image, parameters, handshake, left halted),
// the command protocol, the wait for a halt, the status words and the
// parameter blocks written into MCU data RAM.
#include <algorithm>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

using zor400a_access::trace;
using zor400a_access::write_word;
// This address and kCpuControl also appear in zor400a_irq_map, as do the two flag words below, and
// the two sets must agree.
constexpr uint16_t kCommand = 0x6009;
constexpr uint16_t kCpuControl = 0x6047;
constexpr uint16_t kPolarityFlag = 0x0B3A;
constexpr uint16_t kInitFlag = 0x0B2E;
// Counted in 16-bit words, so a full image takes 20480 bytes.
constexpr uint16_t kImageWords = 10240;
constexpr uint16_t kDeactivate = 0xF00F;
// In microseconds, so 20 ms.
constexpr uint32_t kDeactivateWaitUs = 20000;

// Keeps the low 16 bits, so a negative threshold is sent in two's complement: -5 becomes 0xFFFB.
uint16_t u16(int32_t v) { return static_cast<uint16_t>(v); }

// The load is silent.
const zor_mcu_protocol kMcu = {write_word,
                               kCommand,
                               kCpuControl,
                               kPolarityFlag,
                               kInitFlag,
                               kDeactivate,
                               kDeactivateWaitUs,
                               [](uint32_t us) { zor400a.access.chip.delay(us); },
                               zor400a_check_talo_deactivated,
                               kImageWords,
                               nullptr};

// The messages and trace codes for zor400a_initialize_mcu; the register side comes from kMcu, so
// the shared start-up needs both tables.
const zor_mcu_startup kStartup = {.function = "zor400a_initialize_mcu",
                                  .missing = "ACTIVE FW doesn't exist",
                                  .prefix = "",
                                  .failed_prefix = "[ZOR400X] ",
                                  .trace = trace,
                                  .trace_missing = 0x161,
                                  .trace_download = 0x162,
                                  .trace_params = 0x163,
                                  .trace_handshake = 0x164};

}  // namespace

int zor400a_mcu_send_command(uint16_t command, bool init) { return zor_com_mcu_send_command(kMcu, command, init); }

// Also a slot of kMcu, so the shared protocol code can call back into this check. It reads the CPU
// control register through the model's own read slot.
int zor400a_check_talo_deactivated(void) {
  return zor_com_check_talo_deactivated(zor400a.access.chip.read, kCpuControl, "zor400a_check_talo_deactivated", trace);
}

int zor400a_parse_talostat(uint16_t* type, uint16_t value) { return zor_com_parse_talostat(type, value); }

// Sent with init false, as an ordinary command and not as part of bring-up.
int zor400a_ttw_continue(void) { return zor400a_mcu_send_command(50, false); }

int zor400a_check_and_load_firmware(uint16_t* fwimage, bool init, uint16_t fw_flag) {
  return zor_com_check_and_load_firmware(kMcu, fwimage, init, fw_flag);
}

// A non-zero result stops bring-up before mutual scanning is started, since the MCU step comes
// first in the sequence.
int zor400a_initialize_mcu(void) { return zor_com_initialize_mcu(zor400a, kMcu, kStartup); }

// Writes the configuration-derived parameters, then the runtime ones, so one call refreshes both
// sets. The preclassifier and scan configuration must be loaded first, since their values are read
// at the time of the call.
int zor400a_update_configparams_for_mcu(void) {
  const preClassifer& pc = preClassifier_cfg;
  const struct {
    uint16_t word;
    uint16_t value;
  } block[] = {
      {0x0C03, pc.dt.max_jitter},
      {0x0C04, pc.dt.dist_bw_tap},
      {0x0C05, pc.dt.num_of_frames},
      {0x0C06, pc.dt.disqualify_timeout},
      {0x0B3D, pc.dt.lift_delay},
      {0x0B3C, pc.dt.tap_delay},
      {0x0C02, pc.strk.gesture_timeout},
      {0x0BFD, pc.strk.stroke_x_boundary},
      {0x0BFE, pc.strk.stroke_y_boundary},
      {0x0C00, pc.strk.gesture_x_boundary},
      {0x0C01, pc.strk.gesture_y_boundary},
      {0x0BFC, pc.strk.stroke_timeout},
      {0x0BFF, pc.strk.gesture_num_of_frame},
      {0x0BFB, pc.strk.num_of_frames_in_stroke},
      {0x0BFA, pc.strk.num_of_strokes},
      {0x0C07, pc.strk.stroke_SpX_boundary},
      {0x0C08, pc.strk.stroke_SpY_boundary},
      {0x0C0A, pc.hb.col_count_thd},
      {0x0C0B, pc.hb.sum_thd},
      {0x0C0C, pc.hb.var_thd},
      {0x0C0D, pc.hb.sum_jdg},
      {0x0C0E, pc.hb.var_jdg},
      {0x0C0F, tsc_config.scan.gesture_idle.frame_rate},
      {0x0C10, tsc_config.scan.gesture_active.frame_rate},
  };
  int r = 0;
  // Each entry carries its own address because the words are not in one run: 0x0C06 is followed by
  // 0x0B3D. A failed write does not stop the rest.
  for (const auto& e : block) r |= write_word(e.word, e.value);
  // Fills the gap the table leaves between 0x0C08 and 0x0C0A with a constant, not a configured
  // value.
  r |= write_word(0x0C09, 1);
  // Both operands are evaluated, so the runtime words are sent even when an earlier write failed,
  // and a failure in either part gives a non-zero result.
  return r | zor400a_runtime_based_ConfigParams_for_mcu();
}

// Holds the words that depend on the current operating mode and loaded panel configuration. It can
// be called by itself to refresh them without rewriting the larger block.
int zor400a_runtime_based_ConfigParams_for_mcu(void) {
  // Static storage is zeroed, so a null op_mode yields button thresholds of 0 instead of a null
  // dereference.
  static const tsc_op_mode_s kNone{};
  const tsc_op_mode_s& m = op_mode != nullptr ? *op_mode : kNone;
  const zor_chip& c = zor400a;
  const sensor_button_s& b = sensor_config.button;
  // Packs bit 0 self-cap, bit 1 dedicated RX, bit 2 dedicated TX and bits 3 to 5 the TX count.
  // Flags 1, 0, 1 with a count of 3 give 1 + 4 + 24 = 0x1D; a count of 8 would be masked to 0.
  const uint16_t key_flags = static_cast<uint16_t>((b.self_cap_based & 1) | ((b.dedicated_rx & 1) << 1) |
                                                   ((b.dedicated_tx & 1) << 2) | ((b.tx_count_of_data & 7) << 3));
  zor_ram_word gesture[kZorGestureParamWords];
  zor_com_gesture_params(0x0B3B, gesture);
  // The first ycfg word of each pair is cut to its low 11 bits, so 0x0FFF is sent as 0x07FF, while
  // the second goes out whole. The last entry clears the word named kPolarityFlag above.
  const zor_ram_word block[] = {
      {0x0C16, c.config.button.rx_count},
      {0x0C17, key_flags},
      {0x0C14, static_cast<uint16_t>(c.config.display2d.ycfg[0] & 0x7FF)},
      {0x0C15, c.config.display2d.ycfg[1]},
      {0x0C18, static_cast<uint16_t>(c.config.button.ycfg[0] & 0x7FF)},
      {0x0C19, c.config.button.ycfg[1]},
      {0x0C1A, c.config.button.xcfg[0]},
      {0x0C1B, c.config.button.xcfg[1]},
      {0x0C1C, u16(m.mc.button_pts.pthd)},
      {0x0C1D, u16(m.mc.button_pts.nthd)},
      {0x0B34, 0x03BA},
      {0x0B39, zor_com_partial_scan_word()},
      {0x0B3A, 0},
  };
  // The gesture words go out first, and the block follows even if they fail; the ORed result
  // covers both.
  int r = zor_com_write_ram_words(write_word, gesture, kZorGestureParamWords);
  r |= zor_com_write_ram_words(write_word, block, sizeof block / sizeof block[0]);
  return r;
}
