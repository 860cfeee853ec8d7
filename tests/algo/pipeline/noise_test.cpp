// Touches under noise on the reference 16 x 28 panel and on a 15 x 27 one:
// a noisy sample neither hides, moves nor invents a touch. Each case runs
// the same contacts twice, with and without the noise under test, on the same
// seeded background noise, and compares the touches frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "road_rig.h"

namespace {

using Panel = RoadPanel;
const auto& kPanels = kRoadPanels;

// One or two samples of a spike: (col, row, counts); the column and row
// count back from the far edge when negative.
struct Sample {
  int col, row;
  double peak;
};

struct SpikeCase {
  std::string name;
  std::vector<Sample> samples;
};

struct PanelSpike {
  const Panel* panel;
  SpikeCase spike;
};

void PrintTo(const PanelSpike& c, std::ostream* os) { *os << c.panel->name << "_" << c.spike.name; }

std::vector<SynthBlob> spike_blobs(const Panel& p, const SpikeCase& c) {
  std::vector<SynthBlob> out;
  for (const Sample& s : c.samples)
    out.push_back(synth_spike(s.col < 0 ? p.rx + s.col : s.col, s.row < 0 ? p.tx + s.row : s.row, s.peak));
  return out;
}

// The touch points of every frame of one run on a fresh engine: the
// contacts of frame i are blobs(i). One engine at a time: the conditioning
// keeps one instance.
std::vector<std::vector<kora_touch_output_point_type>> run_points(
    const Panel& p, int frames, const std::function<std::vector<SynthBlob>(int)>& blobs, std::string& error) {
  std::vector<std::vector<kora_touch_output_point_type>> out;
  Road road;
  if (!road.open(p.edits)) {
    error = road.error();
    return out;
  }
  road.settle();
  for (int i = 0; i < frames; ++i) out.push_back(road.step(blobs(i)).points);
  return out;
}

constexpr double kFingerX = 8.3, kFingerY = 6.6;
// A tenth of a pitch: the spike still reaches the baseline, which may move
// the rest of the image by a count.
constexpr double kSamePlacePx = 6.4;

class NoisySpikes : public ::testing::TestWithParam<PanelSpike> {};

// Light, medium and firm fingers beside one spike of about twice their peak
// and beside small spikes ten or more lines away: the finger is reported in
// every frame, alone, exactly where it is reported without the spike.
TEST_P(NoisySpikes, NeitherHideNorMoveAFinger) {
  const Panel& p = *GetParam().panel;
  const std::vector<SynthBlob> spike = spike_blobs(p, GetParam().spike);
  for (const double peak : {139.0, 200.0, 278.0, 400.0}) {
    const SynthBlob finger = synth_finger(kFingerX, kFingerY, peak, 0.8);
    std::string error;
    const auto want = run_points(
        p, 8, [&](int) { return std::vector<SynthBlob>{finger}; }, error);
    // The spike comes with the third frame and stays.
    const auto got = run_points(
        p, 8,
        [&](int i) {
          std::vector<SynthBlob> blobs = {finger};
          if (i >= 2) blobs.insert(blobs.end(), spike.begin(), spike.end());
          return blobs;
        },
        error);
    ASSERT_EQ(got.size(), 8u) << error;
    for (int i = 0; i < 8; ++i) {
      const std::string when = "finger of " + std::to_string(static_cast<int>(peak)) + ", frame " + std::to_string(i);
      ASSERT_EQ(want[i].size(), 1u) << when << " without the spike";
      ASSERT_EQ(got[i].size(), 1u) << when;
      EXPECT_NEAR(got[i][0].x, want[i][0].x, kSamePlacePx) << when;
      EXPECT_NEAR(got[i][0].y, want[i][0].y, kSamePlacePx) << when;
    }
  }
}

// Spikes beside a resting finger from the fourth frame on, each for one
// frame: the finger alone is reported.
TEST(FlashingSpikes, BesideARestingFingerInventNoTouch) {
  struct Case {
    const char* what;
    std::vector<std::vector<Sample>> frames;  // the spikes of each frame from the fourth
  };
  const std::vector<Case> cases = {
      {"below the finger, a diagonal line apart in successive frames", {{{8, 9, 600}}, {{9, 10, 600}}}},
      {"beside it, two lines apart in successive frames", {{{11, 6, 900}}, {{11, 8, 900}}}},
      {"below it, two lines apart in successive frames", {{{8, 10, 450}}, {{10, 10, 450}}}},
      // Its peak has one side neighbour that is no share of a finger's and
      // waits a frame like a lone one.
      {"two samples along a row on its flank, two lines from it", {{{7, 5, 300}, {6, 5, 210}}}},
  };
  for (const Panel& p : kPanels) {
    for (const Case& c : cases) {
      const SynthBlob finger = synth_finger(kFingerX, kFingerY, 300.0, 0.9);
      std::string error;
      const auto got = run_points(
          p, 8,
          [&](int i) {
            std::vector<SynthBlob> blobs = {finger};
            const size_t k = static_cast<size_t>(i - 3);
            if (i >= 3 && k < c.frames.size())
              for (const Sample& s : c.frames[k]) blobs.push_back(synth_spike(s.col, s.row, s.peak));
            return blobs;
          },
          error);
      ASSERT_EQ(got.size(), 8u) << error;
      for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i].size(), 1u) << p.name << ", " << c.what << ", frame " << i;
    }
  }
}

