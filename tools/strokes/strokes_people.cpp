// Drawings as people make them, for measuring recognition only (never for
// training). Written apart from the template generator: a shape is a chain
// of key points, each corner drawn sharp (the pen stops) or rounded (cut by a
// quadratic curve, the pen flows through); closed curves are ellipses started
// anywhere within 60 degrees of the top, closed polygons start at any corner
// and go either way round. The pen moves along each piece with
// a minimum-jerk profile, so it slows into sharp corners; the touch screen
// samples it at the report rate with jitter.
#include <algorithm>
#include <cmath>

#include "strokes.h"

namespace strokes {

namespace {

struct V2 {
  double x, y;
};

V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(double k, V2 a) { return {k * a.x, k * a.y}; }
double norm(V2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

constexpr double kPi = 3.14159265358979323846;

// One piece of pen movement: dense points, and whether the pen stops at its end.
struct Piece {
  std::vector<V2> pts;
  bool stopAtEnd;
};

// A pen path in the unit frame (y grows downwards, as on the screen).
struct PenPath {
  std::vector<Piece> pieces;
};

// Key points with jitter and a corner style: sharp corners end a piece,
// rounded ones are replaced by a quadratic curve inside the piece.
void addChain(PenPath& path, std::vector<V2> keys, double jitter, bool rounded, Rng& rng) {
  for (V2& k : keys) k = k + V2{jitter * rng.normal(), jitter * rng.normal()};
  Piece cur{{keys[0]}, false};
  for (size_t i = 1; i < keys.size(); ++i) {
    const V2 a = cur.pts.back();
    const V2 b = keys[i];
    const bool corner = i + 1 < keys.size();
    if (corner && rounded) {
      const V2 c = keys[i + 1];
      const double cut = rng.uniform(0.1, 0.3) * std::min(norm(b - a), norm(c - b));
      const V2 in = b - (cut / std::max(norm(b - a), 1e-9)) * (b - a);
      const V2 out = b + (cut / std::max(norm(c - b), 1e-9)) * (c - b);
      for (int s = 1; s <= 24; ++s) cur.pts.push_back(a + (s / 24.0) * (in - a));
      for (int s = 1; s <= 12; ++s) {
        const double t = s / 12.0;
        cur.pts.push_back((1 - t) * (1 - t) * in + 2 * (1 - t) * t * b + t * t * out);
      }
      keys[i] = out;  // the next straight part starts where the curve left
    } else {
      for (int s = 1; s <= 24; ++s) cur.pts.push_back(a + (s / 24.0) * (b - a));
      if (corner) {
        cur.stopAtEnd = true;
        path.pieces.push_back(cur);
        cur = Piece{{b}, false};
      }
    }
  }
  cur.stopAtEnd = true;
  path.pieces.push_back(cur);
}

// An elliptic arc around (cx, cy) from angle a0 through sweep degrees
// (positive: anticlockwise on the screen), one piece.
void addArc(PenPath& path, V2 c, double rx, double ry, double a0, double sweep, double wobble, Rng& rng) {
  Piece p{{}, true};
  const int n = 8 + static_cast<int>(std::fabs(sweep) / 3.0);
  const double ph = rng.uniform(0.0, 2 * kPi);
  for (int i = 0; i <= n; ++i) {
    const double a = (a0 + sweep * i / n) * kPi / 180.0;
    const double r = 1.0 + wobble * std::sin(2.0 * a + ph);
    p.pts.push_back({c.x + r * rx * std::cos(a), c.y - r * ry * std::sin(a)});
  }
  if (!path.pieces.empty() && !path.pieces.back().stopAtEnd) {
    Piece& last = path.pieces.back();
    last.pts.insert(last.pts.end(), p.pts.begin() + 1, p.pts.end());
    last.stopAtEnd = true;
  } else {
    path.pieces.push_back(p);
  }
}

// Continues the last piece with an arc, without stopping between them.
void flowIntoArc(PenPath& path) {
  if (!path.pieces.empty()) path.pieces.back().stopAtEnd = false;
}

// A closed polygon from one of its corners, either way round, back to where
// it started: the pen stops a little short of the start or runs on past it.
void addClosedPolygon(PenPath& path, const std::vector<V2>& corners, double jitter, bool rounded, Rng& rng) {
  const size_t n = corners.size();
  const size_t first = static_cast<size_t>(rng.next() % n);
  const bool forward = rng.uniform() < 0.5;
  std::vector<V2> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(corners[(forward ? first + i : first + n - i) % n]);
  const V2 start = keys[0];
  const double close = rng.uniform(-0.15, 0.15);
  keys.push_back(close < 0.0 ? start + -close * (keys[n - 1] - start) : start);
  if (close > 0.0) keys.push_back(start + close * (keys[1] - start));
  addChain(path, keys, jitter, rounded, rng);
}

// Corners of a regular polygon around the middle of the unit frame, the
// first one at the top.
std::vector<V2> regularPolygon(int n) {
  std::vector<V2> k;
  for (int i = 0; i < n; ++i) {
    const double a = (-90.0 + 360.0 * i / n) * kPi / 180.0;
    k.push_back({0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)});
  }
  return k;
}

// The shapes, in the unit frame, each drawn the way people commonly draw it.
PenPath shapeOf(PeopleShape s, Rng& rng) {
  PenPath p;
  const double j = rng.uniform(0.015, 0.045);  // key-point jitter
  const bool round = rng.uniform() < 0.5;
  const V2 mid{0.5, 0.5};
  switch (s) {
    case PeopleShape::C: {
      const double start = rng.uniform(30.0, 75.0);
      addArc(p, mid, 0.5, 0.5, start, 360.0 - start - rng.uniform(30.0, 75.0), 0.03, rng);
      break;
    }
    case PeopleShape::E:  // one stroke: top bar back, down, middle bar out and back, down, bottom bar
    {
      const double bar = rng.uniform(0.45, 0.8);
      addChain(p, {{1, 0}, {0, 0}, {0, 0.5}, {bar, 0.5}, {0.03, 0.5}, {0, 1}, {1, 1}}, j, round, rng);
      break;
    }
    case PeopleShape::M: {
      const double d = rng.uniform(0.5, 1.0);
      const double lean = rng.uniform(0.0, 0.15);
      addChain(p, {{0, 1}, {lean, 0}, {0.5, d}, {1 - lean, 0}, {1, 1}}, j, round, rng);
      break;
    }
    case PeopleShape::S: {
      // Top bowl anticlockwise from the upper right, lower bowl clockwise.
      const double a0 = rng.uniform(10.0, 50.0);
      addArc(p, {0.5, 0.27}, 0.45, 0.25, a0, 270.0 - a0, 0.03, rng);
      flowIntoArc(p);
      addArc(p, {0.5, 0.73}, 0.45, 0.25, 90.0, -270.0 + rng.uniform(10.0, 50.0), 0.03, rng);
      break;
    }
    case PeopleShape::Z: addChain(p, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, j, round, rng); break;
    case PeopleShape::V: addChain(p, {{0, 0}, {0.5, 1}, {1, rng.uniform(-0.1, 0.1)}}, j, round, rng); break;
    case PeopleShape::Circle:
    case PeopleShape::CircleClockwise: {
      // Started within 60 degrees of the top; ends short of the start or
      // past it.
      const double start = 90.0 + rng.uniform(-60.0, 60.0);
      const double sweep = 360.0 + rng.uniform(-35.0, 45.0);
      addArc(p, mid, 0.5, 0.5, start, s == PeopleShape::Circle ? sweep : -sweep, 0.04, rng);
      break;
    }
    case PeopleShape::W: {
      const double h = rng.uniform(0.0, 0.5);
      addChain(p, {{0, 0}, {0.25, 1}, {0.5, h}, {0.75, 1}, {1, 0}}, j, round, rng);
      break;
    }
    case PeopleShape::Line: {
      const double a = rng.uniform(0.0, 2 * kPi);
      addChain(p, {mid - 0.5 * V2{std::cos(a), std::sin(a)}, mid + 0.5 * V2{std::cos(a), std::sin(a)}}, j, false, rng);
      break;
    }
    case PeopleShape::L: addChain(p, {{0, 0}, {0, 1}, {rng.uniform(0.5, 1.0), 1}}, j, round, rng); break;
    case PeopleShape::Dot: break;  // drawn apart
    case PeopleShape::Scribble: {
      std::vector<V2> k;
      const int n = 5 + static_cast<int>(rng.next() % 8);
      for (int i = 0; i < n; ++i) k.push_back({rng.uniform(), rng.uniform()});
      addChain(p, k, 0.0, rng.uniform() < 0.5, rng);
      break;
    }
    case PeopleShape::Digit: {
      switch (rng.next() % 8) {
        case 0: addChain(p, {{0.2, 0.25}, {0.6, 0}, {0.6, 1}}, j, false, rng); break;  // 1
        case 1:                                                                        // 2
          addArc(p, {0.5, 0.3}, 0.45, 0.3, 160.0, -150.0, 0.03, rng);
          flowIntoArc(p);
          addChain(p, {p.pieces.back().pts.back(), {0, 1}, {1, 1}}, j, round, rng);
          break;
        case 2:  // 3
          addArc(p, {0.5, 0.25}, 0.45, 0.25, 150.0, -240.0, 0.03, rng);
          flowIntoArc(p);
          addArc(p, {0.5, 0.75}, 0.45, 0.25, 90.0, -240.0, 0.03, rng);
          break;
        case 3: addChain(p, {{0.7, 0}, {0, 0.65}, {1, 0.65}}, j, round, rng); break;  // 4 without its stem
        case 4:                                                                       // 6
          addArc(p, {0.5, 0.5}, 0.5, 0.5, 70.0, 110.0, 0.02, rng);
          flowIntoArc(p);
          addArc(p, {0.5, 0.72}, 0.5, 0.28, 180.0, 360.0, 0.03, rng);
          break;
        case 5: addChain(p, {{0, 0}, {1, 0}, {0.35, 1}}, j, round, rng); break;  // 7
        case 6: {                                                                // 8, one loop over the other
          Piece e{{}, true};
          for (int i = 0; i <= 120; ++i) {
            const double t = 2 * kPi * i / 120.0;
            e.pts.push_back({0.5 + 0.45 * std::sin(2.0 * t), 0.5 - 0.5 * std::cos(t)});
          }
          p.pieces.push_back(e);
          break;
        }
        default:  // 9
          addArc(p, {0.5, 0.3}, 0.5, 0.3, 0.0, 360.0, 0.03, rng);
          flowIntoArc(p);
          addChain(p, {p.pieces.back().pts.back(), {0.95, 1}}, j, false, rng);
          break;
      }
      break;
    }
    case PeopleShape::SquareBracket: {
      const bool left = rng.uniform() < 0.5;
      const double w = rng.uniform(0.3, 0.6);
      if (left) {
        addChain(p, {{w, 0}, {0, 0}, {0, 1}, {w, 1}}, j, round, rng);
      } else {
        addChain(p, {{0, 0}, {w, 0}, {w, 1}, {0, 1}}, j, round, rng);
      }
      break;
    }
    case PeopleShape::Parenthesis: {
      const double sweep = rng.uniform(100.0, 150.0);
      if (rng.uniform() < 0.5) {
        addArc(p, mid, 0.3, 0.5, 180.0 - sweep / 2.0, sweep, 0.02, rng);  // (
      } else {
        addArc(p, mid, 0.3, 0.5, sweep / 2.0, -sweep, 0.02, rng);  // )
      }
      break;
    }
    case PeopleShape::Brace: {
      const double w = rng.uniform(0.3, 0.5);
      if (rng.uniform() < 0.5) {  // {
        addChain(p, {{w, 0}, {w / 2, 0.08}, {w / 2, 0.42}, {0, 0.5}, {w / 2, 0.58}, {w / 2, 0.92}, {w, 1}}, j, true,
                 rng);
      } else {  // }
        addChain(p, {{0, 0}, {w / 2, 0.08}, {w / 2, 0.42}, {w, 0.5}, {w / 2, 0.58}, {w / 2, 0.92}, {0, 1}}, j, true,
                 rng);
      }
      break;
    }
    case PeopleShape::Triangle: {
      const V2 top{0.5, 0};
      addChain(p, {top, {0, 1}, {1, 1}, top + V2{rng.uniform(-0.08, 0.08), rng.uniform(0.0, 0.1)}}, j, round, rng);
      break;
    }
    case PeopleShape::Check: addChain(p, {{0, rng.uniform(0.4, 0.65)}, {0.3, 1}, {1, 0}}, j, round, rng); break;
    case PeopleShape::Caret: addChain(p, {{0, 1}, {0.5, 0}, {1, 1}}, j, round, rng); break;
    case PeopleShape::Arrow:  // shaft to the right, then the head's two barbs in the same stroke
      addChain(p, {{0, 0.5}, {1, 0.5}, {0.7, 0.2}, {1, 0.5}, {0.7, 0.8}}, j, false, rng);
      break;
    case PeopleShape::Star: {
      std::vector<V2> k;
      for (int i = 0; i <= 5; ++i) {
        const double a = (-90.0 + 144.0 * i) * kPi / 180.0;
        k.push_back({0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)});
      }
      addChain(p, k, j, false, rng);
      break;
    }
    case PeopleShape::X: break;  // two strokes, drawn apart
    case PeopleShape::QuestionMark: break;
    case PeopleShape::Pigtail: {
      // A line that curls into a loop on its way.
      Piece e{{}, true};
      for (int i = 0; i <= 100; ++i) {
        const double t = i / 100.0;
        const double a = 2 * kPi * t;
        e.pts.push_back({t + 0.25 * std::sin(a), 0.5 - 0.25 * (1 - std::cos(a))});
      }
      p.pieces.push_back(e);
      break;
    }
    case PeopleShape::Square: addClosedPolygon(p, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, j, round, rng); break;
    case PeopleShape::Rectangle: {
      // One and a half to two and a half times as long as it is high, lying
      // or standing.
      const double h = 0.5 / rng.uniform(1.5, 2.5);
      const bool lying = rng.uniform() < 0.5;
      std::vector<V2> k = {{0, 0.5 - h}, {1, 0.5 - h}, {1, 0.5 + h}, {0, 0.5 + h}};
      if (!lying) {
        for (V2& q : k) q = {q.y, q.x};
      }
      addClosedPolygon(p, k, j, round, rng);
      break;
    }
    case PeopleShape::Diamond: addClosedPolygon(p, {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}}, j, round, rng); break;
    case PeopleShape::Pentagon: addClosedPolygon(p, regularPolygon(5), j, round, rng); break;
    case PeopleShape::U:
      if (rng.uniform() < 0.5) {  // a round bottom
        const double side = rng.uniform(0.3, 0.6);
        addChain(p, {{0, 0}, {0, side}}, j, false, rng);
        flowIntoArc(p);
        addArc(p, {0.5, side}, 0.5, 1.0 - side, 180.0, 180.0, 0.02, rng);
        flowIntoArc(p);
        addChain(p, {p.pieces.back().pts.back(), {1, 0}}, j, false, rng);
      } else {
        addChain(p, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, j, round, rng);
      }
      break;
    case PeopleShape::RotatedL: {
      // An L turned a quarter, a half or three quarters round.
      const double w = rng.uniform(0.5, 1.0);
      std::vector<V2> k = {{0, 0}, {0, 1}, {w, 1}};
      const int turns = 1 + static_cast<int>(rng.next() % 3);
      for (V2& q : k) {
        for (int t = 0; t < turns; ++t) q = {1.0 - q.y, q.x};
      }
      addChain(p, k, j, round, rng);
      break;
    }
  }
  return p;
}

