// User-symbol training driver. One call:
//   conflict check (each sample evaluated as if drawn for detection)
//   -> list to one HMM trajectory -> geometry model (multi or single stroke)
//   -> HMM model -> both stored into the slot, only when training succeeded.
// Big-image code: the large work areas are the training buffers.
#include <cstring>

#include "ARCClassifiers.h"
#include "HMMTrain.h"
#include "VAMWrapper.h"
#include "vammem.h"
#include "vsl.h"

namespace {

// Turns a flat list of x,y values, where -2 closes a stroke and -1 closes a sample, into the
// models of one user slot. Throughout, -1 means "nothing found, go on", so any other value from a
// step ends the training and goes back to the caller. The list length travels by reference: it is
// first limited, then reduced when the stroke markers are removed, so the order of the steps
// matters. Buffers and models live in the shared training memory and the heap, so two trainings
// must not overlap.
constexpr int32_t kBadSlot = 100;
// 998 pairs fill values 0 to 1995, and the closing -1 pair then takes 1996 and 1997.
constexpr int32_t kExamineMaxPairs = 998;

}  // namespace

void VAMTrainingPrivateCriteria(CustomSetPrivateCriteriaParams_Internal& p) {
  p.nAcceptAngleRange = 30;
  p.nMultiStrokePercentAcceptTotalTrajLength = 50;
  p.nFixSetPercentAcceptTotalTrajLength = 10;
  p.nPercentMissStrokesAcceptThreshold = 20;
  p.nPercentMissingDirectionControlAcceptThreshold = 20;
  p.nSingleStrokePercentAcceptTotalTrajLength = 10;
}

int32_t VAMEvaluateSingleInput(int16_t* touchData, int32_t inputSize,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams,
                               CustomSetPrivateCriteriaParams_Internal& CustomSetPrivateParams,
                               uint8_t* gest_included) {
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr) return -1;
  MCCCriteriaSet& mcc = heap->VAMEvaluateSingleInput_CurrentMCCCriteriaSet;
  ARCCriteriaSet& arc = heap->VAMEvaluateSingleInput_CurrentARCCriteriaSet;
  // Both sets sit in the shared heap and still hold the previous sample's values, so they are
  // cleared before being filled.
  std::memset(&mcc, 0, sizeof(mcc));
  std::memset(&arc, 0, sizeof(arc));
  SetFixSetPublicCriteriaParams(FixSetPublicParams, mcc);
  SetCustomSetPublicCriteriaParams(CustomSetPublicParams, mcc);
  SetCustomSetPrivateCriteriaParams(CustomSetPrivateParams, arc);
  return VAMEvaluateWithCriteria(touchData, inputSize, arc, mcc, gest_included, nullptr, nullptr);
}

int32_t ExamineMultipleSamples(int32_t* pInTouchData, int32_t& nInputSize,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams,
                               CustomSetPrivateCriteriaParams_Internal& CustomSetPrivateParams,
                               uint8_t* gest_included) {
  if (nInputSize > VAM_TRAIN_MAX_VALUES) nInputSize = VAM_TRAIN_MAX_VALUES;
  if (vamTrainScratch == nullptr) return -1;
  // Samples are evaluated from this copy because the evaluation takes 16-bit values and overwrites
  // values 396 to 399 of a long input; the caller's list stays intact for the training that
  // follows.
  int16_t* buf = vamTrainScratch->ExamineMultipleSamples_vectInput;
  std::memset(buf, 0, sizeof(vamTrainScratch->ExamineMultipleSamples_vectInput));
  int32_t pos = 0;
  // Each pass cuts out one sample and evaluates it; pos carries over to the start of the next
  // sample.
  while (pos <= VAM_TRAIN_MAX_VALUES - 1 && pos < nInputSize) {
    int32_t pairs = 0;
    while (pos + 1 < nInputSize) {
      const int32_t x = pInTouchData[pos];
      const int32_t y = pInTouchData[pos + 1];
      pos += 2;
      const bool end = x == -1 || y == -1;
      // Pairs beyond the limit are still consumed, so pos reaches the end of this sample and the
      // rest is not taken for a new one.
      if (pairs == kExamineMaxPairs) {
        TOUCH_LOG(2, "WARNING: Number of data points longer than the maximum allowed");
      } else if (!end) {
        buf[2 * pairs] = static_cast<int16_t>(x);
        buf[2 * pairs + 1] = static_cast<int16_t>(y);
        ++pairs;
      }
      if (end) break;
    }
    // With 7 values the pair loop stops at pos 6, where no pair is left; without this step pos
    // would stay at 6 and the outer loop would not end.
    if (pos + 1 >= nInputSize && pos < nInputSize) pos = nInputSize;  // a dangling single value
    buf[2 * pairs] = -1;
    buf[2 * pairs + 1] = -1;
    // The size includes the closing pair: 3 points give the marker at 6 and 7 and a size of 8,
    // which hides leftovers of a longer earlier sample.
    const int32_t r = VAMEvaluateSingleInput(buf, 2 * pairs + 2, FixSetPublicParams, CustomSetPublicParams,
                                             CustomSetPrivateParams, gest_included);
    if (r != -1) return r;
  }
  return -1;
}