std::vector<PanelSpike> noisy_spike_cases() {
  const std::vector<SpikeCase> spikes = {
      // About twice the finger: one pixel far away, near, on an edge, in a corner.
      {"OnePixel250_Far", {{22, 12, 250}}},
      {"OnePixel380_Far", {{22, 12, 380}}},
      {"OnePixel530_Far", {{22, 12, 530}}},
      {"OnePixel800_FourLinesAway", {{12, 6, 800}}},
      {"OnePixel530_RightLine", {{-1, 3, 530}}},
      {"OnePixel530_TopLine", {{15, 0, 530}}},
      {"OnePixel530_Corner", {{-1, -1, 530}}},
      {"TwoPixels530_Far", {{22, 12, 530}, {23, 12, 420}}},
      {"TwoPixels530_BottomLine", {{18, -1, 530}, {19, -1, 420}}},
      {"TwoDiagonalPixels530_Far", {{22, 11, 530}, {23, 12, 420}}},
      // Small spikes ten or more lines away.
      {"OnePixel50_Far", {{-2, 12, 50}}},
      {"OnePixel80_Far", {{-2, 12, 80}}},
      {"OnePixel110_Far", {{-2, 12, 110}}},
      {"OnePixel120_FarCorner", {{-1, 0, 120}}},
  };
  std::vector<PanelSpike> out;
  for (const Panel& p : kPanels)
    for (const SpikeCase& s : spikes) out.push_back({&p, s});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, NoisySpikes, ::testing::ValuesIn(noisy_spike_cases()), [](const auto& info) {
  return std::string(info.param.panel->name) + "_" + info.param.spike.name;
});

// Streaks of one to three samples along one line, with nothing beside them,
// inside the panel, along each outer line and from each corner, falling off
// from one end or flat: never a touch, and a finger elsewhere stays where it
// is.
struct StreakCase {
  const char* name;
  int col, row;    // first sample; negative counts back from the far edge
  int dcol, drow;  // along the line
};

struct PanelStreak {
  const Panel* panel;
  StreakCase place;
  int length;
  double peak, falloff;  // counts of the first sample, of each next one less
};

std::string name_of(const PanelStreak& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_%s_Length%d_%.0f_Falloff%.0f", c.panel->name, c.place.name, c.length, c.peak,
                100 * c.falloff);
  return s;
}

void PrintTo(const PanelStreak& c, std::ostream* os) { *os << name_of(c); }

class NoisyStreaks : public ::testing::TestWithParam<PanelStreak> {};

