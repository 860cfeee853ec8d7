// The legacy records' configuration load and the display filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "kora_legacy.h"
#include "log_capture.h"

namespace {

// The legacy code keeps its state in globals such as tr, tc and axis_swap, which outlive a test.
// SetUp therefore clears them together with the configuration, and tests that loop over cases call
// it again by hand.
struct LegacyLoad : ::testing::Test {
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>();
  void SetUp() override {
    std::memset(cfg.get(), 0, sizeof(*cfg));
    kora_legacy_clear();
  }
  // What kora_init does before the load: geometry, raw report mode, ranges.
  int load(uint16_t rows, uint16_t cols, uint16_t bg = 0) {
    tr.Row = rows;
    tr.Col = cols;
    tr.numBackgroundScanLine = bg;
    // A nonzero marker: the load keeps it, whereas a value of 0 is replaced by 8.
    tr.TouchRawRptMode = 876;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns int.
    EXPECT_EQ(initialize_touch_config(cfg.get()), 0);
    return load_configuration("ignored", cfg.get());
  }
};

// The flip bit is bit 15, the sign bit of an int16_t. 0x8438 reads as -31688 when signed; the cast
// gives 33848, which can be compared directly.
uint16_t u16(int16_t v) { return static_cast<uint16_t>(v); }

TEST_F(LegacyLoad, OutputRangesKeepTheFlipBitThroughTheDecrement) {
  cfg->lcd.sensorFlipX = 1;
  cfg->lcd.numRxPixel = 1080;
  cfg->lcd.numTxPixel = 2400;
  ASSERT_EQ(initialize_touch_config(cfg.get()), 0);
  // 33848 is 0x8000 for the flip plus 1080.
  EXPECT_EQ(u16(tc.X_Range), 33848);
  // This stays 2025 although numTxPixel is 2400; the pixel counts show up in the Display ranges
  // below. The geometry test gets the same 2025 with the lcd group left at 0.
  EXPECT_EQ(u16(tc.Y_Range), 2025);
  EXPECT_EQ(tc.Display_X_Range, 1080);
  EXPECT_EQ(tc.Display_Y_Range, 2400);
  EXPECT_EQ(tc.row_max_edge_smoothing, 1);

  // The line counts must be set before the load, which fails with -2 when either is 0.
  tr.Row = 16;
  tr.Col = 28;
  ASSERT_EQ(load_configuration(nullptr, cfg.get()), 0);
  EXPECT_EQ(u16(tc.X_Range), 0x8000 | 1079);
  EXPECT_EQ(u16(tc.Y_Range), 2024);
  EXPECT_EQ(tc.Display_X_Range, 1079);
  EXPECT_EQ(tc.Display_Y_Range, 2399);
  // 2024 > 1079: the output ranges are exchanged, each with its own flip bit.
  EXPECT_EQ(axis_swap, 1);
  EXPECT_EQ(u16(tr.X_Range), 2024);
  EXPECT_EQ(u16(tr.Y_Range), 0x8000 | 1079);
}

TEST_F(LegacyLoad, EqualRangesDoNotSwapAndEmptyDisplayRangesTakeTheOutputRanges) {
  tr.Row = 4;
  tr.Col = 4;
  // The ranges are written directly, without initialize_touch_config, so the Display ranges are
  // still 0 from SetUp. They take over the output ranges after the decrement, 1001 - 1 = 1000.
  tc.X_Range = 1001;
  tc.Y_Range = 1001;
  ASSERT_EQ(ReloadConfigurationAlgo(cfg.get()), 0);
  EXPECT_EQ(axis_swap, 0);
  EXPECT_EQ(tr.X_Range, 1000);
  EXPECT_EQ(tr.Y_Range, 1000);
  EXPECT_EQ(tc.Display_X_Range, 1000);
  EXPECT_EQ(tc.Display_Y_Range, 1000);
}

// check receives the configuration after the load, because the load writes its defaults back into
// the caller's record. Fields derived at run time are read from the global tr instead.
struct LoadCase {
  const char* name;
  std::function<void(kora_config_type&)> set;
  std::function<void(const kora_config_type&)> check;
};

TEST_F(LegacyLoad, ConfigurationDefaultsAndDerivedRuntimeFields) {
  const std::vector<LoadCase> cases = {
      {"fingerMinPk takes stylusMinPk", [](kora_config_type& c) { c.touchDetection.stylusMinPk = 12; },
       [](const kora_config_type& c) { EXPECT_EQ(c.touchDetection.fingerMinPk, 12); }},
      {"fingerMinPk stays 0 with stylusMinPk 0", [](kora_config_type&) {},
       [](const kora_config_type& c) { EXPECT_EQ(c.touchDetection.fingerMinPk, 0); }},
      {"fingerMinPk set is kept",
       [](kora_config_type& c) {
         c.touchDetection.fingerMinPk = 7;
         c.touchDetection.stylusMinPk = 12;
       },
       [](const kora_config_type& c) { EXPECT_EQ(c.touchDetection.fingerMinPk, 7); }},
      {"stylusMinEnergy takes fingerMinEnergy", [](kora_config_type& c) { c.touchDetection.fingerMinEnergy = 300; },
       [](const kora_config_type& c) { EXPECT_EQ(c.touchDetection.stylusMinEnergy, 300); }},
      {"finger thresholds take the stylus ones",
       [](kora_config_type& c) {
         c.baselineProcess.stylusPositiveThreshold = 60;
         c.baselineProcess.stylusNegativeThreshold = -45;
       },
       [](const kora_config_type& c) {
         EXPECT_EQ(c.baselineProcess.fingerPositiveThreshold, 60);
         EXPECT_EQ(c.baselineProcess.fingerNegativeThreshold, -45);
         // The threshold is the finger value plus 50, here 60 + 50. It has to be computed after
         // the finger value has been taken from the stylus one, or it would be 50.
         EXPECT_EQ(tr.ThreshVal, 110);
       }},
      {"pseudoPressureScale 0 becomes 40", [](kora_config_type&) {},
       [](const kora_config_type& c) { EXPECT_EQ(c.shapeAnalysis.pseudoPressureScale, 40); }},
      {"pseudoPressureScale 9 stays", [](kora_config_type& c) { c.shapeAnalysis.pseudoPressureScale = 9; },
       [](const kora_config_type& c) { EXPECT_EQ(c.shapeAnalysis.pseudoPressureScale, 9); }},
      {"mode 0x4005: fixed baseline, factor raised to 4", [](kora_config_type& c) { c.baselineProcess.mode = 0x4005; },
       [](const kora_config_type&) {
         EXPECT_EQ(tr.Baseline_Mode, FIXED_BASELINE);
         EXPECT_EQ(tr.BaselineFactor, 4);
       }},
      {"mode 0x8190: adaptive baseline, factor 100", [](kora_config_type& c) { c.baselineProcess.mode = 0x8190; },
       [](const kora_config_type&) {
         EXPECT_EQ(tr.Baseline_Mode, ADAPTIVE_BASELINE);
         EXPECT_EQ(tr.BaselineFactor, 100);
       }},
      {"runtime copies",
       [](kora_config_type& c) {
         c.baselineProcess.initialScore = 321;
         c.baselineProcess.fingerPositiveThreshold = 70;
         c.touchDetection.mode = 0x1203;
         c.touchDetection.trackingThreshold = 0xFFFF;
         c.reportMode = 3;
         c.userConfig.sensitivityMode = 1;
       },
       [](const kora_config_type&) {
         EXPECT_EQ(tr.Baseline_Score_Min, 321);
         EXPECT_EQ(tr.ThreshVal, 120);
         EXPECT_EQ(tr.touch_mode, STYLUS_GLOVE_MODE);
         EXPECT_EQ(tr.prev_touch_mode, TOUCH_MODE_MAX);
         // The largest 16-bit input gives 268431360, so the product needs a field wider than 16
         // bits; cut to 16 bits it would be 0xF000.
         EXPECT_EQ(tr.pTrackThreshold, 0xFFFFu * 4096u);
         EXPECT_EQ(tr.TouchRptMode, 3);
         EXPECT_EQ(tr.TouchRawRptMode, 876);
         EXPECT_EQ(tr.Sensitivity_level, 1);
         // These are pointers into tc, not copies, so a later change to the finger tables is seen
         // through tr.
         EXPECT_EQ(tr.comp_x, &tc.comp_x_finger);
         EXPECT_EQ(tr.comp_y, &tc.comp_y_finger);
       }},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, and the previous load left defaults in cfg and values in tr.
    // Clearing has to come before set, which would otherwise be wiped out.
    SetUp();
    c.set(*cfg);
    ASSERT_EQ(load(16, 28), 0);
    c.check(*cfg);
  }
}

TEST_F(LegacyLoad, GeometryAndCoordinateScaling) {
  ASSERT_EQ(load(16, 28, 2), 0);
  EXPECT_EQ(tr.PixelNum, 16 * 28);
  // Two background lines add to the 16 rows, giving 18 * 28 = 504 samples against the 448 of the
  // panel alone.
  EXPECT_EQ(tr.PixelNNoiseNum, 18 * 28);
  EXPECT_EQ(tr.TotalElemNumInHybridFrame, 18 * 28);
  // X_Max = 128 * 28 - 128, Y_Max = 128 * 16 - 128; the ranges are swapped
  // (2024 along X, 1079 along Y), and each factor divides by the other axis.
  EXPECT_EQ(tr.X_Max, 3456);
  EXPECT_EQ(tr.Y_Max, 1920);
  // The numerator uses the range before its decrement, 2024 + 1. The factors come out as 8294400 /
  // 1920 = 4320 and 4423680 / 3456 = 1280.
  EXPECT_EQ(tr.X_scalefactor, 4096u * 2025u / 1920u);
  EXPECT_EQ(tr.Y_scalefactor, 4096u * 1080u / 3456u);
  // TouchRawRptMode 0 becomes 8.
  SetUp();
  // load_configuration is called directly here because the load helper would set TouchRawRptMode
  // to 876.
  tr.Row = 16;
  tr.Col = 28;
  ASSERT_EQ(load_configuration(nullptr, cfg.get()), 0);
  EXPECT_EQ(tr.TouchRawRptMode, 8);
}

TEST_F(LegacyLoad, OneLinePanelHasNoScalingInsteadOfADivisionByZero) {
  // Y_Max = 128 * 1 - 128 = 0.
  ASSERT_EQ(load(1, 28), 0);
  EXPECT_EQ(tr.Y_Max, 0);
  // With the axes swapped, the X factor divides by Y_Max, which is 0 here, so the factor is set to
  // 0. The Y factor divides by X_Max = 3456 and is not affected.
  EXPECT_EQ(tr.X_scalefactor, 0);
  EXPECT_NE(tr.Y_scalefactor, 0);
}

TEST_F(LegacyLoad, PanelWithoutLinesFailsAfterTheDefaults) {
  for (auto [rows, cols] : {std::pair<uint16_t, uint16_t>{0, 28}, {16, 0}}) {
    SetUp();
    LogCapture log;
    // The helper's own check of initialize_touch_config still passes, so -2 comes from
    // load_configuration, while the log reports the inner result as -1.
    EXPECT_EQ(load(rows, cols), -2);
    EXPECT_EQ(log.count("Chip config failed", 3), 1) << log.dump();
    EXPECT_EQ(log.count("Initialization failed(-1)!", 3), 1) << log.dump();
    // Steps before the geometry stay; the geometry is not written.
    EXPECT_EQ(cfg->shapeAnalysis.pseudoPressureScale, 40);
    // A failed load is not rolled back: cfg keeps the defaults already written, unlike
    // kora_init_config, which leaves the caller's record unchanged on failure.
    EXPECT_EQ(tr.prev_touch_mode, TOUCH_MODE_MAX);
    EXPECT_EQ(tr.PixelNum, 0);
    EXPECT_EQ(tr.BaselineFactor, 0);
  }
}

// ---- display filter ----

struct DisplayFilter : ::testing::Test {
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>();
  void SetUp() override {
    std::memset(cfg.get(), 0, sizeof(*cfg));
    kora_legacy_clear();
    bounds(100, 100, 100, 100);
  }
  // The lower limits are given as positive magnitudes, so 40 and 40 mean the open interval (-40,
  // 40). The line stage reads the col pair, since it runs along the columns of one row.
  void bounds(int16_t rowLo, int16_t rowHi, int16_t colLo, int16_t colHi) {
    cfg->displayFilter.median.row = {rowLo, rowHi};
    cfg->displayFilter.median.col = {colLo, colHi};
  }
};

TEST_F(DisplayFilter, DirectionSelectsTheStages) {
  // v[r][c] = 10 + a[r] + b[c]; median(a) = 2, median(b) = 5.
  const int a[5] = {0, 3, 1, 4, 2};
  const int b[7] = {5, 0, 9, 1, 7, 3, 8};
  std::vector<int16_t> src(35);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) src[r * 7 + c] = static_cast<int16_t>(10 + a[r] + b[c]);

