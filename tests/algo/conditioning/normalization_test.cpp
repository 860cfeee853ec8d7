/*
 * Exercises the normalization record through its whole life: creation from a config, selection of
 * an operating point, correction of images, disabling and destruction. The fixture owns the config
 * and one record; a test first writes its calibration into the config, then creates the record and
 * resets it to a point, which loads that point's gains and golden image. Delta images are
 * multiplied by gains and saturate, while differential images have the golden image subtracted and
 * wrap. Tests that change an enable flag destroy the record and create it again so that the new
 * flag takes effect.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "failing_alloc.h"
#include "kora_config.h"
#include "kora_normalization.h"
#include "log_capture.h"

namespace {

// A tiny panel of 12 pixels with unequal sides, so that swapped row and column counts would show.
constexpr int kTx = 3;
constexpr int kRx = 4;
constexpr int kPixels = kTx * kRx;

class Normalization : public ::testing::Test {
 protected:
  // Both corrections start out enabled; tests that need one switched off clear its flag before
  // creating the record.
  void SetUp() override {
    cfg = std::make_unique<kora_config_type>();
    cfg->lcd.numTxLine = kTx;
    cfg->lcd.numRxLine = kRx;
    cfg->baselineProcess.enableDeltaNormalization = 1;
    cfg->baselineProcess.enableGolden2dDiff = 1;
  }
  // Runs after every test, including those that destroyed the record themselves or whose creation
  // failed, so destroy has to accept a record that holds no gains.
  void TearDown() override { kora_normalization_destroy(&norm); }

  // Every pixel of operating point k expects the same peak.
  void Calibrate(int k, int16_t target, int16_t peak) {
    // Only the first kPixels peaks are written. A test with a larger panel has to fill the
    // remaining entries itself.
    cfg->imageNormalizationOpPt[k].targetPeak = target;
    for (int i = 0; i < kPixels; ++i) cfg->imageNormalizationOpPt[k].signalPeaks[i] = peak;
  }
  void Create() { ASSERT_EQ(kora_normalization_create(&norm, cfg.get()), 0); }

  std::unique_ptr<kora_config_type> cfg;  // too large for the stack
  // Zeroed from the start, because destroy may be called on it before any create.
  kora_normalization_type norm{};
};

TEST_F(Normalization, GainPerPixelIsTargetOverPeakClampedTo16Bits) {
  struct Case {
    int16_t target, peak, gain;
  };
  // Gains are fixed point with 1024 as unity: 800 / 400 gives 2 * 1024 = 2048. A zero target or a
  // zero peak yields unity, and 1 * 1024 / 32767 truncates to 0.
  const std::vector<Case> cases = {
      {800, 400, 2048},   {800, 0, 1024},      {0, 400, 1024},
      {-800, 400, -2048}, {100, -7, -14628},  // truncation toward zero
      {100, 3, 32767},                        // 34133 does not fit: clamped, not wrapped negative
      {32767, 1, 32767},  {-32768, 1, -32768}, {1, 32767, 0},
  };
  // One case per operating point (there are 10).
  for (size_t i = 0; i < cases.size(); ++i) Calibrate(static_cast<int>(i), cases[i].target, cases[i].peak);
  Create();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "target " << cases[i].target << " peak " << cases[i].peak);
    // The calibrations of all cases were written before the single create, so each reset must
    // replace the gains of the point before it.
    ASSERT_EQ(kora_normalization_reset(&norm, static_cast<AfeHalOpPtIndexType>(i)), 0);
    EXPECT_EQ(norm.curOpPtIndex, i);
    for (int p = 0; p < kPixels; ++p) EXPECT_EQ(norm.deltaGain[p], cases[i].gain);
  }
}

TEST_F(Normalization, DeltaScalingBySignalGainAndPixelGain) {
  struct Case {
    const char* name;
    Bool perPixel;
    int16_t target, peak;
    uint16_t signalGain;
    int16_t delta, want;
  };
  // The result is delta * signalGain / 16 * gain / 1024, so 16 is unity for the signal gain. In 32
  // bits, 32767 * 128 * 2048 would wrap to -262144 and come out as -16 instead of saturating. With
  // target 100 and peak 3 the gain is clamped to 32767, and -1 becomes -31.99, truncated to -31; a
  // plain right shift would give -32.
  const std::vector<Case> cases = {
      {"pixel gain 2.0, unity signal gain", 1, 800, 400, 16, 100, 200},
      {"signal gain 0 counts as unity", 1, 800, 400, 0, 100, 200},
      {"pixel gain 2.0 and signal gain 2.0", 1, 800, 400, 32, 100, 400},
      {"half signal gain truncates toward zero", 0, 0, 0, 8, -3, -1},
      {"half signal gain, positive", 0, 0, 0, 8, 3, 1},
      {"unity without pixel gain leaves the image", 0, 0, 0, 16, -1234, -1234},
      {"zero without pixel gain leaves the image", 0, 0, 0, 0, 777, 777},
      {"signal gain alone saturates", 0, 0, 0, 32, 20000, 32767},
      {"pixel gain alone saturates", 1, 800, 400, 16, 20000, 32767},
      {"three factors beyond 32 bits saturate", 1, 800, 400, 128, 32767, 32767},
      {"three factors beyond 32 bits, negative", 1, 800, 400, 128, -32768, -32768},
      {"clamped pixel gain truncates toward zero", 1, 100, 3, 16, -1, -31},
      {"large signal gain without pixel gain", 0, 0, 0, 65535, -32768, -32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->baselineProcess.enableDeltaNormalization = c.perPixel;
    Calibrate(2, c.target, c.peak);
    // Frees the gains of the previous case before create overwrites the pointer. In the first pass
    // it meets the zeroed record.
    kora_normalization_destroy(&norm);
    Create();
    ASSERT_EQ(kora_normalization_reset(&norm, 2), 0);
    std::vector<int16_t> img(kPixels, c.delta);
    kora_normalization_normalize_delta(&norm, img.data(), c.signalGain);
    EXPECT_EQ(img, std::vector<int16_t>(kPixels, c.want));
  }
}

TEST_F(Normalization, DifferentialLosesTheGoldenImageOfTheOperatingPoint) {
  for (int i = 0; i < kPixels; ++i) {
    // Values that differ per pixel reveal a shifted or transposed golden image, which a constant
    // one would hide.
    cfg->imageNormalizationOpPt[4].golden2dDiffBaseline[i] = static_cast<int16_t>(i + 1);
    cfg->imageNormalizationOpPt[5].golden2dDiffBaseline[i] = -30000;
  }
  Create();
  ASSERT_EQ(kora_normalization_reset(&norm, 4), 0);
  // The differential image has numTx - 1 rows; the sentinel row after it stays.
  std::vector<int16_t> diff(kPixels, 10);
  kora_normalization_normalize_differential(&norm, diff.data());
  for (int i = 0; i < (kTx - 1) * kRx; ++i) EXPECT_EQ(diff[i], 10 - (i + 1)) << i;
  for (int i = (kTx - 1) * kRx; i < kPixels; ++i) EXPECT_EQ(diff[i], 10) << i;

  ASSERT_EQ(kora_normalization_reset(&norm, 5), 0);
  // Sized to exactly the two differential rows, 8 samples, unlike the buffer above with its extra
  // row.
  std::vector<int16_t> wrap((kTx - 1) * kRx, 10000);
  kora_normalization_normalize_differential(&norm, wrap.data());
  EXPECT_EQ(wrap, std::vector<int16_t>(wrap.size(), -25536));  // 40000 wraps around

  cfg->baselineProcess.enableGolden2dDiff = 0;
  kora_normalization_destroy(&norm);
  Create();
  ASSERT_EQ(kora_normalization_reset(&norm, 4), 0);
  std::vector<int16_t> off(kPixels, 10);
  kora_normalization_normalize_differential(&norm, off.data());
  EXPECT_EQ(off, std::vector<int16_t>(kPixels, 10));
}

TEST_F(Normalization, DisableCommandFreezesBothUntilCleared) {
  Calibrate(0, 800, 400);
  for (int i = 0; i < kPixels; ++i) cfg->imageNormalizationOpPt[0].golden2dDiffBaseline[i] = 5;
  Create();
  ASSERT_EQ(kora_normalization_reset(&norm, 0), 0);
  // Any nonzero value should hold both corrections, so the test passes 7 rather than 1.
  kora_normalization_disable(&norm, 7);
  std::vector<int16_t> delta(kPixels, 100), diff(kPixels, 100);
  kora_normalization_normalize_delta(&norm, delta.data(), 16);
  kora_normalization_normalize_differential(&norm, diff.data());
  EXPECT_EQ(delta, std::vector<int16_t>(kPixels, 100));
  EXPECT_EQ(diff, std::vector<int16_t>(kPixels, 100));
  kora_normalization_disable(&norm, 0);
  // The frozen calls left both buffers at 100, so the same buffers now show one application of
  // each correction: 100 * 2 = 200 and 100 - 5 = 95.
  kora_normalization_normalize_delta(&norm, delta.data(), 16);
  kora_normalization_normalize_differential(&norm, diff.data());
  EXPECT_EQ(delta, std::vector<int16_t>(kPixels, 200));
  EXPECT_EQ(diff[0], 95);
}

TEST_F(Normalization, InvalidOperatingPointKeepsThePreviousOne) {
  Calibrate(1, 800, 400);
  Calibrate(9, 800, 200);
  Create();
  ASSERT_EQ(kora_normalization_reset(&norm, 1), 0);
  // Kept so that the loop can tell whether a refused reset moved the pointer to another point's
  // golden image.
  const int16_t* golden = norm.goldenDifferential;
  LogCapture log;
  for (AfeHalOpPtIndexType bad : {10, 11, 0xFFFF}) {
    EXPECT_EQ(kora_normalization_reset(&norm, bad), -1);
    EXPECT_EQ(norm.curOpPtIndex, 1);
    EXPECT_EQ(norm.goldenDifferential, golden);
    EXPECT_EQ(norm.deltaGain[0], 2048);
  }
  EXPECT_EQ(log.count("kora_normalization_reset: Operating point index invalid", 3), 3) << log.dump();
  ASSERT_EQ(kora_normalization_reset(&norm, 9), 0);  // the last valid point
  // 800 * 1024 / 200 = 4096, read at the last pixel to show that the whole table was rewritten.
  EXPECT_EQ(norm.deltaGain[kPixels - 1], 4096);
}

TEST_F(Normalization, CreateFillsTheRecordAndOwnsOnlyTheGains) {
  cfg->baselineProcess.enableNormalizationCompatibilityMode = 1;
  // Taken before create, so the gains count as outstanding until destroy releases them.
  HeapSnapshot heap;
  Create();
  EXPECT_EQ(norm.numTx, 3u);
  EXPECT_EQ(norm.numRx, 4u);
  EXPECT_EQ(norm.numTxDifferential, 2u);
  EXPECT_EQ(norm.numRxDifferential, 4u);
  EXPECT_EQ(norm.enableCompatibilityMode, 1);
  EXPECT_EQ(norm.runtimeDisable, 0);
  // The golden image is only chosen by a reset, so it is still null after create.
  EXPECT_EQ(norm.goldenDifferential, nullptr);
  ASSERT_NE(norm.deltaGain, nullptr);
  // Unity until the first reset: normalizing early changes nothing.
  std::vector<int16_t> img(kPixels, 321);
  kora_normalization_normalize_delta(&norm, img.data(), 16);
  EXPECT_EQ(img, std::vector<int16_t>(kPixels, 321));
  EXPECT_EQ(kora_normalization_destroy(&norm), 0);
  EXPECT_EQ(norm.deltaGain, nullptr);
  EXPECT_EQ(norm.numTx, 0u);
  EXPECT_EQ(heap.leaked_blocks(), 0);

  // Without delta normalization nothing is allocated.
  cfg->baselineProcess.enableDeltaNormalization = 0;
  Create();
  EXPECT_EQ(norm.deltaGain, nullptr);
  // Checked while the record is still live: a block held by it would be counted here.
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST_F(Normalization, CreateFailures) {
  {
    LogCapture log;
    // Makes the first allocation fail. The enclosing block ends the injection before the geometry
    // cases, which must fail for their own reason.
    FailNthAlloc fail(1);
    EXPECT_EQ(kora_normalization_create(&norm, cfg.get()), -1);
    EXPECT_TRUE(fail.fired());
    EXPECT_EQ(norm.deltaGain, nullptr);
    EXPECT_EQ(norm.numTx, 3u);  // the rest of the record is filled
    EXPECT_EQ(log.count("kora_normalization_create: Malloc error", 3), 1) << log.dump();
  }
  // A panel beyond the per-pixel tables is refused before anything is allocated.
  struct Geometry {
    int32_t tx, rx;
  };
  // The limit is 40 * 52 = 2080 pixels. 64 x 64 is 4096, and 2081 x 1 exceeds the limit by a
  // single pixel although its column count is small, so the product has to be checked.
  for (Geometry g : {Geometry{64, 64}, Geometry{2081, 1}, Geometry{1, 100000}}) {
    LogCapture log;
    HeapSnapshot heap;
    cfg->lcd.numTxLine = g.tx;
    cfg->lcd.numRxLine = g.rx;
    EXPECT_EQ(kora_normalization_create(&norm, cfg.get()), -1);
    EXPECT_EQ(norm.deltaGain, nullptr);
    EXPECT_TRUE(log.contains("kora_normalization_create")) << log.dump();
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
  // The largest panel fits.
  cfg->lcd.numTxLine = 40;
  cfg->lcd.numRxLine = 52;
  Calibrate(0, 10, 10);
  // Calibrate wrote just the first 12 peaks, so the whole table is filled here. The target stays
  // 10, and 10 * 1024 / 5 = 2048 at the last pixel differs from the unity gain, which proves that
  // it was computed.
  for (int i = 0; i < KORA_MAX_PIXELS; ++i) cfg->imageNormalizationOpPt[0].signalPeaks[i] = 5;
  Create();
  ASSERT_EQ(kora_normalization_reset(&norm, 0), 0);
  EXPECT_EQ(norm.deltaGain[KORA_MAX_PIXELS - 1], 2048);
}

}  // namespace
