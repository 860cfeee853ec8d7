// Blob gesture classifier: reads the controller's motion event of the
// current contact and classifies press, long press and swipe.
//
//   action  what happens
//   DOWN    orientation from the press box; PRESS; long press armed, swipe disarmed
//   MOVE    long press disarmed; the first move fixes the direction and arms
//           the swipe when it runs across the tool (vertical tool left/right,
//           horizontal tool up/down); a later other direction or a tool angle
//           that leaves its orientation disarms it
//   UP      SWIPE when armed and press-to-lift speed >= 1800 px/s
//   NONE    LONG_PRESS once when armed and held >= 1001 ms since the last event
#pragma once

#include <cstdint>

#include "aueBlobTypes.h"

typedef uint8_t BlobMoveDirection;
inline constexpr BlobMoveDirection BLOB_DIRECTION_NONE = 0;
inline constexpr BlobMoveDirection BLOB_DIRECTION_UP = 1;
inline constexpr BlobMoveDirection BLOB_DIRECTION_DOWN = 2;
inline constexpr BlobMoveDirection BLOB_DIRECTION_LEFT = 3;
inline constexpr BlobMoveDirection BLOB_DIRECTION_RIGHT = 4;

struct BlobGestureInfo {
  BlobGestureType gestureType;
  BlobToolOrientation toolOrientation;
  float distX;
  float distY;
  float rotation;
};

struct BlobGestureClassifierCtx {
  bool validSwipe;
  BlobMoveDirection swipeDirection;
  bool validLongPress;
  BlobGestureInfo gestureInfo;
  uint32_t downTimeInMs;
};

// The context from the engine heap, or null.
void* BlobGestureClassifierInit(void);
void BlobGestureClassifierDeInit(void* pHdl);
BlobGestureInfo BlobDetectGesture(void* pClassifierHdl, BlobMotionEvent* motionEvent, uint32_t currentTime);

// Box angles in degrees.
bool isVertical(float angle);
bool isHorizontal(float angle);
