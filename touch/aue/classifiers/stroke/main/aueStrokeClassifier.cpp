// Big-image side of the stroke classifier: creation, parameters, the model
// buffer, user-symbol training and symbol management. Runs in the engine
// thread's command processing.
#include <cstring>

#include "VAMWrapper.h"
#include "aueStrokeClassifier.h"
#include "mmOSAL.h"
#include "vammem.h"
#include "vsl.h"

namespace {

// A user symbol id is kUserBase plus its slot, so the five slots answer to 513 to 517.
constexpr int32_t kUserBase = STROKE_SYMBOL_ID_USER_DEFINED_1;   // 513, slot 0
// The ids 518 to 532 belong to the user range but have no slot behind them. Disabling one of them
// is refused.
constexpr int32_t kUserLast = STROKE_SYMBOL_ID_USER_DEFINED_20;  // 532
constexpr int32_t kModelSize = static_cast<int32_t>(sizeof(TrainedModelType));
constexpr int32_t kCoordMax = 32767;

// One per process and owned by the host: it is bound by Set_Model_Buffer, forgotten by Init and
// DeInit, and not freed here. While it is null no symbol can be trained.
TrainedModelType* pModelBuf = nullptr;

// The manager lives inside the recognizer's working memory, so its address is looked up at each
// use and is null when that memory is absent.
Manager* store() {
  sVammemHeap* heap = vammem_get();
  return heap != nullptr ? &heap->manager_instance : nullptr;
}

// Missing working memory reads as "not defined", so deletion and disabling refuse the symbol
// instead of reaching for the manager.
int32_t isDefined(int32_t slot) {
  Manager* m = store();
  return m != nullptr ? m->IsGestDefined(slot) : 0;
}

// The parameter record and the recognizer use different types, so the thresholds are copied array
// by array, one entry per user slot. The detection set and the training set both pass through
// here.
void copyPublic(const StrokeCustomSetPublicCriteriaParams& in, CustomSetPublicCriteriaParams_Internal& out) {
  for (int32_t u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
    out.vCustomSingle_DistMax[u] = in.vCustomSingle_DistMax[u];
    out.vCustomSingle_PathThresh[u] = in.vCustomSingle_PathThresh[u];
    out.vCustomSingle_FlexibilityVar[u] = in.vCustomSingle_FlexibilityVar[u];
    out.vCustomMulti_DistMax[u] = in.vCustomMulti_DistMax[u];
    out.vCustomMulti_PathThresh[u] = in.vCustomMulti_PathThresh[u];
    out.vCustomMulti_FlexibilityVar[u] = in.vCustomMulti_FlexibilityVar[u];
  }
}

// The flags say which lists exist, so that Init can unwind from any step: neither, then the free
// list, and both in DeInit. Each list goes back through the free function that matches its
// creation. The working memory is released as well, so call this only after vammem_alloc has
// succeeded.
void freeContext(StrokeClassifierCtxt* c, bool freeList, bool blockList) {
  if (freeList) PQ_Free(&c->sFreeSymbolList);
  if (blockList) PQ_Free_tImg(&c->sBlockSymbolList);
  MM_free_timg(c, __FILE__, __LINE__);
  vammem_free();
}

// Checks one training sample and counts the integers it adds to the list:
// per stroke its points and a separator, then the end pair.
int sampleValues(const StrokesTouchTrajectory& t, int32_t& values) {
  if (t.nNumStrokes < 0 || t.nNumStrokes > AUE_STROKE_MAX_STROKES) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - bad stroke count %d", static_cast<int>(t.nNumStrokes));
    return AUE_EBADPARAM;
  }
  int32_t points = 0;
  for (int32_t k = 0; k < t.nNumStrokes; ++k) {
    const int32_t len = t.aStrokeLen[k];
    if (len < 0 || len > AUE_STROKE_MAX_POINTS - points) {
      TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - bad stroke length %d", static_cast<int>(len));
      return AUE_EBADPARAM;
    }
    points += len;
  }
  // The strokes are stored back to back, so one pass over the summed lengths covers the points of
  // all strokes.
  for (int32_t i = 0; i < points; ++i) {
    const StrokeTouchPoint& p = t.aTouchPt[i];
    // A negative coordinate would read as a marker.
    if (p.x < 0 || p.x > kCoordMax || p.y < 0 || p.y > kCoordMax) {
      TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - bad point (%d, %d)", static_cast<int>(p.x), static_cast<int>(p.y));
      return AUE_EBADPARAM;
    }
  }
  // Each point, separator and end marker is a pair of integers. Strokes of 3 and 2 points give 2 x
  // (5 + 2 + 1) = 16. The sum is added to what earlier samples needed, and a refused sample adds
  // nothing.
  values += 2 * (points + t.nNumStrokes + 1);
  return AUE_SUCCESS;
}

}  // namespace

