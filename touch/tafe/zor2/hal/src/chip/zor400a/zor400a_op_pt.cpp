// ZOR400A's operating-point setters, register by register: frequency
// dividers, cycles, gain select, per-RX gain and offset, TX and correlation
// phases, offset waveform, polarity RAM, split scan, channel enables, frame
// period, the multi-drive control (MOPCTL), the noise-sensing set-up and
// the idle-scan thresholds and baseline.
// Each returns the OR of its accesses' statuses.
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

using zor400a_access::trace;
using zor400a_access::write_word;
// Writes operating-point values into the controller's registers, single words through write_word
// and runs of words through write_block. Jobs with a shared implementation go to the zor_com_
// helpers, which get the zor400a record and this chip's register addresses. Since statuses are
// ORed together, a failed access does not stop the steps after it, and a non-zero result says that
// something failed but not which step. The noise-sensing set-up is built from the other setters
// and adds the interrupt size and the scan mode.
constexpr uint16_t kFrequency = 0x6023;
constexpr uint16_t kF1F2 = 0x60F6;
constexpr uint16_t kCycles = 0x6036;
constexpr uint16_t kCyclePeriod = 0x603D;
constexpr uint16_t kGsel = 0x6027;
constexpr uint16_t kTxPhase = 0x6031;
constexpr uint16_t kCorPhase = 0x6039;
constexpr uint16_t kOffsetRam = 0x2200;
constexpr uint16_t kSplitDelay = 0x6035;
constexpr uint16_t kPolarityRam = 0x2000;
constexpr uint16_t kDrive = 0x601F;
constexpr uint16_t kDriveMcu = 0x0B30;
constexpr uint16_t kSense = 0x6021;
constexpr uint16_t kSenseMcu = 0x0B32;
constexpr uint16_t kSplitScan = 0x6038;
constexpr uint16_t kSplitScanMcu = 0x0B2F;
constexpr uint16_t kMopctl = 0x601A;
constexpr uint16_t kFramePeriod = 0x600B;
constexpr uint16_t kAnalogAllRx = 0x0100;
// The fixed bits of a gain and offset word.
constexpr uint16_t kGainOffsetBits = 0x0800;
constexpr uint16_t kBaselineBuffer = 0x0774;
constexpr size_t kPolarityWords = 400;

// An empty block succeeds without touching the chip, and one above ZOR_MAX_WORDS_PLAIN is refused
// whole, not split. The cast is there because the access slot takes a non-const pointer;
// write_zeros passes a const table through it.
int write_block(uint16_t reg, const void* words, size_t n) {
  if (n == 0) return 0;
  if (n > ZOR_MAX_WORDS_PLAIN) return -1;
  return zor400a.access.chip.write(reg, static_cast<uint16_t*>(const_cast<void*>(words)), static_cast<uint16_t>(n));
}

// Lengths above the 400-word zero table are cut to it, so the source is never read past its end.
int write_zeros(uint16_t reg, size_t n) {
  static const uint16_t kZeros[kPolarityWords] = {};
  return write_block(reg, kZeros, std::min(n, kPolarityWords));
}

// Packs m from bit 0 and n from bit 3: m = 5 and n = 20 give 5 | 160 = 165. An m of 8 or more
// would run into n's bits.
uint16_t divider_word(uint16_t freq, int* result) {
  uint16_t range = 0, n = 0, m = 0;
  const int r = zor_com_get_freq_factors(freq, &range, &n, &m);
  if (result != nullptr) *result = r;
  return static_cast<uint16_t>(m | (n << 3));
}

}  // namespace

int zor400a_set_frequency(uint16_t freq, uint16_t pct) {
  // The second frequency is freq - 10 x pct; a ratio that leaves it at zero
  // or below has no divider and would divide by zero.
  const uint32_t step = 10u * pct;
  // For example, freq 300 with pct 30 gives a step of 300 and is refused before any register is
  // written.
  if (step >= freq) {
    TOUCH_LOG(3, "[ZOR400A] frequency %u with F1/F2 step %u refused", freq, pct);
    return -1;
  }
  const uint16_t f2 = static_cast<uint16_t>(freq - step);
  uint16_t words[2];
  words[0] = divider_word(freq, nullptr);
  int r = 0;
  words[1] = divider_word(f2, &r);
  // With pct 0 both words are derived from the same frequency, and bit 12 is set in the second
  // one.
  if (pct == 0) words[1] = static_cast<uint16_t>(words[1] | 0x1000);
  r |= write_block(kFrequency, words, 2);
  // Adding 0xFF00 and keeping 16 bits subtracts 256, which leaves freq / f2 - 1 in 1/256 units.
  // With freq 400 and pct 10, f2 is 300, the quotient is 341 and the word is 85. The product needs
  // 32 bits, as freq x 256 does not fit in 16.
  const uint16_t ratio = pct != 0 ? static_cast<uint16_t>((static_cast<uint32_t>(freq) * 256u) / f2 + 0xFF00u) : 0;
  r |= write_word(kF1F2, ratio);
  if (pAfeCtx != nullptr) pAfeCtx->burst_freq = freq;
  return r;
}

int zor400a_set_cycle_count(uint8_t count) {
  return zor_com_write_cycles(zor400a, kCycles, kCyclePeriod, count, "[ZOR400A]");
}

