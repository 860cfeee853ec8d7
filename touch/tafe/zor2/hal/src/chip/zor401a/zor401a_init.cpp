// ZOR401A bring-up after the configuration load: oscillator calibration at
// codes 0 and 511, drive and sense voltages, receiver calibration, the MCU,
// then mutual scanning at the chosen operating point. Each failing step
// ends the sequence with its own number:
//
//   DCO NMIN -1 | DCO NMAX or NMIN > NMAX -2 | voltages -3 | receiver -4
//   MCU -5 | mutual scan start-up -6 | scanning 0
//
// Also the model's register sequences (analog words, unlock, reset), the
// idle-scan set-up and the polarity image areas the MCU reads.
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zor401a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"

namespace {

using zor401a_access::read_word;
using zor401a_access::wait_us;
using zor401a_access::write_block;
using zor401a_access::write_word;

constexpr uint16_t kAnalogIndex = 0x602E;
constexpr uint16_t kAnalogWrite = 0x602F;
constexpr uint16_t kAnalogRead = 0x6030;
constexpr uint16_t kAccessRegister = 0x6049;
constexpr uint16_t kSoftReset = 0x604A;
constexpr uint16_t kIrqStatus = 0x6001;
constexpr uint16_t kCalControl = 0x602C;
// This is the same address as kSoftReset, so the receiver calibration's clock set-up and the reset
// sequence act on one register.
constexpr uint16_t kClockSetup = 0x604A;
// The receiver calibration is handed 0x6026 here and 0x602C as its control register.
// zor401a_set_frequency and zor401a_set_gsel write the same two addresses, so the operating point
// has to be programmed after the calibration, as the bring-up order does.
constexpr uint16_t kRxPreClear = 0x6026;
constexpr uint16_t kRxCalData = 0x6080;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kScanSetup = 0x6003;
// The three buffers lie 998 words apart: buffer A at 0, this one at 998 (0x03E6) and the baseline
// at 1996 (0x07CC). Moving one means checking the spacing of the others.
constexpr uint16_t kBufferB = 0x03E6;
constexpr uint16_t kBaselineBuffer = 0x07CC;
// Frames dropped after a reset while self-capacitance scanning is in use.
constexpr uint16_t kFramesToDropOnPor = 19;

constexpr uint16_t kAnalogSquareWave = 0x32;

// VCM and swing codes; an out-of-range value is logged.
uint16_t vcm_index(uint16_t v) {
  // An out-of-range voltage is only logged. The code from the shared conversion is still returned
  // and used, so a bad setting does not end the bring-up by itself.
  bool in_range = true;
  const uint16_t code = zor_com_vcm_code(v, &in_range);
  if (!in_range) TOUCH_LOG(3, "%s: invalid voltage settings (%u)! forcing default", "zor401a_get_vcm", v);
  return code;
}

uint16_t swing_index(uint16_t s) {
  bool in_range = true;
  const uint16_t code = zor_com_swing_code(s, &in_range);
  if (!in_range) TOUCH_LOG(3, "%s: invalid voltage settings (%u)! forcing default", "zor401a_get_swing", s);
  return code;
}

int set_voltages(void) {
  const int r = zor_com_set_voltages(zor401a, vcm_index, swing_index);
  if (r != 0) TOUCH_LOG(3, "%s failed (%d)", "zor401a_set_voltage", r);
  return r;
}

// No trace codes.
const zor_rx_calibration kRxCalibration = {.pre_clear = kRxPreClear,
                                           .control = kCalControl,
                                           .data = kRxCalData,
                                           .clock_setup = kClockSetup,
                                           .prefix = "[ZOR401A]",
                                           .trace = nullptr};

int receiver_calibration(void) { return zor_com_receiver_calibration(zor401a, kRxCalibration); }

// Either pulse count alone is enough. The answer decides two things at start-up: whether square
// wave drive is refused and whether frames are dropped after a reset.
bool selfcap_in_use(void) {
  return sensor_config.info.selfcap_tx_pulses != 0 || sensor_config.info.selfcap_rx_pulses != 0;
}

// Built anew at each scan start-up rather than kept as a constant, because the raw frame address
// and the scan command depend on the configuration in use.
irq_param zor401a_irq_map(void) {
  irq_param m{};
  m.data = {0x0000, kBufferB, kBaselineBuffer, zor401a.config.inuserawframe.frame_data};
  m.status = {kIrqStatus, 0x0010, 0x0020, 0x0008, 0x0004, 0x0040, 0x0200, 0x8000, 0x1000, 0xFFFF, 0x6D80};
  // Three bscan pulses add bit 6 to the scan command: 0x009F becomes 0x00DF.
  m.command = {kScanControl, 0x0000, static_cast<uint16_t>(sensor_config.info.bscan_pulses == 3 ? 0x00DF : 0x009F),
               15000};
  m.interrupt = {kScanSetup, 0x0020};
  // These addresses and the code 52 repeat kCommand, kCpuControl, kTtwContinue and the two set-up
  // words of the MCU source, so a change there has to be made here as well.
  m.mcu_command = {0x6009, 15, 52};
  m.mcu_status = {0x600A, 0xF1FA, 0xCAFE};
  m.mcu_control = {0x6051, 1};
  m.mcu_init = {{0x0BBE, 0}, {0x0BB2, zor_def::kMcuHandshake}};
  m.acs.address = kAccessRegister;
  std::memcpy(m.acs.sequence, zor_def::kAccessSequence, sizeof m.acs.sequence);
  m.stop_scan_workaround = {0x604B, 0x0400};
  return m;
}

// Leaving the drive off is not an error: both the disabled setting and the refusal under
// self-capacitance return 0, and the start-up goes on.
int square_wave_drive(void) {
  if (sensor_config.info.square_wave_en == 0) return 0;
  if (selfcap_in_use()) {
    TOUCH_LOG(2, "%s Selfcap in use, can't enable square wave", "zor401a_initialize_mutual_scan");
    return 0;
  }
  uint16_t v = 0;
  int r = zor401a_read_analog_word(kAnalogSquareWave, &v);
  // Only bit 7 is added to the word just read, so its other analog settings stay as they were.
  r |= zor401a_write_analog_word(kAnalogSquareWave, static_cast<uint16_t>(v | 0x0080));
  TOUCH_LOG(2, "%s Enabled square wave TX drive", "zor401a_initialize_mutual_scan");
  return r;
}

// Results are ORed and no step stops the sequence, so start_scan runs even after an earlier
// failure and the caller sees one non-zero result. The order still matters: the operating point is
// set before scanning starts, and the frame-drop count and interrupt map are in place before
// enable_irq can let an interrupt through.
int mutual_scan_startup(void) {
  zor_chip& c = zor401a;
  irq_param map = zor401a_irq_map();
  // The buffer addresses are taken from the map itself, so the controller writes its frames where
  // the interrupt handling will look for them.
  uint16_t buffers[3] = {map.data.buffer_a, map.data.buffer_b, map.data.buffer_bl};
  int r = write_block(0x6031, buffers, 3);
  r |= write_word(0x6018, 0);
  r |= write_word(0x6019, 0xC3E6);
  r |= c.op_pt.initialize_mopctl();
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  // The low byte holds cdc and the high byte the scan delay: cdc 0x20 with delay 5 gives 0x0520.
  // Each is cut to 8 bits, so larger values lose their upper part.
  r |= write_word(0x6034,
                  static_cast<uint16_t>((tsc_config.mc.cdc & 0xFF) | ((sensor_config.info.scan_delay & 0xFF) << 8)));
  // Without an operating mode the frequency is noted as 0. zor401a_initialize_scan later records
  // this value.
  common_param.Curr_ScanFreq = op_mode != nullptr ? op_mode->mc.frequency : 0;
  r |= c.op_pt.set(op_mode, true);
  r |= square_wave_drive();
  // The model drops its first frames after a reset only while it scans
  // self-capacitance; the count is set anew at every bring-up.
  c.init.num_of_frames_to_drop_on_por = selfcap_in_use() ? kFramesToDropOnPor : 0;
  r |= initialize_irq_params(&map, sizeof map);
  r |= c.access.chip.enable_irq();
  c.scan.update_state(ZOR400X_IDLE, 0);
  c.scan.update_state(ZOR400X_TTW, 0);
  c.scan.update_state(ZOR400X_ACTIVE, 0);
  r |= c.scan.start_scan(true);
  if (r != 0) TOUCH_LOG(3, "[ZOR401A] failed to initialize mutual scan (%d)", r);
  return r;
}

// No trace codes.
const zor_bringup_sequence kBringup = {
    .prefix = "[ZOR401A]",
    .dco_prefix = "[ZOR401A]",
    .dco_reset_text = "zor401a_check_dco_calibration: Calibration Failed! Forcing reset!",
    .soft_reset = true,
    .nmin = &common_param.dco_nmin,
    .nmax = &common_param.dco_nmax,
    .dco_calibration = zor401a_dco_calibration,
    .set_voltages = set_voltages,
    .receiver_calibration = receiver_calibration,
    .mutual_scan_startup = mutual_scan_startup,
    .trace = nullptr};

}  // namespace