// Built-in models the training's conflict check considers, by the first
// model of each symbol (models 9 to 11 follow 6 to 8): all but the V.
const uint8_t STROKE_CLASSIFIER_TRAINING_FLAGS[STROKE_CLASSIFIER_FLAGS] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0};

int Aue_Stroke_Classifier_Get_Ctxt_Size() { return static_cast<int>(sizeof(StrokeClassifierCtxt)); }

// The caller's handle stays null until the last step, so a failure never leaves a half-built
// classifier behind. Each failure path frees just what the steps before it created.
int Aue_Stroke_Classifier_Init(StrokeClassifierHandle* pScHdl, StrokeClassifierParams* pParams) {
  if (pScHdl == nullptr) return AUE_EBADPARAM;
  *pScHdl = nullptr;
  auto* c =
      static_cast<StrokeClassifierCtxt*>(MM_malloc_timg(Aue_Stroke_Classifier_Get_Ctxt_Size(), __FILE__, __LINE__));
  if (c == nullptr) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Init - No memory to create classifier context");
    return AUE_ENOSWRES;
  }
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  // The recognizer cannot run without its working memory. The working memory
  // and the bound model buffer are one per process: a classifier that cannot
  // have them leaves those of the one that has them alone.
  if (vammem_alloc() != 0) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Init - No memory for the recognizer");
    MM_free_timg(c, __FILE__, __LINE__);
    return AUE_ENOSWRES;
  }
  // Cleared only once the working memory is held. A model buffer must then be bound before the
  // first training.
  pModelBuf = nullptr;
  // A refused parameter record would leave every threshold at zero, and a
  // classifier that recognises nothing.
  if (Aue_Stroke_Classifier_Set_Params(c, pParams) != AUE_SUCCESS) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Init - parameters refused (nMaxGestures %d, at most %d)",
              pParams != nullptr ? static_cast<int>(pParams->nMaxGestures) : 0, STROKE_CLASSIFIER_USER_SLOTS);
    freeContext(c, false, false);
    return AUE_EBADPARAM;
  }
  if (PQ_Init(&c->sFreeSymbolList, sizeof(int32_t), STROKE_CLASSIFIER_USER_SLOTS) != 1) {
    TOUCH_LOG(3, "Unable to create free symbol list");
    freeContext(c, false, false);
    return AUE_ENOSWRES;
  }
  // Starts with every slot free, in ascending order. Binding a model buffer later throws this list
  // away and builds it again.
  for (int32_t slot = 0; slot < STROKE_CLASSIFIER_USER_SLOTS; ++slot) {
    if (PQ_Push(&c->sFreeSymbolList, &slot) != 1) {
      TOUCH_LOG(3, "Unable to create free symbol list");
      freeContext(c, true, false);
      return AUE_ENOSWRES;
    }
  }
  if (PQ_Init_tImg(&c->sBlockSymbolList, sizeof(int32_t), STROKE_CLASSIFIER_BLOCK_DEPTH) != 1) {
    TOUCH_LOG(3, "Unable to create block symbol list");
    freeContext(c, true, false);
    return AUE_ENOSWRES;
  }
  *pScHdl = c;
  return AUE_SUCCESS;
}

