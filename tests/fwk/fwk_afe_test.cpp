// The framework-side AFE interface: result mapping, argument guards and the
// frame-buffer pools, on the fake AFE.
#include <gtest/gtest.h>

#include "console_rig.h"
#include "fwk_rig.h"
#include "log_capture.h"

namespace {

struct GetFrameCase {
  const char* name;
  afe_hal_err hal;
  zebStatus expect;
};

class FwkAfeGetFrame : public ::testing::TestWithParam<GetFrameCase> {};

TEST_P(FwkAfeGetFrame, MapsTheAfeResult) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  // The Ok case arms no fault, so it also proves that the plain path succeeds with the same rig.
  if (GetParam().hal != AFE_HAL_OK) fake_afe::fail(fake_afe::Op::GetFrame, GetParam().hal);
  EXPECT_EQ(ZebAfe_GetFrame(rig.h), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Results, FwkAfeGetFrame,
                         ::testing::Values(GetFrameCase{"Ok", AFE_HAL_OK, ZEB_S_SUCCESS},
                                           GetFrameCase{"Suspended", AFE_HAL_EOTHER, ZEB_S_EUNSUPPORTED},
                                           GetFrameCase{"NoResponse", AFE_HAL_ETIMEOUT, ZEB_S_ENORESPONSE},
                                           GetFrameCase{"OtherError", AFE_HAL_EIO, ZEB_S_EFAIL}),
                         [](const ::testing::TestParamInfo<GetFrameCase>& i) { return std::string(i.param.name); });

TEST(FwkAfe, ArgumentGuardsAndInspectionResults) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  LogCapture log;
  uint8_t payload[4] = {1, 2, 3, 4};
  // Each call breaks one rule besides the null handle: id 0, no data, size 0. The level 3 count
  // below then shows that these refusals log nothing at that level.
  EXPECT_EQ(ZebAfe_SetConfig(nullptr, 0, payload, sizeof payload), ZEB_S_EFAIL);
  EXPECT_EQ(ZebAfe_SetConfig(nullptr, AFE_HAL_CONFIG_ID_PLATFORM, nullptr, 4), ZEB_S_EFAIL);
  EXPECT_EQ(ZebAfe_SetConfig(nullptr, AFE_HAL_CONFIG_ID_PLATFORM, payload, 0), ZEB_S_EFAIL);
  EXPECT_EQ(log.count_at_level(3), 0);

  int32_t result = 0;
  uint32_t used = 0;
  char out[64];
  EXPECT_EQ(ZebAfe_Inspection(rig.h, &result, 1, nullptr, 0, out, sizeof out, &used), ZEB_S_SUCCESS);
  // Number 1 is accepted and 9 is refused as a parameter error. With a fault armed in the AFE, the
  // accepted number gives the general failure instead, so the caller can tell the two apart.
  EXPECT_EQ(ZebAfe_Inspection(rig.h, &result, 9, nullptr, 0, out, sizeof out, &used), ZEB_S_EBADPARAM);
  fake_afe::fail(fake_afe::Op::Test, AFE_HAL_EIO);
  EXPECT_EQ(ZebAfe_Inspection(rig.h, &result, 1, nullptr, 0, out, sizeof out, &used), ZEB_S_EFAIL);

  // Register access: a null handle context is refused before the AFE is
  // called; size 0 reads nothing.
  PrivilegedSession admin;
  // Value-initialised, so the handle pointer is valid while the context inside it is null.
  zeb orphan{};
  uint16_t regs[4] = {};
  EXPECT_EQ(ZebAfe_ChipRead(&orphan, 0x10, 4, regs), ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("ZebAfe_ChipRead: ZEB Handle is NULL"));
  log.clear();
  EXPECT_EQ(Zeb_Debug_ReadAfeReg(rig.h, 0x10, 0, regs), ZEB_S_SUCCESS);
  EXPECT_TRUE(log.contains("afe_hal_chip_read()successful!"));
  EXPECT_EQ(log.count("Register 0x"), 0);
  EXPECT_EQ(Zeb_Debug_ReadAfeReg(rig.h, 0x10, 3, regs), ZEB_S_SUCCESS);
  // Reading starts at 0x10, so index 2 is register 0x12, and the value expected there equals that
  // address. A read that did not advance would show 0x10.
  EXPECT_EQ(regs[2], 0x12);
  EXPECT_EQ(log.count("Register 0x"), 3);
}

