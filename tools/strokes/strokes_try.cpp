// Evaluation side of the tool: one drawing through the recognizer with its
// ranked candidates, held-out rates of the compiled-in tables, JSON in and out
// and the SVG picture of a result.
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

constexpr uint8_t kAllIncluded[VAM_CALLER_INCLUSION_FLAGS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

void referenceCriteria(ARCCriteriaSet& arc, MCCCriteriaSet& mcc) {
  VAMDetectionARCCriteria(arc);
  std::memset(&mcc, 0, sizeof(mcc));
  FixSetPublicCriteriaParams_Internal fix{};
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    fix.vDistMax[m] = g_distMax[m];
    fix.vPathThresh[m] = g_vPathThresh[m];
    fix.vFlexibilityVar[m] = g_vFlexibilityVar[m];
  }
  SetFixSetPublicCriteriaParams(fix, mcc);
  // User symbols get the built-in defaults of a one-stroke symbol.
  CustomSetPublicCriteriaParams_Internal custom{};
  for (int u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
    custom.vCustomSingle_DistMax[u] = custom.vCustomMulti_DistMax[u] = 0.03f;
    custom.vCustomSingle_PathThresh[u] = custom.vCustomMulti_PathThresh[u] = 4;
    custom.vCustomSingle_FlexibilityVar[u] = custom.vCustomMulti_FlexibilityVar[u] = 1;
  }
  SetCustomSetPublicCriteriaParams(custom, mcc);
}

}  // namespace

TryResult tryDrawing(const Drawing& d) {
  TryResult r{};
  std::vector<int16_t> in = toRecognizerInput(d);
  const int32_t count = static_cast<int32_t>(in.size());
  in.resize(VAM_MAX_INPUT_VALUES, 0);
  ARCCriteriaSet arc;
  MCCCriteriaSet mcc;
  referenceCriteria(arc, mcc);
  uint8_t flags[VAM_CALLER_INCLUSION_FLAGS];
  std::memcpy(flags, kAllIncluded, sizeof(flags));
  r.gesture = VAMEvaluateWithCriteria(in.data(), count, arc, mcc, flags, r.matches, r.scores);
  for (const Stroke& s : d) {
    for (const Point& p : s) {
      if (r.normalised.size() >= 2 * VAM_MAX_POINTS) break;
      r.normalised.push_back(static_cast<float>(static_cast<int16_t>(p.x)));
      r.normalised.push_back(static_cast<float>(static_cast<int16_t>(p.y)));
    }
  }
  float variation;
  ReloscaleFullScaling(r.normalised.data(), static_cast<int32_t>(r.normalised.size() / 2), &variation);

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
    r.passRadius = std::sqrt(d.size() == 1 ? mcc.vCustomSingle_DistMax[u] : mcc.vCustomMulti_DistMax[u]);
  }
  return r;
}

EvalReport evaluateBuiltin(uint64_t seed, int samplesPerModel) {
  EvalReport rep{};
  rep.samples = samplesPerModel;
  // The templates of the committed tables, drawn with other jitter.
  const TemplateParams params = calibrateTemplates(g_ModelsSeed);
  for (int m = 0; m < kNumModels; ++m) {
    Rng rng(seed * 0x2545F4914F6CDD1Dull + 11u * static_cast<uint64_t>(m) + 5u);
    int ok = 0;
    for (int i = 0; i < samplesPerModel; ++i) {
      const int g = tryDrawing({synthStroke(m, params.shape[m], rng)}).gesture;
      ok += g == VAMModelToGestureIndex(m) ? 1 : 0;
    }
    rep.rate[m] = static_cast<double>(ok) / samplesPerModel;
  }
  const Distractor ds[5] = {Distractor::Line, Distractor::LShape, Distractor::Dot, Distractor::Scribble,
                            Distractor::TwoStrokes};
  for (int k = 0; k < 5; ++k) {
    Rng rng(seed * 0x5851F42D4C957F2Dull + static_cast<uint64_t>(k));
    int rejected = 0;
    for (int i = 0; i < samplesPerModel; ++i) rejected += tryDrawing(synthDistractor(ds[k], rng)).gesture == -1 ? 1 : 0;
    rep.rejected[k] = static_cast<double>(rejected) / samplesPerModel;
  }
  return rep;
}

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
