// One-line streaks on the reference configuration: runs of three to seven
// samples along a row or a column, each far above the samples beside it
// across the line, even or falling off, inside the panel, on an outer line
// and across a resting finger's flank, or sweeping past the finger in
// pieces. None is a touch and the finger stays where it is, under its
// identifier. Contacts that are as narrow across a line, a narrow tip on a
// crossing or just off one, and a finger whose neighbour lines a negative
// noise line pulls down, stay touches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

constexpr double kMaxErrorPx = 16.0;  // a quarter pitch

// A resting fingertip of the default size.
const SynthBlob kFinger = synth_finger(12.4, 7.6, 300, 0.9);

struct StreakCase {
  const char* name;
  int col, row;    // first sample
  int dcol, drow;  // along the line
  int n;
  double peak;
  double falloff;  // share of the peak lost per sample
  bool finger;     // with the resting finger
};

void PrintTo(const StreakCase& c, std::ostream* os) { *os << c.name; }

std::vector<SynthBlob> streak_of(const StreakCase& c) {
  std::vector<SynthBlob> out;
  for (int k = 0; k < c.n; ++k)
    out.push_back(synth_spike(c.col + k * c.dcol, c.row + k * c.drow, c.peak * (1.0 - c.falloff * k)));
  return out;
}

class ReferenceLineStreaks : public ::testing::TestWithParam<StreakCase> {};

TEST_P(ReferenceLineStreaks, AreNeverTouchesAndLeaveTheFingerWhereItIs) {
  const StreakCase& c = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  std::vector<SynthBlob> blobs;
  if (c.finger) blobs.push_back(kFinger);
  // The finger alone first, so that the streak meets a held contact.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(road.step(blobs).result, 0);
  const std::vector<SynthBlob> streak = streak_of(c);
  blobs.insert(blobs.end(), streak.begin(), streak.end());
  for (int i = 0; i < 6; ++i) {
    const RoadFrame& f = road.step(blobs);
    const std::string when = "frame " + std::to_string(i) + " of the streak";
    ASSERT_EQ(f.result, 0) << when;
    int fingers = 0;
    for (const auto& p : f.points) {
      if (c.finger && std::fabs(p.x - sensor_to_pixel(kFinger.x)) < kMaxErrorPx &&
          std::fabs(p.y - sensor_to_pixel(kFinger.y)) < kMaxErrorPx) {
        ++fingers;
        continue;
      }
      ADD_FAILURE() << when << ": a touch at " << p.x << ", " << p.y << " (the streak starts at "
                    << sensor_to_pixel(c.col) << ", " << sensor_to_pixel(c.row) << ")";
    }
    EXPECT_EQ(fingers, c.finger ? 1 : 0) << when;
  }
}

