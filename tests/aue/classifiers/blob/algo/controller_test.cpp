// Blob controller: gate, event assembly, history limits and frame size, on
// the virtual clock (19.2 ticks per microsecond).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "blob_fixtures.h"
#include "blobMotionClassifier.h"
#include "failing_alloc.h"
#include "log_capture.h"
#include "nixo.h"

namespace {

// Runs whole frames through the blob controller, from the noise gate over detection and motion to
// gestures, and checks the event record it fills. The Controller fixture ties each frame to a step
// of the virtual clock and marks the record beforehand, so a test can tell a frame that was not
// reported from one reported without an event. Most scenarios start with press(), which needs a
// frame loud enough to open the gate, and then feed moves or quiet frames. The later tests cover
// panel sizes, parameter changes, failed creation and the byte layout of the record.
constexpr uint64_t kTicksPerMs = 19200;
constexpr int16_t kUnwritten = 0x7777;

// One controller on a virtual clock; every frame advances the clock first.
struct Controller {
  // Owns a controller handle and switches the shared host clock to virtual time. The clock is not
  // per object, so only one of these should be alive at a time: the first to be destroyed would
  // turn virtual time off for the other.
  BlobParams params{};
  BlobCtrlCtxHandle h = nullptr;
  // The record is 27596 bytes, so it is kept on the heap.
  std::unique_ptr<BlobEvent> ev = std::make_unique<BlobEvent>();
  int initResult;
  uint32_t nowMs = 100000;

