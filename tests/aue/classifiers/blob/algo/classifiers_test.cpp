// Motion and gesture classifiers on scripted detections and motion events.
#include <gtest/gtest.h>

#include <cmath>

#include "blobGestureClassifier.h"
#include "blobMotionClassifier.h"

namespace {

// A detection with n contacts whose box is a 100 px square around (x, y).
MFD_out detection(int n, float x = 500, float y = 900, float angle = 90) {
  MFD_out out{};
  out.nFingers = static_cast<uint8_t>(n);
  out.bb.angle = angle;
  // Corner 0 has the smaller x and the larger y. The tests identify a reported box by it, for
  // example 250 for a contact at x = 300.
  out.bb.pts[0] = {x - 50, y + 50};
  out.bb.pts[1] = {x + 50, y + 50};
  out.bb.pts[2] = {x + 50, y - 50};
  out.bb.pts[3] = {x - 50, y - 50};
  return out;
}

// Owns one motion classifier and its clock. Copying is deleted because two copies would release
// the same handle.
struct Motion {
  void* h = BlobMotionClassifierInit();
  uint32_t t = 1000;
  ~Motion() { BlobMotionClassifierDeInit(h); }
  Motion() = default;
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;
  BlobMotionInfo frame(MFD_out out, uint32_t dt = 16) {
    // Time moves before the call, so a dt of 0 presents a new detection at the time of the
    // previous frame.
    t += dt;
    return BlobDetectMotion(h, &out, t);
  }
  // Presses a contact at (x, y): ten frames of debounce and the DOWN.
  void press(float x = 500, float y = 900) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // without a press.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(frame(detection(1, x, y)).action, AUE_BLOB_ACTION_NONE);
    ASSERT_EQ(frame(detection(1, x, y)).action, AUE_BLOB_ACTION_DOWN);
  }
  BlobMotionClassifierCtx* ctx() { return static_cast<BlobMotionClassifierCtx*>(h); }
};

TEST(BlobMotion, PressIsReportedOnTheEleventhFrameInARow) {
  Motion m;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.frame(detection(1)).action, AUE_BLOB_ACTION_NONE);
  EXPECT_EQ(m.frame(detection(0)).action, AUE_BLOB_ACTION_NONE);
  // The empty frame puts the full ten frames back, so the ten contact frames before it count for
  // nothing and the loop below has to wait again.
  EXPECT_EQ(m.ctx()->debounceCount, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m.frame(detection(1)).action, AUE_BLOB_ACTION_NONE) << i;
  // The position changes on the frame that completes the debounce, which shows that the DOWN
  // carries this frame's box, 300 - 50 = 250, and not that of the debounce frames at 500.
  const BlobMotionInfo down = m.frame(detection(1, 300, 700));
  EXPECT_EQ(down.action, AUE_BLOB_ACTION_DOWN);
  EXPECT_EQ(down.numFingers, 1);
  EXPECT_EQ(down.bBox.pts[0].nX, 250.0f);
}

TEST(BlobMotion, SeveralOrNoContactsEndTheContact) {
  // A contact lives only while exactly one finger is detected; a second finger ends it just as an
  // empty frame does.
  for (int n : {0, 2, 3}) {
    SCOPED_TRACE(n);
    Motion m;
    m.press();
    const BlobMotionInfo up = m.frame(detection(n, 10, 20));
    EXPECT_EQ(up.action, AUE_BLOB_ACTION_UP);
    // The lift carries this frame's detection.
    EXPECT_EQ(up.numFingers, n);
    // 10 - 50 = -40, so the box is the one of the ending frame and not the press box, whose corner
    // is at 450.
    EXPECT_EQ(up.bBox.pts[0].nX, -40.0f);
    // The UP is reported once; further empty frames are silent.
    EXPECT_EQ(m.frame(detection(0)).action, AUE_BLOB_ACTION_NONE);
    // The next press debounces again.
    m.press();
  }
}

TEST(BlobMotion, CreepIsReportedOnceItAddsUpTo300Pixels) {
  Motion m;
  m.press(100, 900);
  int moves = 0;
  for (int i = 1; i <= 60; ++i) {
    const BlobMotionInfo r = m.frame(detection(1, 100.0f + 10.0f * i, 900));
    // Distance is taken from the last reported position, not from the previous frame. Frame 29
    // stands at 290 pixels and is silent, frame 30 reaches 300 and is a move, and the count starts
    // again from there until frame 60.
    if (i == 30 || i == 60) {
      EXPECT_EQ(r.action, AUE_BLOB_ACTION_MOVE) << i;
      EXPECT_EQ(r.bBox.pts[0].nX, 50.0f + 10.0f * i);
    } else {
      EXPECT_EQ(r.action, AUE_BLOB_ACTION_NONE) << i;
    }
    moves += r.action == AUE_BLOB_ACTION_MOVE;
  }
  EXPECT_EQ(moves, 2);
}

