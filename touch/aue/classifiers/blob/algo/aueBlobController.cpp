// Blob controller (gate in aueBlobController.h).
#include "aueBlobController.h"

#include <cstring>

#include "blobGestureClassifier.h"
#include "blobMotionClassifier.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Runs one touch frame at a time through blob detection, motion classification and gesture
// classification, and hands the caller one combined event. An activity gate on the frame maximum
// decides whether that chain runs at all. The context keeps a BlobEvent across frames: the motion
// step extends its box history, the gesture step then reads that history, and only the event type
// is cleared for each processed or skipped frame. Creation builds the three parts in turn and
// gives out the handle only once all of them exist.
constexpr uint16_t kQuietFramesToClose = 4;
// The newest box a MOVE may write: index 254 stays free for the lift.
constexpr uint8_t kMaxMoveHistory = AUE_BLOB_MAX_HISTORY - 1;

// Takes the whole detection block, frame size included, so a caller that must keep the created
// size has to put it back afterwards.
void copy_params(BlobCtrlCtx* c, const BlobParams* p) {
  c->sBlobDetectionParams = p->detectionParams;
  c->nDirs = static_cast<uint8_t>(p->stateEngineParams.nDirs);
  c->angleErr = p->stateEngineParams.angleErr;
  c->noiseThresh = p->stateEngineParams.noiseThresh;
}

// Corners arrive in the order upper left, upper right, lower right, lower left, while
// BlobBoundingBox declares lowerLeft before lowerRight; assigning by name keeps the two orders
// apart.
BlobBoundingBox boundingBoxAdapter(const MFD_boundingBox& b) {
  BlobBoundingBox out;
  out.upperLeft = {b.pts[0].nX, b.pts[0].nY};
  out.upperRight = {b.pts[1].nX, b.pts[1].nY};
  out.lowerRight = {b.pts[2].nX, b.pts[2].nY};
  out.lowerLeft = {b.pts[3].nX, b.pts[3].nY};
  out.rotation = b.angle;
  return out;
}

// Works on the event kept in the context, so the history grows from press to lift across calls.
// Event bits are only added here; Proc clears them at the start of a frame.
void generateBlobMotionEvent(BlobEvent* e, const BlobMotionInfo& info, uint32_t now) {
  BlobMotionEvent& m = e->motionEvent;
  switch (info.action) {
    case AUE_BLOB_ACTION_DOWN:
      m.tool = 0;
      e->eventType |= AUE_BLOB_EVENT_MOTION;
      // The context starts zeroed, so the first press carries id 1.
      ++m.id;
      m.bBox[0] = boundingBoxAdapter(info.bBox);
      m.historySize = 1;
      m.action = AUE_BLOB_ACTION_DOWN;
      m.eventTime = now;
      // Stays as it is until the next press, so later gesture events still carry the press beside
      // the latest motion.
      e->gestureEvent.downEvent = m;
      e->gestureEvent.latestEvent = m;
      break;
    case AUE_BLOB_ACTION_MOVE:
      // Once the history is full but for the lift's box, a move replaces the
      // newest box: box 0 stays the press box and the lift still fits.
      if (m.historySize < kMaxMoveHistory) {
        // The last append goes to index 253 and makes the size 254. Later moves overwrite 253, and
        // the lift then takes index 254 and size 255.
        m.bBox[m.historySize] = boundingBoxAdapter(info.bBox);
        ++m.historySize;
      } else {
        m.bBox[kMaxMoveHistory - 1] = boundingBoxAdapter(info.bBox);
      }
      m.action = AUE_BLOB_ACTION_MOVE;
      m.eventTime = now;
      e->eventType |= AUE_BLOB_EVENT_MOTION;
      e->gestureEvent.latestEvent = m;
      break;
    case AUE_BLOB_ACTION_UP:
      e->eventType |= AUE_BLOB_EVENT_MOTION;
      m.eventTime = now;
      m.action = AUE_BLOB_ACTION_UP;
      // Makes room for the lift's box: a press lifted without a move goes from size 1 to 2, and
      // box 1 becomes a copy of box 0.
      if (m.historySize < AUE_BLOB_MAX_HISTORY) ++m.historySize;
      if (m.historySize >= 2) {
        // The lift is reported at the last seen position.
        m.bBox[m.historySize - 1] = m.bBox[m.historySize - 2];
        e->gestureEvent.latestEvent = m;
      } else {
        TOUCH_LOG(3, "generateBlobMotionEvent: history size is less than 2 after an up event. something went wrong.");
      }
      break;
    // Only the action changes. eventTime must keep the time of the last real motion, because the
    // gesture classifier measures a long press from it.
    default: m.action = AUE_BLOB_ACTION_NONE; break;
  }
}

