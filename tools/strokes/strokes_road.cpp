// The engine's road on the host: a configuration's use-case engine record,
// the screen points of a drawing collected and pre-processed by the engine's
// own stroke collector frame by frame, and the engine's stroke classifier
// with the configuration's thresholds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aueCfg.h"
#include "aueStrokeCollect.h"
#include "strokes.h"
#include "strokes_reference.h"
#include "touchcfg.h"
#include "vammem.h"

namespace strokes {

// Works in three stages: the TOML text becomes a parameter packet, the engine parses that into
// out.cfg, and the collector settings are derived from it. The name is set last, so after a false
// return out may be partly filled and must not be used.
bool loadRoadConfig(const std::string& tomlText, const std::string& name, RoadConfig& out, std::string& error) {
  std::vector<uint8_t> packet;
  if (!touchcfg::buildPacket(tomlText, name, packet, error)) return false;
  std::memset(&out.cfg, 0, sizeof(out.cfg));
  AueCfgParamPkt pkt{packet.data(), static_cast<int32_t>(packet.size())};
  if (AueParseConfigParams(&pkt, &out.cfg) != AUE_SUCCESS) {
    error = name + ": the engine refuses its use-case engine settings";
    return false;
  }
  // The check reads what the derivation fills in, so the order matters; the short circuit skips it
  // when the derivation fails.
  if (Aue_Stroke_Collect_Derive_Params(&out.cfg.sStrokeParams, &out.collect) != AUE_SUCCESS ||
      Aue_Stroke_Collect_Check_Params(&out.collect) != AUE_SUCCESS) {
    error = name + ": the stroke collector refuses its settings";
    return false;
  }
  out.name = name;
  return true;
}

// Built once, on the first call; later calls return the same object. A failure aborts because the
// signature leaves no way to report an error.
const RoadConfig& referenceRoadConfig() {
  static const RoadConfig rc = [] {
    RoadConfig r{};
    std::string error;
    if (!loadRoadConfig(kReferenceToml, "config/reference.toml", r, error)) {
      std::fprintf(stderr, "strokes: the built-in reference configuration: %s\n", error.c_str());
      std::abort();
    }
    return r;
  }();
  return rc;
}

int reportRate(const RoadConfig& rc) { return rc.cfg.sStrokeParams.sPreProcParams.nReportRate; }

Stroke preprocessStroke(const Stroke& raw, const StrokeCollectParams& p) {
  // Points beyond half of AUE_STROKE_MAX_POINTS are dropped, which leaves the output array room
  // for two points per input point.
  const int n = static_cast<int>(std::min<size_t>(raw.size(), AUE_STROKE_MAX_POINTS / 2));
  StrokeTouchPoint in[AUE_STROKE_MAX_POINTS];
  AueNoiseInfo noise[AUE_STROKE_MAX_POINTS];
  StrokeTouchPoint out[AUE_STROKE_MAX_POINTS];
  std::memset(noise, 0, sizeof(noise));
  for (int i = 0; i < n; ++i) in[i] = {raw[static_cast<size_t>(i)].x, raw[static_cast<size_t>(i)].y};
  StrokeCollectParams q = p;
  q.nStrokeLenMax = AUE_STROKE_MAX_POINTS;  // one stroke on its own: only the engine's filter
  int len = 0;
  Stroke s;
  // A refused stroke comes back empty, just like one the filter reduces to nothing.
  if (Aue_Stroke_Pre_Processing(in, n, noise, &q, out, &len) != 0) return s;
  for (int i = 0; i < len; ++i) s.push_back({out[i].x, out[i].y});
  return s;
}

// Replays the drawing as touch frames, one per point, with empty frames for the lifts. Feeding
// stops once the collector reports an end state, and the collected points are copied into r before
// the collector is released.
CollectResult collectDrawing(const Drawing& raw, const RoadConfig& rc) {
  CollectResult r{};
  StrokeCollectHandle h = nullptr;
  if (Aue_Stroke_Collect_Init(&rc.collect, &h) != AUE_SUCCESS) {
    r.why = "the stroke collector cannot start";
    return r;
  }
  const StrokeCollectParams& cp = rc.collect;
  AueNoiseInfo noise{};
  StrokeEvent* ev = nullptr;
  StrokeCollectState st = SAMPLE_COLLECTION_NOT_STARTED;
  int samples = 0;
  // Each call overwrites st and ev, so ended() and the code after the loops see the latest frame's
  // outcome.
  auto frame = [&](bool touch, Point p) {
    AueTouchInfo ti{touch, touch ? 1 : 0, {{touch ? p.x : 0, touch ? p.y : 0}, {0, 0}}};
    StrokeTouchInput in{true, &ti, &noise, nullptr};
    st = Aue_Stroke_Collect_Proc(h, &in, &ev);
  };
  auto ended = [&] {
    return st == SAMPLE_COLLECTION_ABORTED || st == SAMPLE_COLLECTION_DONE || st == SAMPLE_COLLECTION_DONE_GESTURE;
  };
  for (size_t k = 0; k < raw.size() && !ended(); ++k) {
    for (const Point& p : raw[k]) {
      frame(true, p);
      ++samples;
      // This leaves only the inner loop; the gap loop and the outer loop test ended() themselves.
      if (ended()) break;
    }
    // A lift between strokes, shorter than the gap that ends a drawing.
    const int gap = k + 1 < raw.size() ? std::max(1, std::min(3, cp.nMaxDeltaBetweenStrokes - 1)) : 0;
    // With a limit of 5 the gap is min(3, 4) = 3 frames, with a limit of 3 it is 2. The last
    // stroke gets none here, as the next loop supplies its lift.
    for (int i = 0; i < gap && !ended(); ++i) frame(false, {});
  }
  // Runs one frame past the limit, so a limit of 5 allows up to 6 empty frames for the drawing to
  // end.
  for (int i = 0; i <= cp.nMaxDeltaBetweenStrokes && !ended(); ++i) frame(false, {});
  if (st == SAMPLE_COLLECTION_DONE || st == SAMPLE_COLLECTION_DONE_GESTURE) {
    r.ok = true;
    r.doubleTap = st == SAMPLE_COLLECTION_DONE_GESTURE;
    const StrokesTouchTrajectory& t = ev->sTouchTrj;
    // The strokes lie back to back in aTouchPt: with lengths 12 and 8, the second occupies indices
    // 12 to 19.
    int first = 0;
    for (int k = 0; k < t.nNumStrokes; ++k) {
      Stroke s;
      for (int i = 0; i < t.aStrokeLen[k]; ++i) s.push_back({t.aTouchPt[first + i].x, t.aTouchPt[first + i].y});
      first += t.aStrokeLen[k];
      r.drawing.push_back(s);
    }
  } else if (samples > cp.nStrokeLenMax) {
    // The state gives no cause, so it is inferred from the counts, sample limit first.
    r.why = "the engine takes at most " + std::to_string(cp.nStrokeLenMax) + " samples per drawing (" +
            std::to_string(rc.cfg.sStrokeParams.sPreProcParams.nStrokeLenMaxMs) + " ms at " +
            std::to_string(reportRate(rc)) + " Hz); this one has " + std::to_string(samples);
  } else if (static_cast<int>(raw.size()) > cp.nMaxStrokes) {
    r.why = "the engine takes at most " + std::to_string(cp.nMaxStrokes) + " strokes per drawing";
  } else {
    r.why = "a stroke is shorter than the engine takes (" + std::to_string(cp.nStrokeLenMin) +
            " samples) or the engine refused it";
  }
  Aue_Stroke_Collect_DeInit(&h);
  return r;
}

// Closing first lets an open Road be reopened. config_ is replaced even if the classifier then
// refuses its settings.
bool Road::open(const RoadConfig& rc, std::string& error) {
  close();
  config_ = rc;
  StrokeClassifierParams p = rc.cfg.sStrokeParams.sClassifierParams;
  const int r = Aue_Stroke_Classifier_Init(&sc_, &p);
  if (r != AUE_SUCCESS) {
    error = rc.name + ": the stroke classifier refuses its settings (result " + std::to_string(r) + ")";
    return false;
  }
  return true;
}

void Road::close() {
  if (sc_ != nullptr) Aue_Stroke_Classifier_DeInit(&sc_);
  sc_ = nullptr;
}

// Needs a successful open() first, otherwise it returns false. close() does not free the buffer.
bool Road::setModel(TrainedModelType* buffer) {
  StrokeModel m{sizeof(TrainedModelType), 1, buffer};
  return sc_ != nullptr && Aue_Stroke_Classifier_Set_Model_Buffer(sc_, &m) == AUE_SUCCESS;
}

// Expects strokes that have already been collected. The static trajectory is shared by all Road
// objects, so calls must not overlap.
int Road::classify(const Drawing& collected) {
  if (sc_ == nullptr) return STROKE_SYMBOL_ID_INVALID;
  static StrokesTouchTrajectory t;
  std::string err;
  if (!toTrajectory(collected, t, err)) return STROKE_SYMBOL_ID_INVALID;
  int id = STROKE_SYMBOL_ID_INVALID;
  if (Aue_Stroke_Classifier_Proc(sc_, &t, &id) != AUE_SUCCESS) return STROKE_SYMBOL_ID_INVALID;
  return id;
}

// The collector itself detects a double tap, so that result bypasses the classifier.
int Road::recognise(const Drawing& raw) {
  const CollectResult c = collectDrawing(raw, config_);
  if (!c.ok) return STROKE_SYMBOL_ID_INVALID;
  if (c.doubleTap) return STROKE_SYMBOL_ID_DOUBLE_TAP;
  return classify(c.drawing);
}

}  // namespace strokes
