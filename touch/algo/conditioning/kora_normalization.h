// Per-operating-point normalization: a per-pixel gain (Q10, 1024 = 1.0) that
// brings each pixel's expected touch peak to a common target, and a golden
// row-to-row difference image subtracted from the baseline differential. The
// calibration comes per operating point from imageNormalizationOpPt of the
// configuration; the record lives in the pipeline's context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kora_config.h"

struct kora_normalization_type {
  const kora_config_normalization_type* opPt;  // the configuration's 10 entries
  Bool enableDeltaNormalization;
  Bool enableDifferentialNormalization;
  Bool enableCompatibilityMode;  // baseline scoring also normalizes its delta image
  Bool runtimeDisable;           // while set, neither normalization changes anything
  size_t numTx;
  size_t numRx;
  size_t numTxDifferential;  // numTx - 1 rows of numRx
  size_t numRxDifferential;
  AfeHalOpPtIndexType curOpPtIndex;   // operating point of the last reset
  int16_t* deltaGain;                 // numTx x numRx gains, Q10; owned
  const int16_t* goldenDifferential;  // golden2dDiffBaseline of curOpPtIndex; not owned
};

inline constexpr int16_t KORA_NORMALIZATION_UNITY_GAIN = 1024;

// Fills the record from the configuration; allocates deltaGain when delta
// normalization is enabled. 0, or -1 ("%s: Malloc error", or a panel larger
// than the per-pixel tables).
int kora_normalization_create(kora_normalization_type* norm, const kora_config_type* config);
// Frees deltaGain and clears every field. 0.
int kora_normalization_destroy(kora_normalization_type* norm);
void kora_normalization_disable(kora_normalization_type* norm, Bool disable);
// Loads operating point opPtIndex (< 10). 0, or -1 with the record unchanged.
int kora_normalization_reset(kora_normalization_type* norm, AfeHalOpPtIndexType opPtIndex);
// Scales the numTx x numRx delta image in place; deltaSignalGain is Q4
// (16 = 1.0) and 0 counts as unity. Results beyond 16 bits saturate.
void kora_normalization_normalize_delta(kora_normalization_type* norm, int16_t* pDelta, uint16_t deltaSignalGain);
// Subtracts the golden differential in place (16-bit wrap-around).
void kora_normalization_normalize_differential(kora_normalization_type* norm, int16_t* pDifferential);