  struct Case {
    uint8_t direction;
    std::function<int(int, int)> expect;
  };
  const std::vector<Case> cases = {
      {0, [](int, int) { return 0; }},                      // line stage, then column stage
      {1, [&](int, int c) { return b[c] - 5; }},            // line stage only
      {2, [&](int r, int) { return a[r] - 2; }},            // column stage only
      {3, [&](int r, int c) { return 10 + a[r] + b[c]; }},  // neither
      {9, [&](int r, int c) { return 10 + a[r] + b[c]; }},  // above 2: nothing
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.direction);
    cfg->displayFilter.median.direction = k.direction;
    // The filter works in place, so each case needs a fresh copy.
    std::vector<int16_t> img = src;
    ASSERT_EQ(display_filter(img.data(), 5, 7, cfg.get()), 0);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 7; ++c) EXPECT_EQ(img[r * 7 + c], k.expect(r, c)) << "r " << r << " c " << c;
  }
}

// A row takes at most 40 candidates and a column at most 52. One row sample too many is no error:
// the call returns 0 and the median counts as 0, so the samples stay at 7.
TEST_F(DisplayFilter, CandidateLimitsOfTheTwoStages) {
  struct Case {
    const char* name;
    uint8_t direction;
    uint16_t rows, cols;
    int16_t expect;  // every sample after the filter (all start at 7)
  };
  const Case cases[] = {
      {"row of 40 candidates is shifted", 1, 1, 40, 0},
      {"row of 41 candidates is not", 1, 1, 41, 7},
      {"column of 52 candidates is shifted", 2, 52, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cfg->displayFilter.median.direction = k.direction;
    std::vector<int16_t> img(static_cast<size_t>(k.rows) * k.cols, 7);
    ASSERT_EQ(display_filter(img.data(), k.rows, k.cols, cfg.get()), 0);
    for (int16_t v : img) ASSERT_EQ(v, k.expect);
  }
}

// The length limit is 52 samples, and it applies just to the stages that run. It must be tested
// before the first stage starts: with 53 samples per column and both stages selected, a late test
// would leave the rows already shifted.
TEST_F(DisplayFilter, LinesLongerThanTheCandidateListAreRefusedUntouched) {
  struct Case {
    const char* name;
    uint8_t direction;
    uint16_t rows, cols;
    int result;
  };
  const Case cases[] = {
      {"53 samples per row, line stage", 1, 2, 53, -1},
      {"53 samples per column, column stage", 2, 53, 2, -1},
      {"53 per column, both stages", 0, 53, 2, -1},
      {"53 per column but only the line stage runs", 1, 53, 2, 0},
      {"53 per row but only the column stage runs", 2, 2, 53, 0},
      {"no stage runs", 3, 60, 60, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cfg->displayFilter.median.direction = k.direction;
    std::vector<int16_t> img(static_cast<size_t>(k.rows) * k.cols, 3);
    img[0] = 90;  // a shifted image would differ from its copy
    const std::vector<int16_t> before = img;
    LogCapture log;
    ASSERT_EQ(display_filter(img.data(), k.rows, k.cols, cfg.get()), k.result);
    if (k.result != 0) {
      EXPECT_EQ(img, before);
      EXPECT_EQ(log.count("exceeds the candidate list", 3), 1) << log.dump();
    } else if (k.direction != 3) {
      EXPECT_NE(img, before);
    }
  }
}

TEST_F(DisplayFilter, SplitCountDividesEachColumn) {
  cfg->displayFilter.median.direction = 2;
  // Without a split the sorted column is {1,1,1,9,9,9} and the lower median is at index (6 - 1) /
  // 2 = 2, which is 1; subtracting it leaves {0,0,0,8,8,8}. A split at 3 gives the second half its
  // own median of 9.
  const std::vector<int16_t> column = {1, 1, 1, 9, 9, 9};
  struct Case {
    uint8_t split;
    std::vector<int16_t> expect;
  };
  const std::vector<Case> cases = {
      {3, {0, 0, 0, 0, 0, 0}},  // two segments: {1,1,1} and {9,9,9}
      {0, {0, 0, 0, 8, 8, 8}},  // one segment, lower median 1
      {6, {0, 0, 0, 8, 8, 8}},  // split equal to Row: one segment
      {7, {0, 0, 0, 8, 8, 8}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.split));
    cfg->displayFilter.split_count = k.split;
    std::vector<int16_t> img = column;
    ASSERT_EQ(display_filter(img.data(), 6, 1, cfg.get()), 0);
    EXPECT_EQ(img, k.expect);
  }
}

TEST_F(DisplayFilter, SensitivityLevelHalvesTheBoundsAndTheLoadSetsIt) {
  cfg->displayFilter.median.direction = 1;
  bounds(40, 40, 40, 40);
  const std::vector<int16_t> row = {30, 30, 30, 5, 5};
  std::vector<int16_t> img = row;
  // The level is set explicitly because it is shared state outside cfg. In order the samples are
  // {5,5,30,30,30}, with 30 in the middle.
  set_threshold(0);  // bounds (-40, 40): every sample, median 30
  ASSERT_EQ(display_filter(img.data(), 1, 5, cfg.get()), 0);
  EXPECT_EQ(img, (std::vector<int16_t>{0, 0, 0, -25, -25}));

  // sensitivityMode set: the load shifts the bounds to (-20, 20): median 5.
  cfg->userConfig.sensitivityMode = 1;
  tr.Row = 1;
  tr.Col = 5;
  ASSERT_EQ(load_configuration(nullptr, cfg.get()), 0);
  img = row;
  ASSERT_EQ(display_filter(img.data(), 1, 5, cfg.get()), 0);
  EXPECT_EQ(img, (std::vector<int16_t>{25, 25, 25, 0, 0}));
}

TEST_F(DisplayFilter, BoundsAreStrictAndNothingInsideLeavesTheLine) {
  cfg->displayFilter.median.direction = 1;
  // The zero row pair would allow no candidates at all, so this also shows that the line stage
  // uses the col pair.
  bounds(0, 0, 10, 10);
  // Only the samples strictly inside (-10, 10) count: {-9, 9, 3} -> median 3.
  std::vector<int16_t> img = {-10, 10, -9, 9, 3};
  ASSERT_EQ(display_filter(img.data(), 1, 5, cfg.get()), 0);
  // The bounds choose which samples form the median, not which are shifted: -10 and 10 are no
  // candidates but lose 3 like the others.
  EXPECT_EQ(img, (std::vector<int16_t>{-13, 7, -12, 6, 0}));
  // No candidate at all: m = 0.
  img = {50, 60, 70};
  ASSERT_EQ(display_filter(img.data(), 1, 3, cfg.get()), 0);
  EXPECT_EQ(img, (std::vector<int16_t>{50, 60, 70}));
}

// The lower median of the samples strictly inside (lo, hi), by sorting.
int16_t reference_median(std::vector<int16_t> line, int16_t lo, int16_t hi, size_t limit) {
  std::vector<int16_t> cand;
  for (int16_t v : line)
    if (lo < v && v < hi) cand.push_back(v);
  // A line with no candidates, or with more than the stage can hold, gets the median 0 and so
  // stays unchanged.
  if (cand.empty() || cand.size() > limit) return 0;
  std::sort(cand.begin(), cand.end());
  // For an even count this picks the lower of the two middle samples: index 1 of 4, and index 2 of
  // 5.
  return cand[(cand.size() - 1) / 2];
}

TEST_F(DisplayFilter, EveryLineLosesTheMedianOfItsCandidatesForNarrowAndWideBounds) {
  struct Case {
    const char* name;
    int16_t lower, upper;  // both stages
    int spread;            // samples lie in [centre - spread, centre + spread]
    uint8_t split;
    int centre = 0;
  };
  // The bounds are open, so (-128, 129) holds the 256 values from -127 to 128, while (-127, 128)
  // holds 254. With centre 52 and spread 12 the samples run from 40 to 64, and those below 60 are
  // candidates, which pushes the medians close to the upper bound.
  const Case cases[] = {
      {"narrow bounds, noise", 60, 60, 80, 0},
      {"narrow bounds, split columns", 60, 60, 80, 5},
      {"bounds of 256 values", 128, 129, 200, 0},
      {"bounds of 254 values: the widest byte lanes", 127, 128, 200, 0},
      {"bounds of 255 values", 127, 129, 200, 5},
      {"narrow bounds, wide noise: every column searched", 30, 30, 300, 0},
      {"wide bounds", 2000, 3000, 4000, 0},
      {"bounds at the int16 ends", 32767, 32767, 32767, 3},
      {"quiet panel: medians near zero", 60, 60, 3, 0},
      {"quiet panel, split columns", 60, 60, 2, 5},
      {"medians at the upper bound", 60, 60, 12, 0, 52},
      {"medians at the lower bound", 60, 60, 12, 3, -52},
      {"medians at the upper bound of 256 values", 128, 129, 12, 0, 122},
  };
  // The fixed seed repeats the same images on each run, so a failing case can be reproduced.
  std::mt19937 rng(5);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both stages get the same bounds, so the model below needs just one pair of limits.
    bounds(k.lower, k.upper, k.lower, k.upper);
    cfg->displayFilter.split_count = k.split;
    std::uniform_int_distribution<int> value(k.centre - k.spread, k.centre + k.spread);
    // The sizes reach the edges of the stages: rows of 52 can exceed the limit of 40 candidates,
    // rows of 40 can just meet it, and 6 rows split at 5 leave a segment of a single sample.
    for (const auto& [rows, cols] : {std::pair{40, 52}, std::pair{16, 28}, std::pair{7, 40}, std::pair{12, 13},
                                     std::pair{9, 5}, std::pair{6, 8}}) {
      std::vector<int16_t> img(static_cast<size_t>(rows) * cols);
      for (auto& v : img) v = static_cast<int16_t>(value(rng));
      // The model: rows first, then each column segment, on the row result.
      std::vector<int16_t> want = img;
      const int16_t lo = static_cast<int16_t>(-k.lower), hi = k.upper;
      for (int r = 0; r < rows; ++r) {
        std::vector<int16_t> line(want.begin() + r * cols, want.begin() + (r + 1) * cols);
        const int16_t m = reference_median(line, lo, hi, 40);
        // The difference is cut back to 16 bits and may wrap. At the int16 ends, -32767 - 100
        // becomes 32669, and the filter has to wrap in the same way.
        for (int c = 0; c < cols; ++c) want[r * cols + c] = static_cast<int16_t>(want[r * cols + c] - m);
      }
      // A split of 0, or one not smaller than the number of rows, leaves a single segment.
      const bool split = k.split != 0 && rows > k.split;
      for (int c = 0; c < cols; ++c) {
        for (const auto& [r0, r1] : split ? std::vector<std::pair<int, int>>{{0, k.split}, {k.split, rows}}
                                          : std::vector<std::pair<int, int>>{{0, rows}}) {
          std::vector<int16_t> line;
          for (int r = r0; r < r1; ++r) line.push_back(want[r * cols + c]);
          const int16_t m = reference_median(line, lo, hi, 52);
          for (int r = r0; r < r1; ++r) want[r * cols + c] = static_cast<int16_t>(want[r * cols + c] - m);
        }
      }
      // The filter picks its column method by how the last frame's medians
      // lay: after a quiet frame and after a noisy one the result is the same.
      for (const int primeSpread : {0, 80}) {
        // A spread of 0 makes a frame of zeros, so its medians are 0 as well; 80 scatters them.
        std::uniform_int_distribution<int> primeValue(-primeSpread, primeSpread);
        std::vector<int16_t> prime(img.size());
        for (auto& v : prime) v = static_cast<int16_t>(primeValue(rng));
        // The result in prime is thrown away. The call matters for the state it leaves behind, and
        // it has the same size and configuration as the call under test.
        ASSERT_EQ(display_filter(prime.data(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), cfg.get()), 0);
        std::vector<int16_t> got = img;
        ASSERT_EQ(display_filter(got.data(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), cfg.get()), 0);
        EXPECT_EQ(got, want) << rows << " x " << cols << " after a frame of noise " << primeSpread;
      }
    }
  }
}

}  // namespace
