// Training-side operations of the model store: writing a trained slot and
// clearing every slot. Big-image code.
#include <cfloat>
#include <cmath>

#include "manager.h"

namespace {

// Nearest single-precision value; NaN and infinities pass, finite values
// beyond the float range become its ends instead of an undefined conversion.
float toSingle(double v) {
  // The test leaves NaN and infinities to the plain cast, which carries them over unchanged. A
  // finite 1e39 lies above FLT_MAX and is stored as FLT_MAX, and -1e39 as -FLT_MAX.
  if (std::isfinite(v)) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
  }
  return static_cast<float>(v);
}

}  // namespace

// Narrows the trained double tables into the slot's float tables one value at a time. A bad slot,
// a missing buffer or a null input returns with the slot untouched.
void Manager::SetHMMModel(int32_t nModelID, HMMParamSet* pHMMParamMatrices) {
  TrainedModelType* buf = slotBuffer(nModelID, "Manager::SetHMMModel");
  if (buf == nullptr || pHMMParamMatrices == nullptr) return;
  const HMMParamSet& in = *pHMMParamMatrices;
  HMMParamSetFLOAT& out = buf->vTrainedHMMModel[nModelID];
  for (int32_t i = 0; i < VAM_NUM_STATES; ++i) {
    out.vPrior[i] = toSingle(in.vPrior[i]);
    for (int32_t j = 0; j < VAM_NUM_STATES; ++j) out.mTransMat[i][j] = toSingle(in.mTransMat[i][j]);
  }
  for (int32_t m = 0; m < VAM_NUM_CODE_VECTORS; ++m) {
    for (int32_t j = 0; j < VAM_NUM_STATES; ++j) out.mSObsMat[m][j] = toSingle(in.mSObsMat[m][j]);
  }
  for (int32_t k = 0; k < VAM_NUM_STATES; ++k) out.vectMinMedians[k] = in.vectMinMedians[k];
  for (int32_t k = 0; k < VAM_NUM_PATH_CENTROIDS; ++k) {
    out.vfPathCentroids[k][0] = in.vfPathCentroids[k][0];
    out.vfPathCentroids[k][1] = in.vfPathCentroids[k][1];
  }
  // Set last, so this call does not mark the slot defined before its tables are filled.
  buf->vDefinedSymbols[nModelID] = 1;
}

// Leaves the defined mark alone: storing this part by itself does not make IsGestDefined report
// the slot.
void Manager::SetARCModel(int32_t nModelID, CustGestVarContainer& TrainedVAMModel) {
  TrainedModelType* buf = slotBuffer(nModelID, "Manager::SetARCModel");
  if (buf == nullptr) return;
  const CustGestVarContainer& model = TrainedVAMModel;
  CustGestVarContainer& slot = buf->vTrainedVAMModel[nModelID];
  // With several strokes the per-stroke arrays are copied up to VAM_MAX_STROKES; with one or none
  // just the first length is, and the slot's other entries keep their old contents.
  if (model.nNumStrokes > 1) {
    const int32_t n = model.nNumStrokes < VAM_MAX_STROKES ? model.nNumStrokes : VAM_MAX_STROKES;
    for (int32_t k = 0; k < n; ++k) {
      slot.aTrainedStrokeAngles[k] = model.aTrainedStrokeAngles[k];
      slot.aTrainedTrajLength[k] = model.aTrainedTrajLength[k];
      slot.aTrainedRelPos[k] = model.aTrainedRelPos[k];
      slot.aTrainedStrokeSeq[k] = model.aTrainedStrokeSeq[k];
    }
  } else {
    slot.aTrainedTrajLength[0] = model.aTrainedTrajLength[0];
  }
  // The identifier comes from the slot index, whatever the passed model holds.
  slot.GestID = nModelID;
  // The count is stored unclamped, so a reader must bound its loop as GetARCModel does.
  slot.nNumStrokes = model.nNumStrokes;
  slot.fTotalTrajLength = model.fTotalTrajLength;
}

void Manager::ResetAllModels(bool CommitToFile) {
  (void)CommitToFile;
  // Each pass clears one slot's models and its defined mark; without a buffer the passes change
  // nothing.
  for (int32_t i = 0; i < VAM_NUM_USER_SLOTS; ++i) ResetModel(i, false);
}
