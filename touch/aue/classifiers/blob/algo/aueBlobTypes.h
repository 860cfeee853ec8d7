// Records of the blob use case: its parameters and the BlobEvent that the
// application processor receives byte for byte from AueGetEvent
// (27596 bytes, little-endian, natural alignment).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mfd.h"

// eventType bits of BlobEvent.
enum {
  AUE_BLOB_EVENT_NONE = 0,
  AUE_BLOB_EVENT_GESTURE = 1,
  AUE_BLOB_EVENT_MOTION = 2,
  AUE_BLOB_EVENT_BOTH = 3,
};

typedef int8_t BlobAction;
inline constexpr BlobAction AUE_BLOB_ACTION_DOWN = 0;
inline constexpr BlobAction AUE_BLOB_ACTION_MOVE = 1;
inline constexpr BlobAction AUE_BLOB_ACTION_UP = 2;
inline constexpr BlobAction AUE_BLOB_ACTION_NONE = 3;

typedef int8_t BlobGestureType;
inline constexpr BlobGestureType AUE_BLOB_GESTURE_SWIPE = 0;
inline constexpr BlobGestureType AUE_BLOB_GESTURE_ROTATE = 1;
inline constexpr BlobGestureType AUE_BLOB_GESTURE_LONG_PRESS = 2;
inline constexpr BlobGestureType AUE_BLOB_GESTURE_PRESS = 3;
inline constexpr BlobGestureType AUE_BLOB_MAX_GESTURES = 4;
inline constexpr BlobGestureType AUE_BLOB_GESTURE_NONE = 5;

typedef int8_t BlobToolOrientation;
inline constexpr BlobToolOrientation AUE_BLOB_ORIENTATION_HORIZONTAL = 0;
inline constexpr BlobToolOrientation AUE_BLOB_ORIENTATION_VERTICAL = 1;
inline constexpr BlobToolOrientation AUE_BLOB_ORIENTATION_OTHER = 2;

// Boxes a contact's history can hold; box 0 is the press box.
enum { AUE_BLOB_MAX_HISTORY = 255 };

struct BlobCoord {
  float x;
  float y;
};

struct BlobBoundingBox {
  BlobCoord upperLeft;
  BlobCoord upperRight;
  BlobCoord lowerLeft;
  BlobCoord lowerRight;
  float rotation;  // degrees
};

struct BlobMotionEvent {
  uint8_t id;  // grows by one at each press-down, wraps at 256
  int16_t tool;
  int16_t action;  // BlobAction
  uint8_t historySize;
  BlobBoundingBox bBox[AUE_BLOB_MAX_HISTORY];  // oldest first
  uint32_t eventTime;                          // ms
};

struct BlobGestureEvent {
  int16_t gestureType;      // BlobGestureType
  int16_t toolOrientation;  // BlobToolOrientation
  BlobMotionEvent downEvent;
  BlobMotionEvent latestEvent;
  float distX;
  float distY;
  float rotation;
};

struct BlobEvent {
  int16_t eventType;
  BlobMotionEvent motionEvent;
  BlobGestureEvent gestureEvent;
};

static_assert(sizeof(BlobCoord) == 8);
static_assert(sizeof(BlobBoundingBox) == 36);
static_assert(offsetof(BlobBoundingBox, upperRight) == 8);
static_assert(offsetof(BlobBoundingBox, lowerLeft) == 16);
static_assert(offsetof(BlobBoundingBox, lowerRight) == 24);
static_assert(offsetof(BlobBoundingBox, rotation) == 32);
static_assert(sizeof(BlobMotionEvent) == 9192);
static_assert(offsetof(BlobMotionEvent, tool) == 2);
static_assert(offsetof(BlobMotionEvent, action) == 4);
static_assert(offsetof(BlobMotionEvent, historySize) == 6);
static_assert(offsetof(BlobMotionEvent, bBox) == 8);
static_assert(offsetof(BlobMotionEvent, eventTime) == 9188);
static_assert(sizeof(BlobGestureEvent) == 18400);
static_assert(offsetof(BlobGestureEvent, toolOrientation) == 2);
static_assert(offsetof(BlobGestureEvent, downEvent) == 4);
static_assert(offsetof(BlobGestureEvent, latestEvent) == 9196);
static_assert(offsetof(BlobGestureEvent, distX) == 18388);
static_assert(offsetof(BlobGestureEvent, distY) == 18392);
static_assert(offsetof(BlobGestureEvent, rotation) == 18396);
static_assert(sizeof(BlobEvent) == 27596);
static_assert(offsetof(BlobEvent, motionEvent) == 4);
static_assert(offsetof(BlobEvent, gestureEvent) == 9196);

// The state engine's parameters: nDirs and angleErr are kept and read by
// nothing; noiseThresh is the controller's activity gate.
struct BlobStateEngineParams {
  int8_t nDirs;
  float angleErr;
  float noiseThresh;
};

// sBlobParams of the engine configuration. No configuration entry fills it:
// the controller writes its built-in values into it at init.
struct BlobParams {
  MFD_Input_sParam detectionParams;
  BlobStateEngineParams stateEngineParams;
};
