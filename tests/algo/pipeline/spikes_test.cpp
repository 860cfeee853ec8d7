// Isolated spikes on the reference configuration: one pixel, two adjacent
// pixels or a three-pixel streak along one line, with untouched neighbours,
// positive (up to the finger's own peak) or negative, inside the panel, on its
// outer lines and in its corners, lasting one to six frames, with or without a
// finger elsewhere. No one- or two-pixel spike is a touch, a streak is at most
// reported where it is, and the finger is reported where it is in every frame.
// Fingers of realistic size and signal are still found in their first frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

constexpr double kFingerPeak = 400.0;
constexpr double kMaxErrorPx = 16.0;  // a quarter pitch

enum class Kind { Pixel, Pair, Streak };

struct Place {
  const char* name;
  int col, row;    // first spike pixel
  int dcol, drow;  // direction of the pair or streak along its line
};

struct SpikeCase {
  Kind kind;
  double peak;
  Place place;
};

std::string name_of(const SpikeCase& c) {
  static const char* const kinds[] = {"OnePixel", "TwoAdjacent", "StreakOfThree"};
  char s[96];
  std::snprintf(s, sizeof(s), "%s_%s%.0f_%s", kinds[static_cast<int>(c.kind)], c.peak < 0 ? "Minus" : "Plus",
                std::fabs(c.peak), c.place.name);
  return s;
}

void PrintTo(const SpikeCase& c, std::ostream* os) { *os << name_of(c); }

std::vector<SynthBlob> spike_of(const SpikeCase& c) {
  const int n = c.kind == Kind::Pixel ? 1 : c.kind == Kind::Pair ? 2 : 3;
  std::vector<SynthBlob> out;
  // The further pixels of a pair or streak are somewhat weaker.
  for (int k = 0; k < n; ++k)
    out.push_back(
        synth_spike(c.place.col + k * c.place.dcol, c.place.row + k * c.place.drow, c.peak * (1.0 - 0.2 * k)));
  return out;
}

// A finger of a resting fingertip away from every spike place.
const SynthBlob kFinger = synth_finger(9.3, 8.6, kFingerPeak, 0.8);

void expect_only_the_finger(const RoadFrame& f, bool finger, const std::string& when) {
  ASSERT_EQ(f.result, 0) << when;
  ASSERT_EQ(f.points.size(), finger ? 1u : 0u) << when << ": a spike was reported";
  if (!finger) return;
  EXPECT_NEAR(f.points[0].x, sensor_to_pixel(kFinger.x), kMaxErrorPx) << when;
  EXPECT_NEAR(f.points[0].y, sensor_to_pixel(kFinger.y), kMaxErrorPx) << when;
}

class ReferenceSpikes : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(ReferenceSpikes, AreNeverTouchesAndTheFingerStaysWhereItIs) {
  const SpikeCase c = GetParam();
  const std::vector<SynthBlob> spike = spike_of(c);
  for (const bool finger : {false, true}) {
    for (const int frames : {1, 3, 6}) {
      Road road;
      ASSERT_TRUE(road.open()) << road.error();
      road.settle();
      const std::string run =
          std::string(finger ? "with" : "without") + " a finger, " + std::to_string(frames) + "-frame spike, frame ";
      std::vector<SynthBlob> blobs;
      if (finger) blobs.push_back(kFinger);
      int frame = 0;
      // The finger alone, then with the spike, then alone again.
      for (int i = 0; i < 2; ++i, ++frame)
        expect_only_the_finger(road.step(blobs), finger, run + std::to_string(frame));
      std::vector<SynthBlob> spiked = blobs;
      spiked.insert(spiked.end(), spike.begin(), spike.end());
      for (int i = 0; i < frames; ++i, ++frame)
        expect_only_the_finger(road.step(spiked), finger, run + std::to_string(frame));
      for (int i = 0; i < 3; ++i, ++frame)
        expect_only_the_finger(road.step(blobs), finger, run + std::to_string(frame));
      if (HasFatalFailure()) return;
    }
  }
}

