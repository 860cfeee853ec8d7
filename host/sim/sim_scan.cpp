// The scan engine of the simulated controller (see sim_scan.h).
#include "sim_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim_core.h"

namespace {

// model_scan fills these fields by position, so a field added here needs a value at the same place
// in each of its initialisers.
struct ModelScan {
  uint16_t oscillator;   // mutual oscillator word: ndiv << 3 | mdiv
  uint16_t sense_words;  // two enable words
  int sense_per_word;
  uint16_t drive_words;  // 0: none (one line per cycle)
  int drive_per_word;
  int tx_lines;
  int rx_lines;
  uint16_t buffer_a;
};

// ZOR400B shares the default branch, so any other value of the enum scans with its addresses and
// line counts.
ModelScan model_scan(SimModel m) {
  switch (m) {
    case SimModel::ZOR400A: return {0x6023, 0x6021, 11, 0x601F, 15, 30, 22, 0x0000};
    case SimModel::ZOR401A: return {0x6026, 0x6024, 11, 0x6022, 15, 30, 22, 0x0000};
    case SimModel::ZOR400B:
    default: return {0x6019, 0x6017, 16, 0, 0, 31, 32, 0x0400};
  }
}

std::vector<uint8_t> enabled(const SimController& sim, uint16_t words, int per_word, int lines) {
  uint16_t w[4] = {};
  sim.peek_words(words, w, static_cast<size_t>(std::min((lines + per_word - 1) / per_word, 4)));
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(lines));
  for (int i = 0; i < lines && i / per_word < 4; ++i) {
    if ((w[i / per_word] >> (i % per_word)) & 1u) out.push_back(static_cast<uint8_t>(i));
  }
  return out;
}

// The clamp runs in 64 bits, before the narrowing cast, so a sum of 40000 becomes 32767 instead of
// wrapping to a negative sample.
int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Uniform in [-amplitude, amplitude] from a linear congruential generator;
// amplitudes beyond 16-bit samples draw as the largest that still shows.
int32_t uniform(uint32_t& state, int32_t amplitude) {
  // A silent source returns before the generator steps, so turning it off leaves its sequence
  // where it was.
  if (amplitude <= 0) return 0;
  const int32_t a = std::min<int32_t>(amplitude, 0xFFFF);
  state = state * 1664525u + 1013904223u;
  // The low bits of such a generator have short periods, hence the shift. An amplitude of 3 gives
  // a span of 7, and the remainders 0..6 become -3..3.
  return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(2 * a + 1)) - a;
}

constexpr int kPolarityWordsPerCycle = 4;
constexpr int kPolarityPad = 2;  // 32 two-bit slots a row for 30 lines
// Stride of the self-capacitance TX rows, kept even when fewer lines are drive-enabled.
constexpr int kSelfTxRow = 30;

// The word of a polarity row that holds chip line `line`, and the line's
// 2-bit value in it.
int polarity_word(uint16_t line) { return kPolarityWordsPerCycle - 1 - (line + kPolarityPad) / 8; }
uint8_t polarity_value(uint16_t w, uint16_t line) {
  return static_cast<uint8_t>((w >> (2 * ((line + kPolarityPad) % 8))) & 3u);
}

}  // namespace

SimScanEngine::SimScanEngine(SimController& sim) : sim_(sim) {}

// Each call restarts the sequence, even with an unchanged amplitude; seed 0 draws the same
// sequence as seed 1.
void SimScanEngine::set_noise(int32_t amplitude, uint32_t seed) {
  noise_amplitude_ = amplitude;
  noise_state_ = seed != 0 ? seed : 1;
}

void SimScanEngine::set_noise_bands(std::vector<SimNoiseBand> bands, uint32_t seed) {
  bands_ = std::move(bands);
  band_state_ = seed != 0 ? seed : 7;
}

// The two sources keep separate states, so drawing band interference never shifts the sequence of
// the plain noise. Both amplitudes belong to the current frame, and encode must set them before
// the first sample.
int32_t SimScanEngine::noise() {
  return uniform(noise_state_, frame_amplitude_) + uniform(band_state_, band_amplitude_);
}

