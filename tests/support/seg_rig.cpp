/*
 * Feeds a raw delta image through thresholding and then centroiding, holding everything the two
 * stages share as members of one rig. The constructor sizes the buffers and creates and resets the
 * modules, and sets ok only if all four creations succeed. segment() refills q4 and maxVal and
 * passes ml and mh to the threshold step; centroids() and hypothesis_with() then read those
 * members. Call segment() first, and note that a second call replaces what the earlier hypothesis
 * indices referred to.
 */
#include "seg_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

std::unique_ptr<kora_config_type> make_reference_config() {
  auto cfg = std::make_unique<kora_config_type>();
  kora_config_lcd_type& lcd = cfg->lcd;
  lcd.numTxLine = kTx;
  lcd.numRxLine = kRx;
  lcd.numTxLineNoiseSensing = kTx;
  lcd.numRxLineNoiseSensing = kRx;
  lcd.numBackgroundScanLine = 1;
  // The geometry has to agree with itself: 4000 / 62.5 = 64 pixels per sensor, so 16 x 64 = 1024
  // and 28 x 64 = 1792.
  lcd.numTxPixel = 1024;
  lcd.numRxPixel = 1792;
  lcd.pixelPitchTxUm = 62.5f;
  lcd.pixelPitchRxUm = 62.5f;
  lcd.sensorPitchTxUm = 4000.0f;
  lcd.sensorPitchRxUm = 4000.0f;
  lcd.sensorToPixelSpaceOffsetTxUm = 2000.0f;
  lcd.sensorToPixelSpaceOffsetRxUm = 2000.0f;
  cfg->maxTouch = 10;
  cfg->maxReportRate = 120;

  kora_config_touch_detection_type& td = cfg->touchDetection;
  td.noiseFloorThreshold = 30;
  td.fingerDetectionThreshold = 100;
  td.fingerDiameterUm = 8000;
  td.thinStylusEnabled = 0;
  td.thinStylusDetectionThreshold = 50;
  td.stylusDiameterUm = 2000;
  td.gloveDetectionThreshold = 60;
  td.gloveMinEnergy = 100;
  td.fingerMinEnergy = 200;
  td.stylusMinEnergy = 50;
  td.wetFingerDetectionThreshold = 60;
  td.wetFingerMinEnergy = 100;

  cfg->areaRejection.enabled = 1;
  cfg->areaRejection.thresholdMmsq = 400;

  kora_config_edge_accuracy_type& ea = cfg->edgeAccuracy;
  ea.fingerCutoffFactor_L = ea.fingerCutoffFactor_R = ea.fingerCutoffFactor_T = ea.fingerCutoffFactor_B = 0.06f;
  ea.fingerBiasStartSlope_L = ea.fingerBiasStartSlope_R = 0.6f;
  ea.fingerBiasStartSlope_T = ea.fingerBiasStartSlope_B = 0.6f;
  cfg->deshadow.asymmetryDebiasFactor = 0.0f;
  cfg->multi_hyp_select.noiseLevDiffScoreThre = 160;
  cfg->multi_hyp_select.lowNoiseLevScoreThre = 800;
  return cfg;
}

SegRig::SegRig(const std::function<void(kora_config_type&)>& tweak) : cfg(make_reference_config()) {
  // Runs before the line counts are read, so a tweak that changes the panel size also changes the
  // buffers and the modules created below.
  if (tweak) tweak(*cfg);
  const kora_config_lcd_type& lcd = cfg->lcd;
  const int W = lcd.numRxLine, H = lcd.numTxLine;
  work.assign(static_cast<size_t>(W) * H, 0);
  q4.assign(static_cast<size_t>(W) * H, 0);
  screen.ulHalf = 8;
  // The chain stops at the first failure, so later modules keep their value-initialised state from
  // the header and no reset runs.
  ok = kora_multhype_create(&mh, &cfg->multi_hyp_select) == 0 &&
       kora_centroid_conncomp_create(&cc, &lcd, 10, 10, 0, &screen) == 0 &&
       kora_optThresh_ml_create(&ot, work.data(), W, H, &lcd, &cfg->neural) == 0 &&
       kora_mlev_init(W, H, 16, 24, &ml) == 0;
  if (!ok) return;
  kora_optThresh_ml_reset(&ot, &cfg->touchDetection, &cfg->areaRejection);
  kora_centroid_conncomp_reset(&cc, &cfg->deshadow, &cfg->edgeAccuracy, &cfg->touchDetection);
  kora_mhype_reset(&mh, &cfg->multi_hyp_select);
}

