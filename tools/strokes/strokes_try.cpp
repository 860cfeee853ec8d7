// Evaluation side of the tool: one drawing through the recognizer with its
// ranked candidates and each candidate's verdict, the rates on drawings made
// like people make them, JSON in and out and the SVG picture of a result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "HMMUtilities.h"
#include "VAMWrapper.h"
#include "gesture_detector_trajectory.h"
#include "models.h"
#include "strokes.h"
#include "vammem.h"

namespace strokes {

namespace {

// The detection's evaluation of a collected drawing with the given criteria
// and every model included, as the classifier passes them.
int32_t evaluateWith(const Drawing& collected, MCCCriteriaSet& mcc, int32_t* matches, float* scores,
                     VAMVerdicts* verdicts) {
  std::vector<int16_t> in = toRecognizerInput(collected);
  // The count is taken before the vector is padded with zeros to VAM_MAX_INPUT_VALUES; taken
  // afterwards, it would count the padding as drawn values.
  const int32_t count = static_cast<int32_t>(in.size());
  in.resize(VAM_MAX_INPUT_VALUES, 0);
  ARCCriteriaSet arc;
  VAMDetectionARCCriteria(arc);
  uint8_t flags[STROKE_CLASSIFIER_FLAGS];
  std::memset(flags, 1, sizeof(flags));
  return VAMEvaluateWithCriteria(in.data(), count, arc, mcc, flags, matches, scores, verdicts);
}

}  // namespace

// The drawing is run twice: classify gives the symbol id, then evaluateWith repeats the detection
// to get the gesture, ranking, scores and verdicts that classify does not return. The rest gathers
// what trySvg draws. sc_ is dereferenced here without a test, so the Road must be open.
TryResult Road::explain(const Drawing& collected) {
  TryResult r{};
  r.symbolId = classify(collected);
  // The classifier's own thresholds.
  MCCCriteriaSet mcc;
  // Cleared first so that a field neither setter writes is zero and not leftover stack content.
  std::memset(&mcc, 0, sizeof(mcc));
  SetFixSetPublicCriteriaParams(sc_->sTestFixParams, mcc);
  SetCustomSetPublicCriteriaParams(sc_->sTestCustomPublicParams, mcc);
  r.gesture = evaluateWith(collected, mcc, r.matches, r.scores, &r.verdicts);
  for (const Stroke& s : collected) {
    for (const Point& p : s) {
      // The break leaves only the inner loop, but the size never shrinks, so later strokes stop at
      // their first point and the cap of VAM_MAX_POINTS pairs holds.
      if (r.normalised.size() >= 2 * VAM_MAX_POINTS) break;
      r.normalised.push_back(static_cast<float>(static_cast<int16_t>(p.x)));
      r.normalised.push_back(static_cast<float>(static_cast<int16_t>(p.y)));
    }
  }
  float variation;
  ReloscaleFullScaling(r.normalised.data(), static_cast<int32_t>(r.normalised.size() / 2), &variation);

  // matches[0] is the best ranked candidate. When it falls in neither range below, hasCentroids
  // stays false and trySvg draws no centroid circles.
  const int best = r.matches[0];
  if (best >= 0 && best < VAM_NUM_BUILTIN_MODELS) {
    r.hasCentroids = true;
    std::memcpy(r.centroids, g_PathMatrix[best], sizeof(r.centroids));
    r.passRadius = std::sqrt(mcc.vFixSet_DistMax[best < 9 ? best : best - 3]);
  } else if (best >= VAM_USER_GESTURE_BASE && vammem_get() != nullptr) {
    const int u = best - VAM_USER_GESTURE_BASE;
    HMMParamSetFLOAT h;
    vammem_get()->manager_instance.GetHMMModel(u, h);
    r.hasCentroids = true;
    std::memcpy(r.centroids, h.vfPathCentroids, sizeof(r.centroids));
    // One-stroke and multi-stroke drawings have separate limits, so the drawing's own stroke count
    // picks the array. The root turns the limit into a radius in the units of the scaled points.
    r.passRadius = std::sqrt(collected.size() == 1 ? mcc.vCustomSingle_DistMax[u] : mcc.vCustomMulti_DistMax[u]);
  }
  return r;
}

// Judges the drawing by limits the caller supplies, leaving the Road's own parameters unchanged.
// The ranking and scores are dropped and only the verdicts are returned; without a classifier they
// are all zero.
VAMVerdicts Road::builtinVerdicts(const Drawing& collected, const StrokeFixSetPublicCriteriaParams& p) {
  VAMVerdicts v{};
  if (sc_ == nullptr) return v;
  MCCCriteriaSet mcc;
  std::memset(&mcc, 0, sizeof(mcc));
  mcc.bSetFixCriteria = 1;
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    mcc.vFixSet_DistMax[m] = p.vDistMax[m];
    mcc.vFixSet_PathThresh[m] = p.vPathThresh[m];
    mcc.vFixSet_FlexibilityVar[m] = p.vFlexibilityVar[m];
  }
  int32_t matches[VAM_NUM_RANKED];
  float scores[VAM_NUM_RANKED];
  evaluateWith(collected, mcc, matches, scores, &v);
  return v;
}