// Adds the gesture bit to whatever the motion step set: a swipe found on a lift gives 2 | 1 = 3,
// while a long press on a frame without motion gives 1. Distances are cleared first and filled for
// a swipe only.
void generateBlobGestureEvent(BlobEvent* e, const BlobGestureInfo& info) {
  BlobGestureEvent& g = e->gestureEvent;
  g.toolOrientation = AUE_BLOB_ORIENTATION_OTHER;
  g.distX = g.distY = g.rotation = 0.0f;
  g.gestureType = info.gestureType;
  switch (info.gestureType) {
    case AUE_BLOB_GESTURE_SWIPE:
      g.toolOrientation = info.toolOrientation;
      g.distX = info.distX;
      g.distY = info.distY;
      e->eventType |= AUE_BLOB_EVENT_GESTURE;
      break;
    case AUE_BLOB_GESTURE_LONG_PRESS:
    case AUE_BLOB_GESTURE_PRESS:
      g.toolOrientation = info.toolOrientation;
      e->eventType |= AUE_BLOB_EVENT_GESTURE;
      break;
    // Types without a case above, AUE_BLOB_GESTURE_ROTATE among them, are reported as no gesture.
    default: g.gestureType = AUE_BLOB_GESTURE_NONE; break;
  }
}

// Milliseconds of the performance timer, wrapping at 32 bits.
uint32_t time_stamp_ms() {
  const double ms = static_cast<double>(VSL_perf_get_time_us()) / 1000.0;
  // Goes through 64 bits because converting a double too large for uint32_t directly is undefined,
  // whereas narrowing an unsigned integer wraps.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// Also used on a partly built context, whose remaining handles are still zero from the memset at
// creation. The context goes last because the handles are read from it.
void release_parts(BlobCtrlCtx* c) {
  MFD_Release(c->pBlobDetectionHdl);
  BlobGestureClassifierDeInit(c->pBlobGestureClassifierHdl);
  BlobMotionClassifierDeInit(c->pBlobMotionClassifierHdl);
  MM_FREE(c);
}

}  // namespace

const char* BlobAction_to_str(int action) {
  switch (action) {
    case AUE_BLOB_ACTION_DOWN: return "DOWN";
    case AUE_BLOB_ACTION_MOVE: return "MOVE";
    case AUE_BLOB_ACTION_UP: return "UP";
    case AUE_BLOB_ACTION_NONE: return "NONE";
    default: return "?";
  }
}

const char* BlobGestureType_to_str(int type) {
  switch (type) {
    case AUE_BLOB_GESTURE_SWIPE: return "SWIPE";
    case AUE_BLOB_GESTURE_ROTATE: return "ROTATE";
    case AUE_BLOB_GESTURE_LONG_PRESS: return "LONG_PRESS";
    case AUE_BLOB_GESTURE_PRESS: return "PRESS";
    case AUE_BLOB_GESTURE_NONE: return "NONE";
    default: return "?";
  }
}

const char* BlobToolOrientation_to_str(int orientation) {
  switch (orientation) {
    case AUE_BLOB_ORIENTATION_HORIZONTAL: return "HORIZONTAL";
    case AUE_BLOB_ORIENTATION_VERTICAL: return "VERTICAL";
    case AUE_BLOB_ORIENTATION_OTHER: return "OTHER";
    default: return "?";
  }
}