const StreakCase kStreaks[] = {
    {"ThreeAlongARow", 18, 3, 1, 0, 3, 400, 0, true},
    {"FiveAlongARow", 3, 12, 1, 0, 5, 300, 0, true},
    {"FiveAlongARowAlone", 3, 12, 1, 0, 5, 300, 0, false},
    {"SevenFallingAlongARow", 3, 12, 1, 0, 7, 600, 0.12, true},
    {"FiveAlongAColumn", 22, 4, 0, 1, 5, 300, 0, true},
    {"SixAlongAColumnAlone", 22, 4, 0, 1, 6, 500, 0.1, false},
    {"FiveOnTheTopLine", 4, 0, 1, 0, 5, 400, 0, true},
    {"FiveOnTheRightLine", 27, 9, 0, 1, 5, 400, 0, true},
    {"FiveOnTheLeftLineFromTheCorner", 0, 0, 0, 1, 5, 300, 0, true},
    // Across the finger's flank: the samples beside the streak on the
    // finger's side carry the finger.
    {"FiveAlongARowOverTheFingersFlank", 10, 9, 1, 0, 5, 300, 0, true},
    {"FiveAlongARowOverTheFingersFlankStrong", 10, 9, 1, 0, 5, 600, 0, true},
    {"FiveAlongAColumnOverTheFingersFlank", 14, 5, 0, 1, 5, 300, 0, true},
    {"ThreeEndingOnTheFingersFlank", 8, 6, 1, 0, 3, 450, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ReferenceLineStreaks, ::testing::ValuesIn(kStreaks),
                         [](const auto& info) { return std::string(info.param.name); });

// A streak sweeping line by line across the panel past a resting finger, its
// samples within 5 mm of the finger left out: beside the finger it is cut
// into pieces of one or two samples, some touching the finger's flank.
struct SweepCase {
  const char* name;
  double fx, fy;  // the finger
  bool alongRow;  // the streak lies along a row and sweeps over the rows
  int first, n;   // its reach along the line
  double peak;
  int every;  // frames on each line
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class ReferenceSweepingStreaks : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ReferenceSweepingStreaks, NeverTouchTheFingerNorStandBesideIt) {
  const SweepCase& c = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const SynthBlob finger = synth_finger(c.fx, c.fy, 300, 0.9);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(road.step({finger}).result, 0);
  ASSERT_EQ(road.last().points.size(), 1u);
  const int32_t id = road.last().points[0].id;
  const int lines = c.alongRow ? 16 : 28;
  for (int i = 0; i < lines * c.every; ++i) {
    const int line = i / c.every;
    std::vector<SynthBlob> blobs = {finger};
    for (int k = c.first; k < c.first + c.n; ++k) {
      const int col = c.alongRow ? k : line, row = c.alongRow ? line : k;
      if (std::hypot(col - c.fx, row - c.fy) >= 1.25) blobs.push_back(synth_spike(col, row, c.peak));
    }
    const RoadFrame& f = road.step(blobs);
    const std::string when = "line " + std::to_string(line) + ", frame " + std::to_string(i % c.every);
    ASSERT_EQ(f.result, 0) << when;
    ASSERT_EQ(f.points.size(), 1u) << when;
    EXPECT_EQ(f.points[0].id, id) << when;
    EXPECT_NEAR(f.points[0].x, sensor_to_pixel(c.fx), kMaxErrorPx) << when;
    EXPECT_NEAR(f.points[0].y, sensor_to_pixel(c.fy), kMaxErrorPx) << when;
  }
}

const SweepCase kSweeps[] = {
    // One sample left beside the finger, on the same line as its flank.
    {"RowOfFiveOverTheFingersLeftFlank", 13.6, 7.1, true, 12, 5, 480, 2},
    // Two samples below the finger on its own column, then beside it.
    {"ColumnOfFiveDownFromTheFinger", 22.06, 5.45, false, 4, 5, 520, 3},
    // Onto the outer column beside a finger near the edge.
    {"ColumnOfFourOntoTheOuterLine", 24.83, 3.92, false, 5, 4, 170, 2},
    // Cut in two by the finger: pieces above and below it.
    {"ColumnOfSevenThroughTheFinger", 12.8, 8.9, false, 6, 7, 250, 2},
    {"RowOfSevenThroughTheFinger", 13.3, 7.2, true, 10, 7, 300, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ReferenceSweepingStreaks, ::testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

// A finger drawn through a wet patch of -110 counts: the patch around it
// leaves it as narrow as a streak, frame after frame, and now and then it
// passes for one. What is lowered then is not followed: it is never lost.
TEST(ReferenceStreakMemory, FollowsNoFingerThroughANegativePatch) {
  for (const double y : {7.0, 7.3}) {
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    const SynthBlob patch = synth_palm(5.0, y, -110, 2.5);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(road.step({patch}).result, 0);
    int missing = 0;
    for (int i = 0; i < 90; ++i) {
      const double x = 9.0 - 0.09 * i;
      const RoadFrame& f = road.step({synth_finger(x, y, 300, 0.9), patch});
      ASSERT_EQ(f.result, 0);
      bool found = false;
      for (const auto& p : f.points)
        found = found || (std::fabs(p.x - sensor_to_pixel(x)) < 2 * kMaxErrorPx &&
                          std::fabs(p.y - sensor_to_pixel(y)) < 2 * kMaxErrorPx);
      if (i >= 4 && !found) ++missing;
    }
    EXPECT_EQ(missing, 0) << "the finger's row " << y;
  }
}

// Contacts as narrow across a line as a streak, and the frames they come in.
struct KeptCase {
  std::string name;
  std::vector<SynthBlob> blobs;  // the contact first
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class ReferenceNarrowContacts : public ::testing::TestWithParam<KeptCase> {};

TEST_P(ReferenceNarrowContacts, StayTouchesWhereTheyAre) {
  const KeptCase& c = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  for (int i = 0; i < 6; ++i) {
    const RoadFrame& f = road.step(c.blobs);
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    EXPECT_NEAR(f.points[0].x, sensor_to_pixel(c.blobs[0].x), kMaxErrorPx) << "frame " << i;
    EXPECT_NEAR(f.points[0].y, sensor_to_pixel(c.blobs[0].y), kMaxErrorPx) << "frame " << i;
  }
}

std::vector<KeptCase> kept_cases() {
  std::vector<KeptCase> out;
  // A tip of half a line on a crossing: its flanks along both lines are a
  // run of three.
  out.push_back({"NarrowTipOnACrossing", {synth_finger(12.0, 7.0, 400, 0.5)}});
  // Just off the crossing along the row: three samples, the far one low.
  out.push_back({"NarrowTipBesideACrossing", {synth_finger(12.25, 7.0, 500, 0.55)}});
  // Lines of negative noise on both sides of the finger's row leave the row
  // alone above its neighbours; against their own level they carry the
  // finger's flanks.
  out.push_back({"FingerBetweenTwoNegativeLines",
                 {synth_finger(12.0, 7.0, 300, 0.9), synth_row_line(6, -160), synth_row_line(8, -160)}});
  out.push_back({"FingerBetweenTwoNegativeColumns",
                 {synth_finger(12.0, 7.0, 300, 0.9), synth_column_line(11, -160), synth_column_line(13, -160)}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceNarrowContacts, ::testing::ValuesIn(kept_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
