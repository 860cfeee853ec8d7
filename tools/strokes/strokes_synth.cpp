// Synthetic strokes of the trainer: templates of the built-in symbols drawn
// with jitter the way a finger draws them, sampled at 30 Hz and smoothed by
// the engine's own stroke pre-processing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ARCClassifiers.h"
#include "HMMUtilities.h"
#include "vammem.h"
#include "strokes.h"

namespace strokes {

uint64_t Rng::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::normal() {
  const double u1 = 1.0 - uniform();  // (0, 1]
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

namespace {

constexpr const char* kModelNames[kNumModels] = {"C", "E", "M", "M2", "S", "Z", "V", "O", "W", "V2", "O2", "W2"};

using P2 = std::array<double, 2>;
using Path = std::vector<P2>;

constexpr double kDeg = M_PI / 180.0;

// Arc in screen coordinates (y down): angle measured anticlockwise as seen on
// the screen, from a0 to a1 degrees.
void appendArc(Path& p, double cx, double cy, double rx, double ry, double a0, double a1) {
  const int n = 1 + static_cast<int>(std::fabs(a1 - a0) / 2.0);
  for (int i = 0; i <= n; ++i) {
    const double a = (a0 + (a1 - a0) * i / n) * kDeg;
    p.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
  }
}

void appendLine(Path& p, P2 a, P2 b) {
  const int n = 40;
  for (int i = p.empty() ? 0 : 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    p.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
  }
}

void appendPolyline(Path& p, std::initializer_list<P2> pts) {
  const P2* prev = nullptr;
  for (const P2& q : pts) {
    if (prev != nullptr) appendLine(p, *prev, q);
    prev = &q;
  }
}

Path reversed(Path p) {
  std::reverse(p.begin(), p.end());
  return p;
}

// The template of model m with its shape parameter, roughly in a unit box.
Path templatePath(int m, double s, double start = 90.0) {
  Path p;
  switch (m) {
    case 0:  // C: anticlockwise from the top right, s = sweep in degrees
      appendArc(p, 0, 0, 0.8, 1.0, 180.0 - s / 2.0, 180.0 + s / 2.0);
      break;
    case 1:  // one-stroke E: top bar leftwards, down, middle bar out and back,
             // down, bottom bar; s = length of the middle bar
      appendPolyline(p, {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.5}, {s, 0.5}, {0.02, 0.52}, {0.0, 1.0}, {1.0, 1.0}});
      break;
    case 2:  // rounded M: a lead-in down the left side, then two humps; s = lead-in
      appendLine(p, {0.02, 1.0 - s}, {0.0, 1.0});
      appendArc(p, 0.25, 1.0, 0.25, 1.0, 180.0, 0.0);
      appendArc(p, 0.75, 1.0, 0.25, 1.0, 180.0, 0.0);
      break;
    case 3:  // M with slanted legs; s = depth of the middle
      appendPolyline(p, {{0.0, 1.0}, {0.2, 0.0}, {0.5, s}, {0.8, 0.0}, {1.0, 1.0}});
      break;
    case 4:  // S: top right, anticlockwise over the top, clockwise below; s = gap
      appendArc(p, 0, -0.5, 0.6, 0.5, s, 270.0);
      appendArc(p, 0, 0.5, 0.6, 0.5, 90.0, -180.0 + s);
      break;
    case 5:  // Z; s = how far the diagonal bows
      appendLine(p, {0.0, 0.0}, {1.0, 0.0});
      for (int i = 1; i <= 40; ++i) {
        const double t = i / 40.0;
        const double bow = 4.0 * s * t * (1.0 - t);
        p.push_back({1.0 - t + bow * 0.7071, t + bow * 0.7071});
      }
      appendLine(p, {0.0, 1.0}, {1.0, 1.0});
      break;
    case 6:  // V left to right; s = height the right arm ends below the top
    case 9:
      appendPolyline(p, {{0.0, 0.0}, {0.5, 1.0}, {1.0, s}});
      if (m == 9) p = reversed(p);
      break;
    case 7:  // circle from near the top, anticlockwise; s = overlap in degrees
      appendArc(p, 0, 0, 1.0, 1.0, start, start + 360.0 + s);
      break;
    case 10:  // circle clockwise
      appendArc(p, 0, 0, 1.0, 1.0, start, start - 360.0 - s);
      break;
    case 8:  // W left to right; s = height of the middle peak
    case 11:
      appendPolyline(p, {{0.0, 0.0}, {0.25, 1.0}, {0.5, s}, {0.75, 1.0}, {1.0, 0.0}});
      if (m == 11) p = reversed(p);
      break;
    default: break;
  }
  return p;
}

std::vector<double> cumulativeLength(const Path& p) {
  std::vector<double> c(p.size(), 0.0);
  for (size_t i = 1; i < p.size(); ++i) c[i] = c[i - 1] + std::hypot(p[i][0] - p[i - 1][0], p[i][1] - p[i - 1][1]);
  return c;
}

P2 atLength(const Path& p, const std::vector<double>& c, double l) {
  if (l <= 0.0) return p.front();
  const auto it = std::lower_bound(c.begin() + 1, c.end(), l);
  if (it == c.end()) return p.back();
  const size_t i = static_cast<size_t>(it - c.begin());
  const double seg = c[i] - c[i - 1];
  const double t = seg > 0.0 ? (l - c[i - 1]) / seg : 0.0;
  return {p[i - 1][0] + (p[i][0] - p[i - 1][0]) * t, p[i - 1][1] + (p[i][1] - p[i - 1][1]) * t};
}

// Screen pixels as a touch report gives them.
Stroke rasterise(const std::vector<P2>& raw) {
  Stroke s;
  for (const P2& q : raw) {
    s.push_back({static_cast<int32_t>(std::lround(std::max(1.0, q[0]))),
                 static_cast<int32_t>(std::lround(std::max(1.0, q[1])))});
  }
  return s;
}

// A stroke as the recognizer receives it: through the engine's own
// pre-processing with the reference configuration.
Stroke preprocess(const std::vector<P2>& raw) {
  return preprocessStroke(rasterise(raw), referenceRoadConfig().collect);
}

// Corners rounded by a moving average over the dense path (w points each side).
Path rounded(const Path& p, int w) {
  if (w <= 0) return p;
  Path out(p.size());
  const int n = static_cast<int>(p.size());
  for (int i = 0; i < n; ++i) {
    double x = 0.0, y = 0.0;
    for (int k = -w; k <= w; ++k) {
      const P2& q = p[static_cast<size_t>(std::clamp(i + k, 0, n - 1))];
      x += q[0];
      y += q[1];
    }
    out[static_cast<size_t>(i)] = {x / (2 * w + 1), y / (2 * w + 1)};
  }
  return out;
}

// Samples a path in screen pixels: size, aspect, tilt, shear, wobble, corner
// rounding, start and end trimming, speed profile, duration and noise drawn
// from rng, over the range of people's drawings.
std::vector<P2> drawPath(const Path& sharp, Rng& rng, double minSize, double maxSize, double* seconds = nullptr) {
  const Path path = rounded(sharp, static_cast<int>(rng.next() % 10));
  const std::vector<double> cum = cumulativeLength(path);
  const double total = cum.back();
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const P2& q : path) {
    minX = std::min(minX, q[0]);
    maxX = std::max(maxX, q[0]);
    minY = std::min(minY, q[1]);
    maxY = std::max(maxY, q[1]);
  }
  const double extent = std::max({maxX - minX, maxY - minY, 1e-6});
  const double size = rng.uniform(minSize, maxSize);
  const double aspect = rng.uniform(0.7, 1.4);
  const double rot = rng.uniform(-15.0, 15.0) * kDeg;
  const double shear = rng.uniform(-0.08, 0.08);
  const double wobA = rng.uniform(0.0, 0.025);
  const double wobF = rng.uniform(0.5, 2.0);
  const double wobP = rng.uniform(0.0, 2.0 * M_PI);
  const double u0 = rng.uniform(0.0, 0.04);
  const double u1 = rng.uniform(0.96, 1.0);
  const double ease = rng.uniform(0.0, 0.8);
  const double duration = rng.uniform(0.25, 2.0);
  if (seconds != nullptr) *seconds = duration;
  const double noise = rng.uniform(1.0, 4.0);
  const double x0 = rng.uniform(150.0, 500.0);
  const double y0 = rng.uniform(400.0, 1300.0);
  const int samples = 1 + static_cast<int>(std::lround(duration * 30.0));
  // The pen slows where the path turns: time along the path grows with the
  // length and with the turning, by a share that differs from hand to hand.
  const double dwell = rng.uniform(0.0, 3.0) * total / 120.0;
  const int n = static_cast<int>(path.size());
  std::vector<double> when(path.size(), 0.0);
  for (int i = 1; i < n; ++i) {
    const P2& a = path[static_cast<size_t>(std::max(i - 3, 0))];
    const P2& c = path[static_cast<size_t>(i)];
    const P2& e = path[static_cast<size_t>(std::min(i + 3, n - 1))];
    const double d1 = std::atan2(c[1] - a[1], c[0] - a[0]);
    const double d2 = std::atan2(e[1] - c[1], e[0] - c[0]);
    double turn = std::fabs(d2 - d1);
    if (turn > M_PI) turn = 2.0 * M_PI - turn;
    const bool still = (c[0] == a[0] && c[1] == a[1]) || (c[0] == e[0] && c[1] == e[1]);
    when[static_cast<size_t>(i)] = when[static_cast<size_t>(i - 1)] +
                                   (cum[static_cast<size_t>(i)] - cum[static_cast<size_t>(i - 1)]) +
                                   (still ? 0.0 : dwell * turn / M_PI);
  }
  const double span = std::max(when.back(), 1e-9);
  // Arc length at a share of the drawing's time.
  auto lengthAt = [&](double share) {
    const double t = share * span;
    const auto it = std::lower_bound(when.begin() + 1, when.end(), t);
    if (it == when.end()) return total;
    const size_t i = static_cast<size_t>(it - when.begin());
    const double seg = when[i] - when[i - 1];
    const double w = seg > 0.0 ? (t - when[i - 1]) / seg : 0.0;
    return cum[i - 1] + w * (cum[i] - cum[i - 1]);
  };

  std::vector<P2> raw;
  for (int k = 0; k < samples; ++k) {
    const double tau = static_cast<double>(k) / (samples - 1);
    const double f = (1.0 - ease) * tau + ease * (3.0 * tau * tau - 2.0 * tau * tau * tau);
    const double u = u0 + (u1 - u0) * f;
    P2 q = atLength(path, cum, lengthAt(u));
    double x = (q[0] - minX) / extent;
    double y = (q[1] - minY) / extent;
    x += wobA * std::sin(2.0 * M_PI * wobF * u + wobP);
    x += shear * y;
    x *= aspect;
    const double xr = x * std::cos(rot) - y * std::sin(rot);
    const double yr = x * std::sin(rot) + y * std::cos(rot);
    raw.push_back({x0 + size * xr + noise * rng.normal(), y0 + size * yr + noise * rng.normal()});
  }
  // Where the finger lands it may slide sideways first, and where it lifts
  // it may flick on past the end.
  if (raw.size() >= 4) {
    if (rng.uniform() < 0.3) {
      const double dx = raw[1][0] - raw[0][0];
      const double dy = raw[1][1] - raw[0][1];
      const double k = size * rng.uniform(0.01, 0.06) / std::max(std::hypot(dx, dy), 1e-9);
      const double side = rng.uniform() < 0.5 ? 1.0 : -1.0;
      raw.insert(raw.begin(), {raw[0][0] - side * k * dy, raw[0][1] + side * k * dx});
    }
    if (rng.uniform() < 0.3) {
      const P2& a = raw[raw.size() - 2];
      const P2 b = raw.back();
      const double k = rng.uniform(0.3, 1.0);
      raw.push_back({b[0] + k * (b[0] - a[0]), b[1] + k * (b[1] - a[1])});
    }
  }
  return raw;
}

}  // namespace