TEST_P(NoisyStreaks, AreNeverTouchesAndLeaveAFingerAlone) {
  const PanelStreak c = GetParam();
  const Panel& p = *c.panel;
  std::vector<SynthBlob> streak;
  const int col = c.place.col < 0 ? p.rx + c.place.col : c.place.col;
  const int row = c.place.row < 0 ? p.tx + c.place.row : c.place.row;
  for (int k = 0; k < c.length; ++k)
    streak.push_back(synth_spike(col + k * c.place.dcol, row + k * c.place.drow, c.peak * (1.0 - c.falloff * k)));
  for (const bool finger : {false, true}) {
    std::vector<SynthBlob> blobs;
    if (finger) blobs.push_back(synth_finger(kFingerX, kFingerY, 300, 0.8));
    std::vector<SynthBlob> with = blobs;
    with.insert(with.end(), streak.begin(), streak.end());
    std::string error;
    const auto want = run_points(
        p, 6, [&](int) { return blobs; }, error);
    const auto got = run_points(
        p, 6, [&](int) { return with; }, error);
    ASSERT_EQ(got.size(), 6u) << error;
    for (int i = 0; i < 6; ++i) {
      const std::string when = std::string(finger ? "with" : "without") + " a finger, frame " + std::to_string(i);
      ASSERT_EQ(got[i].size(), want[i].size()) << when;
      if (!finger) continue;
      EXPECT_NEAR(got[i][0].x, want[i][0].x, kSamePlacePx) << when;
      EXPECT_NEAR(got[i][0].y, want[i][0].y, kSamePlacePx) << when;
    }
  }
}

std::vector<PanelStreak> noisy_streak_cases() {
  const StreakCase places[] = {
      {"InteriorAlongRx", 19, 4, 1, 0}, {"InteriorAlongTx", 20, 9, 0, 1},
      {"TopLine", 19, 0, 1, 0},         {"BottomLine", 16, -1, 1, 0},
      {"LeftLine", 0, 9, 0, 1},         {"RightLine", -1, 10, 0, 1},
      {"TopLeftCorner", 0, 0, 1, 0},    {"BottomRightCorner", -1, -1, 0, -1},
      {"TopRightCorner", -1, 0, -1, 0},
  };
  std::vector<PanelStreak> out;
  for (const Panel& p : kPanels)
    for (const StreakCase& s : places)
      for (const int length : {1, 2, 3})
        for (const double peak : {120.0, 400.0, 800.0})
          for (const double falloff : {0.0, 0.2}) {
            if (length == 1 && falloff > 0) continue;
            out.push_back({&p, s, length, peak, falloff});
          }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, NoisyStreaks, ::testing::ValuesIn(noisy_streak_cases()),
                         [](const auto& info) { return name_of(info.param); });

// What the streak rule must keep: tips and fingers on the outer lines, beyond
// the edge and in the corners, whose footprint on the outer line can be the
// three samples of a streak, are reported from their first frame on both
// panels.
struct EdgeFinger {
  const Panel* panel;
  std::string name;
  double x, y;      // sensor units
  bool farX, farY;  // x or y counts from the far line outward
  double peak, sigma;
};

void PrintTo(const EdgeFinger& c, std::ostream* os) { *os << c.panel->name << "_" << c.name; }

class EdgeFingers : public ::testing::TestWithParam<EdgeFinger> {};

TEST_P(EdgeFingers, AreReportedFromTheirFirstFrame) {
  const EdgeFinger c = GetParam();
  const Panel& p = *c.panel;
  const double x = c.farX ? p.rx - 1 + c.x : c.x, y = c.farY ? p.tx - 1 + c.y : c.y;
  Road road;
  ASSERT_TRUE(road.open(p.edits)) << road.error();
  road.settle();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(road.step({synth_finger(x, y, c.peak, c.sigma)}).points.size(), 1u) << i;
}