uint16_t SimScanEngine::scan_frequency_khz() const {
  // The driver's dividers invert the calibration counts (twice the DCO
  // counts at codes 0 and 511): T = NMIN + ndiv (NMAX - NMIN) / 512 is the
  // DCO count of the multiplied frequency F = T x 320 / 2048.
  const uint16_t w = sim_.peek(model_scan(sim_.model()).oscillator);
  const uint32_t ndiv = (w >> 3) & 0x1FF, mdiv = w & 7;
  if (mdiv > 4) return 0;
  const int64_t nmin = 2 * static_cast<int64_t>(sim_.core().dco_count(0));
  const int64_t nmax = 2 * static_cast<int64_t>(sim_.core().dco_count(511));
  // With nmin 4000, nmax 8096 and ndiv 256, t is 4000 + 2048 = 6048 and f is 945; mdiv 1 then
  // halves that to 472. The product comes before the division so that small ndiv steps are not
  // lost.
  const int64_t t = nmin + static_cast<int64_t>(ndiv) * (nmax - nmin) / 512;
  const int64_t f = t * 320 / 2048;
  return static_cast<uint16_t>(std::clamp<int64_t>(f >> mdiv, 0, 0xFFFF));
}

int SimScanEngine::tx_lines() const { return model_scan(sim_.model()).tx_lines; }
int SimScanEngine::rx_lines() const { return model_scan(sim_.model()).rx_lines; }

uint8_t SimScanEngine::drive_value(uint16_t cycle, uint16_t line) const {
  const int word = polarity_word(line);
  return polarity_value(
      sim_.peek(static_cast<uint16_t>(sim_scan::kPolarityRam + cycle * kPolarityWordsPerCycle + word)), line);
}

// Reads the registers anew on each call, so a frame must be sized and filled from one and the same
// layout, as encode does.
SimScanLayout SimScanEngine::layout() const {
  const ModelScan m = model_scan(sim_.model());
  SimScanLayout l;
  l.rx_lines = enabled(sim_, m.sense_words, m.sense_per_word, m.rx_lines);
  const size_t r = l.rx_lines.size();
  if (sim_.model() == SimModel::ZOR400B) {
    const uint16_t w = sim_.peek(sim_scan::kTxCount400B);
    // Six bits can ask for 63 rows, but there are only 31 lines to drive. A word of 0x0C5E means
    // 30 mutual rows, 1 self-capacitance row and 3 background rows, hence 34 x R samples.
    l.cycles = std::min<uint16_t>(w & 0x3F, static_cast<uint16_t>(m.tx_lines));
    l.extra.self_rx = (w >> 6) & 0xF;
    l.extra.background = (w >> 10) & 0x3F;
    for (int i = 0; i < l.cycles; ++i) l.tx_lines.push_back(static_cast<uint8_t>(i));
    l.frame_samples = (l.cycles + l.extra.self_rx + l.extra.background) * r;
    // Must return before the drive-enable words are read: drive_per_word is 0 for this model and
    // enabled divides by it.
    return l;
  }
  l.tx_lines = enabled(sim_, m.drive_words, m.drive_per_word, m.tx_lines);
  const uint16_t control = sim_.peek(sim_scan::kMutualControl);
  l.cycles = control & 0x3F;
  if ((control & 0xF000) == 0xF000) {
    const uint16_t split =
        sim_.peek(sim_.model() == SimModel::ZOR401A ? sim_scan::kSplitScan401A : sim_scan::kSplitScan400A);
    // Otherwise split_from stays kNoSplit, which no 6-bit cycle number reaches, so drives takes
    // the polarity branch throughout.
    if ((split & 0x3F) < l.cycles) l.split_from = split & 0x3F;
  }
  l.extra = extra_;
  l.frame_samples = (l.cycles + l.extra.background) * r;
  if (sim_.model() == SimModel::ZOR401A) {
    // These sizes replace the sum above instead of adding to it, since the self-capacitance blocks
    // sit at fixed offsets from sample 0. The TX block lies last, so its end wins: one TX row
    // gives 748 + 30 = 778 samples.
    if (l.extra.self_rx != 0) l.frame_samples = sim_scan::kSelfRxOffset401A + l.extra.self_rx * r;
    if (l.extra.self_tx != 0) l.frame_samples = sim_scan::kSelfTxOffset401A + l.extra.self_tx * kSelfTxRow;
  }
  return l;
}

void SimScanEngine::set_interference(uint16_t frequency, std::vector<int32_t> per_row, uint16_t tolerance) {
  // The old entry goes first, so a frequency has at most one entry and an empty list amounts to a
  // removal.
  interference_.erase(std::remove_if(interference_.begin(), interference_.end(),
                                     [&](const Interference& i) { return i.frequency == frequency; }),
                      interference_.end());
  if (!per_row.empty()) interference_.push_back({frequency, tolerance, std::move(per_row)});
}