std::vector<SpikeCase> spike_cases(std::initializer_list<Kind> kinds) {
  const Place places[] = {
      {"Interior", 19, 4, 1, 0},       {"TopLine", 19, 0, 1, 0},           {"BottomLine", 19, 15, 1, 0},
      {"LeftLine", 0, 3, 0, 1},        {"RightLine", 27, 11, 0, 1},        {"TopLeftCorner", 0, 0, 1, 0},
      {"TopRightCorner", 27, 0, 0, 1}, {"BottomLeftCorner", 0, 15, 0, -1}, {"BottomRightCorner", 27, 15, -1, 0},
  };
  std::vector<SpikeCase> out;
  for (const Kind kind : kinds)
    for (const double peak : {120.0, kFingerPeak, -120.0, -kFingerPeak})
      for (const Place& p : places) out.push_back({kind, peak, p});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceSpikes, ::testing::ValuesIn(spike_cases({Kind::Pixel, Kind::Pair})),
                         [](const auto& info) { return name_of(info.param); });

// A one-line streak of three has the size of the smallest contacts the panel
// sees (a finger centred on or beyond an outer line covers three sensors at
// an eighth of its peak), but nothing lies beside it inside the panel: it is
// never a touch, positive or negative, and the finger is never disturbed.
class ReferenceStreaks : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(ReferenceStreaks, AreNeverTouchesAndLeaveTheFingerAlone) {
  const SpikeCase c = GetParam();
  const std::vector<SynthBlob> streak = spike_of(c);
  const SynthBlob& mid = streak[1];
  for (const bool finger : {false, true}) {
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    std::vector<SynthBlob> blobs = streak;
    if (finger) blobs.push_back(kFinger);
    for (int i = 0; i < 6; ++i) {
      const RoadFrame& f = road.step(blobs);
      const std::string when = std::string(finger ? "with" : "without") + " a finger, frame " + std::to_string(i);
      ASSERT_EQ(f.result, 0) << when;
      int fingers = 0;
      for (const auto& p : f.points) {
        if (std::fabs(p.x - sensor_to_pixel(kFinger.x)) < kMaxErrorPx &&
            std::fabs(p.y - sensor_to_pixel(kFinger.y)) < kMaxErrorPx) {
          ++fingers;
          continue;
        }
        ADD_FAILURE() << when << ": the streak was reported at " << p.x << ", " << p.y << " (its middle at "
                      << sensor_to_pixel(mid.x) << ", " << sensor_to_pixel(mid.y) << ")";
      }
      EXPECT_EQ(fingers, finger ? 1 : 0) << when;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceStreaks, ::testing::ValuesIn(spike_cases({Kind::Streak})),
                         [](const auto& info) { return name_of(info.param); });

// Fingers from a thin tip to a flat thumb, at 150 to 450 counts, on and
// between sensor lines, inside and on the outer lines: each is reported in
// its first frame and in every frame after.
struct FingerCase {
  std::string name;
  SynthBlob blob;
};

void PrintTo(const FingerCase& c, std::ostream* os) { *os << c.name; }

class ReferenceFingers : public ::testing::TestWithParam<FingerCase> {};

TEST_P(ReferenceFingers, AreReportedFromTheirFirstFrame) {
  const SynthBlob b = GetParam().blob;
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  for (int i = 0; i < 4; ++i) {
    const RoadFrame& f = road.step({b});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
  }
}

std::vector<FingerCase> finger_cases() {
  struct Width {
    const char* name;
    double sigma;               // sensors
    std::vector<double> peaks;  // counts
  };
  struct At {
    const char* name;
    double x, y;
  };
  // A narrow tip of about 5 mm at half height is found from about 200
  // counts, a finger of 7.5 to 10 mm from 150.
  const Width widths[] = {
      {"NarrowTip", 0.55, {220, 300, 450}}, {"Finger", 0.8, {150, 300, 450}}, {"WideFinger", 1.1, {150, 450}}};
  const At ats[] = {{"OnLines", 12.0, 7.0},
                    {"BetweenLines", 12.5, 7.5},
                    {"LeftLine", 0.0, 7.3},
                    {"TopLine", 12.3, 0.0},
                    {"Corner", 27.0, 15.0}};
  std::vector<FingerCase> out;
  for (const Width& w : widths)
    for (const double peak : w.peaks)
      for (const At& a : ats)
        out.push_back({std::string(w.name) + "_" + std::to_string(static_cast<int>(peak)) + "_" + a.name,
                       synth_finger(a.x, a.y, peak, w.sigma)});
  // Centred 0.8 mm beyond the screen edge, where only the inner half is seen.
  out.push_back({"NarrowTip_450_BeyondRightEdge", synth_finger(27.7, 7.0, 450, 0.55)});
  out.push_back({"Finger_300_BeyondRightEdge", synth_finger(27.7, 7.0, 300, 0.8)});
  out.push_back({"WideFinger_150_BeyondRightEdge", synth_finger(27.7, 7.0, 150, 1.1)});
  for (const double peak : {150.0, 300.0, 450.0})
    out.push_back({"FlatThumb_" + std::to_string(static_cast<int>(peak)), synth_palm(12.0, 7.0, peak, 1.6)});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceFingers, ::testing::ValuesIn(finger_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// A one-frame spike on the flank of one of two resting fingers: one sample or
// two side by side, one to three times the finger's peak, 6 to 10 mm from
// its centre, where it joins the finger's blob. Every frame reports the two
// fingers alone, each where it is and under the identifier it had.
struct FlankCase {
  const char* name;
  int col, row;    // the spike sample
  int dcol, drow;  // the second sample of a pair; 0, 0 for one
  double peak;
};

void PrintTo(const FlankCase& c, std::ostream* os) { *os << c.name; }

const SynthBlob kLeft = synth_finger(9.3, 8.6, 300.0, 0.9);
const SynthBlob kRight = synth_finger(18.6, 6.2, 300.0, 0.9);
constexpr double kFlankErrorPx = 12.0;  // three quarters of a millimetre

class SpikeOnAFlank : public ::testing::TestWithParam<FlankCase> {};

TEST_P(SpikeOnAFlank, NeitherBecomesATouchNorDrawsTheFinger) {
  const FlankCase c = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const std::vector<SynthBlob> fingers = {kLeft, kRight};
  std::vector<SynthBlob> spiked = fingers;
  spiked.push_back(synth_spike(c.col, c.row, c.peak));
  if (c.dcol != 0 || c.drow != 0) spiked.push_back(synth_spike(c.col + c.dcol, c.row + c.drow, 0.8 * c.peak));
  int32_t ids[2] = {-1, -1};
  for (int frame = 0; frame < 16; ++frame) {
    // The spike shows in one frame of every four once the fingers are held.
    const bool spike = frame >= 6 && frame % 4 == 2;
    const RoadFrame& f = road.step(spike ? spiked : fingers);
    const std::string when = "frame " + std::to_string(frame) + (spike ? " (spike)" : "");
    ASSERT_EQ(f.result, 0) << when;
    ASSERT_EQ(f.points.size(), 2u) << when << ": a spike was reported or a finger split or lost";
    for (int k = 0; k < 2; ++k) {
      const SynthBlob& b = k == 0 ? kLeft : kRight;
      const kora_touch_output_point_type* p = nullptr;
      for (const auto& q : f.points)
        if (std::hypot(q.x - sensor_to_pixel(b.x), q.y - sensor_to_pixel(b.y)) < 4 * kFlankErrorPx) p = &q;
      ASSERT_NE(p, nullptr) << when << ": no point near finger " << k;
      EXPECT_NEAR(p->x, sensor_to_pixel(b.x), kFlankErrorPx) << when << ", finger " << k;
      EXPECT_NEAR(p->y, sensor_to_pixel(b.y), kFlankErrorPx) << when << ", finger " << k;
      if (frame >= 4 && ids[k] >= 0) {
        EXPECT_EQ(p->id, ids[k]) << when << ": finger " << k << " renumbered";
      }
      if (frame == 4) ids[k] = p->id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpikeOnAFlank,
                         ::testing::Values(FlankCase{"RightOfIt_Once", 11, 8, 0, 0, 300.0},
                                           FlankCase{"RightOfIt_Thrice", 11, 8, 0, 0, 900.0},
                                           FlankCase{"Below_Twice", 9, 10, 0, 0, 600.0},
                                           FlankCase{"Above_Once", 9, 7, 0, 0, 300.0},
                                           FlankCase{"OnADiagonal_Twice", 11, 10, 0, 0, 600.0},
                                           FlankCase{"LeftOfIt_Thrice", 7, 8, 0, 0, 900.0},
                                           FlankCase{"BetweenTheFingers_Twice", 14, 7, 0, 0, 600.0},
                                           FlankCase{"PairAlongARow_Twice", 11, 8, 1, 0, 600.0},
                                           FlankCase{"PairAlongAColumn_Thrice", 9, 10, 0, 1, 900.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A streak taken out of one frame keeps that frame as it came apart from the
// frame before, which the spike judgement reads: a spike on a flank in the
// frame after a spike elsewhere, with a streak far off, is still new.
TEST(SpikeOnAFlankBesideAStreak, IsJudgedAgainstTheFrameBefore) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const std::vector<SynthBlob> fingers = {kLeft, kRight};
  for (int frame = 0; frame < 14; ++frame) {
    std::vector<SynthBlob> blobs = fingers;
    if (frame >= 6) {
      // Spikes on alternate flanks of the left finger, every frame; a streak
      // along a far row from the second of them on.
      blobs.push_back(frame % 2 == 0 ? synth_spike(11, 8, 900.0) : synth_spike(7, 8, 900.0));
      if (frame >= 7)
        for (int k = 0; k < 5; ++k) blobs.push_back(synth_spike(2 + k, 14, 400.0));
    }
    const RoadFrame& f = road.step(blobs);
    const std::string when = "frame " + std::to_string(frame);
    ASSERT_EQ(f.result, 0) << when;
    ASSERT_EQ(f.points.size(), 2u) << when << ": a spike or the streak was reported, or a finger split";
    for (const SynthBlob& b : fingers) {
      const kora_touch_output_point_type* p = nullptr;
      for (const auto& q : f.points)
        if (std::hypot(q.x - sensor_to_pixel(b.x), q.y - sensor_to_pixel(b.y)) < 4 * kFlankErrorPx) p = &q;
      ASSERT_NE(p, nullptr) << when;
      EXPECT_NEAR(p->x, sensor_to_pixel(b.x), kFlankErrorPx) << when;
      EXPECT_NEAR(p->y, sensor_to_pixel(b.y), kFlankErrorPx) << when;
    }
  }
}

// A narrow tip (sigma 0.5 line) landing on the flank of a resting finger
// stands above its neighbours as a spike does, but it stays: it is reported
// by its fourth frame and in every frame after, where it is.
TEST(NarrowTipBesideAFinger, IsReportedByItsFourthFrameAndStays) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const SynthBlob tip = synth_finger(11.0, 10.0, 300.0, 0.5);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(road.step({kLeft}).points.size(), 1u);
  for (int frame = 0; frame < 30; ++frame) {
    const RoadFrame& f = road.step({kLeft, tip});
    if (frame < 3) continue;
    ASSERT_EQ(f.points.size(), 2u) << "frame " << frame << " of the tip";
    bool found = false;
    for (const auto& q : f.points)
      found = found || (std::fabs(q.x - sensor_to_pixel(tip.x)) < kMaxErrorPx &&
                        std::fabs(q.y - sensor_to_pixel(tip.y)) < kMaxErrorPx);
    EXPECT_TRUE(found) << "frame " << frame << " of the tip";
  }
}

// Spikes of one frame landing side by side beside two fingers dragged
// together: three in an L, three on a diagonal, three in a triangle at a
// finger's shoulder. Each stands far above the samples around it, but the
// others lift its neighbours, so each is judged with them left out. Every frame reports
// the two fingers alone, where they are, under the identifiers they had.
struct SideBySideCase {
  const char* name;
  struct Spike {
    int col, row;
    double peak;
  };
  std::vector<Spike> spikes;
  std::vector<Spike> before = {};  // in the frame before them
};

void PrintTo(const SideBySideCase& c, std::ostream* os) { *os << c.name; }

class SpikesSideBySide : public ::testing::TestWithParam<SideBySideCase> {};

TEST_P(SpikesSideBySide, NeverBecomeTouchesBesideDraggedFingers) {
  const SideBySideCase& c = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  int32_t ids[2] = {-1, -1};
  for (int frame = 0; frame < 20; ++frame) {
    // Both fingers slide a tenth of a line a frame along the rows.
    const double dx = 0.1 * (frame - 10);
    const SynthBlob fingers[2] = {synth_finger(kLeft.x + dx, kLeft.y, 300.0, 0.9),
                                  synth_finger(kRight.x + dx, kRight.y, 300.0, 0.9)};
    std::vector<SynthBlob> blobs(fingers, fingers + 2);
    const bool spikes = frame == 10 || (frame == 9 && !c.before.empty());
    for (const auto& s : frame == 10 ? c.spikes : frame == 9 ? c.before : std::vector<SideBySideCase::Spike>{})
      blobs.push_back(synth_spike(s.col, s.row, s.peak));
    const RoadFrame& f = road.step(blobs);
    const std::string when = "frame " + std::to_string(frame) + (spikes ? " (spikes)" : "");
    ASSERT_EQ(f.result, 0) << when;
    ASSERT_EQ(f.points.size(), 2u) << when << ": a spike was reported or a finger split or lost";
    for (int k = 0; k < 2; ++k) {
      const SynthBlob& b = fingers[k];
      const kora_touch_output_point_type* p = nullptr;
      for (const auto& q : f.points)
        if (std::hypot(q.x - sensor_to_pixel(b.x), q.y - sensor_to_pixel(b.y)) < 4 * kFlankErrorPx) p = &q;
      ASSERT_NE(p, nullptr) << when << ": no point near finger " << k;
      EXPECT_LT(std::hypot(p->x - sensor_to_pixel(b.x), p->y - sensor_to_pixel(b.y)), 2 * kFlankErrorPx)
          << when << ", finger " << k;
      if (frame >= 6 && ids[k] >= 0) {
        EXPECT_EQ(p->id, ids[k]) << when << ": finger " << k << " renumbered";
      }
      if (frame == 6) ids[k] = p->id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpikesSideBySide,
    ::testing::Values(
        SideBySideCase{"ThreeInAnL", {{11, 9, 900.0}, {12, 9, 320.0}, {11, 10, 820.0}}},
        SideBySideCase{"ThreeOnADiagonal", {{11, 10, 526.0}, {12, 11, 735.0}, {13, 12, 368.0}}},
        SideBySideCase{"TriangleAtAShoulder", {{10, 10, 700.0}, {11, 10, 610.0}, {10, 11, 570.0}}},
        SideBySideCase{"TwoByTwoBlock", {{11, 9, 700.0}, {12, 9, 450.0}, {11, 10, 820.0}, {12, 10, 560.0}}},
        SideBySideCase{"TwoByTwoBlockWeakerAbove", {{11, 9, 370.0}, {12, 9, 420.0}, {11, 10, 890.0}, {12, 10, 730.0}}},
        SideBySideCase{"AnLOnASteepFlank", {{8, 10, 546.0}, {9, 10, 303.0}, {8, 11, 673.0}}},
        SideBySideCase{"ABlockAroundASpikeOfTheFrameBefore",
                       {{11, 9, 700.0}, {12, 9, 450.0}, {11, 10, 820.0}, {12, 10, 560.0}},
                       {{11, 9, 910.0}}},
        SideBySideCase{"FiveInTwoRowsBetweenTheFingers",
                       {{12, 8, 640.0}, {13, 8, 380.0}, {14, 8, 870.0}, {12, 9, 520.0}, {13, 9, 760.0}}},
        SideBySideCase{
            "TwoByThreeBlockBelowAFinger",
            {{9, 10, 600.0}, {10, 10, 880.0}, {11, 10, 420.0}, {9, 11, 750.0}, {10, 11, 500.0}, {11, 11, 650.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A spike on an outer line beside a finger near that edge stands out along
// the line, which no finger's profile there does, whatever lies beyond the
// edge. Every frame reports the finger alone, where it is, under one
// identifier; the finger beyond the edge is another case (edges).
TEST(SpikeOnAnOuterLineBesideAFinger, IsNoTouch) {
  struct At {
    double fx, fy;
    int col, row;
    double peak;
  };
  for (const At& a : {At{9.3, 13.8, 10, 15, 600.0}, At{9.3, 13.8, 8, 15, 900.0}, At{1.4, 7.6, 0, 9, 700.0},
                      At{25.9, 6.3, 27, 5, 500.0}}) {
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    const SynthBlob finger = synth_finger(a.fx, a.fy, 300.0, 0.9);
    int32_t id = -1;
    for (int frame = 0; frame < 16; ++frame) {
      const bool spike = frame >= 6 && frame % 4 == 2;
      std::vector<SynthBlob> blobs = {finger};
      if (spike) blobs.push_back(synth_spike(a.col, a.row, a.peak));
      const RoadFrame& f = road.step(blobs);
      const std::string when =
          "spike at " + std::to_string(a.col) + "," + std::to_string(a.row) + ", frame " + std::to_string(frame);
      ASSERT_EQ(f.result, 0) << when;
      ASSERT_EQ(f.points.size(), 1u) << when << ": the spike was reported or the finger split or lost";
      EXPECT_LT(std::hypot(f.points[0].x - sensor_to_pixel(finger.x), f.points[0].y - sensor_to_pixel(finger.y)),
                kFlankErrorPx)
          << when;
      if (frame > 4) {
        EXPECT_EQ(f.points[0].id, id) << when << ": renumbered";
      }
      if (frame == 4) id = f.points[0].id;
    }
  }
}
