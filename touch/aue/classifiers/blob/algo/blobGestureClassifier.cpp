// Blob gesture classifier (transitions in blobGestureClassifier.h).
#include "blobGestureClassifier.h"

#include <cmath>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Derives press, long press and swipe from the sequence of motion events of one contact. A press
// records the time and tool orientation and arms the long press; moves disarm it and decide
// whether the path may still be a swipe; the lift checks the speed, and frames without motion let
// the long press ripen. This state lives in the context between calls, while the gesture type is
// cleared on each call, so a gesture is reported on one frame only.
constexpr float kOrientationToleranceDeg = 20.0f;
constexpr float kSwipeSpeedPxPerS = 1800.0f;
// Compared with >=, so in whole milliseconds the hold must last longer than one second.
constexpr uint32_t kLongPressMs = 1001;

// The midpoint of one diagonal is the centre of a rectangle at any rotation.
BlobCoord bBoxFindCenter(const BlobBoundingBox& b) {
  return {(b.upperLeft.x + b.lowerRight.x) * 0.5f, (b.upperLeft.y + b.lowerRight.y) * 0.5f};
}

// The ranges do not overlap: vertical is 70 to 110 degrees, horizontal is -20 to 20 or 160 to 200,
// so 45 is OTHER.
BlobToolOrientation orientation_of(float angle) {
  if (isVertical(angle)) return AUE_BLOB_ORIENTATION_VERTICAL;
  if (isHorizontal(angle)) return AUE_BLOB_ORIENTATION_HORIZONTAL;
  return AUE_BLOB_ORIENTATION_OTHER;
}

void on_down(BlobGestureClassifierCtx* c, const BlobMotionEvent* ev, uint32_t now) {
  BlobGestureInfo& g = c->gestureInfo;
  g.toolOrientation =
      ev->historySize > 0 ? orientation_of(ev->bBox[ev->historySize - 1].rotation) : AUE_BLOB_ORIENTATION_OTHER;
  g.gestureType = AUE_BLOB_GESTURE_PRESS;
  g.distX = g.distY = g.rotation = 0.0f;
  c->downTimeInMs = now;
  c->validLongPress = true;
  c->validSwipe = false;
  c->swipeDirection = BLOB_DIRECTION_NONE;
}

void on_move(BlobGestureClassifierCtx* c, const BlobMotionEvent* ev) {
  c->validLongPress = false;
  const int h = ev->historySize;
  if (h < 2) return;  // no previous box to compare with
  const BlobCoord p = bBoxFindCenter(ev->bBox[h - 2]);
  const BlobCoord q = bBoxFindCenter(ev->bBox[h - 1]);
  // Previous minus newest: a growing x gives a negative dX and counts as LEFT. Below, only the
  // axis and whether the direction stays the same matter, so the sign convention does not affect
  // the result.
  const float dX = p.x - q.x;
  const float dY = p.y - q.y;
  BlobMoveDirection dir;
  if (std::fabs(dX) > std::fabs(dY)) {
    dir = dX >= 0.0f ? BLOB_DIRECTION_RIGHT : BLOB_DIRECTION_LEFT;
  } else {
    dir = dY >= 0.0f ? BLOB_DIRECTION_UP : BLOB_DIRECTION_DOWN;
  }
  BlobGestureInfo& g = c->gestureInfo;
  const bool sideways = dir == BLOB_DIRECTION_LEFT || dir == BLOB_DIRECTION_RIGHT;
  // The first move alone can validate a swipe, and it must run across the tool: sideways for a
  // vertical one, up or down for a horizontal one. Once a turn clears validSwipe, it stays false
  // until the next press.
  if (c->swipeDirection == BLOB_DIRECTION_NONE) {
    if ((g.toolOrientation == AUE_BLOB_ORIENTATION_VERTICAL && sideways) ||
        (g.toolOrientation == AUE_BLOB_ORIENTATION_HORIZONTAL && !sideways)) {
      c->validSwipe = true;
    }
    c->swipeDirection = dir;
  } else if (dir != c->swipeDirection) {
    c->validSwipe = false;
  }
  const float angle = ev->bBox[h - 1].rotation;
  if ((g.toolOrientation == AUE_BLOB_ORIENTATION_HORIZONTAL && !isHorizontal(angle)) ||
      (g.toolOrientation == AUE_BLOB_ORIENTATION_VERTICAL && !isVertical(angle))) {
    // OTHER lasts until the next press, even if the tool turns back.
    g.toolOrientation = AUE_BLOB_ORIENTATION_OTHER;
    c->validSwipe = false;
  }
}

