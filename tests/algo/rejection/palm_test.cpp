/*
 * Tests palm rejection from its parts up to whole frames: labelling pixels into blobs, counting,
 * filling holes, deciding on a palm, and the state machine that holds back or blanks the image.
 * Labelling is compared with an independent flood fill on random images, the rest with hand-made
 * images and tables. Panel size and palm state live outside the fixture, so a test sets the panel
 * first and re-initialises the module between independent cases. The rejection call edits its
 * image in place, which is why images are rebuilt for each frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "kora_palm.h"
#include "log_capture.h"
#include "rejection_rig.h"

namespace {

// ---- blob_search against a reference flood fill ----

struct SearchCase {
  const char* name;
  int rows, cols;
  double density;  // share of pixels switched on
  // 0 joins pixels along rows and columns only. 1 and 2 also join diagonals and are held to the
  // same reference.
  uint8_t option;
  bool useBottom;  // also switch on strongly negative pixels
  // Fixed per case, so a failing image comes back on the next run.
  uint32_t seed;
};

TEST(BlobSearch, MatchesReferenceFloodFillOnRandomImages) {
  const std::vector<SearchCase> cases = {
      {"sparse 8-conn", 16, 28, 0.08, 1, false, 1},
      {"dense 8-conn", 16, 28, 0.45, 1, false, 2},
      {"dense 4-conn", 16, 28, 0.45, 0, false, 3},
      {"option 2 merges diagonally", 16, 28, 0.35, 2, false, 4},
      {"negative pixels via bottom", 16, 28, 0.3, 1, true, 5},
      {"one row", 1, 52, 0.5, 1, false, 6},
      {"one column", 40, 1, 0.5, 0, false, 7},
      // Far more than 255 provisional labels and 40 blobs on the largest panel.
      {"largest panel 4-conn", 40, 52, 0.5, 0, false, 8},
      {"largest panel 8-conn", 40, 52, 0.3, 1, false, 9},
      {"full panel", 40, 52, 1.0, 1, false, 10},
  };
  for (const SearchCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    std::mt19937 rng(sc.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = sc.rows * sc.cols;
    // No 16-bit value lies below INT16_MIN, so this bottom switches the negative side off.
    const int16_t floor = 100, bottom = sc.useBottom ? -100 : INT16_MIN;
    std::vector<int16_t> img(n);
    std::vector<bool> on(n);
    for (int i = 0; i < n; ++i) {
      const bool pix = u(rng) < sc.density;
      const bool neg = sc.useBottom && u(rng) < 0.5;
      // Values at the thresholds themselves stay off.
      img[i] = pix ? static_cast<int16_t>(neg ? -101 - (i % 50) : 101 + (i % 50))
                   : static_cast<int16_t>(i % 2 ? floor : (sc.useBottom ? bottom : 0));
      on[i] = pix;
    }
    const RefLabels ref = rig_flood_fill(on, sc.rows, sc.cols, sc.option != 0);

    // The filler is neither 0 nor a valid label, so a cell that the search forgets to write shows
    // up, background included.
    std::vector<uint8_t> map(n, 0xEE);
    uint8_t ids[KORA_PALM_MAX_BLOBS];
    uint16_t pc[KORA_PALM_MAX_BLOBS];
    std::memset(ids, 0xEE, sizeof(ids));
    const unsigned count = blob_search(img.data(), map.data(), ids, pc, static_cast<uint16_t>(sc.rows),
                                       static_cast<uint16_t>(sc.cols), floor, bottom, sc.option);
    // The reference knows no limit, while the search reports at most 40 blobs.
    const unsigned want = std::min<unsigned>(static_cast<unsigned>(ref.size.size()), 40);
    ASSERT_EQ(count, want);
    // Ids start at 1, so slot k holds k + 1 and must match the reference blob of that label, which
    // fixes the numbering order as well as the sizes. Slots past the last blob must be zero.
    for (unsigned k = 0; k < 40; ++k) {
      EXPECT_EQ(ids[k], k < want ? k + 1 : 0) << "blob_id " << k;
      EXPECT_EQ(pc[k], k < want ? ref.size[k] : 0) << "blob_pc " << k;
    }
    for (int i = 0; i < n; ++i) {
      // Pixels of blobs beyond the fortieth must read as background, not keep a provisional label.
      const int expect = ref.label[i] <= 40 ? ref.label[i] : 0;
      ASSERT_EQ(map[i], expect) << "pixel " << i;
    }
  }
}

TEST(BlobSearch, EmptyAndOversizedGeometries) {
  int16_t img[4] = {500, 500, 500, 500};
  uint8_t map[4] = {9, 9, 9, 9};
  uint8_t ids[KORA_PALM_MAX_BLOBS];
  uint16_t pc[KORA_PALM_MAX_BLOBS];
  EXPECT_EQ(blob_search(img, map, ids, pc, 0, 4, 0, INT16_MIN, 1), 0u);
  // Beyond the tables: nothing is labelled and the map is not touched.
  LogCapture log;
  // The arrays hold only four cells, so this call depends on the geometry being refused before any
  // pixel is read.
  EXPECT_EQ(blob_search(img, map, ids, pc, 41, 52, 0, INT16_MIN, 1), 0u);
  EXPECT_EQ(map[0], 9);
  EXPECT_EQ(log.count("exceed the tables", 3), 1);
  EXPECT_EQ(blob_search(img, map, ids, pc, 2, 2, 0, INT16_MIN, 1), 1u);
  EXPECT_EQ(pc[0], 4);
}

TEST(PixelCount, CountsStrictlyAboveAndBelow) {
  const int16_t a[] = {-5, 0, 5, 10, 10, 32767, -32768};
  // Above 5 are 10, 10 and 32767, while the 5 itself doesn't count. Below 0 are -5 and -32768.
  EXPECT_EQ(PixelCountAboveThd(a, 7, 5), 3);
  EXPECT_EQ(PixelCountBelowThd(a, 7, 0), 2);
  EXPECT_EQ(PixelCountAboveThd(a, 0, -32768), 0);
  // Nothing can be below the lowest 16-bit value, so a strict comparison has to give zero.
  EXPECT_EQ(PixelCountBelowThd(a, 3, -32768), 0);
}

// ---- palm decision and state machine ----

constexpr int kRows = 16, kCols = 28;

// Sets limits that the synthetic palm reaches and the finger doesn't. The solid rule is the only
// one active unless a test opens the floating range.
class Palm : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_set_panel(kRows, kCols);
    kora_palm_module_init();
    cfg = rig_config(kRows, kCols);
    auto& p = cfg->areaRejection.palm;
    p.imageThreshold = 100;
    p.innerThreshold = 50;
    p.inner.totalPixelCount = 30;
    p.inner.innerPixelCount = 10;
    p.floating.totalPixelCountMin = 1;
    p.floating.totalPixelCountMax = 0;  // never
    p.timeouts.potentialEvent = 3;
    p.timeouts.postEvent = 4;
  }

  static std::vector<int16_t> PalmImage() {
    return synth_delta(SynthPanel{kRows, kCols}, {synth_palm(12, 8, 600, 4.0)});
  }
  // The peak equals that of the palm, so the two are told apart by extent and not by strength.
  static std::vector<int16_t> FingerImage() {
    return synth_delta(SynthPanel{kRows, kCols}, {synth_finger(20, 5, 600)});
  }

  // One frame; returns the result and whether the image came back blank.
  Bool Frame(std::vector<int16_t>& img, uint16_t count, bool* blank) {
    // Timeouts are measured on this counter, so a test can skip frames or wrap it without running
    // the frames between.
    tr.Count_Frame_Ready_Int = count;
    const Bool keep = palm_rejection(img.data(), cfg->areaRejection.palm.imageThreshold, cfg.get());
    *blank = std::all_of(img.begin(), img.end(), [](int16_t v) { return v == 0; });
    return keep;
  }

  std::unique_ptr<kora_config_type> cfg;
};

enum class In { Palm, Finger, Empty };

struct Step {
  In in;
  // Value of the frame counter, not the index of the step.
  uint16_t count;
  event_state state;
  // 0 only while a palm is suspected. Once it is confirmed the call returns 1 again, but with a
  // blanked image.
  Bool keep;
  // When false, the image must come back exactly as it went in.
  bool blank;
};

struct Scenario {
  const char* name;
  uint32_t potential, post;
  std::vector<Step> steps;
};

// A timeout is the counter minus the stamp taken on entering the state. A palm first seen at 10
// becomes an event at 13, as 13 - 10 reaches 3. Leaving again at 18 takes a new stamp: at 21 only
// 3 of 4 frames have passed, and 22 releases. With the old stamp of 15, frame 21 would already
// have released.
TEST_F(Palm, StateMachineFollowsItsTable) {
  // Even a zero timeout needs a second frame, because the frame that enters a state doesn't test
  // its timeout. In the wrapped case the counter goes from 65534 to 2, only 4 frames on and short
  // of 50, yet a counter below its stamp counts as expired.
  const std::vector<Scenario> scenarios = {
      {"debounce, event, post event, re-entry and release",
       3,
       4,
       {
           {In::Finger, 1, NO_EVENT, 1, false},
           {In::Palm, 10, POTENTIAL_EVENT, 0, false},
           {In::Palm, 11, POTENTIAL_EVENT, 0, false},
           {In::Palm, 12, POTENTIAL_EVENT, 0, false},
           {In::Palm, 13, EVENT, 1, true},
           {In::Palm, 14, EVENT, 1, true},
           {In::Finger, 15, POST_EVENT, 1, true},  // the finger is blanked too
           {In::Empty, 16, POST_EVENT, 1, true},
           {In::Palm, 17, EVENT, 1, true},  // a new palm re-enters at once
           {In::Empty, 18, POST_EVENT, 1, true},
           {In::Finger, 21, POST_EVENT, 1, true},
           {In::Finger, 22, NO_EVENT, 1, false},
           {In::Finger, 23, NO_EVENT, 1, false},
       }},
      {"a palm that leaves before the timeout is forgotten",
       3,
       4,
       {
           {In::Palm, 100, POTENTIAL_EVENT, 0, false},
           {In::Finger, 101, NO_EVENT, 1, false},
           {In::Palm, 102, POTENTIAL_EVENT, 0, false},  // the stamp restarts
           {In::Palm, 104, POTENTIAL_EVENT, 0, false},
           {In::Palm, 105, EVENT, 1, true},
       }},
      {"zero timeouts",
       0,
       0,
       {
           {In::Palm, 7, POTENTIAL_EVENT, 0, false},
           {In::Palm, 7, EVENT, 1, true},
           {In::Empty, 8, POST_EVENT, 1, true},
           {In::Empty, 8, NO_EVENT, 1, false},
       }},
      {"a wrapped frame counter counts as a reached timeout",
       50,
       50,
       {
           {In::Palm, 65534, POTENTIAL_EVENT, 0, false},
           {In::Palm, 2, EVENT, 1, true},
           {In::Empty, 65535, POST_EVENT, 1, true},
           {In::Empty, 0, NO_EVENT, 1, false},
       }},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    kora_palm_module_init();
    cfg->areaRejection.palm.timeouts.potentialEvent = sc.potential;
    cfg->areaRejection.palm.timeouts.postEvent = sc.post;
    for (size_t k = 0; k < sc.steps.size(); ++k) {
      const Step& st = sc.steps[k];
      SCOPED_TRACE("step " + std::to_string(k));
      std::vector<int16_t> img = st.in == In::Palm     ? PalmImage()
                                 : st.in == In::Finger ? FingerImage()
                                                       : std::vector<int16_t>(kRows * kCols, 0);
      // The call may blank the image in place, so the comparison needs a copy.
      const std::vector<int16_t> before = img;
      bool blank = false;
      EXPECT_EQ(Frame(img, st.count, &blank), st.keep);
      EXPECT_EQ(tr.palm_state, st.state);
      if (st.blank)
        EXPECT_TRUE(blank);
      else
        EXPECT_EQ(img, before);
    }
  }
}

TEST_F(Palm, NeverEnteredStatesActLikeNoEventAndResetReturnsToNoEvent) {
  std::vector<int16_t> img = PalmImage();
  bool blank = false;
  for (event_state s : {PRE_EVENT, NO_PRE_EVENT}) {
    tr.palm_state = s;
    img = PalmImage();
    EXPECT_EQ(Frame(img, 5, &blank), 0);
    EXPECT_EQ(tr.palm_state, POTENTIAL_EVENT);
  }
  // The stamp from the loop above is 5, so the first of these frames, at 20, is already past the
  // timeout of 3. The others hold the event.
  for (int k = 0; k < 4; ++k) {
    img = PalmImage();
    Frame(img, static_cast<uint16_t>(20 + k), &blank);
  }
  ASSERT_EQ(tr.palm_state, EVENT);
  kora_palm_rejection_reset();
  EXPECT_EQ(tr.palm_state, NO_EVENT);
  // Without the reset, a finger right after an event would be blanked for the post-event time.
  img = FingerImage();
  EXPECT_EQ(Frame(img, 30, &blank), 1);
  EXPECT_FALSE(blank);
}

// An 8 x 8 square ring with a 2 x 2 hole: 60 blob pixels, 20 inner pixels
// without filling, 36 with the hole filled (4 of them below the inner
// threshold).
std::vector<int16_t> RingImage() {
  std::vector<int16_t> img(kRows * kCols, 0);
  for (int r = 4; r < 12; ++r)
    for (int c = 6; c < 14; ++c) img[r * kCols + c] = 500;
  // An inner pixel needs all eight neighbours in the blob. The hole and the ring of pixels around
  // it take a 4 x 4 block out of the 6 x 6 interior, so 36 - 16 = 20 remain.
  for (int r = 7; r < 9; ++r)
    for (int c = 9; c < 11; ++c) img[r * kCols + c] = 0;
  return img;
}

TEST_F(Palm, DecisionUsesTotalInnerAndInnerBelowCounts) {
  struct Case {
    const char* name;
    Bool fill;
    // Lower limits that count as reached when equal. A total of 65535 is out of reach, which
    // leaves the decision to the floating rule.
    uint16_t solidTotal, solidInner;
    // A minimum of 1 with a maximum of 0 admits no total and turns the floating rule off. With 58
    // to 62 the ring's 60 fits, and its filled hole supplies the 4 pixels below the inner
    // threshold.
    uint16_t floatMin, floatMax, floatInner, floatBelow;
    bool palm;
  };
  const std::vector<Case> cases = {
      {"solid: total 60 and inner 20 reach the limits", 0, 60, 20, 1, 0, 0, 0, true},
      {"solid: inner 20 short of 21", 0, 60, 21, 1, 0, 0, 0, false},
      {"solid: the filled hole adds inner pixels", 1, 60, 36, 1, 0, 0, 0, true},
      {"solid: total 61 missed, filling does not add to the total", 1, 61, 0, 1, 0, 0, 0, false},
      {"floating: the filled hole gives inner-below pixels", 1, 65535, 0, 58, 62, 20, 4, true},
      {"floating: without filling no inner pixel is below", 0, 65535, 0, 58, 62, 20, 4, false},
      {"floating: the total stays that of the ring", 1, 65535, 0, 61, 64, 20, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A palm in the previous case leaves its state behind, and the expected result is that of a
    // first frame.
    kora_palm_module_init();
    auto& p = cfg->areaRejection.palm;
    p.fillFloatingObject = c.fill;
    p.inner.totalPixelCount = c.solidTotal;
    p.inner.innerPixelCount = c.solidInner;
    p.floating.totalPixelCountMin = c.floatMin;
    p.floating.totalPixelCountMax = c.floatMax;
    p.floating.innerPixelCount = c.floatInner;
    p.floating.innerBelowThdPixelCount = c.floatBelow;
    std::vector<int16_t> img = RingImage();
    bool blank = false;
    EXPECT_EQ(Frame(img, 1, &blank), c.palm ? 0 : 1);
    EXPECT_EQ(tr.palm_state, c.palm ? POTENTIAL_EVENT : NO_EVENT);
  }
}

TEST_F(Palm, MoreThanFortyBlobsOnlyTheFirstFortyCount) {
  // 40 single pixels first, then one large square: blob 41 takes no part.
  std::vector<int16_t> img(kRows * kCols, 0);
  int placed = 0;
  // Steps of two keep the pixels apart even diagonally. Rows 0 and 2 take 14 each and row 4 the
  // last 12, so all forty come before the square in scan order.
  for (int r = 0; r < 8 && placed < 40; r += 2)
    for (int c = 0; c < kCols && placed < 40; c += 2, ++placed) img[r * kCols + c] = 500;
  for (int r = 10; r < 16; ++r)
    for (int c = 10; c < 20; ++c) img[r * kCols + c] = 500;
  bool blank = false;
  EXPECT_EQ(Frame(img, 1, &blank), 1);
  EXPECT_EQ(tr.palm_state, NO_EVENT);
  // The same square as blob 1 is a palm.
  std::vector<int16_t> alone(kRows * kCols, 0);
  // At 60 pixels the square is well over the solid limits, so only its place in the numbering kept
  // it out before.
  for (int r = 10; r < 16; ++r)
    for (int c = 10; c < 20; ++c) alone[r * kCols + c] = 500;
  EXPECT_EQ(Frame(alone, 2, &blank), 0);
}

TEST(DonutHole, FillsAlongRowsThenColumnsWithinOneLabel) {
  // The fill takes no dimensions and works on the panel set here, which must match the map.
  rig_set_panel(5, 7);
  // clang-format off
  uint8_t map[5 * 7] = {
      0, 1, 1, 1, 0, 2, 0,
      0, 1, 0, 1, 0, 2, 2,
      0, 1, 0, 0, 2, 0, 2,
      0, 0, 1, 0, 0, 0, 0,
      0, 1, 0, 0, 0, 0, 0,
  };
  // A gap closes only between two cells of the same label. The zero in row 2, column 3 stays: its
  // row stretch ends at a 2, and nothing labelled lies below it in its column.
  const uint8_t want[5 * 7] = {
      0, 1, 1, 1, 0, 2, 0,
      0, 1, 1, 1, 0, 2, 2,
      0, 1, 1, 0, 2, 2, 2,   // row: 2 after 1 restarts the stretch; column 2 closes
      0, 1, 1, 0, 0, 0, 0,   // column 1 closes over row 3
      0, 1, 0, 0, 0, 0, 0,
  };
  // clang-format on
  fill_donut_hole(map);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(map[i], want[i]) << "pixel " << i;
}

TEST(PossiblePalmMap, RotatesAndIntersectsLargeBlobs) {
  // Maps 0 to 2 are written in turn at the index, and map 3 holds their intersection.
  static Bool maps[KORA_PALM_NUM_MAPS][KORA_MAX_PIXELS];
  std::memset(maps, 0, sizeof(maps));
  uint8_t idx = 0;
  const uint16_t rows = 6, cols = 10;
  std::vector<uint8_t> blobMap(rows * cols, 0);
  // Blob 1: 40 pixels (rows 0-3); blob 2: 20 pixels (rows 4-5), too small for the map.
  for (int i = 0; i < 40; ++i) blobMap[i] = 1;
  for (int i = 40; i < 60; ++i) blobMap[i] = 2;
  const uint16_t pcs[2] = {40, 20};
  // One pixel fewer than the 60 of the other set, so the pair pins the limit on the sum.
  const uint16_t small[2] = {40, 19};  // 59 in all: nothing is marked

  fillUpPossiblePalmMap(maps, &idx, small, blobMap.data(), 2, rows, cols);
  EXPECT_EQ(idx, 0);
  // Three calls take the index through 1 and 2 back to 0. Fewer would leave an empty map among the
  // three and with it an empty intersection.
  for (int k = 0; k < 3; ++k) fillUpPossiblePalmMap(maps, &idx, pcs, blobMap.data(), 2, rows, cols);
  EXPECT_EQ(idx, 0);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(maps[2][i], i < 40 ? 1 : 0);
    EXPECT_EQ(maps[3][i], i < 40 ? 1 : 0) << "in all three maps";
  }
  // No blob: the current map and the intersection are cleared, the index moves on.
  fillUpPossiblePalmMap(maps, &idx, pcs, blobMap.data(), 0, rows, cols);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(maps[0][0], 0);
  EXPECT_EQ(maps[3][0], 0);
  // The older map keeps its mark, so the one empty map is enough to clear the intersection.
  EXPECT_EQ(maps[1][0], 1);
}

}  // namespace