std::vector<EdgeFinger> edge_finger_cases() {
  struct At {
    const char* name;
    double x, y;
    bool farX, farY;
  };
  // Beyond an edge: centred 0.7 line outside the outer line.
  const At ats[] = {{"LeftLine", 0.0, 7.0, false, false},   {"BeyondLeftEdge", -0.7, 6.0, false, false},
                    {"TopLine", 12.0, 0.0, false, false},   {"BeyondTopEdge", 9.0, -0.7, false, false},
                    {"RightLine", 0.0, 5.0, true, false},   {"BeyondRightEdge", 0.7, 7.0, true, false},
                    {"BottomLine", 10.0, 0.0, false, true}, {"BeyondBottomEdge", 14.0, 0.7, false, true},
                    {"Corner", 0.0, 0.0, true, true}};
  std::vector<EdgeFinger> out;
  for (const Panel& p : kPanels)
    for (const At& a : ats)
      for (const auto& [w, sigma, peak] : {std::tuple{"NarrowTip", 0.55, 450.0}, std::tuple{"NarrowTip", 0.55, 300.0},
                                           std::tuple{"Finger", 0.8, 300.0}, std::tuple{"Finger", 0.8, 150.0}}) {
        // Beyond the edge only the firmer finger shows enough to be found.
        const bool beyond = std::string(a.name).rfind("Beyond", 0) == 0;
        if (beyond && (sigma < 0.8 || peak < 300)) continue;
        out.push_back({&p, std::string(w) + std::to_string(static_cast<int>(peak)) + "_" + a.name, a.x, a.y, a.farX,
                       a.farY, peak, sigma});
      }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, EdgeFingers, ::testing::ValuesIn(edge_finger_cases()),
                         [](const auto& info) { return std::string(info.param.panel->name) + "_" + info.param.name; });

// One finger whose 2 x 2 core has its two peaks on diagonally adjacent
// crossings, [[P, Q], [Q, P]] (or turned), in a ring of 0.3 P: one touch
// in every frame, at the middle of the core. Two fingers side by side on a
// diagonal stay two (the close-finger table).
struct DiagonalCore {
  const Panel* panel;
  double p, ratio;  // P and Q / P
  bool turned;      // peaks on the other diagonal
  int col, row;     // upper-left sample of the core
};

std::string name_of(const DiagonalCore& c) {
  char s[96];
  std::snprintf(s, sizeof(s), "%s_P%.0f_Q%.0fpc_%s_At%d_%d", c.panel->name, c.p, 100 * c.ratio,
                c.turned ? "Turned" : "Straight", c.col, c.row);
  return s;
}

void PrintTo(const DiagonalCore& c, std::ostream* os) { *os << name_of(c); }

class DiagonalPeaks : public ::testing::TestWithParam<DiagonalCore> {};

TEST_P(DiagonalPeaks, AreOneTouch) {
  const DiagonalCore c = GetParam();
  std::vector<SynthBlob> finger;
  for (int y = c.row - 1; y <= c.row + 2; ++y)
    for (int x = c.col - 1; x <= c.col + 2; ++x) {
      const bool core = x >= c.col && x <= c.col + 1 && y >= c.row && y <= c.row + 1;
      const bool peak = ((x - c.col) == (y - c.row)) != c.turned;
      finger.push_back(synth_spike(x, y, !core ? 0.3 * c.p : peak ? c.p : c.ratio * c.p));
    }
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  for (int i = 0; i < 8; ++i) {
    const RoadFrame& f = road.step(finger);
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    EXPECT_NEAR(f.points[0].x, sensor_to_pixel(c.col + 0.5), kSamePlacePx) << "frame " << i;
    EXPECT_NEAR(f.points[0].y, sensor_to_pixel(c.row + 0.5), kSamePlacePx) << "frame " << i;
  }
}

std::vector<DiagonalCore> diagonal_cases() {
  std::vector<DiagonalCore> out;
  for (const Panel& p : kPanels)
    for (const double peak : {160.0, 228.0, 400.0})
      for (const double ratio : {0.6, 0.75, 0.85, 0.93})
        for (const bool turned : {false, true}) {
          out.push_back({&p, peak, ratio, turned, 10, 6});
          out.push_back({&p, peak, ratio, turned, 1, p.tx - 3});  // beside two edges
        }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, DiagonalPeaks, ::testing::ValuesIn(diagonal_cases()),
                         [](const auto& info) { return name_of(info.param); });