// Builds the same padded input as evaluateWith but judges it with the training flags, private
// criteria and custom limits, while the built-in limits are the ones explain uses. Returns -1 when
// the Road has no classifier.
int trainingConflict(Road& road, const Drawing& collected) {
  std::vector<int16_t> in = toRecognizerInput(collected);
  const int32_t count = static_cast<int32_t>(in.size());
  in.resize(VAM_MAX_INPUT_VALUES, 0);
  CustomSetPrivateCriteriaParams_Internal priv;
  VAMTrainingPrivateCriteria(priv);
  uint8_t flags[STROKE_CLASSIFIER_FLAGS];
  std::memcpy(flags, STROKE_CLASSIFIER_TRAINING_FLAGS, sizeof(flags));
  StrokeClassifierHandle sc = road.handle();
  if (sc == nullptr) return -1;
  return VAMEvaluateSingleInput(in.data(), count, sc->sTestFixParams, sc->sTrngCustomPublicParams, priv, flags);
}

std::string candidateName(int c) {
  if (c < 0) return "-";
  if (c < VAM_NUM_BUILTIN_MODELS) return std::string("model ") + std::to_string(c) + " " + modelName(c);
  return std::string("user slot ") + std::to_string(c - VAM_USER_GESTURE_BASE);
}

std::string verdictText(const VAMCandidateVerdict& v) {
  char b[200];
  const std::string name = candidateName(v.candidate);
  switch (v.check) {
    case VAM_CHECK_LENGTH:
      std::snprintf(b, sizeof(b), "%s: refused by its length check, length %.2f outside %.2f .. %.2f", name.c_str(),
                    static_cast<double>(v.length), static_cast<double>(v.lengthLo), static_cast<double>(v.lengthHi));
      break;
    case VAM_CHECK_STROKES:
      std::snprintf(b, sizeof(b), "%s: refused, it has another stroke count", name.c_str());
      break;
    // These three share a line because each has a score and hit counts to show. The last two
    // arguments form the ending, so their order matters: a pass gives an empty string and ":
    // accepted", a refusal gives ": refused by its " and the check's name.
    case VAM_CHECK_MEDIANS:
    case VAM_CHECK_PATH:
    case VAM_CHECK_PASSED:
      std::snprintf(b, sizeof(b), "%s: score %.3f, state medians %d of %d needed, path centroids %d of %d needed%s%s",
                    name.c_str(), static_cast<double>(v.score), v.medianHits, v.medianNeeded, v.pathHits, v.pathNeeded,
                    v.check == VAM_CHECK_PASSED ? "" : ": refused by its ",
                    v.check == VAM_CHECK_PASSED ? ": accepted" : VAMCheckName(v.check));
      break;
    default: std::snprintf(b, sizeof(b), "%s: %s", name.c_str(), VAMCheckName(v.check)); break;
  }
  return b;
}

namespace {

int expectedSymbol(PeopleShape s) {
  const int g = peopleShapeGesture(s);
  return g < 0 ? static_cast<int>(STROKE_SYMBOL_ID_INVALID) : static_cast<int>(mapToSymbolId(g));
}

}  // namespace

