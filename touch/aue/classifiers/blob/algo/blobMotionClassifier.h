// Blob motion classifier: turns the detection of each processed frame into
// down, move, up or nothing for one finger-like contact.
//
//   (debounceStatus, isBlobActivePrev)  frame                         result  next
//   (0, 0) counting    one contact, count > 0                         NONE    count - 1
//   (0, 0) counting    no or several contacts                         NONE    count = 10
//   (0, 0) counting    one contact, count = 0                         DOWN    (1, 1)
//   (1, 1) down        one contact, centre moved >= 300 px            MOVE    (1, 1), new reference
//   (1, 1) down        one contact, moved less                        NONE    (1, 1)
//   (1, 1) down        no or several contacts                         UP      (0, 0), count = 10
//
// A press thus needs eleven consecutive frames with one contact.
#pragma once

#include <cstdint>

#include "aueBlobTypes.h"
#include "mfd.h"

struct BlobMotionClassifierCtx {
  uint8_t isBlobActivePrev;
  MFD_sPos prevCenter;  // box centre at the last DOWN or MOVE, px
  uint32_t prevTime;    // ms of the last DOWN, MOVE or UP
  int32_t debounceCount;
  int32_t debounceStatus;  // 0 no contact, 1 contact down
  MFD_out mfdOutLastFrame;
  MFD_sPos velocity;  // px per ms since the last reported position
};

struct BlobMotionInfo {
  uint8_t numFingers;
  MFD_boundingBox bBox;
  BlobAction action;
};

// Frames with one contact needed before a press, after the first.
enum { BLOB_MOTION_DEBOUNCE_FRAMES = 10 };

// The context from the engine heap, or null.
void* BlobMotionClassifierInit(void);
void BlobMotionClassifierDeInit(void* pHdl);
BlobMotionInfo BlobDetectMotion(void* pClassifierHdl, MFD_out* mfdOut, uint32_t currentTime);

// Centre of a box: the mean of its four points.
MFD_sPos bBoxCenter(const MFD_boundingBox& box);