// Pen positions at the report rate over the path for a drawing lasting
// `seconds`; time is shared by the pieces by their length to the power 0.7.
std::vector<V2> penSamples(const PenPath& path, double seconds, int rateHz, Rng& rng) {
  std::vector<std::vector<double>> cum;
  std::vector<double> weight;
  double total = 0.0;
  for (const Piece& p : path.pieces) {
    std::vector<double> c(p.pts.size(), 0.0);
    for (size_t i = 1; i < p.pts.size(); ++i) c[i] = c[i - 1] + norm(p.pts[i] - p.pts[i - 1]);
    weight.push_back(std::pow(std::max(c.back(), 1e-6), 0.7));
    total += weight.back();
    cum.push_back(c);
  }
  std::vector<V2> out;
  const double phase = rng.uniform(0.0, 1.0 / rateHz);
  for (double t = phase; t <= seconds + 1e-9; t += 1.0 / rateHz) {
    double u = t / seconds * total;
    size_t k = 0;
    while (k + 1 < path.pieces.size() && u > weight[k]) {
      u -= weight[k];
      ++k;
    }
    const double tau = std::clamp(u / weight[k], 0.0, 1.0);
    // Minimum jerk where the pen starts and stops; a flowing end keeps speed.
    const bool stopIn = k == 0 || path.pieces[k - 1].stopAtEnd;
    const bool stopOut = path.pieces[k].stopAtEnd;
    const double mj = tau * tau * tau * (10.0 - 15.0 * tau + 6.0 * tau * tau);
    const double f = stopIn && stopOut ? mj : (stopIn ? 0.5 * (mj + tau) : (stopOut ? 0.5 * (mj + tau) : tau));
    const std::vector<double>& c = cum[k];
    const double l = f * c.back();
    const auto it = std::lower_bound(c.begin(), c.end(), l);
    const size_t i = std::min(static_cast<size_t>(it - c.begin()), c.size() - 1);
    if (i == 0) {
      out.push_back(path.pieces[k].pts[0]);
    } else {
      const double seg = c[i] - c[i - 1];
      const double w = seg > 0.0 ? (l - c[i - 1]) / seg : 0.0;
      out.push_back(path.pieces[k].pts[i - 1] + w * (path.pieces[k].pts[i] - path.pieces[k].pts[i - 1]));
    }
  }
  return out;
}

