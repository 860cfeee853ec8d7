// The optimal-threshold road on synthetic frames: conditioned image ->
// labelling -> level search -> hypotheses -> valid blobs -> touch elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "kora_gmm.h"
#include "log_capture.h"
#include "seg_rig.h"

namespace {

const SynthPanel kPanel{kTx, kRx};

TEST(OptThresh, OneFingerGivesOneHypothesisAndOneValidBlob) {
  SegRig rig;
  ASSERT_TRUE(rig.ok);
  const SegFrame f = rig.segment(synth_delta(kPanel, {synth_finger(12.4, 6.7, 800)}));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.nIDs, 1);
  EXPECT_EQ(f.area, 0);
  ASSERT_EQ(rig.hypotheses(), 1);
  const kora_mhype_mlccinfo_type& h = rig.mh.mlcc[0];
  // One run over all 16 levels: the longest run and the run reaching the lowest level, at level 0.
  EXPECT_EQ(h.level, 0);
  EXPECT_EQ(h.reasons, MHYPE_REASON_LONGEST_RUN | MHYPE_REASON_LOWEST);
  EXPECT_EQ(h.runlen, 16);
  EXPECT_EQ(h.nIDs, 1);
  EXPECT_EQ(h.nIDs_valid, 1);
  EXPECT_EQ(h.noiseLev, rig.ot.tvec[0]);
  EXPECT_EQ(rig.ot.ntvec, 16);