// Where tolerances overlap, the entry set earliest wins and nothing is added up, unlike the noise
// bands. The pointer leads into interference_ and is invalid once set_interference changes the
// list.
const std::vector<int32_t>* SimScanEngine::interference_rows() const {
  if (interference_.empty()) return nullptr;
  const int f = scan_frequency_khz();
  for (const Interference& i : interference_) {
    if (std::abs(f - static_cast<int>(i.frequency)) <= i.tolerance) return &i.per_row;
  }
  return nullptr;
}

void SimScanEngine::set_node_noise(int tx, int rx, int32_t amplitude, uint32_t seed) {
  if (tx < 0 || rx < 0 || tx >= SimPanelImage::kTx || rx >= SimPanelImage::kRx) return;
  if (node_noise_.empty()) node_noise_.assign(static_cast<size_t>(SimPanelImage::kTx) * SimPanelImage::kRx, 0);
  node_noise_[static_cast<size_t>(tx) * SimPanelImage::kRx + rx] = amplitude;
  // All nodes share this generator, so the seed of the latest call governs the noise of those set
  // before as well.
  node_state_ = seed != 0 ? seed : 7;
}

void SimScanEngine::clear_node_noise() { node_noise_.clear(); }

int32_t SimScanEngine::node_noise(int32_t amplitude) {
  node_state_ = node_state_ * 22695477u + 1u;
  const uint32_t span = static_cast<uint32_t>(2 * amplitude + 1);
  return static_cast<int32_t>((node_state_ >> 10) % span) - amplitude;
}

void SimScanEngine::drives(uint16_t cycle, const SimScanLayout& l, double* d) const {
  if (sim_.model() == SimModel::ZOR400B) {
    // One line a cycle, in phase; there is no polarity RAM to read.
    if (cycle < l.tx_lines.size()) d[l.tx_lines[cycle]] = 1.0;
  } else if (cycle >= l.split_from) {
    // A split cycle: its split line alone.
    int q = cycle - l.split_from;
    for (uint8_t i : l.tx_lines) {
      if (i >= l.split_from && q-- == 0) d[i] = 1.0;
    }
  } else {
    // Relies on encode_mutual having filled polarity_ for every cycle of this layout.
    const uint16_t* row = polarity_.data() + static_cast<size_t>(cycle) * kPolarityWordsPerCycle;
    for (uint8_t i : l.tx_lines) {
      if (i >= l.split_from) continue;  // split lines rest during the code
      const int word = polarity_word(i);
      const uint8_t v = word >= 0 ? polarity_value(row[word], i) : drive_value(cycle, i);
      d[i] = v == 2 ? 1.0 : (v == 1 ? -1.0 : 0.0);
    }
  }
  const int a = defects_.short_tx[0], b = defects_.short_tx[1];
  if (a >= 0 && b >= 0 && a < SimPanelImage::kTx && b < SimPanelImage::kTx && a != b) {
    // Opposite drives cancel: +1 and -1 leave both lines at 0, while two equal drives stay as they
    // are.
    if (d[a] != 0 && d[b] != 0) {
      d[a] = d[b] = (d[a] + d[b]) / 2;
    } else {
      // At most one of the two is driven here, so the sum is simply that line's drive, copied to
      // its idle neighbour.
      d[a] = d[b] = d[a] + d[b];
    }
  }
}

bool SimScanEngine::drive_test_row() const {
  if (sim_.model() == SimModel::ZOR400B || polarity_.size() < kPolarityWordsPerCycle) return false;
  return std::all_of(polarity_.begin(), polarity_.begin() + kPolarityWordsPerCycle,
                     [](uint16_t w) { return w == 0xAAAA; });
}

