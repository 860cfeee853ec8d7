// Tuning terms of the simulated controller (see sim_tuning.h).
#include "sim_tuning.h"

#include <algorithm>
#include <cstdlib>

#include "sim_core.h"
#include "zor_controller_def.h"

namespace {

// The registers the mutual terms read on ZOR400A and ZOR401A.
struct TuningRegisters {
  // The first of four consecutive words, one per TX group; cor_phase likewise starts four words,
  // one per RX group.
  uint16_t tx_phase;
  uint16_t cor_phase;
  uint16_t split_phase;
  uint16_t split_scan;  // 0: none known
};
// ZOR400B does not reach this function, because apply() sends it to apply_400b() first, so the
// fallback is ZOR400A's set.
TuningRegisters tuning_registers(SimModel m) {
  if (m == SimModel::ZOR401A) return {0x6037, 0x603F, 0x603B, 0x603E};
  return {0x6031, 0x6039, 0x6035, 0x6038};
}
constexpr uint16_t kOffsetImage = 0x2200;
constexpr uint16_t kAnalogAll = 0x0100;
constexpr uint16_t kAnalogCoarse = 57;    // ZOR401A's self-capacitance coarse DAC
constexpr uint16_t kScanMode = 0x6015;    // bit 0: free run
constexpr uint16_t kScCorPhase = 0x6043;  // ZOR401A's self-capacitance phases
constexpr uint16_t kTxPhase401A = 0x6037;
constexpr uint16_t kScOffsetImage = 0x2220;
// ZOR401A: the RX channel that senses each TX line of row A and of row B
// (255: none).
constexpr uint8_t kRowASense[30] = {0,  1,  2,  3,  6,  7,  8,  255, 255, 255, 255, 255, 255, 255, 255,
                                    11, 12, 13, 14, 16, 17, 18, 19,  255, 255, 255, 255, 255, 255, 255};
constexpr uint8_t kRowBSense[30] = {255, 255, 255, 255, 255, 255, 255, 0,   1,  2,  3,  6,  7,  8,  9,
                                    255, 255, 255, 255, 255, 255, 255, 255, 11, 12, 13, 14, 16, 17, 18};
constexpr int kTxEnd[4] = {6, 14, 22, 29};
constexpr int kRxEnd[4] = {5, 10, 15, 21};
constexpr int kBlockEnd[2] = {10, 21};
// Lies outside the valid phases -16..15, so a flat waveform can't be confused with a real setting.
constexpr int kNone = -100;
// ZOR400B: four TX phase words (delay bits 0-4, group size bits 8-10) and
// the fifth group's delay; the fifth group holds the lines after the four.
constexpr uint16_t kTxPhase400B = 0x6028;
constexpr uint16_t kTxPhaseFifth400B = 0x602C;

int group_of(int line, const int* ends, int n) {
  for (int g = 0; g < n; ++g)
    if (line <= ends[g]) return g;
  return -1;
}

// The RX line whose analog block holds the register, and the register's
// place in the block (base(i) = 68 + 4 (i mod 11) + 64 (i / 11)).
int rx_block_line(uint16_t reg, int* slot) {
  for (int i = 0; i < 22; ++i) {
    const int base = 68 + 4 * (i % 11) + 64 * (i / 11);
    if (reg >= base && reg < base + 4) {
      *slot = reg - base;
      return i;
    }
  }
  return -1;
}

int32_t distance(int32_t setting, int32_t optimum) { return std::abs(setting - optimum); }

// Where the waveform's minimum sits in the period.
int wave_minimum() {
  return static_cast<int>(std::min_element(std::begin(zor_def::kOffsetWave), std::end(zor_def::kOffsetWave)) -
                          std::begin(zor_def::kOffsetWave));
}

}  // namespace

SimTuning::SimTuning(SimController& sim) : sim_(sim) {
  lna_.fill(0);
  fine_.fill(0);
}

SimTuning::~SimTuning() {
  // The hook captures this and must not outlive it. On ZOR400B none was installed.
  if (hooked_) sim_.on_write(sim_core_registers(sim_.model()).analog_write, {});
}

