// Test rig for the first half of the detection road: a reference-like
// configuration, the labelling, optimal-threshold, hypothesis and centroid
// modules created and reset the way the pipeline does, and helpers that run a
// conditioned image through them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "env_gov_types.h"
#include "frame_synth.h"
#include "kora_centroid.h"
#include "kora_config.h"
#include "reference_config.h"
#include "kora_mhype.h"
#include "kora_mlev.h"
#include "kora_opt_thresh.h"

// The reference panel: 16 Tx x 28 Rx, 4 mm sensors, 62.5 um pixels
// (64 pixels per sensor), sensor centres half a sensor in from the screen edge.
inline constexpr int kTx = 16;
inline constexpr int kRx = 28;
inline constexpr double kPixPerSensor = 64.0;

std::unique_ptr<kora_config_type> make_reference_config();

// Screen pixel of a sensor-space coordinate on the reference panel.
inline double sensor_to_pixel(double s) { return (s + 0.5) * kPixPerSensor; }

struct SegFrame {
  int32_t status = 0;
  int32_t nIDs = 0;
  int32_t nIDsStylus = 0;
  Bool area = 0;
};

class SegRig {
 public:
  explicit SegRig(const std::function<void(kora_config_type&)>& tweak = {});
  ~SegRig();
  SegRig(const SegRig&) = delete;
  SegRig& operator=(const SegRig&) = delete;

  // Optimal threshold of one conditioned image (the pipeline's step 7).
  SegFrame segment(const std::vector<int16_t>& delta, Bool water = 0,
                   kora_charger_noise_level_type noise = KORA_CHARGER_NOISE_LEVEL_CLEAN);
  // Centroids of the valid blobs of hypothesis h into its map; the elements.
  std::vector<KORA_TOUCH_ELEM> centroids(int h);
  // Hypotheses of the last segmentation.
  int hypotheses() const { return mh.n; }
  // The hypothesis whose valid blobs number n (-1 when none).
  int hypothesis_with(int n) const;

  std::unique_ptr<kora_config_type> cfg;
  mlev_t ml{};
  OptThresh_Struct ot{};
  kora_mhype_struct mh{};
  kora_centroid_conncomp cc{};
  KORA_SCREEN screen{};
  std::vector<uint8_t> work;
  std::vector<int32_t> q4;
  int32_t maxVal = 0;
  bool ok = false;
  gmm_internal_obj_t* gmm = nullptr;  // the finger-count classifier's first pass runs when set
};

// Screen position (pixels, from the Q4 position) of an element.
inline double elem_x(const KORA_TOUCH_ELEM& e) { return e.xy.ulx / 16.0; }
inline double elem_y(const KORA_TOUCH_ELEM& e) { return e.xy.uly / 16.0; }
