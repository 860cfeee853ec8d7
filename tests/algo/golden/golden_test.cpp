// Golden outputs of the whole road: a set of scenarios on the 16 x 28
// reference panel and on a 40 x 52 panel goes through kora_process_frame, and
// every frame's touch output, governor output and delta image must equal the
// recorded files in golden/ exactly. Work that only makes the frames cheaper
// leaves them untouched; a deliberate change of behaviour rewrites them in its
// own commit:
//
//   KORA_GOLDEN_WRITE=1 build/ci/tests/test_algo_golden
//
// One line per input frame:
//   <frame> r<result> e<drop request>,<change>,<opPt>,<scan mode> d<delta hash> n<output frames>
//   then per output frame: | <drop> <hasTouch> <keys> <numTouch> and per touch
//   id,x,y,unfiltered_x,unfiltered_y,stylus,major,minor,orientation,hasOrientation,area
// The delta hash is 64-bit FNV-1a over the Tx x Rx delta image the frame hands
// to io.deltaFrame; in the visualization scenario v<hash> follows it, the hash
// of the whole visualization packet (one stage in the mask per frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "kora.h"
#include "panel_toml.h"
#include "touchreplay.h"

namespace {

constexpr int16_t kBaseline = 2000;
constexpr double kFingerPeak = 800;
constexpr int kLeadIn = 5;  // the first frame becomes the baseline

struct Panel {
  const char* name;
  int numTx, numRx;
};
constexpr Panel kPanels[] = {{"16x28", 16, 28}, {"40x52", 40, 52}};

// The reference configuration, or the same on the 40 x 52 panel.
bool loadConfig(const Panel& p, kora_config_type& cfg, std::string& error) {
  const std::string text = panel_toml(p.numTx, p.numRx, error);
  return !text.empty() && touchreplay::configFromToml(text, "reference.toml", cfg, error);
}

// What lies on the panel in one frame.
struct Scene {
  std::vector<SynthBlob> blobs;
  double noiseSigma = 3;
  double backgroundSigma = 0;  // extra noise on the background rows
  int16_t keys[2] = {0, 0};    // key signal above rest (keys scenario only)
};

struct Scenario {
  const char* name;
  int frames;   // after the lead-in
  bool keys;    // two capacitive keys configured and scanned
  bool noisy;   // operating point 0 is noisy; the loop follows the governor
  bool visual;  // a visualization packet every frame, one stage after the other
  Scene (*at)(int frame, double W, double H);
};

SynthBlob finger(double x, double y) { return synth_finger(x, y, kFingerPeak); }

const Scenario kScenarios[] = {
    {"tap", 50, false, false, false,
     [](int i, double W, double H) {
       Scene s;
       if ((i >= 2 && i < 14) || (i >= 28 && i < 36)) s.blobs = {finger((W - 1) / 2 + 0.3, (H - 1) / 2 + 0.2)};
       return s;
     }},
    {"drag", 80, false, false, false,
     [](int i, double W, double H) {
       Scene s;
       if (i < 70) {
         const double t = i / 69.0;
         s.blobs = {finger(2.5 + (W - 6) * t, 1.5 + (H - 3) * t)};
       }
       return s;
     }},
    {"pinch", 100, false, false, false,
     [](int i, double W, double H) {
       // Two fingers close in to 3 sensors apart, then spread out again.
       Scene s;
       if (i < 90) {
         const double t = i <= 45 ? i / 45.0 : (90 - i) / 45.0;
         const double half = W / 4 + (1.5 - W / 4) * t;
         const double cx = (W - 1) / 2, cy = (H - 1) / 2;
         s.blobs = {finger(cx - half, cy - 0.3 * half * (1 - t)), finger(cx + half, cy + 0.3 * half * (1 - t))};
       }
       return s;
     }},
    {"palm", 80, false, false, false,
     [](int i, double W, double H) {
       // Still for 20 frames, then sliding slowly, then lifted.
       Scene s;
       if (i < 60) {
         const double x = (W - 1) / 2 + (i < 20 ? 0 : 0.08 * (i - 20));
         s.blobs = {synth_palm(x, (H - 1) / 2, 600, 4.0)};
       }
       return s;
     }},
    {"ten", 80, false, false, false,
     [](int i, double W, double H) {
       Scene s;
       if (i < 70) {
         const double phase = 2 * std::numbers::pi * i / 60;
         const double dx = std::cos(phase), dy = std::sin(phase);
         for (double y : {3.0, H - 4}) {
           for (int j = 0; j < 5; ++j) s.blobs.push_back(finger(3 + (W - 7) * j / 4 + dx, y + dy));
         }
       }
       return s;
     }},
    {"noise", 120, false, true, false,
     [](int i, double W, double H) {
       Scene s;
       s.noiseSigma = 12;
       s.backgroundSigma = 120;
       if (i >= 10 && i < 100) s.blobs = {finger(2.5 + (W - 6) * (i - 10) / 89.0, (H - 1) / 2)};
       return s;
     }},
    {"visualization", 90, false, false, true,
     [](int i, double W, double H) {
       // A finger, then a palm beside it, so that every stage has an image.
       Scene s;
       if (i >= 5 && i < 80) s.blobs = {finger(2.5 + (W - 6) * (i - 5) / 74.0, (H - 1) / 2)};
       if (i >= 40 && i < 70) s.blobs.push_back(synth_palm(W - 6, (H - 1) / 2, 600, 3.0));
       return s;
     }},
    {"hand", 80, false, false, false,
     [](int i, double W, double H) {
       // Eight contacts of uneven size, shape and strength moving each its own
       // way; two land late and one lifts early.
       struct Contact {
         double x, y, dx, dy, peak, along, across, angle;
         int from, to;
       };
       static constexpr Contact kHand[] = {
           {0.15, 0.20, 0.30, 0.25, 820, 1.10, 0.80, 0.4, 0, 70},
           {0.35, 0.15, 0.10, 0.40, 610, 0.95, 0.70, 1.2, 0, 70},
           {0.60, 0.18, -0.20, 0.35, 900, 1.30, 0.85, -0.3, 0, 70},
           {0.82, 0.25, -0.25, 0.30, 450, 0.80, 0.65, 0.9, 0, 55},
           {0.25, 0.70, 0.25, -0.30, 700, 1.20, 0.90, 2.0, 0, 70},
           {0.55, 0.80, 0.15, -0.35, 380, 0.75, 0.60, 0.0, 8, 70},
           {0.78, 0.65, -0.30, -0.20, 760, 1.05, 0.75, -1.0, 14, 70},
           {0.45, 0.45, 0.20, 0.20, 540, 0.90, 0.90, 0.0, 0, 62},
       };
       Scene s;
       for (const Contact& c : kHand) {
         if (i < c.from || i >= c.to) continue;
         const double t = (i - c.from) / 69.0;
         const double x = (c.x + c.dx * t * 0.5) * (W - 1), y = (c.y + c.dy * t * 0.5) * (H - 1);
         s.blobs.push_back(synth_elongated(x, y, c.peak, c.along, c.across, c.angle + t));
       }
       return s;
     }},
    {"keys", 60, true, false, false,
     [](int i, double W, double H) {
       Scene s;
       if (i >= 5 && i < 20) s.keys[0] = 300;
       if (i >= 30 && i < 45) s.keys[1] = 300;
       if (i >= 25 && i < 50) s.blobs = {finger((W - 1) / 2, (H - 1) / 2)};
       return s;
     }},
};

uint64_t fnv1a(const void* v, size_t bytes) {
  uint64_t h = 1469598103934665603ull;
  const auto* b = static_cast<const uint8_t*>(v);
  for (size_t i = 0; i < bytes; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Drives one instance the way a controller would: hybrid frames, the key
// samples after them, and in the noisy scenario the operating point and scan
// mode that the governor last asked for.
class Loop {
 public:
  bool open(const Panel& p, const Scenario& sc, std::string& error) {
    cfg_ = touchreplay::newConfig();
    if (!loadConfig(p, *cfg_, error)) return false;
    if (sc.keys) {
      kora_config_button_type& b = cfg_->buttonDetection;
      b.NumofButton = 2;
      b.buttonThd_press = 100;
      b.buttonThd_lift = 60;
      b.Max_ButtonThd = 1000;
      b.buttonDebounceTimeMs = 25;
      b.buttonDebounceTimeMs_after2Dtouch = 50;
      b.buttonThd_Adj_NoiseLevel = 3;
      b.buttonBaseline_Adj_Thd = 30;
      b.buttonPreprocessEnabled = 1;
      b.buttonGain = 16;
    }
    touchreplay::applyAfeCapability(*cfg_);
    panel_ = SynthPanel{cfg_->lcd.numTxLine, cfg_->lcd.numRxLine, cfg_->lcd.numBackgroundScanLine};
    afe_ = cfg_->envGov.currAfeSetting;
    afe_.reportRate = cfg_->maxReportRate;
    afe_.scanMode = ENV_SCAN_MODE_HYBRID;
    delta_.assign(static_cast<size_t>(panel_.numTx) * panel_.numRx, 0);
    out_ = std::make_unique<kora_output_type>();
    if (kora_init(cfg_.get(), &handle_) != 0 || handle_ == nullptr) {
      handle_ = nullptr;
      error = "kora_init failed";
      return false;
    }
    if (sc.visual) {
      const int size = kora_get_visualization_packet_size(handle_);
      if (size <= 0) {
        error = "no visualization packet size";
        return false;
      }
      packet_.assign(static_cast<size_t>(size), 0);
    }
    return true;
  }
  ~Loop() {
    if (handle_ != nullptr) kora_destroy(handle_);
  }

  std::string frame(const Scene& s, const Scenario& sc) {
    const bool keys = sc.keys, noisy = sc.noisy;
    const size_t hybrid = static_cast<size_t>(panel_.numTx + panel_.numBackgroundRows) * panel_.numRx;
    // Operating point 0 is noisy in the noisy scenario; the others are quiet.
    const double sigma = noisy && afe_.opPtIndex != 0 ? 2 : s.noiseSigma;
    const uint32_t seed = 7000u + frameCount_;
    std::vector<int16_t> raw;
    kora_input_type in{};
    if (afe_.scanMode == ENV_SCAN_MODE_NOISE_SENSING) {
      // The noise-sensing rows at the start of a frame-sized buffer.
      in.frameType = KORA_FRAME_TYPE_NOISE_SENSING;
      SynthPanel ns{cfg_->lcd.numTxLineNoiseSensing, cfg_->lcd.numRxLineNoiseSensing, 0};
      raw = synth_raw(ns, {}, SynthNoise{sigma * 4, seed}, 0);
      raw.resize(hybrid, 0);
    } else {
      in.frameType = ENV_FRAME_TYPE_HYBRID;
      raw = synth_raw(panel_, s.blobs, SynthNoise{sigma, seed}, kBaseline);
      if (s.backgroundSigma > 0 && !(noisy && afe_.opPtIndex != 0)) {
        // Interference that the background rows see far above the panel noise.
        const SynthPanel bg{panel_.numBackgroundRows, panel_.numRx, 0};
        const std::vector<int16_t> extra = synth_raw(bg, {}, SynthNoise{s.backgroundSigma, seed + 1}, 0);
        const size_t first = static_cast<size_t>(panel_.numTx) * panel_.numRx;
        for (size_t k = 0; k < extra.size(); ++k) raw[first + k] = static_cast<int16_t>(raw[first + k] + extra[k]);
      }
    }
    const size_t frameSamples = raw.size();
    if (keys) {
      raw.push_back(static_cast<int16_t>(900 + s.keys[0]));
      raw.push_back(static_cast<int16_t>(900 + s.keys[1]));
    }
    in.rawData = raw.data();
    in.timeUs = static_cast<uint64_t>(frameCount_) * 8333u;
    in.frameCount = frameCount_;
    in.currAfeSetting = afe_;
    in.rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise = {0, static_cast<int16_t>(frameSamples * 2)};
    const AfeOffsetSizeType absent = {-1, 0};
    in.rawDataInfo.Region2D.ConcurrentSelfCapRx = absent;
    in.rawDataInfo.Region2D.ConcurrentSelfCapTx = absent;
    in.rawDataInfo.Buttons = {absent, absent, absent, absent};
    if (keys) in.rawDataInfo.Buttons.PrimaryCap = {static_cast<int16_t>(frameSamples * 2), 4};
    std::memset(out_.get(), 0, sizeof(kora_output_type));
    std::fill(delta_.begin(), delta_.end(), int16_t{0x5a5a});
    kora_input_output_data_type io{};
    io.deltaFrame = delta_.data();
    if (!packet_.empty()) {
      // One stage per frame, each of the nine in turn.
      kora_set_visualization_mask(handle_, 1u << (frameCount_ % 9));
      std::fill(packet_.begin(), packet_.end(), uint8_t{0xa5});
      io.visualizationPacket = packet_.data();
    }
    const int result = kora_process_frame(handle_, &in, out_.get(), &io);

    const env_process_output_type& e = out_->envOutput;
    if (noisy && e.afeSettingChangeInd == AFE_SETTING_TO_REQUESTED_SETTING) {
      afe_.opPtIndex = e.requestedAfeSetting.opPtIndex;
      afe_.scanMode = e.requestedAfeSetting.scanMode;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%u r%d e%d,%d,%d,%d d%016" PRIx64, static_cast<unsigned>(frameCount_), result,
                  static_cast<int>(e.fRequestDropFrame), static_cast<int>(e.afeSettingChangeInd),
                  static_cast<int>(e.requestedAfeSetting.opPtIndex), static_cast<int>(e.requestedAfeSetting.scanMode),
                  fnv1a(delta_.data(), delta_.size() * sizeof(int16_t)));
    std::string line = buf;
    if (!packet_.empty()) {
      std::snprintf(buf, sizeof buf, " v%016" PRIx64, fnv1a(packet_.data(), packet_.size()));
      line += buf;
    }
    const kora_touch_output_type& t = out_->touchOutput;
    line += " n" + std::to_string(t.numFrame);
    const int frames = std::clamp(t.numFrame, 0, KORA_MAX_OUTPUT_FRAMES);
    for (int k = 0; k < frames; ++k) {
      const kora_touch_output_frame_type& f = t.frame[k];
      std::snprintf(buf, sizeof buf, " | %d %d %u %d", static_cast<int>(f.isDropFrame), static_cast<int>(f.hasTouch),
                    static_cast<unsigned>(f.buttonStatus), f.numTouch);
      line += buf;
      for (int j = 0; j < std::clamp(f.numTouch, 0, KORA_MAX_TOUCH); ++j) {
        const kora_touch_output_point_type& q = f.pt[j];
        std::snprintf(buf, sizeof buf, " %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", q.id, q.x, q.y, q.unfiltered_x,
                      q.unfiltered_y, q.bStylus, q.major, q.minor, q.orientation, q.hasOrientation, q.area);
        line += buf;
      }
    }
    ++frameCount_;
    return line;
  }

 private:
  std::unique_ptr<kora_config_type> cfg_;
  std::unique_ptr<kora_output_type> out_;
  kora_handle_type handle_ = nullptr;
  SynthPanel panel_{};
  env_afe_setting_type afe_{};
  std::vector<int16_t> delta_;
  std::vector<uint8_t> packet_;
  uint32_t frameCount_ = 0;
};

struct Case {
  const Panel* panel;
  const Scenario* scenario;
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Panel& p : kPanels)
    for (const Scenario& s : kScenarios) cases.push_back({&p, &s});
  return cases;
}

std::string goldenPath(const Case& c) {
  return std::string(TOUCH_SOURCE_DIR) + "/tests/algo/golden/data/" + c.panel->name + "_" + c.scenario->name + ".txt";
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, RoadReproducesTheRecordedOutputExactly) {
  const Case& c = GetParam();
  Loop loop;
  std::string error;
  ASSERT_TRUE(loop.open(*c.panel, *c.scenario, error)) << error;
  std::vector<std::string> lines;
  const double W = c.panel->numRx, H = c.panel->numTx;
  for (int i = 0; i < kLeadIn; ++i) lines.push_back(loop.frame(Scene{}, *c.scenario));
  for (int i = 0; i < c.scenario->frames; ++i) lines.push_back(loop.frame(c.scenario->at(i, W, H), *c.scenario));

  const std::string path = goldenPath(c);
  const char* write = std::getenv("KORA_GOLDEN_WRITE");
  if (write != nullptr && write[0] != '\0' && write[0] != '0') {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f) << "cannot write " << path;
    for (const std::string& l : lines) f << l << '\n';
    return;
  }
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << path << " missing; KORA_GOLDEN_WRITE=1 records it";
  std::vector<std::string> golden;
  for (std::string l; std::getline(f, l);) golden.push_back(l);
  ASSERT_EQ(golden.size(), lines.size()) << path;
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], golden[i]) << path << " line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Golden, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string("panel") + info.param.panel->name + "_" + info.param.scenario->name;
                         });

}  // namespace
