// Double taps as people tap them, through `touchreplay --aue`: raw frames of
// seeded random taps on the reference panel, the touch algorithm, and the
// touch output handed to the stroke use case at its rate. Each trial
// is one double tap (or one thing that must not be one) with a quiet second
// after it; a trial counts as a double tap when the use case posts symbol 257
// inside its window.
//
// The taps come from a generator of its own (seeds and distributions that no
// setting was chosen on): taps of 1 to 6 of the use case's frames with a
// finger that comes and goes over a few milliseconds, 80 to 400 ms between
// the lift and the next touch, the second tap up to 4 mm from the first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "aueTypes.h"
#include "program_run.h"
#include "touchreplay.h"

namespace {

const std::string kReference = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
constexpr double kPi = 3.14159265358979323846;
constexpr double kLinePx = 64.0;  // 4 mm line pitch at 62.5 um per pixel
constexpr int16_t kBaseline = 2000;

// A finger on the panel between t0 and t1 (us), moving from (x0, y0) to
// (x1, y1) in sensor lines, its signal rising and falling over `ramp` us.
struct Finger {
  uint64_t t0, t1;
  double x0, y0, x1, y1;
  double peak, sigma, ramp;
};

// Raw frames at `rateHz` of the fingers, with Gaussian noise.
class Frames {
 public:
  Frames(const kora_config_type& cfg, uint32_t rateHz, uint32_t seed) : rng_(seed) {
    rec.numTx = static_cast<uint16_t>(cfg.lcd.numTxLine);
    rec.numRx = static_cast<uint16_t>(cfg.lcd.numRxLine);
    rec.numBackground = static_cast<uint16_t>(cfg.lcd.numBackgroundScanLine);
    rec.reportRateHz = rateHz;
  }
  void render(const std::vector<Finger>& fingers, uint64_t untilUs) {
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<int16_t> f(rec.frameSamples());
    for (;;) {
      const uint64_t t = static_cast<uint64_t>(rec.frameCount()) * 1000000u / rec.reportRateHz;
      if (t >= untilUs) break;
      const int rows = rec.numTx + rec.numBackground;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < rec.numRx; ++c) {
          double v = kBaseline + noise(rng_);
          for (const Finger& k : fingers) {
            if (r >= rec.numTx || t < k.t0 || t >= k.t1) continue;
            const double u = (k.t1 > k.t0 + 1) ? static_cast<double>(t - k.t0) / static_cast<double>(k.t1 - k.t0) : 0;
            const double x = k.x0 + (k.x1 - k.x0) * u, y = k.y0 + (k.y1 - k.y0) * u;
            const double edge = std::min(static_cast<double>(t - k.t0), static_cast<double>(k.t1 - t));
            const double level = k.ramp > 0 ? std::min(1.0, (edge + 1.0) / k.ramp) : 1.0;
            const double dx = c - x, dy = r - y;
            v += level * k.peak * std::exp(-(dx * dx + dy * dy) / (2.0 * k.sigma * k.sigma));
          }
          f[static_cast<size_t>(r) * rec.numRx + c] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
        }
      }
      rec.append(t, f);
    }
  }
  touchreplay::Recording rec;

 private:
  std::mt19937 rng_;
};

enum class Kind { DoubleTap, SingleTap, TapAndSwipe, TapsFarApart };

struct Trial {
  uint64_t from, to;  // us: the window in which its event must (or must not) come
};

// One trial's fingers starting at t (us); returns where the quiet after it
// ends. The distributions are this generator's own.
uint64_t makeTrial(Kind kind, uint64_t t, const kora_config_type& cfg, std::mt19937& rng,
                   std::vector<Finger>& fingers) {
  std::uniform_real_distribution<double> U(0.0, 1.0);
  const double W = cfg.lcd.numRxLine, H = cfg.lcd.numTxLine;
  const auto tapMs = [&] { return 1000.0 / 30.0 * (0.8 + 5.3 * U(rng)); };  // about 1 to 6 frames at 30 Hz
  const auto finger = [&](uint64_t t0, double ms, double x, double y, double x1, double y1) {
    Finger f{t0,
             t0 + static_cast<uint64_t>(ms * 1000.0),
             x,
             y,
             x1,
             y1,
             450.0 + 450.0 * U(rng),
             0.7 + 0.25 * U(rng),
             4000.0 + 12000.0 * U(rng)};
    fingers.push_back(f);
    return f.t1;
  };
  const double x = 3.0 + (W - 6.0) * U(rng), y = 3.0 + (H - 6.0) * U(rng);
  // A finger rolls a little during a tap.
  const auto roll = [&] { return (U(rng) - 0.5) * 0.12; };
  uint64_t end = finger(t, tapMs(), x, y, x + roll(), y + roll());
  const uint64_t gapUs = static_cast<uint64_t>((80.0 + 320.0 * U(rng)) * 1000.0);
  const double a = 2.0 * kPi * U(rng);
  switch (kind) {
    case Kind::DoubleTap: {
      // Up to 4 mm from the first, nearer more often than not.
      const double d = 64.0 * std::sqrt(U(rng)) / kLinePx;
      const double x2 = x + d * std::cos(a), y2 = y + d * std::sin(a);
      end = finger(end + gapUs, tapMs(), x2, y2, x2 + roll(), y2 + roll());
      break;
    }
    case Kind::SingleTap: break;
    case Kind::TapAndSwipe: {
      // A short swipe of 8 to 20 mm in 120 to 300 ms from where the tap was.
      const double len = (8.0 + 12.0 * U(rng)) / 4.0;
      end = finger(end + gapUs, 120.0 + 180.0 * U(rng), x, y, x + len * std::cos(a), y + len * std::sin(a));
      break;
    }
    case Kind::TapsFarApart: {
      const double d = 200.0 / kLinePx;
      double x2 = x + d * std::cos(a), y2 = y + d * std::sin(a);
      if (x2 < 1.5 || x2 > W - 2.5 || y2 < 1.5 || y2 > H - 2.5) x2 = x - d * std::cos(a), y2 = y - d * std::sin(a);
      end = finger(end + gapUs, tapMs(), x2, y2, x2, y2);
      break;
    }
  }
  return end + 1200000u;  // quiet: the drawing ends and the next trial starts afresh
}

