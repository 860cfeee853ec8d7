// strokes: host tool of the stroke recognizer. Synthetic strokes of the
// built-in symbols, the offline trainer of the built-in tables, and the
// evaluation of drawn strokes from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VAMTypes.h"
#include "aueStrokeClassifier.h"
#include "aueStrokePreProc.h"
#include "aueStrokeTypes.h"
#include "aueTypes.h"
#include "gesture_detector_trajectory.h"

namespace strokes {

struct Point {
  int32_t x;
  int32_t y;
};
using Stroke = std::vector<Point>;
using Drawing = std::vector<Stroke>;

// Deterministic generator (splitmix64): the same seed gives the same numbers
// on every host.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  double uniform();  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  double normal();  // standard normal (Box-Muller)

 private:
  uint64_t state_;
};

// Drawings as people make them: the evaluation's own generator, written
// apart from the templates and never used for training. Screen points of each
// stroke at the report rate, before the engine's pre-processing.
enum class PeopleShape {
  C,
  E,
  M,
  S,
  Z,
  V,
  Circle,
  CircleClockwise,
  W,  // the built-in symbols
  Line,
  L,
  Dot,
  Scribble,
  Digit,
  SquareBracket,
  Parenthesis,
  Brace,
  Triangle,
  Check,
  Caret,
  Arrow,
  Star,
  X,
  QuestionMark,
  Pigtail,
  Square,  // closed polygons: started at any corner, drawn either way round
  Rectangle,
  Diamond,
  Pentagon,
  U,
  RotatedL,  // shapes that are none of them
};
constexpr int kNumPeopleShapes = 31;
constexpr int kNumPeopleSymbols = 9;          // the first nine are built-in symbols
enum class SpeedBand { Fast, Medium, Slow };  // 0.25-0.5 s, 0.5-1 s, 1-2 s
constexpr int kNumSpeedBands = 3;
int speedBandOf(double seconds);  // the SpeedBand a drawing of that duration falls in
const char* peopleShapeName(PeopleShape s);
const char* speedBandName(SpeedBand b);
// The gesture index a drawing of the shape should give; -1 for none.
int peopleShapeGesture(PeopleShape s);
Drawing drawLikePeople(PeopleShape s, SpeedBand band, Rng& rng, int rateHz = 30, int screenW = 1792,
                       int screenH = 1024);
// One person's way of drawing: size, aspect, tilt, jitter and pace, which
// vary a little from one of their drawings to the next.
struct Person {
  double size, aspect, tiltDeg, noisePx, seconds;
};
Person personFor(Rng& rng);
Drawing drawAsPerson(PeopleShape s, const Person& p, Rng& rng, int rateHz = 30, int screenW = 1792, int screenH = 1024);

// The built-in symbols by model index 0 to 11.
constexpr int kNumModels = 12;
const char* modelName(int m);              // "C", "E", "M", "M2", ..., "W2"
const char* gestureSymbol(int g);          // by gesture index: "C", ..., "user 0", "none"
int modelByName(const std::string& name);  // -1 when unknown

// Shape parameters of the templates, one per model: the centre of the range
// people's drawings span; each drawing takes its own within the range.
struct TemplateParams {
  double shape[kNumModels];
};
double templateShapeCentre(int m);

// One stroke of model m as the screen reports it: sampled at 30 Hz with
// jitter in size, aspect, tilt, speed, start and noise, in screen pixels.
// `seconds`, when given, receives how long the drawing takes.
Stroke synthRawStroke(int m, double shape, Rng& rng, double* seconds = nullptr);
// The same stroke after the engine's pre-processing with the reference
// configuration (what the recognizer receives).
Stroke synthStroke(int m, double shape, Rng& rng, double* seconds = nullptr);

// Strokes that no built-in symbol should match.
enum class Distractor { Line, LShape, Dot, Scribble, TwoStrokes, Bracket, Triangle, Hook, Check, Seven, Three };
constexpr int kNumTrainingDistractors = 11;
Drawing synthDistractor(Distractor d, Rng& rng);
const char* distractorName(Distractor d);

// Shapes no built-in symbol takes, for user-symbol training.
enum class UserShape { Two, Alpha, Infinity, Triangle };
Stroke synthUserShape(UserShape u, Rng& rng);  // pre-processed
Stroke synthRawUserShape(UserShape u, Rng& rng);
const char* userShapeName(UserShape u);
int userShapeByName(const std::string& name);  // -1 when unknown

