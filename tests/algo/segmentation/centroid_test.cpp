// Blob centroids on the reference panel: sub-sensor accuracy, edge
// correction, panel orientation, position tables, thin-stylus de-shadowing and
// the open/close protocol of a map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "seg_rig.h"

namespace {

const SynthPanel kPanel{kTx, kRx};

// First element of the single-hypothesis segmentation of one contact.
KORA_TOUCH_ELEM one_touch(SegRig& rig, const SynthBlob& blob) {
  rig.segment(synth_delta(kPanel, {blob}));
  EXPECT_EQ(rig.hypotheses(), 1);
  std::vector<KORA_TOUCH_ELEM> e = rig.centroids(0);
  EXPECT_EQ(e.size(), 1u);
  return e.empty() ? KORA_TOUCH_ELEM{} : e[0];
}

void no_edge_correction(kora_config_type& c) {
  kora_config_edge_accuracy_type& ea = c.edgeAccuracy;
  ea.fingerCutoffFactor_L = ea.fingerCutoffFactor_R = ea.fingerCutoffFactor_T = ea.fingerCutoffFactor_B = 0;
  ea.fingerBiasStartSlope_L = ea.fingerBiasStartSlope_R = ea.fingerBiasStartSlope_T = ea.fingerBiasStartSlope_B = 0;
}

TEST(Centroid, SubSensorSweepStaysWithinAnEighthOfASensor) {
  // Measured Q4 positions for a finger at 10 + k/8 (x) and 7 + k/8 (y): the
  // error curve of the weighted centroid, kept as a regression table.
  const int32_t measuredX[9] = {10752, 10877, 11017, 11128, 11264, 11399, 11510, 11650, 11776};
  const int32_t measuredY[9] = {7680, 7805, 7945, 8056, 8192, 8327, 8438, 8578, 8704};
  SegRig rig;
  ASSERT_TRUE(rig.ok);
  for (int k = 0; k <= 8; ++k) {
    const double s = k / 8.0;
    const KORA_TOUCH_ELEM ex = one_touch(rig, synth_finger(10 + s, 7, 800));
    EXPECT_EQ(ex.xy.ulx, measuredX[k]) << "k " << k;
    EXPECT_EQ(ex.xy.uly, 7680) << "k " << k;
    EXPECT_LE(std::fabs(elem_x(ex) - sensor_to_pixel(10 + s)), kPixPerSensor / 8) << "k " << k;
    EXPECT_EQ(ex.x, static_cast<int32_t>((ex.xy.ulx + 8) >> 4));

    const KORA_TOUCH_ELEM ey = one_touch(rig, synth_finger(10, 7 + s, 800));
    EXPECT_EQ(ey.xy.uly, measuredY[k]) << "k " << k;
    EXPECT_LE(std::fabs(elem_y(ey) - sensor_to_pixel(7 + s)), kPixPerSensor / 8) << "k " << k;
  }
}

TEST(Centroid, EdgeFingerIsPulledOutByTheEdgeCorrection) {
  struct Case {
    double x;
    double maxErrCorrected;  // pixels
  };
  const Case cases[] = {{-0.25, 8}, {0.0, 8}, {27.0, 8}, {27.5, 8}};
  SegRig plain(no_edge_correction);
  SegRig corrected;
  for (const Case& c : cases) {
    const double truth = sensor_to_pixel(c.x);
    const double off = elem_x(one_touch(plain, synth_finger(c.x, 7, 800))) - truth;
    const double on = elem_x(one_touch(corrected, synth_finger(c.x, 7, 800))) - truth;
    // The window is clipped at the panel edge, so the raw centroid sits inwards.
    EXPECT_GT(std::fabs(off), 16.0) << "x " << c.x;
    EXPECT_LT(std::fabs(on), std::fabs(off)) << "x " << c.x;
    EXPECT_LE(std::fabs(on), c.maxErrCorrected) << "x " << c.x;
    EXPECT_EQ(std::signbit(on), std::signbit(off)) << "x " << c.x;
  }
  // Away from the edge zones both agree.
  EXPECT_EQ(one_touch(plain, synth_finger(10.3, 7, 800)).xy.ulx,
            one_touch(corrected, synth_finger(10.3, 7, 800)).xy.ulx);
}

// Positions, in sensors, of every element of every hypothesis of one frame.
struct Placed {
  double x, y;
};
std::vector<Placed> all_placed(SegRig& rig, const std::vector<SynthBlob>& blobs) {
  rig.segment(synth_delta(kPanel, blobs));
  std::vector<Placed> out;
  for (int h = 0; h < rig.hypotheses(); ++h)
    for (const KORA_TOUCH_ELEM& e : rig.centroids(h))
      out.push_back({elem_x(e) / kPixPerSensor - 0.5, elem_y(e) / kPixPerSensor - 0.5});
  return out;
}

double nearest(const std::vector<Placed>& p, double x, double y) {
  double best = 1e9;
  for (const Placed& q : p) best = std::min(best, std::hypot(q.x - x, q.y - y));
  return best;
}

TEST(Centroid, AFingerIsPlacedByItsSummitNotByAHoverBesideIt) {
  // A firm finger and a broad hover below the detection threshold 2.5 to 4
  // lines (10 to 16 mm) from it, on an axis and on a diagonal: the hover's
  // volume is the blob's larger part, and the blob's centroid goes to it.
  struct Case {
    double fx, fy, hx, hy, hoverPeak, hoverSigma;
  };
  const Case cases[] = {
      {12.3, 7.4, 15.3, 7.4, 80, 2.2}, {12.6, 7.2, 9.6, 7.2, 90, 2.5},    {12.0, 6.5, 14.2, 8.7, 70, 2.0},
      {14.4, 7.7, 14.4, 4.7, 85, 1.8}, {10.2, 6.9, 13.0, 10.0, 100, 2.5},
  };
  SegRig rig;
  ASSERT_TRUE(rig.ok);
  for (const Case& c : cases) {
    const std::vector<Placed> p =
        all_placed(rig, {synth_finger(c.fx, c.fy, 300, 0.9), synth_finger(c.hx, c.hy, c.hoverPeak, c.hoverSigma)});
    ASSERT_FALSE(p.empty());
    for (const Placed& q : p) {
      // Every element of every hypothesis is the finger, within 1 mm of it.
      EXPECT_LE(std::hypot(q.x - c.fx, q.y - c.fy), 0.25) << c.fx << "," << c.fy << " at " << q.x << "," << q.y;
    }
  }
}

TEST(Centroid, TheHypothesesOfAFrameShareTheirSummitsAndTheNextFrameTakesItsOwn) {
  // A finger with a hover beside it, its summit's ring shared by the frame's
  // passes; then the samples two lines out from its peak rise to nearly the
  // peak (the next frame, on the same labels): the next frame's passes take
  // the ring anew and put the finger where a pass of its own does.
  SegRig rig;
  ASSERT_TRUE(rig.ok);
  const auto every = [&]() {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int h = 0; h < rig.hypotheses(); ++h)
      for (const KORA_TOUCH_ELEM& e : rig.centroids(h)) out.emplace_back(e.xy.ulx, e.xy.uly);
    return out;
  };
  rig.segment(synth_delta(kPanel, {synth_finger(12.3, 7.4, 300, 0.9), synth_finger(15.3, 7.4, 80, 2.2)}));
  const std::vector<std::pair<int32_t, int32_t>> own = every();
  ASSERT_FALSE(own.empty());
  kora_centroid_conncomp_share_summits(&rig.cc, 1);
  EXPECT_EQ(every(), own);
  EXPECT_EQ(every(), own);
  const int32_t W = kRx;
  const int32_t pc = static_cast<int32_t>(std::max_element(rig.q4.begin(), rig.q4.end()) - rig.q4.begin());
  const int32_t rise = rig.q4[pc] * 9 / 10;
  for (int32_t o = -2; o <= 2; ++o) rig.q4[pc - 2 * W + o] = rig.q4[pc + 2 * W + o] = rise;
  for (int32_t o = -W; o <= W; o += W) rig.q4[pc + o - 2] = rig.q4[pc + o + 2] = rise;
  kora_centroid_conncomp_share_summits(&rig.cc, 1);
  const std::vector<std::pair<int32_t, int32_t>> next = every();
  kora_centroid_conncomp_share_summits(&rig.cc, 0);
  const std::vector<std::pair<int32_t, int32_t>> nextOwn = every();
  ASSERT_NE(nextOwn, own);
  EXPECT_EQ(next, nextOwn);
}

