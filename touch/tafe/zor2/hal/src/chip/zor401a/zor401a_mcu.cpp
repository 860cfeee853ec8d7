// ZOR401A's MCU: the command protocol with its two set-up words, the wait
// for a halt, firmware check-and-load, the start-up at bring-up (RAM gate
// opened, image, parameters, left halted), the status words, the
// touch-to-wake parameter blocks in MCU RAM and the coordinate feed.
#include <algorithm>

#include "touch_platform.h"
#include "vsl.h"
#include "zor401a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"

namespace {

using zor401a_access::read_word;
using zor401a_access::wait_us;
using zor401a_access::write_word;

constexpr uint16_t kCommand = 0x6009;
constexpr uint16_t kCpuControl = 0x6051;
constexpr uint16_t kRamAccess = 0x6052;
// The two set-up words a start command writes first: the polarity flag and
// the init flag with the firmware's handshake.
constexpr uint16_t kPolarityFlag = 0x0BBE;
constexpr uint16_t kInitFlag = 0x0BB2;
constexpr uint16_t kFeedAddress = 0x0C7C;
constexpr uint16_t kFeedSize = 0x0C7D;
constexpr uint16_t kDebugFlag = 0x0C8D;
constexpr uint16_t kImageWords = 10240;
constexpr uint16_t kDeactivate = 0xF00F;
constexpr uint16_t kTtwContinue = 52;
constexpr uint32_t kDeactivateWaitUs = 18000;
// Together with kDeactivateWaitUs this bounds the wait for a halt: 60 rounds of 18 ms make about
// 1.08 s, plus the time of the reads.
constexpr int kDeactivateRounds = 60;

using RamWord = zor_ram_word;

// Taking the table by reference to an array lets the compiler supply N, so a row can be added
// without touching a count. Rows go out in table order, and a failed write does not keep the later
// rows from being written.
template <size_t N>
int write_all(const RamWord (&block)[N]) {
  int r = 0;
  for (const RamWord& e : block) r |= write_word(e.word, e.value);
  return r;
}

void feed_announced(uint16_t address, uint16_t size) {
  TOUCH_LOG(2, "%s FEED_ADDRS = %x", "zor401a_GetCoOrds", address);
  TOUCH_LOG(2, "%s FEED_SIZE = %d", "zor401a_GetCoOrds", size);
}

void feed_oversized(void) { TOUCH_LOG(3, "%s FEED_SIZE larger than supported (%u)", "zor401a_GetCoOrds", 1204u); }

void feed_read(void) { touch_trax_send_data("ZEB_TTW_DATA_READ: ENTER; ID : %d", 0); }

void feed_mismatch(uint16_t header) { TOUCH_LOG(3, "%s feedCoOrd[0] = %x", "zor401a_GetCoOrds", header); }

// The entries are positional and several neighbours have the same type, so swapping two of them
// would still compile. Keep them in the field order of zor_mcu_protocol.
const zor_mcu_protocol kMcu = {write_word,
                               kCommand,
                               kCpuControl,
                               kPolarityFlag,
                               kInitFlag,
                               kDeactivate,
                               kDeactivateWaitUs,
                               wait_us,
                               zor401a_check_talo_deactivated,
                               kImageWords,
                               "zor401a_check_and_load_firmware"};

// No trace codes.
const zor_mcu_startup kStartup = {.function = "zor401a_initialize_mcu",
                                  .missing = "zor401a_initialize_mcu ACTIVE FW doesn't exist",
                                  .prefix = "zor401a_initialize_mcu ",
                                  .failed_prefix = "zor401a_initialize_mcu ",
                                  .trace = nullptr};

}  // namespace

int zor401a_mcu_send_command(uint16_t command, bool init) { return zor_com_mcu_send_command(kMcu, command, init); }

// The MCU counts as halted once its control register reads 0. Errors are gathered over the rounds,
// so a read that failed early still shows in the result even when a later round finds the register
// at 0.
int zor401a_check_talo_deactivated(void) {
  int r = 0;
  for (int round = 0; round < kDeactivateRounds; ++round) {
    // Cleared in each round so that a value from the round before is never tested again. If a
    // failed read leaves it untouched, the wait ends in that round with the read's error instead
    // of running through the remaining rounds.
    uint16_t value = 0;
    r |= read_word(kCpuControl, &value);
    if (r != 0) TOUCH_LOG(3, "%s: SPI read CPUCTRL register failed", "zor401a_check_talo_deactivated");
    TOUCH_LOG(2, "%s: cpuctrl = 0x%04X", "zor401a_check_talo_deactivated", value);
    if (value == 0) return r;
    wait_us(kDeactivateWaitUs);
  }
  TOUCH_LOG(3, "%s: cpuctrl not becoming 0", "zor401a_check_talo_deactivated");
  // ORing in 5 makes a timeout non-zero even when each read succeeded; with no read error the
  // result is exactly 5.
  return r | 5;
}

int zor401a_parse_talostat(uint16_t* type, uint16_t value) { return zor_com_parse_talostat(type, value); }

// The interrupt map carries the same code 52 as its continue command, so the two must stay equal.
int zor401a_ttw_continue(void) { return zor401a_mcu_send_command(kTtwContinue, false); }

