// The interface around the pipeline and the pipeline's own failure paths,
// driven through kora_process_frame on the reference panel: region bounds,
// the clock, resume, the configuration swap, and frames whose stages fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kora_button.h"
#include "kora_legacy.h"
#include "kora_pipeline.h"
#include "log_capture.h"
#include "road_rig.h"
#include "touchreplay.h"

namespace {

constexpr double kPeak = 800.0;
constexpr double kMaxErrorPx = 16.0;

TEST(FrameEntry, ShortTwoDimensionalRegionBecomesADroppedFrame) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const size_t full = (16u + 1u) * 28u;
  // Region sizes in bytes; the buffer handed in holds exactly that much, so a
  // copy of the whole frame would read past it.
  const struct {
    const char* name;
    int16_t offset, bytes;
  } cases[] = {
      {"absent", -1, 0},
      {"empty", 0, 0},
      {"half a frame", 0, static_cast<int16_t>(full)},
      {"one sample short", 0, static_cast<int16_t>(2 * full - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> raw = road.render({synth_finger(9.0, 5.0, kPeak)});
    std::vector<int16_t> shortBuf(raw.begin(), raw.begin() + (c.bytes > 0 ? c.bytes / 2 : 1));
    kora_input_type in = road.input(shortBuf, 120);
    in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {c.offset, c.bytes};
    LogCapture log;
    const RoadFrame& f = road.run(in);
    EXPECT_EQ(f.result, -1);
    EXPECT_TRUE(f.dropped);
    EXPECT_EQ(f.out.numFrame, 1);
    EXPECT_TRUE(f.points.empty());
    EXPECT_TRUE(log.contains("has no complete 2D region")) << log.dump();
  }
  // A whole frame afterwards is processed as usual.
  const RoadFrame& f = road.step({synth_finger(9.0, 5.0, kPeak)});
  EXPECT_EQ(f.result, 0);
  ASSERT_EQ(f.points.size(), 1u);
  EXPECT_NEAR(f.points[0].x, sensor_to_pixel(9.0), kMaxErrorPx);
}

TEST(FrameEntry, ClockTicksPerReportRateAndAZeroRateDoesNotDivide) {
  const struct {
    int32_t rate;
    uint32_t ticks;
    float factor;
  } cases[] = {
      {120, 1, 1.0f}, {60, 2, 2.0f},           {30, 4, 4.0f},
      {40, 3, 3.0f},  {90, 1, 120.0f / 90.0f},  // integer ticks, exact factor
      {0, 1, 1.0f},                             // no usable rate: counts as the full rate
      {-30, 1, 1.0f},
  };
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    std::vector<int16_t> raw = road.render({synth_finger(12.0, 7.0, kPeak)});
    kora_input_type in = road.input(raw, 120);
    in.currAfeSetting.reportRate = c.rate;
    const uint32_t before = road.handle()->T;
    const RoadFrame& f = road.run(in);
    EXPECT_EQ(road.handle()->T - before, c.ticks);
    EXPECT_FLOAT_EQ(road.handle()->deBnce.eb.frameRateFactor, c.factor);
    EXPECT_EQ(f.points.size(), 1u);
  }
  // A gap above half a second adds gap x 120 / 1e6 ticks; exactly half a
  // second adds none.
  for (const auto& [gapUs, extra] : {std::pair<uint64_t, uint32_t>{500000, 0}, {500001, 60}, {2000000, 240}}) {
    std::vector<int16_t> raw = road.render({});
    kora_input_type in = road.input(raw, 120);
    in.timeUs = road.handle()->timeUsLastFrame + gapUs;
    const uint32_t before = road.handle()->T;
    road.run(in);
    EXPECT_EQ(road.handle()->T - before, extra + 1) << "gap " << gapUs;
  }
}

TEST(FrameEntry, ResumeCopiesOnlyWhatTheBuffersHold) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const size_t hybrid = (16u + 1u) * 28u;
  // A saved buffer that claims a 2D region longer than the frame and a key
  // region of twelve samples; the panel has four key slots.
  std::vector<int16_t> saved(2 * hybrid + 16);
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<int16_t>(100 + i);
  kora_resume_type rs{};
  rs.baselineData = saved.data();
  const AfeOffsetSizeType absent = {-1, 0};
  rs.baselineDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(2 * (hybrid + 200))};
  rs.baselineDataInfo.Region2D.ConcurrentSelfCapTx = absent;
  rs.baselineDataInfo.Region2D.ConcurrentSelfCapRx = absent;
  const int16_t keyAt = static_cast<int16_t>(2 * (2 * hybrid));
  rs.baselineDataInfo.Buttons = {{keyAt, 24}, absent, absent, absent};
  const kora_button_detect_type keysBefore = button_input;
  ASSERT_EQ(kora_resume(road.handle(), &rs), 0);
  for (int k = 0; k < KORA_MAX_BUTTONS; ++k) EXPECT_EQ(button_input.pButton_baseline[k], saved[2 * hybrid + k]);
  // The fields after the four baselines are untouched.
  EXPECT_EQ(std::memcmp(button_input.pButton_detect_debounce, keysBefore.pButton_detect_debounce,
                        sizeof(keysBefore.pButton_detect_debounce)),
            0);
  EXPECT_EQ(button_input.pButton_debounce_thd, keysBefore.pButton_debounce_thd);
  EXPECT_EQ(baseline[0], static_cast<int16_t>(saved[0] << 1));
  EXPECT_EQ(baseline[hybrid - 1], static_cast<int16_t>(saved[hybrid - 1] << 1));
}

