// Panel profiles: the four baseline scores, the stuck-baseline checks, the
// region-based reset decision and the Alder panel's repairs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kora_legacy.h"
#include "kora_panel_profile.h"
#include "kora_types.h"

namespace {

constexpr uint16_t kRows = 16, kCols = 28;

// The profile hooks and tr are globals shared by all tests, so they are cleared before and after
// each one. The config is zeroed too, which means a threshold that a test does not set is 0.
struct Profiles : ::testing::Test {
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>();
  void SetUp() override {
    std::memset(cfg.get(), 0, sizeof(*cfg));
    kora_legacy_clear();
    ASSERT_EQ(kora_panel_profile_select(0), 0);
  }
  void TearDown() override { kora_legacy_clear(); }
  // Hooks that take only an image, or an image and the config, find the panel's size in tr, so
  // this must run before they are called.
  void panel(uint16_t rows, uint16_t cols) {
    tr.Row = rows;
    tr.Col = cols;
    tr.PixelNum = static_cast<uint16_t>(rows * cols);
  }
  // The stuck-baseline checks' panel: touch thresholds of +-60, a finger at
  // 100, a minimum stuck after `frames` frames.
  void stuck_check_panel(uint16_t frames) {
    panel(kRows, kCols);
    tr.pthd = 60;
    tr.nthd = -60;
    cfg->touchDetection.fingerDetectionThreshold = 100;
    cfg->baselineProcess.stuckFrameCount = frames;
  }
};

TEST_F(Profiles, PanelIdSelectsTheHooks) {
  struct Case {
    uint16_t id;
    int rc;
    ScoreBaseline_fn score;
    check_stuck_baseline_fn stuck;
    recover_dead_pixel_fn notch;
    suppress_edge_noise_fn edge;
    baseline_negative_control_fn neg;
  };
  // Columns follow the struct: id, return code, then the five hooks. The unknown id 4 is reported
  // with -1 and falls back to the default hooks instead of keeping the profile selected before it.
  const std::vector<Case> cases = {
      {0, 0, ScoreBaselineDefault, check_stuck_baseline_default, interpolate_notch_area_default,
       suppress_edge_noise_default, baseline_negative_control_default},
      {1, 0, scoreBaseline_Alder_Tiverel_v1, checkStuck_Baseline_Alder_Tiverel_v1,
       interpolate_notchArea_Alder_Tiverel_v1, suppress_edge_noise_Alder_Tiverel_v1,
       baseline_negative_control_Alder_Tiverel_v1},
      {2, 0, scoreBaseline_Birch_Tiverel, checkStuck_Baseline_Birch_Tiverel, interpolate_notch_area_default,
       suppress_edge_noise_default, baseline_negative_control_default},
      {3, 0, ScoreBaseline_KPN2085_ZOR400B_v1, checkStuck_Baseline_KPN2085_ZOR400B_v1, interpolate_notch_area_default,
       suppress_edge_noise_default, baseline_negative_control_default},
      {4, -1, ScoreBaselineDefault, check_stuck_baseline_default, interpolate_notch_area_default,
       suppress_edge_noise_default, baseline_negative_control_default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("panel_ID " + std::to_string(c.id));
    // Profile 1 replaces all five compared hooks, so a select that forgot to write one of them
    // would leave an Alder function behind and fail.
    ASSERT_EQ(kora_panel_profile_select(1), 0);  // start from another profile
    EXPECT_EQ(kora_panel_profile_select(c.id), c.rc);
    EXPECT_EQ(ScoreBaseline, c.score);
    EXPECT_EQ(check_stuck_baseline, c.stuck);
    EXPECT_EQ(recover_dead_pixel, c.notch);
    EXPECT_EQ(suppress_edge_noise, c.edge);
    EXPECT_EQ(baseline_negative_control, c.neg);
    EXPECT_EQ(baseline_score_regions_reset_decision, baseline_score_regions_reset_decision_default);
  }
}

// ---- scores ----

// An image whose second difference (divided by 8) is v at (5, 26) alone, for
// the common difference form.
std::vector<int16_t> single_d2(int16_t v) {
  std::vector<int16_t> img(kRows * kCols, 0);
  // The step from row 5 to row 6 gives a row difference of 8 * v in the last column only. The
  // column before it has 0, so their difference at (5, 26) is 8 * v. Being last, the column has no
  // right neighbour that would produce a second sample of opposite sign.
  for (int r = 0; r <= 5; ++r) img[r * kCols + kCols - 1] = static_cast<int16_t>(-8 * v);
  return img;
}
// The same for the kpn2085 form (stride 2): v at (5, 24) alone.
std::vector<int16_t> single_d2_kpn(int16_t v) {
  std::vector<int16_t> img(kRows * kCols, 0);
  // At stride 2, column 26 is paired with column 24, while its own partner, column 28, would lie
  // outside the panel. That again leaves a single sample.
  for (int r = 0; r <= 5; ++r) img[r * kCols + kCols - 2] = static_cast<int16_t>(-8 * v);
  return img;
}
// For the Alder form (inner columns only): -v at (5, 24) and v at (5, 25).
std::vector<int16_t> pair_d2(int16_t v) {
  std::vector<int16_t> img(kRows * kCols, 0);
  // An inner column has neighbours on both sides, so its step appears twice with opposite signs.
  // The expected Alder score is therefore the sum of both parts.
  for (int r = 0; r <= 5; ++r) img[r * kCols + 25] = static_cast<int16_t>(8 * v);
  return img;
}

// The first two values beyond a tolerance weigh only 1 and 2, and from the third on the full
// magnitude counts. With tolerances of 5 and -5, 5 gives 0, 6 gives 1, 7 gives 2 and 8 gives 8;
// the negative side mirrors this.
int32_t def_part(int32_t v, int32_t p, int32_t n) {
  if (v > p) return v == p + 1 ? 1 : (v == p + 2 ? 2 : v);
  if (v < n) return v == n - 1 ? 1 : (v == n - 2 ? 2 : -v);
  return 0;
}
// The two limits differ: the positive one is exclusive and the negative one inclusive. With 5 and
// -5, a value of 5 gives 0 but -5 gives 5, so the Alder pair for v = 5 scores 5 and for v = 6
// scores 12.
int32_t plain_part(int32_t v, int32_t p, int32_t n) { return v > p ? v : (v <= n ? -v : 0); }

TEST_F(Profiles, ScoresWeighEachSecondDifferenceByTheirOwnRule) {
  panel(kRows, kCols);
  struct Prof {
    const char* name;
    ScoreBaseline_fn fn;
    std::function<std::vector<int16_t>(int16_t)> image;
    std::function<int32_t(int32_t)> want;
  };
  // The lambdas below capture these by reference, so they must outlive the profile table.
  const int16_t p = 5, n = -5;
  const std::vector<Prof> profiles = {
      {"default", ScoreBaselineDefault, single_d2, [&](int32_t v) { return def_part(v, p, n); }},
      {"Birch", scoreBaseline_Birch_Tiverel, single_d2, [&](int32_t v) { return plain_part(v, p, n); }},
      {"kpn2085", ScoreBaseline_KPN2085_ZOR400B_v1, single_d2_kpn, [&](int32_t v) { return plain_part(v, p, n); }},
      {"Alder", scoreBaseline_Alder_Tiverel_v1, pair_d2,
       [&](int32_t v) { return plain_part(v, p, n) + plain_part(-v, p, n); }},
  };
  std::vector<int16_t> rd(kRows * kCols), d2(kRows * kCols);
  for (const Prof& pr : profiles) {
    // Values on, just inside and just outside each tolerance, where the rules differ, plus one far
    // beyond on either side.
    for (int16_t v : {0, 5, 6, 7, 8, 40, -4, -5, -6, -7, -8, -40}) {
      SCOPED_TRACE(std::string(pr.name) + " v=" + std::to_string(v));
      kora_panel_profile_select(0);  // fresh region partition
      const std::vector<int16_t> img = pr.image(v);
      EXPECT_EQ(pr.fn(img.data(), rd.data(), d2.data(), kRows, kCols, p, n, nullptr, nullptr), pr.want(v));
    }
    // A score beyond 16 bits is held at 32767.
    std::vector<int16_t> rough(kRows * kCols);
    // The sign flips every row and every two columns; flipping every column would cancel out at
    // stride 2. Row differences are 16000 in size and second differences at most 32000, so they
    // still fit 16 bits. Divided by 8 that is 4000 per sample, and nine such samples already pass
    // 32767.
    for (size_t i = 0; i < rough.size(); ++i)
      rough[i] = static_cast<int16_t>(((i / kCols + (i % kCols) / 2) & 1) ? 8000 : -8000);
    EXPECT_EQ(pr.fn(rough.data(), rd.data(), d2.data(), kRows, kCols, p, n, nullptr, nullptr), 32767) << pr.name;
  }
}

TEST_F(Profiles, DefaultScoreFillsItsRegions) {
  panel(kRows, kCols);
  std::vector<int16_t> rd(kRows * kCols), d2(kRows * kCols);
  // Prefilled with a value that is not expected, so regions without any score must be written as 0
  // rather than skipped.
  std::vector<uint16_t> regions(KORA_NUM_SCORE_REGIONS, 0xBEEF);
  const std::vector<int16_t> img = single_d2(20);  // one sample in the last region of the first band row
  const uint16_t s =
      ScoreBaselineDefault(img.data(), rd.data(), d2.data(), kRows, kCols, 5, -5, nullptr, regions.data());
  EXPECT_EQ(s, 20);
  // 15 difference rows give bands of 7 and 8, 27 columns six bands of 4 and 5.
  for (int k = 0; k < KORA_NUM_SCORE_REGIONS; ++k) EXPECT_EQ(regions[k], k == 5 ? 20 : 0) << "region " << k;
}

TEST_F(Profiles, ScoresStayInsideSmallPanels) {
  // Exact-size buffers: the sanitizer sees any write beyond the panel,
  // such as the Birch profile's fixed samples on rows the panel lacks.
  for (const auto& [rows, cols] : std::vector<std::pair<uint16_t, uint16_t>>{{1, 1}, {2, 3}, {3, 5}, {6, 6}, {9, 2}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    panel(rows, cols);
    const size_t p = static_cast<size_t>(rows) * cols;
    std::vector<int16_t> img(p), rd(p), d2(p);
    // For remainders below 1000 the unsigned subtraction wraps, and the cast to 16 bits brings
    // back the negative value: i = 0 gives -1000 and i = 1 gives 919.
    for (size_t i = 0; i < p; ++i) img[i] = static_cast<int16_t>((i * 7919) % 2000 - 1000);
    for (ScoreBaseline_fn fn : {ScoreBaselineDefault, scoreBaseline_Birch_Tiverel, scoreBaseline_Alder_Tiverel_v1,
                                ScoreBaseline_KPN2085_ZOR400B_v1}) {
      kora_panel_profile_select(0);
      fn(img.data(), rd.data(), d2.data(), rows, cols, 5, -5, nullptr, nullptr);
    }
  }
  // Fixed samples that exist are cleared: (1, 0) and (row - 3, 0) of a 6 x 6 panel.
  panel(6, 6);
  std::vector<int16_t> img(36), rd(36), d2(36);
  // Signs alternate and magnitudes grow by 37, so no second difference in the first column is zero
  // by itself: row differences of -222 and 222 give 444 / 8, about 55. A zero at a fixed sample
  // can then only come from clearing, and row 2 shows that the samples between are kept.
  for (size_t i = 0; i < 36; ++i) img[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * (100 + 37 * static_cast<int>(i)));
  scoreBaseline_Birch_Tiverel(img.data(), rd.data(), d2.data(), 6, 6, 5, -5, nullptr, nullptr);
  EXPECT_EQ(d2[1 * 6 + 0], 0);
  EXPECT_EQ(d2[3 * 6 + 0], 0);
  EXPECT_NE(d2[2 * 6 + 0], 0);
}

// ---- stuck baseline ----

struct StuckCase {
  const char* name;
  std::vector<int> minAt;  // per frame, the sample holding the minimum
  int16_t minValue;
  bool touch;
  // One character per frame, 1 where the check reports a stuck baseline.
  const char* answers;
};

TEST_F(Profiles, BirchStuckCheckFiresOnceAMinimumSitsOnTheEdgeLongEnough) {
  stuck_check_panel(3);
  const int edge = 0 * kCols + 9;    // first row
  const int right = 7 * kCols + 27;  // last column
  const int inner = 7 * kCols + 9;
  // With a limit of 3 frames the check answers on the third and then counts afresh, hence 001001.
  // A minimum that changes its place never collects three frames, and -50 does not reach the
  // negative touch threshold of -60.
  const std::vector<StuckCase> cases = {
      {"stays on the edge", {edge, edge, edge, edge, edge, edge}, -80, false, "001001"},
      {"on the last column", {right, right, right}, -80, false, "001"},
      {"moves along the edge", {edge, right, edge, right}, -80, false, "0000"},
      {"inside the panel", {inner, inner, inner, inner}, -80, false, "0000"},
      {"not deep enough", {edge, edge, edge, edge}, -50, false, "0000"},
      {"while touched", {edge, edge, edge, edge}, -80, true, "0000"},
  };
  for (const StuckCase& c : cases) {
    SCOPED_TRACE(c.name);
    kora_panel_profile_select(2);
    tr.TouchdetectFlag = c.touch ? 1 : 0;
    std::string got;
    for (int at : c.minAt) {
      // Every other sample is 0, so the one written here is the frame's minimum and its position
      // is known.
      std::vector<int16_t> img(kRows * kCols, 0);
      img[at] = c.minValue;
      got += check_stuck_baseline(img.data(), cfg.get()) ? '1' : '0';
    }
    EXPECT_EQ(got, c.answers);
  }
}

TEST_F(Profiles, AlderStuckCheckAcceptsTheNotch) {
  panel(kRows, kCols);
  // This check is set up with fingerThreshold, not the fingerDetectionThreshold of the other stuck
  // tests, and -150 lies beyond its negative.
  cfg->touchDetection.fingerThreshold = 100;
  cfg->baselineProcess.stuckFrameCount = 2;
  kora_panel_profile_select(1);
  struct Case {
    int at;
    const char* answers;
  };
  // All three samples lie in row 1, off the panel's edge. Columns 6 and 14 are accepted there
  // while column 8 is not; with a limit of 2 frames an accepted one answers on every second frame.
  for (const Case& c :
       {Case{1 * kCols + 6, "0101"}, Case{1 * kCols + kCols / 2, "0101"}, Case{1 * kCols + 8, "0000"}}) {
    SCOPED_TRACE("sample " + std::to_string(c.at));
    kora_panel_profile_select(1);
    std::string got;
    for (int k = 0; k < 4; ++k) {
      std::vector<int16_t> img(kRows * kCols, 0);
      img[c.at] = -150;
      got += check_stuck_baseline(img.data(), cfg.get()) ? '1' : '0';
    }
    EXPECT_EQ(got, c.answers);
  }
}

TEST_F(Profiles, Kpn2085StuckCheckWaitsForAMatchingScore) {
  stuck_check_panel(2);
  cfg->baselineProcess.scorePositiveTolerance = 100;
  cfg->baselineProcess.scoreNegativeTolerance = -100;
  kora_panel_profile_select(3);
  tr.Baseline_Score_Min = 500;
  tr.Curr_Baseline_Score = 400;
  tr.FrameAfterBaselineReset = 10;
  std::vector<int16_t> img(kRows * kCols, 0);
  img[0 * kCols + 3] = -80;
  std::string got;
  for (int k = 0; k < 5; ++k) {
    // A score of 700 is 300 away from the current 400 and outside the tolerance of 100, while 450
    // is only 50 away. The minimum keeps being counted during the mismatch, so the check answers
    // on the first matching frame, the fourth, and the count then starts over.
    tr.Baseline_Score = k < 3 ? 700 : 450;  // far from the frame's score, then close to it
    got += check_stuck_baseline(img.data(), cfg.get()) ? '1' : '0';
  }
  EXPECT_EQ(got, "00010");
  // The first frames after a reset never count.
  tr.FrameAfterBaselineReset = 2;
  // Two calls would reach the limit of 2 if these frames were counted.
  EXPECT_EQ(check_stuck_baseline(img.data(), cfg.get()), 0);
  EXPECT_EQ(check_stuck_baseline(img.data(), cfg.get()), 0);
}

// ---- region decision ----

struct RegionCase {
  const char* name;
  int16_t innerMin;
  // Negative entries are drops of the current score below the baseline's, positive ones are rises.
  std::vector<int> currMinusBase;  // per region (0..19); missing ones equal
  Bool want;
  Bool touch;
};

TEST_F(Profiles, RegionDecisionWantsAStrongOrTwoWeakDrops) {
  panel(kRows, kCols);
  kora_config_baseline_process_type& bp = cfg->baselineProcess;
  bp.negativeTouchThd_nonEdge = -200;
  bp.recoveryBadScoreThreshold_one_Region = 300;
  bp.recoveryBadScoreThreshold_two_Region = 100;
  bp.recoverySimilarScoreThreshold = 50;
  // A drop of 300 is strong and suffices alone, a drop of 100 is weak and needs a second one; both
  // limits are inclusive. A rise of 60 exceeds the similarity limit of 50 and is taken as a touch.
  // Regions are searched in order, so a touch in region 1 hides the strong drop in region 2. The
  // last case follows one that reports a touch and expects 0, so each call has to clear the flag.
  const std::vector<RegionCase> cases = {
      {"one strong drop", -250, {0, 0, -300}, 1, 0},
      {"two weak drops", -250, {-100, 0, 0, -150}, 1, 0},
      {"one weak drop", -250, {-100}, 0, 0},
      {"a touch in a region ends the search", -250, {0, 60, -300}, 0, 1},
      {"every region far above", -250, std::vector<int>(20, 500), 0, 1},
      {"a touch before a strong drop in the last region",
       -250,
       {60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -300},
       0,
       1},
      {"inner deltas not negative enough", -150, {0, 0, -300}, 0, 0},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> img(kRows * kCols, 0);
    // At -1000 this corner would pass the limit of -200 by itself, so the last case, with an inner
    // minimum of -150, fails if the edge is included.
    img[0] = -1000;  // the edge is not looked at
    img[5 * kCols + 5] = c.innerMin;
    std::vector<uint16_t> curr(KORA_NUM_SCORE_REGIONS, 1000), base(KORA_NUM_SCORE_REGIONS, 1000);
    for (size_t k = 0; k < c.currMinusBase.size(); ++k) curr[k] = static_cast<uint16_t>(1000 + c.currMinusBase[k]);
    EXPECT_EQ(
        baseline_score_regions_reset_decision(img.data(), cfg.get(), curr.data(), base.data(), 0, 1, kRows, kCols, 0),
        c.want);
    EXPECT_EQ(tr.regionBaselineDetecedTouch, c.touch);
  }
  // A strong drop in region 19 answers at once, before anything else counts.
  std::vector<int16_t> img(kRows * kCols, 0);
  img[5 * kCols + 5] = -250;
  std::vector<uint16_t> curr(KORA_NUM_SCORE_REGIONS, 1000), base(KORA_NUM_SCORE_REGIONS, 1000);
  // A drop of 400, with all other regions equal.
  curr[19] = 600;
  EXPECT_TRUE(
      baseline_score_regions_reset_decision(img.data(), cfg.get(), curr.data(), base.data(), 0, 1, kRows, kCols, 0));
}

// ---- Alder repairs ----

struct EdgeCase {
  int noisyRows;
  int16_t neighbours;
  int16_t want;
};

TEST_F(Profiles, AlderEdgeNoiseIsPulledDownUnlessItsNeighboursAreStrong) {
  // Rows 4 and 6 hold the neighbours; with 120 they are not noisy themselves.
  const std::vector<EdgeCase> cases = {{13, 20, 20}, {15, 120, 80}, {12, 20, 50}};
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.noisyRows) + " noisy rows, neighbours " + std::to_string(c.neighbours));
    std::vector<int16_t> img(kRows * kCols, 0);
    // Only the first column is filled. Rows 4 to 6 are overwritten afterwards, so this order
    // matters.
    for (int r = 0; r < c.noisyRows; ++r) img[r * kCols] = 15;
    img[4 * kCols] = c.neighbours;
    img[5 * kCols] = 50;
    img[6 * kCols] = c.neighbours;
    const int16_t rc = suppress_edge_noise_Alder_Tiverel_v1(img.data(), kRows, kCols);
    EXPECT_EQ(rc, c.noisyRows > 12 ? 1 : 0);
    EXPECT_EQ(img[5 * kCols], c.want);
  }
}

