// strokes: host tool of the stroke recognizer. Synthetic strokes of the
// built-in symbols, the offline trainer of the built-in tables, and the
// evaluation of drawn strokes from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VAMTypes.h"
#include "aueStrokeTypes.h"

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

// The built-in symbols by model index 0 to 11.
constexpr int kNumModels = 12;
const char* modelName(int m);              // "C", "E", "M", "M2", ..., "W2"
const char* gestureSymbol(int g);          // by gesture index: "C", ..., "user 0", "none"
int modelByName(const std::string& name);  // -1 when unknown

// Shape parameters of the templates, one per model, chosen by the trainer so
// that the mean normalised length meets the model's reference length.
struct TemplateParams {
  double shape[kNumModels];
};

// One stroke of model m as collected: sampled at 30 Hz with jitter in size,
// aspect, speed, start and noise, smoothed like the stroke pre-processing
// (order-4 FIR, midpoints inserted), in screen pixels.
Stroke synthStroke(int m, double shape, Rng& rng);

// Strokes that no built-in symbol should match.
enum class Distractor { Line, LShape, Dot, Scribble, TwoStrokes };
Drawing synthDistractor(Distractor d, Rng& rng);
const char* distractorName(Distractor d);

// Shapes no built-in symbol takes, for user-symbol training.
enum class UserShape { Two, Alpha };
Stroke synthUserShape(UserShape u, Rng& rng);
const char* userShapeName(UserShape u);
int userShapeByName(const std::string& name);  // -1 when unknown

// The recognizer input: per stroke its points and (-2, -2), then (-1, -1).
// At most 400 values; the count is the number of values written.
std::vector<int16_t> toRecognizerInput(const Drawing& d);

// The normalised length the recognizer's length check measures.
double normalisedLength(const Stroke& s);

struct TrainOptions {
  uint64_t seed = 1;
  int samplesPerModel = 160;
};
struct TrainReport {
  TemplateParams params;
  double meanLength[kNumModels];
  std::string source;  // models.cpp
};
TrainReport trainBuiltin(const TrainOptions& opt);
// The shape parameters alone (the first step of training).
TemplateParams calibrateTemplates(uint64_t seed);

// Held-out recognition of the compiled-in tables with the reference
// thresholds: per model the share of samples that come out as its gesture.
struct EvalReport {
  int samples;
  double rate[kNumModels];
  double rejected[5];  // per distractor, share rejected
};
EvalReport evaluateBuiltin(uint64_t seed, int samplesPerModel);

// Ranked evaluation of one drawing.
struct TryResult {
  int gesture;
  int matches[5];
  float scores[5];
  std::vector<float> normalised;  // x, y pairs of the HMM input, normalised
  // Path centroids of the best candidate and the distance that counts as
  // passing one (none when nothing was accepted).
  bool hasCentroids;
  float centroids[12][2];
  float passRadius;
};
// Requires the working memory (vammem_alloc).
TryResult tryDrawing(const Drawing& d);

// Drawing from JSON text: {"strokes": [[[x, y], ...], ...]} or the bare array.
// Returns false with a message on malformed input.
bool parseDrawing(const std::string& text, Drawing& out, std::string& error);
std::string drawingToJson(const Drawing& d);
std::string trySvg(const TryResult& r);

// User symbols. The classifier's reference thresholds: the built-in models'
// defaults and, for the user slots, the values of config/reference.toml.
constexpr float kUserDistMax = 0.5f;
constexpr int kUserPathThresh = 6;
constexpr int kUserFlexibilityVar = 2;
StrokeClassifierParams referenceClassifierParams();
bool toTrajectory(const Drawing& d, StrokesTouchTrajectory& out, std::string& error);
bool toTrainingData(const std::vector<Drawing>& samples, StrokeTrngData& out, std::string& error);
// Per slot: defined, strokes, lengths, angles and directions.
std::string dumpModel(const TrainedModelType& m);

}  // namespace strokes
