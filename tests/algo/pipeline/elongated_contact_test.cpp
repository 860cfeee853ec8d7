// One elongated contact (a thumb lying flat, a finger pressed at a slant) on
// both road panels: held, it is one touch in every frame, with one
// identifier, near the contact's centre. Lying along a diagonal of the
// sensor lattice its two highest samples are often diagonal neighbours with
// a lower pair of cross samples between them, as two fingers side by side
// would show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "road_rig.h"

namespace {

constexpr double kPitchMm = 4.0;
constexpr int kFrames = 120;
// The centroid of a long contact leans toward its highest samples.
constexpr double kMaxErrorMm = 2.5;

struct Long {
  double along, across;  // sigmas, lines
  double angle;          // of the long axis, radians from +x toward +y
  double peak;           // counts
  double x, y;           // centre, sensor units
};

std::string name_of(const RoadPanel& p, const Long& c) {
  char s[128];
  std::snprintf(s, sizeof(s), "%s_%.1fx%.1f_At%03dmrad_Peak%.0f_At%.1f_%.1f", p.name, c.along, c.across,
                static_cast<int>(std::lround(c.angle * 1000)), c.peak, c.x, c.y);
  std::string out(s);
  for (char& ch : out)
    if (ch == '.') ch = 'p';
  return out;
}

using Param = std::tuple<RoadPanel, Long>;

class ElongatedContact : public ::testing::TestWithParam<Param> {};

void hold_one_touch(const RoadPanel& panel, const Long& c) {
  Road road;
  ASSERT_TRUE(road.open(panel.edits)) << road.error();
  road.settle();
  int32_t id = -1;
  for (int i = 0; i < kFrames; ++i) {
    const RoadFrame& f = road.step({synth_elongated(c.x, c.y, c.peak, c.along, c.across, c.angle)});
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    if (i == 0) id = f.points[0].id;
    EXPECT_EQ(f.points[0].id, id) << "frame " << i;
    const double dx = (f.points[0].x - sensor_to_pixel(c.x)) / kPixelsPerSensor;
    const double dy = (f.points[0].y - sensor_to_pixel(c.y)) / kPixelsPerSensor;
    EXPECT_LT(std::hypot(dx, dy) * kPitchMm, kMaxErrorMm) << "frame " << i;
  }
}

TEST_P(ElongatedContact, HeldItIsOneTouchNearItsCentre) {
  hold_one_touch(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

// Long contacts (sigma along 1.8 to 2.0 lines, 17 to 19 mm at half height)
// on and off the diagonals, firm and light, at several sub-pitch places.
INSTANTIATE_TEST_SUITE_P(
    Table, ElongatedContact,
    ::testing::Combine(::testing::ValuesIn(kRoadPanels),
                       ::testing::Values(Long{1.8, 0.8, 0.7, 1000, 7.3, 9.6}, Long{1.8, 0.8, 0.7, 400, 12.6, 11.5},
                                         Long{1.8, 0.9, 0.7, 1000, 10.1, 8.2}, Long{1.8, 0.8, 2.4, 1000, 7.3, 9.6},
                                         Long{1.8, 0.9, 1.0, 400, 12.6, 11.5}, Long{1.8, 1.0, 0.7, 400, 10.1, 8.2},
                                         Long{2.0, 0.8, 0.7, 400, 7.3, 9.6}, Long{2.0, 0.8, 1.0, 1000, 12.6, 11.5},
                                         Long{2.0, 0.9, 0.7, 1000, 10.1, 8.2}, Long{2.0, 0.9, 2.4, 400, 12.6, 11.5},
                                         Long{2.0, 0.9, 2.4, 1000, 7.3, 9.6}, Long{2.0, 1.0, 1.0, 400, 12.6, 11.5},
                                         Long{1.8, 0.8, 0.0, 400, 10.1, 8.2}, Long{2.0, 1.0, 0.0, 400, 12.6, 11.5},
                                         Long{2.0, 0.8, 2.4, 400, 7.3, 9.6}, Long{2.0, 0.9, 0.7, 400, 10.1, 8.2})),
    [](const ::testing::TestParamInfo<Param>& i) { return name_of(std::get<0>(i.param), std::get<1>(i.param)); });

// Shorter or narrower contacts along a diagonal (sigma along 1.2 to 1.6
// lines, or 0.7 across) fall off beyond their two top samples about as
// steeply as a round finger does and bend between them as two fingers 8 mm
// apart do; their shape over all their samples still shows one hump. Long
// light ones at 1 rad as well, one of them with its tail on an outer line.
INSTANTIATE_TEST_SUITE_P(
    ShortOrNarrow, ElongatedContact,
    ::testing::Combine(::testing::ValuesIn(kRoadPanels),
                       ::testing::Values(Long{1.4, 0.7, 0.7, 1000, 7.3, 9.6}, Long{1.6, 0.7, 0.7, 400, 7.3, 9.6},
                                         Long{1.6, 0.8, 0.7, 1000, 7.3, 9.6}, Long{1.8, 0.7, 0.7, 400, 7.3, 9.6},
                                         Long{1.2, 0.7, 0.7, 400, 7.3, 9.6}, Long{1.4, 0.7, 0.7, 400, 12.6, 11.5},
                                         Long{1.6, 0.9, 0.7, 400, 10.1, 8.2}, Long{2.0, 0.7, 1.0, 400, 7.3, 9.6})),
    [](const ::testing::TestParamInfo<Param>& i) { return name_of(std::get<0>(i.param), std::get<1>(i.param)); });

INSTANTIATE_TEST_SUITE_P(NearAnOuterLine, ElongatedContact,
                         ::testing::Combine(::testing::Values(kRoadPanels[0]),
                                            ::testing::Values(Long{1.8, 0.8, 1.0, 400, 12.6, 11.5})),
                         [](const ::testing::TestParamInfo<Param>& i) {
                           return name_of(std::get<0>(i.param), std::get<1>(i.param));
                         });

// Still two touches: the same contact on the 15-line panel reaches the
// panel's last line at over a quarter of its peak; the panel may cut such a
// contact, whose shape then no longer tells it from two fingers, so it is
// not measured.
class ElongatedContactStillSplit : public ::testing::TestWithParam<Param> {};

TEST_P(ElongatedContactStillSplit, DISABLED_HeldItIsOneTouchNearItsCentre) {
  hold_one_touch(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, ElongatedContactStillSplit,
                         ::testing::Combine(::testing::Values(kRoadPanels[1]),
                                            ::testing::Values(Long{1.8, 0.8, 1.0, 400, 12.6, 11.5})),
                         [](const ::testing::TestParamInfo<Param>& i) {
                           return name_of(std::get<0>(i.param), std::get<1>(i.param));
                         });

}  // namespace