TEST(Centroid, TheSummitGivesWayWhereItIsNoFingers) {
  SegRig rig;
  ASSERT_TRUE(rig.ok);
  // A spike beside a finger tops the blob: a summit without flanks, which
  // would put the finger on the spike.
  const std::vector<Placed> spike = all_placed(rig, {synth_finger(12.4, 7.3, 300, 0.9), synth_spike(14, 7, 700)});
  EXPECT_LE(nearest(spike, 12.4, 7.3), 1.0);
  EXPECT_GE(nearest(spike, 14, 7), 0.6);
  // Two fingers in one blob: the summit of one would move the blob's one
  // touch onto it from frame to frame; the blob keeps its own centroid.
  for (const SynthBlob& second : {synth_finger(13.5, 7.5, 300, 0.9), synth_finger(11.5, 9.5, 300, 0.9)}) {
    rig.segment(synth_delta(kPanel, {synth_finger(11.5, 7.5, 300, 0.9), second}));
    const int h = rig.hypothesis_with(1);
    ASSERT_GE(h, 0);
    const std::vector<KORA_TOUCH_ELEM> e = rig.centroids(h);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NEAR(elem_x(e[0]) / kPixPerSensor - 0.5, (11.5 + second.x) / 2, 0.15);
    EXPECT_NEAR(elem_y(e[0]) / kPixPerSensor - 0.5, (7.5 + second.y) / 2, 0.15);
  }
  // A palm pressed harder at one side rises less than half its height
  // above the samples two lines out: its centroid is its mass's, near its
  // middle, not its summit's.
  const std::vector<Placed> palm =
      all_placed(rig, {synth_palm(12.0, 7.5, 400, 4.0), synth_finger(14.5, 7.5, 150, 1.2)});
  ASSERT_FALSE(palm.empty());
  for (const Placed& q : palm) EXPECT_LE(q.x, 13.0) << q.x;
}

