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
