// Resting-touch filter: what an identifier's life does to its window. The
// road tests (tests/algo/pipeline/resting_jitter_test.cpp) measure the still
// finger and the drags; here a scripted track per frame shows when the
// filter averages, when it lets go and when it starts over.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "kora_rest_filter.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

// One frame of a scripted track, for a single identifier. Only x is compared with -1 to mean an
// absent touch; wantX is then not checked.
struct Step {
  int x, y;  // the touch's position this frame (-1: absent)
  kora_debounce_state_type st;
  // Becomes doIgnore on the element. In the dropped-frame track, 150 passes through unchanged, and
  // the next frame still averages 100, 102, 98 and 101 to 100.
  bool dropped;
  // A mean is rounded to the nearest pixel, halves upwards: 120, 121, 119, 122 average 120.5, so
  // 121 is expected.
  int wantX;  // the x it reports
};

constexpr auto A = TOUCH_STATE_A;
constexpr auto B = TOUCH_STATE_B;

struct Track {
  const char* name;
  std::vector<Step> steps;
};

// 62.5 um pixels: release radius 6 px, drift limit 4.8 px over the window.
const Track kTracks[] = {
    {"RestingJitterAveragesFromTheFourthFrame",
     {{100, 50, A, false, 100},
      {102, 50, A, false, 102},
      {98, 50, A, false, 98},
      {101, 50, A, false, 100},
      {99, 50, A, false, 100},
      {103, 50, A, false, 101}}},
    {"AJumpPassesAtOnceAndStartsOver",
     {{100, 50, A, false, 100},
      {101, 50, A, false, 101},
      {99, 50, A, false, 99},
      {100, 50, A, false, 100},
      {120, 50, A, false, 120},
      {121, 50, A, false, 121},
      {119, 50, A, false, 119},
      {122, 50, A, false, 121}}},
    {"ACreepBeyondTheDriftLimitPasses",
     {{100, 50, A, false, 100},
      {102, 50, A, false, 102},
      {104, 50, A, false, 104},
      {106, 50, A, false, 106},
      {108, 50, A, false, 108}}},
    {"AbsenceOrAnotherStateStartsOver",
     {{100, 50, A, false, 100},
      {102, 50, A, false, 102},
      {98, 50, A, false, 98},
      {101, 50, A, false, 100},
      {-1, -1, A, false, 0},
      {103, 50, A, false, 103},
      {99, 50, A, false, 99},
      {101, 50, B, false, 101},
      {97, 50, A, false, 97}}},
    {"ADroppedFrameLeavesTheWindowAlone",
     {{100, 50, A, false, 100},
      {102, 50, A, false, 102},
      {98, 50, A, false, 98},
      {150, 50, A, true, 150},
      {101, 50, A, false, 100}}},
    {"PositionsFarOffTheScreenPassWithoutOverflow",
     {{INT32_MAX, INT32_MIN, A, false, INT32_MAX},
      {INT32_MIN, INT32_MAX, A, false, INT32_MIN},
      {INT32_MAX, INT32_MAX, A, false, INT32_MAX},
      {INT32_MAX, INT32_MAX, A, false, INT32_MAX},
      {INT32_MAX, INT32_MAX, A, false, INT32_MAX},
      {INT32_MAX, INT32_MAX, A, false, INT32_MAX}}},
};

// Instantiated tests register as Tracks/RestFilter, so the plain TEST below can share the name.
class RestFilter : public ::testing::TestWithParam<Track> {};

TEST_P(RestFilter, FollowsTheTrack) {
  const Track& t = GetParam();
  auto cfg = reference_config();
  // One filter lives through the whole track, since its window must carry over from frame to
  // frame. The reset has to come first because it takes the panel geometry.
  kora_rest_filter f{};
  ASSERT_EQ(kora_rest_filter_reset(&f, &cfg->lcd), 0);
  MapRig rig;
  ASSERT_TRUE(rig.ok());
  for (size_t i = 0; i < t.steps.size(); ++i) {
    const Step& s = t.steps[i];
    std::vector<Touch> touches;
    if (s.x != -1) touches.push_back(Touch{3, s.x, s.y, s.st, KORA_TOOLTYPE_FINGER, s.dropped});
    // The refill puts the raw position back into the shared record every frame, and the filter
    // then overwrites it in place. An absent touch gives an empty map, which is still processed so
    // that the filter sees the gap.
    KORA_BEFilters* b = rig.refill(touches, static_cast<uint32_t>(i + 1));
    ASSERT_EQ(kora_rest_filter_process(&f, rig.map(), b), 0);
    if (s.x == -1) continue;
    EXPECT_EQ(b->ppXY[3][0].x, s.wantX) << "frame " << i;
    // The off-screen track uses extreme y values and is checked in x only.
    if (s.y == 50) {
      EXPECT_EQ(b->ppXY[3][0].y, 50) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, RestFilter, ::testing::ValuesIn(kTracks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RestFilter, APanelWithoutPitchPassesEverySample) {
  auto cfg = reference_config();
  // A zero pitch on one axis is enough for the reset to fail; processing must still return 0 and
  // leave positions alone.
  cfg->lcd.pixelPitchRxUm = 0;
  kora_rest_filter f{};
  EXPECT_EQ(kora_rest_filter_reset(&f, &cfg->lcd), -1);
  MapRig rig;
  // The fifth sample is the telling one: the first four would read the same from a working filter,
  // as their mean is 100, but averaging would pull 102 down.
  for (const int x : {100, 101, 99, 100, 102}) {
    KORA_BEFilters* b = rig.refill({Touch{0, x, 50}}, static_cast<uint32_t>(x));
    ASSERT_EQ(kora_rest_filter_process(&f, rig.map(), b), 0);
    EXPECT_EQ(b->ppXY[0][0].x, x);
  }
  EXPECT_EQ(kora_rest_filter_process(nullptr, rig.map(), &kora_filtered_touches), -1);
}

}  // namespace