  explicit Controller(uint16_t numTx = BLOB_DEFAULT_HEIGHT, uint16_t numRx = BLOB_DEFAULT_WIDTH) {
    host_clock_use_virtual(true);
    host_clock_set_auto_step(0);
    // The clock starts at nowMs and frame() advances both by the same amount, so event times can
    // be compared with nowMs directly.
    host_clock_set_ticks(nowMs * kTicksPerMs);
    initResult = Aue_Blob_Controller_InitLines(&params, numTx, numRx, &h);
  }
  ~Controller() {
    Aue_Blob_Controller_Deinit(&h);
    host_clock_use_virtual(false);
  }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Runs one frame dtMs after the last; returns the eventType the record
  // got, or kUnwritten when the controller left it alone.
  int16_t frame(std::vector<int16_t>& f, uint32_t dtMs = 16) {
    nowMs += dtMs;
    host_clock_advance_ticks(dtMs * kTicksPerMs);
    // The marker is written before every call, otherwise the type left by the previous frame would
    // look like a fresh result.
    ev->eventType = kUnwritten;
    EXPECT_EQ(Aue_Blob_Controller_Proc(h, f.data(), ev.get()), 0);
    return ev->eventType;
  }
  // Ten frames of debounce and the press; returns the press's eventType.
  int16_t press(std::vector<int16_t>& f, uint32_t dtMs = 16) {
    // The frame that opens the gate already counts as the first of the ten, so the press comes on
    // the eleventh frame whether the gate was closed or open.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(frame(f, dtMs), 0) << i;
    return frame(f, dtMs);
  }
};

std::vector<int16_t> plateau(int16_t value) { return BlobFrame().rect(5, 5, 3, 8, value).v; }

// Compares bytes, so it holds for an exact copy of a box and not for one that is merely close.
bool same_box(const BlobBoundingBox& a, const BlobBoundingBox& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BlobController, GateOpensAboveTheThresholdAndClosesAfterFourQuietFrames) {
  Controller c;
  ASSERT_EQ(c.initResult, 0);
  std::vector<int16_t> atThreshold = plateau(85);
  std::vector<int16_t> loud = plateau(86);
  std::vector<int16_t> quiet(600, 0);

  // 85 does not open the gate, 86 does: the peak has to exceed the threshold.
  EXPECT_EQ(c.frame(atThreshold), kUnwritten);
  EXPECT_FALSE(c.h->bActive);
  // This frame and the six after it are fewer than the eleven a press needs, so the result stays
  // 0.
  EXPECT_EQ(c.frame(loud), 0);
  EXPECT_TRUE(c.h->bActive);
  // At the threshold an open gate stays open and counts no quiet frame.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c.frame(atThreshold), 0);
  EXPECT_EQ(c.h->nLifts, 0);
  // The fourth quiet frame is still processed and gets its 0; it closes the gate, and the frame
  // after it is the first to be left alone.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(c.frame(quiet), 0) << i;
  EXPECT_FALSE(c.h->bActive);
  EXPECT_EQ(c.frame(quiet), kUnwritten);
  // Frames at a closed gate count as well: 1 + 1 + 6 + 4 + 1 = 13.
  EXPECT_EQ(c.h->nNumFrms, 13u);
}

TEST(BlobController, PressLongPressAndLiftGiveTheirEvents) {
  Controller c;
  std::vector<int16_t> finger = finger_frame(9, 14);
  std::vector<int16_t> quiet(600, 0);

  ASSERT_EQ(c.press(finger), AUE_BLOB_EVENT_BOTH);
  const uint32_t downMs = c.nowMs;
  // Refers to the record that each frame rewrites, so the checks below see the newest state; the
  // press box is copied out for that reason.
  const BlobEvent& e = *c.ev;
  EXPECT_EQ(e.motionEvent.action, AUE_BLOB_ACTION_DOWN);
  EXPECT_EQ(e.motionEvent.id, 1);
  EXPECT_EQ(e.motionEvent.tool, 0);
  EXPECT_EQ(e.motionEvent.historySize, 1);
  EXPECT_EQ(e.motionEvent.eventTime, downMs);
  EXPECT_EQ(e.gestureEvent.gestureType, AUE_BLOB_GESTURE_PRESS);
  EXPECT_EQ(e.gestureEvent.toolOrientation, AUE_BLOB_ORIENTATION_VERTICAL);
  EXPECT_EQ(std::memcmp(&e.gestureEvent.downEvent, &e.motionEvent, sizeof(BlobMotionEvent)), 0);
  // The press box is centred on the contact, in pixels.
  const BlobBoundingBox& b = e.motionEvent.bBox[0];
  // A node is 1080 / 20 = 54 pixels wide and 1920 / 30 = 64 high. The contact at column 9, row 14
  // is expected at (9 + 1) * 54 = 540 and (14 + 1) * 64 = 960.
  EXPECT_NEAR((b.upperLeft.x + b.lowerRight.x) / 2, 10 * 54, 3);
  EXPECT_NEAR((b.upperLeft.y + b.lowerRight.y) / 2, 15 * 64, 3);
  EXPECT_NEAR(b.rotation, 90, 0.5);
  const BlobBoundingBox pressBox = b;

  // Held still: the long press comes more than 1000 ms after the press.
  for (uint32_t t = 100; t < 1000; t += 100) EXPECT_EQ(c.frame(finger, 100), 0) << t;
  EXPECT_EQ(c.frame(finger, 100), 0);  // 1000 ms
  EXPECT_EQ(c.frame(finger, 1), AUE_BLOB_EVENT_GESTURE);
  EXPECT_EQ(e.gestureEvent.gestureType, AUE_BLOB_GESTURE_LONG_PRESS);
  EXPECT_EQ(c.frame(finger, 100), 0);

  // The lift is reported at the last box.
  ASSERT_EQ(c.frame(quiet), AUE_BLOB_EVENT_MOTION);
  EXPECT_EQ(e.motionEvent.action, AUE_BLOB_ACTION_UP);
  EXPECT_EQ(e.motionEvent.historySize, 2);
  // The quiet frame has no contact to take a box from, so the last known box is appended a second
  // time.
  EXPECT_TRUE(same_box(e.motionEvent.bBox[1], pressBox));
  EXPECT_EQ(e.motionEvent.eventTime, c.nowMs);
  EXPECT_EQ(e.gestureEvent.gestureType, AUE_BLOB_GESTURE_NONE);
  // latestEvent follows the motion even when no gesture is flagged, while downEvent keeps the
  // state of the press with its single box.
  EXPECT_EQ(std::memcmp(&e.gestureEvent.latestEvent, &e.motionEvent, sizeof(BlobMotionEvent)), 0);
  EXPECT_EQ(e.gestureEvent.downEvent.historySize, 1);
  // The lift was the first quiet frame, so three more use up the four and close the gate.
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(c.frame(quiet), 0) << i;
  EXPECT_EQ(c.frame(quiet), kUnwritten);
}

TEST(BlobController, FastSidewaysMoveOfAVerticalContactIsASwipe) {
  Controller c;
  std::vector<int16_t> right = finger_frame(15, 14);
  // Each step is 6 columns, 6 * 54 = 324 pixels, enough for the motion classifier to report a move
  // at once.
  std::vector<int16_t> middle = finger_frame(9, 14);
  std::vector<int16_t> left = finger_frame(3, 14);
  std::vector<int16_t> quiet(600, 0);
  ASSERT_EQ(c.press(right), AUE_BLOB_EVENT_BOTH);
  EXPECT_EQ(c.frame(middle, 20), AUE_BLOB_EVENT_MOTION);
  EXPECT_EQ(c.ev->motionEvent.action, AUE_BLOB_ACTION_MOVE);
  EXPECT_EQ(c.frame(left, 20), AUE_BLOB_EVENT_MOTION);
  EXPECT_EQ(c.ev->motionEvent.historySize, 3);
  ASSERT_EQ(c.frame(quiet, 20), AUE_BLOB_EVENT_BOTH);
  const BlobGestureEvent& g = c.ev->gestureEvent;
  EXPECT_EQ(g.gestureType, AUE_BLOB_GESTURE_SWIPE);
  EXPECT_EQ(g.toolOrientation, AUE_BLOB_ORIENTATION_VERTICAL);
  // From column 15 to column 3 is 12 columns to the left, 648 pixels in the 60 ms from press to
  // lift.
  EXPECT_NEAR(g.distX, -12 * 54, 6);
  EXPECT_NEAR(g.distY, 0, 6);
  EXPECT_EQ(g.rotation, 0.0f);
}

TEST(BlobController, SlowSidewaysMoveIsNoSwipe) {
  Controller c;
  std::vector<int16_t> right = finger_frame(15, 14);
  std::vector<int16_t> left = finger_frame(3, 14);
  std::vector<int16_t> quiet(600, 0);
  ASSERT_EQ(c.press(right), AUE_BLOB_EVENT_BOTH);
  EXPECT_EQ(c.frame(left, 200), AUE_BLOB_EVENT_MOTION);
  // The time runs to the lift, not to the last move. Up to the move at 200 ms the contact made 3.2
  // pixels per ms, but over the whole 500 ms it is about 1.3.
  ASSERT_EQ(c.frame(quiet, 300), AUE_BLOB_EVENT_MOTION);  // 648 px in 500 ms
  EXPECT_EQ(c.ev->gestureEvent.gestureType, AUE_BLOB_GESTURE_NONE);
}

TEST(BlobController, PressIdWrapsAfter255) {
  Controller c;
  // Sets the last used id by hand; the press adds one, and 256 does not fit in eight bits.
  c.h->blobEvent.motionEvent.id = 255;
  std::vector<int16_t> finger = finger_frame(9, 14);
  ASSERT_EQ(c.press(finger), AUE_BLOB_EVENT_BOTH);
  EXPECT_EQ(c.ev->motionEvent.id, 0);
}

TEST(BlobController, EndlessMovesKeepThePressBoxAndRoomForTheLift) {
  Controller c;
  std::vector<int16_t> a = finger_frame(4, 14);
  std::vector<int16_t> b = finger_frame(10, 14);
  std::vector<int16_t> quiet(600, 0);
  ASSERT_EQ(c.press(a), AUE_BLOB_EVENT_BOTH);
  const BlobBoundingBox pressBox = c.ev->motionEvent.bBox[0];
  for (int i = 1; i <= 300; ++i) {
    // The contact jumps 324 pixels between two places, so every frame is a move and adds a box.
    ASSERT_EQ(c.frame(i % 2 ? b : a), AUE_BLOB_EVENT_MOTION) << i;
    ASSERT_EQ(c.ev->motionEvent.action, AUE_BLOB_ACTION_MOVE);
    // The history grows to 254 at move 253 and then stays there. Later boxes replace the one at
    // index 253, so index 0 still holds the press that the gesture distance is measured from.
    ASSERT_EQ(c.ev->motionEvent.historySize, std::min(1 + i, 254)) << i;
  }
  const BlobMotionEvent& m = c.ev->motionEvent;
  EXPECT_TRUE(same_box(m.bBox[0], pressBox));
  const BlobBoundingBox newest = m.bBox[253];
  // The 300th move went to a; its box is the newest.
  EXPECT_NEAR((newest.upperLeft.x + newest.lowerRight.x) / 2, 5 * 54, 3);
  ASSERT_EQ(c.frame(quiet), AUE_BLOB_EVENT_MOTION);
  EXPECT_EQ(m.action, AUE_BLOB_ACTION_UP);
  // The lift takes the one place the moves leave free, index 254.
  EXPECT_EQ(m.historySize, 255);
  EXPECT_TRUE(same_box(m.bBox[254], newest));
  EXPECT_TRUE(same_box(m.bBox[0], pressBox));
}

TEST(BlobController, ReadsTheEngineFrameOfOtherPanels) {
  // 16 Tx x 28 Rx: 448 values in a buffer of exactly that size.
  Controller c(16, 28);
  ASSERT_EQ(c.initResult, 0);
  EXPECT_EQ(c.params.detectionParams.nWidth, 28);
  EXPECT_EQ(c.params.detectionParams.nHeight, 16);
  std::vector<int16_t> finger = finger_frame(13, 7.5, true, 28, 16);
  ASSERT_EQ(finger.size(), 448u);
  ASSERT_EQ(c.press(finger), AUE_BLOB_EVENT_BOTH);
  const BlobBoundingBox& b = c.ev->motionEvent.bBox[0];
  // 1080 / 28 = 38 and 1920 / 16 = 120 pixels per node.
  EXPECT_NEAR((b.upperLeft.x + b.lowerRight.x) / 2, 14 * 38, 3);
  EXPECT_NEAR((b.upperLeft.y + b.lowerRight.y) / 2, 8.5 * 120, 3);
}

TEST(BlobController, PanelsTheDetectionCannotServeAreRefused) {
  struct Case {
    uint16_t tx, rx;
  };
  // A zero line count gives no panel. 1100 columns on 1080 pixels, or 1921 rows on 1920, would
  // give 0 pixels per node in whole numbers. 300 x 300 is refused even though it still has 3 and
  // 6.
  for (const Case& k : {Case{0, 20}, Case{30, 0}, Case{300, 300}, Case{2, 1100}, Case{1921, 2}}) {
    HeapSnapshot before;
    LogCapture log;
    BlobParams p{};
    BlobCtrlCtxHandle h = nullptr;
    EXPECT_EQ(Aue_Blob_Controller_InitLines(&p, k.tx, k.rx, &h), 2) << k.tx << " x " << k.rx;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(log.count_at_level(3), 1);
    EXPECT_EQ(before.leaked_blocks(), 0);
  }
}

TEST(BlobController, SetParamMovesTheGateButKeepsTheFrame) {
  Controller c;
  BlobParams p = default_blob_params();
  // The size is fixed when the controller is created. If 40 x 40 were taken over, the gate would
  // read 1600 values from buffers of 600.
  p.detectionParams.nWidth = 40;
  p.detectionParams.nHeight = 40;
  p.stateEngineParams.noiseThresh = 500.0f;
  EXPECT_EQ(Aue_Blob_Controller_SetParam(c.h, &p), 0);
  EXPECT_EQ(c.h->sBlobDetectionParams.nWidth, 20);
  EXPECT_EQ(c.h->sBlobDetectionParams.nHeight, 30);
  EXPECT_EQ(c.h->noiseThresh, 500.0f);
  // A 600-value buffer is all the gate reads.
  std::vector<int16_t> f = plateau(400);
  EXPECT_EQ(c.frame(f), kUnwritten);
  f = plateau(501);
  EXPECT_EQ(c.frame(f), 0);
}

TEST(BlobControllerCreate, FailuresReleaseWhatExists) {
  {
    LogCapture log;
    BlobCtrlCtxHandle h = nullptr;
    EXPECT_EQ(Aue_Blob_Controller_Init(nullptr, &h), 2);
    EXPECT_EQ(log.count("Aue_Blob_Controller_Init: params are null", 3), 1);
  }
  HeapSnapshot before;
  int k = 1;
  // Fails the first allocation, then the second and so on, until a run gets through without
  // reaching the one to fail. Each failed run must return an error and leave the handle null.
  for (;; ++k) {
    LogCapture log;
    BlobParams p{};
    BlobCtrlCtxHandle h = nullptr;
    int r;
    bool fired;
    {
      FailNthAlloc fail(k);
      r = Aue_Blob_Controller_Init(&p, &h);
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Aue_Blob_Controller_Deinit(&h), 0);
      EXPECT_EQ(h, nullptr);
      break;
    }
    // Failing to get the context itself gives 4; a failure in something it needs gives 1.
    EXPECT_EQ(r, k == 1 ? 4 : 1) << k;
    EXPECT_EQ(h, nullptr);
    const char* expected = k == 1 ? "Unable to create blob context!" : "failed";
    EXPECT_TRUE(log.contains(expected)) << k << "\n" << log.dump();
  }
  // The loop stops one past the last allocation, so this makes sure at least three failure points
  // were tried.
  EXPECT_GT(k, 3);
  // Taken over all runs together, so a block left behind by any one of them shows up here.
  EXPECT_EQ(before.leaked_blocks(), 0);
  BlobCtrlCtxHandle none = nullptr;
  EXPECT_EQ(Aue_Blob_Controller_Deinit(&none), 0);
}

TEST(BlobEventLayout, RecordsAreLaidOutForTheApplicationProcessor) {
  BlobEvent e{};
  const auto* base = reinterpret_cast<const unsigned char*>(&e);
  EXPECT_EQ(sizeof e, 27596u);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&e.motionEvent) - base, 4);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&e.motionEvent.bBox) - base, 4 + 8);
  // The boxes start at 8 and end at 9188, which is 255 boxes of 36 bytes: four points of two
  // floats and the rotation. That is the history limit of 254 plus the lift. Changing that limit
  // or a field moves everything behind it.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&e.motionEvent.eventTime) - base, 4 + 9188);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&e.gestureEvent) - base, 9196);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&e.gestureEvent.latestEvent) - base, 9196 + 9196);
}

}  // namespace