// ---- register sequences ---------------------------------------------------------------

int zor401a_write_analog_word(uint16_t reg, uint16_t value) {
  return zor_com_write_analog_word(write_word, kAnalogIndex, kAnalogWrite, reg, value);
}

int zor401a_read_analog_word(uint16_t reg, uint16_t* value) {
  return zor_com_read_analog_word(write_word, read_word, kAnalogIndex, kAnalogRead, reg, value);
}

int zor401a_access_sequence(void) { return zor_com_access_sequence(write_word, kAccessRegister); }

int zor401a_reset_sequence(bool soft) { return zor_com_reset_sequence(write_word, kSoftReset, soft); }

// Writes in pieces of up to 400 words: n = 1000 goes out as 400, 400 and 200 words at reg, reg +
// 400 and reg + 800. A failed piece does not stop the later ones, and n = 0 writes nothing and
// returns 0. The static buffer keeps 800 bytes off the stack but is shared by all calls, so two
// calls must not overlap.
int zor401a_access::fill_words(uint16_t reg, uint16_t value, uint16_t n) {
  static uint16_t words[400];
  int r = 0;
  for (uint16_t done = 0; done < n;) {
    const uint16_t k = std::min<uint16_t>(static_cast<uint16_t>(n - done), 400);
    std::fill_n(words, k, value);
    r |= write_block(static_cast<uint16_t>(reg + done), words, k);
    done = static_cast<uint16_t>(done + k);
  }
  return r;
}

