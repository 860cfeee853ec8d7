// AFE parameters on the running engine: what afe_hal_update_params does to
// the simulated controller, and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "afe_hal.h"
#include "log_capture.h"
#include "sim_core.h"
#include "sim_rig.h"
#include "zor_chip.h"
#include "zor_driver.h"

namespace {

// Stages AFE parameters with afe_hal_set_param, applies them with afe_hal_update_params and
// compares the outcome in the applied record, the driver's context and the simulated panel.
// apply() joins the two steps, and param() reads back one applied value. Each test brings up its
// own engine, and most wait for more frames after a change to show that scanning goes on.
int param(afe_hal_param_id id) {
  int v = -1;
  EXPECT_EQ(afe_hal_get_param(id, &v), AFE_HAL_OK) << "parameter " << id;
  return v;
}

// A value refused at staging returns at once, without an update that could apply something staged
// earlier.
afe_hal_err apply(afe_hal_param_id id, int value) {
  const afe_hal_err e = afe_hal_set_param(id, value);
  return e != AFE_HAL_OK ? e : afe_hal_update_params();
}

struct Refusal {
  const char* name;
  afe_hal_param_id id;
  int value;
};

// A refusal must happen at staging, so the update that follows finds nothing to do and succeeds.
// The values read beforehand serve as the baseline, which keeps the test independent of the
// panel's defaults.
TEST(AfeParams, RefusedParametersLeaveTheAppliedRecordAsItWas) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  const int op = param(OP_PT_IDX), interval = param(REPORT_INTERVAL), mode = param(SCAN_MODE);
  const Refusal refusals[] = {
      {"throttle driver", THROTTLE_DRIVER, 1},
      {"disabled edge rx", NUM_DISABLED_EDGE_RX, 2},
      {"frequency index", FREQ_IDX, 0},
      {"an id beyond the set", static_cast<afe_hal_param_id>(16), 0},
      {"an operating point beyond the three", OP_PT_IDX, 3},
      {"a negative operating point", OP_PT_IDX, -1},
      {"a zero report interval", REPORT_INTERVAL, 0},
      {"a negative scan interval", SCAN_INTERVAL, -5},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(afe_hal_set_param(r.id, r.value), AFE_HAL_EINVAL) << r.name;
  }
  EXPECT_EQ(afe_hal_update_params(), AFE_HAL_OK) << "nothing was staged";
  EXPECT_EQ(param(OP_PT_IDX), op);
  EXPECT_EQ(param(REPORT_INTERVAL), interval);
  EXPECT_EQ(param(SCAN_MODE), mode);

  int v = 0;
  // These ids are refused for reading as well as for writing.
  for (afe_hal_param_id id : {THROTTLE_DRIVER, NUM_DISABLED_EDGE_RX, FREQ_IDX}) {
    EXPECT_EQ(afe_hal_get_param(id, &v), AFE_HAL_EINVAL) << "id " << id;
  }
  EXPECT_EQ(afe_hal_get_param(SCAN_MODE, nullptr), AFE_HAL_EINVAL);
  EXPECT_TRUE(rig.wait_frames(3)) << "frames keep flowing";

  ASSERT_TRUE(rig.down());
  // Once the engine is down the state is checked for calls whose arguments would otherwise do, so
  // the answer is AFE_HAL_ESTATE rather than AFE_HAL_EINVAL.
  EXPECT_EQ(afe_hal_set_param(SCAN_MODE, 2), AFE_HAL_ESTATE) << "closed";
  EXPECT_EQ(afe_hal_update_params(), AFE_HAL_ESTATE);
  afe_hal_op_pt table[AFE_HAL_MAX_OP_PTS] = {};
  EXPECT_EQ(afe_hal_get_op_pts(table), AFE_HAL_ESTATE);
  EXPECT_EQ(afe_hal_init_params(0, AFE_HAL_SCAN_MODE_NORMAL, 1, 3, true), AFE_HAL_ESTATE);
}

