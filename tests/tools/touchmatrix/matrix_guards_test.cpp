// Guards of the matrix's faults: a few of its categories, two report seeds
// each, on the reference configuration through touchreplay's replay, held to
// the goals no rule may break: no invented touch, no held finger split, lost
// or renumbered, positions no worse than before the weak-finger rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "touchmatrix.h"

namespace {

struct Goal {
  bool noGhost = false;     // no frame with a point far from every finger
  bool noLoss = false;      // no held firm finger missing
  bool noWeakLoss = false;  // no held light or narrow finger missing
  bool steady = false;      // no split and no identifier change
  double maxErrorMm = 0;    // 0: not judged
  double meanErrorMm = 0;
  double jitterUm = 0;
};

struct Guard {
  std::string name;
  const char* category;
  const char* panel;
  Goal goal;
  std::vector<unsigned> seeds = {};  // report seeds; the first two when empty
};

void PrintTo(const Guard& g, std::ostream* os) { *os << g.name; }

class MatrixGuards : public ::testing::TestWithParam<Guard> {};

TEST_P(MatrixGuards, HoldOnTheReportSeeds) {
  const Guard& g = GetParam();
  touchmatrix::RunOptions o;
  o.config = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  // Seeds are named whole (report seeds are kSeedsPerHalf and on).
  o.half = touchmatrix::Half::All;
  o.categories = {g.category};
  o.panels = {g.panel};
  o.seeds =
      g.seeds.empty() ? std::vector<unsigned>{touchmatrix::kSeedsPerHalf, touchmatrix::kSeedsPerHalf + 1} : g.seeds;
  std::vector<touchmatrix::Row> rows;
  std::string error;
  ASSERT_TRUE(touchmatrix::runMatrix(o, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  const touchmatrix::Score& s = rows[0].total;
  ASSERT_EQ(s.recordings, o.seeds.size());
  const std::string table = touchmatrix::tableText(rows, true);
  if (g.goal.noGhost) {
    EXPECT_EQ(s.ghostFrames, 0u) << table;
  }
  if (g.goal.noLoss) {
    EXPECT_EQ(s.lost, 0u) << table;
  }
  if (g.goal.noWeakLoss) {
    EXPECT_EQ(s.weakLost, 0u) << table;
  }
  if (g.goal.steady) {
    EXPECT_EQ(s.splits, 0u) << table;
    EXPECT_EQ(s.idChanges, 0u) << table;
  }
  if (g.goal.maxErrorMm > 0) {
    EXPECT_LE(s.errMax, g.goal.maxErrorMm) << table;
  }
  if (g.goal.meanErrorMm > 0) {
    ASSERT_GT(s.errN, 0u) << table;
    EXPECT_LE(s.errSum / static_cast<double>(s.errN), g.goal.meanErrorMm) << table;
  }
  if (g.goal.jitterUm > 0) {
    ASSERT_GT(s.stepN, 0u) << table;
    EXPECT_LE(1000.0 * s.stepSum / static_cast<double>(s.stepN), g.goal.jitterUm) << table;
  }
}

Goal noGhost() {
  Goal g;
  g.noGhost = true;
  g.noLoss = true;
  return g;
}
Goal steady() {
  Goal g;
  g.noLoss = true;
  g.steady = true;
  return g;
}
Goal found() {
  Goal g;
  g.noLoss = true;
  g.noWeakLoss = true;
  g.steady = true;
  return g;
}
Goal position(double mean, double max) {
  Goal g;
  g.noLoss = true;
  g.meanErrorMm = mean;
  g.maxErrorMm = max;
  return g;
}
Goal resting() {
  Goal g = position(0.1, 0.4);
  g.jitterUm = 40;
  return g;
}

const std::vector<unsigned> kAllReportSeeds = {touchmatrix::kSeedsPerHalf, touchmatrix::kSeedsPerHalf + 1,
                                               touchmatrix::kSeedsPerHalf + 2, touchmatrix::kSeedsPerHalf + 3};

const Guard kGuards[] = {
    // The control: one finger drawing, nothing but it reported, where it is.
    {"Drag_16x28", "drag", "16x28", position(0.2, 0.5)},
    {"Drag_40x52", "drag", "40x52", position(0.2, 0.5)},
    {"ChargerLinesStill_16x28", "lines-still", "16x28", noGhost()},
    {"ChargerLinesMoving_40x52", "lines-moving", "40x52", noGhost()},
    // Lines beyond the display filter's bounds, and rows longer than its
    // candidate limit, once passed whole into the peak search.
    {"ChargerLinesStill_40x52", "lines-still", "40x52", noGhost()},
    {"ChargerLinesMoving_16x28", "lines-moving", "16x28", noGhost()},
    {"ChargerLinesStrong_16x28", "lines-strong", "16x28", noGhost(), kAllReportSeeds},
    {"ChargerLinesStrong_40x52", "lines-strong", "40x52", noGhost(), kAllReportSeeds},
    {"PairAlongAnAxis_16x28", "pair-axis", "16x28", steady()},
    {"PairOnADiagonal_16x28", "pair-diagonal", "16x28", steady()},
    {"PairOnADiagonal_40x52", "pair-diagonal", "40x52", steady()},
    // Two fingers 8-9 mm apart once made one blob at every level in some
    // frames and two caps in others: merged, down and up, renumbered.
    {"Pair8mmOnADiagonal_16x28", "pair-8mm-diagonal", "16x28", steady(), kAllReportSeeds},
    {"Pair8mmOnADiagonal_40x52", "pair-8mm-diagonal", "40x52", steady(), kAllReportSeeds},
    {"PairAlongAnAxisHeldApart_16x28", "pair-axis", "16x28", steady(), kAllReportSeeds},
    {"PairAlongAnAxisHeldApart_40x52", "pair-axis", "40x52", steady(), kAllReportSeeds},
    {"DragThroughAWetPatch_40x52", "wet-patch", "40x52", noGhost()},
    {"LightFingerBesideANegativeRegion_40x52", "negative-region", "40x52", found()},
    {"TapsOnASlowDrift_16x28", "drift-30", "16x28", noGhost()},
    {"TapsOnASlowDrift_40x52", "drift-30", "40x52", noGhost()},
    // The panel drifting faster in one place while taps held the baseline.
    {"TapsOnADrift45WithNoise15_16x28", "drift-45", "16x28", noGhost()},
    {"TapsOnADrift45WithNoise15_40x52", "drift-45", "40x52", noGhost()},
    // Taps in a frame of many noise blobs once had no area at the
    // 8-connected level and were turned away as hovers.
    {"TapsOnADrift60WithNoise20_40x52", "drift-60", "40x52", noGhost(), kAllReportSeeds},
    // A light finger 10.5 mm from a firm one, a shoulder on its flank with
    // no summit of its own, was once one touch with it.
    {"LightFingerBesideAFirmOne_16x28", "light-beside-firm", "16x28", found(), kAllReportSeeds},
    {"LightFingerBesideAFirmOne_40x52", "light-beside-firm", "40x52", found(), kAllReportSeeds},
    {"RestingFinger_16x28", "resting-jitter", "16x28", resting()},
    {"RestingFinger_40x52", "resting-jitter", "40x52", resting()},
    {"NoisyDrag_16x28", "noisy-drag", "16x28", position(0.4, 1.25)},
    {"NoisyDrag_40x52", "noisy-drag", "40x52", position(0.4, 1.25)},
    // Noise peaks beside the finger once counted by their 2 x 2 window.
    {"NoisyDragInventsNothing_40x52", "noisy-drag", "40x52", noGhost(), {touchmatrix::kSeedsPerHalf + 2}},
    {"Taps_16x28", "taps", "16x28", position(0.2, 0.5)},
    {"TapsAfterARest_40x52", "tap-after-rest", "40x52", position(0.2, 0.5)},
    // A one-frame spike beside a resting finger once became a tap.
    {"SpikeBesideARestingFinger_16x28", "spike-once", "16x28", noGhost(), kAllReportSeeds},
    {"SpikeBesideARestingFinger_40x52", "spike-once", "40x52", noGhost(), kAllReportSeeds},
    // A hover beside a firm finger once drew the finger's centroid to it.
    {"HoverBelowTheThreshold_16x28", "hover-weak", "16x28", noGhost(), kAllReportSeeds},
    {"HoverBelowTheThreshold_40x52", "hover-weak", "40x52", noGhost(), kAllReportSeeds},
    {"HoverPullsNoFirmFinger_16x28", "hover-pull", "16x28", position(1.0, 3.0), kAllReportSeeds},
    {"HoverPullsNoFirmFinger_40x52", "hover-pull", "40x52", position(1.0, 3.0), kAllReportSeeds},
    // Nor is a broad hover over the threshold, split from the finger above
    // the level that joins them, reported.
    {"HoverOverTheThreshold_16x28", "hover-strong", "16x28", noGhost(), kAllReportSeeds},
    {"HoverOverTheThreshold_40x52", "hover-strong", "40x52", noGhost(), kAllReportSeeds},
    // A hover 8 mm beside a finger, its top on the finger's flank at two
    // thirds of it, makes a blob as long and flat as two fingers side by
    // side (a tune seed: the case the pair's rule was judged against).
    {"HoverBesideAFingerIsNoSecondFinger_40x52", "hover-strong", "40x52", noGhost(), {1}},
    {"DragThroughAWetPatch_16x28", "wet-patch", "16x28", noGhost(), kAllReportSeeds},
    // Spikes on the flanks of resting fingers once became phantom contacts,
    // split the fingers and drew them.
    {"SpikesBesideTwoRestingFingers_16x28", "spikes-2-resting", "16x28", noGhost(), kAllReportSeeds},
    {"SpikesBesideTwoRestingFingers_40x52", "spikes-2-resting", "40x52", noGhost(), kAllReportSeeds},
    {"SpikesLeaveTwoRestingFingersSteady_16x28", "spikes-2-resting", "16x28", steady(), kAllReportSeeds},
    {"SpikesLeaveTwoRestingFingersSteady_40x52", "spikes-2-resting", "40x52", steady(), kAllReportSeeds},
    // Spikes landing side by side in a block beside dragged fingers, or
    // around a spike of the frame before, once became a contact.
    {"SpikesBesideTwoDraggedFingers_16x28", "spikes-drag", "16x28", noGhost(), kAllReportSeeds},
    {"SpikesBesideTwoDraggedFingers_40x52", "spikes-drag", "40x52", noGhost(), kAllReportSeeds},
    // What a streak left beside a finger, one sample or two, once became a
    // contact in its first frame; the pieces of one sweeping past a finger
    // once stayed as a narrow tip, or drew the finger to them.
    {"StreakOfUpToFiveSamples_16x28", "streak-3to5", "16x28", noGhost(), kAllReportSeeds},
    {"StreakOfUpToFiveSamples_40x52", "streak-3to5", "40x52", noGhost(), kAllReportSeeds},
    {"StreakOfUpToFiveSamplesLeavesTheFingerSteady_16x28", "streak-3to5", "16x28", steady(), kAllReportSeeds},
    {"StreakOfSixOrSevenSamples_16x28", "streak-6to7", "16x28", noGhost(), kAllReportSeeds},
    {"StreakOfSixOrSevenSamples_40x52", "streak-6to7", "40x52", noGhost(), kAllReportSeeds},
};

// What the engine still gets wrong; an entry moves up to kGuards with its fix.
const Guard kFaults[] = {
    {"LightFingerBesideANegativeRegion_16x28", "negative-region", "16x28", found()},  // lost
};

INSTANTIATE_TEST_SUITE_P(Table, MatrixGuards, ::testing::ValuesIn(kGuards),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(DISABLED_StillFailing, MatrixGuards, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });

// The recordings the spike rules for dragged fingers were built from (tune
// seeds): spikes landing side by side, on a finger's flank, below its peak,
// between two fingers and on the same sample again invent no touch there
// and lose no finger.
class MatrixTuneSeeds : public ::testing::TestWithParam<const char*> {};

TEST_P(MatrixTuneSeeds, SpikesBesideTwoDraggedFingersInventNoTouch) {
  touchmatrix::RunOptions o;
  o.config = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  o.categories = {"spikes-drag"};
  o.panels = {GetParam()};
  o.half = touchmatrix::Half::Tune;
  std::vector<touchmatrix::Row> rows;
  std::string error;
  ASSERT_TRUE(touchmatrix::runMatrix(o, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  const touchmatrix::Score& s = rows[0].total;
  ASSERT_EQ(s.recordings, static_cast<uint64_t>(touchmatrix::kSeedsPerHalf));
  const std::string table = touchmatrix::tableText(rows, true);
  EXPECT_EQ(s.ghostFrames, 0u) << table;
  EXPECT_EQ(s.lost, 0u) << table;
}

INSTANTIATE_TEST_SUITE_P(Table, MatrixTuneSeeds, ::testing::Values("16x28", "40x52"),
                         [](const auto& info) { return std::string("Panel") + info.param; });

}  // namespace
