/*
 * Builds an engine from an edited configuration text, feeds it synthetic frames and keeps the
 * newest result. The configuration has to be loaded before the engine is started, and the engine
 * started before a frame is run. Each frame is rendered, wrapped in an input record, processed and
 * unpacked into one stored result, which the next frame overwrites, so a caller that needs an
 * older frame must copy it.
 */
#include "road_rig.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "touchreplay.h"

namespace {

constexpr int16_t kBaseline = 2000;
constexpr uint64_t kPeriodUs = 8333;

}  // namespace

std::string reference_toml(const std::vector<std::pair<std::string, std::string>>& edits, std::string& error,
                           const std::string& file) {
  std::ifstream f(std::string(TOUCH_SOURCE_DIR) + "/config/" + file);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  if (text.empty()) {
    error = "config/" + file + " not readable";
    return {};
  }
  // Edits run in order on the text as already edited, and each replaces the first match only, so a
  // later edit can match what an earlier one wrote.
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
      error = file + " has no '" + from + "'";
      return {};
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

Road::Road() : cfg_(touchreplay::newConfig()) {}

Road::~Road() { close(); }

bool Road::open(const std::vector<std::pair<std::string, std::string>>& edits) { return load(edits) && start(); }

bool Road::load(const std::vector<std::pair<std::string, std::string>>& edits) {
  close();
  const std::string text = reference_toml(edits, error_, configFile);
  if (text.empty()) return false;
  if (!touchreplay::configFromToml(text, configFile, *cfg_, error_)) return false;
  touchreplay::applyAfeCapability(*cfg_);
  return true;
}

// Can be called again on the same configuration: the old instance is closed first, and clock and
// frame count return to zero.
bool Road::start() {
  close();
  if (kora_init(cfg_.get(), &handle_) != 0 || handle_ == nullptr) {
    handle_ = nullptr;
    error_ = "kora_init failed";
    return false;
  }
  timeUs_ = 0;
  frameCount_ = 0;
  return true;
}

void Road::close() {
  if (handle_ != nullptr) kora_destroy(handle_);
  handle_ = nullptr;
}

std::vector<int16_t> Road::render(const std::vector<SynthBlob>& blobs) {
  SynthPanel panel;
  panel.numTx = cfg_->lcd.numTxLine;
  panel.numRx = cfg_->lcd.numRxLine;
  panel.numBackgroundRows = cfg_->lcd.numBackgroundScanLine;
  SynthNoise noise;
  noise.sigma = noiseSigma;
  // Frame 0 uses seed 1000 and frame 5 seed 1005, so a restarted run with the same blobs gets the
  // same noise.
  noise.seed = 1000u + frameCount_;
  noise.offset = driftOffset;
  noise.slopeX = driftSlopeX;
  return synth_raw(panel, blobs, noise, kBaseline);
}

// The record points into raw, which must outlive the run; step keeps it in raw_ for that.
kora_input_type Road::input(std::vector<int16_t>& raw, uint32_t reportRate) {
  kora_input_type in{};
  in.frameType = ENV_FRAME_TYPE_HYBRID;
  in.rawData = raw.data();
  in.timeUs = timeUs_;
  in.frameCount = frameCount_;
  in.currAfeSetting = cfg_->envGov.currAfeSetting;
  in.currAfeSetting.reportRate = static_cast<int32_t>(reportRate);
  in.currAfeSetting.scanMode = ENV_SCAN_MODE_HYBRID;
  in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(raw.size() * 2)};
  const AfeOffsetSizeType absent = {-1, 0};
  in.rawDataInfo.Region2D.ConcurrentSelfCapRx = absent;
  in.rawDataInfo.Region2D.ConcurrentSelfCapTx = absent;
  in.rawDataInfo.Buttons = {absent, absent, absent, absent};
  return in;
}

const RoadFrame& Road::run(const kora_input_type& in) {
  kora_output_type out{};
  kora_input_output_data_type none{};
  // Cleared first, so a failed call or a frame count out of range leaves no points of the previous
  // frame.
  last_ = RoadFrame{};
  last_.result = kora_process_frame(handle_, &in, &out, io != nullptr ? io : &none);
  last_.out = out.touchOutput;
  last_.env = out.envOutput;
  const kora_touch_output_type& t = last_.out;
  last_.dropped = t.frame[0].isDropFrame != 0;
  if (t.numFrame >= 1 && t.numFrame <= KORA_MAX_OUTPUT_FRAMES) {
    const kora_touch_output_frame_type& fr = t.frame[t.numFrame - 1];
    last_.hasTouch = fr.hasTouch != 0;
    for (int k = 0; k < fr.numTouch && k < KORA_MAX_TOUCH; ++k) last_.points.push_back(fr.pt[k]);
  }
  timeUs_ += kPeriodUs;
  frameCount_ += 1;
  return last_;
}

const RoadFrame& Road::step(const std::vector<SynthBlob>& blobs) {
  raw_ = render(blobs);
  return run(input(raw_, static_cast<uint32_t>(cfg_->maxReportRate)));
}

// Runs n + 1 empty frames: five by default.
void Road::settle(int n) {
  step({});
  for (int i = 0; i < n; ++i) step({});
}
