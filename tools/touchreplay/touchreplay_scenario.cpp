// Built-in scenarios: raw frames of a few simple gestures rendered on the
// configuration's panel (Gaussian fingers, a flat-topped palm) on a constant
// baseline with a little seeded noise. The touch gestures play at the
// configuration's maximum report rate, the symbols drawn on a dark screen
// (double tap, C, circle) at the stroke use case's 30 Hz.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "touchreplay.h"

namespace touchreplay {

namespace {

constexpr int16_t kBaseline = 2000;
constexpr double kFingerPeak = 800.0;
constexpr double kFingerSigma = 0.8;  // sensors
constexpr double kPalmPeak = 600.0;
constexpr double kPalmRadius = 4.0;  // sensors
constexpr double kNoiseSigma = 3.0;  // counts
constexpr int kLeadIn = 5;           // empty frames first (the first becomes the baseline)
constexpr int kLeadOut = 10;
constexpr int kStrokeLeadOut = 15;

struct Contact {
  double x, y;  // sensors: x along the Rx lines (columns), y along the Tx lines (rows)
  bool palm;
};

class Renderer {
 public:
  Renderer(const kora_config_type& cfg, uint32_t rateHz, Recording& rec) : rec_(rec), rng_(12345u) {
    rec_ = Recording{};
    rec_.numTx = static_cast<uint16_t>(cfg.lcd.numTxLine);
    rec_.numRx = static_cast<uint16_t>(cfg.lcd.numRxLine);
    rec_.numBackground = static_cast<uint16_t>(cfg.lcd.numBackgroundScanLine);
    rec_.reportRateHz = rateHz;
    frame_.resize(rec_.frameSamples());
  }

  void frame(const std::vector<Contact>& contacts) {
    std::normal_distribution<double> noise(0.0, kNoiseSigma);
    const int rows = rec_.numTx + rec_.numBackground;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < rec_.numRx; ++c) {
        double v = kBaseline + noise(rng_);
        if (r < rec_.numTx) {
          for (const Contact& k : contacts) {
            const double dx = c - k.x, dy = r - k.y;
            if (k.palm) {
              const double q = std::sqrt(dx * dx + dy * dy) / kPalmRadius;
              v += kPalmPeak * std::exp(-q * q * q * q);
            } else {
              v += kFingerPeak * std::exp(-(dx * dx + dy * dy) / (2.0 * kFingerSigma * kFingerSigma));
            }
          }
        }
        frame_[static_cast<size_t>(r) * rec_.numRx + c] =
            static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
      }
    }
    const uint64_t t = static_cast<uint64_t>(rec_.frameCount()) * 1000000u / rec_.reportRateHz;
    rec_.append(t, frame_);
  }
  void empty(int n) {
    for (int i = 0; i < n; ++i) frame({});
  }
  double cols() const { return rec_.numRx; }
  double rows() const { return rec_.numTx; }

 private:
  Recording& rec_;
  std::mt19937 rng_;
  std::vector<int16_t> frame_;
};

constexpr std::array<std::string_view, 7> kNames = {"tap", "drag", "pinch", "palm", "double-tap", "c", "circle"};

bool drawnOnDarkScreen(std::string_view name) { return name == "double-tap" || name == "c" || name == "circle"; }

// One stroke along an ellipse around (cx, cy), anticlockwise as seen on the
// screen (y grows downwards) from a0 to a1 degrees, at an even speed.
void drawArc(Renderer& r, int frames, double cx, double cy, double rx, double ry, double a0, double a1) {
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  for (int i = 0; i < frames; ++i) {
    const double a = (a0 + (a1 - a0) * i / (frames - 1)) * kDeg;
    r.frame({{cx + rx * std::cos(a), cy - ry * std::sin(a), false}});
  }
}

}  // namespace

std::span<const std::string_view> scenarioNames() { return kNames; }

bool makeScenario(std::string_view name, const kora_config_type& cfg, Recording& rec, std::string& error) {
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) {
    error = "unknown scenario '" + std::string(name) + "' (tap, drag, pinch, palm, double-tap, c, circle)";
    return false;
  }
  if (cfg.lcd.numTxLine < 4 || cfg.lcd.numRxLine < 4 || cfg.lcd.numTxLine > 255 || cfg.lcd.numRxLine > 255 ||
      cfg.lcd.numBackgroundScanLine < 0 || cfg.lcd.numBackgroundScanLine > 255) {
    error = "the configuration's panel is too small or too large for a scenario";
    return false;
  }
  const uint32_t maxRate = cfg.maxReportRate > 0 ? static_cast<uint32_t>(cfg.maxReportRate) : 120u;
  Renderer r(cfg, drawnOnDarkScreen(name) ? std::min(kStrokeRateHz, maxRate) : maxRate, rec);
  const double W = r.cols(), H = r.rows();
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  r.empty(kLeadIn);
  if (name == "tap") {
    for (int i = 0; i < 12; ++i) r.frame({{cx + 0.3, cy + 0.2, false}});
  } else if (name == "drag") {
    constexpr int kSteps = 60;
    const double x0 = 2.5, x1 = W - 3.5;
    for (int i = 0; i <= kSteps; ++i) r.frame({{x0 + (x1 - x0) * i / kSteps, cy + 0.25, false}});
  } else if (name == "pinch") {
    // Two fingers close in to 3 sensors apart and spread out again.
    constexpr int kSteps = 40;
    const double far = W / 4.0, near = 1.5;
    for (int i = 0; i <= 2 * kSteps; ++i) {
      const double t = i <= kSteps ? static_cast<double>(i) / kSteps : static_cast<double>(2 * kSteps - i) / kSteps;
      const double half = far + (near - far) * t;
      r.frame({{cx - half, cy, false}, {cx + half, cy, false}});
    }
  } else if (name == "palm") {
    for (int i = 0; i < 20; ++i) r.frame({{cx, cy, true}});
  } else if (name == "double-tap") {
    // Two taps of 133 ms at one spot, 167 ms apart.
    for (int tap = 0; tap < 2; ++tap) {
      for (int i = 0; i < 4; ++i) r.frame({{cx + 0.3, cy + 0.2, false}});
      if (tap == 0) r.empty(5);
    }
  } else if (name == "c") {
    // From the upper right over the top, down the left side and round to the
    // lower right, in 0.8 s; half the panel's height.
    drawArc(r, 24, cx, cy, 0.2 * H, 0.25 * H, 40.0, 320.0);
  } else {
    // From the top, anticlockwise once round and a little past, in 1 s.
    drawArc(r, 30, cx, cy, 0.22 * H, 0.22 * H, 90.0, 470.0);
  }
  // A drawing ends after the use case's 500 ms without a touch.
  r.empty(drawnOnDarkScreen(name) ? kStrokeLeadOut : kLeadOut);
  return true;
}

}  // namespace touchreplay