// The recognizer input: per stroke its points and (-2, -2), then (-1, -1).
// At most 400 values; the count is the number of values written.
std::vector<int16_t> toRecognizerInput(const Drawing& d);

// The normalised length the recognizer's length check measures, by the
// engine's own function (with working memory of its own when no classifier
// holds one).
double normalisedLength(const Stroke& s);
// A stroke's points (at most 200) normalised into the unit square as the
// detector normalises them, x and y pairs.
std::vector<float> normalisedPoints(const Stroke& s);
// The recognizer's working memory for as long as it lives, unless one
// exists already.
class WorkingMemory {
 public:
  WorkingMemory();
  ~WorkingMemory();
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;

 private:
  bool own_;
};

// The length check's window: a reference length r holds the lengths within
// +-pct % of it. The best window holds the most weight of the lengths (each
// length's own, 1 when no weights are given), of those the most with a window
// a fifth narrower, and of those the middle one: a margin on both sides.
struct LengthWindow {
  double reference;
  double held;
};
LengthWindow bestLengthWindow(const std::vector<double>& lengths, const std::vector<double>& weights, int pct = 20);
// Two windows that together hold the most; the longer reference first.
struct LengthWindows {
  LengthWindow longer, shorter;
  double held;  // by either
};
LengthWindows bestTwoLengthWindows(const std::vector<double>& lengths, const std::vector<double>& weights,
                                   int pct = 20);
// The engine's test: within +-pct % of the reference.
bool withinLengthWindow(double length, double reference, int pct = 20);

// Normalised lengths of the built-in symbols per speed band on the
// training generator and on the evaluation generator (through the engine's
// collector), and what the length check lets through.
struct LengthReport {
  int samples;  // per symbol and band
  // [generator: 0 training, 1 evaluation][symbol][band] lengths
  std::vector<double> lengths[2][kNumPeopleSymbols][kNumSpeedBands];
};
LengthReport measureLengths(uint64_t trainSeed, uint64_t evalSeed, int samplesPerBand);
std::string lengthReportText(const LengthReport& r);

struct TrainOptions {
  uint64_t seed = 1;
  int samplesPerModel = 160;
};
struct TrainReport {
  TemplateParams params;
  double meanLength[kNumModels];
  // Reference lengths of the length check, chosen on held-out drawings.
  float refLength[kNumModels];
  // The thresholds chosen for the configuration (sTestFixParams).
  float distMax[kNumModels];
  int pathThresh[kNumModels];
  int flexibility[kNumModels];
  std::string source;  // models.cpp
};
TrainReport trainBuiltin(const TrainOptions& opt);
// The template whose drawings train model m: its own, or for the second model
// of a symbol whose two models split its drawings by length, the first's.
int trainingTemplateOf(int m);
// Whether the two models split one symbol's drawings, the first the long ones.
bool splitByLength(int longer, int shorter);
// The built-in models that report a symbol of the evaluation, the one drawn
// the same way round first.
std::vector<int> peopleSymbolModels(PeopleShape s);
// The shape parameters alone (the first step of training).
TemplateParams calibrateTemplates(uint64_t seed);

// The engine's road. A configuration's use-case engine record and the
// collector parameters derived from it.
struct RoadConfig {
  std::string name;
  AueConfigParams cfg;
  StrokeCollectParams collect;
};
// TOML text -> record, through touchcfg's packet builder and the engine's
// parser. false with a message.
bool loadRoadConfig(const std::string& tomlText, const std::string& name, RoadConfig& out, std::string& error);
// config/reference.toml as built into the program.
const RoadConfig& referenceRoadConfig();
int reportRate(const RoadConfig& rc);
// One stroke of screen points through the engine's pre-processing alone.
Stroke preprocessStroke(const Stroke& raw, const StrokeCollectParams& p);
// A drawing's screen points, one frame per point at the report rate, through
// the engine's stroke collector: what the recognizer receives, or why the
// engine dropped the drawing.
struct CollectResult {
  bool ok;
  bool doubleTap;
  Drawing drawing;
  std::string why;
};
CollectResult collectDrawing(const Drawing& raw, const RoadConfig& rc);

