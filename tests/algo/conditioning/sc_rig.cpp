/*
 * Drives signal conditioning from raw test frames to a conditioned image, using the same global
 * records and buffers the engine works on. start() builds the modules, governor and normalization
 * record from the rig's own configuration copy, capture() then stores a baseline, and run_at()
 * lays out a raw frame with its keys, describes the layout in an input record and conditions it.
 * Results stay in out_ until the next frame. Since tr, baseline, image and button_input are
 * global, two rigs started together would overwrite each other's state.
 */
#include "sc_rig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "reference_config.h"
#include "kora_legacy.h"
#include "kora_signal_conditioning.h"

namespace {

// Holds the hybrid frame followed by the key samples. The input record points into it, so it lives
// outside run_at() and is refilled on each conditioned frame.
std::vector<int16_t> g_raw;  // raw buffer of the frame being conditioned

}  // namespace

// The record is loaded on the first call and kept. If loading fails, callers get a zeroed record
// instead of a null dereference.
const kora_config_type& reference_config() {
  static std::unique_ptr<kora_config_type> ref = load_reference_config();
  if (!ref) {
    static kora_config_type empty{};
    return empty;
  }
  return *ref;
}

ScRig::ScRig() : cfg_(std::make_unique<kora_config_type>(reference_config())) {}

ScRig::~ScRig() { stop(); }

// The started_ guard makes repeated calls harmless, so both the destructor and start() can call
// this without knowing the rig's state.
void ScRig::stop() {
  if (!started_) return;
  signal_conditioning_modules_destroy();
  if (gov_ != nullptr) env_gov_destroy(&gov_);
  if (normMade_) kora_normalization_destroy(&norm_);
  normMade_ = false;
  started_ = false;
}

int ScRig::start(bool liveGovernor) {
  stop();
  kora_config_type& c = *cfg_;
  // kora_init, front-end part.
  kora_legacy_clear();
  tr.Row = static_cast<uint16_t>(c.lcd.numTxLine);
  tr.Col = static_cast<uint16_t>(c.lcd.numRxLine);
  tr.numBackgroundScanLine = static_cast<uint16_t>(c.lcd.numBackgroundScanLine);
  tr.TouchRawRptMode = 876;
  tr.debug_mask = debug_mask;
  const int rc = signal_conditioning_modules_init(&c);
  // A refused configuration leaves started_ false, so stop() will not tear down modules that did
  // not come up.
  if (rc != 0) return rc;
  started_ = true;
  EXPECT_EQ(initialize_touch_config(&c), 0);
  EXPECT_EQ(kora_button_init(&button_input, c.buttonDetection.NumofButton), 0);
  EXPECT_EQ(kora_self_cap_init(&self_cap_detector), 0);
  EXPECT_EQ(load_configuration("", &c), 0);
  tr.TouchRptMode = static_cast<int16_t>(tr.TouchRptMode | 1);

  // The pipeline's pieces that conditioning uses. The framework fills the
  // governor's power-mode table from the AFE capability.
  afe_hal_power_mode_capability& pm = c.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  // Fill the table only when it has no classes, so that a power mode set by a test through cfg()
  // is kept.
  if (pm.noise_mode[0].num_of_classes == 0) {
    pm.enabled = true;
    pm.noise_mode[0].num_of_classes = c.envGov.numAfeOpPtClasses;
    pm.noise_mode[0].num_of_op_pts_per_class = c.envGov.numAfeOpPtPerClass;
  }
  EXPECT_EQ(env_gov_create(&gov_, &c), 0);
  if (gov_ != nullptr) {
    EXPECT_EQ(env_gov_reset(gov_, &c), 0);
    if (!liveGovernor) {
      // Blind to touches and primed once, its noise estimate never changes
      // again, so the category stays what a test sets.
      gov_->touchThresh = INT32_MAX;
      UpdateNoiseEstFromCnsl(gov_, nullptr, 0, 0, 0, &c.envGov.currAfeSetting);
    }
  }
  EXPECT_EQ(kora_normalization_create(&norm_, &c), 0);
  normMade_ = true;
  // Uses the same operating point that run_at() later puts in each input record.
  kora_normalization_reset(&norm_, c.envGov.currAfeSetting.opPtIndex);
  T_ = 0;
  screen_ = KORA_SCREEN{};
  const signal_conditioning_links_type links = {gov_, &norm_, &T_, &screen_};
  EXPECT_EQ(signal_conditioning_link(handle(), &links), 0);
  frame_ = 1;
  return 0;
}