struct Rate {
  int trials = 0;
  int doubleTaps = 0;
  double percent() const { return trials == 0 ? 0.0 : 100.0 * doubleTaps / trials; }
};

// Plays `n` trials of one kind at `rateHz` and counts the trials that gave a
// double tap.
Rate measure(Kind kind, uint32_t rateHz, int n, uint32_t seed) {
  auto cfg = touchreplay::newConfig();
  std::string error;
  EXPECT_TRUE(touchreplay::loadConfig(kReference, *cfg, error)) << error;
  std::mt19937 rng(seed);
  std::vector<Finger> fingers;
  std::vector<Trial> trials;
  uint64_t t = 300000;
  for (int i = 0; i < n; ++i) {
    const uint64_t end = makeTrial(kind, t, *cfg, rng, fingers);
    trials.push_back({t, end});
    t = end;
  }
  Frames frames(*cfg, rateHz, seed ^ 0x9e3779b9u);
  frames.render(fingers, t);

  // The program itself: the recording through the algorithm, one frame in
  // each of the use case's periods into the stroke use case.
  const std::string file =
      ::testing::TempDir() + "taps_" + std::to_string(::getpid()) + "_" + std::to_string(seed) + ".kfrm";
  EXPECT_TRUE(touchreplay::writeRecording(file, frames.rec, error)) << error;
  const ProgramRun run =
      runProgram(programPath("touchreplay") + " -c " + kReference + " --frames " + file + " --aue --json");
  std::remove(file.c_str());
  EXPECT_EQ(run.status, 0) << run.errText();
  std::vector<uint64_t> taps;
  for (const std::string& line : run.out) {
    if (line.find("\"event\":\"stroke\"") == std::string::npos) continue;
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j["symbolId"] == STROKE_SYMBOL_ID_DOUBLE_TAP) taps.push_back(j["timeUs"].get<uint64_t>());
  }
  Rate r;
  for (const Trial& tr : trials) {
    ++r.trials;
    r.doubleTaps += std::any_of(taps.begin(), taps.end(), [&](uint64_t x) { return x >= tr.from && x < tr.to; });
  }
  return r;
}

struct Case {
  const char* name;
  Kind kind;
  uint32_t rateHz;
};

class PeoplesDoubleTaps : public testing::TestWithParam<Case> {};

TEST_P(PeoplesDoubleTaps, AreFoundAndNothingElseIsOne) {
  const Case& c = GetParam();
  const Rate r = measure(c.kind, c.rateHz, c.kind == Kind::DoubleTap ? 100 : 60,
                         20261228u + c.rateHz + static_cast<uint32_t>(c.kind) * 7919u);
  std::printf("%-14s %3u Hz: %d / %d double taps (%.1f %%)\n", c.name, c.rateHz, r.doubleTaps, r.trials, r.percent());
  if (c.kind == Kind::DoubleTap) {
    EXPECT_GE(r.percent(), 95.0);
  } else {
    EXPECT_EQ(r.doubleTaps, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Trials, PeoplesDoubleTaps,
                         testing::Values(Case{"DoubleTap120", Kind::DoubleTap, 120},
                                         Case{"DoubleTap30", Kind::DoubleTap, 30},
                                         Case{"SingleTap", Kind::SingleTap, 120},
                                         Case{"TapAndSwipe", Kind::TapAndSwipe, 120},
                                         Case{"TapsFarApart", Kind::TapsFarApart, 120}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