// How one person's hand places a drawing on the screen.
struct Hand {
  double size, aspect, tiltRad, noisePx, cx, cy;
};

Hand handFor(Rng& rng, int screenW, int screenH) {
  Hand h{};
  h.size = 260.0 * rng.uniform(0.5, 2.0);
  h.aspect = rng.uniform(0.7, 1.4);
  h.tiltRad = rng.uniform(-15.0, 15.0) * kPi / 180.0;
  h.noisePx = rng.uniform(1.0, 4.0);
  const double half = 0.5 * h.size * std::max(1.0, h.aspect) * 1.3;
  h.cx = rng.uniform(half + 10.0, screenW - half - 10.0);
  h.cy = rng.uniform(half + 10.0, screenH - half - 10.0);
  return h;
}

Stroke toScreen(const std::vector<V2>& unit, const Hand& h, Rng& rng) {
  Stroke s;
  const double c = std::cos(h.tiltRad);
  const double sn = std::sin(h.tiltRad);
  for (const V2& q : unit) {
    const double x = (q.x - 0.5) * h.size * h.aspect;
    const double y = (q.y - 0.5) * h.size;
    const double X = h.cx + c * x - sn * y + h.noisePx * rng.normal();
    const double Y = h.cy + sn * x + c * y + h.noisePx * rng.normal();
    s.push_back(
        {static_cast<int32_t>(std::lround(std::max(1.0, X))), static_cast<int32_t>(std::lround(std::max(1.0, Y)))});
  }
  return s;
}

