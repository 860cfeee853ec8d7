#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "frame_synth.h"
#include "kora_water_rejection.h"
#include "rejection_rig.h"

namespace {

constexpr int kRows = 16, kCols = 28, kN = kRows * kCols;

class Water : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_set_panel(kRows, kCols);
    tr.Blob_Image = reinterpret_cast<int8_t*>(blobImage.data());
    kora_water_rejection_init();
    cfg = rig_config(kRows, kCols);
    auto& w = cfg->waterRejection;
    w.posImageThd = 30;
    w.negImageThd = -30;
    w.pixelOfInterestThd = 50;
    w.pixelOfInterestNeighbourNoiseThd = -50;
    w.pixelOfInterestNeighbourNegThd = INT16_MIN;  // never clears a pixel
    w.pixelOfInterestNeighbourPosThd = INT16_MAX;
    w.blobPixelCntAroundPeak = 5;
    w.blobMaxMutualToFringeRatio = -5;
    w.blobPeakThd = 300;
    out.output_image = output.data();
  }

  // Runs the stage on img; returns the image it hands on.
  std::vector<int16_t> Run(std::vector<int16_t> img) {
    std::fill(output.begin(), output.end(), static_cast<int16_t>(0x5555));
    Panel_data_process_G(nullptr, &out, img.data(), nullptr, cfg.get());
    EXPECT_EQ(std::vector<int16_t>(output.begin(), output.end()), img) << "output copy";
    return img;
  }

  std::vector<uint8_t> blobImage = std::vector<uint8_t>(kN, 0);
  std::vector<int16_t> output = std::vector<int16_t>(kN, 0);
  signal_conditioning_output_type out{};
  std::unique_ptr<kora_config_type> cfg;
};

int Chebyshev(int i, int r, int c) { return std::max(std::abs(i / kCols - r), std::abs(i % kCols - c)); }

TEST_F(Water, DropsAreRemovedWhileAWetFingerStays) {
  struct Case {
    const char* name;
    double fingerSigma;  // a wide finger reaches beyond the 7 x 7 window
  };
  for (const Case& c : {Case{"finger within the window", 1.1}, Case{"finger wider than the window", 2.2}}) {
    SCOPED_TRACE(c.name);
    const std::vector<SynthBlob> scene = {
        synth_finger(6, 8, 800, c.fingerSigma), synth_water_drop(9.6, 2, -160),  // film next to the finger
        synth_water_drop(18, 3, 400),                                            // strong drop with its fringe
        synth_water_drop(19, 3, -200),          synth_water_drop(23, 12, 350),   // lone drop
        synth_water_drop(14, 13, 200),                                           // weak drop below the peak threshold
        synth_water_drop(15, 13, -120),
    };
    const std::vector<int16_t> in = synth_delta(SynthPanel{kRows, kCols}, scene, SynthNoise{6.0, 3});
    tr.water_flag = WATER_DETECTED;
    const std::vector<int16_t> got = Run(in);
    for (int i = 0; i < kN; ++i) {
      const int d = Chebyshev(i, 8, 6);
      if (d <= 1)  // the finger's core keeps its values
        EXPECT_EQ(got[i], in[i]) << "finger pixel " << i;
      else if (d <= 3)  // near the film a weak pixel's ratio truncates to 0 and it goes
        EXPECT_TRUE(got[i] == 0 || got[i] == in[i]) << "pixel " << i;
      else
        EXPECT_EQ(got[i], 0) << "pixel " << i << " outside the finger window";
    }
  }
}

TEST_F(Water, WithoutWaterTheImagePassesUnchanged) {
  const std::vector<int16_t> in =
      synth_delta(SynthPanel{kRows, kCols}, {synth_finger(6, 8, 800), synth_water_drop(20, 4, 400)});
  tr.water_flag = WATER_DETECTED;
  Run(in);
  const std::vector<int16_t> mapAfterWater(water_map, water_map + kN);
  tr.water_flag = NO_WATER;
  EXPECT_EQ(Run(in), in);
  // The water map keeps the last frame that had water.
  EXPECT_EQ(std::vector<int16_t>(water_map, water_map + kN), mapAfterWater);
}

