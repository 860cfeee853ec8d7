// The blob use case through the whole engine: baselined frames handed over by
// the framework's callback path (turned upside down there), the engine
// thread's frame job, the blob controller, and AueGetEvent for use case 2 --
// byte for byte what the controller itself gives for the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "aueBlob.h"
#include "aue_rig.h"
#include "failing_alloc.h"
#include "log_capture.h"
#include "nixo.h"
#include "tests/aue/classifiers/blob/algo/blob_fixtures.h"

using namespace std::chrono_literals;

namespace {

// 19200 ticks per millisecond is a 19.2 MHz clock; a frame step of 16 ms is 307200 ticks.
constexpr uint64_t kTicksPerMs = 19200;
constexpr int kTx = BLOB_DEFAULT_HEIGHT;  // 30 Tx lines
constexpr int kRx = BLOB_DEFAULT_WIDTH;   // 20 Rx lines

// Row r is taken from row kTx - 1 - r, so row 0 comes from row 29, and the order within a row
// stays. The frame must hold kTx * kRx = 600 values.
std::vector<int16_t> upside_down(const std::vector<int16_t>& f) {
  std::vector<int16_t> out(f.size());
  for (int r = 0; r < kTx; ++r) std::copy_n(f.begin() + (kTx - 1 - r) * kRx, kRx, out.begin() + r * kRx);
  return out;
}

// Runs two blob controllers side by side on one virtual clock: the engine's own, fed through the
// framework callback, and a second one called directly. The second supplies the expected event, so
// both must see the same frames at the same times.
class BlobRoad : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.open());
    AueParam p{kTx, kRx, 0, 0};
    ASSERT_EQ(AueInit(rig.h, &p), 0);
    blob = rig.ucInit(AUE_UC_BLOB);
    ASSERT_NE(blob, nullptr);
    ASSERT_EQ(AueUcStartDetect(blob), 0);
    // The clock stands still from here on (the packet parse busy-waits).
    host_clock_use_virtual(true);
    // With no automatic step, time moves only when frame() advances it, which makes event times
    // predictable.
    host_clock_set_auto_step(0);
    host_clock_set_ticks(100000 * kTicksPerMs);
    BlobParams params{};
    ASSERT_EQ(Aue_Blob_Controller_InitLines(&params, kTx, kRx, &direct), 0);
  }
  void TearDown() override {
    Aue_Blob_Controller_Deinit(&direct);
    // The clock switch outlives the test. The rig is destroyed after TearDown, so the engine shuts
    // down on the real clock.
    host_clock_use_virtual(false);
  }
  uint32_t engineFrames() {
    // The engine thread advances this count while the test runs, so it is read under the engine's
    // lock.
    MM_CriticalSection_Enter(rig.h->mLock);
    const uint32_t n = reinterpret_cast<BlobCtx*>(rig.h->mUcHdl[AUE_UC_BLOB])->pBlobCtrlCtxHdl->nNumFrms;
    MM_CriticalSection_Leave(rig.h->mLock);
    return n;
  }
  // One frame `ms` after the last, through the engine and through the
  // controller directly; the eventType the controller gave (-1: none).
  int frame(const std::vector<int16_t>& f, uint64_t ms = 16) {
    host_clock_advance_ticks(ms * kTicksPerMs);
    // Read before the frame is handed over; read afterwards, the count might already include it
    // and the wait would never be met.
    const uint32_t before = engineFrames();
    // The callback path turns the buffer it is given upside down, so it gets a copy and f stays as
    // the test built it.
    std::vector<int16_t> delta = f;
    EXPECT_EQ(rig.fwk.frame(ZEB_FRAME_DATA_TOUCH_FRAME, delta.data(), kTx, kRx), ZEB_S_SUCCESS);
    // The engine has to finish with this frame before the test goes on, since the next call moves
    // the clock both controllers read.
    EXPECT_TRUE(wait_until([&] { return engineFrames() == before + 1; }));
    std::vector<int16_t> flipped = upside_down(f);
    // Preset so that a returned 0 is known to come from the controller for this frame and not from
    // an earlier one.
    expected->eventType = -1;
    EXPECT_EQ(Aue_Blob_Controller_Proc(direct, flipped.data(), expected.get()), 0);
    return expected->eventType;
  }
  // The next event of use case 2, raw.
  std::vector<uint8_t> fetch() {
    // The filler makes bytes that AueGetEvent does not write show up in the comparison with the
    // expected event.
    std::vector<uint8_t> bytes(sizeof(BlobEvent), 0xA5);
    int uc = -1;
    // The time limit turns a missing event into a failure instead of a hang.
    EXPECT_EQ(run_within(2000ms, [&] { return AueGetEvent(rig.h, AUE_UC_BLOB, &uc, bytes.data()); }), 0);
    EXPECT_EQ(uc, AUE_UC_BLOB);
    return bytes;
  }
  int16_t i16(const std::vector<uint8_t>& b, size_t off) {
    // Copied out byte by byte, so the offset need not be aligned.
    int16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
  }

  AueRig rig;
  AueUcHandle blob = nullptr;
  BlobCtrlCtxHandle direct = nullptr;
  std::unique_ptr<BlobEvent> expected = std::make_unique<BlobEvent>();
};

