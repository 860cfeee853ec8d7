// ZOR401A operations for calibration, diagnosis and tuning: the scan
// oscillator calibration, the register dump, the noise-sensing set-up and
// the AFE test mode that pauses each self-capacitance scan for the tuning
// job and derives the self-capacitance phases from the tuned mutual ones.
//
//   off --enable(PAUSE)--> on: 0x6015 bit 11, 0x6003 bit 12, pause no error
//   on  --update(PAUSE)--> on: one paused scan released (0x6016 bit 11)
//   on  --disable(PAUSE)--> off
#include <algorithm>

#include "vsl.h"
#include "zor401a_access.h"
#include "zor401a_afe_test.h"
#include "zor_common.h"
#include "zor_driver.h"

namespace {

using zor401a_access::read_block;
using zor401a_access::read_word;
using zor401a_access::wait_us;
using zor401a_access::write_word;

constexpr uint16_t kScanSetup = 0x6003;
constexpr uint16_t kScanMode = 0x6015;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kVsyncControl = 0x601B;
constexpr uint16_t kHsyncControl = 0x601C;
constexpr uint16_t kDcoCode = 0x6026;
constexpr uint16_t kCalControl = 0x602C;
constexpr uint16_t kClockSetup = 0x604A;
constexpr uint16_t kDcoCount = 0x604E;
constexpr uint16_t kAnalogDcoMeasure = 44;
constexpr uint16_t kPause = 0x0800;        // 0x6015 enable, 0x6016 release
constexpr uint16_t kPauseIrq = 0x1000;     // 0x6003
constexpr uint16_t kPauseStatus = 0x1000;  // error-mask bit
constexpr uint8_t kCalibrationPolls = 100;

// The tuning workspace as the test mode sees it.
using tuning_ws = sensor_tuning_t;

void invalid_param(int level, const char* fn, e_afe_test_update_param param) {
  TOUCH_LOG(level, "%s: Invalid afe test param = %d  received ", fn, static_cast<int>(param));
}

// Narrows to the 16-bit result of the test mode functions; -1 stays -1.
int16_t as_result(int r) { return static_cast<int16_t>(r); }

// Read-modify-write of one register: bits set, then bits cleared.
int update_bits(uint16_t reg, uint16_t set, uint16_t clear) {
  // The bits are set first and cleared second, so a bit named in both masks ends up 0. All others
  // are written back as read, which lets callers change one bit without knowing the rest of the
  // register.
  uint16_t v = 0;
  const int r = read_word(reg, &v);
  return r | write_word(reg, static_cast<uint16_t>((v | set) & ~clear));
}

// One run of consecutive registers: first is the start address, words the length, and analog
// selects the word-by-word analog read in place of a block read.
struct DumpFile {
  bool analog;
  uint16_t first;
  uint16_t words;
};
// The order of the rows is the order of the dump, so moving a row changes the layout that a reader
// of the record sees.
constexpr DumpFile kDump[] = {{false, 0x6000, 84}, {false, 0x6080, 31}, {true, 68, 44},
                              {true, 132, 44},     {true, 44, 2},       {true, 52, 4},
                              {true, 56, 2},       {true, 60, 2},       {false, 0x2200, 64}};
constexpr size_t dump_words() {
  // One word holds the number of runs and each run has a two-word header. The nine runs carry 277
  // words, so the total is 277 + 18 + 1 = 296.
  size_t n = 1;
  for (const DumpFile& f : kDump) n += 2u + f.words;
  return n;
}
// Changing the table without the public size stops the build, which keeps callers' buffers as long
// as the dump.
static_assert(dump_words() == ZOR401A_REG_DUMP_WORDS);
static_assert(ZOR401A_REG_DUMP_WORDS <= AFE_HAL_REG_DUMP_BYTES / 2, "the dump fits the console's dump record");

}  // namespace

