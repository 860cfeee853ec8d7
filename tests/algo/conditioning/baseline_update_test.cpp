// Temperature-shock detection and correction, long baseline time constants,
// and the rectangle detector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kora_baseline_update.h"
#include "kora_legacy.h"
#include "kora_types.h"
#include "sc_rig.h"

namespace {

std::vector<int16_t> shifted(const ScRig& rig, std::vector<int16_t> raw, int16_t d) {
  for (int i = 0; i < rig.tx() * rig.rx(); ++i) raw[i] = static_cast<int16_t>(raw[i] + d);
  return raw;
}

// ---- temperature-shock detector ----

struct ShockRig : ::testing::Test {
  static constexpr int kRows = 16, kCols = 28;
  std::vector<int16_t> img = std::vector<int16_t>(kRows * kCols);
  int16_t* saved = nullptr;
  void SetUp() override {
    kora_legacy_clear();
    tr.Row = kRows;
    tr.Col = kCols;
    tr.PixelNum = kRows * kCols;
    kora_baseline_update_reset();
    saved = image;
    image = img.data();
  }
  void TearDown() override {
    image = saved;
    kora_legacy_clear();
  }
  void fill(int16_t v) { std::fill(img.begin(), img.end(), v); }
  // One detector call (hold-off 3, detection 50 over 10 pixels, finger 400,
  // palm 300) on a frame of this kind: h hot, c cold, n quiet, p half hot
  // (no region hot enough), r only the first region (rows 0-7, columns 0-6)
  // hot, f the same with a finger in it.
  bool step(char kind, uint16_t cntThd) {
    fill(kind == 'h' ? 80 : (kind == 'c' ? -80 : 0));
    if (kind == 'p')
      for (int r = 0; r < kRows; r += 2)
        for (int c = 0; c < kCols; ++c) img[r * kCols + c] = 80;
    if (kind == 'r' || kind == 'f')
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 7; ++c) img[r * kCols + c] = 80;
    if (kind == 'f') img[2 * kCols + 2] = 600;
    tr.Temp_shock_happened = 0;
    TemperatureShockProcess_v2(3, 50, 10, 400, 300, cntThd);
    return tr.Temp_shock_happened != 0;
  }
};

struct ShockCase {
  const char* frames;
  uint16_t cntThd;
  const char* shocks;  // '1' where a shock is declared
};

TEST_F(ShockRig, ConsecutiveHotOrColdFramesDeclareAShock) {
  const std::vector<ShockCase> cases = {
      {"hhh", 3, "001"},       {"ccc", 3, "001"},
      {"hhphh", 3, "00001"},    // a frame without a hot region lowers the count by one
      {"hhnhh", 3, "00000"},    // a quiet panel clears it
      {"hhhhhh", 3, "001001"},  // the count starts again after a shock
      {"hhhhh", 0, "00000"},    // a threshold of 0 is never reached
      {"hchch", 2, "00000"},    // alternating kinds cancel out
      {"rr", 2, "01"},          // one hot region is enough
      {"ff", 1, "00"},          // a finger holds its region off
      {"frrrr", 1, "00011"},    // for the hold-off frames after it
  };
  for (const ShockCase& c : cases) {
    SCOPED_TRACE(std::string(c.frames) + " / " + std::to_string(c.cntThd));
    kora_baseline_update_reset();
    std::string got;
    for (const char* f = c.frames; *f; ++f) got += step(*f, c.cntThd) ? '1' : '0';
    EXPECT_EQ(got, c.shocks);
    if (c.frames[0] == 'c' && got.back() == '1') {
      EXPECT_EQ(tr.Temp_Shock_type, 2);
    }
  }
}

TEST(TemperatureShockRoad, AShockLetsTheBaselineFollowADriftThatNormalTrackingRefuses) {
  ScRig rig;
  kora_config_type& c = rig.cfg();
  c.touchDetection.fingerMinPk = 200;  // a drift of 80 is no touch
  c.tempshock.TempShockEnabled = 1;
  c.tempshock.TempShock_TP_Debounce = 5;
  c.tempshock.TempShock_Det_Thd = 50;
  c.tempshock.TempShock_Det_Cnt = 10;
  c.tempshock.TempShock_Finger_Thd = 1000;
  c.tempshock.TempShock_Palm_Thd = 1000;
  c.tempshock.TempShock_Cnt_Thd = 3;
  ASSERT_EQ(rig.start(), 0);
  const std::vector<int16_t> flat = rig.raw();
  rig.capture(flat);
  const std::vector<int16_t> warm = shifted(rig, flat, 80);
  const std::vector<int16_t> start = rig.baseline_image();
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    EXPECT_FALSE(rig.run(warm).drop_frame);
    const std::vector<int16_t> b = rig.baseline_image();
    if (k < 3) {
      EXPECT_EQ(b, start) << "above pthd: normal tracking stands still";
    } else {
      // The shock frame moves every pixel by 80 >> ((factor >> 2) + 1), then
      // tracking stands still again.
      const int step = 80 >> ((tr.BaselineFactor >> 2) + 1);
      ASSERT_GT(step, 0);
      for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], start[i] + step) << "pixel " << i;
    }
    EXPECT_EQ(tr.Temp_shock_happened, 0);
  }
}

// ---- long time constants ----