// Two fingers 12 mm apart, side by side along either axis, dragged together
// in several directions: two touches in every frame under the same two
// identifiers, each where its finger is. At a high level the cap of a wide
// finger is one sample, and judged by that sample alone it was no finger:
// the frame took the level where both are one blob, and the next frames
// showed one finger under two identifiers beside a third for the other.
struct TwoFingerDrag {
  const Panel* panel;
  double speed, angle;  // lines per frame, radians from +x
};

std::string name_of(const TwoFingerDrag& c) {
  char s[96];
  std::snprintf(s, sizeof(s), "%s_Speed%.0fpc_Angle%.0fdeg", c.panel->name, 100 * c.speed, c.angle * 57.29578);
  return s;
}

void PrintTo(const TwoFingerDrag& c, std::ostream* os) { *os << name_of(c); }

class TwoFingers12mm : public ::testing::TestWithParam<TwoFingerDrag> {};

TEST_P(TwoFingers12mm, AreTwoTouchesUnderTwoIdentifiers) {
  const TwoFingerDrag c = GetParam();
  const Panel& p = *c.panel;
  // Eight lines of travel at most, so that both stay on the panel.
  const int kFrames = std::min(30, static_cast<int>(8 / c.speed));
  const double vx = c.speed * std::cos(c.angle), vy = c.speed * std::sin(c.angle);
  for (const bool alongY : {false, true})
    for (const double peak : {200.0, 400.0})
      for (const double sigma : {0.7, 1.0}) {
        const std::string run = std::string(alongY ? "apart along y" : "apart along x") + ", peak " +
                                std::to_string(static_cast<int>(peak)) + ", sigma " + std::to_string(sigma);
        const double dx = alongY ? 0 : 3, dy = alongY ? 3 : 0;
        // Centred on the panel half-way through the drag.
        const double x0 = (p.rx - 1 - dx) / 2 - vx * kFrames / 2, y0 = (p.tx - 1 - dy) / 2 - vy * kFrames / 2;
        Road road;
        ASSERT_TRUE(road.open(p.edits)) << road.error();
        road.settle();
        std::set<int> ids;
        for (int i = 0; i < kFrames; ++i) {
          const double x = x0 + vx * i, y = y0 + vy * i;
          const RoadFrame& f = road.step({synth_finger(x, y, peak, sigma), synth_finger(x + dx, y + dy, peak, sigma)});
          const std::string when = run + ", frame " + std::to_string(i);
          ASSERT_EQ(f.points.size(), 2u) << when;
          for (const auto& pt : f.points) {
            ids.insert(pt.id);
            const double e0 = std::hypot(pt.x - sensor_to_pixel(x), pt.y - sensor_to_pixel(y));
            const double e1 = std::hypot(pt.x - sensor_to_pixel(x + dx), pt.y - sensor_to_pixel(y + dy));
            EXPECT_LT(std::min(e0, e1), kPixelsPerSensor / 2) << when << ": touch " << pt.id << " away from both";
          }
          EXPECT_GT(std::hypot(f.points[0].x - f.points[1].x, f.points[0].y - f.points[1].y), 2 * kPixelsPerSensor)
              << when << ": one finger reported twice";
        }
        EXPECT_EQ(ids.size(), 2u) << run;
      }
}

std::vector<TwoFingerDrag> two_finger_cases() {
  std::vector<TwoFingerDrag> out;
  for (const Panel& p : kPanels)
    for (const double speed : {0.1, 0.2, 0.3, 0.45})
      for (const double angle : {0.0, 1.0, 1.5708, 3.1416}) out.push_back({&p, speed, angle});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, TwoFingers12mm, ::testing::ValuesIn(two_finger_cases()),
                         [](const auto& info) { return name_of(info.param); });

// A light finger landing beside a firm one that has rested alone: both are
// reported from the light one's first frame on, each where it is, for as
// long as both stay. The light one shows only at the levels below its own
// peak; judged against the firm one's levels it was lost. Closer, the image
// still holds two summits with a dip between them, which the quantised
// levels can miss: at the distances here that dip is at least 30 counts
// (noise of the frame about 4), where it first reaches 16 counts lies
// between 10.4 and 13.4 mm, depending on the pair and on where the lines
// fall.
struct LightBesideFirm {
  const Panel* panel;
  double light, firm, distance;  // counts, counts, lines along x
  double firmX = 8.3, firmY = 7.2;
};