TEST(FrameEntry, SetConfigSwapsTheConfigurationOrRefusesItWhole) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  ASSERT_EQ(road.step({synth_finger(7.0, 7.0, kPeak)}).points.size(), 1u);
  auto next = touchreplay::newConfig();
  const auto refused = [&](const char* what, auto&& edit) {
    SCOPED_TRACE(what);
    std::memcpy(next.get(), &road.handle()->config, sizeof(kora_config_type));
    edit(*next);
    LogCapture log;
    EXPECT_EQ(kora_set_config(road.handle(), next.get()), -1);
    // The instance still reports the finger as before.
    road.step({synth_finger(7.0, 7.0, kPeak)});
    EXPECT_EQ(road.step({synth_finger(7.0, 7.0, kPeak)}).points.size(), 1u);
    return log.dump();
  };
  EXPECT_NE(refused("panel", [](kora_config_type& c) { c.lcd.panel_ID = 3; }).find("static config"), std::string::npos);
  refused("rate", [](kora_config_type& c) { c.maxReportRate = 60; });
  refused("touches", [](kora_config_type& c) { c.maxTouch = 5; });
  refused("classifier size", [](kora_config_type& c) { c.fingerSeparation.gmm.resampleSize = 40; });
  EXPECT_EQ(road.handle()->config.fingerSeparation.gmm.resampleSize, road.config().fingerSeparation.gmm.resampleSize);

  // A dynamic change takes effect: a threshold above the finger's peak.
  std::memcpy(next.get(), &road.handle()->config, sizeof(kora_config_type));
  next->touchDetection.fingerDetectionThreshold = 2000;
  ASSERT_EQ(kora_set_config(road.handle(), next.get()), 0);
  for (int i = 0; i < 3; ++i) road.step({synth_finger(7.0, 7.0, kPeak)});
  EXPECT_TRUE(road.last().points.empty()) << "finger still reported after the threshold rose";
}

TEST(FrameEntry, MaxTouchCapsTheReportedTouches) {
  Road road;
  ASSERT_TRUE(road.open({{"maxTouch = 10", "maxTouch = 2"}})) << road.error();
  road.settle();
  for (int i = 0; i < 5; ++i) {
    const RoadFrame& f =
        road.step({synth_finger(4.0, 4.0, kPeak), synth_finger(13.0, 8.0, kPeak), synth_finger(22.0, 12.0, kPeak)});
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.points.size(), 2u);
    EXPECT_EQ(std::memcmp(&prev_output, &f.out, sizeof(prev_output)), 0);
  }
}

TEST(FrameEntry, NoFrameHoldsMoreThanTenPoints) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  // Twelve fingers on a 4 x 3 grid, then ten, then twelve again.
  std::vector<SynthBlob> twelve, ten;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) twelve.push_back(synth_finger(3.5 + 7.0 * c, 2.5 + 5.0 * r, kPeak));
  ten.assign(twelve.begin(), twelve.begin() + 10);
  for (const auto* set : {&ten, &twelve, &ten, &twelve}) {
    for (int i = 0; i < 4; ++i) {
      const RoadFrame& f = road.step(*set);
      ASSERT_GE(f.out.numFrame, 1);
      ASSERT_LE(f.out.numFrame, KORA_MAX_OUTPUT_FRAMES);
      for (int k = 0; k < f.out.numFrame; ++k) {
        EXPECT_GE(f.out.frame[k].numTouch, 0);
        EXPECT_LE(f.out.frame[k].numTouch, KORA_MAX_TOUCH);
      }
      // Frames past numFrame stay empty.
      for (int k = f.out.numFrame; k < KORA_MAX_OUTPUT_FRAMES; ++k) EXPECT_EQ(f.out.frame[k].numTouch, 0);
      if (set == &ten) {
        EXPECT_EQ(f.points.size(), 10u);
      }
    }
  }
}