TEST_F(Profiles, AlderNotchTakesTheMeanOfItsNeighbours) {
  // The interpolation receives nothing but the image and takes the panel's size from tr.
  panel(kRows, kCols);
  std::vector<int16_t> img(kRows * kCols, 0);
  const int c = kCols / 2;
  // The notch column is tested in rows 0 and 1 with mirrored signs. The means are 15.5 and -15.5,
  // and the rounding term makes the results differ in size.
  img[c - 1] = 10;
  img[c + 1] = 21;
  img[kCols + c - 1] = -10;
  img[kCols + c + 1] = -21;
  interpolate_notchArea_Alder_Tiverel_v1(img.data());
  EXPECT_EQ(img[c], 16);           // 10 + 5.5 + 0.5
  EXPECT_EQ(img[kCols + c], -15);  // -10 - 5.5 + 0.5, toward zero
  // The Alder control depends on this flag: nonzero for 2, zero for 4 | 8. The default control
  // answers 1 even with the flag that makes the Alder one answer 0.
  tr.BaselineControlFlag = 2;
  EXPECT_NE(baseline_negative_control_Alder_Tiverel_v1(), 0);
  tr.BaselineControlFlag = 4 | 8;
  EXPECT_EQ(baseline_negative_control_Alder_Tiverel_v1(), 0);
  EXPECT_EQ(baseline_negative_control_default(), 1);
}

}  // namespace