TEST(BaselineTimeConstant, FactorsBeyondTheSampleWidthHoldTheBaseline) {
  for (uint16_t factor : {100, 4095}) {
    SCOPED_TRACE("factor " + std::to_string(factor));
    ScRig rig;
    rig.cfg().baselineProcess.mode = static_cast<uint16_t>((2u << 14) | (static_cast<uint32_t>(factor) << 2));
    rig.cfg().tempshock = {1, 5, 50, 10, 1000, 1000, 1};  // a shock on every warm frame
    rig.cfg().touchDetection.fingerMinPk = 200;
    ASSERT_EQ(rig.start(), 0);
    EXPECT_EQ(tr.BaselineFactor, factor);
    const std::vector<int16_t> flat = rig.raw();
    rig.capture(flat);
    const std::vector<int16_t> start = rig.baseline_image();
    for (int k = 0; k < 70; ++k) rig.run(shifted(rig, flat, k % 2 ? 40 : 80));
    EXPECT_EQ(rig.baseline_image(), start);
  }
}

// ---- rectangle detector ----

struct RectCase {
  const char* name;
  int r0, r1, c0, c1;  // rectangle of 500s, inclusive
  int strays;          // pixels of 300 outside it
  Bool enabled;
  Bool want;
};

TEST(RectangleDetector, FindsALargeRectangleInEitherOrientation) {
  const std::vector<RectCase> cases = {
      {"wide bar", 4, 7, 3, 20, 0, 1, 1},
      {"wide bar, detection off", 4, 7, 3, 20, 0, 0, 0},
      {"tall bar, found in the transposed pass", 1, 14, 10, 13, 0, 1, 1},
      {"too short a run", 4, 7, 3, 10, 0, 1, 0},
      {"one row only", 5, 5, 3, 20, 0, 1, 0},
      {"wide bar with stray signal", 4, 7, 3, 20, 200, 1, 0},
  };
  kora_legacy_clear();
  tr.Row = 16;
  tr.Col = 28;
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> img(16 * 28, 0);
    for (int r = c.r0; r <= c.r1; ++r)
      for (int col = c.c0; col <= c.c1; ++col) img[r * 28 + col] = 500;
    for (int s = 0; s < c.strays; ++s) {
      const int i = (s * 37) % (16 * 28);
      if (img[i] == 0) img[i] = 300;
    }
    kora_config_rectangular_config_type rc{c.enabled};
    EXPECT_EQ(ifRectangular(img.data(), rc), c.want);
  }
  kora_legacy_clear();
}

struct SubCase {
  const char* name;
  std::vector<std::vector<int16_t>> rows;
  uint8_t lenInRow, restThre, recRowThre, recColThre;
  Bool want;
};

TEST(RectangleDetector, RowsJoinWhileTheirRunsOverlap) {
  const int16_t X = 500;
  const std::vector<SubCase> cases = {
      {"overlapping runs", {{0, X, X, X, X, 0}, {0, 0, X, X, X, X}}, 3, 0, 2, 3, 1},
      {"runs that overlap too little", {{X, X, X, X, 0, 0}, {0, 0, 0, X, X, X}}, 2, 9, 2, 2, 0},
      {"a gap row closes the rectangle", {{X, X, X, X, 0, 0}, {0, 0, 0, 0, 0, 0}, {X, X, X, X, 0, 0}}, 3, 9, 3, 2, 0},
      {"no qualifying row with no row needed", {{0, 0, 0, 0, 0, 0}}, 3, 0, 0, 1, 1},
      {"no qualifying row", {{0, 0, 0, 0, 0, 0}}, 3, 0, 1, 1, 0},
      {"outside samples beyond the limit", {{X, X, X, X, 0, -300}, {X, X, X, X, 0, -300}}, 3, 1, 2, 2, 0},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> img;
    for (const auto& r : c.rows) img.insert(img.end(), r.begin(), r.end());
    EXPECT_EQ(ifRectangularSub(img.data(), static_cast<uint8_t>(c.rows.size()), 6, 1000, 100, 100, -100, c.lenInRow,
                               c.restThre, c.recRowThre, c.recColThre),
              c.want);
  }
}

// ---- offered helpers ----

TEST(BaselineHelpers, TryResetAddsAndRecoverTakesBackTheDoubledImage) {
  ScRig rig;
  ASSERT_EQ(rig.start(), 0);
  const size_t p = static_cast<size_t>(rig.tx() * rig.rx());
  for (size_t i = 0; i < p; ++i) {
    baseline[i] = static_cast<int16_t>(4000 + i);
    image[i] = static_cast<int16_t>(static_cast<int>(i % 7) * 50 - 150);
  }
  baseline[p] = 1234;  // the background row is not touched
  // 448 samples cycle through -150..150: 128 each strictly above 50 and
  // strictly below -50.
  ASSERT_EQ(p, 448u);
  EXPECT_EQ(ComparePixelsWithThd(image, static_cast<uint16_t>(p), 50, 0), 128);
  EXPECT_EQ(ComparePixelsWithThd(image, static_cast<uint16_t>(p), -50, 1), 128);
  EXPECT_EQ(ComparePixelsWithThd(image, 0, -50, 1), 0);
  TryResetBaseline();
  for (size_t i = 0; i < p; ++i) ASSERT_EQ(baseline[i], 4000 + static_cast<int>(i) + 2 * image[i]) << i;
  Recover_TryResetBaseline();
  for (size_t i = 0; i < p; ++i) ASSERT_EQ(baseline[i], 4000 + static_cast<int>(i)) << i;
  EXPECT_EQ(baseline[p], 1234);
}

}  // namespace