TEST(AfeParams, AnUnsupportedScanModeChangeIsUndoneAndLogged) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  // Idle is applied first, so the refused change starts from mode 1, the number both log lines
  // show, and falls back to a mode other than normal.
  ASSERT_EQ(apply(SCAN_MODE, AFE_HAL_SCAN_MODE_IDLE), AFE_HAL_OK);
  ASSERT_EQ(param(SCAN_MODE), AFE_HAL_SCAN_MODE_IDLE);
  LogCapture log;
  EXPECT_NE(apply(SCAN_MODE, AFE_HAL_SCAN_MODE_FREQ_SCAN), AFE_HAL_OK);
  EXPECT_TRUE(log.contains("Unsupported SCAN_MODE change requested 1-->16")) << log.dump();
  EXPECT_TRUE(log.contains("SCAN_MODE change requested failed 1-->16"));
  EXPECT_EQ(param(SCAN_MODE), AFE_HAL_SCAN_MODE_IDLE);
  EXPECT_FALSE(pAfeCtx->frequency_scan) << "no search started";
  // Cleared so that a message from the second update can be told from those of the first. A
  // refused mode still staged would be tried and logged again.
  log.clear();
  EXPECT_EQ(afe_hal_update_params(), AFE_HAL_OK) << "the refused mode is not retried";
  EXPECT_FALSE(log.contains("SCAN_MODE update"));
  EXPECT_EQ(apply(SCAN_MODE, AFE_HAL_SCAN_MODE_NORMAL), AFE_HAL_OK);
  EXPECT_EQ(param(SCAN_MODE), AFE_HAL_SCAN_MODE_NORMAL);
  EXPECT_TRUE(rig.wait_frames(5));
  EXPECT_TRUE(rig.down());
}

// The interval in microseconds sets the controller's frame period, and the scan rate follows by
// whole-number division: 1000000 / 16666 = 60. Setting either interval id changes both, so the way
// back uses SCAN_INTERVAL.
TEST(AfeParams, AReportIntervalChangeSetsTheFramePeriod) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  ASSERT_NEAR(rig.panel.period_us(), 8333, 50);
  ASSERT_EQ(apply(REPORT_INTERVAL, 16666), AFE_HAL_OK);
  EXPECT_NEAR(rig.panel.period_us(), 16666, 50) << "60 Hz in the controller's frame period";
  EXPECT_EQ(param(REPORT_INTERVAL), 16666);
  EXPECT_EQ(param(SCAN_INTERVAL), 16666) << "both intervals move together";
  EXPECT_EQ(chip->scan.active_scan_rate, 60);
  EXPECT_EQ(pAfeCtx->scan_interval, 16666) << "frames report the new period";
  EXPECT_TRUE(rig.wait_frames(5));

  ASSERT_EQ(afe_hal_set_param(SCAN_INTERVAL, 8333), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_update_params(), AFE_HAL_OK);
  EXPECT_EQ(chip->scan.active_scan_rate, 120) << "1000000 / 8333";
  EXPECT_NEAR(rig.panel.period_us(), 8333, 50);
  EXPECT_TRUE(rig.down());
}

TEST(AfeParams, AnOperatingPointChangeHopsAndCopiesThePoint) {
  SimRig rig;
  // Set before the engine comes up, so that bring-up already works with this oscillator.
  rig.sim.core().set_dco(6400, 13);  // codes span the dividers of every point
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  // The starting point is index 0, 1000 kHz with 16 pulses; index 1 is 1400 kHz with 20. The
  // programmed frequency is compared with a margin of 15 kHz.
  ASSERT_NEAR(rig.panel.programmed_khz(), 1000, 15);
  ASSERT_EQ(apply(OP_PT_IDX, 1), AFE_HAL_OK);
  EXPECT_NEAR(rig.panel.programmed_khz(), 1400, 15);
  EXPECT_EQ(param(OP_PT_IDX), 1);
  EXPECT_EQ(param(BURST_FREQ), 1400);
  EXPECT_EQ(param(PULSE_NUM), 20);
  EXPECT_EQ(pAfeCtx->op_pt_index, 1);
  EXPECT_TRUE(rig.panel.free_run()) << "a hop scans normally";
  EXPECT_TRUE(rig.wait_frames(5));

  // A staged pulse count never reaches the chip; the next point's copy replaces it.
  ASSERT_EQ(apply(PULSE_NUM, 99), AFE_HAL_OK);
  // The update succeeds, yet the record still holds the point's 20, not the 99 asked for.
  EXPECT_EQ(param(PULSE_NUM), 20);
  LogCapture log;
  ASSERT_EQ(apply(OP_PT_IDX, 1), AFE_HAL_OK);
  EXPECT_TRUE(log.contains("OP_PT_IDX update no change: 1-->1")) << log.dump();
  EXPECT_TRUE(log.contains("zor400x_frequency_hop : X")) << "the same point is programmed again";
  // A burst frequency updated with a hop to the point in use: the point is
  // programmed again and its values are the applied ones.
  ASSERT_EQ(afe_hal_set_param(BURST_FREQ, 800), AFE_HAL_OK);
  // Both values are staged before a single update. The operating point wins, so the panel ends at
  // 1400 kHz and not at 800.
  ASSERT_EQ(afe_hal_set_param(OP_PT_IDX, 1), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_update_params(), AFE_HAL_OK);
  EXPECT_NEAR(rig.panel.programmed_khz(), 1400, 15);
  EXPECT_EQ(param(BURST_FREQ), 1400) << "the record says what the controller runs at";
  ASSERT_EQ(apply(OP_PT_IDX, 0), AFE_HAL_OK);
  EXPECT_EQ(param(PULSE_NUM), 16);
  EXPECT_NEAR(rig.panel.programmed_khz(), 1000, 15);

  // A burst frequency alone reprograms the dividers, the point stays.
  ASSERT_EQ(apply(BURST_FREQ, 800), AFE_HAL_OK);
  EXPECT_NEAR(rig.panel.programmed_khz(), 800, 15);
  // The index still says 0 although the panel now runs at 800 kHz instead of that point's 1000.
  EXPECT_EQ(param(OP_PT_IDX), 0);
  EXPECT_TRUE(rig.wait_frames(5));
  EXPECT_TRUE(rig.down());
}