TEST(FwkAfe, APoolThatRunsDryFailsAtOnce) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  void* bufs[ZEB_MMAP_BUFFER_COUNT] = {};
  // No frame is pushed in this test, so the loop can take the whole pool. ASSERT stops at the
  // first failure, before a null entry could be given back below.
  for (void*& b : bufs) ASSERT_EQ(ZebAFE_GetMMapBufferFromQueue(rig.h, &b), 1);
  LogCapture log;
  void* extra = nullptr;
  EXPECT_EQ(ZebAFE_GetMMapBufferFromQueue(rig.h, &extra), 0);
  EXPECT_EQ(extra, nullptr);
  EXPECT_TRUE(log.contains("ZebAFE_GetMMapBufferFromQueue: failed to dequeue the buffer"));
  // After this loop the pool is full again, which is the state the second return of bufs[0] meets.
  for (void* b : bufs) EXPECT_EQ(ZebAFE_ReturnMMapBufferToQueue(rig.h, b), 1);
  // A buffer given back twice is refused.
  EXPECT_EQ(ZebAFE_ReturnMMapBufferToQueue(rig.h, bufs[0]), 0);
  EXPECT_EQ(ZebAFE_GetHALFrameDataBufferFromQueue(rig.h, nullptr), 0);
  EXPECT_TRUE(log.contains("ZebAFE_GetHALFrameDataBufferFromQueue: Buffer Pointer is NULL"));
}

// A non-zero mask makes the stop enter touch-to-wake. The mask 0 given in that mode is expected at
// the AFE at once, and the next start and stop then end in standby instead.
TEST(FwkAfe, TouchToWakeMaskSetWhileInTouchToWakeModeIsAcceptedForTheNextSuspend) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_EQ(Zeb_SetTTW(rig.h, 0x20), ZEB_S_SUCCESS);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  LogCapture log;
  EXPECT_EQ(Zeb_SetTTW(rig.h, 0), ZEB_S_SUCCESS);
  EXPECT_TRUE(log.contains("Already in TTW mode with mask 0x20, accepting new mask 0x0!"));
  EXPECT_EQ(fake_afe::ttw_mask(), 0);
  ASSERT_EQ(Zeb_Start(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(rig.h->nGestureMode, 0);
  ASSERT_EQ(Zeb_Stop(rig.h), ZEB_S_SUCCESS);
  EXPECT_EQ(fake_afe::state(), AFE_HAL_STATE_STANDBY);
}

TEST(FwkAfe, LogBuffersAreWholePagesOfTheRemoteHeap) {
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  const zebLogParams& lp = rig.ctx()->sLogging.sLogParameters;
  uint32_t pkt = 0;
  ASSERT_EQ(Zeb_GetLogBufSize(rig.h, &pkt), ZEB_S_SUCCESS);
  EXPECT_EQ(lp.bufCnt, ZEB_LOG_BUFFER_COUNT);
  EXPECT_EQ(lp.bufSize % 4096u, 0u);
  EXPECT_GE(lp.bufSize, pkt);
  // Together with the two checks above this pins rounding up to the next page with no spare page.
  // A packet of 5000 bytes needs 8192: the remainder of 3192 is below 4096, while 12288 would
  // leave 7288 and fail.
  EXPECT_LT(lp.bufSize - pkt, 4096u);
  EXPECT_EQ(lp.totalAllocatedSize, 10u * lp.bufSize);
  EXPECT_NE(lp.Vxdsp, 0u);
}

}  // namespace
