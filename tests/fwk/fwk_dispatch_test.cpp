// Configuration dispatch and the frame path's guard on the algorithm's output
// frame count, on the fake AFE.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "fwk_rig.h"
#include "kora.h"
#include "log_capture.h"
#include "packet_builder.h"
#include "zeb_config.h"

// The algorithm's frame entry, wrapped at link time (see tests/CMakeLists.txt)
// so that a test can make it report any output frame count.
#define KORA_PROCESS_FRAME \
  _Z18kora_process_frameP23TOUCH_INTERNAL_TEST_SETPK15kora_input_typeP16kora_output_typeP27kora_input_output_data_type
#define WRAP_NAME(s) WRAP_NAME2(__wrap_, s)
#define REAL_NAME(s) WRAP_NAME2(__real_, s)
#define WRAP_NAME2(p, s) p##s

namespace {
std::atomic<int32_t> gForcedNumFrame{0};
}  // namespace

extern "C" int REAL_NAME(KORA_PROCESS_FRAME)(kora_handle_type, const kora_input_type*, kora_output_type*,
                                             kora_input_output_data_type*);
extern "C" int WRAP_NAME(KORA_PROCESS_FRAME)(kora_handle_type h, const kora_input_type* in, kora_output_type* out,
                                             kora_input_output_data_type* io) {
  const int r = REAL_NAME(KORA_PROCESS_FRAME)(h, in, out, io);
  const int32_t forced = gForcedNumFrame.load();
  if (forced != 0 && out != nullptr) out->touchOutput.numFrame = forced;
  return r;
}

namespace {

EntryList framework(uint32_t minor, int32_t idleTime) {
  return EntryList().u32(0x000, 1).u32(0x001, minor).i32(0x100, idleTime);
}

EntryList metadata() { return EntryList().u32(0x0, 1).u32(0x1, 1).u32(0x6, 3); }

struct DispatchCase {
  const char* name;
  std::vector<uint8_t> packet;
  zebStatus status;
  uint32_t bitmap;
  int32_t idleTime;  // nActiveIdleTime afterwards
};

std::vector<DispatchCase> dispatch_cases() {
  return {
      // The refused sub-packet ends the walk: the good one behind it is not
      // applied, while the values the refused one carried stay.
      {"ARefusedSubPacketEndsTheWalk",
       PacketBuilder()
           .subPacket(ZEB_SUBPKT_ID_META, metadata())
           .subPacket(ZEB_SUBPKT_ID_FRAMEWORK, framework(2, 111))
           .subPacket(ZEB_SUBPKT_ID_FRAMEWORK, framework(1, 777))
           .build(),
       ZEB_S_SUCCESS, ZEB_SUBPKT_BIT_FRAMEWORK, 111},
      // Without the platform and algorithm sub-packets the host learns which
      // ones are missing.
      {"MissingRequiredSubPacketsAreNamed",
       PacketBuilder()
           .subPacket(ZEB_SUBPKT_ID_META, metadata())
           .subPacket(ZEB_SUBPKT_ID_FRAMEWORK, framework(1, 555))
           .build(),
       ZEB_S_EFAIL, ZEB_SUBPKT_BIT_AFE_PLATFORM | ZEB_SUBPKT_BIT_ALGO, 555},
      {"MissingMetadataIsNamed", PacketBuilder().subPacket(ZEB_SUBPKT_ID_FRAMEWORK, framework(1, 444)).build(),
       ZEB_S_EFAIL, ZEB_SUBPKT_BIT_META | ZEB_SUBPKT_BIT_AFE_PLATFORM | ZEB_SUBPKT_BIT_ALGO, 444},
  };
}

class FwkDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(FwkDispatch, StatusBitmapAndWhatWasApplied) {
  const DispatchCase& c = GetParam();
  FwkRig rig;
  ASSERT_TRUE(rig.open());
  uint32_t bitmap = 0xDEAD;
  EXPECT_EQ(rig.configure(c.packet, &bitmap), c.status);
  EXPECT_EQ(bitmap, c.bitmap);
  EXPECT_EQ(rig.ctx()->sFwkConfig.sGeneralConfig.nActiveIdleTime, c.idleTime);
}

INSTANTIATE_TEST_SUITE_P(Cases, FwkDispatch, ::testing::ValuesIn(dispatch_cases()),
                         [](const ::testing::TestParamInfo<DispatchCase>& i) { return std::string(i.param.name); });

// ---- output frames: the event holds 5; the algorithm may report up to 20 ----

struct FrameCountCase {
  int32_t reported;
  int32_t delivered;  // 0: no event reaches the queue
};

class FwkOutputFrames : public ::testing::TestWithParam<FrameCountCase> {
 protected:
  void TearDown() override { gForcedNumFrame.store(0); }
};

TEST_P(FwkOutputFrames, AreCutToTheEventOrRefusedPastTheAlgorithmsLimit) {
  const FrameCountCase& c = GetParam();
  FwkRig rig;
  ASSERT_TRUE(rig.up());
  rig.settle();
  // A finger until the tracker reports it.
  bool reported = false;
  for (int i = 0; i < 10 && !reported; ++i) {
    ASSERT_TRUE(rig.frame({synth_finger(5.0, 7.0, 800)}));
    for (const zebEvent& ev : rig.drain()) reported = reported || ev.sTouchEvent.sTouchOutput.frame[0].numTouch > 0;
  }
  ASSERT_TRUE(reported);
  LogCapture log;
  gForcedNumFrame.store(c.reported);
  ASSERT_TRUE(rig.frame({synth_finger(5.0, 7.0, 800)}));
  gForcedNumFrame.store(0);
  const std::vector<zebEvent> events = rig.drain();
  if (c.reported > ZEB_MAX_OUTPUT_FRAMES) {
    EXPECT_TRUE(log.contains("numFrame = " + std::to_string(c.reported) + " => " + std::to_string(c.delivered)))
        << log.dump();
  }
  if (c.delivered > 0) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sTouchEvent.sTouchOutput.numFrame, c.delivered);
  } else {
    EXPECT_TRUE(events.empty()) << "an output without a valid frame reaches no host";
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, FwkOutputFrames,
                         ::testing::Values(FrameCountCase{5, 5}, FrameCountCase{6, 5}, FrameCountCase{20, 5},
                                           FrameCountCase{21, -1}, FrameCountCase{1000, -1}),
                         [](const ::testing::TestParamInfo<FrameCountCase>& i) {
                           return "Reported" + std::to_string(i.param.reported);
                         });

}  // namespace
