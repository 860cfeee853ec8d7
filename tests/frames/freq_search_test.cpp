// Frequency search and operating-point hops on the running engine: the
// governor's requests go through the framework and the AFE abstraction to
// the simulated ZOR400A, whose virtual panel is noisy at some frequencies
// and quiet at others.
//
// The reference panel's operating points: 0 = 1000 kHz / 16 cycles,
// 1 = 1400 kHz / 20 cycles, 2 = 800 kHz / 14 cycles, one operating class at
// 120 Hz.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "afe_hal.h"
#include "log_capture.h"
#include "mmOSAL.h"
#include "sim_core.h"
#include "sim_rig.h"
#include "zeb_cmd.h"
#include "zor_chip.h"
#include "zor_common.h"
#include "zor_driver.h"

namespace {

constexpr uint16_t kKhz[3] = {1000, 1400, 800};

bool eventually(const std::function<bool()>& done, int ms = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

int param(afe_hal_param_id id) {
  int v = -1;
  EXPECT_EQ(afe_hal_get_param(id, &v), AFE_HAL_OK) << "parameter " << id;
  return v;
}

// An oscillator whose codes span the dividers of 250 .. 4000 kHz, so that
// the simulator can tell the programmed frequency.
void wide_dco(SimRig& rig) { rig.sim.core().set_dco(6400, 13); }

// Each point's band on the virtual panel, by amplitude of its interference.
void set_noise(SimPanel& panel, int32_t at1000, int32_t at1400, int32_t at800) {
  panel.set_noise_bands({{950, 1050, at1000}, {1350, 1450, at1400}, {750, 850, at800}});
}

// The command lock the chip operations run under, for calling them directly.
struct CommandLock {
  CommandLock() { (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command); }
  ~CommandLock() { (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command); }
};

void expect_noise_scans_of(const std::vector<SimShot>& shots, std::vector<uint16_t> points) {
  ASSERT_GE(shots.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(shots[i].khz, kKhz[points[i]], 15) << "scan " << i;
    EXPECT_FALSE(shots[i].driven) << "scan " << i << " drove TX lines: a noise scan has zero polarity";
  }
}

struct Model {
  const char* name;
  SimModel model;
  const char* config;
};

class FrequencySearchOn : public ::testing::TestWithParam<Model> {};

TEST_P(FrequencySearchOn, ScansEveryPointOnceWithoutDriveAndSettlesOnTheQuietest) {
  SimRig rig(GetParam().model, GetParam().config);
  wide_dco(rig);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  EXPECT_NEAR(rig.panel.programmed_khz(), 1000, 15);
  ASSERT_EQ(rig.panel.single_shots(), 0u) << "normal scanning free runs";
  // The interference comes just before the search is asked for: on its
  // driven frames and ZOR401A's background rows the governor would see it
  // and search on its own.
  set_noise(rig.panel, 300, 150, 10);

  int32_t result = 0;
  uint32_t used = 0;
  char out[64] = {};
  const char cmd[] = "triggerFrequencySearch";
  ASSERT_EQ(Zeb_HandleCommand(rig.h, &result, cmd, sizeof cmd, nullptr, 0, out, sizeof out, &used, 0), ZEB_S_SUCCESS);

  ASSERT_TRUE(eventually([] { return param(SCAN_MODE) == AFE_HAL_SCAN_MODE_NORMAL && param(OP_PT_IDX) == 2; }))
      << "the search never settled on point 2";
  expect_noise_scans_of(rig.panel.shots(), {0, 1, 2});
  EXPECT_NEAR(rig.panel.programmed_khz(), 800, 15);
  EXPECT_TRUE(rig.panel.free_run()) << "the search end scans freely again";
  EXPECT_EQ(param(BURST_FREQ), 800);
  EXPECT_EQ(param(PULSE_NUM), 14);
  EXPECT_FALSE(pAfeCtx->frequency_scan);
  EXPECT_EQ(pAfeCtx->scan_interval, 8333) << "1000000 / 120 Hz after the search end";
  const uint64_t shots = rig.panel.single_shots();
  EXPECT_TRUE(rig.wait_frames(20)) << "frames flow at the new point";
  EXPECT_LE(rig.panel.single_shots(), shots + 1) << "no free-running noise scans";
  EXPECT_TRUE(rig.down());
}

// Both models share the search; each brings its own noise-sensing set-up.
INSTANTIATE_TEST_SUITE_P(Models, FrequencySearchOn,
                         ::testing::Values(Model{"ZOR400A", SimModel::ZOR400A, "touchsim.toml"},
                                           Model{"ZOR401A", SimModel::ZOR401A, "touchsim_zor401a.toml"}),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string(i.param.name); });

TEST(FrequencySearch, TheGovernorLeavesAFrequencyWhoseNoiseRises) {
  SimRig rig;
  wide_dco(rig);
  rig.panel.set_extra_rows({.background = 3});
  set_noise(rig.panel, 0, 60, 10);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(30));
  ASSERT_EQ(param(OP_PT_IDX), 0);

