// Island side of the stroke classifier: classification of one trajectory, the
// gesture index to symbol id table and the list comparator. Allocates nothing.
#include <cstring>

#include "VAMWrapper.h"
#include "aueStrokeClassifier.h"
#include "vsl.h"
#include "zeb_list.h"

namespace {

// A drawing is checked, flattened into the context's value array and evaluated, and the index that
// comes back becomes a symbol id. The array holds x, y pairs, with (-2, -2) after each stroke and
// (-1, -1) at the end. An id found in the block list is replaced by the invalid id, still with a
// success result. The array and the inclusion flags belong to the handle, so two calls on one
// handle must not overlap.
constexpr uint16_t kInvalid = STROKE_SYMBOL_ID_INVALID;

// Gesture index 0 to 14.
constexpr uint16_t kSymbolOfIndex[15] = {
    kInvalid,
    STROKE_SYMBOL_ID_C,
    STROKE_SYMBOL_ID_E,
    STROKE_SYMBOL_ID_M,
    STROKE_SYMBOL_ID_M,
    STROKE_SYMBOL_ID_S,
    STROKE_SYMBOL_ID_Z,
    STROKE_SYMBOL_ID_V,
    STROKE_SYMBOL_ID_CIRCLE,
    STROKE_SYMBOL_ID_W,
    STROKE_SYMBOL_ID_SWIPE_RIGHT,
    STROKE_SYMBOL_ID_SWIPE_LEFT,
    STROKE_SYMBOL_ID_SWIPE_UP,
    STROKE_SYMBOL_ID_SWIPE_DOWN,
    kInvalid,
};

}  // namespace

uint16_t mapToSymbolId(int index) {
  if (index < 0) return kInvalid;
  if (index < 15) return kSymbolOfIndex[index];
  // Indexes past the table map linearly: 15 gives 513, 16 gives 514. The sum is unsigned and only
  // its low 16 bits are kept.
  return static_cast<uint16_t>(static_cast<uint32_t>(index) + 498u);
}

// Equality test, not an ordering: 1 means match, and a null argument or empty node counts as no
// match. Both values are read as 4 bytes, so the caller must pass a 32-bit id.
int symbolValueCompare(void* pCompVal, void* pNode) {
  if (pCompVal == nullptr || pNode == nullptr) return 0;
  const ListNode* node = static_cast<const ListNode*>(pNode);
  if (node->pData == nullptr) return 0;
  int32_t a;
  int32_t b;
  std::memcpy(&a, pCompVal, sizeof(a));
  std::memcpy(&b, node->pData, sizeof(b));
  return a == b ? 1 : 0;
}

int Aue_Stroke_Classifier_Proc(StrokeClassifierHandle scHdl, StrokesTouchTrajectory* pInputTrj, int* nSymbolId) {
  if (scHdl == nullptr || pInputTrj == nullptr || nSymbolId == nullptr) return AUE_EBADPARAM;
  StrokeClassifierCtxt& c = *scHdl;
  std::memset(c.aGestIncluded, 1, sizeof(c.aGestIncluded));
  // The trajectory may come from the host (try-symbol): a stroke count or
  // length outside the record is refused before anything is read.
  const StrokesTouchTrajectory& trj = *pInputTrj;
  const int32_t strokes = trj.nNumStrokes;
  if (strokes < 0 || strokes > AUE_STROKE_MAX_STROKES) {
    TOUCH_LOG(3, "Aue_Stroke_Classifier_Proc - bad stroke count %d", static_cast<int>(strokes));
    *nSymbolId = kInvalid;
    return AUE_EBADPARAM;
  }
  int32_t points = 0;
  for (int32_t k = 0; k < strokes; ++k) {
    const int32_t len = trj.aStrokeLen[k];
    // Comparing with the room left keeps points + len from overflowing on a huge length.
    if (len < 0 || len > AUE_STROKE_MAX_POINTS - points) {
      TOUCH_LOG(3, "Aue_Stroke_Classifier_Proc - bad stroke length %d", static_cast<int>(len));
      *nSymbolId = kInvalid;
      return AUE_EBADPARAM;
    }
    points += len;
  }

  int32_t n = 0;
  auto put = [&](int32_t x, int32_t y) {
    // One past the limit marks the array as full: later pairs fail this same test, and count is
    // clamped afterwards.
    if (n + 2 > STROKE_CLASSIFIER_TRJ_VALUES) {
      n = STROKE_CLASSIFIER_TRJ_VALUES + 1;  // full: later values are not written
      return;
    }
    // Keeps the low 16 bits, so 40000 is stored as -25536.
    c.aGestureTrj[n++] = static_cast<int16_t>(static_cast<uint16_t>(x & 0xFFFF));
    c.aGestureTrj[n++] = static_cast<int16_t>(static_cast<uint16_t>(y & 0xFFFF));
  };
  int32_t first = 0;
  for (int32_t k = 0; k < strokes; ++k) {
    for (int32_t i = 0; i < trj.aStrokeLen[k]; ++i) put(trj.aTouchPt[first + i].x, trj.aTouchPt[first + i].y);
    first += trj.aStrokeLen[k];
    // The last stroke gets a separator too: strokes of 2 and 1 points give 6 pairs, 12 values.
    put(-2, -2);
  }
  put(-1, -1);
  const int32_t count = n > STROKE_CLASSIFIER_TRJ_VALUES ? STROKE_CLASSIFIER_TRJ_VALUES : n;

  const int32_t index =
      VAMEvaluateSingleInput(c.aGestureTrj, count, c.sTestFixParams, c.sTestCustomPublicParams, c.aGestIncluded[0]);
  int32_t id = mapToSymbolId(index);
  if (PQ_Find(&c.sBlockSymbolList, &id, symbolValueCompare) != nullptr) id = kInvalid;
  *nSymbolId = id;
  return AUE_SUCCESS;
}