TEST_F(BlobRoad, PressAndLiftReachAueGetEventByteForByte) {
  std::vector<int16_t> finger = finger_frame(9, 14);
  std::vector<int16_t> quiet(kTx * kRx, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(frame(finger), 0) << i;
  ASSERT_EQ(frame(finger), AUE_BLOB_EVENT_BOTH);
  // Events are fetched and compared before the next frame, because frame() overwrites the expected
  // event.
  std::vector<uint8_t> press = fetch();
  EXPECT_EQ(std::memcmp(press.data(), expected.get(), sizeof(BlobEvent)), 0);
  EXPECT_EQ(i16(press, 0), AUE_BLOB_EVENT_BOTH);
  EXPECT_EQ(press[4], 1) << "motion event at 4: press id 1";
  EXPECT_EQ(i16(press, 4 + 4), AUE_BLOB_ACTION_DOWN);
  EXPECT_EQ(i16(press, 9196), AUE_BLOB_GESTURE_PRESS) << "gesture event at 9196";
  uint32_t eventTime;
  std::memcpy(&eventTime, press.data() + 4 + 9188, 4);
  // The clock starts at 100000 ms and the press comes with the eleventh frame of 16 ms, so the
  // time is 100176. It sits at offset 4 + 9188 = 9192, right before the gesture event.
  EXPECT_EQ(eventTime, 100000u + 11 * 16);

  ASSERT_EQ(frame(quiet), AUE_BLOB_EVENT_MOTION);
  std::vector<uint8_t> lift = fetch();
  EXPECT_EQ(std::memcmp(lift.data(), expected.get(), sizeof(BlobEvent)), 0);
  EXPECT_EQ(i16(lift, 4 + 4), AUE_BLOB_ACTION_UP);
  EXPECT_EQ(lift[4 + 6], 2) << "history of press and lift";
}

TEST_F(BlobRoad, LongPressReachesAueGetEventByteForByte) {
  std::vector<int16_t> finger = finger_frame(9, 14);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(frame(finger), 0) << i;
  ASSERT_EQ(frame(finger), AUE_BLOB_EVENT_BOTH);
  // Takes the press out first, so that the next fetch returns the long press.
  fetch();
  // Held still: nothing until more than 1000 ms after the press.
  for (int t = 100; t <= 1000; t += 100) ASSERT_EQ(frame(finger, 100), 0) << t;
  // Ten steps of 100 ms reach exactly 1000 ms without an event; one more millisecond passes the
  // limit.
  ASSERT_EQ(frame(finger, 1), AUE_BLOB_EVENT_GESTURE);
  std::vector<uint8_t> hold = fetch();
  EXPECT_EQ(std::memcmp(hold.data(), expected.get(), sizeof(BlobEvent)), 0);
  EXPECT_EQ(i16(hold, 9196), AUE_BLOB_GESTURE_LONG_PRESS);
}

// The finger moves from 15 over 9 to 3 in steps of 20 ms. The moves give motion events alone, and
// the swipe comes with the lift, in one event with the UP action.
TEST_F(BlobRoad, SwipeReachesAueGetEventByteForByte) {
  std::vector<int16_t> right = finger_frame(15, 14);
  std::vector<int16_t> middle = finger_frame(9, 14);
  std::vector<int16_t> left = finger_frame(3, 14);
  std::vector<int16_t> quiet(kTx * kRx, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(frame(right), 0) << i;
  ASSERT_EQ(frame(right), AUE_BLOB_EVENT_BOTH);
  fetch();
  ASSERT_EQ(frame(middle, 20), AUE_BLOB_EVENT_MOTION);
  fetch();
  ASSERT_EQ(frame(left, 20), AUE_BLOB_EVENT_MOTION);
  fetch();
  ASSERT_EQ(frame(quiet, 20), AUE_BLOB_EVENT_BOTH);
  std::vector<uint8_t> swipe = fetch();
  EXPECT_EQ(std::memcmp(swipe.data(), expected.get(), sizeof(BlobEvent)), 0);
  EXPECT_EQ(i16(swipe, 4 + 4), AUE_BLOB_ACTION_UP);
  EXPECT_EQ(i16(swipe, 9196), AUE_BLOB_GESTURE_SWIPE);
  EXPECT_EQ(expected->gestureEvent.gestureType, AUE_BLOB_GESTURE_SWIPE);
}

TEST(BlobUseCase, PanelsTheDetectionCannotServeAreRefusedAtInit) {
  AueRig rig;
  ASSERT_TRUE(rig.open());
  AueParam p{2000, 20, 0, 0};
  // The engine itself accepts 2000 lines; the refusal comes from the blob use case, which must
  // leave neither the caller's handle nor the engine's table entry set.
  ASSERT_EQ(AueInit(rig.h, &p), 0);
  AueUcHandle blob = nullptr;
  LogCapture log;
  EXPECT_EQ(AueUcInit(AUE_UC_BLOB, rig.h, &rig.pkt, &blob), AUE_EFAIL);
  EXPECT_TRUE(log.contains("blobInit: init blob controller context failed")) << log.dump();
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(rig.h->mUcHdl[AUE_UC_BLOB], nullptr);
}

TEST(BlobUseCase, SetParamKeepsTheFrameAndInitFailuresLeakNothing) {
  FakeFwk fwk;
  HeapSnapshot before;
  {
    AueRig rig;
    ASSERT_TRUE(rig.open());
    AueParam p{kTx, kRx, 0, 0};
    ASSERT_EQ(AueInit(rig.h, &p), 0);
    AueUcHandle blob = rig.ucInit(AUE_UC_BLOB);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(AueUcSetParam(blob, &rig.pkt), 0);
    BlobCtrlCtxHandle c = reinterpret_cast<BlobCtx*>(blob)->pBlobCtrlCtxHdl;
    EXPECT_EQ(c->sBlobDetectionParams.nWidth, kRx);
    EXPECT_EQ(c->sBlobDetectionParams.nHeight, kTx);
    EXPECT_EQ(AueUcDeInit(blob), 0);
    // Every allocation of the use case's init failing in turn.
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      HeapSnapshot s;
      int r;
      bool fired;
      {
        // The scope ends before the checks, so allocations made by the test framework cannot be
        // the ones that fail.
        FailNthAlloc fail(k);
        r = AueUcInit(AUE_UC_BLOB, rig.h, &rig.pkt, &blob);
        fired = fail.fired();
      }
      if (!fired) {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(AueUcDeInit(blob), 0);
        EXPECT_EQ(s.leaked_blocks(), 0);
        break;
      }
      EXPECT_EQ(r, AUE_EFAIL);
      EXPECT_EQ(s.leaked_blocks(), 0);
    }
  }
  EXPECT_EQ(before.leaked_blocks(), 0);
}

}  // namespace
