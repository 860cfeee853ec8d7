// The matrix's scorer: what a replay reported in each frame against where
// the fingers were. Points and fingers pair up one to one within kMatchMm,
// the closest first; a point near no finger is a ghost.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "touchmatrix.h"

namespace touchmatrix {

// Measures replay output against the true finger positions. Output from the engine or from a
// program's JSON lines is first reduced to one list of points per input frame, in millimetres, and
// the truth is converted to the same plane. Each frame then pairs points with fingers, and what is
// left over becomes splits, ghosts or lost fingers. The last contact and position of a finger are
// carried from frame to frame to find changed identifiers and jitter. Scores hold sums and counts,
// so those of several recordings can be merged before averages are taken.
void Score::add(const Score& o) {
  recordings += o.recordings;
  frames += o.frames;
  ghostFrames += o.ghostFrames;
  ghosts += o.ghosts;
  // A peak is merged by taking the larger one: 2 and 3 ghosts at once in two recordings give 3,
  // not 5.
  maxGhosts = std::max(maxGhosts, o.maxGhosts);
  ghostContacts += o.ghostContacts;
  heldFrames += o.heldFrames;
  lost += o.lost;
  weakFrames += o.weakFrames;
  weakLost += o.weakLost;
  splits += o.splits;
  idChanges += o.idChanges;
  errSum += o.errSum;
  errMax = std::max(errMax, o.errMax);
  errN += o.errN;
  stepSum += o.stepSum;
  stepN += o.stepN;
}

// Guards the conversions below, which tie x to Rx and y to Tx and apply no swap or flip. A missing
// pitch would collapse an axis to a single position.
bool checkAxes(const touchtools::Panel& p, std::string& error) {
  if (p.swapXY || p.flipX || p.flipY || p.pixelPitchRxUm <= 0 || p.pixelPitchTxUm <= 0 || p.sensorPitchRxUm <= 0 ||
      p.sensorPitchTxUm <= 0) {
    error = "the matrix needs the reference's axes: no swap or flip, and every pitch given";
    return false;
  }
  return true;
}

// Takes a position in sensor lines to millimetres: with an offset of 500 um and a pitch of 4000
// um, x = 3 gives (500 + 12000) / 1000 = 12.5 mm.
double truthXMm(const touchtools::Panel& p, double x) { return (p.sensorOffsetRxUm + x * p.sensorPitchRxUm) / 1000.0; }
double truthYMm(const touchtools::Panel& p, double y) { return (p.sensorOffsetTxUm + y * p.sensorPitchTxUm) / 1000.0; }

namespace {

// Takes pixels to the same millimetre plane as the truth, so that distances between the two can be
// measured directly.
ReportedPoint pointOf(const touchtools::Panel& p, uint32_t contact, double xPx, double yPx) {
  return {contact, xPx * p.pixelPitchRxUm / 1000.0, yPx * p.pixelPitchTxUm / 1000.0};
}

}  // namespace

void score(const Case& c, const std::vector<ReportedFrame>& reported, const touchtools::Panel& panel, Score& s) {
  s = Score{};
  s.recordings = 1;
  // The contact each finger was last reported under, and where.
  std::map<uint32_t, std::pair<uint32_t, ReportedPoint>> last;
  std::set<uint32_t> ghostContacts;
  for (size_t f = 0; f < c.truth.size() && f < reported.size(); ++f) {
    // Counted before the dropped test, so a dropped frame adds to the frames but to neither lost
    // fingers nor ghosts.
    ++s.frames;
    const ReportedFrame& r = reported[f];
    if (r.dropped) continue;  // no report: the contacts stay as they were
    const std::vector<TrueFinger>& truth = c.truth[f];
    // Each finger's report first, one point for one finger, the closest
    // pairs first; a point left over near a finger is a split of it, one
    // near none a ghost.
    struct Pair {
      double d;
      size_t point, finger;
    };
    std::vector<Pair> pairs;
    for (size_t k = 0; k < r.points.size(); ++k)
      for (size_t i = 0; i < truth.size(); ++i) {
        const double d =
            std::hypot(r.points[k].xMm - truthXMm(panel, truth[i].x), r.points[k].yMm - truthYMm(panel, truth[i].y));
        if (d <= kMatchMm) pairs.push_back({d, k, i});
      }
    // The closest pairs are served first. Being stable, the sort keeps equal distances in point
    // and finger order, so the same input gives the same pairing.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });
    std::vector<size_t> report(truth.size(), SIZE_MAX);  // each finger's point
    std::vector<size_t> extra(truth.size(), 0);          // more points near it
    std::vector<bool> taken(r.points.size(), false), near(r.points.size(), false);
    for (const Pair& p : pairs) {
      // Set even when the pair is refused below, since this is what separates a split from a
      // ghost. With points 1 mm and 2 mm from a single finger, the first becomes its report and
      // the second is near but not taken.
      near[p.point] = true;
      if (taken[p.point] || report[p.finger] != SIZE_MAX) continue;
      report[p.finger] = p.point;
      taken[p.point] = true;
    }
    uint64_t ghosts = 0;
    for (size_t k = 0; k < r.points.size(); ++k) {
      if (taken[k]) continue;
      if (!near[k]) {
        ++ghosts;
        // A set, so a contact that is a ghost in ten frames counts as one ghost contact.
        ghostContacts.insert(r.points[k].contact);
        continue;
      }
      // The pairs are still sorted by distance, so the first one found names the nearest finger,
      // and the split is charged to that finger alone.
      for (const Pair& p : pairs)
        if (p.point == k) {
          ++extra[p.finger];
          break;
        }
    }
    if (ghosts > 0) ++s.ghostFrames;
    s.ghosts += ghosts;
    s.maxGhosts = std::max(s.maxGhosts, ghosts);
    for (size_t i = 0; i < truth.size(); ++i) {
      const TrueFinger& t = truth[i];
      // Comes before the state test, so landing and lifted fingers can have splits too. Two extra
      // points near one finger still count as one split in this frame.
      if (extra[i] > 0) ++s.splits;
      if (t.state != FingerState::Held) {
        // Forgetting the finger here keeps a later touch on the same track from counting as an
        // identifier change.
        if (t.state == FingerState::Lifted) last.erase(t.track);
        continue;
      }
      ++(t.weak ? s.weakFrames : s.heldFrames);
      // A lost frame leaves the entry in last alone, so a finger that comes back under another
      // contact is still seen as an identifier change.
      if (report[i] == SIZE_MAX) {
        ++(t.weak ? s.weakLost : s.lost);
        continue;
      }
      const double tx = truthXMm(panel, t.x), ty = truthYMm(panel, t.y);
      const ReportedPoint& pt = r.points[report[i]];
      const double e = std::hypot(pt.xMm - tx, pt.yMm - ty);
      s.errSum += e;
      s.errMax = std::max(s.errMax, e);
      ++s.errN;
      auto it = last.find(t.track);
      if (it != last.end()) {
        // A changed contact adds no jitter step, even for a still finger; the new contact becomes
        // the reference for the next report.
        if (it->second.first != pt.contact) {
          ++s.idChanges;
        } else if (t.still) {
          s.stepSum += std::hypot(pt.xMm - it->second.second.xMm, pt.yMm - it->second.second.yMm);
          ++s.stepN;
        }
      }
      last[t.track] = {pt.contact, pt};
    }
  }
  s.ghostContacts = ghostContacts.size();
}

// Runs the recording through the linked engine and sorts its output by input frame. Input frames
// without any output keep a default entry, so the result has one entry per frame of the recording.
bool replayInProcess(const kora_config_type& cfg, const Case& c, std::vector<ReportedFrame>& out, std::string& error) {
  std::vector<touchtools::FrameEvents> frames;
  if (!touchreplay::replay(cfg, c.rec, frames, error)) return false;
  const touchtools::Panel panel = touchtools::panelOf(cfg, c.rec.reportRateHz);
  if (!checkAxes(panel, error)) return false;
  out.assign(c.rec.frameCount(), ReportedFrame{});
  for (const touchtools::FrameEvents& fe : frames) {
    if (fe.frame >= out.size()) continue;
    // The last output frame of an input frame stands for it.
    ReportedFrame& r = out[fe.frame];
    // Cleared first, so points of an earlier output frame for the same input frame do not mix with
    // those of the later one.
    r = ReportedFrame{};
    r.dropped = fe.dropped;
    // An up event marks a contact that has left, so it is no reported point.
    for (const touchtools::TouchEvent& e : fe.events)
      if (e.action != touchtools::TouchAction::Up) r.points.push_back(pointOf(panel, e.contact, e.pt.x, e.pt.y));
  }
  return true;
}

// The counterpart of replayInProcess for another program's output: it gives one entry per input
// frame, and a later line for a frame replaces an earlier one. Events other than frame and summary
// are passed over.
bool parseReplayJson(const std::string& text, size_t frames, const touchtools::Panel& panel,
                     std::vector<ReportedFrame>& out, std::string& error) {
  out.assign(frames, ReportedFrame{});
  size_t at = 0;
  bool summary = false;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.empty()) continue;
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("event")) {
      error = "touchreplay printed a line that is not a JSON event: " + line.substr(0, 80);
      return false;
    }
    const std::string event = j.value("event", "");
    if (event == "summary") summary = true;
    if (event != "frame") continue;
    const uint64_t f = j.value("frame", uint64_t{0});
    // The number comes from another program and is used as an index below, so it has to be inside
    // the recording.
    if (f >= frames) {
      error = "touchreplay reported frame " + std::to_string(f) + " of a recording of " + std::to_string(frames);
      return false;
    }
    ReportedFrame& r = out[f];
    r = ReportedFrame{};
    r.dropped = j.value("isDropFrame", false);
    if (!j.contains("touches") || !j["touches"].is_array()) continue;
    for (const auto& t : j["touches"]) {
      if (t.value("event", "") == "up") continue;
      r.points.push_back(pointOf(panel, t.value("contact", 0u), t.value("x", 0.0), t.value("y", 0.0)));
    }
  }
  // The summary proves that the output is complete; without this test, output cut short would be
  // scored as frames without touches.
  if (!summary) {
    error = "touchreplay's output ends without its summary";
    return false;
  }
  return true;
}

}  // namespace touchmatrix