const char* modelName(int m) { return (m >= 0 && m < kNumModels) ? kModelNames[m] : "?"; }

const char* gestureSymbol(int g) {
  static const char* const kByGesture[] = {"?", "C", "E", "M", "M", "S", "Z", "V", "circle", "W"};
  static const char* const kUser[] = {"user 0", "user 1", "user 2", "user 3", "user 4"};
  if (g >= 1 && g <= 9) return kByGesture[g];
  if (g >= 15 && g <= 19) return kUser[g - 15];
  return "none";
}

int modelByName(const std::string& name) {
  for (int m = 0; m < kNumModels; ++m) {
    if (name == kModelNames[m]) return m;
  }
  return -1;
}

namespace {

// The range of each template's shape parameter people's drawings span: C
// sweep, E middle bar, M lead-in, M middle depth, S gap, Z bow, V right arm
// end, circle overlap, W middle peak (degrees or unit-box lengths).
constexpr double kShapeLo[kNumModels] = {230.0, 0.4, 0.2, 0.5, -10.0, -0.05, 0.0, -20.0, 0.0, 0.0, -20.0, 0.0};
constexpr double kShapeHi[kNumModels] = {320.0, 0.9, 1.0, 1.0, 40.0, 0.05, 0.25, 70.0, 0.5, 0.25, 70.0, 0.5};

}  // namespace