// A short hook where the finger lands or lifts, as many people leave.
void addHooks(std::vector<V2>& pts, Rng& rng) {
  if (pts.size() < 4) return;
  if (rng.uniform() < 0.3) {
    const V2 d = pts[0] - pts[1];
    const V2 hook = rng.uniform(0.02, 0.06) / std::max(norm(d), 1e-9) * V2{-d.y, d.x};
    pts.insert(pts.begin(), pts[0] + hook);
  }
  if (rng.uniform() < 0.3) {
    const V2 d = pts.back() - pts[pts.size() - 2];
    pts.push_back(pts.back() + rng.uniform(0.3, 1.0) * d);  // overshoot at the lift
  }
}

}  // namespace

const char* peopleShapeName(PeopleShape s) {
  switch (s) {
    case PeopleShape::C: return "C";
    case PeopleShape::E: return "E";
    case PeopleShape::M: return "M";
    case PeopleShape::S: return "S";
    case PeopleShape::Z: return "Z";
    case PeopleShape::V: return "V";
    case PeopleShape::Circle: return "circle";
    case PeopleShape::CircleClockwise: return "circle cw";
    case PeopleShape::W: return "W";
    case PeopleShape::Line: return "line";
    case PeopleShape::L: return "L";
    case PeopleShape::Dot: return "dot";
    case PeopleShape::Scribble: return "scribble";
    case PeopleShape::Digit: return "digit";
    case PeopleShape::SquareBracket: return "bracket";
    case PeopleShape::Parenthesis: return "parenthesis";
    case PeopleShape::Brace: return "brace";
    case PeopleShape::Triangle: return "triangle";
    case PeopleShape::Check: return "check";
    case PeopleShape::Caret: return "caret";
    case PeopleShape::Arrow: return "arrow";
    case PeopleShape::Star: return "star";
    case PeopleShape::X: return "x";
    case PeopleShape::QuestionMark: return "question mark";
    case PeopleShape::Pigtail: return "pigtail";
    case PeopleShape::Square: return "square";
    case PeopleShape::Rectangle: return "rectangle";
    case PeopleShape::Diamond: return "diamond";
    case PeopleShape::Pentagon: return "pentagon";
    case PeopleShape::U: return "U";
    case PeopleShape::RotatedL: return "rotated L";
  }
  return "?";
}

