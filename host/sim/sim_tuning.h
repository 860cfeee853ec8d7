// The analog settings a tuning sweep moves, as the simulated controller
// feels them: each tuned register adds a term to the capacitance image
// before encoding, with a per-group optimum set by a knob, so the decoded
// group averages carry it. Terms are additive and independent of each
// other. With d the distance of a setting from its optimum (in steps):
//
//   TX phase of a TX phase group     +S x |d|  on the group's TX lines   (best: minimum)
//   correlation phase of an RX group +S x |d|  on the group's RX lines   (second half: the split TX lines)
//   offset phase of an offset block  -S x |d|  on the block's RX lines   (best: maximum)
//   split offset phase               -S x |d|  on the split TX lines
//   LNA offset of an RX line         +K x (o - o*) on the line           (best: |average| minimum)
//
//   SimTuningKnobs k;
//   k.tx_phase = {5, 9, 12, -1, -1};    // -1: the group adds nothing
//   panel.set_tuning(k);
//
// ZOR401A: TX phase 0x6037.., correlation phase 0x603F.., split phase
// 0x603B, split scan 0x603E, the LNA offset as on ZOR400A; the
// self-capacitance samples from the coarse DAC (analog 57) and the fine DACs
// (bits 8-11 of analog base(j) + 3).
//
// ZOR400A addresses: TX phase 0x6031.. (bits 0-4, groups ending at TX lines
// 6, 14, 22, 29), correlation phase 0x6039.. (bits 0-6, second half bits
// 8-14; RX groups ending at 5, 10, 15, 21), the offset waveform image at
// 0x2200 (block 0 in the low bytes, block 1 in the high bytes; blocks end
// at RX lines 10 and 21), split phase 0x6035, split scan 0x6038 (bit 8 split
// routing, bits 0-5 the first split TX line), LNA offset in bits 0-4 of
// each RX line's analog register 68 + 4 (i mod 11) + 64 (i / 11), analog
// 256 writing all lines.
//
// ZOR400B: the TX phase term only, its groups as the TX phase words at
// 0x6028.. size them (bits 8-10, delay bits 0-4) and a fifth group of the
// remaining lines with its delay at 0x602C.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim_controller.h"
#include "sim_scan.h"

struct SimTuningKnobs {
  int32_t counts_per_step = 8;       // S
  int32_t lna_counts_per_step = 40;  // K
  std::array<int16_t, 5> tx_phase{-1, -1, -1, -1, -1};
  std::array<int16_t, 4> corr_phase{-1, -1, -1, -1};
  std::array<int16_t, 4> corr_phase_b{-1, -1, -1, -1};
  std::array<int16_t, 2> offset_phase{-100, -100};  // -16 .. 15; below -16: none
  int16_t split_phase = -1;
  std::array<int16_t, 32> lna_offset{};  // per RX line; -1: none
  // ZOR401A's self-capacitance samples: C - Kc x coarse + Kf x fine, the
  // fine DAC of the RX channel (a row's TX line: of its sensing channel).
  bool self_cap = false;
  int32_t coarse_counts = 400;        // Kc
  int32_t fine_counts = 30;           // Kf
  std::array<int32_t, 32> self_rx{};  // C per RX channel
  std::array<int32_t, 30> self_tx{};  // C per TX line
  SimTuningKnobs() { lna_offset.fill(-1); }
};

class SimTuning {
 public:
  explicit SimTuning(SimController& sim);
  ~SimTuning();
  SimTuning(const SimTuning&) = delete;
  SimTuning& operator=(const SimTuning&) = delete;

  void set_knobs(const SimTuningKnobs& k);
  // Adds the terms to the first tx x rx nodes of the image.
  void apply(SimPanelImage& img, int tx, int rx);
  // The offset phase (-16 .. 15) of a block as the image at 0x2200 holds it;
  // -100 for a flat block (amplitude 0).
  int16_t offset_phase(int block) const;
  // The LNA offset of an RX line as last written.
  int16_t lna_offset(int line) const;
  // ZOR401A's self-capacitance DACs as last written.
  uint8_t coarse_dac() const;
  uint8_t fine_dac(int channel) const;
  // ZOR401A's self-capacitance phases as the last single-shot scan found
  // them: correlation phase (0x6043.. bits 0-6), TX phase (0x6037.. bits
  // 11-15) and the offset phase of each block of the image at 0x2220.
  struct SelfPhases {
    std::array<int16_t, 4> cor{};
    std::array<int16_t, 4> tx{};
    std::array<int16_t, 2> offset{};
  };
  SelfPhases self_phases() const;

 private:
  void apply_400b(SimPanelImage& img, int tx, int rx);
  void apply_self(SimPanelImage& img, int tx, int rx);
  int16_t image_phase(uint16_t image, int block) const;

  SimController& sim_;
  mutable std::mutex m_;
  SimTuningKnobs k_;
  std::array<int16_t, 32> lna_{};
  uint8_t coarse_ = 0;
  std::array<uint8_t, 32> fine_{};
  SelfPhases self_phases_{};
  bool hooked_ = false;
};