void useDefaultParams(BlobParams* p) {
  MFD_Input_sParam& d = p->detectionParams;
  d.nWidth = BLOB_DEFAULT_WIDTH;
  d.nHeight = BLOB_DEFAULT_HEIGHT;
  d.nSensorWidthInMm = 4.085f;
  d.nSensorHeightInMm = 3.48f;
  d.nNoiseLvl = 85;
  d.nMaxFingerNumber = 3;
  d.nMinValFactorPercentage = 40;
  d.nNumGreyLevels = 32;
  d.nFingerLengthWidthRatio = 10.0f / 7.0f;
  d.nFingerAreaMM2 = 280;
  d.nMinBlobLengthMM = 5.0f;
  d.nMaxBlobWidthMM = 30.0f;
  d.nBlobSearchWidth = 7.5f;
  d.nProjBlobLength = 15.0f;
  d.bSmallerSecond = 0;
  d.bAngleCorrection = 0;
  p->stateEngineParams.nDirs = 2;
  p->stateEngineParams.angleErr = 20.0f;
  p->stateEngineParams.noiseThresh = 85.0f;
}

// Overwrites *pBlobParams with the built-in values and the given frame size; other settings have
// to follow through SetParam. Returns 2 for bad arguments or an unsupported frame, 4 when the
// context cannot be allocated and 1 when a part cannot be created. *ppHdl is written on success
// only.
int Aue_Blob_Controller_InitLines(BlobParams* pBlobParams, uint16_t numTxLine, uint16_t numRxLine,
                                  BlobCtrlCtxHandle* ppHdl) {
  if (pBlobParams == nullptr || ppHdl == nullptr) {
    TOUCH_LOG(3, "Aue_Blob_Controller_Init: params are null");
    return 2;
  }
  // One row of the frame runs along the Rx lines.
  if (MFD_CheckFrameSize(numRxLine, numTxLine) != 0) {
    TOUCH_LOG(3, "Aue_Blob_Controller_Init: no blob detection on %u x %u lines", static_cast<unsigned>(numTxLine),
              static_cast<unsigned>(numRxLine));
    return 2;
  }
  auto* c = static_cast<BlobCtrlCtx*>(MM_MALLOC(sizeof(BlobCtrlCtx)));
  if (c == nullptr) {
    TOUCH_LOG(3, "Aue_Blob_Controller_Init: Unable to create blob context!");
    return 4;
  }
  // Gives a closed gate, an empty history and zero handles, which release_parts relies on if a
  // later step fails.
  std::memset(c, 0, sizeof(*c));
  useDefaultParams(pBlobParams);
  pBlobParams->detectionParams.nWidth = numRxLine;
  pBlobParams->detectionParams.nHeight = numTxLine;
  copy_params(c, pBlobParams);

  c->pBlobDetectionHdl = MFD_Initialize(&c->sBlobDetectionParams);
  if (c->pBlobDetectionHdl == 0) {
    TOUCH_LOG(3, "Aue_Blob_Controller_Init: Create blob detection context failed");
    release_parts(c);
    return 1;
  }
  c->pBlobMotionClassifierHdl = BlobMotionClassifierInit();
  if (c->pBlobMotionClassifierHdl == nullptr) {
    TOUCH_LOG(3, "Aue_Blob_Controller_Init: Create blob motion classifier context failed");
    release_parts(c);
    return 1;
  }
  c->pBlobGestureClassifierHdl = BlobGestureClassifierInit();
  if (c->pBlobGestureClassifierHdl == nullptr) {
    TOUCH_LOG(3, "Aue_Blob_Controller_Init: Create blob gesture classifier context failed");
    release_parts(c);
    return 1;
  }
  *ppHdl = c;
  return 0;
}

int Aue_Blob_Controller_Init(BlobParams* pBlobParams, BlobCtrlCtxHandle* ppHdl) {
  // Rows come first: 30 Tx lines of 20 Rx values each.
  return Aue_Blob_Controller_InitLines(pBlobParams, BLOB_DEFAULT_HEIGHT, BLOB_DEFAULT_WIDTH, ppHdl);
}

