// ZOR400A bring-up after the configuration load: oscillator (DCO)
// calibration at codes 0 and 511, drive and sense voltages, receiver
// calibration, the MCU, then mutual scanning at the chosen operating point.
// Each step that fails ends the sequence with its own negative number:
//
//   DCO NMIN -1 | DCO NMAX or NMIN > NMAX -2 | voltages -3 | receiver -4
//   MCU -5 | mutual scan start-up -6 | scanning 0
//
// Also the model's register sequences (analog words, unlock, reset) and the
// scan start and mode words.
#include <algorithm>
#include <cstring>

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

// Registers of this model.
constexpr uint16_t kAnalogIndex = 0x6029;
// Analog registers are reached indirectly: zor400a_write_analog_word hands this address and
// kAnalogIndex to the shared helper along with the register number and value.
constexpr uint16_t kAnalogData = 0x602A;
constexpr uint16_t kAccessRegister = 0x603F;
constexpr uint16_t kSoftReset = 0x6040;
constexpr uint16_t kCalControl = 0x6027;
constexpr uint16_t kDcoCode = 0x6023;
constexpr uint16_t kDcoCount = 0x6044;
// Same address as kSoftReset, so a clock setup word has to be written after the reset sequence,
// not before it.
constexpr uint16_t kClockSetup = 0x6040;
// Same address as kDcoCode: the receiver calibration and the DCO calibration use one register for
// different purposes, so neither can count on finding its own value there after the other has run.
constexpr uint16_t kRxPreClear = 0x6023;
constexpr uint16_t kRxCalData = 0x6080;
constexpr uint16_t kScanMode = 0x6015;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kScanSetup = 0x6003;

// Analog registers.
constexpr uint16_t kAnalogDcoMeasure = 0x2C;

int read_word(uint16_t reg, uint16_t* value) { return zor400a.access.chip.read(reg, value, 1); }

void wait_us(uint32_t us) { zor400a.access.chip.delay(us); }

// VCM and swing codes; an out-of-range value is traced.
uint16_t vcm_index(uint16_t v) {
  bool in_range = true;
  // The code is returned even when the range flag comes back false; the trace is the sole sign of
  // it and bring-up goes on.
  const uint16_t code = zor_com_vcm_code(v, &in_range);
  if (!in_range) trace(0x31);
  return code;
}

uint16_t swing_index(uint16_t s) {
  bool in_range = true;
  const uint16_t code = zor_com_swing_code(s, &in_range);
  if (!in_range) trace(0x41);
  return code;
}

int set_voltages(void) {
  // The two converters are passed as callbacks, so a range trace 0x31 or 0x41 can come without the
  // failure trace 0x91.
  const int r = zor_com_set_voltages(zor400a, vcm_index, swing_index);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400A] failed to add message (%d)", r);
    trace(0x91);
  }
  return r;
}

const zor_rx_calibration kRxCalibration = {.pre_clear = kRxPreClear,
                                           .control = kCalControl,
                                           .data = kRxCalData,
                                           .clock_setup = kClockSetup,
                                           .prefix = "[ZOR400A]",
                                           .trace = trace,
                                           .trace_failed = 0xA1,
                                           .trace_finish = 0xA2};

int receiver_calibration(void) { return zor_com_receiver_calibration(zor400a, kRxCalibration); }