int zor401a_dco_calibration(uint16_t* output, uint16_t code) {
  if (output == nullptr) return -1;
  int r = 0;
  uint16_t saved_hsync = 0, saved_vsync = 0;
  // Both sync registers are saved because bit 15 of each is cleared for the measurement; the saved
  // words go back once the count has been read.
  r |= read_word(kHsyncControl, &saved_hsync);
  r |= read_word(kVsyncControl, &saved_vsync);
  TOUCH_LOG(2, "%s Disabling Semi incell scan method %d", "zor401a_dco_calibration",
            sensor_config.semi_incell.scan_type);
  (void)update_bits(kVsyncControl, 0, 0x8000);
  (void)update_bits(kHsyncControl, 0, 0x8000);
  r |= zor401a.access.reset_sequence(true);
  r |= zor401a_write_analog_word(kAnalogDcoMeasure, 0x0050);
  wait_us(50);
  r |= write_word(kClockSetup, 0x0607);
  wait_us(10);
  // The code occupies bits 3 to 11, so nine bits of it count: 0x100 becomes 0x800, and anything
  // above 511 loses its upper bits.
  r |= write_word(kDcoCode, static_cast<uint16_t>((code << 3) & 0xFF8));
  r |= write_word(kCalControl, 0x4E00);
  wait_us(100);
  // Bit 0 starts the calibration and reads as 1 until it is done, which is what the loop below
  // polls.
  r |= write_word(kCalControl, 0x4E01);
  // Counts the polls left, not those used: a calibration finished at the first look leaves 100,
  // one finished at the last look leaves 1. Zero therefore means only that the bit was still set
  // after 100 waits of 1500 us, about 150 ms.
  uint8_t n = kCalibrationPolls;
  for (;;) {
    wait_us(1500);
    uint16_t control = 0;
    r |= read_word(kCalControl, &control);
    if ((control & 1) == 0) break;
    if (--n == 0) break;
  }
  TOUCH_LOG(2, "Number of retries (%d)", n);
  if (n == 0) {
    TOUCH_LOG(2, "Calibration Failed!");
    return -1;
  }
  uint16_t count = 0;
  r |= read_word(kDcoCount, &count);
  *output = static_cast<uint16_t>(count * 2u);
  r |= write_word(kVsyncControl, saved_vsync);
  r |= write_word(kHsyncControl, saved_hsync);
  // The output has been written by now, so a caller must go by the return value and not by a
  // changed count.
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR401A] DCO calibration failed (%d)", r);
    return -1;
  }
  return 0;
}

int zor401a_reg_dump(uint16_t* buffer) {
  TOUCH_LOG(2, "ZOR401A register dump!");
  // A null buffer is accepted and gives 0, the same as a finished dump. Any other buffer must hold
  // ZOR401A_REG_DUMP_WORDS words, as no length is passed.
  if (buffer == nullptr) return 0;
  // Word 0 is left for the number of runs, filled in at the end.
  size_t at = 1;
  for (const DumpFile& f : kDump) {
    // Each run is its length, its start address and then its data. The first puts 84 in word 1,
    // 0x6000 in word 2 and data in words 3 to 86, so the next header starts at word 87.
    buffer[at++] = f.words;
    buffer[at++] = f.first;
    uint16_t* words = buffer + at;
    if (f.analog) {
      for (uint16_t k = 0; k < f.words; ++k)
        (void)zor401a_read_analog_word(static_cast<uint16_t>(f.first + k), words + k);
    } else if (f.first == 0x2200) {
      // The mutual and the self-capacitance offset-waveform RAM.
      (void)read_block(0x2200, words, 32);
      (void)read_block(0x2220, words + 32, 32);
    } else {
      (void)read_block(f.first, words, f.words);
    }
    // Advances by the full length even when a read failed, so every later run keeps its fixed
    // place. Read results are dropped and the dump still returns 0.
    at += f.words;
  }
  buffer[0] = static_cast<uint16_t>(sizeof kDump / sizeof kDump[0]);
  return 0;
}

