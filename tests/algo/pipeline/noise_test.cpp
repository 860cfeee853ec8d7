// Touches under noise on the reference 16 x 28 panel and on a 15 x 27 one:
// a noisy sample neither hides, moves nor invents a touch. Each case runs
// the same contacts twice, with and without the noise under test, on the same
// seeded background noise, and compares the touches frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "road_rig.h"

namespace {

struct Panel {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // of config/reference.toml
  int tx, rx;
};

const Panel kPanels[] = {
    {"Reference16x28", {}, 16, 28},
    {"Panel15x27",
     {{"numTxLine = 16", "numTxLine = 15"},
      {"numRxLine = 28", "numRxLine = 27"},
      {"numRxLineNoiseSensing = 28", "numRxLineNoiseSensing = 27"},
      {"numTxPixel = 1024", "numTxPixel = 960"},
      {"numRxPixel = 1792", "numRxPixel = 1728"}},
     15,
     27},
};

// One or two samples of a spike: (col, row, counts); the column and row
// count back from the far edge when negative.
struct Sample {
  int col, row;
  double peak;
};

struct SpikeCase {
  std::string name;
  std::vector<Sample> samples;
};

struct PanelSpike {
  const Panel* panel;
  SpikeCase spike;
};

void PrintTo(const PanelSpike& c, std::ostream* os) { *os << c.panel->name << "_" << c.spike.name; }

std::vector<SynthBlob> spike_blobs(const Panel& p, const SpikeCase& c) {
  std::vector<SynthBlob> out;
  for (const Sample& s : c.samples)
    out.push_back(synth_spike(s.col < 0 ? p.rx + s.col : s.col, s.row < 0 ? p.tx + s.row : s.row, s.peak));
  return out;
}

constexpr double kFingerX = 8.3, kFingerY = 6.6;
// A tenth of a pitch: the spike still reaches the baseline, which may move
// the rest of the image by a count.
constexpr double kSamePlacePx = 6.4;

class NoisySpikes : public ::testing::TestWithParam<PanelSpike> {};

// Light, medium and firm fingers beside one spike of about twice their peak
// and beside small spikes ten or more lines away: the finger is reported in
// every frame, alone, exactly where it is reported without the spike.
TEST_P(NoisySpikes, NeitherHideNorMoveAFinger) {
  const Panel& p = *GetParam().panel;
  const std::vector<SynthBlob> spike = spike_blobs(p, GetParam().spike);
  for (const double peak : {139.0, 200.0, 278.0, 400.0}) {
    Road plain, spiked;
    ASSERT_TRUE(plain.open(p.edits)) << plain.error();
    ASSERT_TRUE(spiked.open(p.edits)) << spiked.error();
    plain.settle();
    spiked.settle();
    const SynthBlob finger = synth_finger(kFingerX, kFingerY, peak, 0.8);
    for (int i = 0; i < 8; ++i) {
      std::vector<SynthBlob> blobs = {finger};
      const RoadFrame want = plain.step(blobs);
      // The spike comes with the third frame and stays.
      if (i >= 2) blobs.insert(blobs.end(), spike.begin(), spike.end());
      const RoadFrame& got = spiked.step(blobs);
      const std::string when = "finger of " + std::to_string(static_cast<int>(peak)) + ", frame " + std::to_string(i);
      ASSERT_EQ(want.points.size(), 1u) << when << " without the spike";
      ASSERT_EQ(got.points.size(), 1u) << when;
      EXPECT_NEAR(got.points[0].x, want.points[0].x, kSamePlacePx) << when;
      EXPECT_NEAR(got.points[0].y, want.points[0].y, kSamePlacePx) << when;
    }
  }
}

std::vector<PanelSpike> noisy_spike_cases() {
  const std::vector<SpikeCase> spikes = {
      // About twice the finger: one pixel far away, near, on an edge, in a corner.
      {"OnePixel250_Far", {{22, 12, 250}}},
      {"OnePixel380_Far", {{22, 12, 380}}},
      {"OnePixel530_Far", {{22, 12, 530}}},
      {"OnePixel800_FourLinesAway", {{12, 6, 800}}},
      {"OnePixel530_RightLine", {{-1, 3, 530}}},
      {"OnePixel530_TopLine", {{15, 0, 530}}},
      {"OnePixel530_Corner", {{-1, -1, 530}}},
      {"TwoPixels530_Far", {{22, 12, 530}, {23, 12, 420}}},
      {"TwoPixels530_BottomLine", {{18, -1, 530}, {19, -1, 420}}},
      {"TwoDiagonalPixels530_Far", {{22, 11, 530}, {23, 12, 420}}},
      // Small spikes ten or more lines away.
      {"OnePixel50_Far", {{-2, 12, 50}}},
      {"OnePixel80_Far", {{-2, 12, 80}}},
      {"OnePixel110_Far", {{-2, 12, 110}}},
      {"OnePixel120_FarCorner", {{-1, 0, 120}}},
  };
  std::vector<PanelSpike> out;
  for (const Panel& p : kPanels)
    for (const SpikeCase& s : spikes) out.push_back({&p, s});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, NoisySpikes, ::testing::ValuesIn(noisy_spike_cases()), [](const auto& info) {
  return std::string(info.param.panel->name) + "_" + info.param.spike.name;
});

}  // namespace
