// Offline trainer of the built-in tables: template strokes with jitter over
// the range of people's shapes and speeds; a k-means code book over all
// normalised points; per model a left-to-right Baum-Welch over its sequences,
// medians from the trained model's own Viterbi paths, and k-means path
// centroids. Deterministic: the same seed writes the same file.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "HMM.h"
#include "HMMUtilities.h"
#include "aueStrokeClassifier.h"
#include "gesture_detector_trajectory.h"
#include "strokes.h"

namespace strokes {

namespace {

constexpr const char* kGeneratorVersion = "strokes train-builtin 2";
constexpr int kStates = VAM_NUM_STATES;
constexpr int kCodes = VAM_NUM_CODE_VECTORS;
constexpr int kCentroids = VAM_NUM_PATH_CENTROIDS;
constexpr int kBaumWelchCycles = 40;
constexpr double kObsMix = 1e-4;  // share of the uniform distribution in every state
constexpr double kPriorFloor = 1e-11;
// Median thresholds: a low percentile of the model's own medians, which one
// chosen with the other thresholds on held-out drawings.
constexpr double kMedianPercentiles[] = {0.01, 0.02};
constexpr int kNumPercentiles = sizeof(kMedianPercentiles) / sizeof(kMedianPercentiles[0]);
// How much one false accept in the held-out drawings costs against one own
// drawing recognised, when the thresholds are chosen.
constexpr double kFalseAcceptWeight = 6.0;

// Reference values the tables carry as given.
constexpr float kCode0[2] = {0.367f, 0.967f};
constexpr float kCode1[2] = {0.866f, 0.863f};
constexpr float kModel0Prior[4] = {1.0f, 1e-11f, 1e-11f, 1e-11f};
constexpr float kModel0TransRow0[4] = {0.695f, 0.305f, 0.0f, 0.0f};
constexpr float kModel0Medians[4] = {0.03354f, 0.04265f, 0.08237f, 0.01051f};
constexpr float kModel0Centroid0[2] = {0.023f, 0.670f};

// The per-model defaults (fixed, not trained).
constexpr int kPathThresh[kNumModels] = {4, 3, 3, 3, 3, 3, 4, 1, 4, 4, 1, 4};
constexpr int kFlexibility[kNumModels] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr float kDistMax[kNumModels] = {0.03f, 0.03f, 0.03f, 0.03f, 0.03f, 0.03f,
                                        0.03f, 0.03f, 0.03f, 0.03f, 0.03f, 0.03f};

// Symbols whose two models share one way of drawing and split its drawings
// by length: the first takes the long ones, the second the short, fast ones
// whose corners the report rate cuts. The other second models draw their
// symbol the other way round.
struct LengthPair {
  int longer, shorter;
  int drawnAs[2];  // the templates their drawings come from
};
constexpr LengthPair kLengthPairs[] = {{2, 3, {2, 3}}, {8, 11, {8, 8}}};
constexpr int kHeldOut = 150;

// The pair model m belongs to, or nullptr.
const LengthPair* lengthPairOf(int m) {
  for (const LengthPair& p : kLengthPairs) {
    if (p.longer == m || p.shorter == m) return &p;
  }
  return nullptr;
}

// The symbol a model reports.
int symbolOfModel(int m) { return mapToSymbolId(VAMModelToGestureIndex(m)); }

// Of a pair, the models a drawing of this length trains and judges: those
// whose window holds it, else the nearer one.
std::vector<int> pairModelsFor(const LengthPair& p, double length, const float* refLength) {
  std::vector<int> out;
  for (int m : {p.longer, p.shorter}) {
    if (withinLengthWindow(length, refLength[m])) out.push_back(m);
  }
  if (out.empty()) {
    const double dl = std::fabs(std::log(length / refLength[p.longer]));
    const double ds = std::fabs(std::log(std::max(length, 1e-6) / refLength[p.shorter]));
    out.push_back(dl <= ds ? p.longer : p.shorter);
  }
  return out;
}

uint64_t streamSeed(uint64_t seed, uint64_t stream, int m) {
  return seed * 0x100000001B3ull + stream * 0x9E3779B9ull + static_cast<uint64_t>(m);
}

double dist2(double ax, double ay, double bx, double by) { return (ax - bx) * (ax - bx) + (ay - by) * (ay - by); }

// Lloyd's k-means over (x, y) pairs; entries below `fixed` keep their place.
// Plain arrays in the inner loop: it dominates the trainer's run time.
void kmeans(const std::vector<float>& pts, std::vector<std::array<double, 2>>& c, int fixed, int maxPasses) {
  const size_t n = pts.size() / 2;
  const size_t k = c.size();
  const float* P = pts.data();
  std::vector<double> cx(k), cy(k), acc(3 * k);
  std::vector<int> owner(n, -1);
  int* own = owner.data();
  for (size_t q = 0; q < k; ++q) {
    cx[q] = c[q][0];
    cy[q] = c[q][1];
  }
  const double* X = cx.data();
  const double* Y = cy.data();
  for (int pass = 0; pass < maxPasses; ++pass) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      const double px = P[2 * i];
      const double py = P[2 * i + 1];
      double best = DBL_MAX;
      int arg = 0;
      for (size_t q = 0; q < k; ++q) {
        const double d = (px - X[q]) * (px - X[q]) + (py - Y[q]) * (py - Y[q]);
        if (d < best) {
          best = d;
          arg = static_cast<int>(q);
        }
      }
      changed |= own[i] != arg;
      own[i] = arg;
    }
    if (!changed && pass > 0) break;
    double* A = acc.data();
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      double* a = A + 3 * static_cast<size_t>(own[i]);
      a[0] += P[2 * i];
      a[1] += P[2 * i + 1];
      a[2] += 1.0;
    }
    for (size_t q = static_cast<size_t>(fixed); q < k; ++q) {
      if (A[3 * q + 2] > 0.0) {
        cx[q] = A[3 * q] / A[3 * q + 2];
        cy[q] = A[3 * q + 1] / A[3 * q + 2];
      }
    }
  }
  for (size_t q = 0; q < k; ++q) c[q] = {cx[q], cy[q]};
}