int zor401a_configure_noise_sense_mode(bool lower_gain) {
  zor_chip& c = zor401a;
  const zor_sensor_config& in_use = c.config.inusecfg;
  // The expected raw data size is one word per crossing of the in-use configuration, so it follows
  // that configuration and not the full sensor.
  int r = zor_set_irq_param(RAW_DATA_BUFFER_SIZE, static_cast<uint16_t>(in_use.tx_count * in_use.rx_count));
  r |= c.scan.set_scan_mode(ZOR400X_MUTUAL_SINGLE_SHOT, false);
  r |= zor401a_access::fill_words(0x2200, 0, 32);
  r |= zor401a_access::fill_words(0x2000, 0, 400);
  uint16_t drive[2] = {0, 0};
  // Each mask word carries 15 channels in bits 0 to 14. Channel 17 is bit 2 of the second word,
  // and 20 channels give 0x7FFF and 0x001F. The limit of 30 keeps t / 15 inside the two-word
  // array.
  for (uint16_t t = 0; t < std::min<uint16_t>(in_use.tx_count, 30); ++t) {
    drive[t / 15] = static_cast<uint16_t>(drive[t / 15] | (1u << (t % 15)));
  }
  r |= c.op_pt.set_drive_channel(drive, 2);
  r |= c.op_pt.set_sense_channel(nullptr, 0);
  // Without lower_gain the cycle count and the gain stay as they were; nothing here puts back an
  // earlier lowered setting.
  if (lower_gain) {
    uint16_t gain = 15, offset = 0;
    r |= c.op_pt.set_mc_cycle(8);
    r |= c.op_pt.set_mc_gain_selection(1);
    r |= c.op_pt.set_mc_gain_offset(&gain, &offset, 0);
  }
  if (r != 0) TOUCH_LOG(3, "[ZOR401A] failed to configure noise sensing mode");
  return r;
}

int zor401a_enable_afe_test_mode(void*, e_afe_test_update_param param) {
  // A parameter other than PAUSE is only traced and returns 0, so callers cannot tell it from
  // success by the result.
  if (param != E_AFE_TEST_SELF_CAP_2D_PAUSE) {
    invalid_param(3, "zor401a_enable_afe_test_mode", param);
    return 0;
  }
  int r = update_bits(kScanMode, kPause, 0);
  // The mask bit is cleared so that a pause is not taken for an error, and the pending flag starts
  // out false. Both are done before the interrupt bit is set, so the first pause finds them ready.
  if (pAfeCtx != nullptr) {
    pAfeCtx->irq_param.status.error_mask = static_cast<uint16_t>(pAfeCtx->irq_param.status.error_mask & ~kPauseStatus);
    pAfeCtx->irq_pause_not_proc = false;
  }
  r |= update_bits(kScanSetup, kPauseIrq, 0);
  return as_result(r);
}

int zor401a_disable_afe_test_mode(void*, e_afe_test_update_param param) {
  if (param != E_AFE_TEST_SELF_CAP_2D_PAUSE) {
    invalid_param(2, "zor401a_disable_afe_test_mode", param);
    return 0;
  }
  // The pause and its interrupt are switched off before the status bit goes back into the error
  // mask, so the scan has stopped pausing by the time the bit counts as an error again.
  int r = update_bits(kScanMode, 0, kPause);
  r |= update_bits(kScanSetup, 0, kPauseIrq);
  if (pAfeCtx != nullptr) {
    pAfeCtx->irq_param.status.error_mask = static_cast<uint16_t>(pAfeCtx->irq_param.status.error_mask | kPauseStatus);
  }
  return as_result(r);
}

int zor401a_update_afe_test_mode(void* sensor_tuning_ptr, e_afe_test_update_param param) {
  switch (param) {
    case E_AFE_TEST_SELF_CAP_2D_PAUSE: {
      // The release bit is added to what 0x6016 holds, so the start word of the running scan is
      // kept.
      const int r = update_bits(kScanControl, kPause, 0);
      if (pAfeCtx != nullptr) pAfeCtx->irq_pause_not_proc = false;
      return as_result(r);
    }
    case E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH:
    case E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH:
    case E_AFE_TEST_SELF_CAP_2D_BEST_OFFSET_PH:
      // Only the phase derivations need the workspace, so PAUSE above works with a null pointer.
      // The cast below is unchecked: the caller must pass a sensor_tuning_t, which derive works on
      // in place according to param.
      if (sensor_tuning_ptr == nullptr) return -1;
      zor401a_afe_test::derive(*static_cast<tuning_ws*>(sensor_tuning_ptr), param);
      return 0;
    default: invalid_param(2, "zor401a_update_afe_test_mode", param); return 0;
  }
}
