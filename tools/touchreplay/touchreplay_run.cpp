// One algorithm instance fed with raw frames, and the text and JSON forms of
// the touches it reports.
#include <cstring>
#include <sstream>

#include "kora.h"
#include "touchreplay.h"

namespace touchreplay {

Replayer::Replayer() = default;

Replayer::~Replayer() { close(); }

bool Replayer::open(const kora_config_type& cfg, std::string& error) {
  close();
  cfg_ = newConfig();
  std::memcpy(cfg_.get(), &cfg, sizeof(kora_config_type));
  applyAfeCapability(*cfg_);
  if (kora_init(cfg_.get(), &handle_) != 0 || handle_ == nullptr) {
    handle_ = nullptr;
    error = "the algorithm refused the configuration (kora_init failed)";
    return false;
  }
  scratch_.assign((static_cast<size_t>(cfg.lcd.numTxLine) + cfg.lcd.numBackgroundScanLine) * cfg.lcd.numRxLine, 0);
  frameCount_ = 0;
  return true;
}

void Replayer::close() {
  if (handle_ != nullptr) kora_destroy(handle_);
  handle_ = nullptr;
}

bool Replayer::process(std::span<const int16_t> raw, uint64_t timeUs, uint32_t reportRateHz, kora_output_type& out) {
  if (handle_ == nullptr || raw.size() != scratch_.size() || scratch_.size() * 2 > 32767) return false;
  std::copy(raw.begin(), raw.end(), scratch_.begin());
  kora_input_type in{};
  in.frameType = ENV_FRAME_TYPE_HYBRID;
  in.rawData = scratch_.data();
  in.timeUs = timeUs;
  in.frameCount = frameCount_++;
  in.currAfeSetting = cfg_->envGov.currAfeSetting;
  in.currAfeSetting.reportRate = static_cast<int32_t>(reportRateHz);
  in.currAfeSetting.scanMode = ENV_SCAN_MODE_HYBRID;
  in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(scratch_.size() * 2)};
  const AfeOffsetSizeType absent = {-1, 0};
  in.rawDataInfo.Region2D.ConcurrentSelfCapRx = absent;
  in.rawDataInfo.Region2D.ConcurrentSelfCapTx = absent;
  in.rawDataInfo.Buttons = {absent, absent, absent, absent};
  kora_input_output_data_type io{};
  std::memset(&out, 0, sizeof(out));
  lastResult_ = kora_process_frame(handle_, &in, &out, &io);
  return true;
}

bool replay(const kora_config_type& cfg, const Recording& rec, std::vector<FrameReport>& reports, std::string& error) {
  reports.clear();
  if (rec.numTx != cfg.lcd.numTxLine || rec.numRx != cfg.lcd.numRxLine ||
      rec.numBackground != cfg.lcd.numBackgroundScanLine) {
    error = "the recording's panel (" + std::to_string(rec.numTx) + " x " + std::to_string(rec.numRx) + ", " +
            std::to_string(rec.numBackground) + " background rows) differs from the configuration's (" +
            std::to_string(cfg.lcd.numTxLine) + " x " + std::to_string(cfg.lcd.numRxLine) + ", " +
            std::to_string(cfg.lcd.numBackgroundScanLine) + ")";
    return false;
  }
  Replayer r;
  if (!r.open(cfg, error)) return false;
  auto out = std::make_unique<kora_output_type>();
  for (size_t f = 0; f < rec.frameCount(); ++f) {
    if (!r.process({rec.frame(f), rec.frameSamples()}, rec.timesUs[f], rec.reportRateHz, *out)) {
      error = "frame " + std::to_string(f) + " could not be processed";
      return false;
    }
    const kora_touch_output_type& t = out->touchOutput;
    const int frames = std::min(std::max(t.numFrame, 0), KORA_MAX_OUTPUT_FRAMES);
    for (int k = 0; k < frames; ++k) {
      const kora_touch_output_frame_type& fr = t.frame[k];
      const int n = std::min(std::max(fr.numTouch, 0), KORA_MAX_TOUCH);
      if (n == 0) continue;
      FrameReport rep;
      rep.frame = f;
      rep.outputFrame = k;
      rep.timeUs = rec.timesUs[f];
      for (int i = 0; i < n; ++i) {
        const kora_touch_output_point_type& p = fr.pt[i];
        rep.touches.push_back({p.id, p.x, p.y, p.major, p.minor, p.orientation, p.area});
      }
      reports.push_back(std::move(rep));
    }
  }
  return true;
}

std::string formatText(const FrameReport& r) {
  std::ostringstream o;
  o << "frame " << r.frame;
  if (r.outputFrame != 0) o << "." << r.outputFrame;
  o << " t=" << r.timeUs << "us";
  for (const TouchPoint& p : r.touches) {
    o << "  id=" << p.id << " x=" << p.x << " y=" << p.y << " major=" << p.major << " minor=" << p.minor
      << " orientation=" << p.orientation << " area=" << p.area;
  }
  return o.str();
}

std::string formatJson(const FrameReport& r) {
  std::ostringstream o;
  o << "{\"frame\":" << r.frame << ",\"output\":" << r.outputFrame << ",\"timeUs\":" << r.timeUs << ",\"touches\":[";
  for (size_t i = 0; i < r.touches.size(); ++i) {
    const TouchPoint& p = r.touches[i];
    if (i != 0) o << ",";
    o << "{\"id\":" << p.id << ",\"x\":" << p.x << ",\"y\":" << p.y << ",\"major\":" << p.major
      << ",\"minor\":" << p.minor << ",\"orientation\":" << p.orientation << ",\"area\":" << p.area << "}";
  }
  o << "]}";
  return o.str();
}

}  // namespace touchreplay