std::string name_of(const LightBesideFirm& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_Light%.0f_Firm%.0f_%.1fmm_At%.0f_%.0f", c.panel->name, c.light, c.firm,
                4 * c.distance, 100 * c.firmX, 100 * c.firmY);
  std::string out(s);
  std::replace(out.begin(), out.end(), '.', 'p');
  return out;
}

void PrintTo(const LightBesideFirm& c, std::ostream* os) { *os << name_of(c); }

class LightFingers : public ::testing::TestWithParam<LightBesideFirm> {};

TEST_P(LightFingers, BesideAFirmOneAreReportedFromTheirFirstFrame) {
  const LightBesideFirm c = GetParam();
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  const SynthBlob firm = synth_finger(c.firmX, c.firmY, c.firm, 0.9);
  const SynthBlob light = synth_finger(c.firmX + c.distance, c.firmY, c.light, 0.9);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(road.step({firm}).points.size(), 1u) << "firm alone, frame " << i;
  for (int i = 0; i < 30; ++i) {
    const RoadFrame& f = road.step({firm, light});
    const std::string when = "frame " + std::to_string(i) + " after the light one landed";
    ASSERT_EQ(f.points.size(), 2u) << when;
    for (const auto& pt : f.points) {
      const double e = std::min(std::hypot(pt.x - sensor_to_pixel(firm.x), pt.y - sensor_to_pixel(firm.y)),
                                std::hypot(pt.x - sensor_to_pixel(light.x), pt.y - sensor_to_pixel(light.y)));
      EXPECT_LT(e, 0.4 * kPixelsPerSensor) << when;
    }
  }
}