// Can be called again to change the knobs; the write hook is installed on the first call and then
// kept. The DAC values and LNA offsets therefore reflect analog writes made after that first call
// and stay 0 until then.
void SimTuning::set_knobs(const SimTuningKnobs& k) {
  {
    std::lock_guard<std::mutex> l(m_);
    k_ = k;
  }
  if (hooked_ || sim_.model() == SimModel::ZOR400B) return;
  hooked_ = true;
  const SimCoreRegisters regs = sim_core_registers(sim_.model());
  sim_.on_write(regs.analog_write, [this, regs](uint16_t, uint16_t value) {
    // Analog registers are written indirectly: the index register names the target and this write
    // carries the value. Bit 15 of the index is not part of the register number and is masked off.
    const uint16_t reg = sim_.peek(regs.analog_index) & 0x7FFF;
    const int16_t offset = static_cast<int16_t>(value & 0x1F);
    std::lock_guard<std::mutex> l(m_);
    if (reg == kAnalogAll) lna_.fill(offset);
    if (reg == kAnalogCoarse) coarse_ = static_cast<uint8_t>(value & 7);
    int slot = 0;
    const int line = rx_block_line(reg, &slot);
    if (line >= 0 && slot == 0) lna_[line] = offset;
    if (line >= 0 && slot == 3) fine_[line] = static_cast<uint8_t>((value >> 8) & 0xF);
    return true;
  });
}

int16_t SimTuning::offset_phase(int block) const { return image_phase(kOffsetImage, block); }

// Recovers how far the stored waveform is rotated, by comparing where its minimum sits with where
// the reference waveform has it. The amplitude plays no part, except that a flat block has no
// minimum to locate and returns kNone.
int16_t SimTuning::image_phase(uint16_t image, int block) const {
  uint16_t words[32];
  sim_.peek_words(image, words, 32);
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(block == 0 ? (words[i] & 0xFF) : (words[i] >> 8));
  const auto [lo, hi] = std::minmax_element(b, b + 32);
  if (*lo == *hi) return kNone;
  // The remainder of a negative number is negative in C++, hence the added 32. A shift of -3
  // becomes 29 and is folded back to -3 on the next line, while a shift of 20 becomes -12.
  const int start = ((static_cast<int>(lo - b) - wave_minimum()) % 32 + 32) % 32;
  return static_cast<int16_t>(start >= 16 ? start - 32 : start);
}

int16_t SimTuning::lna_offset(int line) const {
  std::lock_guard<std::mutex> l(m_);
  return line >= 0 && line < 32 ? lna_[line] : 0;
}

// The group boundaries come from the registers here, not from a fixed table, so resizing one group
// moves the lines of those after it.
void SimTuning::apply_400b(SimPanelImage& img, int tx, int rx) {
  SimTuningKnobs k;
  {
    std::lock_guard<std::mutex> l(m_);
    k = k_;
  }
  int line = 0;
  for (int g = 0; g < 5 && line < tx; ++g) {
    const uint16_t w = sim_.peek(static_cast<uint16_t>(g < 4 ? kTxPhase400B + g : kTxPhaseFifth400B));
    // The fifth group takes whatever is left: four groups of 7 on a 32-line panel leave it 4
    // lines. A size of 0 gives an empty group.
    const int size = g < 4 ? (w >> 8) & 7 : tx - line;
    const int32_t term = k.tx_phase[g] >= 0 ? k.counts_per_step * distance(w & 0x1F, k.tx_phase[g]) : 0;
    // The second bound protects the image when the programmed sizes add up to more than tx.
    for (int t = line; t < line + size && t < tx; ++t)
      for (int c = 0; c < rx; ++c) img.mutual[t][c] += term;
    line += size;
  }
}

SimTuning::SelfPhases SimTuning::self_phases() const {
  std::lock_guard<std::mutex> l(m_);
  return self_phases_;
}

uint8_t SimTuning::coarse_dac() const {
  std::lock_guard<std::mutex> l(m_);
  return coarse_;
}

uint8_t SimTuning::fine_dac(int channel) const {
  std::lock_guard<std::mutex> l(m_);
  return channel >= 0 && channel < 32 ? fine_[channel] : 0;
}