TEST(Centroid, FlipAndSwapMapping) {
  // A finger centred on sensor (column 5, row 3): 352 x 224 pixels unflipped
  // on the 1792 x 1024 screen.
  struct Case {
    Bool flipX, flipY, swap;
    int32_t x, y;
  };
  const Case cases[] = {
      {0, 0, 0, 352, 224}, {1, 0, 0, 1439, 224}, {0, 1, 0, 352, 799}, {1, 1, 0, 1439, 799},
      {0, 0, 1, 224, 352}, {1, 0, 1, 224, 1439}, {0, 1, 1, 799, 352}, {1, 1, 1, 799, 1439},
  };
  for (const Case& c : cases) {
    SegRig rig([&](kora_config_type& cfg) {
      cfg.lcd.sensorFlipX = c.flipX;
      cfg.lcd.sensorFlipY = c.flipY;
      cfg.lcd.coordSwapXY = c.swap;
    });
    const KORA_TOUCH_ELEM e = one_touch(rig, synth_finger(5, 3, 800));
    EXPECT_EQ(e.x, c.x) << int(c.flipX) << int(c.flipY) << int(c.swap);
    EXPECT_EQ(e.y, c.y) << int(c.flipX) << int(c.flipY) << int(c.swap);
  }
}

TEST(Centroid, PositionTablesOfARegularGridGiveTheGridPositions) {
  SegRig grid;
  SegRig tables([](kora_config_type& c) {
    c.lcd.sensorPositionTablesEnabled = 1;
    for (int i = 0; i < kTx; ++i) c.lcd.sensorPositionTableTxUm[i] = (i + 0.5f) * 4000.0f;
    for (int i = 0; i < kRx; ++i) c.lcd.sensorPositionTableRxUm[i] = (i + 0.5f) * 4000.0f;
  });
  ASSERT_TRUE(tables.ok);
  EXPECT_EQ(tables.screen.sensorPositionTableRx_PixQ1[3], 448);  // 3.5 sensors = 224 pixels
  for (double x : {4.0, 9.3, 15.75}) {
    const KORA_TOUCH_ELEM a = one_touch(grid, synth_finger(x, 6.4, 700));
    const KORA_TOUCH_ELEM b = one_touch(tables, synth_finger(x, 6.4, 700));
    EXPECT_NEAR(b.xy.ulx, a.xy.ulx, 8) << x;  // half-pixel tables
    EXPECT_NEAR(b.xy.uly, a.xy.uly, 8) << x;
  }

  kora_config_lcd_type lcd = make_reference_config()->lcd;
  lcd.sensorPositionTablesEnabled = 1;
  lcd.numRxLine = 53;
  kora_centroid_conncomp cc{};
  KORA_SCREEN screen{};
  LogCapture log;
  EXPECT_EQ(kora_centroid_conncomp_create(&cc, &lcd, 10, 10, 0, &screen), -1);
  EXPECT_TRUE(log.contains("Unexpected number of Tx/Rx lines"));
  EXPECT_EQ(screen.sensorPositionTableTx_PixQ1, nullptr);
}