TEST(FrameEntry, UnfilteredPositionIsTheSameTouchUnderAnAxisSwap) {
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "not swapped");
    Road road;
    ASSERT_TRUE(road.open({{"coordSwapXY = false", swap ? "coordSwapXY = true" : "coordSwapXY = false"},
                           {"touchReportOffsetX = 0", "touchReportOffsetX = 5"},
                           {"touchReportOffsetY = 0", "touchReportOffsetY = 7"}}))
        << road.error();
    road.settle();
    // A finger off the diagonal, so that swapped axes cannot agree by chance.
    const double sx = 20.3, sy = 4.6;
    const RoadFrame& f = road.step({synth_finger(sx, sy, kPeak)});
    ASSERT_EQ(f.points.size(), 1u);
    const auto& p = f.points[0];
    // Screen x runs along the Tx lines when the axes are swapped.
    const double tx = sensor_to_pixel(swap ? sy : sx), ty = sensor_to_pixel(swap ? sx : sy);
    EXPECT_NEAR(p.x, tx, kMaxErrorPx);
    EXPECT_NEAR(p.y, ty, kMaxErrorPx);
    // The unfiltered point is the same touch with the report offset added.
    EXPECT_NEAR(p.unfiltered_x, tx + 5, kMaxErrorPx);
    EXPECT_NEAR(p.unfiltered_y, ty + 7, kMaxErrorPx);
  }
}

// A thin stylus tip next to a finger; the stylus map refuses its blob in one
// frame (its next slot is taken away, as when the map is full).
TEST(FrameEntry, FailedStylusBlobCostsOnlyTheStylus) {
  Road road;
  // A 1 mm tip is a contact of one or two sensors: the size rule is off.
  ASSERT_TRUE(road.open({{"thinStylusEnabled = false", "thinStylusEnabled = true"},
                         {"hoverRejectionEnabled = true", "hoverRejectionEnabled = false"}}))
      << road.error();
  road.settle();
  const SynthBlob stylus = synth_finger(20.0, 9.0, 80.0, 0.45);
  for (int i = 0; i < 3; ++i) {
    const RoadFrame& f = road.step({synth_finger(8.0, 6.0, kPeak), stylus});
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(f.points.size(), 2u);
  }
  kora_mhype_struct& mh = road.handle()->mHype;
  KORA_TOUCH_ELEM** slot = &mh.idMaps[mh.stylus].touch[0];
  KORA_TOUCH_ELEM* const kept = *slot;
  *slot = nullptr;
  LogCapture log;
  // The finger has moved by two sensors in this frame.
  const RoadFrame& f = road.step({synth_finger(10.0, 6.0, kPeak), stylus});
  *slot = kept;
  EXPECT_EQ(f.result, -1);
  EXPECT_TRUE(log.contains("stylus centroids failed")) << log.dump();
  // The finger at this frame's position; the stylus at most carried at its
  // last place by the up hysteresis, as for any lift.
  int fingers = 0;
  for (const auto& p : f.points) {
    if (p.bStylus != 0) {
      EXPECT_NEAR(p.x, sensor_to_pixel(20.0), kMaxErrorPx);
      continue;
    }
    ++fingers;
    EXPECT_NEAR(p.x, sensor_to_pixel(10.0), kMaxErrorPx) << "the finger of an earlier frame";
  }
  EXPECT_EQ(fingers, 1);
  // The stylus comes back with the next frame.
  const RoadFrame& g = road.step({synth_finger(10.0, 6.0, kPeak), stylus});
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.points.size(), 2u);
}

// The first frame after creation whose selection fails (the hypothesis store
// refuses) has no selected map to report from.
TEST(FrameEntry, FirstFrameWithoutASelectionReportsNothing) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle(0);  // the baseline frame only: the pipeline has seen nothing
  ASSERT_EQ(touch_processing_selected_map(), nullptr);
  kora_mhype_struct& mh = road.handle()->mHype;
  const uint16_t magic = mh.magic;
  mh.magic = 0;
  LogCapture log;
  const RoadFrame& f = road.step({synth_finger(8.0, 6.0, kPeak)});
  mh.magic = magic;
  EXPECT_EQ(f.result, -1);
  EXPECT_EQ(f.out.numFrame, 1);
  EXPECT_TRUE(f.points.empty());
  EXPECT_EQ(touch_processing_selected_map(), nullptr);
  // The next frame selects and reports.
  const RoadFrame& g = road.step({synth_finger(8.0, 6.0, kPeak)});
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.points.size(), 1u);
  EXPECT_NE(touch_processing_selected_map(), nullptr);
}

}  // namespace