SynthPanel ScRig::panel() const {
  SynthPanel p;
  p.numTx = cfg_->lcd.numTxLine;
  p.numRx = cfg_->lcd.numRxLine;
  p.numBackgroundRows = cfg_->lcd.numBackgroundScanLine;
  return p;
}

std::vector<int16_t> ScRig::raw(const std::vector<SynthBlob>& blobs, int16_t level, const SynthNoise& noise) const {
  return synth_raw(panel(), blobs, noise, level);
}

void ScRig::capture(const std::vector<int16_t>& rawFrame) {
  const uint32_t n = tr.TotalElemNumInHybridFrame;
  ASSERT_EQ(rawFrame.size(), n);
  // Doubling goes through unsigned types so that negative samples and overflow keep defined bits:
  // 2000 becomes 4000, while 20000 becomes 40000 and is stored as -25536.
  for (uint32_t i = 0; i < n; ++i)
    baseline[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(rawFrame[i]) << 1));
  for (size_t k = 0; k < keys_.size() && k < KORA_MAX_BUTTONS; ++k) button_input.pButton_baseline[k] = keys_[k];
  tr.FrameAfterBaselineReset = 0;
  ++frame_;
}

const signal_conditioning_output_type& ScRig::run(const std::vector<int16_t>& rawFrame) {
  return run_at(frame_, rawFrame);
}

const signal_conditioning_output_type& ScRig::run_at(uint16_t frameNumber, const std::vector<int16_t>& rawFrame) {
  // The following run() continues from here; the number wraps from 65535 to 0.
  frame_ = static_cast<uint16_t>(frameNumber + 1);
  g_raw = rawFrame;
  g_raw.insert(g_raw.end(), keys_.begin(), keys_.end());
  const uint32_t n = tr.PixelNNoiseNum;
  EXPECT_EQ(rawFrame.size(), n);
  // Copies only the n frame samples, without the keys; rawFrame must therefore supply n samples.
  std::memcpy(image, g_raw.data(), n * sizeof(int16_t));
  std::memcpy(sc_working_buffer, g_raw.data(), n * sizeof(int16_t));

  kora_input_type in{};
  in.frameType = 2;
  in.rawData = g_raw.data();
  in.frameCount = frameNumber;
  in.currAfeSetting = cfg_->envGov.currAfeSetting;
  // Each region is a byte offset and a byte length, with {-1, 0} for an absent one. For n = 476
  // the frame takes 952 bytes and the keys start at offset 952.
  in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(n * 2)};
  in.rawDataInfo.Region2D.ConcurrentSelfCapRx = {-1, 0};
  in.rawDataInfo.Region2D.ConcurrentSelfCapTx = {-1, 0};
  in.rawDataInfo.Buttons.PrimaryCap = {-1, 0};
  if (!keys_.empty())
    in.rawDataInfo.Buttons.PrimaryCap = {static_cast<int16_t>(n * 2), static_cast<int16_t>(keys_.size() * 2)};
  in.rawDataInfo.Buttons.BackgroundNoise = {-1, 0};
  in.rawDataInfo.Buttons.ConcurrentSelfCapRx = {-1, 0};
  in.rawDataInfo.Buttons.ConcurrentSelfCapTx = {-1, 0};
  tr.Count_Frame_Ready_Int = frameNumber;
  T_ += 1;

  // kora_process_frame takes the raw key values before conditioning.
  if (!keys_.empty()) button_input_extraction(&in, &button_input, &cfg_->buttonDetection, 1);

  // Clear first, then set the image pointer, or the clear would erase it.
  std::memset(&out_, 0, sizeof(out_));
  out_.output_image = sc_working_buffer;
  EXPECT_EQ(signal_conditioning(handle(), &in, &button_input, &self_cap_detector, &out_, cfg_.get()), 0);
  return out_;
}

// Needs a conditioned frame first, because output_image is null until run_at() sets it.
std::vector<int16_t> ScRig::output() const {
  return std::vector<int16_t>(out_.output_image, out_.output_image + tr.PixelNum);
}

std::vector<int16_t> ScRig::baseline_image() const { return std::vector<int16_t>(baseline, baseline + tr.PixelNum); }