TEST(Centroid, BlobWithoutWeightIsSkippedNotFatal) {
  SegRig rig;
  // A strong finger sets the weight shift; a faint second contact then has no
  // positive weight at all.
  rig.segment(synth_delta(kPanel, {synth_finger(6, 7, 800), synth_finger(20, 7, 40, 0.5)}));
  ASSERT_GE(rig.ml.pNClass[0], 2);
  // The selection gives all features only to its hypotheses' levels.
  ASSERT_EQ(kora_mlev_complete_features(0, rig.q4.data(), &rig.ml), 0);
  kora_centroid_conncomp_compute_nshifts(&rig.cc, 1 << 20);
  KORA_TOUCH_IDMAP* map = &rig.mh.idMaps[0];
  ASSERT_EQ(kora_centroid_conncomp_process_init(&rig.cc, map), 0);
  LogCapture log;
  for (int c = 0; c < rig.ml.pNClass[0]; ++c)
    EXPECT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 0, c, rig.q4.data(), rig.ot.tvec,
                                                         KORA_TOOLTYPE_FINGER),
              0);
  EXPECT_TRUE(log.contains("Touch Warning: totweight for id=1 is 0"));
  int32_t n = -1;
  ASSERT_EQ(kora_centroid_conncomp_process_final(&rig.cc, &n), 0);
  EXPECT_EQ(n, 1);
}

TEST(Centroid, MapOpenAndCloseProtocol) {
  SegRig rig;
  rig.segment(synth_delta(kPanel, {synth_finger(6, 7, 800)}));
  LogCapture log;
  EXPECT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 0, 0, rig.q4.data(), rig.ot.tvec,
                                                       KORA_TOOLTYPE_FINGER),
            -1);
  EXPECT_TRUE(log.contains("called without initialization"));
  int32_t n = 0;
  EXPECT_EQ(kora_centroid_conncomp_process_final(&rig.cc, &n), -1);
  EXPECT_TRUE(log.contains("final called when IDmap is not initialized"));
  ASSERT_EQ(kora_centroid_conncomp_process_init(&rig.cc, &rig.mh.idMaps[0]), 0);
  EXPECT_EQ(kora_centroid_conncomp_process_init(&rig.cc, &rig.mh.idMaps[1]), -1);
  // Classes that do not exist are refused.
  EXPECT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 0, 1, rig.q4.data(), rig.ot.tvec,
                                                       KORA_TOOLTYPE_FINGER),
            -1);
  EXPECT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 16, 0, rig.q4.data(), rig.ot.tvec,
                                                       KORA_TOOLTYPE_FINGER),
            -1);
  // A map takes 20 elements and no more.
  for (int i = 0; i < KORA_TOUCH_MAP_SIZE; ++i)
    ASSERT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 0, 0, rig.q4.data(), rig.ot.tvec,
                                                         KORA_TOOLTYPE_FINGER),
              0);
  EXPECT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 0, 0, rig.q4.data(), rig.ot.tvec,
                                                       KORA_TOOLTYPE_FINGER),
            -1);
  ASSERT_EQ(kora_centroid_conncomp_process_final(&rig.cc, &n), 0);
  EXPECT_EQ(n, KORA_TOUCH_MAP_SIZE);
  EXPECT_EQ(kora_centroid_conncomp_process_final(&rig.cc, &n), -1);
}

