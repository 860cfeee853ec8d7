// The robustness matrix: its recordings are the same on every run, every
// category renders on both panels, and the scorer counts each fault once.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "touchmatrix.h"

namespace {

using touchmatrix::Case;
using touchmatrix::FingerState;
using touchmatrix::ReportedFrame;
using touchmatrix::Score;

TEST(MatrixRecordings, AreTheSameOnEveryRunAndDifferBySeed) {
  for (const touchmatrix::Category& c : touchmatrix::categories()) {
    for (const touchmatrix::PanelSize& p : touchmatrix::kPanels) {
      Case a;
      touchmatrix::makeCase(c, p, 3, a);
      const std::string what = std::string(c.name) + " on " + p.name;
      ASSERT_EQ(a.truth.size(), a.rec.frameCount()) << what;
      // One panel is enough to show that a seed fixes every frame.
      if (p.tx == touchmatrix::kPanels[0].tx) {
        Case b, other;
        touchmatrix::makeCase(c, p, 3, b);
        touchmatrix::makeCase(c, p, 4, other);
        ASSERT_EQ(a.rec.samples, b.rec.samples) << what;
        ASSERT_EQ(a.rec.timesUs, b.rec.timesUs) << what;
        EXPECT_NE(a.rec.samples, other.rec.samples) << what;
      }
      EXPECT_EQ(a.rec.numTx, p.tx) << what;
      EXPECT_EQ(a.rec.numRx, p.rx) << what;
      // Every finger lies on the panel or at most 0.7 line beyond its edge,
      // and every category has fingers that must be reported.
      size_t held = 0;
      for (const auto& frame : a.truth)
        for (const touchmatrix::TrueFinger& t : frame) {
          EXPECT_GE(t.x, -0.71) << what;
          EXPECT_GE(t.y, -0.71) << what;
          EXPECT_LE(t.x, p.rx - 1 + 0.71) << what;
          EXPECT_LE(t.y, p.tx - 1 + 0.71) << what;
          held += t.state == FingerState::Held;
        }
      EXPECT_GT(held, 0u) << what;
    }
  }
}

// A flick too long for any start tried once ended off the panel and was
// held there: a finger the panel cannot see counts as lost, and the report
// where it just was as a ghost. Every seed of both halves, both panels.
TEST(MatrixRecordings, FlicksKeepTheirFingersOnThePanel) {
  const touchmatrix::Category* c = touchmatrix::findCategory("flick");
  ASSERT_NE(c, nullptr);
  for (const touchmatrix::PanelSize& p : touchmatrix::kPanels) {
    for (uint32_t seed = 0; seed < 2 * touchmatrix::kSeedsPerHalf; ++seed) {
      Case a;
      touchmatrix::makeCase(*c, p, seed, a);
      const std::string what = std::string(p.name) + " seed " + std::to_string(seed);
      for (size_t f = 0; f < a.truth.size(); ++f)
        for (const touchmatrix::TrueFinger& t : a.truth[f]) {
          ASSERT_TRUE(t.x >= 0 && t.y >= 0 && t.x <= p.rx - 1 && t.y <= p.tx - 1)
              << what << " frame " << f << " at " << t.x << ", " << t.y;
        }
    }
  }
}

// One finger held at (5, 5) for 20 frames on the 16 x 28 panel's axes.
Case heldFinger() {
  Case c;
  c.category = "scorer";
  c.panel = &touchmatrix::kPanels[0];
  c.truth.resize(20);
  for (size_t f = 0; f < 20; ++f) {
    touchmatrix::TrueFinger t;
    t.track = 1;
    t.x = t.y = 5;
    t.still = f > 0;
    t.state = f < 4 ? FingerState::Landing : FingerState::Held;
    c.truth[f].push_back(t);
  }
  return c;
}

touchtools::Panel referenceAxes() {
  touchtools::Panel p;
  p.sensorPitchRxUm = p.sensorPitchTxUm = 4000;
  p.sensorOffsetRxUm = p.sensorOffsetTxUm = 2000;
  p.pixelPitchRxUm = p.pixelPitchTxUm = 62.5;
  return p;
}

TEST(MatrixScore, CountsGhostsLossesSplitsAndIdentifierChanges) {
  const Case c = heldFinger();
  const double at = 22.0;  // mm: sensor 5
  std::vector<ReportedFrame> r(20);
  for (size_t f = 0; f < 20; ++f) r[f].points.push_back({f < 10 ? 1u : 4u, at, at});
  r[6].points.push_back({2, at + 20, at});  // a ghost 20 mm away
  r[7].points.push_back({3, at + 3, at});   // a split: 3 mm away
  r[9].points.clear();                      // lost
  r[10].points[0].contact = 4;              // back under another contact
  r[11].points = {{4, at + 0.5, at}};       // 0.5 mm off
  r[12].dropped = true;                     // a drop is not judged
  r[12].points.clear();
  r[2].points.clear();               // landing: may be missing
  r[14].points = {{4, at + 8, at}};  // pulled 8 mm away: lost, and no ghost
  Score s;
  touchmatrix::score(c, r, referenceAxes(), s);
  EXPECT_EQ(s.frames, 20u);
  EXPECT_EQ(s.ghostFrames, 1u);
  EXPECT_EQ(s.ghosts, 1u);
  EXPECT_EQ(s.heldFrames, 15u);  // frames 4 .. 19 but the drop
  EXPECT_EQ(s.lost, 2u);
  EXPECT_EQ(s.far, 1u);
  EXPECT_EQ(s.splits, 1u);
  EXPECT_EQ(s.idChanges, 1u);
  EXPECT_DOUBLE_EQ(s.errMax, 0.5);
  EXPECT_NEAR(s.errSum / static_cast<double>(s.errN), 0.5 / 13, 1e-9);
  // The point moved by 0.5 mm while the finger stood still, then back.
  EXPECT_NEAR(s.stepSum, 1.0, 1e-9);
}

}  // namespace