int zor400a_set_gain_offset(uint16_t* gain, uint16_t* offset, size_t words) {
  return zor_com_set_gain_offset(zor400a, kAnalogAllRx, kGainOffsetBits, gain, offset, words);
}

// The low three bits of gsel land in bits 3 to 5, and higher bits are dropped: 1 gives 0x08, and
// so does 9.
int zor400a_set_gsel(uint16_t gsel) { return write_word(kGsel, static_cast<uint16_t>((gsel * 8u) & 0x38)); }

// A null table is accepted only with a length of zero, and a longer table is cut to five words.
int zor400a_set_tx_phase(int16_t* delays, uint16_t*, size_t words) {
  if (delays == nullptr) return words == 0 ? 0 : -1;
  return write_block(kTxPhase, delays, std::min<size_t>(words, 5));
}

// New second halves replace the ones read back: ORed onto them, a phase
// written earlier would leave its bits in the word.
int zor400a_set_cor_phase(int16_t* a, int16_t* b, size_t words) {
  return zor_com_set_cor_phase(zor400a, kCorPhase, 0x80FF, a, b, words);
}

// The waveform is skipped without an error unless both tables are present and hold exactly two
// entries. The split delay does not depend on that; it is written whenever split_route is set.
int zor400a_set_offset_waveform(int16_t* phases, int16_t* amplitudes, size_t words, int16_t split_delay) {
  int r = 0;
  if (phases != nullptr && amplitudes != nullptr && words == 2) {
    const int w = zor_com_init_off_wav_mem(Config_RAMOW, phases[0], amplitudes[0], phases[1], amplitudes[1]);
    // If building the waveform fails, its status is returned and OFFSET_RAM is not sent.
    r |= w != 0 ? w : write_block(kOffsetRam, OFFSET_RAM, 32);
  }
  if (split_route) r |= write_word(kSplitDelay, static_cast<uint16_t>(split_delay));
  return r;
}

int zor400a_setup_polarity(polarity_ram_mode mode) {
  return zor_com_setup_polarity(zor400a, kPolarityRam, mode, "zor400a_setup_polarity", trace, 97);
}

int zor400a_set_split_scan(bool route, uint8_t count) {
  return zor_com_set_split_scan(zor400a, kSplitScan, kSplitScanMcu, route, count);
}

int zor400a_set_drive_channel(uint16_t* xcfg, size_t words) {
  return zor_com_write_enable_words(zor400a, kDrive, kDriveMcu, xcfg, words, XCFG);
}

int zor400a_set_sense_channel(uint16_t* ycfg, size_t words) {
  return zor_com_write_enable_words(zor400a, kSense, kSenseMcu, ycfg, words, YCFG);
}

int zor400a_set_frame_rate(uint16_t rate) { return write_word(kFramePeriod, zor_com_frame_period(rate)); }

int zor400a_initialize_mopctl(void) {
  const zor_sensor_config& in_use = zor400a.config.inusecfg;
  const size_t n = std::min<size_t>(in_use.tx_count, sizeof inverse_matrix / sizeof inverse_matrix[0]);
  int r = 0;
  if (common_param.inverse_matrix != nullptr) {
    r |= write_block(static_cast<uint16_t>(common_param.tsc_matrix_ram_addr), common_param.inverse_matrix, n);
  }
  // TX count sits in bits 0 to 5, RX count in bits 6 to 11, and the top four bits depend on
  // split_count. With 16 TX, 34 RX and no split the word is 0xB890.
  const uint16_t v = static_cast<uint16_t>((in_use.tx_count & 0x3F) | ((in_use.rx_count & 0x3F) << 6) |
                                           (split_count != 0 ? 0xF000 : 0xB000));
  return r | write_word(kMopctl, v);
}

int zor400a_configure_noise_sense_mode(bool lower_gain) {
  const zor_sensor_config& in_use = zor400a.config.inusecfg;
  int r = zor_set_irq_param(RAW_DATA_BUFFER_SIZE, static_cast<uint32_t>(in_use.tx_count) * in_use.rx_count);
  r |= zor400a.scan.set_scan_mode(ZOR400X_MUTUAL_SINGLE_SHOT, true);
  r |= write_zeros(kOffsetRam, 32);
  r |= write_zeros(kPolarityRam, kPolarityWords);
  uint16_t mask[2] = {0, 0};
  for (size_t i = 0; i < std::min<size_t>(in_use.tx_count, 30); ++i) {
    // Each mask word carries 15 lines, so bit 15 stays clear: 18 TX lines give 0x7FFF and 0x0007.
    // The limit of 30 keeps i / 15 inside the two words.
    mask[i / 15] = static_cast<uint16_t>(mask[i / 15] | (1u << (i % 15)));
  }
  r |= zor400a_set_drive_channel(mask, 2);
  r |= zor400a_set_sense_channel(nullptr, 0);
  if (lower_gain) {
    uint16_t gain = 15, offset = 0;
    r |= zor400a_set_cycle_count(8);
    r |= zor400a_set_gsel(1);
    r |= zor400a_set_gain_offset(&gain, &offset, 0);
  }
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] failed to configure noise sensing mode");
    trace(81);
  }
  return r;
}

int zor400a_idle_setup(int16_t* baseline, size_t words, uint16_t control) {
  return zor_com_idle_setup(zor400a, kBaselineBuffer, true, baseline, words, control);
}
