// The use-case decision: which use cases a frame job runs.
#include "aueInf.h"

int AueUcDecisionMaker(AueHandle aueHdl, bool* bRunUc) {
  const uint16_t bits = aueHdl->sInputData.nFrameDataBitMap;
  if ((bits & (ZEB_FRAME_DATA_TOUCH_REPORT | ZEB_FRAME_DATA_DOUBLE_TAP | ZEB_FRAME_DATA_STROKES)) != 0)
    bRunUc[AUE_UC_STROKE] = true;
  if ((bits & ZEB_FRAME_DATA_BASELINED) != 0) bRunUc[AUE_UC_BLOB] = true;
  // Only an active use case with a context runs.
  for (int uc = 0; uc < AUE_UC_MAXUSERCASES; ++uc)
    if (aueHdl->mUcState[uc] == UC_STATE_IDLE || aueHdl->mUcHdl[uc] == nullptr) bRunUc[uc] = false;
  return 0;
}