// zor401a_ConfigParamsToTalo writes 1 to this same word. A value of 0 set here therefore lasts
// only until the parameters are next written.
int zor401a_ToggleDebugModeTalo(uint8_t toggle) { return write_word(kDebugFlag, toggle); }

int zor401a_check_and_load_firmware(uint16_t* fwimage, bool init, uint16_t fw_flag) {
  return zor_com_check_and_load_firmware(kMcu, fwimage, init, fw_flag);
}

int zor401a_initialize_mcu(void) {
  TOUCH_LOG(2, "%s: set write RAM_ACCESS_CTL", "zor401a_initialize_mcu");
  // The gate has to open before the shared start-up runs, since the image and the parameters are
  // written into MCU RAM. If this write fails, nothing further is attempted.
  if (write_word(kRamAccess, 0xFFFF) != 0) {
    TOUCH_LOG(3, "%s: Failed to unblock RAM access", "zor401a_initialize_mcu");
    return -1;
  }
  return zor_com_initialize_mcu(zor401a, kMcu, kStartup);
}

// Copies the tap, stroke and hb settings and the two gesture frame rates into fixed MCU RAM words.
// The values are taken at the time of the call, so a later change to preClassifier_cfg or
// tsc_config reaches the MCU only when this runs again.
int zor401a_ConfigParamsToTalo(void) {
  const preClassifer& pc = preClassifier_cfg;
  const RamWord block[] = {
      {0x0C87, pc.dt.max_jitter},
      {0x0C88, pc.dt.dist_bw_tap},
      {0x0C89, pc.dt.num_of_frames},
      {0x0C8A, pc.dt.disqualify_timeout},
      {0x0BC1, pc.dt.lift_delay},
      {0x0BC0, pc.dt.tap_delay},
      {0x0C86, pc.strk.gesture_timeout},
      {0x0C81, pc.strk.stroke_x_boundary},
      {0x0C82, pc.strk.stroke_y_boundary},
      {0x0C84, pc.strk.gesture_x_boundary},
      {0x0C85, pc.strk.gesture_y_boundary},
      {0x0C80, pc.strk.stroke_timeout},
      {0x0C83, pc.strk.gesture_num_of_frame},
      {0x0C7F, pc.strk.num_of_frames_in_stroke},
      {0x0C7E, pc.strk.num_of_strokes},
      {0x0C8B, pc.strk.stroke_SpX_boundary},
      {0x0C8C, pc.strk.stroke_SpY_boundary},
      {0x0C8E, pc.hb.col_count_thd},
      {0x0C8F, pc.hb.sum_thd},
      {0x0C90, pc.hb.var_thd},
      {0x0C91, pc.hb.sum_jdg},
      {0x0C92, pc.hb.var_jdg},
      {0x0C93, tsc_config.scan.gesture_idle.frame_rate},
      {0x0C94, tsc_config.scan.gesture_active.frame_rate},
      {kDebugFlag, 1},
      {0x0D8A, 1},
  };
  // Stops the build when a row is added or lost by accident; a deliberate change to the table has
  // to change this count too.
  static_assert(sizeof block / sizeof block[0] == 26);
  return write_all(block);
}

// Writes what depends on the current state: the gesture words are computed into a local block from
// base address 0x0BBF, and the partial-scan word is worked out before any write starts. The
// gesture block goes first, then the three fixed-address words, and a failure in the first does
// not hold back the second.
int zor401a_runtime_based_ConfigParams_for_mcu(void) {
  zor_ram_word gesture[kZorGestureParamWords];
  zor_com_gesture_params(0x0BBF, gesture);
  const uint16_t partial = zor_com_partial_scan_word();
  const RamWord block[] = {
      {0x0BB8, 998},
      {0x0BBD, partial},
      {kPolarityFlag, 0},
  };
  int r = zor_com_write_ram_words(write_word, gesture, kZorGestureParamWords);
  r |= write_all(block);
  return r;
}

int zor401a_GetCoOrds(void) {
  // The context pointer is tested first because the two buffer tests read through it. Any missing
  // piece gives -1 before the MCU is accessed.
  if (pAfeCtx == nullptr || pAfeCtx->AUEInfo.feedCoOrd == nullptr || pAfeCtx->AUEInfo.CoOrdForAUE == nullptr) {
    return -1;
  }
  // The line counts come from the display2d configuration, not from the configuration in use that
  // the mutual scan set-up reads. The four callbacks supply this model's log texts to the shared
  // reader.
  const zor_feed_reader f = {.read = zor401a.access.chip.read,
                             .address_word = kFeedAddress,
                             .size_word = kFeedSize,
                             .tx_count = zor401a.config.display2d.tx_count,
                             .rx_count = zor401a.config.display2d.rx_count,
                             .announced = feed_announced,
                             .oversized = feed_oversized,
                             .feed_read = feed_read,
                             .mismatch = feed_mismatch};
  // Keeps the low 16 bits as a signed number, so a result of 0xFFFF reaches the caller as -1.
  return static_cast<int16_t>(zor_com_get_coords(f));
}