// Fills one rate per shape and speed band, plus a tally per shape of the ids returned over all
// bands. samplesPerBand must be above zero because each rate is divided by it.
PeopleReport evaluatePeople(Road& road, uint64_t seed, int samplesPerBand) {
  PeopleReport rep{};
  rep.samples = samplesPerBand;
  rep.outcomes.resize(kNumPeopleShapes);
  const int rate = reportRate(road.config());
  for (int k = 0; k < kNumPeopleShapes; ++k) {
    const PeopleShape s = static_cast<PeopleShape>(k);
    const int want = expectedSymbol(s);
    std::vector<std::pair<int, int>>& out = rep.outcomes[static_cast<size_t>(k)];
    for (int b = 0; b < kNumSpeedBands; ++b) {
      // Each shape and band has its own generator, so its drawings do not depend on what ran
      // before, and the same seed and report rate repeat them. With seed 0, shape 2 and band 1 the
      // generator is given 2 * 131 + 7 + 1 = 270.
      Rng rng(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(k) * 131u + static_cast<uint64_t>(b) * 7u + 1u);
      int hits = 0;
      for (int i = 0; i < samplesPerBand; ++i) {
        const int id = road.recognise(drawLikePeople(s, static_cast<SpeedBand>(b), rng, rate));
        // For a symbol shape only the expected id is a hit. For a shape that should match nothing,
        // any valid id is one, so the rate becomes a false accept rate: 3 ids returned in 200
        // drawings give 0.015.
        hits += want != STROKE_SYMBOL_ID_INVALID ? (id == want ? 1 : 0) : (id != STROKE_SYMBOL_ID_INVALID ? 1 : 0);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == id; });
        if (it == out.end()) {
          out.push_back({id, 1});
        } else {
          ++it->second;
        }
      }
      rep.rate[k][b] = static_cast<double>(hits) / samplesPerBand;
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return rep;
}

namespace {

// peopleReportJson uses these names as object keys, so they must differ from id to id or one count
// would overwrite another; an id without a name carries its number for that.
std::string symbolName(int id) {
  switch (id) {
    case STROKE_SYMBOL_ID_INVALID: return "none";
    case STROKE_SYMBOL_ID_C: return "C";
    case STROKE_SYMBOL_ID_E: return "E";
    case STROKE_SYMBOL_ID_M: return "M";
    case STROKE_SYMBOL_ID_S: return "S";
    case STROKE_SYMBOL_ID_Z: return "Z";
    case STROKE_SYMBOL_ID_V: return "V";
    case STROKE_SYMBOL_ID_CIRCLE: return "circle";
    case STROKE_SYMBOL_ID_W: return "W";
    case STROKE_SYMBOL_ID_DOUBLE_TAP: return "double tap";
    default: return "symbol " + std::to_string(id);
  }
}

}  // namespace

std::string peopleReportText(const PeopleReport& r) {
  std::string o;
  char b[256];
  std::snprintf(b, sizeof(b), "%-14s %8s %8s %8s   %s\n", "shape", "fast", "medium", "slow", "outcomes (all speeds)");
  o += b;
  for (int k = 0; k < kNumPeopleShapes; ++k) {
    if (k == kNumPeopleSymbols) o += "false accepts:\n";
    std::string outc;
    // The tally covers all bands, so shares are taken of samples times kNumSpeedBands: with 100
    // samples and 3 bands, 30 results of one id print as 10.0 %.
    const int total = r.samples * kNumSpeedBands;
    for (const auto& [id, n] : r.outcomes[static_cast<size_t>(k)]) {
      char e[64];
      std::snprintf(e, sizeof(e), "%s%s %.1f %%", outc.empty() ? "" : ", ", symbolName(id).c_str(), 100.0 * n / total);
      outc += e;
    }
    std::snprintf(b, sizeof(b), "%-14s %7.1f%% %7.1f%% %7.1f%%   %s\n", peopleShapeName(static_cast<PeopleShape>(k)),
                  100.0 * r.rate[k][0], 100.0 * r.rate[k][1], 100.0 * r.rate[k][2], outc.c_str());
    o += b;
  }
  // Each cell stands for the same number of drawings, so the plain mean of these rates equals the
  // share over all the drawings together.
  double fa = 0.0;
  for (int k = kNumPeopleSymbols; k < kNumPeopleShapes; ++k) {
    for (int band = 0; band < kNumSpeedBands; ++band) fa += r.rate[k][band];
  }
  std::snprintf(b, sizeof(b), "all other shapes: %.2f %% false accepts (%d drawings per shape and speed)\n",
                100.0 * fa / ((kNumPeopleShapes - kNumPeopleSymbols) * kNumSpeedBands), r.samples);
  o += b;
  return o;
}

std::string peopleReportJson(const PeopleReport& r) {
  nlohmann::json shapes = nlohmann::json::array();
  for (int k = 0; k < kNumPeopleShapes; ++k) {
    nlohmann::json rates;
    for (int b = 0; b < kNumSpeedBands; ++b) rates[speedBandName(static_cast<SpeedBand>(b))] = r.rate[k][b];
    nlohmann::json outc;
    for (const auto& [id, n] : r.outcomes[static_cast<size_t>(k)]) outc[symbolName(id)] = n;
    // A braced list made only of pairs that start with a string becomes a JSON object, so each
    // pair here is one member. The third key tells which kind of rate it holds.
    shapes.push_back({{"shape", peopleShapeName(static_cast<PeopleShape>(k))},
                      {"symbol", k < kNumPeopleSymbols},
                      {k < kNumPeopleSymbols ? "recognised" : "falseAccepts", rates},
                      {"outcomes", outc}});
  }
  return nlohmann::json{{"samplesPerBand", r.samples}, {"shapes", shapes}}.dump();
}