// Each cycle's sums run over the driven lines in chip order for every RX
// line at once (the same additions per line, in the same order, as one line
// at a time), over a coupling image made once per scan.
void SimScanEngine::encode_mutual(const SimScanLayout& l, std::vector<int16_t>& frame) {
  constexpr int kTx = SimPanelImage::kTx, kRx = SimPanelImage::kRx;
  const int lines = tx_lines();
  const int rx = rx_lines();
  // The polarity rows of this scan, read as one step.
  polarity_.assign(sim_.model() == SimModel::ZOR400B ? 0 : static_cast<size_t>(l.cycles) * kPolarityWordsPerCycle, 0);
  if (!polarity_.empty()) sim_.peek_words(sim_scan::kPolarityRam, polarity_.data(), polarity_.size());
  scan_code_.assign(static_cast<size_t>(l.cycles) * kTx, 0.0);
  bool driven = false;
  for (uint16_t cycle = 0; cycle < l.cycles; ++cycle) {
    double* d = scan_code_.data() + static_cast<size_t>(cycle) * kTx;
    drives(cycle, l, d);
    for (int i = 0; i < kTx; ++i) driven = driven || d[i] != 0;
  }
  // The panel's code: the last scan that drove with the polarity image.
  if (driven && !drive_test_row()) {
    // Kept across scans because node noise is encoded through it even when nothing is driven. A
    // drive test or an undriven scan must therefore not overwrite it.
    code_ = scan_code_;
    code_cycles_ = l.cycles;
  }
  const std::vector<int32_t>& n = node_draw_;
  double gain = 1.0;
  if (!receiver_gain_.empty()) {
    const uint16_t select = sim_.peek(sim_.model() == SimModel::ZOR401A ? 0x602C : 0x6027);
    const size_t code = (select >> 3) & 7u;
    if (code < receiver_gain_.size()) gain = receiver_gain_[code];
  }
  coupling_.assign(static_cast<size_t>(kTx) * kRx, 0.0);
  for (int i = 0; i < lines; ++i) {
    for (int c = 0; c < rx; ++c) {
      // An unset defect is -1 and never equals a line index, so it needs no test of its own.
      const bool none =
          i == defects_.open_tx || c == defects_.open_rx || (i == defects_.dead_tx && c == defects_.dead_rx);
      coupling_[static_cast<size_t>(i) * kRx + c] = none ? 0 : gain * panel_.mutual[i][c];
    }
  }
  const int ra = defects_.short_rx[0], rb = defects_.short_rx[1];
  const bool rx_short = ra >= 0 && rb >= 0 && ra < rx && rb < rx && ra != rb;
  const auto sensed = [&](int c) {
    return std::find(l.rx_lines.begin(), l.rx_lines.end(), static_cast<uint8_t>(c)) != l.rx_lines.end();
  };
  const std::vector<int32_t>* interference = interference_rows();
  size_t at = 0;
  for (uint16_t cycle = 0; cycle < l.cycles; ++cycle) {
    const int64_t ambient = interference != nullptr && cycle < interference->size() ? (*interference)[cycle] : 0;
    double s[kRx] = {};
    const double* d = scan_code_.data() + static_cast<size_t>(cycle) * kTx;
    for (int i = 0; i < lines; ++i) {
      if (d[i] == 0) continue;
      const double di = d[i];
      const double* g = coupling_.data() + static_cast<size_t>(i) * kRx;
      // Blocks of eight RX lines, up to the last one there is.
      for (int b = 0; b < rx; b += 8) {
        // For 22 RX lines the last block runs to column 23. That stays inside the 32 columns, and
        // the extra ones hold zero coupling.
        for (int c = b; c < b + 8; ++c) s[c] += di * g[c];
      }
    }
    // Rows past the remembered code get no node noise. This term bypasses coupling_, so neither
    // the receiver gain nor an open line or dead node alters it.
    if (!n.empty() && cycle < code_cycles_) {
      const double* k = code_.data() + static_cast<size_t>(cycle) * kTx;
      for (int i = 0; i < lines; ++i) {
        const double ki = k[i];
        const int32_t* row = n.data() + static_cast<size_t>(i) * kRx;
        for (int c = 0; c < kRx; ++c) s[c] += ki * row[c];
      }
    }
    if (rx_short) {
      const bool sa = sensed(ra), sb = sensed(rb);
      const double both = s[ra] + s[rb];
      if (sa && sb) {
        // Sums of 100 and 40 read 70 on each line when both are sensed, but 140 on the one line
        // when the other is not.
        s[ra] = s[rb] = both / 2;
      } else {
        s[ra] = s[rb] = both;
      }
    }
    // Saturation comes once, after all terms are added, so a large signal and an opposite offset
    // can still cancel.
    for (uint8_t c : l.rx_lines) frame[at++] = sat16(sim_scan::round_half_away(s[c]) + offset_ + ambient + noise());
  }
}