struct Hmm {
  double prior[kStates];
  double trans[kStates][kStates];
  double obs[kCodes][kStates];
};

// Start from an even split of every sequence over the four states.
Hmm segmentalStart(const std::vector<std::vector<int>>& seqs) {
  Hmm h{};
  double obs[kCodes][kStates] = {};
  double tr[kStates][kStates] = {};
  for (const auto& s : seqs) {
    const size_t T = s.size();
    for (size_t t = 0; t < T; ++t) {
      const int q = static_cast<int>((kStates * t) / T);
      obs[s[t]][q] += 1.0;
      if (t + 1 < T) tr[q][static_cast<int>((kStates * (t + 1)) / T)] += 1.0;
    }
  }
  for (int j = 0; j < kStates; ++j) {
    double sum = 0.0;
    for (int k = 0; k < kCodes; ++k) sum += obs[k][j] + 0.01;
    for (int k = 0; k < kCodes; ++k) h.obs[k][j] = (obs[k][j] + 0.01) / sum;
    double row = 0.0;
    for (int i = j; i <= std::min(j + 1, kStates - 1); ++i) row += tr[j][i] + 1.0;
    for (int i = 0; i < kStates; ++i) {
      h.trans[j][i] = (i == j || i == j + 1) ? (tr[j][i] + 1.0) / row : 0.0;
    }
    h.prior[j] = j == 0 ? 1.0 : 0.0;
  }
  return h;
}