// Both refusals come before the first write, so a refused record leaves the old thresholds whole.
// The values are copied, and pParams need not outlive the call. nMaxGestures is only compared with
// the limit: it does not change the number of slots.
int Aue_Stroke_Classifier_Set_Params(StrokeClassifierHandle scHdl, StrokeClassifierParams* pParams) {
  if (scHdl == nullptr || pParams == nullptr) return AUE_EBADPARAM;
  if (pParams->nMaxGestures > STROKE_CLASSIFIER_USER_SLOTS) return AUE_EBADPARAM;
  for (int32_t m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    scHdl->sTestFixParams.vDistMax[m] = pParams->sTestFixParams.vDistMax[m];
    scHdl->sTestFixParams.vPathThresh[m] = pParams->sTestFixParams.vPathThresh[m];
    scHdl->sTestFixParams.vFlexibilityVar[m] = pParams->sTestFixParams.vFlexibilityVar[m];
  }
  copyPublic(pParams->sTestCustomParams.sCustomSetPublicParams, scHdl->sTestCustomPublicParams);
  // Training has its own thresholds for user symbols, but Add_Sym uses the same built-in
  // thresholds as set above.
  copyPublic(pParams->sTrainingCustomParams.sCustomSetPublicParams, scHdl->sTrngCustomPublicParams);
  return AUE_SUCCESS;
}

// A null or already cleared handle counts as done, so a second call does no harm. A handle is only
// given out when both lists exist, so both are freed.
int Aue_Stroke_Classifier_DeInit(StrokeClassifierHandle* pHdl) {
  if (pHdl == nullptr || *pHdl == nullptr) return AUE_SUCCESS;
  freeContext(*pHdl, true, true);
  *pHdl = nullptr;
  pModelBuf = nullptr;
  return AUE_SUCCESS;
}

int Aue_Stroke_Classifier_Get_Model_Size(StrokeClassifierHandle scHdl, StrokeModel* pModelInfo) {
  if (scHdl == nullptr || pModelInfo == nullptr) return AUE_EBADPARAM;
  pModelInfo->nModelSize = static_cast<uint32_t>(kModelSize);
  pModelInfo->nModelCnt = 1;
  return AUE_SUCCESS;
}

// The buffer is used in place as one TrainedModelType, so it must have at least the size that
// Get_Model_Size reports. Binding again replaces the earlier buffer.
int Aue_Stroke_Classifier_Set_Model_Buffer(StrokeClassifierHandle scHdl, StrokeModel* pModelInfo) {
  if (scHdl == nullptr || pModelInfo == nullptr || pModelInfo->pModelBuffer == nullptr) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Set_Model_Buffer - no model buffer");
    return AUE_EBADPARAM;
  }
  Manager* m = store();
  if (m == nullptr) return AUE_EINVALSTATE;
  pModelBuf = static_cast<TrainedModelType*>(pModelInfo->pModelBuffer);
  m->SetModelPtr(pModelBuf);
  // The free slots are those of this buffer, whatever an earlier one held.
  int32_t slot;
  while (PQ_Pop(&scHdl->sFreeSymbolList, &slot) == 1) {}
  for (slot = 0; slot < STROKE_CLASSIFIER_USER_SLOTS; ++slot) {
    // Asked after SetModelPtr, so the answers are about the new buffer. If it holds slots 0 and 2,
    // the list becomes 1, 3, 4 and the next training takes slot 1.
    if (m->IsGestDefined(slot) != 0) continue;
    if (PQ_Push(&scHdl->sFreeSymbolList, &slot) != 1) {
      TOUCH_LOG(3, "Aue_Stroke_Classifier_Set_Model_Buffer - Failed to push symbol to free symbol list");
      return AUE_EFAIL;
    }
  }
  return AUE_SUCCESS;
}

