// touchmatrix: the robustness matrix. A seeded generator renders raw-frame
// recordings of the faults a touch panel meets (spikes, line noise, hovers,
// streaks, water, drift, close pairs, weak fingers, edges, fast and slow
// motions) with the truth of where every finger is, and a scorer compares
// what touchreplay reports with that truth, category by category.
//
// Seeds 0 .. kSeedsPerHalf - 1 of every category form the tune half (for
// choosing settings and rules), the next kSeedsPerHalf the report half
// (only reported on). The same category, panel and seed give the same
// frames, bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "touch_events.h"
#include "touchreplay.h"

namespace touchmatrix {

struct PanelSize {
  const char* name;
  int tx, rx;
};
inline constexpr PanelSize kPanels[] = {{"16x28", 16, 28}, {"40x52", 40, 52}};
inline constexpr int kSeedsPerHalf = 4;
inline constexpr double kPitchMm = 4.0;  // both panels
inline constexpr uint32_t kRateHz = 120;

enum class Half { Tune, Report, All };
bool inHalf(Half h, uint32_t seed);

// A finger's frames after its touch-down in which it may still be missing,
// and after its lift in which it may still be reported.
inline constexpr int kDownGraceFrames = 4;
inline constexpr int kUpGraceFrames = 6;
// A reported point farther than this from every finger is a ghost.
inline constexpr double kMatchMm = 5.0;

enum class FingerState : uint8_t {
  Landing,  // within the touch-down grace: may be missing
  Held,     // must be reported, once, where it is
  Lifted,   // within the lift grace, at its last place: may be reported
};

// One finger of one frame in sensor units (frame_synth.h).
struct TrueFinger {
  uint32_t track = 0;  // one number per finger for its whole life
  double x = 0, y = 0;
  bool weak = false;   // light, narrow or a stylus tip: its losses count apart
  bool still = false;  // at the same place as in the frame before
  FingerState state = FingerState::Held;
};

// What a finger is while it is down: its blob and whether it is weak.
struct Finger {
  uint32_t track;
  SynthBlob blob;
};

struct Case {
  std::string category;
  const PanelSize* panel = nullptr;
  uint32_t seed = 0;
  touchreplay::Recording rec;
  std::vector<std::vector<TrueFinger>> truth;  // one list per frame
};

// Frame builder of the generators: everything is drawn from one seeded
// engine, so a case is the same on every run and every machine.
class Scene {
 public:
  Scene(const PanelSize& p, const std::string& category, uint32_t seed, Case& out);
  double uniform(double lo, double hi);
  int integer(int lo, int hi);  // lo .. hi inclusive
  bool chance(double p);
  double noiseSigma = 3.0;
  double driftOffset = 0.0;  // counts added to every raw sample
  double driftSlopeX = 0.0;  // counts per column
  // One frame: the fingers, and the other signals that are no finger
  // (spikes, lines, hovers, water).
  void frame(const std::vector<Finger>& fingers, const std::vector<SynthBlob>& other = {});
  void empty(int n);
  uint32_t newTrack() { return nextTrack_++; }
  int cols() const { return panel_.rx; }
  int rows() const { return panel_.tx; }
  // The truth's finger states from the finger tracks; called once at the end.
  void finish();

 private:
  const PanelSize& panel_;
  Case& out_;
  uint64_t state_;
  uint32_t nextTrack_ = 1;
  std::vector<int16_t> raw_;
};

struct Category {
  const char* name;
  const char* what;
  void (*make)(Scene& s);
};
std::span<const Category> categories();
const Category* findCategory(const std::string& name);

void makeCase(const Category& c, const PanelSize& p, uint32_t seed, Case& out);

// What a replay reported in each input frame: its last output frame.
struct ReportedPoint {
  uint32_t contact;  // touchreplay's contact number, unique for a life
  double xMm, yMm;
};
struct ReportedFrame {
  bool dropped = false;
  std::vector<ReportedPoint> points;
};

// The figures of one category (summed over its recordings).
struct Score {
  uint64_t recordings = 0;
  uint64_t frames = 0;
  uint64_t ghostFrames = 0;       // frames with a reported point far from every finger
  uint64_t ghosts = 0;            // such points
  uint64_t maxGhosts = 0;         // most of them in one frame
  uint64_t ghostContacts = 0;     // contacts that were ever such a point
  uint64_t heldFrames = 0;        // finger-frames of held firm fingers
  uint64_t lost = 0;              // of those, without a reported point
  uint64_t weakFrames = 0;        // finger-frames of held weak fingers
  uint64_t weakLost = 0;          // of those, without a reported point
  uint64_t splits = 0;            // finger-frames with more than one point
  uint64_t idChanges = 0;         // a held finger's point under another contact than before
  double errSum = 0, errMax = 0;  // position of held fingers, mm
  uint64_t errN = 0;
  double stepSum = 0;  // moves of the point of a still finger, mm
  uint64_t stepN = 0;
  void add(const Score& o);
};

// Scores one case's reports (one per frame) on the panel of the replay's
// configuration.
void score(const Case& c, const std::vector<ReportedFrame>& reported, const touchtools::Panel& panel, Score& s);

// The case through the engine in this process, as touchreplay runs it.
bool replayInProcess(const kora_config_type& cfg, const Case& c, std::vector<ReportedFrame>& out, std::string& error);
// touchreplay's JSON lines (any build's) turned into reported frames.
bool parseReplayJson(const std::string& text, size_t frames, const touchtools::Panel& panel,
                     std::vector<ReportedFrame>& out, std::string& error);
// Millimetres of a reported point on the screen; false for a panel whose axes
// are swapped or flipped (the matrix renders on the reference's axes).
bool checkAxes(const touchtools::Panel& p, std::string& error);
double truthXMm(const touchtools::Panel& p, double xSensors);
double truthYMm(const touchtools::Panel& p, double ySensors);

// ---- the run ----

struct RunOptions {
  std::string config;  // the reference configuration, TOML
  Half half = Half::Report;
  std::vector<std::string> panels;      // names; empty: both
  std::vector<std::string> categories;  // names; empty: all
  std::vector<uint32_t> seeds;          // of the half; empty: all of it
  // Another build's touchreplay program: each recording goes to it as a
  // recorded-frame file and its JSON lines are scored. Empty: this build's
  // engine in this process, through touchreplay's own replay.
  std::string touchreplay;
};

// One category on one panel: the sum over its seeds, and each seed's own.
struct Row {
  std::string category, panel;
  Score total;
  std::vector<std::pair<uint32_t, Score>> seeds;
};

bool runMatrix(const RunOptions& o, std::vector<Row>& rows, std::string& error);
// The chosen recordings as files in dir: NAME.kfrm, NAME.truth.json (JSON
// lines, a frame's fingers each, in sensors) and the panels' configurations
// PANEL.toml; names gets one line per recording.
bool writeCases(const RunOptions& o, const std::string& dir, std::string& names, std::string& error);
// A Markdown table (with a line per seed too when perSeed), or JSON lines.
// With before (rows of another run, by category and panel), each cell
// shows that run's figure and this one's: "before / now".
std::string tableText(const std::vector<Row>& rows, bool perSeed, const std::vector<Row>* before = nullptr);
std::string tableJson(const std::vector<Row>& rows, bool perSeed);
// Rows from tableJson's lines (their totals only).
bool parseTableJson(const std::string& text, std::vector<Row>& rows, std::string& error);

}  // namespace touchmatrix