// Counts the -2 markers in x position up to the first -1, so a stroke counts once it is closed:
// 10,20,-2,-2,50,60,-2,-2,-1,-1 gives 2.
int32_t DetectNumStrokes(int32_t* pInTouchData, int32_t nInputSize) {
  int32_t n = 0;
  for (int32_t i = 0; i + 1 < nInputSize; i += 2) {
    if (pInTouchData[i] == -1) break;
    if (pInTouchData[i] == -2) ++n;
  }
  return n;
}

// Drops the -2 values and keeps the -1 sample ends, lowering inputSize to the number of floats
// written: 10 values with four -2 give 6. Markers must fill both values of a pair, or x and y
// would swap places from there on.
void ConvertToHMMFormatTRAIN(int32_t* pInTouchData, int32_t& inputSize, float* pOutTouchData) {
  if (inputSize < 1) return;
  if (inputSize > VAM_TRAIN_MAX_VALUES) inputSize = VAM_TRAIN_MAX_VALUES;
  // The loop bound is fixed here because inputSize shrinks inside the loop.
  const int32_t n = inputSize;
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (pInTouchData[i] == -2) {
      --inputSize;
      continue;
    }
    pOutTouchData[out++] = static_cast<float>(pInTouchData[i]);
  }
}

int32_t VAMTrainACustomGesture(int32_t* touchData, int32_t& inActualSize, int32_t gestureNumber,
                               FixSetPublicCriteriaParams_Internal& FixSetPublicParams,
                               CustomSetPublicCriteriaParams_Internal& CustomSetPublicParams, uint8_t* gest_included) {
  // The unsigned cast covers both ends in one test: 0 becomes -1 and wraps to a huge value, while
  // 1 to 5 become 0 to 4.
  if (static_cast<uint32_t>(gestureNumber - 1) > 4u) return kBadSlot;
  CustomSetPrivateCriteriaParams_Internal priv;
  VAMTrainingPrivateCriteria(priv);
  if (inActualSize > VAM_TRAIN_MAX_VALUES) inActualSize = VAM_TRAIN_MAX_VALUES;
  if (inActualSize < 0) inActualSize = 0;
  sVammemHeap* heap = vammem_get();
  if (heap == nullptr || vamTrainScratch == nullptr || touchData == nullptr) {
    TOUCH_LOG(3, "VAMTrainACustomGesture: no working memory or no input");
    return kBadSlot;
  }
  ARCCriteriaSet arc;
  std::memset(&arc, 0, sizeof(arc));
  SetCustomSetPrivateCriteriaParams(priv, arc);

  const int32_t r =
      ExamineMultipleSamples(touchData, inActualSize, FixSetPublicParams, CustomSetPublicParams, priv, gest_included);
  if (r != -1) return r;

  // touchData keeps its -2 markers, so its own length is saved before the conversion reduces
  // inActualSize to the length of the float trajectory. The stroke count and the geometry training
  // need this one.
  const int32_t listSize = inActualSize;
  ConvertToHMMFormatTRAIN(touchData, inActualSize, vectConcatenatedInput);

  // Both models are trained into the working memory and reach the slot only
  // together, after a successful training: a failure leaves the slot as it was.
  CustGestVarContainer& model = vamTrainScratch->VAMTrainACustomGesture_Model;
  std::memset(&model, 0, sizeof(model));
  const int32_t n = DetectNumStrokes(touchData, listSize);
  if (n > 1) {
    TrainMultiStrokeClassifiers(touchData, inActualSize, MultiStrokeSampleSet, model, listSize);
  } else if (n == 1) {
    TrainSingleStrokeClassifiers(touchData, inActualSize, arc, ContinuousSampleSet, model, listSize);
  } else {
    TOUCH_LOG(3, "Number of strokes zero or negative");
  }

  HMMParamSet& set = vamTrainScratch->VAMTrainACustomGesture_HMMSet;
  std::memset(&set, 0, sizeof(set));
  const int32_t h = TrainHMMModel(vectConcatenatedInput, inActualSize, set);
  // As with the conflict check, -1 is success; 0 or more leaves before either model is stored.
  if (h > -1) return h;
  Manager& store = heap->manager_instance;
  store.SetARCModel(gestureNumber - 1, model);
  store.SetHMMModel(gestureNumber - 1, &set);
  return -1;
}
