// The configuration's built-in thresholds chosen on drawings made like people
// make them, from a seed the committed figures are not measured on: a search
// one model's thresholds at a time over the classifier's whole decision.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "HMM.h"
#include "models.h"
#include "strokes.h"

namespace strokes {

namespace {

constexpr float kDistValues[] = {0.01f, 0.015f, 0.02f, 0.03f, 0.04f, 0.05f, 0.07f, 0.1f};

constexpr int kNumDist = static_cast<int>(std::size(kDistValues));
constexpr int kNumGroups = 9;

// What one built-in model's checks measured on one drawing.
struct ModelMeasure {
  bool fits;  // inside the model's length window
  float score;
  int8_t medianHits;
  int8_t pathHits[kNumDist];  // centroids passed at each distance tried
};

struct Sample {
  int shape;
  int band;
  bool collected;  // false: the collector dropped it or made a double tap
  int fixedId;     // what it comes out as when not collected
  Drawing drawing;
  ModelMeasure model[kNumModels];
};

int groupOf(int m) { return m < kNumGroups ? m : m - 3; }

int distIndex(float v) {
  int best = 0;
  for (int d = 1; d < kNumDist; ++d) {
    if (std::fabs(kDistValues[d] - v) < std::fabs(kDistValues[best] - v)) best = d;
  }
  return best;
}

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
  // of the time over all speeds costs half as much again on top (more, and
  // the search gives up a third of the Zs to take 3 % fewer digits).
  return 0.5 * own / kOwnCells + 0.5 * worst / kNumPeopleSymbols - 6.0 * fa / kOtherCells - 0.5 * over;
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
        Sample s{k, b, cr.ok && !cr.doubleTap, STROKE_SYMBOL_ID_INVALID, cr.drawing, {}};
        if (cr.ok && cr.doubleTap) s.fixedId = STROKE_SYMBOL_ID_DOUBLE_TAP;
        samples.push_back(std::move(s));
      }
    }
  }
  // A drawing's outcome: its own symbol recognised, or another shape taken
  // for some symbol.
  auto count = [samplesPerBand](PeopleReport& r, const Sample& s, int id) {
    const int want = peopleShapeGesture(static_cast<PeopleShape>(s.shape));
    const bool hit = want >= 0 ? id == static_cast<int>(mapToSymbolId(want)) : id != STROKE_SYMBOL_ID_INVALID;
    r.rate[s.shape][s.band] += hit ? 1.0 / samplesPerBand : 0.0;
  };
  Road road;
  if (!road.open(start, error)) return c;
  // What the thresholds do not change is measured once per drawing: each
  // model's length check, score and state medians (the detector's verdicts),
  // and the path centroids it passes at every distance tried. The
  // recognizer's decision is then the best score among the models whose
  // counts reach the thresholds.
  StrokeFixSetPublicCriteriaParams open{};
  for (int m = 0; m < kNumModels; ++m) {
    open.vDistMax[m] = kDistValues[0];
    open.vPathThresh[m] = VAM_NUM_PATH_CENTROIDS;
    open.vFlexibilityVar[m] = VAM_NUM_STATES;
  }
  for (Sample& s : samples) {
    if (!s.collected || s.drawing.size() != 1) continue;  // no built-in model scores several strokes
    std::vector<float> pts = normalisedPoints(s.drawing[0]);
    const int32_t P = static_cast<int32_t>(pts.size() / 2);
    const VAMVerdicts v = road.builtinVerdicts(s.drawing, open);
    for (int i = 0; i < v.count; ++i) {
      const VAMCandidateVerdict& e = v.v[i];
      if (e.candidate < 0 || e.candidate >= kNumModels) continue;
      ModelMeasure& mm = s.model[e.candidate];
      mm.fits = e.check != VAM_CHECK_LENGTH;
      mm.score = e.score;
      mm.medianHits = static_cast<int8_t>(e.medianHits);
      for (int d = 0; d < kNumDist; ++d) {
        mm.pathHits[d] = static_cast<int8_t>(
            CheckPath(pts.data(), P, &g_PathMatrix[e.candidate][0][0], VAM_NUM_PATH_CENTROIDS, kDistValues[d]));
      }
    }
  }
  // Thresholds as indexes: per group (models 9 to 11 take those of 6 to 8)
  // the distance's index in kDistValues, the path threshold, the flexibility.
  struct Group {
    int dist, path, flex;
  };
  Group g[kNumGroups];
  for (int k = 0; k < kNumGroups; ++k) {
    g[k].dist = distIndex(c.params.vDistMax[k]);
    g[k].path = c.params.vPathThresh[k];
    g[k].flex = c.params.vFlexibilityVar[k];
  }
  auto report = [&](const Group* gs) {
    PeopleReport r{};
    r.samples = samplesPerBand;
    for (const Sample& s : samples) {
      int id = s.fixedId;
      if (s.collected) {
        int best = -1;
        float bestScore = 0.0f;
        for (int m = 0; m < kNumModels; ++m) {
          const ModelMeasure& mm = s.model[m];
          const Group& t = gs[groupOf(m)];
          if (!mm.fits || mm.medianHits < VAM_NUM_STATES - t.flex ||
              mm.pathHits[t.dist] < VAM_NUM_PATH_CENTROIDS - t.path)
            continue;
          if (best < 0 || mm.score > bestScore) {
            best = m;
            bestScore = mm.score;
          }
        }
        if (best >= 0) id = mapToSymbolId(VAMModelToGestureIndex(best));
      }
      count(r, s, id);
    }
    return r;
  };
  // The circle keeps, at every speed, the rate it starts from: closed
  // polygons look like it, and no threshold may buy fewer of them taken with
  // circles lost.
  const PeopleReport startReport = report(g);
  auto objective = [&](const Group* gs) {
    const PeopleReport r = report(gs);
    for (const PeopleShape held : {PeopleShape::Circle, PeopleShape::CircleClockwise}) {
      for (int b = 0; b < kNumSpeedBands; ++b) {
        const int k = static_cast<int>(held);
        if (r.rate[k][b] < startReport.rate[k][b] - 1e-9) return -1e9;
      }
    }
    return thresholdObjective(r);
  };
  c.objective = c.startObjective = objective(g);
  // One group at a time, its three thresholds together, until no group
  // gains.
  for (int pass = 0; pass < 20; ++pass) {
    bool improved = false;
    for (int k = 0; k < kNumGroups; ++k) {
      Group trial[kNumGroups];
      std::copy(std::begin(g), std::end(g), std::begin(trial));
      for (int d = 0; d < kNumDist; ++d) {
        for (int p = 1; p <= VAM_NUM_PATH_CENTROIDS; ++p) {
          for (int f = 0; f <= VAM_NUM_STATES; ++f) {
            trial[k] = {d, p, f};
            const double o = objective(trial);
            if (o > c.objective + 1e-9) {
              c.objective = o;
              g[k] = trial[k];
              improved = true;
            }
          }
        }
      }
    }
    ++c.passes;
    if (!improved) break;
  }
  for (int m = 0; m < kNumModels; ++m) {
    const Group& t = g[groupOf(m)];
    c.params.vDistMax[m] = kDistValues[t.dist];
    c.params.vPathThresh[m] = t.path;
    c.params.vFlexibilityVar[m] = t.flex;
  }
  // The road itself must agree with the decision the search modelled.
  RoadConfig chosen = start;
  chosen.cfg.sStrokeParams.sClassifierParams.sTestFixParams = c.params;
  if (!road.open(chosen, error)) return c;
  PeopleReport r{};
  r.samples = samplesPerBand;
  for (const Sample& s : samples) {
    count(r, s, s.collected ? road.classify(s.drawing) : s.fixedId);
  }
  const double onRoad = thresholdObjective(r);
  if (std::fabs(onRoad - c.objective) > 1e-9) {
    error =
        "the road's objective " + std::to_string(onRoad) + " differs from the search's " + std::to_string(c.objective);
    return c;
  }
  c.ok = true;
  return c;
}

}  // namespace strokes
