// Shape analysis: blob moments -> smoothed ellipse per identifier.
#include <gtest/gtest.h>

#include <vector>

#include "kora_shape_analysis.h"
#include "log_capture.h"
#include "output_stage_fixture.h"

using namespace output_test;

namespace {

constexpr ShapeType kDefault{255, 0, 0, 0, 0};

void expect_shape(const ShapeType& s, const ShapeType& e, const char* what) {
  EXPECT_EQ(s.area, e.area) << what;
  EXPECT_EQ(s.orientation, e.orientation) << what;
  EXPECT_EQ(s.hasOrientation, e.hasOrientation) << what;
  EXPECT_EQ(s.major, e.major) << what;
  EXPECT_EQ(s.minor, e.minor) << what;
}

class Shape : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = {1, 256, 4, 40, 1};
    ASSERT_EQ(kora_shapeAnalysis_init(&s_, &cfg_), 0);
  }
  // One frame with one touch (identifier 3, blob level 1 class 2).
  const ShapeType& frame(const Moments& m, Touch t = {3, 100, 100},
                         kora_charger_noise_level_type noise = KORA_CHARGER_NOISE_LEVEL_CLEAN, Bool swap = 0) {
    t.lev = 1;
    t.cls = 2;
    ml_.set(1, 2, m);
    KORA_BEFilters* b = rig_.refill({t}, ++T_);
    EXPECT_EQ(kora_shapeAnalysis_process(&s_, rig_.map(), b, ml_.get(), noise, swap), 0);
    return b->ppShapes[t.id][0];
  }
  kora_config_shape_analysis_type cfg_{};
  kora_shape_iir_filter_info_type s_{};
  MapRig rig_;
  MlevRig ml_;
  uint32_t T_ = 0;
};

struct EllipseCase {
  const char* name;
  int64_t a, c, b;  // covariance
  Bool swap;
  ShapeType expected;
};

// Mass 1000 at (5, 7); the axes are four times the roots of the covariance
// eigenvalues, in tenths, truncated before scaling. The angle conversion
// divides by 3.1415927, a hair above pi, so 90 and 45 degrees truncate to 89
// and 44.
TEST_F(Shape, EllipseOfTheCovariance) {
  const EllipseCase cases[] = {
      {"round", 5, 5, 0, 0, {1000, 0, 1, 80, 80}},
      {"round_swapped", 5, 5, 0, 1, {1000, 90, 1, 80, 80}},
      {"wide", 5, 2, 0, 0, {1000, 0, 1, 80, 50}},  // sqrt(10), sqrt(4)
      {"tall", 2, 5, 0, 0, {1000, -89, 1, 80, 50}},
      {"tall_swapped", 2, 5, 0, 1, {1000, 1, 1, 80, 50}},
      {"diagonal", 4, 4, 1, 0, {1000, -44, 1, 80, 60}},  // sqrt(10), sqrt(6)
      {"diagonal_swapped", 4, 4, 1, 1, {1000, 46, 1, 80, 60}},
      {"antidiagonal", 4, 4, -1, 0, {1000, 44, 1, 80, 60}},
  };
  for (const EllipseCase& k : cases) {
    SetUp();
    const ShapeType& s =
        frame(moments_of(1000, 5, 7, k.a, k.c, k.b), {3, 100, 100}, KORA_CHARGER_NOISE_LEVEL_CLEAN, k.swap);
    expect_shape(s, k.expected, k.name);
  }
}

TEST_F(Shape, DefaultShapeWhereNoShapeIsComputed) {
  const Moments m = moments_of(1000, 5, 7, 5, 2, 0);
  // Stylus.
  expect_shape(frame(m, {3, 1, 1, TOUCH_STATE_A, KORA_TOOLTYPE_STYLUS}), kDefault, "stylus");
  // Charger noise medium, high and ultra.
  for (auto n : {KORA_CHARGER_NOISE_LEVEL_MEDIUM, KORA_CHARGER_NOISE_LEVEL_HIGH, KORA_CHARGER_NOISE_LEVEL_ULTRA})
    expect_shape(frame(m, {3, 1, 1}, n), kDefault, "noise");
  // Low noise still gets a shape.
  EXPECT_EQ(frame(m, {3, 1, 1}, KORA_CHARGER_NOISE_LEVEL_LOW).minor, 50u);
  // States other than A and B.
  for (auto st : {TOUCH_STATE_C, TOUCH_STATE_D, TOUCH_STATE_D_C})
    expect_shape(frame(m, {3, 1, 1, st}), kDefault, "state");
  // Disabled.
  cfg_.enabled = 0;
  ASSERT_EQ(kora_shapeAnalysis_reset(&s_, &cfg_), 0);
  expect_shape(frame(m), kDefault, "disabled");
}

// A blob without mass, or moments whose minor radicand falls below zero,
// must not turn NaN into integers.
TEST_F(Shape, DegenerateMomentsGiveTheDefaultShape) {
  const Moments cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0, 500, 700, 100, 100, 100},
      {-50, 10, 10, 10, 10, 10},
      // Covariance (1, 1, 2): eigenvalues 3 and -1.
      moments_of(1000, 5, 7, 1, 1, 2),
      // Negative variances.
      moments_of(1000, 5, 7, -3, -3, 0),
  };
  int i = 0;
  for (const Moments& m : cases) {
    SetUp();
    expect_shape(frame(m), kDefault, std::to_string(i++).c_str());
  }
}

