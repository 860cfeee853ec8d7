// The linear averager and the exponential smoother, and the temporal noise
// filter that picks them by noise level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kora_baseline_update.h"
#include "kora_legacy.h"
#include "kora_temporal_noise.h"
#include "log_capture.h"
#include "sc_rig.h"

namespace {

// Lends tr two six-sample buffers, one for the averager's sum and one for the smoother's history.
// TearDown clears the legacy records before the vectors are freed, so tr does not carry their
// addresses into the next test.
struct TemporalFilter : ::testing::Test {
  static constexpr int kN = 6;
  std::vector<int16_t> sum = std::vector<int16_t>(kN);
  std::vector<int16_t> hist = std::vector<int16_t>(kN);
  void SetUp() override {
    kora_legacy_clear();
    tr.AvgImage = sum.data();
    tr.Hist_Image_Part2 = hist.data();
    kora_temporal_noise_reset();
  }
  void TearDown() override { kora_legacy_clear(); }

  // Feeds one frame numbered `count`; returns the averager's answer.
  uint8_t average(int n, uint16_t count, std::vector<int16_t>& img) {
    // The averager reads the frame number from tr rather than from an argument, so it must be set
    // before the call; a gap in these numbers breaks a group.
    tr.Count_Frame_Ready_Int = count;
    return LinearAverageImage(static_cast<int8_t>(n), img.data(), kN);
  }
};

// Samples across the range, negative ones included (the shifts are arithmetic).
const std::vector<int16_t> kA = {0, 7, -7, 1000, -1001, 32767};
const std::vector<int16_t> kB = {3, -1, 5, 999, -32768, 32767};

// Computes the expected release independently of the filter. Samples are shifted down before they
// are summed, so low bits are lost per frame, not once at the end. Up to four frames use quarters:
// two frames of 800 give 200 + 200, doubled to 800. Three frames use s + s/4 in place of s * 4/3,
// so three frames of 400 give 300 + 75 = 375, not 400.
int16_t spec_release(const std::vector<std::vector<int16_t>>& frames, int i) {
  const int n = static_cast<int>(frames.size());
  int32_t s = 0;
  if (n <= 4) {
    for (const auto& f : frames) s += f[i] >> 2;
    if (n == 2) return static_cast<int16_t>(2 * s);
    if (n == 3) return static_cast<int16_t>(s + (s >> 2));
    return static_cast<int16_t>(s);
  }
  // Finds the smallest power of two, at least 8, that holds the group: shift 3 for 5 frames, 4 for
  // 9 and 7 for 100.
  int shift = 3;
  while ((1 << shift) < n) ++shift;
  for (const auto& f : frames) s += f[i] >> shift;
  // Undoes the shift and divides by the real group size: five samples of 1000 sum to 5 * 125 =
  // 625, and 625 * 8 / 5 = 1000.
  return static_cast<int16_t>(s * (1 << shift) / n);
}

TEST_F(TemporalFilter, EveryGroupSizeReleasesItsAverageOnItsLastFrame) {
  for (int n : {2, 3, 4, 5, 7, 8, 9, 16, 100, 127}) {
    SCOPED_TRACE("group of " + std::to_string(n));
    kora_temporal_noise_reset();
    std::vector<std::vector<int16_t>> frames;
    for (int k = 0; k < n; ++k) frames.push_back(k % 2 ? kB : kA);
    for (int k = 0; k < n; ++k) {
      std::vector<int16_t> img = frames[k];
      const uint8_t released = average(n, static_cast<uint16_t>(100 + k), img);
      ASSERT_EQ(released, k + 1 == n ? 1 : 0) << "frame " << k;
      if (!released) {
        ASSERT_EQ(img, frames[k]) << "a held frame is left as it came";
        continue;
      }
      for (int i = 0; i < kN; ++i) EXPECT_EQ(img[i], spec_release(frames, i)) << "sample " << i;
    }
    // A true average, not the last frame: the two alternating frames differ.
    if (n >= 5) {
      std::vector<int16_t> img = kA;
      for (int k = 0; k < n; ++k) {
        img = (k % 2) ? kB : kA;
        average(n, static_cast<uint16_t>(200 + k), img);
      }
      // The last frame fed is kA for an odd group and kB for an even one, so a filter that merely
      // passed it on would fail here.
      EXPECT_NE(img, (n % 2) ? kA : kB);
    }
  }
}

TEST_F(TemporalFilter, AMissedFrameRestartsTheGroupWithTheCurrentFrame) {
  std::vector<int16_t> a(kN, 400), b(kN, 800), c(kN, 1200);
  EXPECT_EQ(average(3, 10, a), 0);
  EXPECT_EQ(average(3, 11, b), 0);
  EXPECT_EQ(average(3, 13, c), 0);  // 12 was missed: c starts a new group
  std::vector<int16_t> d(kN, 400), e(kN, 400);
  EXPECT_EQ(average(3, 14, d), 0);
  EXPECT_EQ(average(3, 15, e), 1);
  // 300 + 100 + 100 = 500, plus a quarter makes 625. Had the gap been ignored, the group would
  // have been released at frame 13 instead.
  const int32_t s = (1200 >> 2) + (400 >> 2) + (400 >> 2);
  EXPECT_EQ(e[0], s + (s >> 2));
}

TEST_F(TemporalFilter, SmootherFollowsItsShiftAndRestartsAfterABreak) {
  struct Case {
    int16_t shift;
    int16_t expect;  // history 0 -> new 800 after one step
  };
  // Shifts outside the usable range act like the nearest bound: 40 gives the same as 31, and -5
  // the same as 0.
  for (const Case& c : {Case{0, 800}, Case{2, 200}, Case{3, 100}, Case{31, 0}, Case{40, 0}, Case{-5, 800}}) {
    SCOPED_TRACE("shift " + std::to_string(c.shift));
    kora_temporal_noise_reset();
    std::vector<int16_t> first(kN, 0), second(kN, 800);
    tr.Count_Frame_Ready_Int = 20;
    SmoothImage(c.shift, first.data(), kN, 2);  // no history yet: passes
    EXPECT_EQ(first[0], 0);
    // The last argument is the expected spacing. Frames 20, 22 and 24 are two apart and continue
    // the history, while 27 comes three after 24 and restarts it.
    tr.Count_Frame_Ready_Int = 22;
    SmoothImage(c.shift, second.data(), kN, 2);
    EXPECT_EQ(second[0], c.expect);
    // Negative steps round toward minus infinity, even at the largest shift.
    std::vector<int16_t> down(kN, -800);
    tr.Count_Frame_Ready_Int = 24;
    SmoothImage(c.shift, down.data(), kN, 2);
    // For shift 2, the step from 200 to -800 is -1000 >> 2 = -250. At shift 31 a negative
    // difference still shifts to -1, not 0.
    EXPECT_LE(down[0], c.expect);
    // Any other spacing restarts from the new image.
    std::vector<int16_t> late(kN, 333);
    tr.Count_Frame_Ready_Int = 27;
    SmoothImage(c.shift, late.data(), kN, 2);
    EXPECT_EQ(late[0], 333);
  }
}

TEST_F(TemporalFilter, NoiseLevelPicksTheFilterAndAnImpossibleLevelDrops) {
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>();
  std::memset(cfg.get(), 0, sizeof(*cfg));
  tr.PixelNNoiseNum = kN;
  tr.pTrackThreshold = 200u * 4096u;
  cfg->frameDataFiltering.noiseLevel[1].linearAvgFrameCount = 2;  // level 2
  cfg->frameDataFiltering.noiseLevel[1].trackingFactor = 65535;
  std::vector<int16_t> img(kN, 500);

  tr.Count_Frame_Ready_Int = 1;
  EXPECT_EQ(temporal_filter_noise(img.data(), kN, 0, cfg.get()), 0);
  // The first frame of a group of two is held back, which is reported as -1; frame 2 completes the
  // group and returns 0.
  EXPECT_EQ(temporal_filter_noise(img.data(), kN, 2, cfg.get()), -1);
  EXPECT_EQ(tr.ImageProcessDone, 1);
  // The product is 53686272000, too large for 32 bits, so it is formed in 64 bits; after the
  // shift, 419424000 fits again.
  EXPECT_EQ(tr.noisy_pTrackThreshold, static_cast<uint32_t>((200ull * 4096u * 65535u) >> 7));
  tr.Count_Frame_Ready_Int = 2;
  EXPECT_EQ(temporal_filter_noise(img.data(), kN, 2, cfg.get()), 0);

  LogCapture log;
  EXPECT_EQ(temporal_filter_noise(img.data(), kN, 6, cfg.get()), -1);
  // A held frame also returns -1, so the log line is what tells this refusal apart.
  EXPECT_TRUE(log.contains("BUG: NL too high! dropping frame!!"));
}

// A panel without background rows: the filter's node count (pixels plus one
// row) would run past every frame buffer.
TEST(TemporalFilterRoad, AveragingAPanelWithoutBackgroundRowsStaysInsideTheFrame) {
  ScRig rig;
  rig.cfg().lcd.numBackgroundScanLine = 0;
  rig.cfg().frameDataFiltering.noiseLevel[3].linearAvgFrameCount = 4;
  rig.cfg().frameDataFiltering.noiseLevel[3].smoothingFactor = 2;
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  // Twelve frames make three groups of four; only k = 3, 7 and 11 are released.
  for (int k = 0; k < 12; ++k) {
    rig.gov()->curNoiseCat = KORA_CHARGER_NOISE_LEVEL_ULTRA;
    EXPECT_EQ(rig.run(rig.raw({synth_finger(10.0, 7.0, 600)})).drop_frame, (k % 4) != 3 ? 1 : 0);
  }
  // The loop ends on a released frame. All frames are alike, so averaging keeps the finger's 600
  // above the flat level: 4 * (600 >> 2) = 600.
  EXPECT_EQ(rig.output()[px(rig, 7, 10)], 600);
}

}  // namespace