// Builds the register map handed to initialize_irq_params. Addresses and command words repeat
// those used elsewhere for this model, such as 0x009F in zor400a_start_scan and 0x6009 and 0x6047
// in the MCU file, so a change must be made in both places.
irq_param zor400a_irq_map(void) {
  irq_param m{};
  // The second offset is twice the first: 2 * 0x03BA = 0x0774. The last value is read from the
  // loaded configuration at call time, so a map built while chip is null carries 0 there.
  m.data = {0x0000, 0x03BA, 0x0774, chip != nullptr ? chip->config.inuserawframe.frame_data : uint16_t{0}};
  m.status = {0x6001, 0x0010, 0x0020, 0x0008, 0x0004, 0x0040, 0x0200, 0x8000, 0x0000, 0xFFFF, 0x7D80};
  m.command = {kScanControl, 0x0000, 0x009F, 15000};
  m.interrupt = {kScanSetup, 0x0020};
  m.mcu_command = {0x6009, 15, 50};
  m.mcu_status = {0x600A, 0xF1FA, 0xCAFE};
  m.mcu_control = {0x6047, 1};
  m.mcu_init = {{0x0B3A, 0}, {0x0B2E, zor_def::kMcuHandshake}};
  m.acs.address = kAccessRegister;
  // The length is that of the destination array, so the source sequence must be at least as long.
  std::memcpy(m.acs.sequence, zor_def::kAccessSequence, sizeof m.acs.sequence);
  m.stop_scan_workaround = {0x6041, 0x0400};
  return m;
}

// Results are ORed and no step is skipped after a failure, so a non-zero result shows that
// something failed but not which step. The op_pt and scan slots are called without null tests and
// must be filled beforehand.
int mutual_scan_startup(void) {
  zor_chip& c = zor400a;
  int r = 0;
  irq_param map = zor400a_irq_map();
  uint16_t buffers[3] = {map.data.buffer_a, map.data.buffer_b, map.data.buffer_bl};
  r |= c.access.chip.write(0x602C, buffers, 3);
  r |= write_word(0x6018, 0);
  r |= write_word(0x6019, 0xC3BA);
  r |= c.op_pt.initialize_mopctl();
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= write_word(0x602F, tsc_config.mc.cdc);
  // Set before the operating point is applied, and read again by record_scan once bring-up has
  // succeeded. A null op_mode gives frequency 0.
  common_param.Curr_ScanFreq = op_mode != nullptr ? op_mode->mc.frequency : 0;
  r |= c.op_pt.set(op_mode, true);
  r |= initialize_irq_params(&map, sizeof map);
  // The interrupt parameters are in place before the line is enabled, and the line is enabled
  // before scanning starts, so the first frame finds its handler ready.
  r |= c.access.chip.enable_irq();
  r |= c.scan.start_scan(true);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400A] failed to add message (%d)", r);
    trace(0xB1);
    return r;
  }
  // The state flags are cleared once the start has succeeded. An idle flag left at 1 would send
  // zor_com_restore_scan into idle instead of free scanning.
  c.scan.update_state(ZOR400X_IDLE, 0);
  c.scan.update_state(ZOR400X_TTW, 0);
  return 0;
}

// What the driver context keeps of the scan now running.
void record_scan(void) { zor_com_record_scan(zor400a, common_param.Curr_ScanFreq, Best_freq_Index, false); }

// The bring-up order lives in the shared sequence; this table supplies the model's steps and trace
// codes. nmin and nmax point into common_param, so the two calibration counts remain available
// after the sequence ends.
const zor_bringup_sequence kBringup = {.prefix = "[ZOR400A]",
                                       .dco_prefix = "[ZOR400X]",
                                       .dco_reset_text = "Calibration Failed! Forcing reset!",
                                       .soft_reset = false,
                                       .nmin = &common_param.dco_nmin,
                                       .nmax = &common_param.dco_nmax,
                                       .dco_calibration = zor400a_dco_calibration,
                                       .set_voltages = set_voltages,
                                       .receiver_calibration = receiver_calibration,
                                       .mutual_scan_startup = mutual_scan_startup,
                                       .trace = trace,
                                       .trace_nmin = 0xC1,
                                       .trace_nmax = 0xC2,
                                       .trace_reset = 0x81,
                                       .trace_dco = 0xC3,
                                       .trace_voltages = 0xC4,
                                       .trace_receiver = 0xC5,
                                       .trace_mcu = 0xC6,
                                       .trace_mutual = 0xC7};

}  // namespace

// ---- register sequences ---------------------------------------------------------------