// Ranked evaluation of one collected drawing, each candidate's verdict.
struct TryResult {
  int gesture;
  int symbolId;  // what the classifier reports (blocked symbols aside)
  int matches[5];
  float scores[5];
  VAMVerdicts verdicts;
  std::vector<float> normalised;  // x, y pairs of the HMM input, normalised
  // Path centroids of the best candidate and the distance that counts as
  // passing one (none when nothing was accepted).
  bool hasCentroids;
  float centroids[12][2];
  float passRadius;
};
// The engine's stroke classifier with a configuration's thresholds. It owns
// the recognizer's working memory: one open Road per process.
class Road {
 public:
  Road() = default;
  ~Road() { close(); }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;
  bool open(const RoadConfig& rc, std::string& error);
  void close();
  bool setModel(TrainedModelType* buffer);
  // Symbol id of a collected drawing.
  int classify(const Drawing& collected);
  // Symbol id of a drawing's screen points (collector, then classifier).
  int recognise(const Drawing& raw);
  // The ranked candidates and verdicts of a collected drawing.
  TryResult explain(const Drawing& collected);
  // Each built-in model's verdict on a collected drawing with the given
  // thresholds in place of the configuration's (no user slot takes part).
  VAMVerdicts builtinVerdicts(const Drawing& collected, const StrokeFixSetPublicCriteriaParams& p);
  const RoadConfig& config() const { return config_; }
  StrokeClassifierHandle handle() const { return sc_; }

 private:
  RoadConfig config_{};
  StrokeClassifierHandle sc_ = nullptr;
};
// The gesture index training's conflict check gives a collected drawing (-1:
// none), with the classifier's thresholds.
int trainingConflict(Road& road, const Drawing& collected);
// "model 0 C", "user slot 2", "-".
std::string candidateName(int c);
// One line per verdict: "model 0 C: length 3.41 outside 2.12 .. 3.18".
std::string verdictText(const VAMCandidateVerdict& v);

// Recognition of drawings made like people make them (the evaluation's own
// generator) on the engine's road: per shape and speed band, for a built-in
// symbol the share recognised as that symbol, for any other shape the share
// taken for some symbol (a false accept).
struct PeopleReport {
  int samples;  // per shape and band
  double rate[kNumPeopleShapes][kNumSpeedBands];
  // Per shape, what its drawings came out as: symbol id -> count, all bands.
  std::vector<std::vector<std::pair<int, int>>> outcomes;
};
PeopleReport evaluatePeople(Road& road, uint64_t seed, int samplesPerBand);
std::string peopleReportText(const PeopleReport& r);

// The configuration's built-in thresholds chosen on the evaluation's
// drawings of one seed (never the seed the committed figures report on):
// starting from a configuration's, one threshold group at a time, the values
// that give the best objective (own drawings recognised per shape and band,
// false accepts weighed six times, a shape taken more than 5 % on top) with
// the circle, both ways round, recognised at every speed at least as often as
// with the start's.
struct ThresholdChoice {
  bool ok;
  StrokeFixSetPublicCriteriaParams params;
  double startObjective, objective;
  int passes;
};
double thresholdObjective(const PeopleReport& r);
ThresholdChoice chooseThresholds(const RoadConfig& start, uint64_t seed, int samplesPerBand, std::string& error);
std::string peopleReportJson(const PeopleReport& r);

// User symbols as people train and draw them: per shape, people each train
// it from three of their drawings into an empty buffer; the share of their
// other drawings of it recognised, and the share of drawings of every other
// shape (scribbles included, by anyone) taken for it.
constexpr int kNumUserEvalShapes = 6;
struct UserReport {
  int people;
  int trained[kNumUserEvalShapes];  // people whose training was accepted
  double recognised[kNumUserEvalShapes];
  double falseAccepts[kNumUserEvalShapes];
};
PeopleShape userEvalShape(int k);
UserReport evaluateUserSymbols(const RoadConfig& rc, uint64_t seed, int people);
std::string userReportText(const UserReport& r);

// Drawing from JSON text: {"strokes": [[[x, y], ...], ...]} or the bare array.
// Returns false with a message on malformed input.
bool parseDrawing(const std::string& text, Drawing& out, std::string& error);
std::string drawingToJson(const Drawing& d);
std::string trySvg(const TryResult& r);

// User symbols. The classifier's reference thresholds: those of
// config/reference.toml.
StrokeClassifierParams referenceClassifierParams();
bool toTrajectory(const Drawing& d, StrokesTouchTrajectory& out, std::string& error);
bool toTrainingData(const std::vector<Drawing>& samples, StrokeTrngData& out, std::string& error);
// Per slot: defined, strokes, lengths, angles and directions.
std::string dumpModel(const TrainedModelType& m);

}  // namespace strokes