// Takes either a bare array of strokes or an object with a "strokes" member. On failure out may
// already hold the strokes before the bad one, so use it only when the result is true.
bool parseDrawing(const std::string& text, Drawing& out, std::string& error) {
  out.clear();
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  if (j.is_object()) {
    if (!j.contains("strokes")) {
      error = "no \"strokes\" member";
      return false;
    }
    // The right side is copied before j is replaced, so j can be assigned from its own member.
    j = j["strokes"];
  }
  if (!j.is_array() || j.empty()) {
    error = "strokes must be a non-empty array of strokes";
    return false;
  }
  for (const auto& s : j) {
    if (!s.is_array()) {
      error = "a stroke must be an array of [x, y] points";
      return false;
    }
    Stroke st;
    for (const auto& p : s) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
        error = "a point must be [x, y] with two numbers";
        return false;
      }
      const double x = p[0].get<double>();
      const double y = p[1].get<double>();
      // 32767 is the largest int16_t, the type explain narrows coordinates to. The negated form
      // makes a NaN fail as well. Fractions are cut off below: 12.9 becomes 12.
      if (!(x >= 0.0 && x <= 32767.0 && y >= 0.0 && y <= 32767.0)) {
        error = "point coordinates must be screen pixels from 0 to 32767";
        return false;
      }
      st.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
    }
    out.push_back(st);
  }
  return true;
}

std::string drawingToJson(const Drawing& d) {
  nlohmann::json strokes = nlohmann::json::array();
  for (const Stroke& s : d) {
    nlohmann::json st = nlohmann::json::array();
    for (const Point& p : s) st.push_back({p.x, p.y});
    strokes.push_back(st);
  }
  return nlohmann::json{{"strokes", strokes}}.dump();
}

std::string trySvg(const TryResult& r) {
  constexpr double kSize = 400.0;
  constexpr double kMargin = 40.0;
  // Maps 0..1 onto the frame, for x and y alike: 0 gives 40, 0.5 gives 240 and 1 gives 440 in a
  // picture 480 wide.
  auto X = [&](double v) { return kMargin + v * kSize; };
  std::string o;
  char b[256];
  std::snprintf(b, sizeof(b),
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                static_cast<int>(kSize + 2 * kMargin), static_cast<int>(kSize + 2 * kMargin),
                static_cast<int>(kSize + 2 * kMargin), static_cast<int>(kSize + 2 * kMargin));
  o += b;
  std::snprintf(b, sizeof(b), "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#ccc\"/>\n",
                kMargin, kMargin, kSize, kSize);
  o += b;
  if (r.hasCentroids) {
    const double radius = static_cast<double>(r.passRadius) * kSize;
    for (int k = 0; k < VAM_NUM_PATH_CENTROIDS; ++k) {
      std::snprintf(b, sizeof(b),
                    "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"#f5c542\" fill-opacity=\"0.3\" "
                    "stroke=\"#d4a017\"/>\n",
                    X(r.centroids[k][0]), X(r.centroids[k][1]), radius);
      o += b;
    }
  }
  o += "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"";
  // Testing i + 1 against the size handles an empty vector, where size() - 1 would wrap around.
  // The strokes share one polyline, so the end of one is joined to the start of the next.
  for (size_t i = 0; i + 1 < r.normalised.size(); i += 2) {
    std::snprintf(b, sizeof(b), "%s%.1f,%.1f", i == 0 ? "" : " ", X(r.normalised[i]), X(r.normalised[i + 1]));
    o += b;
  }
  o += "\"/>\n";
  if (r.normalised.size() >= 2) {
    std::snprintf(b, sizeof(b), "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"#1f5fbf\"/>\n", X(r.normalised[0]),
                  X(r.normalised[1]));
    o += b;
  }
  std::snprintf(b, sizeof(b),
                "<text x=\"%g\" y=\"24\" font-family=\"sans-serif\" font-size=\"16\">gesture %d (%s)</text>\n", kMargin,
                r.gesture, gestureSymbol(r.gesture));
  o += b;
  o += "</svg>\n";
  return o;
}

}  // namespace strokes

