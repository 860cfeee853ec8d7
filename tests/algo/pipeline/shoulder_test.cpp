// A light finger close beside a firm one, where it shows no summit of its
// own but a shoulder on the firm one's flank: it is reported, where it is,
// and nothing else about a single firm contact (its shape, a hover, a spike
// or the panel's edge beside it) is reported as a second touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

using Panel = RoadPanel;
const auto& kPanels = kRoadPanels;

constexpr int kFrames = 40;
constexpr int kSettled = 5;  // frames a new touch may take to be reported

// The firm finger and what lies beside it; light > 0 is a finger to report.
struct Flank {
  const char* name;
  std::vector<SynthBlob> blobs;
  bool secondIsFinger;
};

struct PanelFlank {
  const Panel* panel;
  Flank flank;
};

void PrintTo(const PanelFlank& c, std::ostream* os) { *os << c.panel->name << "_" << c.flank.name; }

// A light finger of light counts d lines from a firm one of firm counts, at
// angle degrees from +x.
Flank light(const char* name, double firm, double lightPeak, double d, double degrees, double fx = 13.3,
            double fy = 7.4) {
  const double a = degrees * 3.14159265358979 / 180;
  return {name,
          {synth_finger(fx, fy, firm, 0.9), synth_finger(fx + d * std::cos(a), fy + d * std::sin(a), lightPeak, 0.9)},
          true};
}

std::vector<PanelFlank> flank_cases() {
  std::vector<Flank> flanks = {
      // 10.5 to 11.5 mm away: one blob, no dip, at every level.
      light("Light280_Firm1000_2p76_Diagonal", 1000, 280, 2.76, 240),
      light("Light300_Firm1000_2p8_Diagonal", 1000, 300, 2.8, 148, 14.52, 11.11 - 4),
      light("Light260_Firm800_2p6_AlongX", 800, 260, 2.6, 0),
      light("Light390_Firm1200_2p65_AlongY", 1200, 390, 2.65, 90),
      light("Light320_Firm1100_2p9_Diagonal", 1100, 320, 2.9, 45, 12.6, 7.7),
      // A single firm contact of other shapes, and things beside it that
      // are no finger.
      {"Elongated_Along", {synth_elongated(13.3, 7.4, 1000, 1.6, 0.9, 0.0)}, false},
      {"Elongated_Steep", {synth_elongated(13.6, 7.2, 1200, 1.8, 0.9, 1.2)}, false},
      {"Elongated_Turned", {synth_elongated(13.4, 7.6, 1000, 1.5, 0.9, 0.5)}, false},
      {"FlatTopped",
       {[] {
         SynthBlob b = synth_finger(13.3, 7.4, 1000, 1.4);
         b.shape = SynthShape::Flat;
         return b;
       }()},
       false},
      {"Hover150_2p5", {synth_finger(13.3, 7.4, 1000, 0.9), synth_finger(15.8, 7.4, 150, 1.5)}, false},
      {"Hover120_2p8_Diagonal", {synth_finger(13.3, 7.4, 1000, 0.9), synth_finger(15.3, 9.4, 120, 2.0)}, false},
      {"AtTheEdge", {synth_finger(0.6, 7.4, 1000, 0.9)}, false},
      {"InACorner", {synth_finger(0.7, 0.6, 1100, 1.0)}, false},
  };
  std::vector<PanelFlank> out;
  for (const Panel& p : kPanels)
    for (const Flank& f : flanks) out.push_back({&p, f});
  return out;
}

class Shoulders : public ::testing::TestWithParam<PanelFlank> {};

TEST_P(Shoulders, ALightFingerIsFoundAndNothingElseIs) {
  const PanelFlank& c = GetParam();
  Road road;
  ASSERT_TRUE(road.open(c.panel->edits)) << road.error();
  road.settle();
  const std::vector<SynthBlob>& blobs = c.flank.blobs;
  const size_t want = c.flank.secondIsFinger ? 2 : 1;
  std::set<int32_t> ids;
  for (int i = 0; i < kFrames; ++i) {
    const RoadFrame& f = road.step(blobs);
    const std::string when = "frame " + std::to_string(i);
    if (i < kSettled) {
      ASSERT_LE(f.points.size(), want) << when;
      continue;
    }
    ASSERT_EQ(f.points.size(), want) << when;
    for (const auto& pt : f.points) {
      ids.insert(pt.id);
      double e = 1e9;
      for (size_t b = 0; b < want; ++b)
        e = std::min(e, std::hypot(pt.x - sensor_to_pixel(blobs[b].x), pt.y - sensor_to_pixel(blobs[b].y)));
      EXPECT_LT(e, 0.5 * kPixelsPerSensor) << when << ": touch " << pt.id;
    }
  }
  EXPECT_EQ(ids.size(), want) << "a touch renumbered";
}

INSTANTIATE_TEST_SUITE_P(Table, Shoulders, ::testing::ValuesIn(flank_cases()), [](const auto& info) {
  return std::string(info.param.panel->name) + "_" + info.param.flank.name;
});

// The pair moving together across the lines: the light finger is a
// shoulder where the lines fall one way and a shallow summit where they
// fall another, and stays one touch throughout.
class MovingShoulders : public ::testing::TestWithParam<const Panel*> {};

TEST_P(MovingShoulders, ALightFingerMovingWithAFirmOneStaysOneTouch) {
  const Panel& p = *GetParam();
  Road road;
  ASSERT_TRUE(road.open(p.edits)) << road.error();
  road.settle();
  std::set<int32_t> ids;
  for (int i = 0; i < 60; ++i) {
    const double fx = 11.0 + 0.06 * i, fy = 6.5 + 0.03 * i;
    const std::vector<SynthBlob> blobs = {synth_finger(fx, fy, 1000, 0.9), synth_finger(fx - 1.4, fy + 2.4, 280, 0.9)};
    const RoadFrame& f = road.step(blobs);
    const std::string when = "frame " + std::to_string(i);
    if (i < kSettled) continue;
    ASSERT_EQ(f.points.size(), 2u) << when;
    for (const auto& pt : f.points) {
      ids.insert(pt.id);
      double e = 1e9;
      for (const SynthBlob& b : blobs)
        e = std::min(e, std::hypot(pt.x - sensor_to_pixel(b.x), pt.y - sensor_to_pixel(b.y)));
      EXPECT_LT(e, 0.5 * kPixelsPerSensor) << when << ": touch " << pt.id;
    }
  }
  EXPECT_EQ(ids.size(), 2u) << "a touch renumbered";
}

INSTANTIATE_TEST_SUITE_P(Table, MovingShoulders, ::testing::Values(&kPanels[0], &kPanels[1]),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
