// The model store: the recognizer's only way to the host-shared
// trained-model buffer. The buffer is host memory kept across restarts, so
// every slot index is checked and no value read from it indexes anything
// unchecked.
#pragma once

#include <cstdint>

#include "HMMTrain.h"
#include "VAMTypes.h"

class Manager {
 public:
  void Init();
  void SetModelPtr(TrainedModelType* p);
  // 0 with no buffer set or for a slot outside 0 to 4.
  int32_t IsGestDefined(int32_t nModelID);
  void GetHMMModel(int32_t nModelID, HMMParamSetFLOAT& out);
  void GetARCModel(int32_t nModelID, CustGestVarContainer& out);
  void ResetModel(int32_t nModelID, bool CommitToFile);
  // Training side: store a trained slot. SetHMMModel marks the slot defined.
  void SetHMMModel(int32_t nModelID, HMMParamSet* pHMMParamMatrices);
  void SetARCModel(int32_t nModelID, CustGestVarContainer& TrainedVAMModel);
  void ResetAllModels(bool CommitToFile);

  TrainedModelType* m_pTrainedModelSets;

 private:
  TrainedModelType* slotBuffer(int32_t nModelID, const char* op);
};