// Runs in a fixed order: state and free slot, check of all samples, building of the point list,
// and only then taking a slot and training. A refusal before the training leaves the free list as
// it was.
int Aue_Stroke_Classifier_Add_Sym(StrokeClassifierHandle scHdl, void* pTrngData, int* pSymbolId) {
  if (scHdl == nullptr || pTrngData == nullptr || pSymbolId == nullptr) return AUE_EBADPARAM;
  *pSymbolId = STROKE_SYMBOL_ID_INVALID;
  if (pModelBuf == nullptr || store() == nullptr) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - no model buffer set");
    return AUE_EINVALSTATE;
  }
  if (PQ_IsEmpty(&scHdl->sFreeSymbolList) == 1) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - Reach max number(%d) of user defined symbol supported!",
              STROKE_CLASSIFIER_USER_SLOTS);
    return AUE_ENOSWRES;
  }
  const StrokeTrngData& in = *static_cast<const StrokeTrngData*>(pTrngData);
  TOUCH_LOG(2, "Aue_Stroke_Classifier_Add_Sym - nNumSymbols: %d", static_cast<int>(in.nNumSymbols));
  // Everything is checked before a slot is taken: the recognizer reads at
  // most 2000 integers and a longer list would leave its last sample open.
  if (in.nNumSymbols < 1 || in.nNumSymbols > AUE_STROKE_TRNG_SAMPLES) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - bad number of samples %d", static_cast<int>(in.nNumSymbols));
    return AUE_EBADPARAM;
  }
  int32_t values = 0;
  for (int32_t s = 0; s < in.nNumSymbols; ++s) {
    if (sampleValues(in.sTouchTrj[s], values) != AUE_SUCCESS) return AUE_EBADPARAM;
  }
  if (values > STROKE_CLASSIFIER_TRNG_MAX_VALUES) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - training list of %d values is longer than %d",
              static_cast<int>(values), STROKE_CLASSIFIER_TRNG_MAX_VALUES);
    return AUE_EBADPARAM;
  }

  // Room for 2 x 1080 = 2160 integers, or 8640 bytes. The total checked above is at most 2000, so
  // the writes below stay inside without a test of their own.
  const int32_t bytes = static_cast<int32_t>(sizeof(int32_t)) * 2 * STROKE_CLASSIFIER_TRNG_PAIRS;
  auto* list = static_cast<int32_t*>(MM_malloc(bytes, __FILE__, __LINE__));
  if (list == nullptr) return AUE_ENOSWRES;
  std::memset(list, 0, static_cast<size_t>(bytes));
  int32_t n = 0;
  for (int32_t s = 0; s < in.nNumSymbols; ++s) {
    const StrokesTouchTrajectory& t = in.sTouchTrj[s];
    TOUCH_LOG(2, "Aue_Stroke_Classifier_Add_Sym - nNumStrokes: %d", static_cast<int>(t.nNumStrokes));
    // Index of the current stroke's first point. It moves on by each stroke's length and starts
    // again at 0 for the next sample, which has its own point array.
    int32_t first = 0;
    for (int32_t k = 0; k < t.nNumStrokes; ++k) {
      TOUCH_LOG(2, "Aue_Stroke_Classifier_Add_Sym - strokeLen: %d", static_cast<int>(t.aStrokeLen[k]));
      for (int32_t i = 0; i < t.aStrokeLen[k]; ++i) {
        const StrokeTouchPoint& p = t.aTouchPt[first + i];
        TOUCH_LOG(1, "TTW Debug Info - stroke(%d): (%d, %d)", static_cast<int>(k), static_cast<int>(p.x),
                  static_cast<int>(p.y));
        list[n++] = p.x;
        list[n++] = p.y;
      }
      first += t.aStrokeLen[k];
      // A pair of -2 closes a stroke and a pair of -1 closes a sample. One stroke (10, 20), (11,
      // 22) becomes 10 20 11 22 -2 -2 -1 -1, the 8 values that sampleValues counts as 2 x (2 + 1 +
      // 1). The two must change together.
      list[n++] = -2;
      list[n++] = -2;
    }
    list[n++] = -1;
    list[n++] = -1;
  }

  int32_t count = n;
  int32_t slot = 0;
  // The list was found non-empty above, so a slot is there to take.
  PQ_Pop(&scHdl->sFreeSymbolList, &slot);
  // The training numbers the slots from 1, so slot 0 is passed as 1. The flags array is const and
  // the cast only fits the parameter type: the callee must not write to it.
  const int32_t r = VAMTrainACustomGesture(list, count, slot + 1, scHdl->sTestFixParams, scHdl->sTrngCustomPublicParams,
                                           const_cast<uint8_t*>(STROKE_CLASSIFIER_TRAINING_FLAGS));
  int result = AUE_SUCCESS;
  // The result reads the other way round from the AUE codes: negative means trained, while 0 and
  // above mean failure.
  if (r <= -1) {
    *pSymbolId = mapToSymbolId(slot + VAM_USER_GESTURE_BASE);
  } else {
    // The slot goes back to the tail, not to its old place: if 1, 3, 4 were free and slot 1 fails,
    // the list becomes 3, 4, 1.
    if (PQ_Push(&scHdl->sFreeSymbolList, &slot) != 1) {
      TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - Failed to push symbol to free symbol list");
    }
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Add_Sym - Symbol training failed!");
    *pSymbolId = STROKE_SYMBOL_ID_INVALID;
    result = AUE_EBADPARAM;
  }
  MM_free(list, __FILE__, __LINE__);
  return result;
}

