// The AFE abstraction's admission and argument checks on the running engine.
#include <gtest/gtest.h>

#include <atomic>

#include "afe_hal.h"
#include "sim_rig.h"
#include "zor_driver.h"

namespace {

TEST(AfeHal, RunningRefusesASecondOpenAndAClose) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  EXPECT_EQ(afe_hal_open(), AFE_HAL_ESTATE);
  EXPECT_EQ(afe_hal_close(), AFE_HAL_ESTATE) << "close is for a stopped AFE";
  EXPECT_EQ(afe_hal_init(), AFE_HAL_ESTATE) << "already initialised";
  EXPECT_TRUE(rig.wait_frames(3)) << "nothing changed";
  EXPECT_TRUE(rig.down());
}

TEST(AfeHal, AZeroReportIntervalIsRefusedAndAUsableOneStaged) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  EXPECT_EQ(afe_hal_set_param(REPORT_INTERVAL, 0), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_set_param(SCAN_INTERVAL, -5), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_set_param(OP_PT_IDX, AFE_HAL_MAX_OP_PTS), AFE_HAL_EINVAL);
  int v = 0;
  ASSERT_EQ(afe_hal_get_param(REPORT_INTERVAL, &v), AFE_HAL_OK);
  EXPECT_GT(v, 0);
  EXPECT_EQ(afe_hal_set_param(REPORT_INTERVAL, 16666), AFE_HAL_OK);
  EXPECT_EQ(afe_hal_update_params(), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_get_param(REPORT_INTERVAL, &v), AFE_HAL_OK);
  EXPECT_EQ(v, 16666);
  EXPECT_TRUE(rig.down());
}

TEST(AfeHal, TheTouchToWakeTypeIsConsumedByItsRead) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_NE(pAfeCtx, nullptr);
  // Stopped: the interrupt path, which writes the word, is parked.
  ASSERT_TRUE(rig.stop());
  std::atomic_ref<uint16_t>(pAfeCtx->AUEInfo.AUEDataType).store(AFE_HAL_TTW_DOUBLE_TAP);
  uint16_t type = 0;
  afe_hal_get_ttwdatatype(&type);
  EXPECT_EQ(type, AFE_HAL_TTW_DOUBLE_TAP);
  afe_hal_get_ttwdatatype(&type);
  EXPECT_EQ(type, 0);
  EXPECT_TRUE(rig.down());
}

TEST(AfeHal, RegisterReadsReachTheController) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  uint16_t id = 0;
  ASSERT_EQ(afe_hal_chip_read(&id, 0x6000, 1), AFE_HAL_OK);
  EXPECT_EQ(id, 0xB1);
  EXPECT_TRUE(rig.down());
  EXPECT_EQ(afe_hal_chip_read(&id, 0x6000, 1), AFE_HAL_ESTATE) << "closed: no controller";
}

}  // namespace
