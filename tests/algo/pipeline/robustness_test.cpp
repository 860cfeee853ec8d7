// Fixed scenes of what the detection must never do, on the reference
// 16 x 28 panel and on a 40 x 52 one: invent a touch, split a held finger or
// change its identifier, lose a firm finger, or pull it away from where it
// is. Each scene is scored frame by frame against the fingers it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

struct ScenePanel {
  const char* name;
  int tx, rx;
};
const ScenePanel kScenePanels[] = {{"Panel16x28", 16, 28}, {"Panel40x52", 40, 52}};

std::vector<std::pair<std::string, std::string>> edits_for(const ScenePanel& p) {
  if (p.tx == 16 && p.rx == 28) return {};
  return {{"numTxLine = 16", "numTxLine = " + std::to_string(p.tx)},
          {"numRxLine = 28", "numRxLine = " + std::to_string(p.rx)},
          {"numRxLineNoiseSensing = 28", "numRxLineNoiseSensing = " + std::to_string(p.rx)},
          {"numTxPixel = 1024", "numTxPixel = " + std::to_string(p.tx * 64)},
          {"numRxPixel = 1792", "numRxPixel = " + std::to_string(p.rx * 64)}};
}

// A finger the scene holds (sensor coordinates); key names it across frames.
struct Finger {
  double x, y;
  int key;
};

// Counts added to every sample of columns [col0, col1) and rows [row0, row1)
// of the raw frame: a region below the baseline, a line of charger noise.
struct Region {
  int col0, col1, row0, row1;
  double counts;
};

struct Frame {
  std::vector<SynthBlob> blobs;
  std::vector<Finger> fingers;
  std::vector<Region> regions;
};

struct Score {
  int ghostFrames = 0;  // frames with a touch near no finger
  int lostFrames = 0;   // frames without a finger held for more than 4 frames
  int splits = 0;       // second touches on one finger
  int idChanges = 0;    // a finger's identifier changed
  double worstMm = 0;   // farthest touch from its finger
  double meanMm = 0;    // mean distance of the touches paired with a finger
  std::string what;     // the first frames of each fault
};

// A touch counts as a finger's within 1.5 lines; a touch left where a lifted
// finger was, for up to 3 frames, is no ghost.
constexpr double kNearLines = 1.5;

Score play(const ScenePanel& p, int frames, const std::function<Frame(int)>& at, std::string& error) {
  Score s;
  Road road;
  if (!road.open(edits_for(p))) {
    error = road.error();
    return s;
  }
  road.settle();
  std::map<int, int> age, lastId;
  std::vector<std::vector<Finger>> past;
  int paired = 0;
  const auto note = [&s](const std::string& w) {
    if (s.what.size() < 200) s.what += " " + w;
  };
  for (int i = 0; i < frames; ++i) {
    const Frame fr = at(i);
    std::vector<int16_t> raw = road.render(fr.blobs);
    for (const Region& r : fr.regions)
      for (int y = std::max(0, r.row0); y < std::min(p.tx, r.row1); ++y)
        for (int x = std::max(0, r.col0); x < std::min(p.rx, r.col1); ++x)
          raw[y * p.rx + x] = static_cast<int16_t>(std::lround(raw[y * p.rx + x] + r.counts));
    const RoadFrame& f = road.run(road.input(raw, static_cast<uint32_t>(road.config().maxReportRate)));
    std::vector<Finger> lifted;
    for (size_t k = past.size() > 3 ? past.size() - 3 : 0; k < past.size(); ++k)
      for (const Finger& g : past[k])
        if (std::none_of(fr.fingers.begin(), fr.fingers.end(), [&](const Finger& h) { return h.key == g.key; }))
          lifted.push_back(g);
    past.push_back(fr.fingers);
    std::map<int, int> seen;
    for (auto it = age.begin(); it != age.end();) {
      if (std::none_of(fr.fingers.begin(), fr.fingers.end(), [&](const Finger& h) { return h.key == it->first; })) {
        lastId.erase(it->first);
        it = age.erase(it);
      } else {
        ++it;
      }
    }
    for (const Finger& g : fr.fingers) ++age[g.key];
    if (f.dropped) continue;
    const auto dist = [](const kora_touch_output_point_type& pt, const Finger& g) {
      return std::hypot(pt.x - sensor_to_pixel(g.x), pt.y - sensor_to_pixel(g.y)) / kPixelsPerSensor;
    };
    bool ghost = false;
    for (const auto& pt : f.points) {
      const Finger* best = nullptr;
      for (const Finger& g : fr.fingers)
        if (best == nullptr || dist(pt, g) < dist(pt, *best)) best = &g;
      if (best == nullptr || dist(pt, *best) > kNearLines) {
        if (std::none_of(lifted.begin(), lifted.end(), [&](const Finger& g) { return dist(pt, g) <= kNearLines; }))
          ghost = true;
        continue;
      }
      if (++seen[best->key] > 1) {
        ++s.splits;
        note("split " + std::to_string(i));
      }
      s.worstMm = std::max(s.worstMm, dist(pt, *best) * kPixelsPerSensor / kPixelsPerMm);
      s.meanMm += dist(pt, *best) * kPixelsPerSensor / kPixelsPerMm;
      ++paired;
      if (lastId.count(best->key) && lastId[best->key] != pt.id) {
        ++s.idChanges;
        note("id " + std::to_string(i));
      }
      lastId[best->key] = pt.id;
    }
    if (ghost) {
      ++s.ghostFrames;
      note("ghost " + std::to_string(i));
    }
    for (const Finger& g : fr.fingers)
      if (age[g.key] > 4 && !seen.count(g.key)) {
        ++s.lostFrames;
        note("lost " + std::to_string(i));
      }
  }
  if (paired > 0) s.meanMm /= paired;
  return s;
}