int peopleShapeGesture(PeopleShape s) {
  switch (s) {
    case PeopleShape::C: return 1;
    case PeopleShape::E: return 2;
    case PeopleShape::M: return 3;  // either M model
    case PeopleShape::S: return 5;
    case PeopleShape::Z: return 6;
    case PeopleShape::V: return 7;
    case PeopleShape::Circle:
    case PeopleShape::CircleClockwise: return 8;
    case PeopleShape::W: return 9;
    default: return -1;
  }
}

const char* speedBandName(SpeedBand b) {
  switch (b) {
    case SpeedBand::Fast: return "fast";
    case SpeedBand::Medium: return "medium";
    case SpeedBand::Slow: return "slow";
  }
  return "?";
}

namespace {

Drawing drawWithHand(PeopleShape s, double seconds, const Hand& hand, Rng& rng, int rateHz) {
  if (s == PeopleShape::Dot) {
    Stroke st;
    const int n = 1 + static_cast<int>(seconds * rateHz / 4.0);
    for (int i = 0; i < n; ++i) {
      st.push_back({static_cast<int32_t>(std::lround(hand.cx + hand.noisePx * rng.normal())),
                    static_cast<int32_t>(std::lround(hand.cy + hand.noisePx * rng.normal()))});
    }
    return {st};
  }
  if (s == PeopleShape::X || s == PeopleShape::QuestionMark) {
    PenPath a, b;
    if (s == PeopleShape::X) {
      addChain(a, {{0, 0}, {1, 1}}, 0.03, false, rng);
      addChain(b, {{1, 0}, {0, 1}}, 0.03, false, rng);
    } else {
      addArc(a, {0.5, 0.25}, 0.4, 0.25, 160.0, -200.0, 0.03, rng);
      flowIntoArc(a);
      addChain(a, {a.pieces.back().pts.back(), {0.5, 0.75}}, 0.02, false, rng);
      addChain(b, {{0.5, 0.97}, {0.5, 1.0}}, 0.0, false, rng);
    }
    const double sb = s == PeopleShape::X ? 0.5 : 0.1;
    Drawing d;
    d.push_back(toScreen(penSamples(a, seconds * (1.0 - sb), rateHz, rng), hand, rng));
    d.push_back(toScreen(penSamples(b, std::max(seconds * sb, 2.0 / rateHz), rateHz, rng), hand, rng));
    return d;
  }
  PenPath path = shapeOf(s, rng);
  // A quarter of the people draw V, W and U from the right.
  if ((s == PeopleShape::V || s == PeopleShape::W || s == PeopleShape::U) && rng.uniform() < 0.25) {
    std::reverse(path.pieces.begin(), path.pieces.end());
    for (Piece& q : path.pieces) std::reverse(q.pts.begin(), q.pts.end());
  }
  std::vector<V2> pts = penSamples(path, seconds, rateHz, rng);
  addHooks(pts, rng);
  return {toScreen(pts, hand, rng)};
}

}  // namespace