// Scaled Baum-Welch over many sequences; zeros of the left-to-right form stay.
void baumWelch(Hmm& h, const std::vector<std::vector<int>>& seqs) {
  for (int cycle = 0; cycle < kBaumWelchCycles; ++cycle) {
    double obsAcc[kCodes][kStates] = {};
    double trAcc[kStates][kStates] = {};
    double priorAcc[kStates] = {};
    for (const auto& s : seqs) {
      const size_t T = s.size();
      std::vector<std::array<double, kStates>> alpha(T), beta(T);
      std::vector<double> scale(T);
      for (size_t t = 0; t < T; ++t) {
        double c = 0.0;
        for (int j = 0; j < kStates; ++j) {
          double a = 0.0;
          if (t == 0) {
            a = h.prior[j];
          } else {
            for (int i = 0; i < kStates; ++i) a += alpha[t - 1][i] * h.trans[i][j];
          }
          alpha[t][j] = a * h.obs[s[t]][j];
          c += alpha[t][j];
        }
        if (c <= 0.0) c = DBL_MIN;
        scale[t] = c;
        for (int j = 0; j < kStates; ++j) alpha[t][j] /= c;
      }
      for (int i = 0; i < kStates; ++i) beta[T - 1][i] = 1.0;
      for (size_t t = T - 1; t-- > 0;) {
        for (int i = 0; i < kStates; ++i) {
          double b = 0.0;
          for (int j = 0; j < kStates; ++j) b += h.trans[i][j] * h.obs[s[t + 1]][j] * beta[t + 1][j];
          beta[t][i] = b / scale[t + 1];
        }
      }
      for (size_t t = 0; t < T; ++t) {
        double norm = 0.0;
        double g[kStates];
        for (int j = 0; j < kStates; ++j) {
          g[j] = alpha[t][j] * beta[t][j];
          norm += g[j];
        }
        if (norm <= 0.0) continue;
        for (int j = 0; j < kStates; ++j) {
          obsAcc[s[t]][j] += g[j] / norm;
          if (t == 0) priorAcc[j] += g[j] / norm;
        }
        if (t + 1 < T) {
          double xi[kStates][kStates];
          double xs = 0.0;
          for (int i = 0; i < kStates; ++i) {
            for (int j = 0; j < kStates; ++j) {
              xi[i][j] = alpha[t][i] * h.trans[i][j] * h.obs[s[t + 1]][j] * beta[t + 1][j];
              xs += xi[i][j];
            }
          }
          if (xs > 0.0) {
            for (int i = 0; i < kStates; ++i) {
              for (int j = 0; j < kStates; ++j) trAcc[i][j] += xi[i][j] / xs;
            }
          }
        }
      }
    }
    double ps = 0.0;
    for (double p : priorAcc) ps += p;
    for (int j = 0; j < kStates; ++j) {
      if (ps > 0.0) h.prior[j] = priorAcc[j] / ps;
      double col = 0.0;
      for (int k = 0; k < kCodes; ++k) col += obsAcc[k][j];
      if (col > 0.0) {
        for (int k = 0; k < kCodes; ++k) h.obs[k][j] = obsAcc[k][j] / col;
      }
      double row = 0.0;
      for (int i = 0; i < kStates; ++i) row += trAcc[j][i];
      if (row > 0.0) {
        for (int i = 0; i < kStates; ++i) h.trans[j][i] = trAcc[j][i] / row;
      }
    }
  }
}

struct FloatModel {
  float prior[kStates];
  float trans[kStates][kStates];
  float obs[kCodes][kStates];
  float medians[kStates];
  float centroids[kCentroids][2];
};

// Float tables with the properties detection relies on: no observation
// probability 0, every column and row summing to 1, the last state absorbing.
void finish(const Hmm& h, FloatModel& f) {
  double prior[kStates];
  double ps = 0.0;
  for (int j = 0; j < kStates; ++j) ps += prior[j] = std::max(h.prior[j], kPriorFloor);
  for (int j = 0; j < kStates; ++j) f.prior[j] = static_cast<float>(prior[j] / ps);
  for (int j = 0; j < kStates; ++j) {
    for (int k = 0; k < kCodes; ++k) f.obs[k][j] = static_cast<float>((1.0 - kObsMix) * h.obs[k][j] + kObsMix / kCodes);
    for (int i = 0; i < kStates; ++i) f.trans[j][i] = static_cast<float>(h.trans[j][i]);
  }
  for (int i = 0; i < kStates; ++i) f.trans[kStates - 1][i] = i == kStates - 1 ? 1.0f : 0.0f;
}

HMMParamSetFLOAT asParamSet(const FloatModel& f) {
  HMMParamSetFLOAT p{};
  std::memcpy(p.vPrior, f.prior, sizeof(p.vPrior));
  std::memcpy(p.mTransMat, f.trans, sizeof(p.mTransMat));
  std::memcpy(p.mSObsMat, f.obs, sizeof(p.mSObsMat));
  return p;
}

std::string num(float v) {
  char b[40];
  std::snprintf(b, sizeof(b), "%.9g", static_cast<double>(v));
  std::string s = b;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s + "f";
}

void emitRows(std::string& out, const float* v, int rows, int cols, const char* indent) {
  for (int r = 0; r < rows; ++r) {
    out += indent;
    out += "{";
    for (int c = 0; c < cols; ++c) {
      if (c > 0) out += ", ";
      out += num(v[r * cols + c]);
    }
    out += "},\n";
  }
}