// ---- the sequence ------------------------------------------------------------------------

int zor401a_initialize_scan(void) {
  const int r = zor_com_initialize_scan(zor401a, kBringup);
  // A failed bring-up leaves with its step number before anything is recorded as the running scan.
  if (r != 0) return r;
  zor_com_record_scan(zor401a, common_param.Curr_ScanFreq, Best_freq_Index, false);
  return 0;
}

// ---- idle scan ------------------------------------------------------------------------------

int zor401a_idle_setup(int16_t* baseline, size_t words, uint16_t control) {
  return zor_com_idle_setup(zor401a, kBaselineBuffer, false, baseline, words, control);
}

// ---- polarity image areas -------------------------------------------------------------------

void zor401a_update_partial_scan_polarity_ram(void) { zor_com_update_partial_scan_polarity_ram(); }

void zor401a_generate_selfcap_polarity_ram(void) {
  const sensor_semi_incell_s& s = sensor_config.semi_incell;
  // Code 3 is used only when semi-in-cell is both enabled and set to Vsync and Hsync; a scan type
  // left over in a disabled configuration still gives 2.
  const uint16_t f = s.enabled != 0 && s.scan_type == E_SEMI_INCELL_V_H_SYNC ? 3 : 2;
  uint16_t codes = 0;
  // Eight two-bit copies of f fill one word: 0xAAAA for code 2, 0xFFFF for code 3.
  for (int k = 0; k < 8; ++k) codes = static_cast<uint16_t>((codes << 2) | f);
  for (int w = 300; w <= 302; ++w) MUT_POL_RAM[w] = static_cast<int16_t>(codes);
  // The last word carries six codes in its upper bits and leaves the low four bits clear: 0xAAA0
  // or 0xFFF0.
  MUT_POL_RAM[303] = static_cast<int16_t>(static_cast<uint16_t>(codes << 4));
  // The self-capacitance set-up rows the controller steps through.
  constexpr struct {
    uint16_t word, value;
  } kFixed[] = {{120, 0x0000}, {121, 0x0000}, {122, 0x0000}, {123, 0x0000}, {124, 0x0001}, {125, 0x9AA8}, {126, 0x0001},
                {127, 0x9AAF}, {128, 0xAA64}, {129, 0x0002}, {130, 0xAA64}, {131, 0x000F}, {304, 0xAAAA}, {305, 0xEFFE},
                {306, 0xAAAA}, {307, 0xEFFF}, {308, 0xFFBA}, {309, 0xAAAB}, {310, 0xFFBA}, {311, 0xAAAF}};
  // The rows cover words 120 to 131 and 304 to 311 and so never touch words 300 to 303 set above.
  // The cast keeps the bit pattern of values from 0x8000 up in the signed image.
  for (const auto& e : kFixed) MUT_POL_RAM[e.word] = static_cast<int16_t>(e.value);
}

int zor401a_update_configparams_for_mcu(void) {
  const int r = zor401a_ConfigParamsToTalo();
  // The second block is written even if the first failed. The two results are ORed, so the value
  // tells only zero from non-zero, not which block failed.
  return r | zor401a_runtime_based_ConfigParams_for_mcu();
}
