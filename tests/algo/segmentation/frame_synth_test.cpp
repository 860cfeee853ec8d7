// The frame synthesizer that the algorithm tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "frame_synth.h"

namespace {

TEST(FrameSynth, LayoutBaselineNoiseAndDrift) {
  const SynthPanel panel{4, 6, 2};
  const std::vector<SynthBlob> finger = {synth_finger(2.0, 1.0, 500)};
  const std::vector<int16_t> delta = synth_delta(panel, finger);
  ASSERT_EQ(delta.size(), 24u);
  EXPECT_EQ(delta[1 * 6 + 2], 500);  // row 1, column 2 holds the centre
  EXPECT_EQ(std::max_element(delta.begin(), delta.end()) - delta.begin(), 8);
  EXPECT_EQ(delta[1 * 6 + 1], delta[1 * 6 + 3]);  // symmetric around the centre

  const std::vector<int16_t> raw = synth_raw(panel, finger, {}, 2000, -1);
  ASSERT_EQ(raw.size(), 36u);  // background rows follow the panel rows
  EXPECT_EQ(raw[8], 1500);
  EXPECT_EQ(raw[4 * 6], 2000);

  SynthNoise noise;
  noise.sigma = 5;
  noise.seed = 42;
  EXPECT_EQ(synth_delta(panel, {}, noise), synth_delta(panel, {}, noise));
  noise.seed = 43;
  const std::vector<int16_t> other = synth_delta(panel, {}, noise);
  noise.seed = 42;
  EXPECT_NE(synth_delta(panel, {}, noise), other);

  SynthNoise drift;
  drift.offset = 10;
  drift.slopeX = 2;
  drift.slopeY = -3;
  const std::vector<int16_t> d = synth_delta(panel, {}, drift);
  EXPECT_EQ(d[0], 10);
  EXPECT_EQ(d[5], 20);
  EXPECT_EQ(d[3 * 6], 1);
  EXPECT_EQ(synth_to_q4(d)[5], 320);

  // Saturation instead of wrapping.
  EXPECT_EQ(synth_delta(panel, {synth_finger(0, 0, 1e6)})[0], 32767);
  // A palm is flat on top, a water drop is narrow.
  const std::vector<int16_t> palm = synth_delta(SynthPanel{16, 16}, {synth_palm(8, 8, 600, 4)});
  EXPECT_GT(palm[8 * 16 + 10], 550);
  const std::vector<int16_t> drop = synth_delta(panel, {synth_water_drop(2, 1, -300)});
  EXPECT_EQ(drop[8], -300);
  EXPECT_GT(drop[9], -40);
}

TEST(FrameSynth, ElongatedContactTurnsWithItsAngle) {
  const SynthPanel panel{12, 12};
  // Turned by a right angle, the long axis runs along the rows.
  SynthBlob upright;
  upright.x = 6;
  upright.y = 5;
  upright.peak = 1000;
  upright.sigmaX = 1.0;
  upright.sigmaY = 2.5;
  EXPECT_EQ(synth_delta(panel, {synth_elongated(6, 5, 1000, 2.5, 1.0, M_PI / 2)}), synth_delta(panel, {upright}));
  // At 45 degrees the image is symmetric about the diagonal through the centre.
  const std::vector<int16_t> d = synth_delta(panel, {synth_elongated(6, 6, 1000, 2.5, 1.0, M_PI / 4)});
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) EXPECT_EQ(d[r * 12 + c], d[c * 12 + r]) << r << "," << c;
  EXPECT_GT(d[8 * 12 + 8], d[8 * 12 + 4]);  // along the axis more than across
  // Angle 0 is the plain Gaussian.
  EXPECT_EQ(synth_delta(panel, {synth_elongated(6, 5, 1000, 1.0, 2.5, 0)}), synth_delta(panel, {upright}));
}

}  // namespace