std::vector<int16_t> SimScanEngine::encode() {
  const SimScanLayout l = layout();
  frame_amplitude_ = noise_amplitude_;
  int64_t band = 0;
  if (!bands_.empty()) {
    const uint16_t f = scan_frequency_khz();
    for (const SimNoiseBand& b : bands_) {
      // Summed in 64 bits and capped below. At 1050, the bands 900..1100 of amplitude 300 and
      // 1000..1200 of amplitude 200 give 500.
      if (f >= b.lo_khz && f <= b.hi_khz && b.amplitude > 0) band += b.amplitude;
    }
  }
  band_amplitude_ = static_cast<int32_t>(std::min<int64_t>(band, INT32_MAX));
  // Node noise of this frame, drawn once per node.
  node_draw_.clear();
  if (!node_noise_.empty()) {
    node_draw_.assign(node_noise_.size(), 0);
    for (size_t k = 0; k < node_draw_.size(); ++k) {
      // One draw serves all cycles of the frame; weighted by the code in each row, it decodes back
      // to its own node. Drawing per cycle would spread it over other nodes.
      node_draw_[k] = node_noise_[k] != 0 ? node_noise(node_noise_[k]) : 0;
    }
  }
  // Zero fill matters on ZOR401A, where samples between the blocks and the unused ends of TX rows
  // are never written.
  std::vector<int16_t> frame(l.frame_samples, 0);
  size_t at = 0;
  const auto rx_row = [&](const int32_t* per_line) {
    for (uint8_t c : l.rx_lines) frame[at++] = sat16(static_cast<int64_t>(per_line[c]) + noise());
  };
  // Every model's mutual rows see the panel's defects, node noise and row
  // interference; ZOR400B's code is one line a cycle.
  encode_mutual(l, frame);
  // encode_mutual counts with its own index, so the position is set here for the rows that follow.
  at = static_cast<size_t>(l.cycles) * l.rx_lines.size();
  if (sim_.model() == SimModel::ZOR400B) {
    // Without drive, ZOR400B scans its background rows in the TX lines'
    // slots: row p picks up the noise of line p's nodes and the interference
    // of that row.
    const std::vector<int32_t>* interference = interference_rows();
    for (uint16_t p = 0; p < l.extra.background; ++p) {
      const int64_t ambient = interference != nullptr && p < interference->size() ? (*interference)[p] : 0;
      for (uint8_t c : l.rx_lines) {
        // The background count can reach 63, beyond the 31 lines that have node noise.
        const int64_t node = !node_draw_.empty() && p < SimPanelImage::kTx
                                 ? node_draw_[static_cast<size_t>(p) * SimPanelImage::kRx + c]
                                 : 0;
        frame[at++] = sat16(static_cast<int64_t>(panel_.background[c]) + ambient + node + noise());
      }
    }
  } else {
    for (uint16_t p = 0; p < l.extra.background; ++p) rx_row(panel_.background);
  }
  if (sim_.model() == SimModel::ZOR400B) {
    for (uint16_t p = 0; p < l.extra.self_rx; ++p) rx_row(panel_.self_rx);
    return frame;
  }
  if (sim_.model() == SimModel::ZOR401A) {
    if (l.extra.self_rx != 0) {
      at = sim_scan::kSelfRxOffset401A;
      for (uint16_t p = 0; p < l.extra.self_rx; ++p) rx_row(panel_.self_rx);
    }
    if (l.extra.self_tx != 0) {
      at = sim_scan::kSelfTxOffset401A;
      for (uint16_t p = 0; p < l.extra.self_tx; ++p) {
        size_t k = 0;
        for (uint8_t i : l.tx_lines) frame[at + k++] = sat16(static_cast<int64_t>(panel_.self_tx[i]) + noise());
        at += kSelfTxRow;
      }
    }
  }
  return frame;
}

std::vector<int16_t> SimScanEngine::scan() {
  std::vector<int16_t> frame = encode();
  const uint16_t base = model_scan(sim_.model()).buffer_a;
  for (size_t k = 0; k < frame.size(); ++k) {
    sim_.poke(static_cast<uint16_t>(base + k), static_cast<uint16_t>(frame[k]));
  }
  // Raised only after the last sample is stored, so that a reader who waits for the bit finds the
  // whole frame.
  sim_.raise_status(sim_reg::kStatusReadyA);
  return frame;
}
