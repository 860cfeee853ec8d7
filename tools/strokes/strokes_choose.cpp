// The configuration's built-in thresholds chosen on drawings made like people
// make them, from a seed the committed figures are not measured on: a search
// one threshold at a time over the classifier's whole decision.
#include <algorithm>
#include <cstdio>

#include "strokes.h"

namespace strokes {

namespace {

constexpr float kDistValues[] = {0.01f, 0.015f, 0.02f, 0.03f, 0.04f, 0.05f, 0.07f, 0.1f};

struct Sample {
  int shape;
  int band;
  bool collected;  // false: the collector dropped it or made a double tap
  int fixedId;     // what it comes out as when not collected
  Drawing drawing;
};

}  // namespace

double thresholdObjective(const PeopleReport& r) {
  double own = 0.0, worst = 0.0, fa = 0.0, over = 0.0;
  for (int k = 0; k < kNumPeopleShapes; ++k) {
    double shape = 0.0, least = 1.0;
    for (int b = 0; b < kNumSpeedBands; ++b) {
      (k < kNumPeopleSymbols ? own : shape) += r.rate[k][b];
      least = std::min(least, r.rate[k][b]);
    }
    if (k < kNumPeopleSymbols) worst += least;
    fa += shape;
    shape /= kNumSpeedBands;
    over += shape > 0.05 ? shape - 0.05 : 0.0;
  }
  constexpr int kOwnCells = kNumPeopleSymbols * kNumSpeedBands;
  constexpr int kOtherCells = (kNumPeopleShapes - kNumPeopleSymbols) * kNumSpeedBands;
  // Own drawings count half by the mean over all bands and half by each
  // symbol's worst band, which the goal holds at every speed. A false accept
  // weighs six own drawings, as in the trainer; a shape taken more than 5 %
  // of the time over all speeds costs on top.
  return 0.5 * own / kOwnCells + 0.5 * worst / kNumPeopleSymbols - 6.0 * fa / kOtherCells - 3.0 * over;
}

ThresholdChoice chooseThresholds(const RoadConfig& start, uint64_t seed, int samplesPerBand, std::string& error) {
  ThresholdChoice c{};
  c.params = start.cfg.sStrokeParams.sClassifierParams.sTestFixParams;
  const int rate = reportRate(start);
  std::vector<Sample> samples;
  for (int k = 0; k < kNumPeopleShapes; ++k) {
    for (int b = 0; b < kNumSpeedBands; ++b) {
      Rng rng(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(k) * 131u + static_cast<uint64_t>(b) * 7u + 1u);
      for (int i = 0; i < samplesPerBand; ++i) {
        const CollectResult cr =
            collectDrawing(drawLikePeople(static_cast<PeopleShape>(k), static_cast<SpeedBand>(b), rng, rate), start);
        Sample s{k, b, cr.ok && !cr.doubleTap, STROKE_SYMBOL_ID_INVALID, cr.drawing};
        if (cr.ok && cr.doubleTap) s.fixedId = STROKE_SYMBOL_ID_DOUBLE_TAP;
        samples.push_back(std::move(s));
      }
    }
  }
  auto measure = [&](const StrokeFixSetPublicCriteriaParams& p, double& objective) {
    RoadConfig rc = start;
    rc.cfg.sStrokeParams.sClassifierParams.sTestFixParams = p;
    Road road;
    if (!road.open(rc, error)) return false;
    PeopleReport r{};
    r.samples = samplesPerBand;
    for (const Sample& s : samples) {
      const int id = s.collected ? road.classify(s.drawing) : s.fixedId;
      const int want = peopleShapeGesture(static_cast<PeopleShape>(s.shape));
      const bool hit = want >= 0 ? id == static_cast<int>(mapToSymbolId(want)) : id != STROKE_SYMBOL_ID_INVALID;
      r.rate[s.shape][s.band] += hit ? 1.0 / samplesPerBand : 0.0;
    }
    objective = thresholdObjective(r);
    return true;
  };
  if (!measure(c.params, c.objective)) return c;
  c.startObjective = c.objective;
  // Models 9 to 11 take the thresholds of 6 to 8: nine groups.
  auto setGroup = [](StrokeFixSetPublicCriteriaParams& p, int g, int which, double v) {
    for (int m : {g, g + 3}) {
      if (m != g && g < 6) continue;
      if (which == 0) p.vDistMax[m] = static_cast<float>(v);
      if (which == 1) p.vPathThresh[m] = static_cast<int32_t>(v);
      if (which == 2) p.vFlexibilityVar[m] = static_cast<int32_t>(v);
    }
  };
  for (int pass = 0; pass < 3; ++pass) {
    bool improved = false;
    for (int g = 0; g < 9; ++g) {
      for (int which = 0; which < 3; ++which) {
        std::vector<double> values;
        if (which == 0) values.assign(std::begin(kDistValues), std::end(kDistValues));
        for (int v = 1; which == 1 && v <= 12; ++v) values.push_back(v);
        for (int v = 0; which == 2 && v <= 4; ++v) values.push_back(v);
        for (double v : values) {
          StrokeFixSetPublicCriteriaParams p = c.params;
          setGroup(p, g, which, v);
          double o = 0.0;
          if (!measure(p, o)) return c;
          if (o > c.objective + 1e-9) {
            c.objective = o;
            c.params = p;
            improved = true;
          }
        }
      }
    }
    ++c.passes;
    if (!improved) break;
  }
  c.ok = true;
  return c;
}

}  // namespace strokes
