// The stroke use case through the client library only: the real framework on
// the fake AFE delivers touch frames to the engine's callback, the stroke use
// case detects a double tap, and the host fetches it with AUE_GetEvent
// together with the record of its model buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "aueInf.h"
#include "fwk_rig.h"
#include "remote_framework.h"
#include "remote_stroke.h"
#include "vornic_touch_client.h"
#include "vt_handles.h"

namespace {

class RemoteStroke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vtc_open("vornic_touch", &mh), 0);
    pkt = reference_packet();
    ASSERT_FALSE(pkt.empty());
    Vornic_Touch_ZEB_OPEN_PARAMS op{};
    ASSERT_EQ(vtc_ZEB_OpenSys(mh, &op, &zeb), 0);
    rig.h = static_cast<zebHandle>(VtHandle_Get(VT_HANDLE_ZEB, zeb));
    ASSERT_NE(rig.h, nullptr);
    uint32_t bitmap = 0;
    ASSERT_EQ(vtc_ZEB_SetParams(mh, zeb, pkt.data(), static_cast<int>(pkt.size()), &bitmap), 0);
    Vornic_Touch_ZEB_INIT_PARAMS ip{};
    ASSERT_EQ(vtc_ZEB_Init(mh, zeb, &ip), 0);
    ASSERT_EQ(vtc_ZEB_Start(mh, zeb), 0);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(rig.frame({}));
    drain();
  }
  void TearDown() override {
    remote_stroke_close(mh, aue, stroke);
    if (zeb != 0) {
      remote_framework_down(mh, zeb);
      rig.h = nullptr;
    }
    EXPECT_EQ(vtc_close(mh), 0);
    EXPECT_EQ(VtHandle_LiveCount(), 0u);
  }

  // Touch events nobody reads would fill the framework's queue.
  void drain() {
    while (rig.queued_events() > 0) {
      Vornic_Touch_ZEB_EVENT ev{};
      Vornic_Touch_ZEB_LOG_INFO li{};
      if (vtc_ZEB_GetTouchEvent(mh, zeb, &ev, &li) != 0) break;
    }
  }
  // One frame, taken by the engine thread before the next comes (a frame
  // that finds the engine's queue full is dropped).
  void frame(const std::vector<SynthBlob>& blobs) {
    ASSERT_TRUE(rig.frame(blobs));
    drain();
    AueHandle a = static_cast<AueHandle>(VtHandle_Get(VT_HANDLE_AUE, aue));
    if (a == nullptr) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      MM_CriticalSection_Enter(a->mLock);
      const uint32_t queued = a->nFrameRingCount;
      MM_CriticalSection_Leave(a->mLock);
      if (queued == 0) return;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the engine thread took no frame";
      std::this_thread::yield();
    }
  }
  bool strokeEventWaiting() const { return remote_stroke_event_waiting(aue); }

  FwkRig rig;
  remote_handle64 mh = 0;
  Vornic_Touch_ZEB_HANDLE zeb = 0;
  Vornic_Touch_AUE_HANDLE aue = 0;
  Vornic_Touch_AUE_CS_HANDLE stroke = 0;
  std::vector<uint8_t> pkt;
};

TEST_F(RemoteStroke, ADoubleTapOfTouchReportsComesWithTheModelBufferOnlyIntoAWholeStrokeEventBuffer) {
  std::vector<uint8_t> model;
  uint64_t addr = 0;
  ASSERT_NO_FATAL_FAILURE(remote_stroke_start(mh, zeb, {16, 28}, pkt, aue, stroke, model, addr));
  // The real stroke use case binds the host-shared buffer: its DSP address
  // becomes memory only through the remote heap, never by a cast.
  ASSERT_NE(addr, 0u);

  // Two short touches at one spot (67 ms of 120 Hz frames), each followed by
  // 133 ms of lifted frames, until the use case posts its event.
  for (int tap = 0; tap < 2; ++tap) {
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(frame({synth_finger(5.0, 7.0, 800)}));
    for (int i = 0; i < 16 && !strokeEventWaiting(); ++i) ASSERT_NO_FATAL_FAILURE(frame({}));
  }
  for (int i = 0; i < 120 && !strokeEventWaiting(); ++i) ASSERT_NO_FATAL_FAILURE(frame({}));
  ASSERT_TRUE(strokeEventWaiting());

  std::vector<uint8_t> ev(sizeof(StrokeEvent), 0xA5);
  ASSERT_EQ(ev.size(), 2948u);
  uint32_t uc = 99;
  Vornic_Touch_AUE_BUFFER_INFO bi{0xFFFF, 0xFFFF};
  EXPECT_EQ(vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_STROKE, &uc, ev.data(), 2947, &bi), 1);
  EXPECT_EQ(uc, 99u);
  EXPECT_EQ(bi.nBufferSize, 0xFFFFu);
  EXPECT_TRUE(strokeEventWaiting()) << "a refused fetch leaves the event for the next";

  ASSERT_EQ(vtc_AUE_GetEvent(mh, aue, Vornic_TOUCH_AUE_UC_STROKE, &uc, ev.data(), 2948, &bi), 0);
  EXPECT_EQ(uc, static_cast<uint32_t>(Vornic_TOUCH_AUE_UC_STROKE));
  int32_t sym = 0, strokes = 0;
  std::memcpy(&sym, ev.data(), 4);
  std::memcpy(&strokes, ev.data() + 4, 4);
  EXPECT_EQ(sym, STROKE_SYMBOL_ID_DOUBLE_TAP);
  EXPECT_EQ(strokes, 2);
  EXPECT_EQ(bi.nBufferAppsAddr, addr);
  EXPECT_EQ(bi.nBufferSize, 8192u);
  EXPECT_FALSE(strokeEventWaiting());
  ASSERT_EQ(vtc_AUE_UcStopDetect(mh, stroke), 0);
}

}  // namespace