  const std::vector<KORA_TOUCH_ELEM> e = rig.centroids(0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NEAR(e[0].x, sensor_to_pixel(12.4), 8);
  EXPECT_NEAR(e[0].y, sensor_to_pixel(6.7), 8);
  EXPECT_EQ(e[0].tool, KORA_TOOLTYPE_FINGER);
  EXPECT_EQ(e[0].telem_lev, 0);
  EXPECT_EQ(e[0].c, 0);
  EXPECT_EQ(e[0].telem_thresh, rig.ot.tvec[0]);
  EXPECT_EQ(e[0].peakVal, rig.maxVal >> 4);
  EXPECT_EQ(e[0].id, -1);
  EXPECT_GT(e[0].pixelCountAtMax8Lvl, 0);
  EXPECT_LT(e[0].pixelCountAtMax8Lvl, rig.ml.mm2Area[0]);  // the 8-connected level is higher
  EXPECT_GT(e[0].volAtMax8Lvl, 0);
}

// The shape of a valid class's peak on the image, by the plain rules: a
// summit has no 8-neighbour above it and none before it in raster order as
// high; a steep peak's side neighbours on the panel average at most 0.72 of
// it; a lone peak's side neighbours lie below 0.3 of it (off the outer lines
// three may, with one below a sixteenth).
int32_t model_shape(const std::vector<int32_t>& img, int W, int H, int x, int y) {
  const auto at = [&](int xx, int yy) { return static_cast<int64_t>(img[static_cast<size_t>(xx + yy * W)]); };
  const int64_t v = at(x, y);
  bool summit = true;
  for (int yy = y - 1; yy <= y + 1; ++yy)
    for (int xx = x - 1; xx <= x + 1; ++xx) {
      if (xx < 0 || yy < 0 || xx >= W || yy >= H || (xx == x && yy == y)) continue;
      const bool before = yy < y || (yy == y && xx < x);
      if (at(xx, yy) > v || (before && at(xx, yy) == v)) summit = false;
    }
  const int side[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
  int64_t sum = 0, largest = INT64_MIN;
  int n = 0, low = 0, bare = 0;
  for (const auto& [xx, yy] : side) {
    if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
    sum += at(xx, yy);
    largest = std::max(largest, at(xx, yy));
    ++n;
    low += 10 * at(xx, yy) < 3 * v ? 1 : 0;
    bare += 16 * at(xx, yy) < v ? 1 : 0;
  }
  const bool steep = n > 0 && 100 * sum <= 72 * n * v;
  const bool inner = n == 4;
  const bool lone = inner ? (low == 4 || (low == 3 && bare > 0)) : (n > 0 && 10 * largest < 3 * v);
  return MLEV_STATUS_VALID | (summit ? MLEV_STATUS_SUMMIT : 0) | (steep ? MLEV_STATUS_STEEP : 0) |
         (lone ? MLEV_STATUS_LONE_PEAK : 0);
}

TEST(OptThresh, ValidBlobsCarryTheShapeOfTheirPeakInsideAndOnTheOuterLines) {
  struct Case {
    const char* name;
    std::vector<SynthBlob> blobs;
  };
  const std::vector<Case> cases = {
      {"finger between the lines", {synth_finger(12.4, 6.7, 800)}},
      {"finger on a crossing", {synth_finger(12.0, 7.0, 800)}},
      {"wide hover-like blob", {synth_finger(14.3, 8.2, 500, 2.0)}},
      {"narrow tip", {synth_finger(9.0, 5.0, 600, 0.45)}},
      {"finger on the first line", {synth_finger(0.0, 7.3, 800)}},
      {"finger on the last row", {synth_finger(20.2, kTx - 1.0, 800)}},
      {"finger in a corner", {synth_finger(kRx - 1.0, 0.0, 800)}},
      {"plateau of two equal samples", {synth_spike(10, 6, 700), synth_spike(11, 6, 700)}},
      {"spike beside a finger", {synth_finger(12.0, 7.0, 800), synth_spike(15, 7, 900)}},
      {"diagonal pair", {synth_finger(8.0, 6.0, 700), synth_finger(10.0, 8.0, 700)}},
      // Sides at about three quarters of the peak: steep or not by a little.
      {"blob of 1.3 lines", {synth_finger(14.0, 8.0, 700, 1.3)}},
      {"blob of 1.4 lines", {synth_finger(14.0, 8.0, 700, 1.4)}},
      // Sides at about a third of the peak: lone or not by a little.
      {"narrow finger on the first line", {synth_finger(0.0, 7.0, 800, 0.68)}},
      {"narrow finger of 0.72 lines on the first line", {synth_finger(0.0, 7.0, 800, 0.72)}},
      {"spike on a finger's flank", {synth_finger(11.0, 7.0, 300), synth_spike(13, 7, 420)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SegRig rig;
    ASSERT_TRUE(rig.ok);
    rig.segment(synth_delta(kPanel, k.blobs));
    int checked = 0;
    for (int h = 0; h < rig.hypotheses(); ++h) {
      const int lev = rig.mh.mlcc[h].level;
      for (int c = 0; c < rig.ml.pNClass[lev]; ++c) {
        const int i = kora_mlev_idx(&rig.ml, lev, c);
        if ((rig.ml.status[i] & MLEV_STATUS_VALID) == 0) continue;
        const int32_t bits = MLEV_STATUS_VALID | MLEV_STATUS_SUMMIT | MLEV_STATUS_STEEP | MLEV_STATUS_LONE_PEAK;
        EXPECT_EQ(rig.ml.status[i] & bits, model_shape(rig.q4, kRx, kTx, rig.ml.peakX[i], rig.ml.peakY[i]))
            << "level " << lev << " class " << c << " peak " << rig.ml.peakX[i] << ", " << rig.ml.peakY[i];
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

TEST(OptThresh, TwoFingersAreSeparated) {
  struct Case {
    double sep;
    bool mergedHypothesisToo;  // the merged single blob is a candidate as well
  };
  const Case cases[] = {{2.0, true}, {2.5, true}, {3.0, true}};
  for (const Case& c : cases) {
    SegRig rig;
    const double x1 = 10, x2 = 10 + c.sep, y = 7;
    rig.segment(synth_delta(kPanel, {synth_finger(x1, y, 800), synth_finger(x2, y, 800)}));
    const int two = rig.hypothesis_with(2);
    ASSERT_GE(two, 0) << "sep " << c.sep;
    EXPECT_NE(rig.mh.mlcc[two].reasons & MHYPE_REASON_MERGED, 0) << "sep " << c.sep;
    const std::vector<KORA_TOUCH_ELEM> e = rig.centroids(two);
    ASSERT_EQ(e.size(), 2u);
    const double a = elem_x(e[0]), b = elem_x(e[1]);
    EXPECT_NEAR(std::min(a, b), sensor_to_pixel(x1), kPixPerSensor / 4) << "sep " << c.sep;
    EXPECT_NEAR(std::max(a, b), sensor_to_pixel(x2), kPixPerSensor / 4) << "sep " << c.sep;
    EXPECT_NEAR(elem_y(e[0]), sensor_to_pixel(y), kPixPerSensor / 8);
    EXPECT_EQ(rig.hypothesis_with(1) >= 0, c.mergedHypothesisToo) << "sep " << c.sep;
  }
}

TEST(OptThresh, TwentyOneSmallBlobsLeaveTwenty) {
  std::vector<SynthBlob> blobs;
  int weakest = -1;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 7; ++col) {
      const int i = r * 7 + col;
      blobs.push_back(synth_finger(1 + 4 * col, 2 + 5 * r, 600 - 7 * ((i * 8) % 21), 0.5));
      if (600 - 7 * ((i * 8) % 21) == 600 - 7 * 20) weakest = i;
    }
  ASSERT_GE(weakest, 0);
  SegRig rig;
  const SegFrame f = rig.segment(synth_delta(kPanel, blobs));
  ASSERT_EQ(f.status, 0);
  ASSERT_GE(rig.hypotheses(), 1);
  bool reduced = false;
  for (int h = 0; h < rig.hypotheses(); ++h) {
    const int lev = rig.mh.mlcc[h].level;
    EXPECT_LE(rig.mh.mlcc[h].nIDs_valid, 20);
    if (rig.ml.pNClass[lev] != 21) continue;
    reduced = true;
    EXPECT_EQ(rig.mh.mlcc[h].nIDs_valid, 20);
    // The blob with the weakest peak lost its mark.
    const int x = 1 + 4 * (weakest % 7), y = 2 + 5 * (weakest / 7);
    for (int c = 0; c < 21; ++c) {
      const int i = kora_mlev_idx(&rig.ml, lev, c);
      const bool isWeakest = rig.ml.peakX[i] == x && rig.ml.peakY[i] == y;
      EXPECT_EQ((rig.ml.status[i] & MLEV_STATUS_VALID) == 0, isWeakest) << "class " << c;
    }
    EXPECT_EQ(rig.centroids(h).size(), 20u);
  }
  EXPECT_TRUE(reduced);
}

TEST(OptThresh, FramesWithNothingToSegment) {
  struct Case {
    const char* name;
    std::vector<SynthBlob> blobs;
  };
  const Case cases[] = {
      {"empty", {}},
      {"below the noise floor", {synth_finger(5, 5, 25)}},
      {"below the detection threshold", {synth_finger(5, 5, 90)}},
      {"negative only", {synth_finger(5, 5, -400)}},
  };
  SegRig rig;
  for (const Case& c : cases) {
    const SegFrame f = rig.segment(synth_delta(kPanel, c.blobs));
    EXPECT_EQ(f.status, 0) << c.name;
    EXPECT_EQ(f.nIDs, 0) << c.name;
    EXPECT_EQ(rig.hypotheses(), 0) << c.name;
    EXPECT_EQ(rig.ot.ntvec, 0) << c.name;
  }
}

TEST(OptThresh, FailedLabellingLeavesNoCandidates) {
  // With the classifier on (perceptron path; the empty gate model says "one finger").
  SegRig rig([](kora_config_type& c) {
    c.neural.NeuralNet_Enable = 1;
    c.fingerSeparation.gmm.maxInvPerFrm = 20;
  });
  gmm_internal_obj_t obj{};
  ASSERT_EQ(kora_gmm_internal_obj_mem_alloc(&obj), 0);
  ASSERT_EQ(kora_gmm_cfg_setup(&rig.cfg->fingerSeparation, &obj, &rig.cfg->neural), 0);
  rig.gmm = &obj;
  rig.segment(synth_delta(kPanel, {synth_finger(5, 5, 800)}));
  ASSERT_EQ(rig.hypotheses(), 1);
  ASSERT_TRUE(kora_gmm_procStatus());
  std::vector<int16_t> board(kTx * kRx);
  for (int p = 0; p < kTx * kRx; ++p) board[p] = ((p % kRx + p / kRx) % 2 == 0) ? 900 : 0;
  LogCapture log;
  const SegFrame f = rig.segment(board);
  EXPECT_EQ(f.status, -1);
  EXPECT_TRUE(log.contains("very bad, nclass")) << log.dump();
  EXPECT_TRUE(log.contains("opThres_ml error (ret=-1)"));
  EXPECT_EQ(f.nIDs, 0);
  EXPECT_EQ(rig.hypotheses(), 0);
  for (int l = 0; l < 16; ++l) EXPECT_EQ(rig.ml.pNClass[l], 0);
  // The classifier did not speak for this frame with the last frame's results.
  EXPECT_FALSE(kora_gmm_procStatus());
  // The next frame is segmented and classified normally.
  EXPECT_EQ(rig.segment(synth_delta(kPanel, {synth_finger(5, 5, 800)})).status, 0);
  EXPECT_EQ(rig.hypotheses(), 1);
  EXPECT_TRUE(kora_gmm_procStatus());
  // A frame whose maximum only reaches the detection threshold has nothing to
  // segment and leaves no results either.
  const SegFrame none = rig.segment(synth_delta(kPanel, {synth_finger(5, 5, 100)}));
  ASSERT_EQ(rig.maxVal, rig.ot.peakThresh);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(rig.hypotheses(), 0);
  EXPECT_FALSE(kora_gmm_procStatus());
  kora_gmm_internal_obj_mem_free(&obj);
}

TEST(OptThresh, LargeContactAndChargerNoise) {
  const std::vector<SynthBlob> hollowPalm = {synth_palm(13, 8, 600, 5.5), synth_palm(13, 8, -650, 3.0)};
  struct Case {
    const char* name;
    std::vector<SynthBlob> blobs;
    kora_charger_noise_level_type noise;
    Bool area;
  };
  const Case cases[] = {
      {"hollow palm", hollowPalm, KORA_CHARGER_NOISE_LEVEL_CLEAN, 1},
      {"hollow palm, medium noise", hollowPalm, KORA_CHARGER_NOISE_LEVEL_MEDIUM, 1},
      {"hollow palm, high noise", hollowPalm, KORA_CHARGER_NOISE_LEVEL_HIGH, 0},
      {"full palm", {synth_palm(13, 8, 600, 5.0)}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 0},
      {"finger", {synth_finger(13, 8, 800)}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 0},
  };
  SegRig rig;
  for (const Case& c : cases) {
    const SegFrame f = rig.segment(synth_delta(kPanel, c.blobs), 0, c.noise);
    EXPECT_EQ(f.area, c.area) << c.name;
  }
  rig.segment(synth_delta(kPanel, {synth_finger(13, 8, 800)}), 0, KORA_CHARGER_NOISE_LEVEL_HIGH);
  EXPECT_EQ(rig.ot.peakThresh_adj, static_cast<int32_t>(1600 * 2.4f));
  EXPECT_EQ(rig.ot.peakThresh_plate_adj, static_cast<int32_t>(1600 * 2.4f));

  // Without area rejection nothing is flagged.
  SegRig off([](kora_config_type& c) { c.areaRejection.enabled = 0; });
  EXPECT_EQ(off.segment(synth_delta(kPanel, hollowPalm)).area, 0);
  EXPECT_EQ(rig.ot.areaFFRejectionThresh, 25);  // 400 mm2 of 4 mm x 4 mm sensors
}

TEST(OptThresh, ZeroSensorPitchSwitchesAreaRejectionOff) {
  LogCapture log;
  SegRig rig([](kora_config_type& c) { c.lcd.pixelPitchTxUm = 0.01f; });
  EXPECT_EQ(rig.ot.sensorPitchX_mmQ4, 0);
  EXPECT_EQ(rig.ot.areaFFRejectionThresh, 0);
  EXPECT_TRUE(log.contains("area rejection off"));
}

TEST(OptThresh, WetFrameTakesTheFirstLevelAboveTheNoiseFloor) {
  SegRig rig;
  // Maximum below eight times the noise floor: the 8-connected level lies under it.
  const SegFrame f = rig.segment(synth_delta(kPanel, {synth_finger(9, 9, 200)}), 1);
  EXPECT_EQ(f.status, 0);
  ASSERT_EQ(rig.hypotheses(), 1);
  const int m = rig.ml.maxVal_8_lev;
  ASSERT_LT(rig.ot.tvec[m], rig.ot.minV);
  EXPECT_EQ(rig.mh.mlcc[0].level, m + 1);
  EXPECT_GE(rig.ot.tvec[m + 1], rig.ot.minV);
  EXPECT_EQ(rig.mh.mlcc[0].reasons, MHYPE_REASON_MERGED);
  EXPECT_EQ(rig.mh.mlcc[0].nIDs_valid, 1);
  EXPECT_EQ(rig.ot.peakThresh_plate_adj, 60 * 16);
  // Its counts at the 8-connected level come from this frame's linkage.
  const std::vector<KORA_TOUCH_ELEM> e = rig.centroids(0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].pixelCountAtMax8Lvl, rig.ml.mm2Area[kora_mlev_idx(&rig.ml, m, 0)]);
  // A blob too weak for the wet threshold leaves no candidate.
  rig.segment(synth_delta(kPanel, {synth_finger(9, 9, 55)}), 1);
  EXPECT_EQ(rig.hypotheses(), 0);
}

TEST(OptThresh, ThinStylusTips) {
  auto stylusOn = [](kora_config_type& c) { c.touchDetection.thinStylusEnabled = 1; };
  SegRig rig(stylusOn);
  EXPECT_EQ(rig.ot.peakThresh, 50 * 16);  // the lower stylus threshold leads
  const std::vector<SynthBlob> blobs = {synth_finger(5, 5, 800), synth_finger(20, 10, 80, 0.5)};
  const SegFrame f = rig.segment(synth_delta(kPanel, blobs));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.nIDsStylus, 1);
  ASSERT_EQ(rig.ot.stylus_1mm.nStylus, 1);
  const stylus_1mm_hypothesis_struct& t = rig.ot.stylus_1mm.stylus[0];
  EXPECT_EQ(t.x, 20);
  EXPECT_EQ(t.y, 10);
  EXPECT_EQ(t.likelihood, 80 * 16);
  EXPECT_NE(rig.ml.status[kora_mlev_idx(&rig.ml, t.level, t.blobID)] & MLEV_STATUS_STYLUS, 0);
  // The lowest level holding the same tip wins.
  EXPECT_EQ(t.level, 0);

  EXPECT_EQ(rig.segment(synth_delta(kPanel, blobs), 0, KORA_CHARGER_NOISE_LEVEL_HIGH).nIDsStylus, 0);
  EXPECT_EQ(rig.segment(synth_delta(kPanel, blobs), 1).nIDsStylus, 0);
}

}  // namespace
