// The simulated controller's scan engine: one raw frame per scan from the
// virtual panel's capacitance image, laid out as the controller delivers it,
// driven by what the driver wrote into the controller's registers.
//
//   SimScanEngine scan(sim);
//   scan.panel().mutual_at(tx, rx) = 120;   // signal of one node
//   scan.scan();                            // raw frame into buffer A, ready A raised
//
// ZOR400A and ZOR401A drive several TX lines per cycle: cycle r drives chip
// TX line i with the 2-bit value of row r of the polarity RAM (0x2000, four
// words a row, word 0 most significant, line i at bits 2(i + 2)): 2 in
// phase (+1), 1 inverted (-1), 3 or 0 not at all. A cycle measures, per RX
// line c,
//
//   raw[r][c] = sat16(sum_i d(r, i) * G[i][c] + noise)
//
// for the T cycles the mutual control word (0x601A: T in bits 0..5) asks
// for. Rows hold the sense-enabled RX lines in chip order; TX lines take
// part only when drive-enabled. After the T rows come the background rows
// (R values each), and on ZOR401A the self-capacitance RX rows at sample
// 726 and the self-capacitance TX rows (30 values, the drive-enabled lines
// packed in chip order) at sample 748.
//
// Split scanning (0x601A bits 12..15 all set, the split register 0x6038 on
// ZOR400A and 0x603E on ZOR401A giving the first split TX line s in bits
// 0..5): the drive-enabled TX lines from chip line s on are the split lines.
// The code cycles 0 .. s-1 drive the other lines from the polarity RAM and
// leave the split lines idle; each later cycle s + q drives the q-th split
// line alone, in phase, whatever the RAM holds for it. A split start not
// below the cycle count scans as without split.
//
// Every sample carries uniform noise of the set amplitude and the
// interference of the noise bands the scan frequency lies in.
//
// ZOR400B drives one TX line per cycle: row r is TX line r alone, in phase,
// with the same defects, node noise and row interference; its TX
// count register (0x6010) gives the mutual rows (bits 0..5), the
// self-capacitance rows (bits 6..9) and the background rows (bits 10..15);
// the frame holds the mutual, background and self-capacitance rows, R
// values each, in that order.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "sim_controller.h"

namespace sim_scan {
// std::llround for the sums of the simulator (half away from zero), without
// the library call: exact for |x| < 2^52, the library beyond.
inline long long round_half_away(double x) {
  if (!(x < 4503599627370496.0 && x > -4503599627370496.0)) return std::llround(x);
  const long long t = static_cast<long long>(x);
  const double f = x - static_cast<double>(t);
  return t + (f >= 0.5) - (f <= -0.5);
}

inline constexpr uint16_t kPolarityRam = 0x2000;
inline constexpr uint16_t kMutualControl = 0x601A;  // ZOR400A, ZOR401A
inline constexpr uint16_t kSplitScan400A = 0x6038;
inline constexpr uint16_t kSplitScan401A = 0x603E;
inline constexpr uint16_t kTxCount400B = 0x6010;
inline constexpr uint16_t kSelfRxOffset401A = 726;
inline constexpr uint16_t kSelfTxOffset401A = 748;
}  // namespace sim_scan

// Interference the panel picks up at scan frequencies lo .. hi (kHz), as a
// charger or a display injects it: uniform in [-amplitude, amplitude] on
// every sample of a scan at such a frequency. A driven row carries it on top
// of its signal; what the receivers measure without drive (background rows,
// every row of a noise-sensing scan) is this interference alone. Bands that
// overlap add up.
struct SimNoiseBand {
  uint16_t lo_khz;
  uint16_t hi_khz;
  int32_t amplitude;
};

// The virtual panel's image, by chip line.
struct SimPanelImage {
  static constexpr int kTx = 31;
  static constexpr int kRx = 32;
  int32_t mutual[kTx][kRx] = {};
  int32_t background[kRx] = {};
  int32_t self_rx[kRx] = {};
  int32_t self_tx[kTx] = {};
  int32_t& mutual_at(int tx, int rx) { return mutual[tx][rx]; }
};

// Rows the ZOR400A/ZOR401A frame carries beyond the mutual rows (set by the
// scan set-up the driver programs; given here per frame).
struct SimExtraRows {
  uint16_t background = 0;
  uint16_t self_rx = 0;
  uint16_t self_tx = 0;
};

// Panel faults as the scan sees them, by chip line (-1: none).
//   open TX / RX line: it couples to nothing;
//   TX-TX short: a driven line drives the idle one with it, two driven lines
//     both carry the mean of their drives;
//   RX-RX short: a line sensed alone collects the charge of both, two sensed
//     lines share it;
//   dead node: its coupling is 0.
struct SimDefects {
  int open_tx = -1;
  int open_rx = -1;
  int short_tx[2] = {-1, -1};
  int short_rx[2] = {-1, -1};
  int dead_tx = -1;
  int dead_rx = -1;
};

