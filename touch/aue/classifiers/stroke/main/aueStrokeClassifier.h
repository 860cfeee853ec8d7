// The stroke classifier: between the stroke use case and the recognizer. It
// turns a trajectory into the recognizer's input and the gesture index into a
// symbol id, keeps the free user slots and the disabled symbols, holds the
// detection and training thresholds, binds the host-shared model buffer and
// drives the training of a user symbol.
//
// Free slots (FIFO):  created 0 1 2 3 4 -> binding a buffer: the slots it does
// not hold, ascending -> training takes the oldest, a failed training or a
// deletion puts the slot back at the tail.
#pragma once

#include <cstdint>

#include "VAMTypes.h"
#include "aueStrokeTypes.h"
#include "zeb_pq.h"

// User slots and the symbol ids they map to.
inline constexpr int32_t STROKE_CLASSIFIER_USER_SLOTS = 5;
inline constexpr int32_t STROKE_CLASSIFIER_BLOCK_DEPTH = 40;
inline constexpr int32_t STROKE_CLASSIFIER_TRJ_VALUES = 400;
inline constexpr int32_t STROKE_CLASSIFIER_FLAGS = 14;
// The built-in models a new user symbol's samples are checked against.
extern const uint8_t STROKE_CLASSIFIER_TRAINING_FLAGS[STROKE_CLASSIFIER_FLAGS];
// Training point list: 1080 pairs; the recognizer takes at most 2000 integers.
inline constexpr int32_t STROKE_CLASSIFIER_TRNG_PAIRS = 1080;
inline constexpr int32_t STROKE_CLASSIFIER_TRNG_MAX_VALUES = 2000;

struct StrokeClassifierCtxt {
  PqHandle sFreeSymbolList;   // int32 slots, depth 5, normal heap
  PqHandle sBlockSymbolList;  // int32 symbol ids, depth 40, island heap
  int16_t aGestureTrj[STROKE_CLASSIFIER_TRJ_VALUES];
  FixSetPublicCriteriaParams_Internal sTestFixParams;
  CustomSetPublicCriteriaParams_Internal sTestCustomPublicParams;
  CustomSetPublicCriteriaParams_Internal sTrngCustomPublicParams;
  uint8_t aGestIncluded[STROKE_CLASSIFIER_FLAGS];
};
typedef StrokeClassifierCtxt* StrokeClassifierHandle;

// The classifier's view of AueModelInfo (same layout).
struct StrokeModel {
  uint32_t nModelSize;
  uint32_t nModelCnt;
  void* pModelBuffer;
};

int Aue_Stroke_Classifier_Init(StrokeClassifierHandle* pScHdl, StrokeClassifierParams* pParams);
int Aue_Stroke_Classifier_Set_Params(StrokeClassifierHandle scHdl, StrokeClassifierParams* pParams);
int Aue_Stroke_Classifier_DeInit(StrokeClassifierHandle* pHdl);
int Aue_Stroke_Classifier_Get_Model_Size(StrokeClassifierHandle scHdl, StrokeModel* pModelInfo);
int Aue_Stroke_Classifier_Set_Model_Buffer(StrokeClassifierHandle scHdl, StrokeModel* pModelInfo);
int Aue_Stroke_Classifier_Add_Sym(StrokeClassifierHandle scHdl, void* pTrngData, int* pSymbolId);
int Aue_Stroke_Classifier_Delete_Sym(StrokeClassifierHandle scHdl, int nSymbolId);
int Aue_Stroke_Classifier_Enable_Sym(StrokeClassifierHandle scHdl, int nSymbolId);
int Aue_Stroke_Classifier_Disable_Sym(StrokeClassifierHandle scHdl, int nSymbolId);
int Aue_Stroke_Classifier_Proc(StrokeClassifierHandle scHdl, StrokesTouchTrajectory* pInputTrj, int* nSymbolId);
uint16_t mapToSymbolId(int index);
int symbolValueCompare(void* pCompVal, void* pNode);
int Aue_Stroke_Classifier_Get_Ctxt_Size();