// A different frame size is logged and ignored, while the other values are still taken. A new
// noiseThresh applies from the next processed frame.
int Aue_Blob_Controller_SetParam(BlobCtrlCtxHandle pHdl, BlobParams* params) {
  if (pHdl == nullptr || params == nullptr) return 0;
  // The gate reads the frame the detection was created for, never more.
  const uint16_t w = pHdl->sBlobDetectionParams.nWidth;
  const uint16_t h = pHdl->sBlobDetectionParams.nHeight;
  if (params->detectionParams.nWidth != w || params->detectionParams.nHeight != h) {
    TOUCH_LOG(3, "Aue_Blob_Controller_SetParam: frame stays %u x %u", static_cast<unsigned>(w),
              static_cast<unsigned>(h));
  }
  copy_params(pHdl, params);
  pHdl->sBlobDetectionParams.nWidth = w;
  pHdl->sBlobDetectionParams.nHeight = h;
  return 0;
}

int Aue_Blob_Controller_Deinit(BlobCtrlCtxHandle* pHdl) {
  if (pHdl == nullptr || *pHdl == nullptr) return 0;
  release_parts(*pHdl);
  *pHdl = nullptr;
  return 0;
}

int Aue_Blob_Controller_Proc(BlobCtrlCtxHandle pHdl, int16_t* pInput, BlobEvent* pEvent) {
  if (pHdl == nullptr || pInput == nullptr || pEvent == nullptr) return 0;
  BlobCtrlCtx* c = pHdl;
  const uint32_t now = time_stamp_ms();
  c->blobEvent.eventType = AUE_BLOB_EVENT_NONE;

  const uint16_t count = static_cast<uint16_t>(c->sBlobDetectionParams.nWidth * c->sBlobDetectionParams.nHeight);
  // Starting at the lowest int16_t gives a frame of only negative values its true maximum.
  int16_t maxS = -32768;
  for (uint16_t i = 0; i < count; ++i) maxS = pInput[i] > maxS ? pInput[i] : maxS;
  const float maxF = static_cast<float>(maxS);
  if (maxF > c->noiseThresh) {
    c->nLifts = 0;
    c->bActive = true;
  } else if (!c->bActive) {
    // With the gate closed nothing is written to *pEvent, so it keeps what the caller had in it.
    ++c->nNumFrms;
    return 0;
  }

  MFD_Output_sFingerInfo fingers{};
  MFD_out mfdOut{};
  MFD_ProcessFrm(c->pBlobDetectionHdl, &fingers, &mfdOut, pInput);
  const BlobMotionInfo motion = BlobDetectMotion(c->pBlobMotionClassifierHdl, &mfdOut, now);
  // Must precede the gesture step, which reads the action and box history stored here.
  generateBlobMotionEvent(&c->blobEvent, motion, now);
  const BlobGestureInfo gesture = BlobDetectGesture(c->pBlobGestureClassifierHdl, &c->blobEvent.motionEvent, now);
  generateBlobGestureEvent(&c->blobEvent, gesture);

  if (c->blobEvent.eventType != AUE_BLOB_EVENT_NONE) {
    // The full record is copied only when there is something to report; otherwise just eventType
    // is written and the rest of *pEvent is left alone.
    std::memcpy(pEvent, &c->blobEvent, sizeof(BlobEvent));
  } else {
    pEvent->eventType = AUE_BLOB_EVENT_NONE;
  }

  // Quiet frames still went through the chain above, the closing one included. With a threshold of
  // 85 and maxima 120, 60, 60, 60, 60, the last 60 is processed and closes the gate, and another
  // 60 returns early. A maximum of exactly 85 neither counts nor restarts the count.
  if (c->bActive && c->noiseThresh > maxF) {
    if (++c->nLifts >= kQuietFramesToClose) c->bActive = false;
  }
  ++c->nNumFrms;
  return 0;
}