void expect_clean(const Score& s, double worstMm) {
  EXPECT_EQ(s.ghostFrames, 0) << "frames with a touch no finger made";
  EXPECT_EQ(s.lostFrames, 0) << "frames without a held finger";
  EXPECT_EQ(s.splits, 0) << "second touches on one finger";
  EXPECT_EQ(s.idChanges, 0) << "identifier changes";
  EXPECT_LT(s.worstMm, worstMm) << "mm from the finger";
  EXPECT_TRUE(s.what.empty()) << s.what;
}

// One resting finger beside a region of 12 Rx lines below the baseline (an
// ungrounded phone, a lifted palm): the finger is reported in every frame,
// alone and where it is. Taken from the frame's samples, the region would
// count as noise and raise the thresholds past the finger.
struct RegionCase {
  const ScenePanel* panel;
  double peak, region;
};

class NegativeRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(NegativeRegions, LeaveARestingFingerFoundInEveryFrame) {
  const RegionCase c = GetParam();
  const ScenePanel& p = *c.panel;
  const double cx = p.rx / 2.0 - 0.3, cy = p.tx / 2.0 - 0.4;
  const int col0 = static_cast<int>(cx) - 4;
  std::string error;
  const Score s = play(
      p, 120,
      [&](int) {
        Frame f;
        f.blobs = {synth_finger(cx - 6.5, cy, c.peak, 0.9)};
        f.fingers = {{cx - 6.5, cy, 0}};
        f.regions = {{col0, col0 + 12, 0, p.tx, c.region}};
        return f;
      },
      error);
  ASSERT_TRUE(error.empty()) << error;
  expect_clean(s, 2.0);
}

std::vector<RegionCase> region_cases() {
  std::vector<RegionCase> out;
  for (const ScenePanel& p : kScenePanels)
    for (const double peak : {150.0, 250.0, 400.0})
      for (const double region : {-70.0, -110.0}) out.push_back({&p, peak, region});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, NegativeRegions, ::testing::ValuesIn(region_cases()), [](const auto& info) {
  return std::string(info.param.panel->name) + "_Peak" + std::to_string(static_cast<int>(info.param.peak)) + "_Region" +
         std::to_string(static_cast<int>(-info.param.region));
});

// A hovering finger (peak above the detection threshold but spread over
// 1.5 lines or more) circling beside a firm finger: never a touch of its
// own. The firm finger's level does not see it; a lower level that shows it
// beside the firm finger is no reason to report it, as it is for a lighter
// finger pressing, whose peak falls off steeply.
struct HoverCase {
  const ScenePanel* panel;
  double peak, sigma, mm;
};

class Hovers : public ::testing::TestWithParam<HoverCase> {};

TEST_P(Hovers, BesideAFirmFingerAreNoTouches) {
  const HoverCase c = GetParam();
  const ScenePanel& p = *c.panel;
  const double cx = p.rx / 2.0 - 0.3, cy = p.tx / 2.0 - 0.4;
  const double fx = cx - 3, d = c.mm / 4.0;
  std::string error;
  const Score s = play(
      p, 240,
      [&](int i) {
        Frame f;
        const double a = 0.05 * i;
        f.blobs = {synth_finger(fx, cy, 300, 0.9), synth_finger(fx + d * std::cos(0.3 * std::sin(a)),
                                                                cy + d * std::sin(0.3 * std::sin(a)), c.peak, c.sigma)};
        f.fingers = {{fx, cy, 0}};
        return f;
      },
      error);
  ASSERT_TRUE(error.empty()) << error;
  expect_clean(s, 1.5 * kPixelsPerSensor / kPixelsPerMm);
}

std::vector<HoverCase> hover_cases() {
  std::vector<HoverCase> out;
  for (const ScenePanel& p : kScenePanels) {
    out.push_back({&p, 120, 1.5, 20});
    out.push_back({&p, 150, 1.5, 20});
    out.push_back({&p, 120, 2.2, 20});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, Hovers, ::testing::ValuesIn(hover_cases()), [](const auto& info) {
  const HoverCase& c = info.param;
  return std::string(c.panel->name) + "_Peak" + std::to_string(static_cast<int>(c.peak)) + "_Sigma" +
         std::to_string(static_cast<int>(100 * c.sigma)) + "pc_" + std::to_string(static_cast<int>(c.mm)) + "mm";
});

// A firm finger 12 mm from a hovering one of 60 to 90 counts spread over two
// lines. At that distance the finger's blob holds the hover's skirt and is
// drawn about 4 mm towards it; the samples around the blob that steady a
// resting finger must not draw it further (they took the skirt's side and
// pulled it past 5 mm in one frame of eight).
TEST(HoverPull, AddsNothingToAFirmFingersDrawTowardsAHover) {
  const ScenePanel& p = kScenePanels[0];
  const double cx = p.rx / 2.0 - 0.3, cy = p.tx / 2.0 - 0.4;
  std::string error;
  const Score s = play(
      p, 240,
      [&](int i) {
        Frame f;
        f.blobs = {synth_finger(cx - 1.5, cy, 300, 0.9),
                   synth_finger(cx + 1.5, cy + 0.3 * std::sin(i * 0.05), i % 2 ? 90 : 60, 2.0)};
        f.fingers = {{cx - 1.5, cy, 0}};
        return f;
      },
      error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_LT(s.meanMm, 4.2) << s.what;
  EXPECT_LE(s.lostFrames, 2) << s.what;
}

}  // namespace