TEST_F(Water, BlobTestEdgeCases) {
  struct Case {
    const char* name;
    int16_t peak;      // single-blob peak at (row 5, col 10)
    int pixelsAround;  // 3 x 3 neighbours of the peak at value 200 (0..8)
    int16_t fringe;    // value of a fringe pixel two columns right (0: none)
    int16_t ratioThd;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"enough pixels around the peak", 400, 4, 0, -5, true},  // 1 + 4 = 5
      {"too few pixels around the peak", 400, 3, 0, -5, false},
      {"peak below the peak threshold", 299, 8, 0, -5, false},
      {"few pixels but a strong ratio to the fringe", 400, 0, -60, -5, true},  // 400 / -60 = -6
      {"few pixels and a weak ratio", 400, 0, -100, -5, false},                // -4
  };
  static constexpr int kDr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  static constexpr int kDc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->waterRejection.blobMaxMutualToFringeRatio = c.ratioThd;
    std::vector<int16_t> in(kN, 0);
    in[5 * kCols + 10] = c.peak;
    for (int k = 0; k < c.pixelsAround; ++k) in[(5 + kDr[k]) * kCols + 10 + kDc[k]] = 200;
    if (c.fringe != 0) in[5 * kCols + 12] = c.fringe;
    tr.water_flag = WATER_DETECTED;
    const std::vector<int16_t> got = Run(in);
    EXPECT_EQ(got[5 * kCols + 10], c.kept ? c.peak : 0);
    EXPECT_EQ(tr.BlobPeak[0], c.peak);
  }
}

TEST_F(Water, NothingAboveThePixelOfInterestThresholdClearsTheImage) {
  std::vector<int16_t> in(kN, 45);  // survives the band, below pixelOfInterestThd
  tr.water_flag = WATER_DETECTED;
  const std::vector<int16_t> got = Run(in);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(water_map, water_map + kN, [](int16_t v) { return v == 0; }));
}

TEST_F(Water, TwoKeptFingersKeepEachOthersPixelsInsideTheirWindows) {
  // Two fingers side by side, split by a column of zeros: two blobs.
  std::vector<int16_t> in(kN, 0);
  for (int r = 4; r <= 8; ++r)
    for (int c = 4; c <= 14; ++c) in[r * kCols + c] = (c == 9) ? 0 : 300;
  in[6 * kCols + 6] = 700;
  in[6 * kCols + 12] = 600;
  tr.water_flag = WATER_DETECTED;
  const std::vector<int16_t> got = Run(in);
  for (int r = 4; r <= 8; ++r)
    for (int c = 4; c <= 14; ++c) {
      // Columns 4..9 lie within 3 of the first peak, 9..15 of the second.
      EXPECT_EQ(got[r * kCols + c], in[r * kCols + c]) << r << "," << c;
    }
  // A pixel of the left blob beyond its own window but inside the right
  // peak's window stays: the windows take any kept blob's pixels.
  std::vector<int16_t> wide(kN, 0);
  for (int c = 0; c <= 8; ++c) wide[6 * kCols + c] = 300;
  wide[6 * kCols + 1] = 700;  // left peak: window columns 0..4
  for (int c = 10; c <= 13; ++c) wide[6 * kCols + c] = 300;
  wide[6 * kCols + 10] = 600;  // right peak: window columns 7..13
  cfg->waterRejection.blobPixelCntAroundPeak = 2;
  const std::vector<int16_t> got2 = Run(wide);
  for (int c = 0; c <= 13; ++c) {
    const bool keep = c <= 4 || c >= 7;
    EXPECT_EQ(got2[6 * kCols + c], keep ? wide[6 * kCols + c] : 0) << "col " << c;
  }
}

TEST_F(Water, ABlobWithoutAPositiveValueKeepsNothingAtTheCorner) {
  // With a negative pixel-of-interest threshold a negative patch forms a
  // water blob of its own. It has no peak: nothing may be kept around (0, 0).
  auto& w = cfg->waterRejection;
  w.pixelOfInterestThd = -100;
  w.blobPixelCntAroundPeak = 1;
  w.blobMaxMutualToFringeRatio = 0;
  w.blobPeakThd = -1000;
  std::vector<int16_t> in(kN, 0);
  for (int c = 0; c <= 10; ++c) in[c] = 200;  // a bar along row 0, peak at column 8
  in[8] = 500;
  for (int r = 10; r <= 11; ++r)
    for (int c = 20; c <= 21; ++c) in[r * kCols + c] = -60;
  tr.water_flag = WATER_DETECTED;
  const std::vector<int16_t> got = Run(in);
  for (int c = 0; c <= 10; ++c) EXPECT_EQ(got[c], c >= 5 ? in[c] : 0) << "col " << c;
  for (int r = 10; r <= 11; ++r)
    for (int c = 20; c <= 21; ++c) EXPECT_EQ(got[r * kCols + c], 0);
  EXPECT_EQ(tr.BlobPeakLoc[1].x, -1);
}