SegRig::~SegRig() {
  // The flag check covers a constructor that stopped before the label store was initialised.
  if (ml.initialized_flag == MLEV_INITIALIZED_FLAG) kora_mlev_destroy(&ml);
  kora_optThresh_ml_destroy(&ot, &cfg->neural);
  kora_centroid_conncomp_destroy(&cc);
  kora_multhype_destroy(&mh);
}

SegFrame SegRig::segment(const std::vector<int16_t>& delta, Bool water, kora_charger_noise_level_type noise) {
  SegFrame f;
  maxVal = INT32_MIN;
  for (size_t i = 0; i < q4.size(); ++i) {
    // Scales to Q4, so 100 becomes 1600. The loop runs over q4, so delta must hold at least one
    // value per Tx/Rx crossing.
    q4[i] = 16 * static_cast<int32_t>(delta[i]);
    maxVal = std::max(maxVal, q4[i]);
  }
  const float factor = (noise == KORA_CHARGER_NOISE_LEVEL_HIGH || noise == KORA_CHARGER_NOISE_LEVEL_ULTRA) ? 2.4f
                       : noise == KORA_CHARGER_NOISE_LEVEL_MEDIUM                                          ? 2.0f
                                                                                                           : 1.0f;
  opthresh_ml_additional_info add{};
  add.hasChargerNoise = static_cast<char>(noise);
  add.plPingOriginal = q4.data();
  add.maxValOriginal = maxVal;
  int32_t selected = 0;
  // The shifted argument is an eighth of the peak, rounded: maxVal 1600 gives 1604 >> 3 = 200.
  f.status = kora_optThresh_ml_process(&ot, &mh, q4.data(), maxVal, factor, &ml, gmm, &f.nIDs, &f.nIDsStylus, &selected,
                                       &f.area, &add, noise, (maxVal + 4) >> 3, 0, water, nullptr, &cfg->neural,
                                       &cfg->neural_lgt);
  kora_centroid_conncomp_compute_nshifts(&cc, maxVal);
  return f;
}

std::vector<KORA_TOUCH_ELEM> SegRig::centroids(int h) {
  std::vector<KORA_TOUCH_ELEM> out;
  if (h < 0 || h >= mh.n) return out;
  // Only the map lookup goes through mh.hypothesis; the level below is indexed by h directly.
  KORA_TOUCH_IDMAP* map = &mh.idMaps[mh.hypothesis[h]];
  if (kora_centroid_conncomp_process_init(&cc, map) != 0) return out;
  const int32_t lev = mh.mlcc[h].level;
  for (int32_t c = 0; c < ml.pNClass[lev]; ++c) {
    if (ml.status[kora_mlev_idx(&ml, lev, c)] & MLEV_STATUS_VALID)
      kora_centroid_conncomp_process_single_blob(&cc, &ml, lev, c, q4.data(), ot.tvec, KORA_TOOLTYPE_FINGER);
  }
  int32_t n = 0;
  kora_centroid_conncomp_process_final(&cc, &n);
  // Elements are copied out, so the result outlives the next use of the map.
  for (int32_t i = 0; i < n; ++i) out.push_back(*map->touch[i]);
  return out;
}

int SegRig::hypothesis_with(int n) const {
  // With several matches the lowest index wins.
  for (int h = 0; h < mh.n; ++h)
    if (mh.mlcc[h].nIDs_valid == n) return h;
  return -1;
}
