// The scan engine of the simulated controller (see sim_scan.h).
#include "sim_scan.h"

#include <algorithm>
#include <cstdlib>

#include "sim_core.h"

namespace {

struct ModelScan {
  uint16_t sense_words;  // two enable words
  int sense_per_word;
  uint16_t drive_words;  // 0: none (one line per cycle)
  int drive_per_word;
  int tx_lines;
  int rx_lines;
  uint16_t buffer_a;
};

ModelScan model_scan(SimModel m) {
  switch (m) {
    case SimModel::ZOR400A: return {0x6021, 11, 0x601F, 15, 30, 22, 0x0000};
    case SimModel::ZOR401A: return {0x6024, 11, 0x6022, 15, 30, 22, 0x0000};
    case SimModel::ZOR400B:
    default: return {0x6017, 16, 0, 0, 31, 32, 0x0400};
  }
}

std::vector<uint8_t> enabled(const SimController& sim, uint16_t words, int per_word, int lines) {
  std::vector<uint8_t> out;
  for (int i = 0; i < lines; ++i) {
    const uint16_t w = sim.peek(static_cast<uint16_t>(words + i / per_word));
    if ((w >> (i % per_word)) & 1u) out.push_back(static_cast<uint8_t>(i));
  }
  return out;
}

int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

constexpr int kPolarityWordsPerCycle = 4;
constexpr int kPolarityPad = 2;  // 32 two-bit slots a row for 30 lines
constexpr int kSelfTxRow = 30;

}  // namespace

SimScanEngine::SimScanEngine(SimController& sim) : sim_(sim) {}

void SimScanEngine::set_noise(int32_t amplitude, uint32_t seed) {
  noise_amplitude_ = amplitude;
  noise_state_ = seed != 0 ? seed : 1;
}

int32_t SimScanEngine::noise() {
  if (noise_amplitude_ == 0) return 0;
  noise_state_ = noise_state_ * 1664525u + 1013904223u;
  const uint32_t span = static_cast<uint32_t>(2 * noise_amplitude_ + 1);
  return static_cast<int32_t>((noise_state_ >> 8) % span) - noise_amplitude_;
}

int SimScanEngine::tx_lines() const { return model_scan(sim_.model()).tx_lines; }
int SimScanEngine::rx_lines() const { return model_scan(sim_.model()).rx_lines; }

uint8_t SimScanEngine::drive_value(uint16_t cycle, uint16_t line) const {
  const int slot = line + kPolarityPad;  // counted from the least significant end of the row
  const int word = kPolarityWordsPerCycle - 1 - slot / 8;
  const uint16_t w = sim_.peek(static_cast<uint16_t>(sim_scan::kPolarityRam + cycle * kPolarityWordsPerCycle + word));
  return static_cast<uint8_t>((w >> (2 * (slot % 8))) & 3u);
}

SimScanLayout SimScanEngine::layout() const {
  const ModelScan m = model_scan(sim_.model());
  SimScanLayout l;
  l.rx_lines = enabled(sim_, m.sense_words, m.sense_per_word, m.rx_lines);
  const size_t r = l.rx_lines.size();
  if (sim_.model() == SimModel::ZOR400B) {
    const uint16_t w = sim_.peek(sim_scan::kTxCount400B);
    l.cycles = std::min<uint16_t>(w & 0x3F, static_cast<uint16_t>(m.tx_lines));
    l.extra.self_rx = (w >> 6) & 0xF;
    l.extra.background = (w >> 10) & 0x3F;
    for (int i = 0; i < l.cycles; ++i) l.tx_lines.push_back(static_cast<uint8_t>(i));
    l.frame_samples = (l.cycles + l.extra.self_rx + l.extra.background) * r;
    return l;
  }
  l.tx_lines = enabled(sim_, m.drive_words, m.drive_per_word, m.tx_lines);
  l.cycles = sim_.peek(sim_scan::kMutualControl) & 0x3F;
  l.extra = extra_;
  l.frame_samples = (l.cycles + l.extra.background) * r;
  if (sim_.model() == SimModel::ZOR401A) {
    if (l.extra.self_rx != 0) l.frame_samples = sim_scan::kSelfRxOffset401A + l.extra.self_rx * r;
    if (l.extra.self_tx != 0) l.frame_samples = sim_scan::kSelfTxOffset401A + l.extra.self_tx * kSelfTxRow;
  }
  return l;
}

void SimScanEngine::set_interference(uint16_t frequency, std::vector<int32_t> per_row, uint16_t tolerance) {
  interference_.erase(std::remove_if(interference_.begin(), interference_.end(),
                                     [&](const Interference& i) { return i.frequency == frequency; }),
                      interference_.end());
  if (!per_row.empty()) interference_.push_back({frequency, tolerance, std::move(per_row)});
}

uint16_t SimScanEngine::mutual_frequency() const {
  const uint16_t w = sim_.peek(sim_scan::kFrequency);
  static constexpr int kMultiplier[8] = {1, 2, 4, 8, 16, 1, 1, 1};
  // The count register holds half the oscillator's count.
  const int64_t count = 2 * static_cast<int64_t>(sim_.core().dco_count((w >> 3) & 0x1FF));
  return static_cast<uint16_t>(std::min<int64_t>(count * 320 / (2048 * kMultiplier[w & 7]), 0xFFFF));
}

std::vector<int16_t> SimScanEngine::encode() {
  const SimScanLayout l = layout();
  std::vector<int16_t> frame(l.frame_samples, 0);
  const std::vector<int32_t>* interference = nullptr;
  if (!interference_.empty() && sim_.model() != SimModel::ZOR400B) {
    const int f = mutual_frequency();
    for (const Interference& i : interference_) {
      if (std::abs(f - static_cast<int>(i.frequency)) <= i.tolerance) interference = &i.per_row;
    }
  }
  const auto ambient = [&](uint16_t cycle) -> int64_t {
    return interference != nullptr && cycle < interference->size() ? (*interference)[cycle] : 0;
  };
  size_t at = 0;
  const auto rx_row = [&](const int32_t* per_line) {
    for (uint8_t c : l.rx_lines) frame[at++] = sat16(static_cast<int64_t>(per_line[c]) + noise());
  };
  const bool multi = sim_.model() != SimModel::ZOR400B;
  for (uint16_t cycle = 0; cycle < l.cycles; ++cycle) {
    for (uint8_t c : l.rx_lines) {
      int64_t sum = 0;
      if (multi) {
        for (uint8_t i : l.tx_lines) {
          const uint8_t d = drive_value(cycle, i);
          if (d == 2) sum += panel_.mutual[i][c];
          if (d == 1) sum -= panel_.mutual[i][c];
        }
      } else {
        sum = panel_.mutual[cycle][c];
      }
      frame[at++] = sat16(sum + ambient(cycle) + noise());
    }
  }
  for (uint16_t p = 0; p < l.extra.background; ++p) rx_row(panel_.background);
  if (!multi) {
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
  sim_.raise_status(sim_reg::kStatusReadyA);
  return frame;
}
