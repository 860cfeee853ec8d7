// Detection-side operations of the model store. The buffer is host memory that
// survives restarts of the engine: a slot index is checked before use and a
// stroke count read from the buffer bounds nothing without a clamp.
#include <cstring>

#include "manager.h"
#include "vsl.h"

void Manager::Init() {}

void Manager::SetModelPtr(TrainedModelType* p) { m_pTrainedModelSets = p; }

TrainedModelType* Manager::slotBuffer(int32_t nModelID, const char* op) {
  if (nModelID < 0 || nModelID >= VAM_NUM_USER_SLOTS) {
    TOUCH_LOG(3, "%s: bad slot %d", op, static_cast<int>(nModelID));
    return nullptr;
  }
  return m_pTrainedModelSets;
}

int32_t Manager::IsGestDefined(int32_t nModelID) {
  TrainedModelType* buf = slotBuffer(nModelID, "Manager::IsGestDefined");
  if (buf == nullptr) return 0;  // no buffer yet: only built-in symbols exist
  return buf->vDefinedSymbols[nModelID];
}

void Manager::GetHMMModel(int32_t nModelID, HMMParamSetFLOAT& out) {
  TrainedModelType* buf = slotBuffer(nModelID, "Manager::GetHMMModel");
  if (buf == nullptr) return;
  std::memcpy(&out, &buf->vTrainedHMMModel[nModelID], sizeof(out));
}

void Manager::GetARCModel(int32_t nModelID, CustGestVarContainer& out) {
  TrainedModelType* buf = slotBuffer(nModelID, "Manager::GetARCModel");
  if (buf == nullptr) return;
  const CustGestVarContainer& src = buf->vTrainedVAMModel[nModelID];
  const int32_t strokes = src.nNumStrokes;  // read once: the host may rewrite it
  if (strokes > 1) {
    const int32_t n = strokes < VAM_MAX_STROKES ? strokes : VAM_MAX_STROKES;
    for (int32_t k = 0; k < n; ++k) {
      out.aTrainedStrokeAngles[k] = src.aTrainedStrokeAngles[k];
      out.aTrainedTrajLength[k] = src.aTrainedTrajLength[k];
      out.aTrainedRelPos[k] = src.aTrainedRelPos[k];
      out.aTrainedStrokeSeq[k] = src.aTrainedStrokeSeq[k];
    }
  } else {
    out.aTrainedTrajLength[0] = src.aTrainedTrajLength[0];
  }
  out.GestID = src.GestID;
  out.nNumStrokes = strokes;
  out.fTotalTrajLength = src.fTotalTrajLength;
}

void Manager::ResetModel(int32_t nModelID, bool CommitToFile) {
  (void)CommitToFile;
  TrainedModelType* buf = slotBuffer(nModelID, "Manager::ResetModel");
  if (buf == nullptr) return;
  std::memset(&buf->vTrainedHMMModel[nModelID], 0, sizeof(HMMParamSetFLOAT));
  CustGestVarContainer& vam = buf->vTrainedVAMModel[nModelID];
  vam.GestID = 0;
  vam.nNumStrokes = 0;
  vam.fTotalTrajLength = 0.0f;
  std::memset(vam.aTrainedStrokeAngles, 0, sizeof(vam.aTrainedStrokeAngles));
  std::memset(vam.aTrainedTrajLength, 0, sizeof(vam.aTrainedTrajLength));
  buf->vDefinedSymbols[nModelID] = 0;
}