double templateShapeCentre(int m) { return 0.5 * (kShapeLo[m] + kShapeHi[m]); }

namespace {

// Each drawing takes its own shape within the template's range around `shape`.
double jitteredShape(int m, double shape, Rng& rng) {
  return shape + 0.5 * (kShapeHi[m] - kShapeLo[m]) * rng.uniform(-1.0, 1.0);
}

}  // namespace

Stroke synthRawStroke(int m, double shape, Rng& rng, double* seconds) {
  // Circles start anywhere within 60 degrees of the top.
  const double start = 90.0 + rng.uniform(-60.0, 60.0);
  return rasterise(drawPath(templatePath(m, jitteredShape(m, shape, rng), start), rng, 130.0, 520.0, seconds));
}

Stroke synthStroke(int m, double shape, Rng& rng, double* seconds) {
  return preprocessStroke(synthRawStroke(m, shape, rng, seconds), referenceRoadConfig().collect);
}

const char* userShapeName(UserShape u) {
  switch (u) {
    case UserShape::Two: return "two";
    case UserShape::Alpha: return "alpha";
    case UserShape::Infinity: return "infinity";
    case UserShape::Triangle: return "triangle";
  }
  return "?";
}

int userShapeByName(const std::string& name) {
  if (name == "two") return static_cast<int>(UserShape::Two);
  if (name == "alpha") return static_cast<int>(UserShape::Alpha);
  if (name == "infinity") return static_cast<int>(UserShape::Infinity);
  if (name == "triangle") return static_cast<int>(UserShape::Triangle);
  return -1;
}