// A class fills one row of the table and its operating points are the frequencies in that row. The
// reference panel has one class of three points, so num_op_pts is 1 while num_freq is 3.
TEST(AfeParams, TheOperatingPointTableListsEachClassWithItsFrequencies) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  afe_hal_op_pt table[AFE_HAL_MAX_OP_PTS] = {};
  ASSERT_EQ(afe_hal_get_op_pts(table), AFE_HAL_OK);
  const afe_hal_op_pt& p = table[0];
  EXPECT_EQ(p.scan_interval_us, 8333u) << "the class's 120 Hz";
  EXPECT_EQ(p.report_interval_us, 8333u);
  // The time is derived from the first pair of the row, 1000 kHz and 16 pulses, and not from the
  // other two.
  EXPECT_EQ(p.int_time_ns, zor400x_get_scan_interval_us(1000, 16)) << "from the class's first point";
  EXPECT_EQ(p.tx_volt_mv, 2500u);
  EXPECT_EQ(p.int_gain, 8u);
  EXPECT_EQ(p.scan_mode, AFE_HAL_SCAN_MODE_NORMAL);
  EXPECT_EQ(p.finger_threshold, 90);
  ASSERT_EQ(p.num_freq, 3);
  const afe_hal_freq want[3] = {{1000, 16}, {1400, 20}, {800, 14}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.freq[i].burst_freq, want[i].burst_freq) << i;
    EXPECT_EQ(p.freq[i].max_pulses, want[i].max_pulses) << i;
  }
  EXPECT_EQ(table[1].num_freq, 0) << "integration mode 1 has no class";
  afe_hal_hw_cap cap{};
  ASSERT_EQ(afe_hal_get_hw_cap(&cap), AFE_HAL_OK);
  EXPECT_EQ(cap.num_op_pts, 1) << "one class";
  EXPECT_EQ(cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[0].num_of_classes, 1);
  EXPECT_EQ(cap.power_mode[AFE_HAL_POWER_MODE_ACTIVE].noise_mode[0].num_of_op_pts_per_class, 3);
  EXPECT_TRUE(rig.down());
}

// The mask has to arrive in both the applied record and the driver's context, which are checked
// separately.
TEST(AfeParams, TheImageMaskReachesTheDriver) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_EQ(apply(IMAGE_MASK, 1), AFE_HAL_OK);
  EXPECT_EQ(param(IMAGE_MASK), 1);
  EXPECT_EQ(pAfeCtx->image_mask, 1u);
  EXPECT_TRUE(rig.wait_frames(3));
  EXPECT_TRUE(rig.down());
}

}  // namespace

namespace {

// The driver takes the orientation over when it opens. The test therefore changes the framework's
// geometry, closes and opens again, and only then expects the new flags.
TEST(AfeParams, ThePanelOrientationComesFromTheFrameworksSharedGeometry) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  EXPECT_FALSE(pAfeCtx->AUEInfo.sensorFlipX) << "the reference panel is not flipped";
  EXPECT_FALSE(pAfeCtx->AUEInfo.coordSwapXY);
  zeb_shared_config* shared = nullptr;
  ASSERT_EQ(zeb_get_shared_config(rig.h, &shared), ZEB_S_SUCCESS);
  // The pointer leads to the framework's own configuration, so writing through it is enough for
  // the next open to see the change.
  shared->sensorFlipX = 1;
  shared->coordSwapXY = 7;
  ASSERT_TRUE(rig.stop_and_deinit());
  ASSERT_TRUE(rig.init_and_start()) << "a new open reads the geometry again";
  EXPECT_TRUE(pAfeCtx->AUEInfo.sensorFlipX);
  // The Y flip was not touched and stays off, which shows that the X flag was not copied into it.
  EXPECT_FALSE(pAfeCtx->AUEInfo.sensorFlipY);
  EXPECT_TRUE(pAfeCtx->AUEInfo.coordSwapXY) << "any nonzero value";
  EXPECT_TRUE(rig.wait_frames(3));
  EXPECT_TRUE(rig.down());
}

}  // namespace