// Copies the shared state under the lock and calculates from the copies. The lock has to be
// released first, since storing self_phases_ below takes the same non-recursive mutex again.
void SimTuning::apply_self(SimPanelImage& img, int tx, int rx) {
  SimTuningKnobs k;
  uint8_t coarse = 0;
  std::array<uint8_t, 32> fine;
  {
    std::lock_guard<std::mutex> l(m_);
    k = k_;
    coarse = coarse_;
    fine = fine_;
  }
  // Single-shot scans are the tuning job's: keep the phases they ran with.
  if ((sim_.peek(kScanMode) & 1) == 0) {
    SelfPhases p;
    for (int g = 0; g < 4; ++g) {
      p.cor[g] = static_cast<int16_t>(sim_.peek(static_cast<uint16_t>(kScCorPhase + g)) & 0x7F);
      // The self-capacitance phase occupies the top five bits of the same words whose low five
      // bits hold the mutual TX phase.
      p.tx[g] = static_cast<int16_t>(sim_.peek(static_cast<uint16_t>(kTxPhase401A + g)) >> 11);
    }
    for (int b = 0; b < 2; ++b) p.offset[b] = image_phase(kScOffsetImage, b);
    std::lock_guard<std::mutex> l(m_);
    self_phases_ = p;
  }
  if (!k.self_cap) return;
  // These samples are assigned, not added as the mutual terms are. With C = 10000, coarse 3, fine
  // 5 and the default factors, the result is 10000 - 1200 + 150 = 8950.
  for (int j = 0; j < rx && j < 32; ++j)
    img.self_rx[j] = k.self_rx[j] - k.coarse_counts * coarse + k.fine_counts * fine[j];
  for (int t = 0; t < tx && t < 30; ++t) {
    // A TX line has no fine DAC of its own and uses that of the channel sensing it, from row A or
    // else row B.
    const uint8_t ch = kRowASense[t] != 255 ? kRowASense[t] : kRowBSense[t];
    const int32_t f = ch < 32 ? fine[ch] : 0;
    img.self_tx[t] = k.self_tx[t] - k.coarse_counts * coarse + k.fine_counts * f;
  }
}

// Adds to an image that already holds its base values, so it must run once per image. On ZOR401A
// the self-capacitance samples are filled in first.
void SimTuning::apply(SimPanelImage& img, int tx, int rx) {
  if (sim_.model() == SimModel::ZOR400B) return apply_400b(img, tx, rx);
  if (sim_.model() == SimModel::ZOR401A) apply_self(img, tx, rx);
  SimTuningKnobs k;
  std::array<int16_t, 32> lna;
  {
    std::lock_guard<std::mutex> l(m_);
    k = k_;
    lna = lna_;
  }
  const TuningRegisters regs = tuning_registers(sim_.model());
  const uint16_t split = regs.split_scan != 0 ? sim_.peek(regs.split_scan) : 0;
  const int split_from = (split & 0x100) != 0 ? (split & 0x3F) : tx;
  const int16_t block_phase[2] = {offset_phase(0), offset_phase(1)};
  const int32_t s = k.counts_per_step;
  // The phase words, read once for the whole image.
  uint16_t tx_phase[4], cor_phase[4];
  sim_.peek_words(regs.tx_phase, tx_phase, 4);
  sim_.peek_words(regs.cor_phase, cor_phase, 4);
  const uint16_t split_phase = sim_.peek(regs.split_phase);
  for (int t = 0; t < tx; ++t) {
    const bool second = t >= split_from;
    int32_t row = 0;
    const int tg = group_of(t, kTxEnd, 4);
    if (tg >= 0 && k.tx_phase[tg] >= 0) row += s * distance(tx_phase[tg] & 0x1F, k.tx_phase[tg]);
    // Subtracted, so this term peaks at the optimum, whereas the TX phase term above has its
    // minimum there.
    if (second && k.split_phase >= 0) row -= s * distance(static_cast<int16_t>(split_phase), k.split_phase);
    for (int c = 0; c < rx; ++c) {
      int32_t v = row;
      const int cg = group_of(c, kRxEnd, 4);
      if (cg >= 0) {
        const uint16_t w = cor_phase[cg];
        const int16_t opt = second ? k.corr_phase_b[cg] : k.corr_phase[cg];
        // One word holds both halves: 0x0A05 means phase 5 for the ordinary lines and 10 for the
        // split ones, each measured against its own optimum.
        if (opt >= 0) v += s * distance(second ? (w >> 8) & 0x7F : w & 0x7F, opt);
      }
      const int ob = group_of(c, kBlockEnd, 2);
      // Split lines are left out because their offset phase comes from the split phase register,
      // already counted in row.
      if (!second && ob >= 0 && k.offset_phase[ob] >= -16 && block_phase[ob] != kNone) {
        v -= s * distance(block_phase[ob], k.offset_phase[ob]);
      }
      // A signed difference, not a distance, so the term changes sign at the optimum. An offset of
      // 10 against an optimum of 7 adds 3 x 40 = 120 counts.
      if (c < 32 && k.lna_offset[c] >= 0) v += k.lna_counts_per_step * (lna[c] - k.lna_offset[c]);
      img.mutual[t][c] += v;
    }
  }
}
