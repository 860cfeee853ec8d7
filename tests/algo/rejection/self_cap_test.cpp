/*
 * Tests the self-capacitance path, from one row of deltas per axis to a debounced and smoothed
 * touch position. The fixture builds a panel of 16 x 28 lines, or 640 x 1120 pixels, with wide
 * thresholds and a freshly initialised detector, so a test changes just the settings it examines.
 * Extract searches a single axis, while Frame sends both axes through the detector, whose state
 * carries over from frame to frame. Expected coordinates are line centroids times 40 pixels,
 * before any offset, flip, edge correction or smoothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kora_self_cap.h"
#include "rejection_rig.h"

namespace {

constexpr int kTx = 16, kRx = 28;
constexpr float kPixelsPerLine = 40.0f;  // sensor pitch 4 mm over pixel pitch 0.1 mm

class SelfCap : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = rig_config(kTx, kRx);
    auto& l = cfg->lcd;
    l.numTxPixel = static_cast<int32_t>(kTx * kPixelsPerLine);
    l.numRxPixel = static_cast<int32_t>(kRx * kPixelsPerLine);
    l.sensorPitchTxUm = l.sensorPitchRxUm = 4000.0f;
    l.pixelPitchTxUm = l.pixelPitchRxUm = 100.0f;
    auto& s = cfg->selfcapProc;
    s.TxSelfCapProcEnabled = s.RxSelfCapProcEnabled = 1;
    // Limits this wide leave the noise threshold to the peak itself: a peak of 100 gives 12, well
    // inside 5 to 1000.
    s.Tx_Thd_noise_max = s.Rx_Thd_noise_max = 1000;
    s.Tx_Thd_noise_min = s.Rx_Thd_noise_min = 5;
    s.Tx_Eng_Thd = s.Rx_Eng_Thd = 50;
    s.Tx_Peak_Thd = s.Rx_Peak_Thd = 40;
    s.Tx_Baseline_Adj_Thd = s.Rx_Baseline_Adj_Thd = 20;
    // Weight 16 takes the new position unblended, and debounce 0 reports a touch in its first
    // frame.
    s.smoothing_weight = 16;
    s.debounce_Thd = 0;
    // No edge correction unless a test asks for it.
    screen.edgeAdjThreLowX = screen.edgeAdjThreLowY = 0;
    // The edge limits count sixteenths of a pixel. 10000 pixels lies far beyond the 1120 of the
    // longer axis, so the high correction cannot start.
    screen.edgeAdjThreHighX = screen.edgeAdjThreHighY = 16 * 10000;
    kora_self_cap_init(&det);
  }

  // A bump of three lines: peak at `at`, its two neighbours beside it.
  static std::vector<int16_t> Bump(int n, int at, int16_t peak, int16_t left, int16_t right) {
    // At either end of the axis the missing neighbour is dropped, so the centroid there is no
    // longer on the peak line even for equal neighbours.
    std::vector<int16_t> v(n, 0);
    v[at] = peak;
    if (at > 0) v[at - 1] = left;
    if (at + 1 < n) v[at + 1] = right;
    return v;
  }

  // The lines go in by reference because the search rewrites them: samples outside the chosen run
  // come back as zero. The last argument selects the axis, 1 for Tx and 2 for Rx.
  int16_t Extract(std::vector<int16_t>& lines, bool tx, kora_self_cap_blob_type* b) {
    return kora_self_cap_blob_extract(lines.data(), b, &cfg->selfcapProc, &cfg->lcd, &screen, tx ? 1 : 2);
  }

  // By-value parameters give each frame its own copies, so a test can replay one bump although
  // extraction works in place.
  void Frame(std::vector<int16_t> tx, std::vector<int16_t> rx) {
    kora_self_cap_touch_extract(tx.data(), rx.data(), &det, &cfg->selfcapProc, &cfg->lcd, &screen);
  }

  std::unique_ptr<kora_config_type> cfg;
  KORA_SCREEN screen{};
  kora_self_cap_detect_type det{};
};

// Both bumps sum to 160, so energy alone cannot pick the winner; their peaks are 100 and 60. The
// centroid is (3 * 30 + 4 * 100 + 5 * 30) / 160 = 4.0 lines, or 160 pixels, which equals the
// energy by coincidence.
TEST_F(SelfCap, OnlyTheRunAroundTheLargerBumpCounts) {
  std::vector<int16_t> rx(kRx, 0);
  rx[3] = 30, rx[4] = 100, rx[5] = 30;
  rx[15] = 50, rx[16] = 60, rx[17] = 50;
  rx[8] = 10;  // below the threshold 100 >> 3 = 12
  kora_self_cap_blob_type b{};
  ASSERT_EQ(Extract(rx, false, &b), 1);
  std::vector<int16_t> want(kRx, 0);
  want[3] = 30, want[4] = 100, want[5] = 30;
  EXPECT_EQ(rx, want);
  EXPECT_EQ(b.peak, 100);
  EXPECT_EQ(b.energy, 160);
  EXPECT_EQ(b.length, 3);
  EXPECT_EQ(b.coordinate, 160);  // centroid 4.0 lines
}

TEST_F(SelfCap, NoiseThresholdIsAnEighthOfThePeakWithinItsLimits) {
  struct Case {
    const char* name;
    uint16_t max, min;
    int16_t length;
  };
  // Lines 9, 10, 11 = 45, 400, 55; the peak's eighth is 50.
  const std::vector<Case> cases = {
      {"an eighth of the peak", 1000, 0, 2},
      {"capped by the maximum", 40, 0, 3},
      {"raised to the minimum", 1000, 60, 1},
  };
  // The length shows which lines survived: threshold 50 keeps 400 and 55, the cap 40 keeps all
  // three, and the floor 60 keeps the peak alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->selfcapProc.Tx_Thd_noise_max = c.max;
    cfg->selfcapProc.Tx_Thd_noise_min = c.min;
    std::vector<int16_t> tx = Bump(kTx, 10, 400, 45, 55);
    kora_self_cap_blob_type b{};
    ASSERT_EQ(Extract(tx, true, &b), 1);
    EXPECT_EQ(b.length, c.length);
  }
}

TEST_F(SelfCap, EnergyAndPeakThresholds) {
  struct Case {
    const char* name;
    uint16_t eng, peak;
    std::vector<int16_t> lines;  // at lines 4, 5, 6
    int16_t found;
  };
  // Both comparisons are strict: the lines sum to 61 and peak at 41, and a threshold equal to
  // either value rejects the bump. 0xFFFF reads as -1, which even zero energy exceeds, so a
  // separate check has to reject the empty axis.
  const std::vector<Case> cases = {
      {"energy above and peak above", 50, 40, {20, 41, 0}, 1},
      {"energy at the threshold", 61, 40, {20, 41, 0}, 0},
      {"peak at the threshold", 50, 41, {20, 41, 0}, 0},
      // Thresholds read as negative 16-bit values: an empty axis has zero
      // energy and must not reach the centroid division.
      {"negative thresholds and no signal", 0xFFFF, 0xFFFF, {0, 0, 0}, 0},
      {"negative thresholds and a dip", 0xFFFF, 0xFFFF, {0, -300, 0}, 0},
      {"negative thresholds and a bump", 0xFFFF, 0xFFFF, {20, 41, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->selfcapProc.Tx_Eng_Thd = c.eng;
    cfg->selfcapProc.Tx_Peak_Thd = c.peak;
    std::vector<int16_t> tx(kTx, 0);
    for (int k = 0; k < 3; ++k) tx[4 + k] = c.lines[k];
    // The -7 marks the blob so that a rejected search can be seen to leave the coordinate alone.
    kora_self_cap_blob_type b{-7, -7, -7, -7};
    EXPECT_EQ(Extract(tx, true, &b), c.found);
    if (c.found == 0) {
      EXPECT_EQ(b.coordinate, -7) << "untouched";
    }
  }
}

TEST_F(SelfCap, EnergyAccumulatesBeyondSixteenBits) {
  // 70000 in all: a 16-bit sum would wrap to 4464, below the energy threshold,
  // and put the centroid far off.
  cfg->selfcapProc.Tx_Eng_Thd = 5000;
  std::vector<int16_t> tx = Bump(kTx, 5, 30000, 20000, 20000);
  kora_self_cap_blob_type b{};
  ASSERT_EQ(Extract(tx, true, &b), 1);
  EXPECT_EQ(b.coordinate, 200);  // line 5
  EXPECT_EQ(b.energy, 32767) << "saturated, not wrapped";
}

TEST_F(SelfCap, CoordinateMappingFlipAndEdgeCorrection) {
  struct Case {
    const char* name;
    Bool flipX;
    float offsetUm;
    int32_t lowQ4, highQ4;
    float factorL, factorH;
    int at;  // Rx line of a symmetric bump
    int16_t coordinate;
  };
  const std::vector<Case> cases = {
      {"plain", 0, 0.0f, 0, 16 * 10000, 0, 0, 7, 280},
      {"offset of half a line", 0, 2000.0f, 0, 16 * 10000, 0, 0, 7, 300},
      {"flipped at line 0", 1, 0.0f, -16 * 10000, 16 * 10000, 0, 0, 0, kRx * 40 - 1},
      {"low edge pulls outward", 0, 0.0f, 16 * 50, 16 * 10000, 0.01f, 0, 1, 41},  // 40 + 16 * 0.01 * 10
      {"high edge pushes outward", 0, 0.0f, 0, 16 * 1000, 0, 0.01f, 26, 1046},    // 1040 + 16 * 0.01 * 40
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->lcd.sensorFlipX = c.flipX;
    cfg->lcd.sensorToPixelSpaceOffsetRxUm = c.offsetUm;
    // Limits are set again for each case because the screen record keeps the previous case's
    // values.
    screen.edgeAdjThreLowX = c.lowQ4;
    screen.edgeAdjThreHighX = c.highQ4;
    screen.edgeAdjustFactorRx_L = c.factorL;
    screen.edgeAdjustFactorRx_H = c.factorH;
    std::vector<int16_t> rx = c.at == 0 ? std::vector<int16_t>(kRx, 0) : Bump(kRx, c.at, 200, 100, 100);
    if (c.at == 0) rx[0] = 200;
    kora_self_cap_blob_type b{};
    ASSERT_EQ(Extract(rx, false, &b), 1);
    EXPECT_EQ(b.coordinate, c.coordinate);
  }
}

TEST_F(SelfCap, TouchNeedsBothAxesForMoreThanTheDebounceFrames) {
  cfg->selfcapProc.debounce_Thd = 2;
  const auto tx = Bump(kTx, 6, 300, 100, 100);
  const auto rx = Bump(kRx, 10, 300, 100, 100);
  const std::vector<int16_t> none(kRx, 0);
  struct Tick {
    bool both;
    bool touch;
  };
  const std::vector<Tick> ticks = {
      {true, false}, {true, false}, {true, true}, {true, true}, {false, false},  // one axis only: everything clears
      {true, false}, {true, false}, {true, true},
  };
  for (size_t k = 0; k < ticks.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    Frame(tx, ticks[k].both ? rx : none);
    EXPECT_EQ(kora_self_cap_has_touch(&det), ticks[k].touch ? 1 : 0);
    EXPECT_EQ(kora_self_cap_get_x(&det), ticks[k].touch ? 400 : -1);
    EXPECT_EQ(kora_self_cap_get_y(&det), ticks[k].touch ? 240 : -1);
  }
  // The counter covers reported touches since the last clear: the two debounced frames before the
  // final tick are not in it, nor are the two touches before the gap.
  EXPECT_EQ(det.selfCap_touch_detected_frame_cnt, 1);
}

TEST_F(SelfCap, SmoothingBlendsWithThePreviousPosition) {
  struct Case {
    uint8_t weight;
    int16_t second;  // x reported for the second frame (first at line 10, second at 12)
  };
  // The blend is (new * weight + old * (16 - weight)) / 16. From 400 to 480, weight 8 gives 440
  // and weight 4 gives (1920 + 4800) / 16 = 420.
  for (const Case& c : {Case{16, 480}, Case{8, 440}, Case{4, 420}}) {
    SCOPED_TRACE(static_cast<int>(c.weight));
    // Without a new init the last position of the previous case would be blended into this one's
    // first frame.
    kora_self_cap_init(&det);
    cfg->selfcapProc.smoothing_weight = c.weight;
    const auto tx = Bump(kTx, 6, 300, 100, 100);
    Frame(tx, Bump(kRx, 10, 300, 100, 100));
    EXPECT_EQ(kora_self_cap_get_x(&det), 400) << "the first position is not smoothed";
    Frame(tx, Bump(kRx, 12, 300, 100, 100));
    EXPECT_EQ(kora_self_cap_get_x(&det), c.second);
    EXPECT_EQ(det.Self_Rx_blob.peak, 300);
  }
}

TEST_F(SelfCap, BaselinesFollowQuietAxesOnly) {
  // Each baseline moves by its delta shifted right by 3, so 16 adds 2. The shift rounds down,
  // where a division would turn -9 into -1.
  std::vector<int16_t> txDelta(kTx, 16), rxDelta(kRx, -9);
  std::vector<int16_t> txBase(kTx, 500), rxBase(kRx, 500);
  kora_self_cap_baseline(txDelta.data(), rxDelta.data(), txBase.data(), rxBase.data(), &cfg->selfcapProc, &cfg->lcd);
  EXPECT_EQ(txBase, std::vector<int16_t>(kTx, 502));
  EXPECT_EQ(rxBase, std::vector<int16_t>(kRx, 498));  // -9 >> 3 = -2
  rxDelta[3] = 25;                                    // one line outside the band holds that axis
  // The band excludes its limit: a magnitude of exactly 20 already holds the whole Tx axis,
  // although its other lines are still at 16.
  txDelta[0] = -20;
  kora_self_cap_baseline(txDelta.data(), rxDelta.data(), txBase.data(), rxBase.data(), &cfg->selfcapProc, &cfg->lcd);
  EXPECT_EQ(txBase, std::vector<int16_t>(kTx, 502));
  EXPECT_EQ(rxBase, std::vector<int16_t>(kRx, 498));
}

}  // namespace