// What one model makes of one held-out drawing: the length check, the state
// medians reached, and the path centroids passed for each candidate distance.
constexpr float kDistChoices[] = {0.01f, 0.015f, 0.02f, 0.03f, 0.04f, 0.05f, 0.07f, 0.1f};
constexpr int kNumDist = sizeof(kDistChoices) / sizeof(kDistChoices[0]);
struct Looks {
  bool length;
  float med[VAM_NUM_STATES];
  int path[kNumDist];
  float score;
  double weight;
};

Looks look(const FloatModel& f, float refLength, const Stroke& s, const float (*codeBook)[2], HMMAlphabetTag& alphabet,
           ViterbiWorkingMemoryTag& viterbi) {
  Looks l{};
  l.length = withinLengthWindow(normalisedLength(s), refLength);
  std::vector<float> pts = normalisedPoints(s);
  const int32_t P = static_cast<int32_t>(pts.size() / 2);
  if (P < 5) return l;
  std::vector<int16_t> idx(static_cast<size_t>(P));
  std::string x(static_cast<size_t>(P), '\0'), out(static_cast<size_t>(P), '\0');
  MapTrajectoryOverCodeVectors(pts.data(), P, &codeBook[0][0], kCodes, alphabet, idx.data(), x.data());
  int32_t T = 0;
  RemoveConsecRepeats(x.data(), P, out.data(), T);
  HMMParamSetFLOAT ps = asParamSet(f);
  float med[kStates];
  l.score = ViterbiMedianFLOAT(out.data(), T, -1, alphabet, &viterbi, med, &ps);
  std::memcpy(l.med, med, sizeof(l.med));
  for (int d = 0; d < kNumDist; ++d) l.path[d] = CheckPath(pts.data(), P, &f.centroids[0][0], 12, kDistChoices[d]);
  return l;
}

bool accepts(const Looks& l, const float* medians, int d, int pathThresh, int flex) {
  if (!l.length || l.path[d] < kCentroids - pathThresh) return false;
  int hits = 0;
  for (int k = 0; k < kStates; ++k) hits += l.med[k] >= medians[k] ? 1 : 0;
  return hits >= kStates - flex;
}

}  // namespace

std::vector<float> normalisedPoints(const Stroke& s) {
  const size_t n = std::min<size_t>(s.size(), 200);
  std::vector<float> v(2 * n);
  for (size_t i = 0; i < n; ++i) {
    v[2 * i] = static_cast<float>(s[i].x);
    v[2 * i + 1] = static_cast<float>(s[i].y);
  }
  float variation;
  ReloscaleFullScaling(v.data(), static_cast<int32_t>(n), &variation);
  return v;
}

bool splitByLength(int longer, int shorter) {
  for (const LengthPair& p : kLengthPairs) {
    if (p.longer == longer && p.shorter == shorter) return true;
  }
  return false;
}

int trainingTemplateOf(int m) {
  for (const LengthPair& p : kLengthPairs) {
    if (p.longer == m) return p.drawnAs[0];
    if (p.shorter == m) return p.drawnAs[1];
  }
  return m;
}

TemplateParams calibrateTemplates(uint64_t seed) {
  (void)seed;
  TemplateParams p{};
  for (int m = 0; m < kNumModels; ++m) p.shape[m] = templateShapeCentre(m);
  return p;
}