void on_up(BlobGestureClassifierCtx* c, const BlobMotionEvent* ev, uint32_t now) {
  c->validLongPress = false;
  if (!c->validSwipe || ev->historySize == 0) return;
  const BlobCoord f = bBoxFindCenter(ev->bBox[0]);
  // The controller repeats the last seen box for the lift, so the distance ends there while the
  // time runs to the lift.
  const BlobCoord l = bBoxFindCenter(ev->bBox[ev->historySize - 1]);
  const float sx = l.x - f.x;
  const float sy = l.y - f.y;
  const float d = static_cast<float>(std::sqrt(static_cast<double>(sx) * sx + static_cast<double>(sy) * sy));
  // A clock that has not advanced since the press gives no speed, not an
  // infinite one.
  const float dt = static_cast<float>(now - c->downTimeInMs);
  // Pixels per millisecond times 1000: 200 pixels in 100 ms is 2000 and passes, 150 pixels is 1500
  // and does not.
  const float speed = dt > 0.0f ? d / dt * 1000.0f : 0.0f;
  if (speed >= kSwipeSpeedPxPerS) {
    BlobGestureInfo& g = c->gestureInfo;
    g.gestureType = AUE_BLOB_GESTURE_SWIPE;
    g.distX = sx;
    g.distY = sy;
    g.rotation = 0.0f;
  }
}

void on_none(BlobGestureClassifierCtx* c, const BlobMotionEvent* ev, uint32_t now) {
  // eventTime is still that of the press, since moves and lifts clear validLongPress. A press at
  // 5000 fires at 6001, not at 6000, and clearing the flag prevents a repeat.
  if (c->validLongPress && now - ev->eventTime >= kLongPressMs) {
    c->gestureInfo.gestureType = AUE_BLOB_GESTURE_LONG_PRESS;
    c->validLongPress = false;
  }
}

}  // namespace

bool isVertical(float angle) { return std::fabs(angle - 90.0f) <= kOrientationToleranceDeg; }

bool isHorizontal(float angle) {
  return std::fabs(angle) <= kOrientationToleranceDeg || std::fabs(angle - 180.0f) <= kOrientationToleranceDeg;
}

void* BlobGestureClassifierInit(void) {
  auto* c = static_cast<BlobGestureClassifierCtx*>(MM_MALLOC(sizeof(BlobGestureClassifierCtx)));
  if (c == nullptr) {
    TOUCH_LOG(3, "gestureClassifierInit: error allocating memory for context");
    return nullptr;
  }
  std::memset(c, 0, sizeof(*c));
  return c;
}

void BlobGestureClassifierDeInit(void* pHdl) {
  // Null is accepted because the controller releases contexts whose classifier was not created.
  if (pHdl == nullptr) return;
  std::memset(pHdl, 0, sizeof(BlobGestureClassifierCtx));
  MM_FREE(pHdl);
}

BlobGestureInfo BlobDetectGesture(void* pClassifierHdl, BlobMotionEvent* motionEvent, uint32_t currentTime) {
  auto* c = static_cast<BlobGestureClassifierCtx*>(pClassifierHdl);
  if (c == nullptr || motionEvent == nullptr) {
    BlobGestureInfo none{};
    none.gestureType = AUE_BLOB_GESTURE_NONE;
    none.toolOrientation = AUE_BLOB_ORIENTATION_OTHER;
    return none;
  }
  // Only the type is reset; toolOrientation must survive from the press for on_move to compare
  // against.
  c->gestureInfo.gestureType = AUE_BLOB_GESTURE_NONE;
  switch (motionEvent->action) {
    case AUE_BLOB_ACTION_DOWN: on_down(c, motionEvent, currentTime); break;
    case AUE_BLOB_ACTION_MOVE: on_move(c, motionEvent); break;
    case AUE_BLOB_ACTION_UP: on_up(c, motionEvent, currentTime); break;
    default: on_none(c, motionEvent, currentTime); break;
  }
  return c->gestureInfo;
}