Stroke synthUserShape(UserShape u, Rng& rng) {
  return preprocessStroke(synthRawUserShape(u, rng), referenceRoadConfig().collect);
}

Stroke synthRawUserShape(UserShape u, Rng& rng) {
  Path p;
  switch (u) {
    case UserShape::Two:  // over the top clockwise, down to the left, bottom bar
      appendArc(p, 0.5, 0.3, 0.45, 0.3, 160.0, -30.0);
      appendLine(p, p.back(), {0.0, 1.0});
      appendLine(p, p.back(), {1.0, 1.0});
      break;
    case UserShape::Alpha:  // long tail in from the top right, loop anticlockwise, long tail out
      appendLine(p, {1.3, -0.15}, {0.69, 0.3});
      appendArc(p, 0.4, 0.5, 0.35, 0.35, 35.0, 325.0);
      appendLine(p, p.back(), {1.3, 1.15});
      break;
    case UserShape::Infinity:  // a lying eight from the middle, right loop first
      for (int i = 0; i <= 160; ++i) {
        const double t = 2.0 * M_PI * i / 160.0;
        p.push_back({0.5 + 0.5 * std::sin(t), 0.5 - 0.25 * std::sin(2.0 * t)});
      }
      break;
    case UserShape::Triangle:  // from the top, down the left side, along the base and up
      appendPolyline(p, {{0.5, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {0.5, 0.0}});
      break;
  }
  return rasterise(drawPath(p, rng, 250.0, 650.0));
}

const char* distractorName(Distractor d) {
  switch (d) {
    case Distractor::Line: return "line";
    case Distractor::LShape: return "L";
    case Distractor::Dot: return "dot";
    case Distractor::Scribble: return "scribble";
    case Distractor::TwoStrokes: return "two strokes";
    case Distractor::Bracket: return "bracket";
    case Distractor::Triangle: return "triangle";
    case Distractor::Hook: return "hook";
    case Distractor::Check: return "check";
    case Distractor::Seven: return "seven";
    case Distractor::Three: return "three";
  }
  return "?";
}

Drawing synthDistractor(Distractor d, Rng& rng) {
  Path p;
  switch (d) {
    case Distractor::Line: {
      const double a = rng.uniform(0.0, 2.0 * M_PI);
      appendLine(p, {0.0, 0.0}, {std::cos(a), std::sin(a)});
      return {preprocess(drawPath(p, rng, 250.0, 650.0))};
    }
    case Distractor::LShape:
      appendPolyline(p, {{0.0, 0.0}, {0.0, 1.0}, {rng.uniform(0.6, 1.0), 1.0}});
      return {preprocess(drawPath(p, rng, 250.0, 650.0))};
    case Distractor::Dot: {
      const int n = 1 + static_cast<int>(rng.next() % 4);
      const double x = rng.uniform(100.0, 900.0);
      const double y = rng.uniform(300.0, 1800.0);
      std::vector<P2> raw;
      for (int i = 0; i < n; ++i) raw.push_back({x + rng.uniform(-2.0, 2.0), y + rng.uniform(-2.0, 2.0)});
      return {preprocess(raw)};
    }
    case Distractor::Scribble: {
      P2 q = {0.5, 0.5};
      p.push_back(q);
      for (int i = 0; i < 9; ++i) {
        const P2 next = {rng.uniform(0.0, 1.0), rng.uniform(0.0, 1.0)};
        appendLine(p, q, next);
        q = next;
      }
      return {preprocess(drawPath(p, rng, 250.0, 650.0))};
    }
    case Distractor::Bracket:  // either way round, narrow
    {
      // Mostly the opening one, which is the nearer to a C.
      const double w = rng.uniform(0.25, 0.7);
      if (rng.uniform() < 0.8) {
        appendPolyline(p, {{w, 0.0}, {0.0, 0.0}, {0.0, 1.0}, {w, 1.0}});
      } else {
        appendPolyline(p, {{0.0, 0.0}, {w, 0.0}, {w, 1.0}, {0.0, 1.0}});
      }
      return {preprocess(drawPath(p, rng, 130.0, 520.0))};
    }
    case Distractor::Triangle:
      appendPolyline(p, {{0.5, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {0.5, 0.0}});
      if (rng.uniform() < 0.5) p = reversed(p);
      return {preprocess(drawPath(p, rng, 130.0, 520.0))};
    case Distractor::Hook:  // a question mark's or a two's curve
      appendArc(p, 0.5, 0.3, 0.45, 0.3, 160.0, rng.uniform(-90.0, -20.0));
      appendLine(p, p.back(), {rng.uniform(0.0, 0.6), 1.0});
      return {preprocess(drawPath(p, rng, 130.0, 520.0))};
    case Distractor::Check:
      appendPolyline(p, {{0.0, rng.uniform(0.3, 0.7)}, {rng.uniform(0.2, 0.4), 1.0}, {1.0, 0.0}});
      return {preprocess(drawPath(p, rng, 130.0, 520.0))};
    case Distractor::Seven:
      appendPolyline(p, {{0.0, 0.0}, {1.0, 0.0}, {rng.uniform(0.2, 0.5), 1.0}});
      return {preprocess(drawPath(p, rng, 130.0, 520.0))};
    case Distractor::Three:  // two bowls open to the left
      appendArc(p, 0.5, 0.25, 0.45, 0.25, 150.0, -90.0);
      appendArc(p, 0.5, 0.75, 0.45, 0.25, 90.0, -150.0);
      return {preprocess(drawPath(p, rng, 130.0, 520.0))};
    case Distractor::TwoStrokes: {
      Path a;
      Path b;
      appendLine(a, {0.0, 0.0}, {1.0, 1.0});
      appendLine(b, {1.0, 0.0}, {0.0, 1.0});
      Drawing out;
      out.push_back(preprocess(drawPath(a, rng, 250.0, 650.0)));
      out.push_back(preprocess(drawPath(b, rng, 250.0, 650.0)));
      return out;
    }
  }
  return {};
}

std::vector<int16_t> toRecognizerInput(const Drawing& d) {
  std::vector<int16_t> v;
  for (const Stroke& s : d) {
    for (const Point& p : s) {
      v.push_back(static_cast<int16_t>(p.x));
      v.push_back(static_cast<int16_t>(p.y));
    }
    v.push_back(-2);
    v.push_back(-2);
  }
  v.push_back(-1);
  v.push_back(-1);
  if (v.size() > 400) v.resize(400);
  return v;
}

double normalisedLength(const Stroke& s) {
  // The engine's own measure over what its length check receives: the
  // stroke's points without the end markers, at most 198 of them.
  const size_t n = std::min<size_t>(s.size(), VAM_MAX_INPUT_VALUES / 2 - 2);
  std::vector<int16_t> in(2 * n);
  for (size_t i = 0; i < n; ++i) {
    in[2 * i] = static_cast<int16_t>(s[i].x);
    in[2 * i + 1] = static_cast<int16_t>(s[i].y);
  }
  const WorkingMemory wm;
  if (vammem_get() == nullptr) return 0.0;
  ContinuousTouchTrajectory t{};
  ConvertToSingleStrokeInf(in.data(), static_cast<int32_t>(in.size()), t);
  return CalculateSingleTrajLength(t);
}

WorkingMemory::WorkingMemory() : own_(vammem_get() == nullptr && vammem_alloc() == 0) {}

WorkingMemory::~WorkingMemory() {
  if (own_) vammem_free();
}

}  // namespace strokes