// Stylus element of the single contact's level-0 blob.
KORA_TOUCH_ELEM stylus_touch(SegRig& rig, const SynthBlob& blob) {
  rig.segment(synth_delta(kPanel, {blob}));
  EXPECT_EQ(rig.ml.pNClass[0], 1);
  KORA_TOUCH_IDMAP* map = &rig.mh.idMaps[rig.mh.stylus];
  EXPECT_EQ(kora_centroid_conncomp_process_init(&rig.cc, map), 0);
  EXPECT_EQ(kora_centroid_conncomp_process_single_blob(&rig.cc, &rig.ml, 0, 0, rig.q4.data(), rig.ot.tvec,
                                                       KORA_TOOLTYPE_STYLUS),
            0);
  int32_t n = 0;
  EXPECT_EQ(kora_centroid_conncomp_process_final(&rig.cc, &n), 0);
  EXPECT_EQ(n, 1);
  return *map->touch[0];
}

TEST(Centroid, StylusDeshadowingAgreesWithAFlippedPanel) {
  auto debias = [](float f, Bool flip) {
    return [=](kora_config_type& c) {
      c.deshadow.asymmetryDebiasFactor = f;
      c.lcd.sensorFlipX = flip;
      c.lcd.sensorFlipY = flip;
    };
  };
  SegRig plain(debias(0.0f, 0)), straight(debias(0.5f, 0));
  SegRig plainFlipped(debias(0.0f, 1)), flipped(debias(0.5f, 1));
  const SynthBlob tip = synth_finger(10.3, 7.2, 300, 0.7);
  // The same contact seen through a flipped sensor lies at the mirrored sensor position.
  const SynthBlob mirrored = synth_finger(kRx - 1 - 10.3, kTx - 1 - 7.2, 300, 0.7);
  LogCapture log;
  const KORA_TOUCH_ELEM a = stylus_touch(straight, tip);
  EXPECT_TRUE(log.contains("DESHADOW Metric:"));
  const KORA_TOUCH_ELEM p = stylus_touch(plain, tip);
  const KORA_TOUCH_ELEM b = stylus_touch(flipped, mirrored);
  const KORA_TOUCH_ELEM pf = stylus_touch(plainFlipped, mirrored);
  // De-shadowing moves the tip, and by the same screen offset whatever the
  // panel orientation.
  EXPECT_GE(std::abs(a.xy.ulx - p.xy.ulx), 10);
  EXPECT_GE(std::abs(a.xy.uly - p.xy.uly), 10);
  EXPECT_NEAR(b.xy.ulx - pf.xy.ulx, a.xy.ulx - p.xy.ulx, 2);
  EXPECT_NEAR(b.xy.uly - pf.xy.uly, a.xy.uly - p.xy.uly, 2);

  // A tip of four sensors or fewer is not de-shadowed.
  log.clear();
  const KORA_TOUCH_ELEM small = stylus_touch(straight, synth_finger(12, 9, 120, 0.4));
  EXPECT_FALSE(log.contains("DESHADOW Metric:"));
  EXPECT_EQ(small.tool, KORA_TOOLTYPE_STYLUS);
  EXPECT_EQ(small.xy.ulx, 12800);
}

}  // namespace
