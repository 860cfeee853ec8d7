// Charger-noise handler: filter bank, thresholds, spatial filtering, spike
// analysis and the detector.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "failing_alloc.h"
#include "kora_charger_noise.h"
#include "log_capture.h"

namespace {

constexpr int kTx = 16;
constexpr int kRx = 28;

// Signal levels are given in plain units, while the handler works on values scaled by 16:
// spikeBottomThreshold 10 becomes 160 and maxTouchSignalLimit 2000 becomes 32000. Frame values in
// the tests are already in the scaled form.
kora_config_fw_charger_noise_robustness_type noise_cfg() {
  kora_config_fw_charger_noise_robustness_type c{};
  c.enabled = 1;
  c.spikeHeightThresholdFactor = 1.0f;
  c.spikeScatteringThresholdfactor = 0.5f;  // 0.5 x 16 + 0.5: 8 nodes
  c.noiseSpikeCoverage = 3;
  c.noiseSpikeNeighborDistThresh = 1;
  c.spikeBottomCheckFactor = 0.5f;
  c.spikeBottomThreshold = 10;
  c.maxTouchSignalLimit = 2000;
  c.numGaussianFilters = 3;
  // Each entry is sigma followed by the half window, so this filter spans 2 * 3 + 1 = 7 nodes.
  c.pGaussianFilterSpec[0] = {1.0f, 3};
  c.pGaussianFilterSpec[1] = {1.5f, 4};
  c.pGaussianFilterSpec[2] = {2.0f, 5};
  c.excessiveNoiseSigLevelThreshFactor = 2.0f;
  c.alwaysHaveNegativeDipSigLevelThreshFactor = 10.0f;
  c.maxTouchOnSameRxLine = 2;
  c.stopFilteringSigLevelThreshFactor = 3.0f;
  c.stopFilteringNsrThresh = 0.05f;
  c.minAppliedSpatialFilterLevel = 0;
  return c;
}

kora_config_touch_detection_type detection_cfg() {
  kora_config_touch_detection_type td{};
  td.fingerDetectionThreshold = 100;
  td.noiseFloorThreshold = 20;
  return td;
}

// Drives one handler through successive frames. The handler h_ carries the memory between frames,
// info_ is rebuilt for each frame, and frame_ and tick_ survive a rebuild of the handler.
class ChargerNoise : public ::testing::Test {
 protected:
  void SetUp() override { build(noise_cfg()); }
  void TearDown() override { kora_charger_noise_handler_destroy(&h_); }
  // Destroying first lets a test call this again without leaking the previous buffer. On the first
  // call from SetUp the handler is still zero-initialised, so destroy must accept that state.
  // Clearing h_ then drops the remembered touch position and speed.
  void build(const kora_config_fw_charger_noise_robustness_type& c) {
    kora_charger_noise_handler_destroy(&h_);
    h_ = {};
    cfg_ = c;
    ASSERT_EQ(kora_charger_noise_handler_create(&h_, &cfg_, kRx, kTx), 0);
    const kora_config_touch_detection_type td = detection_cfg();
    ASSERT_EQ(kora_charger_noise_reset(&h_, &td, &cfg_), 0);
  }
  // Runs the detector on frame_ at the next 120 Hz tick.
  int detect(kora_charger_noise_level_type cat = KORA_CHARGER_NOISE_LEVEL_CLEAN) {
    // Results read after detect() therefore belong to the latest frame only.
    info_ = {};
    info_.frameData_Q = frame_.data();
    // Starting from the opposite extremes makes the first node set both the maximum and the
    // minimum, even in an all-negative frame. The strict comparisons keep the first index among
    // equal values.
    info_.maxVal = INT32_MIN;
    info_.minVal = INT32_MAX;
    for (int i = 0; i < kTx * kRx; ++i) {
      if (frame_[i] > info_.maxVal) {
        info_.maxVal = frame_[i];
        info_.idxMaxVal = i;
      }
      if (frame_[i] < info_.minVal) {
        info_.minVal = frame_[i];
        info_.idxMinVal = i;
      }
    }
    info_.chargerNoiseCat = cat;
    // Consecutive calls are exactly one tick apart, which the speed estimate depends on.
    h_.timeIn120Hz = ++tick_;
    h_.curFrameIdx = tick_;
    return kora_charger_noise_detection(&h_, &info_);
  }
  // Nodes are stored Tx row by Tx row: neighbours along an Rx line lie kRx entries apart.
  int32_t& at(int tx, int rx) { return frame_[tx * kRx + rx]; }
  void clear() { std::fill(frame_.begin(), frame_.end(), 0); }
  // A finger at column c, peak at row 7.
  void finger(int c) {
    at(6, c) = 4000;
    at(7, c) = 8000;
    at(8, c) = 4000;
    at(7, c - 1) = 3000;
    at(7, c + 1) = 3000;
  }