TrainReport trainBuiltin(const TrainOptions& opt) {
  TrainReport rep{};
  rep.params = calibrateTemplates(opt.seed);
  const WorkingMemory wm;  // the engine's length measure uses it
  for (const LengthPair& p : kLengthPairs) {
    if (symbolOfModel(p.longer) != symbolOfModel(p.shorter)) {
      std::fprintf(stderr, "strokes: models %d and %d split one symbol's drawings but report different symbols\n",
                   p.longer, p.shorter);
      std::abort();
    }
  }

  // Held-out drawings of each template, which choose the reference lengths
  // and the thresholds.
  std::vector<std::vector<Stroke>> heldOut(kNumModels);
  std::vector<std::vector<double>> heldOutSeconds(kNumModels);
  for (int m = 0; m < kNumModels; ++m) {
    Rng rng(streamSeed(opt.seed, 9, m));
    for (int i = 0; i < kHeldOut; ++i) {
      double seconds = 0.0;
      heldOut[static_cast<size_t>(m)].push_back(synthStroke(trainingTemplateOf(m), rep.params.shape[m], rng, &seconds));
      heldOutSeconds[static_cast<size_t>(m)].push_back(seconds);
    }
  }
  // Held-out drawings of shapes that are no symbol.
  std::vector<Stroke> none;
  for (int k = 0; k < kNumTrainingDistractors; ++k) {
    Rng rng(streamSeed(opt.seed, 10, k));
    for (int i = 0; i < kHeldOut; ++i) {
      const Drawing d = synthDistractor(static_cast<Distractor>(k), rng);
      if (d.size() == 1) none.push_back(d[0]);
    }
  }
  for (UserShape u : {UserShape::Two, UserShape::Alpha, UserShape::Triangle}) {
    Rng rng(streamSeed(opt.seed, 11, static_cast<int>(u)));
    for (int i = 0; i < kHeldOut; ++i) none.push_back(synthUserShape(u, rng));
  }
  // Reference lengths: the window that holds the most held-out drawings,
  // each speed band weighing the same however many drawings fall in it, with
  // a margin on both sides; a pair's two windows hold the most together.
  auto lengthsOf = [&](std::initializer_list<int> ms, std::vector<double>& weights) {
    std::vector<double> v;
    std::vector<int> band;
    int inBand[kNumSpeedBands] = {};
    for (int m : ms) {
      for (size_t i = 0; i < heldOut[static_cast<size_t>(m)].size(); ++i) {
        v.push_back(normalisedLength(heldOut[static_cast<size_t>(m)][i]));
        band.push_back(speedBandOf(heldOutSeconds[static_cast<size_t>(m)][i]));
        ++inBand[band.back()];
      }
    }
    weights.clear();
    for (int b : band) weights.push_back(1.0 / inBand[b]);
    return v;
  };
  std::vector<double> weights;
  for (int m = 0; m < kNumModels; ++m) {
    if (lengthPairOf(m) == nullptr) {
      const std::vector<double> v = lengthsOf({m}, weights);
      rep.refLength[m] = static_cast<float>(bestLengthWindow(v, weights).reference);
    }
  }
  for (const LengthPair& p : kLengthPairs) {
    const std::vector<double> v = lengthsOf({p.longer, p.shorter}, weights);
    const LengthWindows w = bestTwoLengthWindows(v, weights);
    rep.refLength[p.longer] = static_cast<float>(w.longer.reference);
    rep.refLength[p.shorter] = static_cast<float>(w.shorter.reference);
  }
  // A pair's own drawings: both templates' drawings, each judged by the
  // models its length takes it to.
  std::vector<std::vector<Stroke>> own(kNumModels);
  std::vector<std::vector<int>> ownBand(kNumModels);
  for (int t = 0; t < kNumModels; ++t) {
    const LengthPair* pair = lengthPairOf(t);
    for (size_t i = 0; i < heldOut[static_cast<size_t>(t)].size(); ++i) {
      const Stroke& st = heldOut[static_cast<size_t>(t)][i];
      const std::vector<int> to =
          pair != nullptr ? pairModelsFor(*pair, normalisedLength(st), rep.refLength) : std::vector<int>{t};
      for (int m : to) {
        own[static_cast<size_t>(m)].push_back(st);
        ownBand[static_cast<size_t>(m)].push_back(speedBandOf(heldOutSeconds[static_cast<size_t>(t)][i]));
      }
    }
  }

  // Training samples, normalised as the detector normalises them; a pair's
  // samples of both templates go to the models their lengths take them to.
  std::vector<std::vector<std::vector<float>>> samples(kNumModels);
  std::vector<double> lengthSum(kNumModels, 0.0);
  std::vector<float> allPoints;
  for (int t = 0; t < kNumModels; ++t) {
    Rng rng(streamSeed(opt.seed, 1, t));
    const LengthPair* pair = lengthPairOf(t);
    for (int i = 0; i < opt.samplesPerModel; ++i) {
      const Stroke s = synthStroke(trainingTemplateOf(t), rep.params.shape[t], rng);
      std::vector<float> pts = normalisedPoints(s);
      // A drawing squeezed flatter than 1 : 5 is centred by running sums
      // far outside the unit square: no symbol looks like that.
      if (std::any_of(pts.begin(), pts.end(), [](float v) { return v < -0.05f || v > 1.05f; })) {
        --i;
        continue;
      }
      const double L = normalisedLength(s);
      const std::vector<int> to = pair != nullptr ? pairModelsFor(*pair, L, rep.refLength) : std::vector<int>{t};
      for (int m : to) {
        samples[static_cast<size_t>(m)].push_back(pts);
        lengthSum[static_cast<size_t>(m)] += L;
      }
      allPoints.insert(allPoints.end(), pts.begin(), pts.end());
    }
  }
  for (int m = 0; m < kNumModels; ++m)
    rep.meanLength[m] = lengthSum[static_cast<size_t>(m)] / std::max<size_t>(samples[static_cast<size_t>(m)].size(), 1);

  // Code book: k-means of 64, entries 0 and 1 held at their given places.
  std::vector<std::array<double, 2>> code(kCodes);
  {
    Rng rng(streamSeed(opt.seed, 3, 0));
    const size_t n = allPoints.size() / 2;
    code[0] = {kCode0[0], kCode0[1]};
    code[1] = {kCode1[0], kCode1[1]};
    for (int k = 2; k < kCodes; ++k) {
      const size_t i = static_cast<size_t>(rng.next() % n);
      code[static_cast<size_t>(k)] = {allPoints[2 * i], allPoints[2 * i + 1]};
    }
    kmeans(allPoints, code, 2, 100);
  }
  float codeBook[kCodes][2];
  for (int k = 0; k < kCodes; ++k) {
    codeBook[k][0] = static_cast<float>(code[static_cast<size_t>(k)][0]);
    codeBook[k][1] = static_cast<float>(code[static_cast<size_t>(k)][1]);
  }
  codeBook[0][0] = kCode0[0];
  codeBook[0][1] = kCode0[1];
  codeBook[1][0] = kCode1[0];
  codeBook[1][1] = kCode1[1];

  HMMAlphabetTag alphabet{};
  for (int i = 0; i < kCodes; ++i) alphabet.Vector[i] = static_cast<char>(48 + i);
  alphabet.nLength = kCodes;

  std::vector<FloatModel> models(kNumModels);
  std::vector<std::array<std::array<float, kStates>, kNumPercentiles>> medianChoices(kNumModels);
  ViterbiWorkingMemoryTag viterbi{};
  for (int m = 0; m < kNumModels; ++m) {
    // Symbol strings, repeats collapsed, as the detector makes them.
    std::vector<std::vector<int>> seqs;
    std::vector<std::string> letters;
    for (auto& pts : samples[m]) {
      std::vector<float> work = pts;
      const int32_t P = static_cast<int32_t>(work.size() / 2);
      std::vector<int16_t> idx(static_cast<size_t>(P));
      std::string x(static_cast<size_t>(P), '\0');
      std::string out(static_cast<size_t>(P), '\0');
      MapTrajectoryOverCodeVectors(work.data(), P, &codeBook[0][0], kCodes, alphabet, idx.data(), x.data());
      int32_t T = 0;
      RemoveConsecRepeats(x.data(), P, out.data(), T);
      out.resize(static_cast<size_t>(T));
      std::vector<int> s;
      for (char c : out) s.push_back(c - 48);
      seqs.push_back(s);
      letters.push_back(out);
    }
    Hmm h = segmentalStart(seqs);
    baumWelch(h, seqs);
    FloatModel& f = models[static_cast<size_t>(m)];
    finish(h, f);
    if (m == 0) {
      std::memcpy(f.prior, kModel0Prior, sizeof(f.prior));
      std::memcpy(f.trans[0], kModel0TransRow0, sizeof(f.trans[0]));
    }

    // Medians: a low percentile of the per-state medians of the model's own
    // Viterbi paths over its training samples.
    HMMParamSetFLOAT ps = asParamSet(f);
    std::vector<std::vector<float>> perState(kStates);
    for (auto& l : letters) {
      float med[kStates];
      ViterbiMedianFLOAT(l.data(), static_cast<int32_t>(l.size()), -1, alphabet, &viterbi, med, &ps);
      for (int k = 0; k < kStates; ++k) perState[static_cast<size_t>(k)].push_back(med[k]);
    }
    for (int k = 0; k < kStates; ++k) {
      auto& v = perState[static_cast<size_t>(k)];
      std::sort(v.begin(), v.end());
      for (int q = 0; q < kNumPercentiles; ++q)
        medianChoices[static_cast<size_t>(m)][static_cast<size_t>(q)][k] =
            v[static_cast<size_t>(kMedianPercentiles[q] * static_cast<double>(v.size() - 1))];
      f.medians[k] = medianChoices[static_cast<size_t>(m)][1][k];
    }
    if (m == 0) std::memcpy(f.medians, kModel0Medians, sizeof(f.medians));

    // Path centroids: k-means of 12 over the model's points, started along
    // the first sample.
    std::vector<float> modelPoints;
    for (auto& pts : samples[m]) modelPoints.insert(modelPoints.end(), pts.begin(), pts.end());
    const std::vector<float>& first = samples[m][0];
    const size_t step = (first.size() / 2) / kCentroids;
    std::vector<std::array<double, 2>> cent(kCentroids);
    for (size_t k = 0; k < static_cast<size_t>(kCentroids); ++k)
      cent[k] = {first[2 * k * step], first[2 * k * step + 1]};
    kmeans(modelPoints, cent, 0, 200);
    if (m == 0) {
      // The given centroid 0 takes the place of the nearest one.
      size_t nearest = 0;
      for (size_t k = 1; k < cent.size(); ++k) {
        if (dist2(cent[k][0], cent[k][1], kModel0Centroid0[0], kModel0Centroid0[1]) <
            dist2(cent[nearest][0], cent[nearest][1], kModel0Centroid0[0], kModel0Centroid0[1])) {
          nearest = k;
        }
      }
      std::swap(cent[0], cent[nearest]);
    }
    for (int k = 0; k < kCentroids; ++k) {
      f.centroids[k][0] = static_cast<float>(cent[static_cast<size_t>(k)][0]);
      f.centroids[k][1] = static_cast<float>(cent[static_cast<size_t>(k)][1]);
    }
    if (m == 0) {
      f.centroids[0][0] = kModel0Centroid0[0];
      f.centroids[0][1] = kModel0Centroid0[1];
    }
  }

  // The configuration's thresholds, chosen on held-out drawings of the
  // training generator: per model, own drawings accepted against drawings of
  // the other symbols and of shapes that are none.
  {
    for (int g = 0; g < 9; ++g) {
      // Models 9 to 11 take the thresholds of 6 to 8.
      std::vector<int> group = {g};
      if (g >= 6) group.push_back(g + 3);
      std::vector<std::vector<Looks>> mine(group.size()), others(group.size());
      for (size_t gi = 0; gi < group.size(); ++gi) {
        const int m = group[gi];
        const FloatModel& f = models[static_cast<size_t>(m)];
        const float ref = rep.refLength[m];
        // Each speed band weighs the same in the own drawings recognised.
        int inBand[kNumSpeedBands] = {};
        for (int b : ownBand[static_cast<size_t>(m)]) ++inBand[b];
        for (size_t i = 0; i < own[static_cast<size_t>(m)].size(); ++i) {
          mine[gi].push_back(look(f, ref, own[static_cast<size_t>(m)][i], codeBook, alphabet, viterbi));
          mine[gi].back().weight = 1.0 / inBand[ownBand[static_cast<size_t>(m)][i]];
        }
        // Another model of the same symbol taking a drawing is no false accept.
        for (int o = 0; o < kNumModels; ++o) {
          if (symbolOfModel(o) == symbolOfModel(m)) continue;
          for (const Stroke& st : heldOut[static_cast<size_t>(o)])
            others[gi].push_back(look(f, ref, st, codeBook, alphabet, viterbi));
        }
        for (const Stroke& st : none) others[gi].push_back(look(f, ref, st, codeBook, alphabet, viterbi));
      }
      // Model 0's medians are given; the others choose their percentile.
      const int numQ = g == 0 ? 1 : kNumPercentiles;
      double best = -1e9;
      int bestQ = 0;
      for (int q = 0; q < numQ; ++q) {
        for (int d = 0; d < kNumDist; ++d) {
          for (int p = 1; p <= 12; ++p) {
            for (int fl = 0; fl <= 4; ++fl) {
              double gain = 0.0;
              for (size_t gi = 0; gi < group.size(); ++gi) {
                const size_t m = static_cast<size_t>(group[gi]);
                const float* med = g == 0 ? models[m].medians : medianChoices[m][static_cast<size_t>(q)].data();
                double ownOk = 0.0, ownLen = 0.0;
                int otherOk = 0;
                for (const Looks& l : mine[gi]) {
                  ownLen += l.length ? l.weight : 0.0;
                  ownOk += accepts(l, med, d, p, fl) ? l.weight : 0.0;
                }
                for (const Looks& l : others[gi]) otherOk += accepts(l, med, d, p, fl) ? 1 : 0;
                gain += ownOk / std::max(ownLen, 1e-9) -
                        kFalseAcceptWeight * static_cast<double>(otherOk) / std::max<size_t>(others[gi].size(), 1);
              }
              if (gain > best + 1e-12) {
                best = gain;
                bestQ = q;
                rep.distMax[g] = kDistChoices[d];
                rep.pathThresh[g] = p;
                rep.flexibility[g] = fl;
              }
            }
          }
        }
      }
      if (g != 0) {
        for (int m : group) {
          const auto& chosen = medianChoices[static_cast<size_t>(m)][static_cast<size_t>(bestQ)];
          std::copy(chosen.begin(), chosen.end(), models[static_cast<size_t>(m)].medians);
        }
      }
    }
    for (int m = 9; m < kNumModels; ++m) {
      rep.distMax[m] = rep.distMax[m - 3];
      rep.pathThresh[m] = rep.pathThresh[m - 3];
      rep.flexibility[m] = rep.flexibility[m - 3];
    }
  }

  std::string& o = rep.source;
  char line[256];
  o += "// clang-format off\n";
  o += "// Built-in models of the stroke recognizer. Generated by `strokes train-builtin`;\n";
  o += "// do not edit: regenerate with the same seed and compare (ctest -R strokes_models).\n";
  std::snprintf(line, sizeof(line), "// Generator: %s, seed %llu, %d samples per model.\n", kGeneratorVersion,
                static_cast<unsigned long long>(opt.seed), opt.samplesPerModel);
  o += line;
  o += "#include \"models.h\"\n\n";
  std::snprintf(line, sizeof(line), "const uint64_t g_ModelsSeed = %lluull;\n",
                static_cast<unsigned long long>(opt.seed));
  o += line;
  o += std::string("const char g_ModelsGenerator[] = \"") + kGeneratorVersion + "\";\n\n";

  o += "const float g_PriorVectors[VAM_NUM_BUILTIN_MODELS][VAM_NUM_STATES] = {\n";
  for (auto& f : models) emitRows(o, f.prior, 1, kStates, "    ");
  o += "};\n\nconst float g_TransmatMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_STATES][VAM_NUM_STATES] = {\n";
  for (int m = 0; m < kNumModels; ++m) {
    std::snprintf(line, sizeof(line), "    {  // %s\n", modelName(m));
    o += line;
    emitRows(o, &models[static_cast<size_t>(m)].trans[0][0], kStates, kStates, "        ");
    o += "    },\n";
  }
  o += "};\n\nconst float g_ObsmatMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_CODE_VECTORS][VAM_NUM_STATES] = {\n";
  for (int m = 0; m < kNumModels; ++m) {
    std::snprintf(line, sizeof(line), "    {  // %s\n", modelName(m));
    o += line;
    emitRows(o, &models[static_cast<size_t>(m)].obs[0][0], kCodes, kStates, "        ");
    o += "    },\n";
  }
  o += "};\n\nconst float g_CodeVectors[VAM_NUM_CODE_VECTORS][2] = {\n";
  emitRows(o, &codeBook[0][0], kCodes, 2, "    ");
  o += "};\n\nconst float g_MediansMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_STATES] = {\n";
  for (auto& f : models) emitRows(o, f.medians, 1, kStates, "    ");
  o += "};\n\nconst float g_PathMatrix[VAM_NUM_BUILTIN_MODELS][VAM_NUM_PATH_CENTROIDS][2] = {\n";
  for (int m = 0; m < kNumModels; ++m) {
    std::snprintf(line, sizeof(line), "    {  // %s\n", modelName(m));
    o += line;
    emitRows(o, &models[static_cast<size_t>(m)].centroids[0][0], kCentroids, 2, "        ");
    o += "    },\n";
  }
  o += "};\n\n";
  // The per-model thresholds are fixed; the reference lengths are trained.
  auto emitList = [&](const char* decl, auto values, bool isFloat) {
    o += decl;
    o += " = {";
    for (int m = 0; m < kNumModels; ++m) {
      if (m > 0) o += ", ";
      o += isFloat ? num(static_cast<float>(values[m])) : std::to_string(static_cast<int>(values[m]));
    }
    o += "};\n";
  };
  emitList("const int g_vPathThresh[VAM_NUM_BUILTIN_MODELS]", kPathThresh, false);
  emitList("const float g_distMax[VAM_NUM_BUILTIN_MODELS]", kDistMax, true);
  emitList("const int g_vFlexibilityVar[VAM_NUM_BUILTIN_MODELS]", kFlexibility, false);
  emitList("const float g_vfFixSetTrjLens[VAM_NUM_BUILTIN_MODELS]", rep.refLength, true);
  return rep;
}

}  // namespace strokes