TEST_F(Shape, MomentFilterStepsOncePerSampleWithTheGroupDelay) {
  struct Case {
    int32_t g;
    std::vector<int32_t> areas;  // after M00 100000 then 180000 twice
  };
  // g = 7: 1/8 of the way per step; g = 1: 7/8 of the way.
  const Case cases[] = {{7, {100000, 110000, 118750}}, {1, {100000, 170000, 178750}}, {4, {100000, 140000, 160000}}};
  for (const Case& c : cases) {
    cfg_.iirGroupDelay = c.g;
    ASSERT_EQ(kora_shapeAnalysis_init(&s_, &cfg_), 0);
    std::vector<int32_t> got;
    got.push_back(frame(moments_of(100000, 5, 7, 5, 2, 0)).area);
    got.push_back(frame(moments_of(180000, 5, 7, 5, 2, 0)).area);
    got.push_back(frame(moments_of(180000, 5, 7, 5, 2, 0)).area);
    EXPECT_EQ(got, c.areas) << "g=" << c.g;
  }
  // A touch that leaves states A and B starts afresh from its new moments.
  cfg_.iirGroupDelay = 7;
  ASSERT_EQ(kora_shapeAnalysis_init(&s_, &cfg_), 0);
  frame(moments_of(100000, 5, 7, 5, 2, 0));
  frame(moments_of(100000, 5, 7, 5, 2, 0), {3, 1, 1, TOUCH_STATE_C});
  EXPECT_EQ(frame(moments_of(180000, 5, 7, 5, 2, 0)).area, 180000);
  // So does every identifier after a reset.
  frame(moments_of(100000, 5, 7, 5, 2, 0));
  ASSERT_EQ(kora_shapeAnalysis_reset(&s_, &cfg_), 0);
  EXPECT_EQ(frame(moments_of(180000, 5, 7, 5, 2, 0)).area, 180000);
}

TEST_F(Shape, AreaScalesWithTheAreaFactor) {
  for (const auto& [factor, area] : {std::pair<int32_t, int32_t>{256, 1000}, {128, 500}, {1, 3}}) {
    cfg_.areaFactor = factor;
    ASSERT_EQ(kora_shapeAnalysis_init(&s_, &cfg_), 0);
    EXPECT_EQ(frame(moments_of(1000, 5, 7, 5, 2, 0)).area, area) << factor;
  }
}

TEST_F(Shape, EveryBufferedSampleGetsAShapeAndSkippedTouchesAreLeftAlone) {
  ml_.set(1, 2, moments_of(1000, 5, 7, 5, 2, 0));
  KORA_BEFilters* b = rig_.refill({{3, 1, 1, TOUCH_STATE_A, KORA_TOOLTYPE_FINGER, false, 1, 2},
                                   {5, 9, 9, TOUCH_STATE_A, KORA_TOOLTYPE_FINGER, true, 1, 2}},
                                  1);
  // Identifier 3 carries three samples this frame; 5 is reported from the
  // previous output and keeps its shape.
  b->nTouches[3] = 3;
  b->ppShapes[5][0] = ShapeType{7, 7, 7, 7, 7};
  ASSERT_EQ(kora_shapeAnalysis_process(&s_, rig_.map(), b, ml_.get(), KORA_CHARGER_NOISE_LEVEL_CLEAN, 0), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b->ppShapes[3][k].minor, 50u) << k;
  EXPECT_EQ(b->ppShapes[5][0].area, 7);
}

TEST_F(Shape, BlobOutsideTheLabellingTablesIsRefused) {
  for (const auto& [lev, cls] : {std::pair<int, int>{-1, 0}, {MlevRig::kLevels, 0}, {0, MlevRig::kHalf}, {0, -3}}) {
    KORA_BEFilters* b = rig_.refill({{3, 1, 1, TOUCH_STATE_A, KORA_TOOLTYPE_FINGER, false, lev, cls}}, ++T_);
    LogCapture log;
    ASSERT_EQ(kora_shapeAnalysis_process(&s_, rig_.map(), b, ml_.get(), KORA_CHARGER_NOISE_LEVEL_CLEAN, 0), 0);
    expect_shape(b->ppShapes[3][0], kDefault, "blob index");
    EXPECT_EQ(log.count_at_level(3), 1);
  }
}

TEST(ShapeConfig, GroupDelayOutsideItsRangeIsClampedAndLogged) {
  kora_shape_iir_filter_info_type s{};
  for (const auto& [in, out] : {std::pair<int32_t, int32_t>{0, 1}, {-5, 1}, {8, 7}, {INT32_MAX, 7}, {3, 3}}) {
    kora_config_shape_analysis_type cfg{1, 256, in, 0, 0};
    LogCapture log;
    ASSERT_EQ(kora_shapeAnalysis_init(&s, &cfg), 0);
    EXPECT_EQ(s.iirGroupDelay, out) << in;
    EXPECT_EQ(log.count_at_level(3), in == out ? 0 : 1) << in;
  }
  LogCapture log;
  EXPECT_EQ(kora_shapeAnalysis_destroy(nullptr), -1);
  EXPECT_TRUE(log.contains("Attempted to free a NULL pointer!"));
}

}  // namespace
