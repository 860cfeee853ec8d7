// The host downloads the controller firmware again and again while the
// controller keeps resetting: every bring-up the receiver runs loads a whole
// image, never one being replaced under it, and frames flow after each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "log_capture.h"
#include "panel_roads.h"
#include "sim_rig.h"

namespace {

class FirmwareDuringResets : public ::testing::TestWithParam<SimModelCase> {};

TEST_P(FirmwareDuringResets, EveryBringUpLoadsAWholeImage) {
  SimRigOptions o;
  o.model = GetParam().model;
  o.config_file = GetParam().config;
  o.config = {{"sGeneralConfig.nActiveIdleTime", "-1"}};  // frames flow without a touch
  SimRig rig(o);
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(3));
  LogCapture log;

  const std::vector<uint8_t> fw = sim_rig_firmware(o);
  std::atomic<bool> done{false};
  std::atomic<int> downloads{0};
  std::thread host([&] {
    while (!done.load()) {
      zeb_Talo_FW image{fw.data(), static_cast<uint32_t>(fw.size())};
      EXPECT_EQ(Zeb_TaloFirmwareDownload(rig.h, &image), ZEB_S_SUCCESS);
      downloads.fetch_add(1);
      // Pacing only: the downloads keep coming without flooding the log.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  constexpr int kResets = 15;
  for (int i = 0; i < kResets; ++i) {
    const unsigned boots = rig.sim.boots();
    rig.panel.fault(SimFault::SpontaneousReset);
    ASSERT_TRUE(sim_eventually([&] { return rig.sim.boots() > boots; })) << "reset " << i;
    ASSERT_TRUE(rig.wait_frames(2)) << "no frames after reset " << i << "\n" << log.dump();
  }
  done = true;
  host.join();
  EXPECT_GT(downloads.load(), kResets);
  EXPECT_EQ(log.count("loaded firmware uses protocol"), 0) << log.dump();
  EXPECT_EQ(log.count("[TouchAFE] afe_hal_init failed"), 0) << log.dump();
  EXPECT_TRUE(rig.down());
}

INSTANTIATE_TEST_SUITE_P(Models, FirmwareDuringResets, ::testing::ValuesIn(kSimModelCases), sim_model_case_name);

}  // namespace