namespace strokes {

// k must be from 0 to kNumUserEvalShapes - 1; it is not checked. evaluateUserSymbols and
// userReportText both use this order, so changing it moves results and row names together.
PeopleShape userEvalShape(int k) {
  static constexpr PeopleShape kShapes[kNumUserEvalShapes] = {PeopleShape::Triangle, PeopleShape::Star,
                                                              PeopleShape::Pigtail,  PeopleShape::Arrow,
                                                              PeopleShape::Caret,    PeopleShape::X};
  return kShapes[k];
}

// For each shape and person, trains one symbol on a fresh Road, then counts how often the new id
// comes back for the person's later drawings and for other shapes.
UserReport evaluateUserSymbols(const RoadConfig& rc, uint64_t seed, int people) {
  constexpr int kTests = 10;
  constexpr int kOthersEach = 2;
  UserReport rep{};
  rep.people = people;
  const int rate = reportRate(rc);
  // Static, so this storage is shared between calls and two calls must not run at the same time.
  static TrainedModelType buffer;
  static StrokeTrngData data;
  for (int k = 0; k < kNumUserEvalShapes; ++k) {
    const PeopleShape shape = userEvalShape(k);
    int rec = 0, recN = 0, fa = 0, faN = 0;
    for (int p = 0; p < people; ++p) {
      Rng rng(seed * 0xD1B54A32D192ED03ull + static_cast<uint64_t>(k) * 1000003u + static_cast<uint64_t>(p));
      const Person person = personFor(rng);
      std::vector<Drawing> train;
      for (int i = 0; i < AUE_STROKE_TRNG_SAMPLES; ++i) {
        const CollectResult c = collectDrawing(drawAsPerson(shape, person, rng, rate), rc);
        // Dropped drawings are not replaced, so training may run with fewer than
        // AUE_STROKE_TRNG_SAMPLES samples.
        if (c.ok && !c.doubleTap) train.push_back(c.drawing);
      }
      // Cleared for each person, or the symbol trained for the previous one would still be in the
      // model.
      std::memset(&buffer, 0, sizeof(buffer));
      Road road;
      std::string err;
      int id = STROKE_SYMBOL_ID_INVALID;
      // Counted before training is tried, so a refusal lowers the rate: with 4 people, one refused
      // and the others fully recognised, 30 of 40 gives 0.75.
      recN += kTests;
      // The tests run left to right and stop at the first failure, so the symbol is added only
      // once the Road is open, the model is set and the training data is filled.
      if (train.empty() || !road.open(rc, err) || !road.setModel(&buffer) || !toTrainingData(train, data, err) ||
          Aue_Stroke_Classifier_Add_Sym(road.handle(), &data, &id) != AUE_SUCCESS) {
        continue;  // a refused training recognises none of the person's drawings
      }
      ++rep.trained[k];
      for (int i = 0; i < kTests; ++i) rec += road.recognise(drawAsPerson(shape, person, rng, rate)) == id ? 1 : 0;
      // The other shapes the user thresholds were set against; the closed
      // polygons, U and turned L after them are measured against the
      // built-in symbols only.
      for (int j = 0; j <= static_cast<int>(PeopleShape::Pigtail); ++j) {
        if (static_cast<PeopleShape>(j) == shape) continue;
        for (int i = 0; i < kOthersEach; ++i) {
          const SpeedBand band = static_cast<SpeedBand>(rng.next() % kNumSpeedBands);
          fa += road.recognise(drawLikePeople(static_cast<PeopleShape>(j), band, rng, rate)) == id ? 1 : 0;
          // Reached only after a successful training, so refused people do not dilute the false
          // accept rate.
          ++faN;
        }
      }
    }
    rep.recognised[k] = recN > 0 ? static_cast<double>(rec) / recN : 0.0;
    rep.falseAccepts[k] = faN > 0 ? static_cast<double>(fa) / faN : 0.0;
  }
  return rep;
}

std::string userReportText(const UserReport& r) {
  std::string o;
  char b[200];
  std::snprintf(b, sizeof(b), "%-14s %8s %11s %14s\n", "user symbol", "trained", "recognised", "false accepts");
  o += b;
  for (int k = 0; k < kNumUserEvalShapes; ++k) {
    std::snprintf(b, sizeof(b), "%-14s %3d/%-4d %10.1f%% %13.2f%%\n", peopleShapeName(userEvalShape(k)), r.trained[k],
                  r.people, 100.0 * r.recognised[k], 100.0 * r.falseAccepts[k]);
    o += b;
  }
  return o;
}

}  // namespace strokes
