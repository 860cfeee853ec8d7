/*
 * Scales delta images and corrects differential images in place with the calibration of one
 * operating point. Create copies the switches and panel size and allocates the gain table at
 * unity; reset then turns one calibration entry into gains and points at its golden image. Until a
 * reset succeeds the golden pointer is null, so the differential step changes nothing. Both
 * normalize functions work from what the last reset left in the record and return at once while
 * runtimeDisable is set.
 */
#include "kora_normalization.h"

#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

int16_t saturate16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

size_t line_count(int32_t lines) { return lines > 0 ? static_cast<size_t>(lines) : 0u; }

}  // namespace

int kora_normalization_create(kora_normalization_type* norm, const kora_config_type* config) {
  if (norm == nullptr || config == nullptr) return -1;
  // This drops deltaGain without freeing it, so a record that still owns a table has to go through
  // destroy first.
  std::memset(norm, 0, sizeof(*norm));
  const size_t numTx = line_count(config->lcd.numTxLine);
  const size_t numRx = line_count(config->lcd.numRxLine);
  // Every calibration table holds one panel of at most KORA_MAX_PIXELS.
  if (numTx > static_cast<size_t>(KORA_MAX_PIXELS) || numRx > static_cast<size_t>(KORA_MAX_PIXELS) ||
      numTx * numRx > static_cast<size_t>(KORA_MAX_PIXELS)) {
    TOUCH_LOG(3, "%s: Panel of %zu x %zu exceeds %d pixels", "kora_normalization_create", numTx, numRx,
              KORA_MAX_PIXELS);
    return -1;
  }
  norm->opPt = config->imageNormalizationOpPt;
  norm->enableDeltaNormalization = config->baselineProcess.enableDeltaNormalization != 0 ? 1 : 0;
  norm->enableDifferentialNormalization = config->baselineProcess.enableGolden2dDiff != 0 ? 1 : 0;
  norm->enableCompatibilityMode = config->baselineProcess.enableNormalizationCompatibilityMode != 0 ? 1 : 0;
  norm->runtimeDisable = 0;
  norm->numTx = numTx;
  norm->numRx = numRx;
  // The test keeps an empty panel at 0 rows; numTx - 1 would wrap to a huge unsigned count.
  norm->numTxDifferential = numTx > 0 ? numTx - 1 : 0;
  norm->numRxDifferential = numRx;
  norm->curOpPtIndex = 0;
  norm->deltaGain = nullptr;
  norm->goldenDifferential = nullptr;
  const size_t n = numTx * numRx;
  if (norm->enableDeltaNormalization && n > 0) {
    norm->deltaGain = static_cast<int16_t*>(MM_MALLOC(n * sizeof(int16_t)));
    if (norm->deltaGain == nullptr) {
      TOUCH_LOG(3, "%s: Malloc error", "kora_normalization_create");
      return -1;
    }
    // Unity until the first reset, so no gain is ever read uninitialised.
    for (size_t i = 0; i < n; ++i) norm->deltaGain[i] = KORA_NORMALIZATION_UNITY_GAIN;
  }
  return 0;
}

int kora_normalization_destroy(kora_normalization_type* norm) {
  if (norm == nullptr) return 0;
  if (norm->deltaGain != nullptr) MM_FREE(norm->deltaGain);
  std::memset(norm, 0, sizeof(*norm));
  return 0;
}

void kora_normalization_disable(kora_normalization_type* norm, Bool disable) {
  if (norm != nullptr) norm->runtimeDisable = disable != 0 ? 1 : 0;
}

int kora_normalization_reset(kora_normalization_type* norm, AfeHalOpPtIndexType opPtIndex) {
  if (norm == nullptr) return -1;
  if (opPtIndex >= KORA_NUM_NORMALIZATION_OP_PTS || norm->opPt == nullptr) {
    TOUCH_LOG(3, "%s: Operating point index invalid", "kora_normalization_reset");
    return -1;
  }
  const kora_config_normalization_type& op = norm->opPt[opPtIndex];
  const size_t n = norm->numTx * norm->numRx;
  if (norm->enableDeltaNormalization && n > 0 && norm->deltaGain != nullptr) {
    const int32_t t = op.targetPeak;
    for (size_t i = 0; i < n; ++i) {
      const int32_t peak = op.signalPeaks[i];
      // |t * 1024| < 2^25, so neither the product nor the quotient overflows;
      // a quotient beyond 16 bits is clamped rather than flipping sign.
      int16_t g = KORA_NORMALIZATION_UNITY_GAIN;
      // A target of 2000 over a peak of 1600 gives 1280, a gain of 1.25; over a peak of 50 the
      // quotient 40960 is clamped to 32767. A zero peak or target keeps unity, which avoids
      // dividing by zero and blanking the pixel.
      if (t != 0 && peak != 0) g = saturate16((t * 1024) / peak);
      norm->deltaGain[i] = g;
    }
  }
  // Points into the configuration instead of copying, so the configuration's table must outlive
  // the record or the next reset.
  if (norm->enableDifferentialNormalization) norm->goldenDifferential = op.golden2dDiffBaseline;
  norm->curOpPtIndex = opPtIndex;
  return 0;
}

void kora_normalization_normalize_delta(kora_normalization_type* norm, int16_t* pDelta, uint16_t deltaSignalGain) {
  if (norm == nullptr || pDelta == nullptr || norm->runtimeDisable) return;
  const size_t n = norm->numTx * norm->numRx;
  const bool perPixel = norm->enableDeltaNormalization && norm->deltaGain != nullptr;
  const int64_t g = deltaSignalGain;
  const bool unitySignalGain = deltaSignalGain == 0 || deltaSignalGain == 16;
  // Past this return, a unity signal gain implies that the gain table exists, so the first branch
  // of the loop can read it without a test.
  if (unitySignalGain && !perPixel) return;
  // Products in 64 bits: delta x gain x signal gain needs up to 47 bits.
  // Division truncates toward zero, as the 32-bit form does.
  for (size_t i = 0; i < n; ++i) {
    const int64_t d = pDelta[i];
    int64_t v;
    // Both gains share one division by 16 x 1024 = 16384, so truncation happens once. For delta 5,
    // signal gain 24 and pixel gain 1536 this gives 11; dividing after each gain would give 7,
    // then 10.
    if (unitySignalGain)
      v = norm->deltaGain[i] * d / 1024;
    else if (perPixel)
      v = d * g * norm->deltaGain[i] / 16384;
    else
      v = d * g / 16;
    pDelta[i] = saturate16(v);
  }
}

void kora_normalization_normalize_differential(kora_normalization_type* norm, int16_t* pDifferential) {
  if (norm == nullptr || pDifferential == nullptr || norm->runtimeDisable) return;
  if (!norm->enableDifferentialNormalization || norm->goldenDifferential == nullptr) return;
  const size_t n = norm->numTxDifferential * norm->numRxDifferential;
  for (size_t i = 0; i < n; ++i)
    pDifferential[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(pDifferential[i]) -
                                                                  static_cast<uint16_t>(norm->goldenDifferential[i])));
}