int Aue_Stroke_Classifier_Delete_Sym(StrokeClassifierHandle scHdl, int nSymbolId) {
  if (scHdl == nullptr) return AUE_EBADPARAM;
  // Only ids with a slot behind them pass, 513 to 517. Built-in symbols can be disabled but not
  // deleted.
  if (nSymbolId < kUserBase || nSymbolId >= kUserBase + STROKE_CLASSIFIER_USER_SLOTS) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Delete_Sym - Symbol %d can not be deleted!", nSymbolId);
    return AUE_EBADPARAM;
  }
  int32_t slot = nSymbolId - kUserBase;
  if (isDefined(slot) == 0) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Delete_Sym - Symbol %d is not defined yet!", nSymbolId);
    return AUE_EBADPARAM;
  }
  // isDefined has just answered non-zero, which it can only do when the manager exists, so store()
  // is not tested again.
  store()->ResetModel(slot, true);
  // A buffer rewritten behind the classifier's back may already list it.
  if (PQ_Find(&scHdl->sFreeSymbolList, &slot, symbolValueCompare) != nullptr) {
    // Removing the entry before the push keeps the slot listed once. Listed twice, it would be
    // given to two trainings and the second would take the place of the first.
    PQ_Remove(&scHdl->sFreeSymbolList, &slot, 0, symbolValueCompare);
  }
  int result = AUE_SUCCESS;
  if (PQ_Push(&scHdl->sFreeSymbolList, &slot) != 1) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Delete_Sym - Failed to push symbol to free symbol list");
    result = AUE_EFAIL;
  }
  TOUCH_LOG(2, "Aue_Stroke_Classifier_Delete_Sym - Symbol %d successfully deleted!", nSymbolId);
  return result;
}

int Aue_Stroke_Classifier_Disable_Sym(StrokeClassifierHandle scHdl, int nSymbolId) {
  if (scHdl == nullptr) return AUE_EBADPARAM;
  // Only ids in the user range must name a defined symbol; others, such as the built-in ones, go
  // straight to the block list.
  if (nSymbolId >= kUserBase && nSymbolId <= kUserLast) {
    const int32_t slot = nSymbolId - kUserBase;
    // The slot is compared with the limit before the manager is asked about it: 515 gives slot 2,
    // which is looked up, while 520 gives slot 7 and is refused at once.
    if (slot >= STROKE_CLASSIFIER_USER_SLOTS || isDefined(slot) == 0) {
      TOUCH_LOG(3, "Aue_Stroke_Classifier_Disable_Sym - Symbol %d is not defined yet!", nSymbolId);
      return AUE_EBADPARAM;
    }
  }
  int32_t id = nSymbolId;
  // An id enters the list only once, so the single removal in Enable_Sym is enough to free it.
  if (PQ_Find(&scHdl->sBlockSymbolList, &id, symbolValueCompare) != nullptr) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Disable_Sym - Symbol %d already disabled", nSymbolId);
    return AUE_SUCCESS;
  }
  if (PQ_Push(&scHdl->sBlockSymbolList, &id) != 1) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Disable_Sym - Failed to push symbol to block symbol list");
    return AUE_EFAIL;
  }
  TOUCH_LOG(2, "Aue_Stroke_Classifier_Disable_Sym - Symbol %d disabled", nSymbolId);
  return AUE_SUCCESS;
}

// Undoes Disable_Sym by taking the id off the block list. The id is not checked in any way: one
// that is not listed counts as enabled and the call succeeds.
int Aue_Stroke_Classifier_Enable_Sym(StrokeClassifierHandle scHdl, int nSymbolId) {
  if (scHdl == nullptr) return AUE_EBADPARAM;
  int32_t id = nSymbolId;
  if (PQ_Find(&scHdl->sBlockSymbolList, &id, symbolValueCompare) != nullptr) {
    PQ_Remove(&scHdl->sBlockSymbolList, &id, 0, symbolValueCompare);
    TOUCH_LOG(2, "Aue_Stroke_Classifier_Enable_Sym - Symbol %d enabled", nSymbolId);
  } else {
    TOUCH_LOG(2, "Aue_Stroke_Classifier_Enable_Sym - Symbol %d already enabled", nSymbolId);
  }
  return AUE_SUCCESS;
}