TEST_F(Water, AnAveragingGroupInProgressKeepsItsSum) {
  std::vector<int16_t> avg(kN, 77);
  tr.AvgImage = avg.data();
  std::vector<int16_t> in(kN, 0);
  tr.CurIndex = 2;
  Run(in);
  EXPECT_TRUE(std::all_of(avg.begin(), avg.end(), [](int16_t v) { return v == 77; }));
  tr.CurIndex = 0;
  Run(in);
  EXPECT_TRUE(std::all_of(avg.begin(), avg.end(), [](int16_t v) { return v == 0; }));
  tr.AvgImage = nullptr;
}

TEST_F(Water, GenerateWaterMapRatiosAndClearing) {
  struct Case {
    const char* name;
    int16_t v, neighbour;
    int16_t negThd, posThd;
    int16_t measure;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {"no fringe: the value itself", 300, 0, INT16_MIN, INT16_MAX, 300, false},
      {"neighbour above the noise threshold", 300, -40, INT16_MIN, INT16_MAX, 300, false},
      {"fringe: ratio truncated toward zero", 300, -70, INT16_MIN, INT16_MAX, -4, false},
      {"fringe below NegThd, value above PosThd", 300, -70, -60, 250, 0, true},
      {"fringe below NegThd, value not above PosThd", 300, -70, -60, 300, -4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg->waterRejection.pixelOfInterestNeighbourNegThd = c.negThd;
    cfg->waterRejection.pixelOfInterestNeighbourPosThd = c.posThd;
    std::vector<int16_t> img(kN, 0);
    img[7 * kCols + 7] = c.v;
    img[10 * kCols + 10] = c.neighbour;  // three rows and columns away: inside the window
    generate_water_map(img.data(), -50, 50, cfg.get());
    EXPECT_EQ(water_map[7 * kCols + 7], c.measure);
    EXPECT_EQ(img[7 * kCols + 7], c.cleared ? 0 : c.v);
  }
}

// ---- the older one-pass search ----

TEST(OldBlobSearch, MergedIdsPartitionLikeAFloodFill) {
  rig_set_panel(12, 20);
  const int n = 12 * 20;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int tested = 0;
  for (int trial = 0; trial < 200 && tested < 40; ++trial) {
    for (uint8_t option : {uint8_t{0}, uint8_t{1}}) {
      std::vector<int16_t> img(n, 0);
      std::vector<bool> on(n);
      for (int i = 0; i < n; ++i) {
        on[i] = u(rng) < 0.12;
        img[i] = on[i] ? static_cast<int16_t>(i % 3 == 0 ? -5 : 9) : 0;
      }
      std::vector<uint8_t> labels(n, 0);
      uint8_t ids[KORA_LEGACY_MAX_BLOBS] = {};
      const int16_t count = Blob_Search(img.data(), labels.data(), ids, option);
      if (count >= 40) continue;  // the search stopped early
      ++tested;
      const RefLabels ref = rig_flood_fill(on, 12, 20, option != 0);
      // Same component <=> same merged id.
      std::vector<int> idOfRef(ref.size.size() + 1, -1);
      std::vector<int> refOfId(256, -1);
      for (int i = 0; i < n; ++i) {
        if (!on[i]) {
          ASSERT_EQ(labels[i], 0);
          continue;
        }
        ASSERT_GE(labels[i], 1);
        ASSERT_LE(labels[i], count);
        const int id = ids[labels[i] - 1];
        const int comp = ref.label[i];
        if (idOfRef[comp] < 0) idOfRef[comp] = id;
        if (refOfId[id] < 0) refOfId[id] = comp;
        ASSERT_EQ(idOfRef[comp], id) << "pixel " << i;
        ASSERT_EQ(refOfId[id], comp) << "pixel " << i;
      }
    }
  }
  EXPECT_GE(tested, 40);
}

TEST(OldBlobSearch, TheFortiethLabelEndsTheSearch) {
  rig_set_panel(10, 20);
  std::vector<int16_t> img(200, 0);
  for (int r = 0; r < 10; r += 2)
    for (int c = 0; c < 20; c += 2) img[r * 20 + c] = 1;  // 50 isolated pixels
  std::vector<uint8_t> labels(200, 0);
  uint8_t ids[KORA_LEGACY_MAX_BLOBS] = {};
  EXPECT_EQ(Blob_Search(img.data(), labels.data(), ids, 1), 40);
  const int fortieth = 6 * 20 + 18;
  EXPECT_EQ(labels[fortieth], 40);
  for (int i = fortieth + 1; i < 200; ++i) EXPECT_EQ(labels[i], 0) << i;
  EXPECT_EQ(ids[39], 40);
}

}  // namespace