TEST(BlobMotion, VelocityIsZeroWhenTheClockHasNotAdvanced) {
  Motion m;
  m.press(100, 900);
  // Exactly 300 pixels from the press, so it is a move even with no time elapsed.
  EXPECT_EQ(m.frame(detection(1, 400, 900), 0).action, AUE_BLOB_ACTION_MOVE);
  EXPECT_EQ(m.frame(detection(1, 420, 900), 0).action, AUE_BLOB_ACTION_NONE);
  // With an elapsed time of 0 there is nothing to divide by, so the velocity is set to 0 and not
  // to infinity.
  EXPECT_EQ(m.ctx()->velocity.nX, 0.0f);
  EXPECT_EQ(m.ctx()->velocity.nY, 0.0f);
  m.frame(detection(1, 440, 900), 20);
  // The 40 pixels run from the last reported move at 400 to 440. Measured from the previous frame
  // at 420 the result would be 1.
  EXPECT_FLOAT_EQ(m.ctx()->velocity.nX, 2.0f);  // 40 px in 20 ms
}

// ---- gestures ----

BlobBoundingBox box(float x, float y, float angle) {
  BlobBoundingBox b{};
  b.upperLeft = {x - 100, y + 200};
  b.upperRight = {x + 100, y + 200};
  b.lowerRight = {x + 100, y - 200};
  b.lowerLeft = {x - 100, y - 200};
  // The angle is only stored; the corners are not turned by it, so a case can vary angle and
  // position independently.
  b.rotation = angle;
  return b;
}

// Keeps a motion event the way the controller does and feeds it to the
// gesture classifier.
struct Gesture {
  // Keeps one event across calls, as the box history has to grow from press to lift. Calls must
  // begin with down(), since move() and up() build on the history it starts.
  void* h = BlobGestureClassifierInit();
  BlobMotionEvent ev{};
  ~Gesture() { BlobGestureClassifierDeInit(h); }
  Gesture() = default;
  Gesture(const Gesture&) = delete;
  Gesture& operator=(const Gesture&) = delete;
  BlobGestureInfo run(BlobAction action, uint32_t t) {
    ev.action = action;
    // A frame without motion keeps the time of the last real event, while the classifier gets the
    // current time as its own argument.
    if (action != AUE_BLOB_ACTION_NONE) ev.eventTime = t;
    return BlobDetectGesture(h, &ev, t);
  }
  BlobGestureInfo down(float x, float y, float angle, uint32_t t) {
    ev.bBox[0] = box(x, y, angle);
    ev.historySize = 1;
    return run(AUE_BLOB_ACTION_DOWN, t);
  }
  BlobGestureInfo move(float x, float y, float angle, uint32_t t) {
    ev.bBox[ev.historySize++] = box(x, y, angle);
    return run(AUE_BLOB_ACTION_MOVE, t);
  }
  BlobGestureInfo up(uint32_t t) {
    // Lifts where the last box was. This needs at least one box in the history, or the index would
    // be -1.
    ev.bBox[ev.historySize] = ev.bBox[ev.historySize - 1];
    ++ev.historySize;
    return run(AUE_BLOB_ACTION_UP, t);
  }
  BlobGestureInfo none(uint32_t t) { return run(AUE_BLOB_ACTION_NONE, t); }
};

TEST(BlobGesture, OrientationBandsAreTwentyDegreesWide) {
  struct Case {
    float angle;
    BlobToolOrientation orientation;
  };
  // The bands reach 20 degrees to either side, ends included: 70 to 110 is vertical, and up to 20
  // or from 160 is horizontal. 69.9 and 21 fall just outside. The press itself is reported at
  // every angle.
  const Case cases[] = {{90, AUE_BLOB_ORIENTATION_VERTICAL},    {70, AUE_BLOB_ORIENTATION_VERTICAL},
                        {110, AUE_BLOB_ORIENTATION_VERTICAL},   {69.9f, AUE_BLOB_ORIENTATION_OTHER},
                        {160, AUE_BLOB_ORIENTATION_HORIZONTAL}, {20, AUE_BLOB_ORIENTATION_HORIZONTAL},
                        {0, AUE_BLOB_ORIENTATION_HORIZONTAL},   {21, AUE_BLOB_ORIENTATION_OTHER},
                        {45, AUE_BLOB_ORIENTATION_OTHER}};
  for (const Case& k : cases) {
    Gesture g;
    const BlobGestureInfo r = g.down(500, 900, k.angle, 0);
    EXPECT_EQ(r.gestureType, AUE_BLOB_GESTURE_PRESS) << k.angle;
    EXPECT_EQ(r.toolOrientation, k.orientation) << k.angle;
  }
}