  kora_config_fw_charger_noise_robustness_type cfg_{};
  kora_charger_noise_handler_type h_{};
  kora_charger_noise_info_internal_type info_{};
  std::vector<int32_t> frame_ = std::vector<int32_t>(kTx * kRx, 0);
  uint32_t tick_ = 1000;
};

TEST_F(ChargerNoise, GaussianBankHasEdgeWeightEightAndInverseTotal) {
  ASSERT_EQ(h_.numSymmetricFilter, 3);
  const SymmetricFilter1D& f = h_.pSymmetricFilter1D[0];
  ASSERT_EQ(f.halfWndSize, 3);
  // Weights follow round(8 * exp((h^2 - j^2) / (2 * sigma^2))). With sigma 1 and h 3 the centre is
  // 8 * e^4.5 = 720 and the next is 8 * e^4 = 437, down to 8 at the edge. The total counts the
  // sides twice: 720 + 2 * (437 + 97 + 8) = 1804.
  EXPECT_EQ(f.pWeights[0], 720);
  EXPECT_EQ(f.pWeights[1], 437);
  EXPECT_EQ(f.pWeights[2], 97);
  EXPECT_EQ(f.pWeights[3], 8);
  EXPECT_FLOAT_EQ(f.normalizer, 1.0f / 1804.0f);
  for (int k = 0; k < 3; ++k) {
    const SymmetricFilter1D& g = h_.pSymmetricFilter1D[k];
    EXPECT_EQ(g.pWeights[g.halfWndSize], 8) << k;
    // The weight arrays lie back to back after the filter records.
    if (k > 0) {
      // A filter with half window h owns h + 1 weights, the centre plus one side, so the next
      // array starts right after them.
      EXPECT_EQ(g.pWeights, h_.pSymmetricFilter1D[k - 1].pWeights + h_.pSymmetricFilter1D[k - 1].halfWndSize + 1);
    }
  }
  // Records and weights share one block, so the weight pointers are valid just as long as that
  // block is.
  EXPECT_EQ(static_cast<void*>(h_.pSymmetricFilter1D[0].pWeights), static_cast<void*>(h_.pSymmetricFilter1D + 3));
}

TEST_F(ChargerNoise, SmallHalfWindowsCountTheEdgeWeightTwice) {
  kora_config_fw_charger_noise_robustness_type c = noise_cfg();
  c.numGaussianFilters = 2;
  c.pGaussianFilterSpec[0] = {1.0f, 1};  // w = {round(8 e^0.5), 8}
  c.pGaussianFilterSpec[1] = {1.0f, 0};  // w = {8}
  build(c);
  EXPECT_EQ(h_.pSymmetricFilter1D[0].pWeights[0], 13);
  EXPECT_FLOAT_EQ(h_.pSymmetricFilter1D[0].normalizer, 1.0f / 29.0f);
  EXPECT_EQ(h_.pSymmetricFilter1D[1].pWeights[0], 8);
  // With half window 0 the centre is also the edge, yet the edge is still added twice: 8 + 2 * 8 =
  // 24. A single sample is thus scaled by a third and not passed through unchanged. With half
  // window 1 the same rule gives the ordinary total, 13 + 2 * 8 = 29.
  EXPECT_FLOAT_EQ(h_.pSymmetricFilter1D[1].normalizer, 1.0f / 24.0f);
}

// Weights or a weight total beyond 16 bits are refused at creation instead
// of being converted out of range; so are configurations that are no filter
// bank at all. Nothing stays allocated.
TEST(ChargerNoiseCreate, RefusesWhatDoesNotFitAndLeavesNothing) {
  struct Case {
    const char* name;
    int nf;
    float sigma;
    int h;
    int rx, tx;
    bool ok;
  };
  // Sigma 1 shows how steep the limit is: half window 4 has a centre weight of 23848 and fits,
  // while half window 5 needs 8 * e^12.5, over two million. With sigma 5 and half window 21 the
  // centre is about 54146, and it is the sum that goes past 65535. Zero filters is a valid bank; a
  // negative count is not.
  const Case cases[] = {
      {"fits_near_limit", 1, 1.0f, 4, kRx, kTx, true},  // total 59776
      {"centre_weight_overflows", 1, 1.0f, 5, kRx, kTx, false},
      {"total_overflows", 1, 5.0f, 21, kRx, kTx, false},
      {"sigma_zero", 1, 0.0f, 3, kRx, kTx, false},
      {"sigma_negative", 1, -1.0f, 3, kRx, kTx, false},
      {"sigma_nan", 1, NAN, 3, kRx, kTx, false},
      {"half_window_negative", 1, 1.0f, -1, kRx, kTx, false},
      {"half_window_too_long", 1, 100.0f, KORA_CHARGER_MAX_HALF_WINDOW + 1, kRx, kTx, false},
      {"too_many_filters", KORA_NUM_GAUSSIAN_FILTERS + 1, 1.0f, 3, kRx, kTx, false},
      {"negative_filter_count", -1, 1.0f, 3, kRx, kTx, false},
      {"no_filters", 0, 1.0f, 3, kRx, kTx, true},
      {"no_rx_lines", 1, 1.0f, 3, 0, kTx, false},
      {"negative_tx_lines", 1, 1.0f, 3, kRx, -4, false},
  };
  for (const Case& k : cases) {
    kora_config_fw_charger_noise_robustness_type c = noise_cfg();
    c.numGaussianFilters = k.nf;
    // Fills the slots that exist. With a count one above the array size, creation has to refuse
    // before reading a specification past the end.
    for (auto& s : c.pGaussianFilterSpec) s = {k.sigma, k.h};
    HeapSnapshot before;
    kora_charger_noise_handler_type h{};
    LogCapture log;
    EXPECT_EQ(kora_charger_noise_handler_create(&h, &c, k.rx, k.tx), k.ok ? 0 : -1) << k.name;
    // Checked before destroy runs, so the failing creation itself must leave the pointer null.
    if (!k.ok) {
      EXPECT_EQ(h.pbWorkBuff, nullptr) << k.name;
      EXPECT_EQ(log.count_at_level(3), 1) << k.name;
    }
    // Also run after a refused creation, so destroy must cope with a handler that has no buffer.
    kora_charger_noise_handler_destroy(&h);
    EXPECT_EQ(h.pbWorkBuff, nullptr);
    EXPECT_EQ(before.leaked_blocks(), 0) << k.name;
  }
}

TEST(ChargerNoiseCreate, FailedAllocationReportsAndLeavesNothing) {
  const kora_config_fw_charger_noise_robustness_type c = noise_cfg();
  HeapSnapshot before;
  kora_charger_noise_handler_type h{};
  {
    // The inner scope ends the failure injection before the remaining calls. fired() shows that
    // creation did reach an allocation, so the -1 is not from a rejected configuration.
    FailNthAlloc fail(1);
    EXPECT_EQ(kora_charger_noise_handler_create(&h, &c, kRx, kTx), -1);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(h.pbWorkBuff, nullptr);
  // The operations of a handler without its buffer do nothing harmful.
  kora_charger_noise_info_internal_type info{};
  std::vector<int32_t> frame(kTx * kRx, 5000);
  info.frameData_Q = frame.data();
  info.maxVal = 5000;
  const kora_config_touch_detection_type td = detection_cfg();
  ASSERT_EQ(kora_charger_noise_reset(&h, &td, &c), 0);
  // Each node is at 5000, well above the touch threshold of 1600, so the quiet result comes from
  // the absent buffer and not from a weak signal.
  EXPECT_EQ(kora_charger_noise_detection(&h, &info), 0);
  EXPECT_EQ(info.hasNoiseTouch, 0);
  EXPECT_EQ(kora_charger_noise_handler_destroy(&h), 0);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST_F(ChargerNoise, ResetDerivesTheThresholds) {
  // The detection threshold 100 times 16. The level factors below build on it: 2.0, 10.0 and 3.0
  // times 1600 give 3200, 16000 and 4800.
  EXPECT_EQ(h_.touchThresh_Q, 1600);
  EXPECT_EQ(h_.minFilteredTouchSpikeHeight_Q, 1760);
  EXPECT_EQ(h_.bgNoiseThresh_Q, 320);
  EXPECT_EQ(h_.chargerNoiseSpikeThresh_Q, 320);
  EXPECT_EQ(h_.chargerSignificantNoiseSpikeThresh_Q, 1056);
  EXPECT_EQ(h_.chargerNoiseNegDipThresh_Q, -320);
  EXPECT_EQ(h_.noiseSpikeScatteringThresh, 8);
  EXPECT_EQ(h_.spikeBottomThresh_Q, 160);
  EXPECT_EQ(h_.maxValCap_Q, 32000);
  EXPECT_EQ(h_.excessiveNoiseSigLevelThresh_Q, 3200);
  EXPECT_EQ(h_.alwaysHaveNegativeDipThresh_Q, 16000);
  EXPECT_EQ(h_.stopFilteringSigLevelThresh_Q, 4800);
  // -100 stands for no earlier position or speed; a real column cannot be negative.
  EXPECT_EQ(h_.curTouchVelocity, -100);
  EXPECT_EQ(h_.curTouch_x, -100);
  // Factors that would leave the int32 range saturate.
  kora_config_fw_charger_noise_robustness_type c = noise_cfg();
  c.spikeHeightThresholdFactor = 1e30f;
  const kora_config_touch_detection_type td = detection_cfg();
  ASSERT_EQ(kora_charger_noise_reset(&h_, &td, &c), 0);
  EXPECT_EQ(h_.chargerNoiseSpikeThresh_Q, INT32_MAX);
  // The dip limit saturates on its own side. Negating the already saturated spike limit would give
  // INT32_MIN + 1 instead.
  EXPECT_EQ(h_.chargerNoiseNegDipThresh_Q, INT32_MIN);
}

TEST_F(ChargerNoise, SymmetricFilterTreatsSamplesOutsideTheLineAsZero) {
  const SymmetricFilter1D& f = h_.pSymmetricFilter1D[0];
  std::vector<int32_t> in(10, 0), out(10, -1);
  in[0] = 1000;
  Symetric1DSpatialFiltering(in.data(), out.data(), 10, &f);
  // For an impulse of 1000 each output is weight * 1000 / 1804 with the fraction cut off: 720000 /
  // 1804 = 399.1 and 97000 / 1804 = 53.8, giving 53. The full total is used at the line end too,
  // so what falls outside is lost and not redistributed.
  EXPECT_EQ(out, (std::vector<int32_t>{399, 242, 53, 4, 0, 0, 0, 0, 0, 0}));
  // Every half window gives the same result as the plain sum.
  for (int k = 0; k < 3; ++k) {
    const SymmetricFilter1D& g = h_.pSymmetricFilter1D[k];
    std::vector<int32_t> line(kTx), got(kTx);
    // Gives scattered values from -300 to 699, so negative sums and their truncation are exercised
    // too.
    for (int i = 0; i < kTx; ++i) line[i] = (i * 7919) % 1000 - 300;
    Symetric1DSpatialFiltering(line.data(), got.data(), kTx, &g);
    for (int i = 0; i < kTx; ++i) {
      int64_t sum = static_cast<int64_t>(g.pWeights[0]) * line[i];
      for (int j = 1; j <= g.halfWndSize; ++j) {
        if (i - j >= 0) sum += static_cast<int64_t>(g.pWeights[j]) * line[i - j];
        if (i + j < kTx) sum += static_cast<int64_t>(g.pWeights[j]) * line[i + j];
      }
      // The reference repeats the float product and the cast exactly; another order of operations
      // could differ by one and fail this equality.
      EXPECT_EQ(got[i], static_cast<int32_t>(g.normalizer * static_cast<float>(sum))) << k << " " << i;
    }
  }
  // Large values: the weighted sum exceeds 32 bits and must not wrap.
  std::vector<int32_t> big(kTx, 1000000000), res(kTx);
  Symetric1DSpatialFiltering(big.data(), res.data(), kTx, &f);
  // Index 8 has three neighbours on each side, so the full weight total applies and a constant
  // line keeps its level. The tolerance covers float rounding, which is already 64 per step at
  // this size.
  EXPECT_NEAR(res[8], 1000000000, 1000);
}

TEST_F(ChargerNoise, FrameFilterCopiesWithoutAFilterAndFiltersEveryRxLine) {
  clear();
  at(0, 4) = 1000;
  at(9, 20) = -2000;
  // The filler 77 appears nowhere in the frame, so any node left unwritten would show up in the
  // comparison.
  std::vector<int32_t> out(kTx * kRx, 77);
  int32_t mx = 0;
  float adj = 0.0f;
  info_ = {};
  // -1 means no spatial filter was chosen; the frame is then copied and the adjustment stays at 1.
  info_.idxBestFilter = -1;
  ASSERT_EQ(kora_charger_noise_frame_data_filtering(&h_, &info_, frame_.data(), out.data(), &mx, &adj), 0);
  EXPECT_EQ(out, frame_);
  EXPECT_EQ(mx, 1000);
  EXPECT_FLOAT_EQ(adj, 1.0f);

  info_.idxBestFilter = 0;
  ASSERT_EQ(kora_charger_noise_frame_data_filtering(&h_, &info_, frame_.data(), out.data(), &mx, &adj), 0);
  EXPECT_EQ(out[0 * kRx + 4], 399);
  EXPECT_EQ(out[1 * kRx + 4], 242);
  EXPECT_EQ(out[3 * kRx + 4], 4);
  EXPECT_EQ(out[4 * kRx + 4], 0);
  EXPECT_EQ(out[0 * kRx + 5], 0);  // along Rx lines only
  EXPECT_EQ(out[9 * kRx + 20], -798);
  // -2000 * 437 / 1804 is -484.5 and is cut toward zero, not rounded down to -485.
  EXPECT_EQ(out[8 * kRx + 20], -484);
  EXPECT_EQ(out[10 * kRx + 20], -484);
  // The maximum is taken from the filtered output and by signed value, so the larger negative dip
  // does not count.
  EXPECT_EQ(mx, 399);
  EXPECT_EQ(info_.confidenceOnEstimation, 1);
}

// A tall spike and a small one on a line, and a dip: both-sign detection
// finds three spikes in left-to-right order; the touch split keeps the tall
// one.
TEST_F(ChargerNoise, SpikesOfALineAndTheTouchAmongThem) {
  std::vector<int32_t> line{0, 0, 100, 2000, 3000, 2000, 100, 0, 0, 500, 900, 500, 0, -200, -800, 0};
  std::vector<Spike1DInfo> sp(2 * kRx);
  ASSERT_EQ(kora_charger_noise_positive_spike_detection_1D(&h_, line.data(), kTx, sp.data(), 0), 2);
  // The range reaches down to the feet at 100, although these lie below the spike threshold of
  // 320; min is the lowest value inside the range.
  EXPECT_EQ(sp[0].idxLeft, 2);
  EXPECT_EQ(sp[0].idxRight, 6);
  EXPECT_EQ(sp[0].max, 3000);
  EXPECT_EQ(sp[0].min, 100);
  EXPECT_EQ(sp[1].idxLeft, 9);
  EXPECT_EQ(sp[1].idxRight, 11);
  EXPECT_EQ(sp[1].max, 900);
  EXPECT_EQ(sp[1].min, 500);
  // The lowest value of the line is left in the handler as a side result, although dips are not
  // reported by this call.
  EXPECT_EQ(h_.minVal, -800);

  int32_t level = 0;
  // Works on the spikes just written to sp, so it must follow the detection. 3000 lies above the
  // touch threshold of 1600 and 900 below it.
  ASSERT_EQ(FindTouchSpikes_Unadjusted(&h_, sp.data(), 2, &level), 1);
  EXPECT_EQ(level, 3000);
  EXPECT_EQ(h_.pTouchSpikesLoc[0].left, 2);
  EXPECT_EQ(h_.pTouchSpikesLoc[0].right, 6);

  const std::vector<int32_t> keep = line;
  NoiseSpikeNumber counts{};
  ASSERT_EQ(kora_charger_noise_both_spike_detection_1D(&h_, line.data(), kTx, sp.data(), &counts), 3);
  // The caller's line must come back unchanged, whatever the detector does to find dips.
  EXPECT_EQ(line, keep);
  EXPECT_EQ(counts.numPositiveSpikes, 2);
  EXPECT_EQ(counts.numNegativeSpikes, 1);
  EXPECT_EQ(sp[2].idxLeft, 13);
  EXPECT_EQ(sp[2].idxRight, 14);
  // For a dip the peak is in min, and max holds the value nearest zero.
  EXPECT_EQ(sp[2].min, -800);
  EXPECT_EQ(sp[2].max, -200);

  // Two spikes of similar height with a shallow valley merge into one.
  std::vector<int32_t> twin{0, 900, 1000, 700, 1000, 900, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(kora_charger_noise_positive_spike_detection_1D(&h_, twin.data(), kTx, sp.data(), 0), 1);
  EXPECT_EQ(sp[0].idxLeft, 1);
  EXPECT_EQ(sp[0].idxRight, 5);
  // Here the minimum is the valley between the peaks, since both ends of the merged range are at
  // 900.
  EXPECT_EQ(sp[0].min, 700);

  // The touch range is fitted to a width around its peak.
  std::vector<int32_t> t{0, 0, 10, 50, 90, 60, 20, 5, 0, 0};
  Spike1DLocation r{1, 8};
  AdjustTouchSpike(t.data(), &r, 3);
  // The peak 90 sits at index 4; a width of 3 keeps 50, 90, 60.
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.right, 5);
  Spike1DLocation narrow{3, 5};
  AdjustTouchSpike(t.data(), &narrow, 4);
  // The range is already narrower than the requested 4 and is left as it is, so the fit shrinks
  // but does not widen.
  EXPECT_EQ(narrow.left, 3);
  EXPECT_EQ(narrow.right, 5);
}

TEST_F(ChargerNoise, DetectorReportsNoNoiseWhenDisabledOrWithoutSignal) {
  clear();
  finger(10);
  cfg_.enabled = 0;
  const kora_config_touch_detection_type td = detection_cfg();
  // A changed enable flag takes effect through reset alone; the handler need not be created again.
  ASSERT_EQ(kora_charger_noise_reset(&h_, &td, &cfg_), 0);
  EXPECT_EQ(detect(), 0);
  EXPECT_EQ(info_.hasNoiseTouch, 0);
  EXPECT_EQ(info_.idxBestFilter, -1);
  // Even when disabled the reported level is the background threshold 20 * 16, not zero.
  EXPECT_EQ(info_.filteredChargerNoiseMaxLevel_Q, 320);

  build(noise_cfg());
  clear();
  at(7, 10) = 1500;  // below the touch threshold
  // Four frames outlast the rest period of the speed gate, so the result must come from the weak
  // signal.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(detect(), 0);
  EXPECT_EQ(info_.hasNoiseTouch, 0);
  EXPECT_EQ(info_.noiseToSignalRatio, 0.0f);
}

// Noise spikes of both signs all along the finger's Rx line: charger noise,
// but only once the rough touch position has rested for three ticks.
TEST_F(ChargerNoise, DetectorFindsNoiseOnAStillTouchOnly) {
  clear();
  // Drawn before the finger, which then replaces rows 6 to 8 of this column; alternating spikes
  // and dips remain on both sides of it.
  for (int r = 0; r < kTx; ++r) at(r, 10) = (r % 2 == 0) ? 2000 : -1500;
  finger(10);
  EXPECT_EQ(detect(), 0);  // no position before
  EXPECT_EQ(detect(), 0);  // no speed before
  // The noisy touch is flagged before the verdict turns positive, so the flag and the return value
  // must be read separately.
  EXPECT_EQ(info_.hasNoiseTouch, 1);
  EXPECT_EQ(detect(), 1);
  EXPECT_EQ(info_.chargerNoiseType, 1);
  EXPECT_GE(info_.idxBestFilter, -1);
  EXPECT_LT(info_.idxBestFilter, 3);
  // Temporal filtering steps in exactly when no spatial filter was selected.
  EXPECT_EQ(info_.applyTemporalFiltering, info_.idxBestFilter < 0 ? 1 : 0);
  EXPECT_TRUE(std::isfinite(info_.noiseToSignalRatio));
  EXPECT_GE(info_.noiseToSignalRatio, 0.0f);
  ASSERT_EQ(info_.numNoisyRxLine, 3);  // columns 9..11 reach the touch threshold
  EXPECT_EQ(info_.pNoisyRxLineId[0], 9);
  EXPECT_EQ(info_.pNoisyRxLineId[2], 11);

  // The same line with the finger jumping between two columns never passes
  // the speed gate.
  build(noise_cfg());
  for (int k = 0; k < 6; ++k) {
    clear();
    // The touch moves 18 columns per tick, so it has not rested in any of the six frames.
    const int c = (k % 2 == 0) ? 4 : 22;
    for (int r = 0; r < kTx; ++r) at(r, c) = (r % 2 == 0) ? 2000 : -1500;
    finger(c);
    EXPECT_EQ(detect(), 0) << k;
  }
}

TEST_F(ChargerNoise, CleanFingerIsNoNoiseAndASaturatedFrameIs) {
  clear();
  finger(10);
  // Long enough for a still touch to pass the speed gate, so the missing noise is not just the
  // gate holding the verdict back.
  for (int k = 0; k < 3; ++k) detect();
  EXPECT_EQ(info_.chargerNoiseType, 0);
  EXPECT_EQ(info_.noiseToSignalRatio, 0.0f);

  // At the signal cap the frame is noisy whatever its spikes look like.
  at(7, 10) = 32000;
  EXPECT_EQ(detect(), 1);
  EXPECT_EQ(info_.hasNoiseTouch, 1);
}

TEST(ChargerNoiseSort, ComparatorsSaturateTheDifference) {
  // Subtracting these keys directly would overflow an int32 and could flip the sign, which would
  // corrupt the sort order.
  const Spike1DInfo a{INT32_MIN, 0, 0, 0}, b{INT32_MAX, 0, 0, 0};
  EXPECT_LT(compare_aescend_Spike1DInfo(&a, &b), 0);
  EXPECT_GT(compare_aescend_Spike1DInfo(&b, &a), 0);
  const TouchRxLineNode n1{INT32_MAX, 0}, n2{INT32_MIN, 0};
  EXPECT_LT(compare_descend_TouchRxLineNode(&n1, &n2), 0);
  const SpikeMaxSortNode s1{5, 0}, s2{9, 1};
  // Positive puts the first argument later: 5 sorts behind 9 in descending order.
  EXPECT_GT(CompareSpikeMaxDescend(&s1, &s2), 0);
  EXPECT_EQ(CompareSpikeMaxDescend(&s1, &s1), 0);
}

}  // namespace