std::vector<LightBesideFirm> light_cases() {
  std::vector<LightBesideFirm> out;
  for (const Panel& p : kPanels) {
    for (const double light : {300.0, 390.0})
      for (const double d : {4.0, 5.0, 7.0}) out.push_back({&p, light, 800, d});
    for (const double d : {4.0, 5.0, 7.0}) out.push_back({&p, 300, 1200, d});
    out.push_back({&p, 300, 800, 3.0});
    for (const double d : {4.0, 7.0}) out.push_back({&p, 200, 800, d});
    // Closer (10.5 to 13.5 mm), the firm one as above, on a crossing and
    // between four lines.
    out.push_back({&p, 300, 800, 2.875});
    for (const double d : {2.625, 3.375}) out.push_back({&p, 390, 800, d});
    out.push_back({&p, 300, 1200, 3.375});
    out.push_back({&p, 390, 800, 2.75, 8.0, 7.0});
    out.push_back({&p, 300, 1200, 3.0, 8.0, 7.0});
    out.push_back({&p, 390, 800, 3.0, 8.75, 7.5});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, LightFingers, ::testing::ValuesIn(light_cases()),
                         [](const auto& info) { return name_of(info.param); });

// A finger dragged across the panel in background noise of up to a twelfth
// of its peak: from its touch-down on, one touch in every report, under one
// identifier, near where the finger is, and nothing else. In strong noise two
// frames make one report and a new touch waits one report for its
// confirmation, so touch-down may take until the fifth frame.
struct NoisyDrag {
  const Panel* panel;
  double peak, sigma, noise;  // counts, lines, counts
  double vx, vy;              // lines per frame
};

std::string name_of(const NoisyDrag& c) {
  char s[112];
  std::snprintf(s, sizeof(s), "%s_Peak%.0f_Sigma%.0fpc_Noise%.0f_V%.0f_%.0f", c.panel->name, c.peak, 100 * c.sigma,
                c.noise, 100 * c.vx, 100 * c.vy);
  return s;
}

void PrintTo(const NoisyDrag& c, std::ostream* os) { *os << name_of(c); }

class NoisyDrags : public ::testing::TestWithParam<NoisyDrag> {};

TEST_P(NoisyDrags, AreOneTouchInEveryFrame) {
  const NoisyDrag c = GetParam();
  const Panel& p = *c.panel;
  Road road;
  ASSERT_TRUE(road.open(p.edits)) << road.error();
  road.noiseSigma = c.noise;
  road.settle();
  constexpr int kFrames = 120;
  // Across the middle of the panel, two lines inside its edges.
  const double spanX = p.rx - 5, spanY = p.tx - 5;
  std::set<int> ids;
  int lost = 0, ghosts = 0, far = 0;
  std::string which;
  for (int i = 0; i < kFrames; ++i) {
    const double x = 2 + std::fmod(c.vx * i + spanX, 2 * spanX), y = 2 + std::fmod(c.vy * i + spanY, 2 * spanY);
    const double fx = x - 2 > spanX ? 2 + 2 * spanX - (x - 2) : x, fy = y - 2 > spanY ? 2 + 2 * spanY - (y - 2) : y;
    const RoadFrame& f = road.step({synth_finger(fx, fy, c.peak, c.sigma)});
    // In strong noise two frames make one report.
    if (f.dropped) continue;
    if (f.points.empty() && (i >= 4 || !ids.empty())) {
      ++lost;
      which += " lost " + std::to_string(i);
    }
    for (const auto& pt : f.points) {
      const double e = std::hypot(pt.x - sensor_to_pixel(fx), pt.y - sensor_to_pixel(fy));
      if (e > kPixelsPerSensor) {
        ++ghosts;
      } else {
        ids.insert(pt.id);
        if (e > 0.75 * kPixelsPerSensor) {
          ++far;
          which += " far " + std::to_string(i) + " by " + std::to_string(e / kPixelsPerSensor);
        }
      }
    }
  }
  EXPECT_FALSE(ids.empty()) << "the finger was never reported";
  EXPECT_EQ(lost, 0) << "reports without the finger";
  EXPECT_EQ(ghosts, 0) << "touches away from the finger";
  EXPECT_EQ(far, 0) << "touches more than 3/4 line from the finger";
  EXPECT_EQ(ids.size(), 1u) << "identifiers of the finger";
  EXPECT_TRUE(which.empty()) << which;
}

std::vector<NoisyDrag> noisy_drag_cases() {
  std::vector<NoisyDrag> out;
  for (const Panel& p : kPanels) {
    for (const double noise : {18.0, 25.0}) {
      out.push_back({&p, 300, 0.8, noise, 0.2, 0.07});
      out.push_back({&p, 300, 0.8, noise, 0.05, 0.15});
    }
    out.push_back({&p, 600, 0.8, 50, 0.2, 0.07});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, NoisyDrags, ::testing::ValuesIn(noisy_drag_cases()),
                         [](const auto& info) { return name_of(info.param); });

// Weak narrow fingers and tips, dragged across the lines or resting on and
// between them: one touch in every frame, under one identifier, near the
// finger. On a line crossing a tip of 0.45 line leaves its neighbours a
// twelfth of its peak.
struct NarrowFinger {
  const Panel* panel;
  double peak, sigma;
  double x, y, vx, vy;  // start and lines per frame
};

std::string name_of(const NarrowFinger& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_Peak%.0f_Sigma%.0fpc_At%.0f_%.0f_V%.0f_%.0f", c.panel->name, c.peak, 100 * c.sigma,
                10 * c.x, 10 * c.y, 100 * c.vx, 100 * c.vy);
  return s;
}

void PrintTo(const NarrowFinger& c, std::ostream* os) { *os << name_of(c); }

class NarrowFingers : public ::testing::TestWithParam<NarrowFinger> {};

TEST_P(NarrowFingers, AreOneTouchInEveryFrame) {
  const NarrowFinger c = GetParam();
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  std::set<int> ids;
  std::string wrong;
  for (int i = 0; i < 24; ++i) {
    const double x = c.x + c.vx * i, y = c.y + c.vy * i;
    const RoadFrame& f = road.step({synth_finger(x, y, c.peak, c.sigma)});
    char at[64];
    std::snprintf(at, sizeof(at), " frame %d at (%.2f, %.2f):", i, x, y);
    if (f.points.size() != 1) {
      wrong += std::string(at) + " " + std::to_string(f.points.size()) + " touches";
      continue;
    }
    ids.insert(f.points[0].id);
    const double e = std::hypot(f.points[0].x - sensor_to_pixel(x), f.points[0].y - sensor_to_pixel(y));
    if (e > 0.4 * kPixelsPerSensor) wrong += std::string(at) + " off by " + std::to_string(e / kPixelsPerSensor);
  }
  EXPECT_TRUE(wrong.empty()) << wrong;
  EXPECT_EQ(ids.size(), 1u);
}

std::vector<NarrowFinger> narrow_cases() {
  std::vector<NarrowFinger> out;
  for (const Panel& p : kPanels) {
    for (const double peak : {250.0}) {
      // Along a line, between two lines, and diagonally over the crossings.
      out.push_back({&p, peak, 0.55, 6.0, 7.0, 0.1, 0});
      out.push_back({&p, peak, 0.55, 6.0, 7.5, 0.1, 0});
      out.push_back({&p, peak, 0.55, 6.0, 4.0, 0.1, 0.1});
      // Resting between four lines.
      out.push_back({&p, peak, 0.55, 9.5, 6.5, 0, 0});
    }
    // Tips resting on a crossing, a weak one whose neighbours stay below the
    // spike rule's support too. A weak narrow finger between the lines, of
    // 150 counts, leaves every sample below the detection threshold and is
    // not reported: judged by its 2 x 2 window, noise reported touches.
    for (const double peak : {250.0, 400.0}) out.push_back({&p, peak, 0.45, 9.0, 6.0, 0, 0});
    out.push_back({&p, 150, 0.45, 9.0, 6.0, 0, 0});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, NarrowFingers, ::testing::ValuesIn(narrow_cases()),
                         [](const auto& info) { return name_of(info.param); });

// What a weak narrow finger's rule must refuse: contacts below the detection
// threshold that are broader than a finger pressing (a hovering finger) are
// no touch in any frame, alone or beside a firm finger.
struct WeakBroad {
  const Panel* panel;
  std::string name;
  SynthBlob blob;
};

void PrintTo(const WeakBroad& c, std::ostream* os) { *os << c.panel->name << "_" << c.name; }

class WeakBroadContacts : public ::testing::TestWithParam<WeakBroad> {};

TEST_P(WeakBroadContacts, AreNoTouches) {
  const WeakBroad& c = GetParam();
  const Panel& p = *c.panel;
  const SynthBlob firm = synth_finger(20.0, 8.0, 600, 0.8);
  for (const bool withFirm : {false, true}) {
    Road road;
    ASSERT_TRUE(road.open(p.edits)) << road.error();
    road.settle();
    std::vector<SynthBlob> blobs = {c.blob};
    if (withFirm) blobs.push_back(firm);
    for (int i = 0; i < 12; ++i) {
      const RoadFrame& f = road.step(blobs);
      const std::string when =
          std::string(withFirm ? "beside a firm finger" : "alone") + ", frame " + std::to_string(i);
      ASSERT_EQ(f.points.size(), withFirm ? 1u : 0u) << when;
      if (!withFirm) continue;
      const double e = std::hypot(f.points[0].x - sensor_to_pixel(firm.x), f.points[0].y - sensor_to_pixel(firm.y));
      EXPECT_LT(e, 0.4 * kPixelsPerSensor) << when;
    }
  }
}

std::vector<WeakBroad> weak_broad_cases() {
  std::vector<WeakBroad> out;
  for (const Panel& p : kPanels) {
    out.push_back({&p, "Hover80Sigma100pc_OnACrossing", synth_finger(9.0, 6.0, 80, 1.0)});
    out.push_back({&p, "Hover90Sigma100pc_BetweenFourLines", synth_finger(9.5, 6.5, 90, 1.0)});
    out.push_back({&p, "Hover80Sigma130pc_BetweenTwoLines", synth_finger(9.0, 6.5, 80, 1.3)});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, WeakBroadContacts, ::testing::ValuesIn(weak_broad_cases()),
                         [](const auto& info) { return std::string(info.param.panel->name) + "_" + info.param.name; });

}  // namespace