Drawing drawLikePeople(PeopleShape s, SpeedBand band, Rng& rng, int rateHz, int screenW, int screenH) {
  double lo = 0.25, hi = 0.5;
  if (band == SpeedBand::Medium) {
    lo = 0.5;
    hi = 1.0;
  } else if (band == SpeedBand::Slow) {
    lo = 1.0;
    hi = 2.0;
  }
  const double seconds = rng.uniform(lo, hi);
  const Hand hand = handFor(rng, screenW, screenH);
  return drawWithHand(s, seconds, hand, rng, rateHz);
}

Person personFor(Rng& rng) {
  Person p{};
  p.size = 260.0 * rng.uniform(0.5, 2.0);
  p.aspect = rng.uniform(0.7, 1.4);
  p.tiltDeg = rng.uniform(-15.0, 15.0);
  p.noisePx = rng.uniform(1.0, 4.0);
  p.seconds = rng.uniform(0.4, 1.6);
  return p;
}

Drawing drawAsPerson(PeopleShape s, const Person& p, Rng& rng, int rateHz, int screenW, int screenH) {
  // One person's drawings differ a little from one to the next.
  Hand h{};
  h.size = p.size * rng.uniform(0.85, 1.15);
  h.aspect = p.aspect * rng.uniform(0.93, 1.07);
  h.tiltRad = (p.tiltDeg + rng.uniform(-4.0, 4.0)) * kPi / 180.0;
  h.noisePx = p.noisePx;
  const double half = 0.5 * h.size * std::max(1.0, h.aspect) * 1.3;
  h.cx = rng.uniform(half + 10.0, screenW - half - 10.0);
  h.cy = rng.uniform(half + 10.0, screenH - half - 10.0);
  return drawWithHand(s, p.seconds * rng.uniform(0.8, 1.25), h, rng, rateHz);
}

}  // namespace strokes
