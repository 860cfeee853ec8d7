// User symbols on the host: drawings to the engine's training record, the
// classifier's reference thresholds, training into a model buffer and a
// readable dump of one.
#include <cstdio>
#include <cstring>

#include "aueStrokeClassifier.h"
#include "models.h"
#include "strokes.h"

namespace strokes {

StrokeClassifierParams referenceClassifierParams() { return referenceRoadConfig().cfg.sStrokeParams.sClassifierParams; }

// Lays the points of all strokes end to end in aTouchPt, with aStrokeLen telling them apart:
// strokes of 5 and 3 points store lengths 5 and 3, and the second starts at index 5. On failure
// out may hold the strokes before the refused one.
bool toTrajectory(const Drawing& d, StrokesTouchTrajectory& out, std::string& error) {
  std::memset(&out, 0, sizeof(out));
  if (d.size() > static_cast<size_t>(AUE_STROKE_MAX_STROKES)) {
    error = "more than 15 strokes";
    return false;
  }
  int n = 0;
  for (const Stroke& s : d) {
    // Tested for the whole stroke before its points are written, so n never passes
    // AUE_STROKE_MAX_POINTS; exactly that many points in total are accepted.
    if (n + static_cast<int>(s.size()) > AUE_STROKE_MAX_POINTS) {
      error = "more than 360 points";
      return false;
    }
    out.aStrokeLen[out.nNumStrokes++] = static_cast<int32_t>(s.size());
    for (const Point& p : s) out.aTouchPt[n++] = {p.x, p.y};
  }
  return true;
}

bool toTrainingData(const std::vector<Drawing>& samples, StrokeTrngData& out, std::string& error) {
  std::memset(&out, 0, sizeof(out));
  if (samples.empty() || samples.size() > static_cast<size_t>(AUE_STROKE_TRNG_SAMPLES)) {
    error = "give 1 to 3 samples";
    return false;
  }
  out.nNumSymbols = static_cast<int32_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!toTrajectory(samples[i], out.sTouchTrj[i], error)) {
      // Samples are counted from one in the message, as in "sample 2: more than 360 points".
      error = "sample " + std::to_string(i + 1) + ": " + error;
      return false;
    }
  }
  return true;
}

std::string dumpModel(const TrainedModelType& m) {
  std::string s;
  char line[256];
  for (int u = 0; u < VAM_NUM_USER_SLOTS; ++u) {
    const CustGestVarContainer& g = m.vTrainedVAMModel[u];
    std::snprintf(line, sizeof(line), "slot %d (symbol %d): %s", u, 513 + u,
                  m.vDefinedSymbols[u] != 0 ? "defined" : "free");
    s += line;
    // A free slot ends its line here, and its model fields are not printed.
    if (m.vDefinedSymbols[u] == 0) {
      s += "\n";
      continue;
    }
    std::snprintf(line, sizeof(line), ", strokes %d, length %.3f\n", static_cast<int>(g.nNumStrokes),
                  static_cast<double>(g.fTotalTrajLength));
    s += line;
    // The line above prints the stored count as it is, but the loop bounds it to
    // 1..VAM_MAX_STROKES, which keeps k below VAM_MAX_STROKES whatever the model holds. A count of
    // 0 still lists one stroke.
    const int n = g.nNumStrokes < 1 ? 1 : (g.nNumStrokes > VAM_MAX_STROKES ? VAM_MAX_STROKES : g.nNumStrokes);
    for (int k = 0; k < n; ++k) {
      if (g.nNumStrokes > 1) {
        std::snprintf(line, sizeof(line), "  stroke %d: length %.3f, angle %.1f, direction (%d, %d)\n", k,
                      static_cast<double>(g.aTrainedTrajLength[k]), static_cast<double>(g.aTrainedStrokeAngles[k]),
                      static_cast<int>(g.aTrainedStrokeSeq[k].XRelPos),
                      static_cast<int>(g.aTrainedStrokeSeq[k].YRelPos));
      } else {
        std::snprintf(line, sizeof(line), "  stroke %d: length %.3f\n", k,
                      static_cast<double>(g.aTrainedTrajLength[k]));
      }
      s += line;
    }
  }
  return s;
}

}  // namespace strokes
