// Blob motion classifier (states in blobMotionClassifier.h).
#include "blobMotionClassifier.h"

#include <cmath>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Follows one contact from frame to frame and reports when its box lands, travels far enough or
// leaves. Each call first lets the debounce step settle whether a contact is down, then compares
// that state with the one left by the previous call: a change gives DOWN or UP, an unchanged down
// state gives MOVE or nothing. Both steps share the reference position and time in the context, so
// the velocity has to be computed before a report moves them.
constexpr float kMoveDistancePx = 300.0f;

// Time from `from` to `to` in ms, as the unsigned difference.
float elapsed_ms(uint32_t to, uint32_t from) { return static_cast<float>(to - from); }

// Down decision for this frame; keeps the last detection and the velocity.
void debounce(BlobMotionClassifierCtx* c, const MFD_out* out, uint32_t now) {
  const bool one = out->nFingers == 1;
  if (c->debounceStatus == 0) {
    if (!one) {
      // One bad frame restarts the whole count: nine good frames followed by an empty one need
      // eleven more.
      c->debounceCount = BLOB_MOTION_DEBOUNCE_FRAMES;
    } else if (c->debounceCount > 0) {
      --c->debounceCount;
    } else {
      c->debounceStatus = 1;
      c->debounceCount = 0;
      c->mfdOutLastFrame = *out;
      c->velocity = {0.0f, 0.0f};
    }
    return;
  }
  if (!one) {
    c->debounceStatus = 0;
    c->debounceCount = BLOB_MOTION_DEBOUNCE_FRAMES;
    return;
  }
  c->debounceCount = 0;
  c->mfdOutLastFrame = *out;
  // A clock that has not advanced gives no velocity rather than a division
  // by zero.
  const float dt = elapsed_ms(now, c->prevTime);
  // The reference is the last report, not the last frame: 60 px since a report 20 ms ago gives 3
  // px per ms.
  const MFD_sPos centre = bBoxCenter(out->bb);
  c->velocity = dt > 0.0f ? MFD_sPos{(centre.nX - c->prevCenter.nX) / dt, (centre.nY - c->prevCenter.nY) / dt}
                          : MFD_sPos{0.0f, 0.0f};
}

BlobMotionInfo report(const MFD_out* out, BlobAction action) {
  BlobMotionInfo info{};
  info.numFingers = out->nFingers;
  info.bBox = out->bb;
  info.action = action;
  return info;
}

}  // namespace

MFD_sPos bBoxCenter(const MFD_boundingBox& box) {
  float x = 0.0f, y = 0.0f;
  for (const MFD_sPos& p : box.pts) {
    x += p.nX;
    y += p.nY;
  }
  return {x * 0.25f, y * 0.25f};
}

void* BlobMotionClassifierInit(void) {
  auto* c = static_cast<BlobMotionClassifierCtx*>(MM_MALLOC(sizeof(BlobMotionClassifierCtx)));
  if (c == nullptr) {
    TOUCH_LOG(3, "motionClassifierInit: error allocating memory for context");
    return nullptr;
  }
  std::memset(c, 0, sizeof(*c));
  // A zero count would let the very first frame with one contact pass as a press.
  c->debounceCount = BLOB_MOTION_DEBOUNCE_FRAMES;
  return c;
}

void BlobMotionClassifierDeInit(void* pHdl) {
  if (pHdl == nullptr) return;
  std::memset(pHdl, 0, sizeof(BlobMotionClassifierCtx));
  MM_FREE(pHdl);
}

BlobMotionInfo BlobDetectMotion(void* pClassifierHdl, MFD_out* mfdOut, uint32_t currentTime) {
  BlobMotionInfo none{};
  none.action = AUE_BLOB_ACTION_NONE;
  auto* c = static_cast<BlobMotionClassifierCtx*>(pClassifierHdl);
  if (c == nullptr || mfdOut == nullptr) return none;

  const int32_t before = c->debounceStatus;
  debounce(c, mfdOut, currentTime);
  if (before != c->debounceStatus) {
    TOUCH_LOG(1, "blob motion: %s -> %u contacts -> %s", before ? "down" : "counting",
              static_cast<unsigned>(mfdOut->nFingers), c->debounceStatus ? "down" : "counting");
  }
  if (c->debounceStatus == 1) {
    const MFD_sPos centre = bBoxCenter(mfdOut->bb);
    BlobMotionInfo info = none;
    if (c->isBlobActivePrev == 0) {
      info = report(mfdOut, AUE_BLOB_ACTION_DOWN);
      c->prevTime = currentTime;
      c->prevCenter = centre;
    } else {
      const float dx = std::fabs(centre.nX - c->prevCenter.nX);
      const float dy = std::fabs(centre.nY - c->prevCenter.nY);
      const float moved = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      // Below the threshold the reference stays put, so slow drift adds up: three steps of 120 px
      // in one direction give nothing, nothing, then a MOVE at 360.
      if (moved >= kMoveDistancePx) {
        info = report(mfdOut, AUE_BLOB_ACTION_MOVE);
        c->prevTime = currentTime;
        c->prevCenter = centre;
      }
    }
    c->isBlobActivePrev = 1;
    return info;
  }
  BlobMotionInfo info = none;
  if (c->isBlobActivePrev == 1) {
    info = report(mfdOut, AUE_BLOB_ACTION_UP);
    // Only the time is renewed; the next DOWN sets a new centre before a MOVE is measured from it.
    c->prevTime = currentTime;
  }
  c->isBlobActivePrev = 0;
  return info;
}
