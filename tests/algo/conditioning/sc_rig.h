// Rig for driving signal conditioning the way kora_init and
// kora_process_frame do: the reference configuration (config/reference.toml
// through the touchcfg tool), the legacy records, the conditioning buffers, a
// real environment governor and normalization record linked to a stand-in
// handle, then a baseline-capture frame and conditioned frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "env_gov.h"
#include "frame_synth.h"
#include "kora_button.h"
#include "kora_centroid.h"
#include "kora_config.h"
#include "kora_normalization.h"
#include "kora_self_cap.h"
#include "kora_types.h"

// The reference configuration record (parsed once per test binary).
const kora_config_type& reference_config();

class ScRig {
 public:
  ScRig();
  ~ScRig();
  ScRig(const ScRig&) = delete;
  ScRig& operator=(const ScRig&) = delete;

  // The configuration used by start(); starts as the reference.
  kora_config_type& cfg() { return *cfg_; }

  // kora_init's front-end steps with cfg(); the governor is made blind to
  // touches (its category stays what tests set) unless liveGovernor.
  // Returns signal_conditioning_modules_init's result.
  int start(bool liveGovernor = false);

  SynthPanel panel() const;
  // A raw frame on a flat level with the given contacts (background rows flat).
  std::vector<int16_t> raw(const std::vector<SynthBlob>& blobs = {}, int16_t level = 2000,
                           const SynthNoise& noise = {}) const;

  // Raw key samples that follow the hybrid frame in the raw buffer of every
  // later frame (one sample per key); empty: no key region.
  void set_keys(const std::vector<int16_t>& keyRaw) { keys_ = keyRaw; }

  // The baseline-capture frame of kora_process_frame: baseline = raw x 2,
  // key baselines = the key samples.
  void capture(const std::vector<int16_t>& rawFrame);
  // One conditioned frame with the next frame number (or the given one).
  const signal_conditioning_output_type& run(const std::vector<int16_t>& rawFrame);
  const signal_conditioning_output_type& run_at(uint16_t frameNumber, const std::vector<int16_t>& rawFrame);

  // The conditioned image of the last frame (Tx x Rx samples).
  std::vector<int16_t> output() const;
  std::vector<int16_t> baseline_image() const;  // the stored baseline, Tx x Rx (twice raw scale)

  kora_handle_type handle() { return reinterpret_cast<kora_handle_type>(&handleTarget_); }
  env_gov_type* gov() { return gov_; }
  uint16_t next_frame() const { return frame_; }
  void set_next_frame(uint16_t f) { frame_ = f; }
  signal_conditioning_output_type& out() { return out_; }

  int tx() const { return cfg_->lcd.numTxLine; }
  int rx() const { return cfg_->lcd.numRxLine; }

 private:
  void stop();

  std::unique_ptr<kora_config_type> cfg_;
  env_gov_type* gov_ = nullptr;
  kora_normalization_type norm_{};
  bool normMade_ = false;
  bool started_ = false;
  uint32_t T_ = 0;
  KORA_SCREEN screen_{};
  int handleTarget_ = 0;
  signal_conditioning_output_type out_{};
  uint16_t frame_ = 1;
  std::vector<int16_t> keys_;
};

// Index of (row, col) on the rig's panel.
inline int px(const ScRig& r, int row, int col) { return row * r.rx() + col; }