  // A finger rests on the quiet panel: nothing to search for.
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 1500000, .x0 = 5, .y0 = 8, .x1 = 5, .y1 = 8});
  ASSERT_TRUE(rig.wait_frames(40));
  ASSERT_FALSE(rig.touches().empty()) << "the finger is seen";
  EXPECT_EQ(rig.panel.single_shots(), 0u);
  EXPECT_EQ(param(OP_PT_IDX), 0);

  // Interference at 1 MHz while the finger is there.
  set_noise(rig.panel, 400, 60, 10);

  ASSERT_TRUE(eventually([] { return param(SCAN_MODE) == AFE_HAL_SCAN_MODE_NORMAL && param(OP_PT_IDX) == 2; }))
      << "operating point " << param(OP_PT_IDX) << ", " << rig.panel.single_shots() << " noise scans";
  expect_noise_scans_of(rig.panel.shots(), {0, 1, 2});
  EXPECT_NEAR(rig.panel.programmed_khz(), 800, 15);
  EXPECT_TRUE(rig.wait_frames(20));
  EXPECT_TRUE(rig.down());
}

// The chip operations' own refusals and bookkeeping, on the running controller.
TEST(FrequencySearch, ChipOperationsRefuseIndicesBeyondThePointsAndFallBackWhenNoneIsChosen) {
  SimRig rig;
  wide_dco(rig);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(5));
  LogCapture log;
  {
    CommandLock lock;
    ASSERT_EQ(common_param.op_modes_count, 3);
    const uint16_t khz = rig.panel.programmed_khz();
    EXPECT_EQ(chip->freq_search.scan(3), -1);
    EXPECT_EQ(chip->freq_search.hop(3), -1) << "no operating class covers point 3";
    EXPECT_TRUE(log.contains("zor_com_frequency_scan: invalid index"));
    EXPECT_TRUE(log.contains("zor_com_frequency_hop: invalid index"));
    EXPECT_FALSE(pAfeCtx->frequency_scan);
    EXPECT_EQ(rig.panel.programmed_khz(), khz) << "nothing written";
  }

  // A search from point 0 that ends without a choice returns to point 0.
  ASSERT_EQ(afe_hal_set_param(SCAN_MODE, AFE_HAL_SCAN_MODE_FREQ_SCAN), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_set_param(OP_PT_IDX, 1), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_update_params(), AFE_HAL_OK);
  EXPECT_TRUE(pAfeCtx->frequency_scan);
  EXPECT_EQ(pAfeCtx->op_pt_index, 1);
  ASSERT_TRUE(eventually([&] { return rig.panel.single_shots() >= 1; }, 2000));
  const int16_t best = Best_freq_Index;
  {
    CommandLock lock;
    log.clear();
    EXPECT_EQ(chip->freq_search.complete(65535), 0);
    EXPECT_TRUE(log.contains("Old freq = 1000, Current freq = 1000")) << log.dump();
    EXPECT_EQ(pAfeCtx->op_pt_index, 0) << "the point before the search";
    EXPECT_EQ(Best_freq_Index, best);
    EXPECT_FALSE(pAfeCtx->frequency_scan);
  }

  // Ending at another point: the old frequency is the one before the search.
  ASSERT_EQ(afe_hal_set_param(OP_PT_IDX, 2), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_update_params(), AFE_HAL_OK);  // still in scan mode 16: a noise scan of point 2
  log.clear();
  ASSERT_EQ(afe_hal_set_param(SCAN_MODE, AFE_HAL_SCAN_MODE_NORMAL), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_update_params(), AFE_HAL_OK);
  EXPECT_TRUE(log.contains("Old freq = 1000, Current freq = 800")) << log.dump();
  EXPECT_EQ(common_param.Old_ScanFrequency, 800);
  EXPECT_EQ(Best_freq_Index, 2);
  EXPECT_EQ(param(OP_PT_IDX), 2);
  EXPECT_EQ(pAfeCtx->scan_interval, 8333);
  EXPECT_TRUE(rig.wait_frames(10));
  EXPECT_TRUE(rig.down());
}

}  // namespace