int zor400a_write_analog_word(uint16_t reg, uint16_t value) {
  return zor_com_write_analog_word(write_word, kAnalogIndex, kAnalogData, reg, value);
}

int zor400a_access_sequence(void) { return zor_com_access_sequence(write_word, kAccessRegister); }

int zor400a_reset_sequence(bool soft) { return zor_com_reset_sequence(write_word, kSoftReset, soft); }

// ---- calibration and sequence ---------------------------------------------------------

int zor400a_dco_calibration(uint16_t* output, uint16_t dco_value) {
  // Rejected before the reset, so a null output leaves the controller untouched.
  if (output == nullptr) return -1;
  int r = zor400a_reset_sequence(false);
  r |= zor400a_write_analog_word(kAnalogDcoMeasure, 0x0050);
  wait_us(50);
  // Written after the reset because both use register 0x6040; the other order would let the reset
  // overwrite this setup.
  r |= write_word(kClockSetup, 0x0607);
  wait_us(10);
  // The code sits in bits 3 to 11, which holds 0 to 511: 511 << 3 = 0x0FF8 fits exactly, while 512
  // << 3 = 0x1000 is masked to 0.
  r |= write_word(kDcoCode, static_cast<uint16_t>((dco_value << 3) & 0x0FF8));
  r |= write_word(kCalControl, 0x4E00);
  wait_us(100);
  // Differs from the previous write in bit 0 alone, so that bit goes from 0 to 1 after the 100 us
  // pause. The count is read after a further 1500 us.
  r |= write_word(kCalControl, 0x4E01);
  wait_us(1500);
  uint16_t control = 0;
  r |= read_word(kCalControl, &control);
  uint16_t count = 0;
  // The count is doubled for the caller, for example 1200 becomes 2400. The output is written even
  // when a register access failed, so callers must check the return value before using it.
  r |= read_word(kDcoCount, &count);
  *output = static_cast<uint16_t>(count * 2u);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] DCO calibration failed (%d)", r);
    trace(0x71);
    return -1;
  }
  return 0;
}

// A failed sequence returns its negative number at once, leaving the driver context's scan record
// alone. The island hook runs last and is optional; its result does not affect the return value.
int zor400a_initialize_scan(void) {
  const int r = zor_com_initialize_scan(zor400a, kBringup);
  if (r != 0) return r;
  record_scan();
  if (chip_timg != nullptr && chip_timg->config.init != nullptr) chip_timg->config.init();
  return 0;
}

// ---- scan start and mode ----------------------------------------------------------------

int zor400a_start_scan(bool) { return write_word(kScanControl, 0x009F); }

int zor400a_set_scan_mode(zor400x_scan_mode mode, bool) {
  // Refused before either write, so an unsupported mode leaves the current setup in place.
  if (mode != ZOR400X_MUTUAL_SINGLE_SHOT && mode != ZOR400X_MUTUAL_FREE_RUN) {
    TOUCH_LOG(3, "%s: Unrecognized mode %u", "zor400a_set_scan_mode", static_cast<unsigned>(mode));
    trace(225);
    return -1;
  }
  // This is the same word the interrupt map holds for kScanSetup. The mode word follows: 1 for
  // free run, 0 for single shot. Scanning itself is started separately through zor400a_start_scan.
  int r = write_word(kScanSetup, 0x0020);
  r |= write_word(kScanMode, mode == ZOR400X_MUTUAL_FREE_RUN ? 1 : 0);
  if (r != 0) {
    TOUCH_LOG(3, "%s: Failed to set mode %u", "zor400a_set_scan_mode", static_cast<unsigned>(mode));
    trace(226);
  }
  return r;
}

// ---- polarity image areas -------------------------------------------------------------------

void zor400a_update_partial_scan_polarity_ram(void) { zor_com_update_partial_scan_polarity_ram(); }

// Writes nothing; the scan modes accepted above are both mutual ones.
void zor400a_generate_selfcap_polarity_ram(void) {}