struct SimScanLayout {
  std::vector<uint8_t> rx_lines;   // sense-enabled RX lines, chip order
  std::vector<uint8_t> tx_lines;   // drive-enabled TX lines, chip order
  uint16_t cycles = 0;             // mutual rows
  uint16_t split_from = kNoSplit;  // first split cycle and chip TX line
  static constexpr uint16_t kNoSplit = 0xFFFF;
  SimExtraRows extra;
  size_t frame_samples = 0;
};

class SimScanEngine {
 public:
  explicit SimScanEngine(SimController& sim);

  SimPanelImage& panel() { return panel_; }
  // Noise added to every sample: uniform in [-amplitude, amplitude], from a
  // fixed seed so that runs repeat.
  void set_noise(int32_t amplitude, uint32_t seed = 1);
  void set_extra_rows(SimExtraRows rows) { extra_ = rows; }
  // The panel's noise bands (replacing those set before; empty: none), drawn
  // from their own generator, seeded here, so that runs repeat.
  void set_noise_bands(std::vector<SimNoiseBand> bands, uint32_t seed = 7);
  // The mutual scan frequency the oscillator word asks for, in kHz (0 for
  // none), as the oscillator calibrated against the simulated DCO runs.
  uint16_t scan_frequency_khz() const;
  // Interference at one mutual scan frequency (tenths of a kHz): while the
  // programmed frequency lies within `tolerance` of it, every sample of
  // mutual row r gets per_row[r] added (rows beyond the list get 0). An
  // empty list removes the entry.
  void set_interference(uint16_t frequency, std::vector<int32_t> per_row, uint16_t tolerance = 5);
  // Counts every mutual sample carries whatever the drive (the receiver's
  // own offset).
  void set_offset(int32_t counts) { offset_ = counts; }
  void set_defects(const SimDefects& d) { defects_ = d; }
  // Receiver gain by the mutual gain-select code (bits 3..5 of 0x6027 on
  // ZOR400A, 0x602C on ZOR401A): every node's coupling is multiplied by
  // per_code[code] (codes beyond the list: 1). Empty, the default: unity.
  void set_receiver_gain(std::vector<double> per_code) { receiver_gain_ = std::move(per_code); }
  // Noise of one node: uniform in [-amplitude, amplitude] per frame, from
  // its own seeded generator. It enters the frame through the panel's
  // multi-drive code (the last one scanned), so that it stands at that node
  // once decoded, even in scans without drive.
  void set_node_noise(int tx, int rx, int32_t amplitude, uint32_t seed = 7);
  void clear_node_noise();

  // What the registers ask for now.
  SimScanLayout layout() const;
  // The raw frame of one scan, without storing it.
  std::vector<int16_t> encode();
  // One scan: the frame into buffer A and the ready-A status bit raised.
  std::vector<int16_t> scan();

  // The 2-bit drive value of chip TX line `line` in cycle `cycle`.
  uint8_t drive_value(uint16_t cycle, uint16_t line) const;

 private:
  // Uniform noise and band interference of one sample.
  int32_t noise();
  int32_t node_noise(int32_t amplitude);
  // The interference rows of the programmed frequency, or null.
  const std::vector<int32_t>* interference_rows() const;
  // Drive of every chip TX line in a cycle (+1, -1, 0) into d (kTx
  // values, zero on entry), from the polarity rows read for this scan, the
  // TX short applied.
  void drives(uint16_t cycle, const SimScanLayout& l, double* d) const;
  // Row 0 of the polarity RAM read for this scan is the drive test's (every
  // slot in phase).
  bool drive_test_row() const;
  void encode_mutual(const SimScanLayout& l, std::vector<int16_t>& frame);
  int tx_lines() const;
  int rx_lines() const;

  SimController& sim_;
  SimPanelImage panel_;
  SimExtraRows extra_;
  struct Interference {
    uint16_t frequency;
    uint16_t tolerance;
    std::vector<int32_t> per_row;
  };
  std::vector<Interference> interference_;
  int32_t noise_amplitude_ = 0;
  int32_t frame_amplitude_ = 0;
  uint32_t noise_state_ = 1;
  std::vector<SimNoiseBand> bands_;
  int32_t band_amplitude_ = 0;  // of the frame being encoded
  uint32_t band_state_ = 7;
  int32_t offset_ = 0;
  std::vector<double> receiver_gain_;
  SimDefects defects_;
  std::vector<int32_t> node_noise_;  // kTx x kRx amplitudes, empty: none
  uint32_t node_state_ = 7;
  // The last multi-drive code, kTx drives a cycle, and its cycles.
  std::vector<double> code_;
  uint16_t code_cycles_ = 0;
  // Work of one scan: the polarity rows, the drives of every cycle and the
  // coupling of every node (kTx x kRx), kept so that a scan allocates
  // nothing once they have their size.
  std::vector<uint16_t> polarity_;
  std::vector<double> scan_code_;
  std::vector<double> coupling_;
  std::vector<int32_t> node_draw_;  // this frame's node noise, by node
};