TEST(BlobGesture, FastMoveAcrossTheToolIsASwipe) {
  struct Case {
    const char* name;
    float angle;
    float dx, dy;  // per move, two moves
    uint32_t liftMs;
    BlobGestureType type;
  };
  // Two moves of 400 make 800 pixels, which is 4 pixels per ms over 200 ms but 1.6 over 500 ms.
  // The travel must also run across the tool: along x for a vertical one, along y for a horizontal
  // one. A lift at the press time has no duration and so no speed.
  const Case cases[] = {
      {"vertical tool toward smaller x in 200 ms", 90, -400, 0, 200, AUE_BLOB_GESTURE_SWIPE},
      {"vertical tool toward larger x", 90, 400, 0, 200, AUE_BLOB_GESTURE_SWIPE},
      {"horizontal tool down", 0, 0, 400, 200, AUE_BLOB_GESTURE_SWIPE},
      {"same travel in 500 ms", 90, -400, 0, 500, AUE_BLOB_GESTURE_NONE},
      {"horizontal tool sideways", 0, -400, 0, 200, AUE_BLOB_GESTURE_NONE},
      {"vertical tool up", 90, 0, -400, 200, AUE_BLOB_GESTURE_NONE},
      {"lift at the press time", 90, -400, 0, 0, AUE_BLOB_GESTURE_NONE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Gesture g;
    g.down(1000, 900, k.angle, 5000);
    // No swipe is reported while the contact moves; the decision falls at the lift.
    EXPECT_EQ(g.move(1000 + k.dx, 900 + k.dy, k.angle, 5000 + k.liftMs / 2).gestureType, AUE_BLOB_GESTURE_NONE);
    g.move(1000 + 2 * k.dx, 900 + 2 * k.dy, k.angle, 5000 + k.liftMs);
    const BlobGestureInfo r = g.up(5000 + k.liftMs);
    EXPECT_EQ(r.gestureType, k.type);
    if (k.type == AUE_BLOB_GESTURE_SWIPE) {
      // The distance covers both moves, from the press box to the last one. The angle is the same
      // throughout, so the rotation is 0.
      EXPECT_FLOAT_EQ(r.distX, 2 * k.dx);
      EXPECT_FLOAT_EQ(r.distY, 2 * k.dy);
      EXPECT_EQ(r.rotation, 0.0f);
    }
  }
}

TEST(BlobGesture, TurnOrTiltDisarmsTheSwipe) {
  {
    SCOPED_TRACE("turn");
    Gesture g;
    g.down(1000, 900, 90, 0);
    g.move(600, 900, 90, 50);   // toward smaller x
    // The x travel is 400 pixels in 100 ms, the same 4 pixels per ms as a swipe above, so it is
    // the change of direction that rules it out.
    g.move(600, 500, 90, 100);  // toward smaller y
    EXPECT_EQ(g.up(100).gestureType, AUE_BLOB_GESTURE_NONE);
  }
  {
    SCOPED_TRACE("tilt");
    Gesture g;
    g.down(1000, 900, 90, 0);
    const BlobGestureInfo r = g.move(600, 900, 45, 50);
    EXPECT_EQ(r.toolOrientation, AUE_BLOB_ORIENTATION_OTHER);
    // The tool is vertical again and has covered 800 pixels in 100 ms, yet one tilted frame is
    // enough to rule out the swipe for the rest of the contact.
    g.move(200, 900, 90, 100);
    EXPECT_EQ(g.up(100).gestureType, AUE_BLOB_GESTURE_NONE);
  }
}

TEST(BlobGesture, StillContactIsALongPressOnceAfterOneSecond) {
  Gesture g;
  g.down(500, 900, 90, 2000);
  EXPECT_EQ(g.none(2500).gestureType, AUE_BLOB_GESTURE_NONE);
  // Exactly 1000 ms after the press is still too early; the hold has to be longer than that.
  EXPECT_EQ(g.none(3000).gestureType, AUE_BLOB_GESTURE_NONE);
  const BlobGestureInfo r = g.none(3001);
  EXPECT_EQ(r.gestureType, AUE_BLOB_GESTURE_LONG_PRESS);
  EXPECT_EQ(r.toolOrientation, AUE_BLOB_ORIENTATION_VERTICAL);
  EXPECT_EQ(g.none(4000).gestureType, AUE_BLOB_GESTURE_NONE);
  // The lift after a long press carries no gesture of its own.
  EXPECT_EQ(g.up(4100).gestureType, AUE_BLOB_GESTURE_NONE);
}

TEST(BlobGesture, MoveDisarmsTheLongPress) {
  Gesture g;
  g.down(500, 900, 90, 0);
  // This moves 400 pixels along the vertical tool, so it is no swipe either; the 4900 quiet ms
  // that follow do not bring the long press back.
  g.move(500, 1300, 90, 100);
  EXPECT_EQ(g.none(5000).gestureType, AUE_BLOB_GESTURE_NONE);
}

}  // namespace
