// The matrix's categories: each renders one recording of its fault from a
// seed, drawing every magnitude, place and path from its ranges. A default
// finger is 300 counts of sigma 0.9 line on noise of sigma 3 counts.
#include <algorithm>
#include <cmath>
#include <map>

#include "touchmatrix.h"

namespace touchmatrix {

namespace {

// Raw counts handed to synth_raw for every frame. Finger peaks, hovers and drift are given as
// counts of their own, independent of this level.
constexpr int16_t kBaseline = 2000;
constexpr int kLeadIn = 10;  // empty frames first (the first becomes the baseline)
// The last finger's lift grace is written into these frames, so this must be at least
// kUpGraceFrames (10 against 6) or finish() would cut that grace short.
constexpr int kLeadOut = 10;
constexpr double kPeak = 300.0;
constexpr double kSigma = 0.9;
constexpr double kPi = 3.14159265358979323846;
// Generators place things in sensor lines, while ranges tied to the scorer are in millimetres.
// With the 4 mm pitch this is 0.25, so the 5 mm limit becomes 1.25 lines.
constexpr double kLinesPerMm = 1.0 / kPitchMm;

// One SplitMix64 step: s moves on by a fixed increment and the mixed value is returned. Each draw
// of a Scene goes through here, so adding, removing or reordering a single draw in a generator
// changes everything drawn after it and with it the recordings of all its seeds.
uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The cast to an unsigned byte matters: where char is signed, a byte of 0x80 or more would
// otherwise be sign-extended and flip the upper bits of the hash, giving different seeds on
// different platforms.
uint64_t hashOf(const std::string& s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

// A place in sensor lines, x counted along the columns (rx) and y along the rows (tx), as cols()
// and rows() are.
struct Pt {
  double x, y;
};

double dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Ties a blob to its track. Only blobs wrapped this way enter the truth; the same shape passed
// through frame()'s other list is a signal that should not be reported.
Finger finger(uint32_t track, Pt p, double peak = kPeak, double sigma = kSigma) {
  return {track, synth_finger(p.x, p.y, peak, sigma)};
}

// A place at least margin lines inside the outer lines.
Pt inside(Scene& s, double margin) {
  // A braced list is evaluated left to right, so x is drawn before y; as arguments of an ordinary
  // call the two draws could swap.
  return {s.uniform(margin, s.cols() - 1 - margin), s.uniform(margin, s.rows() - 1 - margin)};
}

// Margin 0 accepts the outer lines themselves. Flicks, spikes and neighbours use it to reject a
// candidate rather than move it.
bool onPanel(const Scene& s, Pt p, double margin) {
  return p.x >= margin && p.y >= margin && p.x <= s.cols() - 1 - margin && p.y <= s.rows() - 1 - margin;
}

// A place lo .. hi mm from the nearest of the fingers (and no closer to any),
// on the panel; false when none is found.
bool besides(Scene& s, const std::vector<Pt>& fingers, double loMm, double hiMm, double margin, Pt& out) {
  // Each attempt picks one finger and draws a place around it, then checks that place against all
  // fingers, since a point 12 mm from one may lie on another. The upper limit holds for the picked
  // finger. The list must not be empty, as integer(0, -1) would divide by zero. When the attempts
  // run out, out is left as it was, so the caller needs a fallback of its own.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const Pt& f = fingers[static_cast<size_t>(s.integer(0, static_cast<int>(fingers.size()) - 1))];
    const double d = s.uniform(loMm, hiMm) * kLinesPerMm, a = s.uniform(0, 2 * kPi);
    const Pt p{f.x + d * std::cos(a), f.y + d * std::sin(a)};
    if (!onPanel(s, p, margin)) continue;
    bool clear = true;
    for (const Pt& g : fingers) clear = clear && dist(p, g) >= loMm * kLinesPerMm;
    if (clear) {
      out = p;
      return true;
    }
  }
  return false;
}

// A drawing path over t in 0 .. 1: a line, a circle or a zigzag, within the
// panel with margin lines to spare.
struct Path {
  enum Kind { Line, Circle, Zigzag } kind = Line;
  // In a zigzag these are the ends of the centre line; the drawn path itself starts and ends r to
  // the side of them.
  Pt a{}, b{};       // line and zigzag: from a to b
  Pt c{};            // circle: centre
  double r = 0;      // circle radius; zigzag amplitude across the line
  double turns = 1;  // circle: turns; zigzag: teeth
  double phase = 0;  // circle: starting angle
  Pt at(double t) const {
    switch (kind) {
      case Circle: {
        // The sign of turns gives the direction, and a whole number of turns ends the circle where
        // it began.
        const double a0 = phase + 2 * kPi * turns * t;
        return {c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
      }
      case Zigzag: {
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // The unit normal of a to b, along which the teeth swing. Coinciding ends give a zero
        // normal instead of a division by zero.
        const double ux = len > 0 ? -dy / len : 0, uy = len > 0 ? dx / len : 0;
        // A triangle wave with one tooth per 1 / turns of t. With turns 2, t = 0 gives 1, t =
        // 0.125 gives 0, t = 0.25 gives -1 and t = 0.5 gives 1 again.
        const double saw = 2 * std::fabs(std::fmod(t * turns * 2, 2.0) - 1) - 1;  // -1 .. 1, starting at 1
        return {a.x + dx * t + ux * r * saw, a.y + dy * t + uy * r * saw};
      }
      case Line: break;
    }
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  }
};

// Picks the shape first and then its size, because the size narrows where the shape may lie:
// centre or ends are drawn with the radius or amplitude added to the margin, so the whole path
// keeps the margin and not just its ends.
Path anyPath(Scene& s, double margin) {
  Path p;
  const int kind = s.integer(0, 2);
  const double w = s.cols() - 1 - 2 * margin, h = s.rows() - 1 - 2 * margin;
  if (kind == 1) {
    p.kind = Path::Circle;
    // At most 0.45 of the shorter side, so the diameter takes up to 0.9 of it and some range is
    // left for the centre.
    p.r = s.uniform(0.2, 0.45) * std::min(w, h);
    p.c = {s.uniform(margin + p.r, s.cols() - 1 - margin - p.r), s.uniform(margin + p.r, s.rows() - 1 - margin - p.r)};
    p.turns = s.chance(0.5) ? 1.0 : -1.0;
    p.phase = s.uniform(0, 2 * kPi);
    return p;
  }
  p.kind = kind == 0 ? Path::Line : Path::Zigzag;
  p.r = kind == 0 ? 0 : s.uniform(0.1, 0.25) * std::min(w, h);
  p.turns = s.integer(2, 5);
  const double m = margin + p.r;
  // Looks for ends more than half the shorter side apart, so that the stroke is a real motion.
  // After 32 tries the last pair is kept even if it is shorter.
  for (int attempt = 0; attempt < 32; ++attempt) {
    p.a = {s.uniform(m, s.cols() - 1 - m), s.uniform(m, s.rows() - 1 - m)};
    p.b = {s.uniform(m, s.cols() - 1 - m), s.uniform(m, s.rows() - 1 - m)};
    if (dist(p.a, p.b) > 0.5 * std::min(w, h)) break;
  }
  return p;
}

// Frames of a path at speed lines per frame (its length measured by steps).
int framesFor(const Path& p, double speed) {
  double len = 0;
  Pt prev = p.at(0);
  for (int i = 1; i <= 200; ++i) {
    const Pt q = p.at(i / 200.0);
    len += dist(prev, q);
    prev = q;
  }
  // A path of 20 lines at 0.1 line a frame takes 200 frames. The lower limit also keeps callers'
  // division by frames - 1 away from zero. Where a limit applies, here or in a caller's own cap,
  // the real speed differs from the drawn one: 20 lines at 0.05 ask for 400 frames, and a cap of
  // 240 makes that about 0.084.
  return std::clamp(static_cast<int>(len / speed), 20, 400);
}

// ---- spikes ----

std::vector<SynthBlob> spikesBeside(Scene& s, const std::vector<Pt>& fingers, int n, double loPeak, double hiPeak) {
  // May return fewer than n spikes, when no free place is found or all eight tries fail after
  // rounding. Spikes are not checked against one another, so two can share a sample.
  std::vector<SynthBlob> out;
  for (int k = 0; k < n; ++k) {
    // A spike is one sample: the one nearest the place, itself 5 mm or more
    // from every finger.
    for (int attempt = 0; attempt < 8; ++attempt) {
      Pt p;
      if (!besides(s, fingers, 5, 20, 0, p)) break;
      // Rounding can bring the sample closer than the place was, hence the second distance check.
      // With a finger at (10, 10), the place (11.3, 10.2) is 1.32 lines away and passes, but its
      // sample (11, 10) is only 1 line away and is refused.
      const Pt at{std::round(p.x), std::round(p.y)};
      bool clear = onPanel(s, at, 0);
      for (const Pt& f : fingers) clear = clear && dist(at, f) >= 5 * kLinesPerMm;
      if (!clear) continue;
      out.push_back(synth_spike(static_cast<int>(at.x), static_cast<int>(at.y), s.uniform(loPeak, hiPeak)));
      break;
    }
  }
  return out;
}

// The spikes come in frames 20, 52, 84, 116 and 148 of the 160, well after the touch-down grace,
// each with 31 spike-free frames before the next.
void spikeOnce(Scene& s) {
  const Pt f = inside(s, 2);
  const uint32_t t = s.newTrack();
  for (int i = 0; i < 160; ++i) {
    std::vector<SynthBlob> other;
    if (i % 32 == 20) other = spikesBeside(s, {f}, 1, 1.5 * kPeak, 3 * kPeak);
    s.frame({finger(t, f)}, other);
  }
}

void spikesTwoResting(Scene& s) {
  const Pt a = inside(s, 2);
  Pt b;
  // The fallback puts the second finger 4 lines (16 mm) away, towards the farther side of the
  // panel so that it stays on it.
  if (!besides(s, {a}, 12, 25, 2, b)) b = {a.x < s.cols() / 2.0 ? a.x + 4 : a.x - 4, a.y};
  const uint32_t ta = s.newTrack(), tb = s.newTrack();
  for (int i = 0; i < 300; ++i) s.frame({finger(ta, a), finger(tb, b)}, spikesBeside(s, {a, b}, 1, kPeak, 3 * kPeak));
}

void spikesDrag(Scene& s) {
  const Path p = anyPath(s, 2.5);
  const double apart = s.uniform(15, 25) * kLinesPerMm, ang = s.uniform(0, 2 * kPi);
  // Half the separation: the path is that of the middle, with one finger on each side of it.
  const Pt off{apart * std::cos(ang) / 2, apart * std::sin(ang) / 2};
  const int frames = std::min(240, framesFor(p, s.uniform(0.05, 0.2)));
  const uint32_t ta = s.newTrack(), tb = s.newTrack();
  for (int i = 0; i < frames; ++i) {
    const Pt c = p.at(static_cast<double>(i) / (frames - 1));
    Pt a{c.x - off.x, c.y - off.y}, b{c.x + off.x, c.y + off.y};
    // The path keeps only 2.5 lines of margin, while a finger may be 25 mm / 2 = 3.125 lines off
    // it, so it could leave the panel. Each finger is clamped by itself, which can bring the pair
    // closer together near an edge.
    a = {std::clamp(a.x, 0.5, s.cols() - 1.5), std::clamp(a.y, 0.5, s.rows() - 1.5)};
    b = {std::clamp(b.x, 0.5, s.cols() - 1.5), std::clamp(b.y, 0.5, s.rows() - 1.5)};
    s.frame({finger(ta, a), finger(tb, b)}, spikesBeside(s, {a, b}, s.integer(1, 5), kPeak, 3 * kPeak));
  }
}

// ---- line noise ----

// A finger resting or dragged with one or two lines of lo .. hi counts (a
// sign drawn each frame), even or ragged along the line, still or stepping
// across the panel, on the finger's own lines or three and more lines from
// them.
void lineNoise(Scene& s, double lo, double hi, int moving) {
  // moving is 0 for still lines, positive for moving ones and negative to let the seed choose.
  // Only the last case uses up a draw.
  const bool move = moving < 0 ? s.chance(0.5) : moving > 0;
  const bool drag = s.chance(0.5);
  const Path p = anyPath(s, 2);
  const Pt rest = inside(s, 2);
  const int n = s.integer(1, 2);
  struct Line {
    bool row;
    double at, step;
  };
  std::vector<Line> lines;
  const bool onFinger = s.chance(0.5);
  for (int k = 0; k < n; ++k) {
    Line l{s.chance(0.5), 0, move ? s.uniform(0.25, 1.0) * (s.chance(0.5) ? 1 : -1) : 0};
    const double fingerAt = l.row ? rest.y : rest.x, span = l.row ? s.rows() : s.cols();
    // A dragged finger has no fixed line to sit on or avoid, so onFinger counts only for a resting
    // one; with a drag the line starts anywhere.
    if (onFinger && !drag) {
      l.at = std::round(fingerAt);
    } else {
      // Ends for a resting finger too, because both panels have lines three or more away from any
      // place on them.
      do l.at = s.integer(0, static_cast<int>(span) - 1);
      while (!drag && std::fabs(l.at - fingerAt) < 3);
    }
    lines.push_back(l);
  }
  // One strength for the whole recording, of which each line takes 0.6 to 1.0 in each frame. At 80
  // counts an even line has 48 to 80, and a sample of a ragged one, with its further share of 0.3
  // to 1.0, has 14.4 to 80. The samples of a ragged line share their sign within a frame.
  const double amp = s.uniform(lo, hi);
  const bool ragged = s.chance(0.5);
  const uint32_t t = s.newTrack();
  constexpr int kFrames = 240;
  for (int i = 0; i < kFrames; ++i) {
    const Pt f = drag ? p.at(static_cast<double>(i) / (kFrames - 1)) : rest;
    std::vector<SynthBlob> other;
    for (Line& l : lines) {
      const int span = l.row ? s.rows() : s.cols();
      const int at = static_cast<int>(std::lround(l.at + l.step * i)) % (2 * span - 2);
      const int idx = std::abs(at < span ? at : 2 * span - 2 - at);  // back and forth across the panel
      const double v = amp * s.uniform(0.6, 1.0) * (s.chance(0.5) ? 1 : -1);
      if (!ragged) {
        other.push_back(l.row ? synth_row_line(idx, v) : synth_column_line(idx, v));
        continue;
      }
      // Each sample of the line its own share of the line's counts.
      const int along = l.row ? s.cols() : s.rows();
      for (int k = 0; k < along; ++k)
        other.push_back(synth_spike(l.row ? k : idx, l.row ? idx : k, v * s.uniform(0.3, 1.0)));
    }
    s.frame({finger(t, f)}, other);
  }
}

void linesStill(Scene& s) { lineNoise(s, 40, 80, 0); }
void linesMoving(Scene& s) { lineNoise(s, 40, 80, 1); }
void linesStrong(Scene& s) { lineNoise(s, 80, 120, -1); }

// ---- hovers ----

void hover(Scene& s, double lo, double hi, double loMm, double hiMm, bool pull) {
  // With pull the finger rests and the hover keeps its side, so the pull on the reported position
  // is always the same way. The weak and strong hovers may also follow a dragged finger or circle
  // around it.
  const bool drag = !pull && s.chance(0.5);
  const Path p = anyPath(s, 2.5);
  const Pt rest = inside(s, 2.5);
  const double peak = s.uniform(lo, hi), sigma = pull ? s.uniform(1.5, 2.5) : s.uniform(1.5, 2.5);
  const double d = s.uniform(loMm, hiMm) * kLinesPerMm;
  double ang = s.uniform(0, 2 * kPi);
  // Radians a frame: over 240 frames the hover covers 2.4 to 7.2 radians, about 0.4 to 1.15 of a
  // turn.
  const double spin = pull || s.chance(0.5) ? 0 : s.uniform(0.01, 0.03) * (s.chance(0.5) ? 1 : -1);
  const uint32_t t = s.newTrack();
  constexpr int kFrames = 240;
  for (int i = 0; i < kFrames; ++i) {
    const Pt f = drag ? p.at(static_cast<double>(i) / (kFrames - 1)) : rest;
    ang += spin;
    // Not checked against the panel: beside a finger near an edge the hover's centre may lie
    // beyond the outer line, leaving only its flank on the sensors.
    const Pt h{f.x + d * std::cos(ang), f.y + d * std::sin(ang)};
    s.frame({finger(t, f)}, {synth_finger(h.x, h.y, peak, sigma)});
  }
}

void hoverWeak(Scene& s) { hover(s, 60, 100, 8, 20, false); }
void hoverStrong(Scene& s) { hover(s, 100, 150, 8, 20, false); }
void hoverPull(Scene& s) { hover(s, 60, 90, 11, 13, true); }

// ---- streaks ----

// A streak of n samples along a row or a column sweeping across the panel
// beside a resting or dragged finger; samples within 5 mm of the finger are
// left out.
void streak(Scene& s, int lo, int hi) {
  const bool drag = s.chance(0.5);
  const Path p = anyPath(s, 2);
  const Pt rest = inside(s, 2);
  const bool row = s.chance(0.5);
  const int n = s.integer(lo, hi);
  // The falloff is per sample. With at most 7 samples the last keeps at least 1 - 0.15 * 6 = 0.1
  // of the peak, so no sample turns negative.
  const double peak = s.uniform(150, 600), falloff = s.chance(0.5) ? 0 : s.uniform(0, 0.15);
  // Frames the streak stays on one line before it moves to the next.
  const int every = s.integer(1, 3);
  const int span = row ? s.rows() : s.cols(), along = row ? s.cols() : s.rows();
  int start = s.integer(0, std::max(0, along - n));
  const uint32_t t = s.newTrack();
  constexpr int kFrames = 240;
  for (int i = 0; i < kFrames; ++i) {
    const Pt f = drag ? p.at(static_cast<double>(i) / (kFrames - 1)) : rest;
    const int sweep = (i / every) % (2 * span - 2);
    const int line = sweep < span ? sweep : 2 * span - 2 - sweep;
    // A new place along the line at the start and again after every span moves; the first such
    // change falls on the first line of the way back.
    if (i % (every * span) == 0) start = s.integer(0, std::max(0, along - n));
    std::vector<SynthBlob> other;
    for (int k = 0; k < n; ++k) {
      const int a = start + k;
      const Pt q = row ? Pt{static_cast<double>(a), static_cast<double>(line)}
                       : Pt{static_cast<double>(line), static_cast<double>(a)};
      // A sample this close would merge with the finger and could not be scored as a ghost. The
      // streak is therefore broken while it passes the finger.
      if (dist(q, f) < 5 * kLinesPerMm) continue;
      other.push_back(
          synth_spike(static_cast<int>(q.x), static_cast<int>(q.y), peak * (1 - falloff * k) * s.uniform(0.85, 1.15)));
    }
    s.frame({finger(t, f)}, other);
  }
}

void streakShort(Scene& s) { streak(s, 3, 5); }
void streakLong(Scene& s) { streak(s, 6, 7); }

// ---- water and negative regions ----

// A finger dragged straight through a still patch of -150 .. +80 counts.
void wetPatch(Scene& s) {
  const double amp = s.uniform(-150, 80), radius = s.uniform(1.5, 3.5);
  const Pt c = inside(s, 3);
  const double ang = s.uniform(0, 2 * kPi);
  // From one side of the patch to the other, through its middle.
  const double reach = std::min({c.x - 1, c.y - 1, s.cols() - 2 - c.x, s.rows() - 2 - c.y, radius + 4.0});
  const Pt a{c.x - reach * std::cos(ang), c.y - reach * std::sin(ang)};
  const Pt b{c.x + reach * std::cos(ang), c.y + reach * std::sin(ang)};
  const int frames = std::clamp(static_cast<int>(2 * reach / s.uniform(0.03, 0.1)), 60, 240);
  const uint32_t t = s.newTrack();
  // The patch appears only after the lead-in, so the first frame does not contain it. With no
  // finger in the truth here, any point reported for the patch alone is a ghost.
  for (int i = 0; i < 20; ++i) s.frame({}, {synth_palm(c.x, c.y, amp, radius)});
  for (int i = 0; i < frames; ++i) {
    const double u = static_cast<double>(i) / (frames - 1);
    s.frame({finger(t, {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u})}, {synth_palm(c.x, c.y, amp, radius)});
  }
  for (int i = 0; i < 20; ++i) s.frame({}, {synth_palm(c.x, c.y, amp, radius)});
}

// A resting finger of 150 .. 400 counts beside a negative region of
// -50 .. -150 counts about 12 lines across (an ungrounded phone, a palm
// lifting away).
void negativeRegion(Scene& s) {
  const Pt f = inside(s, 2);
  const double amp = -s.uniform(50, 150), radius = s.uniform(5, 7);
  const double d = s.uniform(3, 8), ang = s.uniform(0, 2 * kPi);
  // The centre may lie off the panel; a radius of 5 to 7 lines then still reaches onto it in part.
  const Pt c{f.x + d * std::cos(ang), f.y + d * std::sin(ang)};
  const double peak = s.uniform(150, 400);
  const uint32_t t = s.newTrack();
  for (int i = 0; i < 150; ++i) s.frame({finger(t, f, peak)}, {synth_palm(c.x, c.y, amp, radius)});
}

// ---- drift ----

// Sixty taps all over the panel (about 15 s) while its baseline drifts by
// up to rate counts a second (upwards three times in four), unevenly over
// the panel.
void drift(Scene& s, double lo, double hi, double noiseLo, double noiseHi) {
  const double rate = s.uniform(lo, hi) * (s.chance(0.75) ? 1 : -1);
  s.noiseSigma = s.uniform(noiseLo, noiseHi);
  // Not the same everywhere: the rate over the panel is rate times
  // w0 + wx x / width + wy y / height, the whole rate in one corner or near.
  const double w0 = s.uniform(0.4, 1.0);
  const double wx = s.uniform(-0.5, 0.5) * w0, wy = s.uniform(-0.5, 0.5) * w0;
  // Divides by the largest weight of any corner, so the fastest corner drifts at exactly rate.
  // With w0 0.8, wx 0.4 and wy -0.2 the divisor is 1.2: the top right corner gets 1, the top left
  // 0.67 and the bottom left 0.5 of the rate.
  const double scale = 1.0 / (w0 + std::max(0.0, wx) + std::max(0.0, wy));
  int frame = 0;
  // All frames of this category must go through here, fingers or not, since the drift follows the
  // frame count. Time starts after the lead-in, which has no drift, and the frames added by
  // finish() keep the last offset.
  auto step = [&](const std::vector<Finger>& f) {
    const double sec = static_cast<double>(frame++) / kRateHz;
    s.driftOffset = rate * sec * w0 * scale;
    s.driftSlopeX = rate * sec * wx * scale / (s.cols() - 1);
    s.driftSlopeY = rate * sec * wy * scale / (s.rows() - 1);
    s.frame(f);
  };
  for (int tap = 0; tap < 60; ++tap) {
    const int up = s.integer(10, 30), down = s.integer(6, 15);
    for (int i = 0; i < up; ++i) step({});
    const Pt p = inside(s, 1.5);
    const uint32_t t = s.newTrack();
    for (int i = 0; i < down; ++i) step({finger(t, p)});
  }
  for (int i = 0; i < 30; ++i) step({});
}

void drift30(Scene& s) { drift(s, 0, 30, 3, 10); }
void drift45(Scene& s) { drift(s, 30, 45, 10, 15); }
void drift60(Scene& s) { drift(s, 45, 60, 15, 20); }

// ---- pairs ----

// Two fingers 8 .. 15 mm apart (or 8 mm on a diagonal of 40 .. 50 degrees),
// held still, then moved together.
void pair(Scene& s, bool diagonal, bool closest = false) {
  const double apart = (closest ? 8.0 : s.uniform(8, 15)) * kLinesPerMm;
  // closest takes precedence over diagonal for the range of the angle, but the mirroring below
  // still depends on diagonal. At 45 degrees, 8 mm is 2 lines, or 1.41 columns and 1.41 rows.
  double ang = closest    ? s.uniform(40, 50) * kPi / 180
               : diagonal ? s.uniform(25, 65) * kPi / 180
                          : (s.chance(0.5) ? 0 : kPi / 2);
  if (diagonal && s.chance(0.5)) ang = kPi - ang;
  const Pt off{apart * std::cos(ang) / 2, apart * std::sin(ang) / 2};
  // The margin for the middle: half the separation more than the 2 lines that each finger keeps,
  // for both the start and the end of the move.
  const double m = 2 + apart / 2;
  const Pt c0 = inside(s, m);
  const Pt c1 = inside(s, m);
  const uint32_t ta = s.newTrack(), tb = s.newTrack();
  constexpr int kHeld = 120, kMoved = 120;
  for (int i = 0; i < kHeld + kMoved; ++i) {
    // The first moving frame has u = 0 and so repeats the held place; the last one has u = 1 and
    // reaches c1.
    const double u = i < kHeld ? 0 : static_cast<double>(i - kHeld) / (kMoved - 1);
    const Pt c{c0.x + (c1.x - c0.x) * u, c0.y + (c1.y - c0.y) * u};
    s.frame({finger(ta, {c.x - off.x, c.y - off.y}), finger(tb, {c.x + off.x, c.y + off.y})});
  }
}

void pairAxis(Scene& s) { pair(s, false); }
void pairDiagonal(Scene& s) { pair(s, true); }
void pair8mmDiagonal(Scene& s) { pair(s, true, true); }

// ---- weak fingers drawing ----

void draw(Scene& s, double peakLo, double peakHi, double sigmaLo, double sigmaHi) {
  // One peak and one width for both strokes. By the limits in Scene::frame narrow and stylus
  // recordings are weak throughout, while a light one is weak only when its peak is under 250.
  const double peak = s.uniform(peakLo, peakHi), sigma = s.uniform(sigmaLo, sigmaHi);
  for (int stroke = 0; stroke < 2; ++stroke) {
    const Path p = anyPath(s, 1.5);
    const int frames = std::min(200, framesFor(p, s.uniform(0.05, 0.25)));
    const uint32_t t = s.newTrack();
    for (int i = 0; i < frames; ++i) s.frame({finger(t, p.at(static_cast<double>(i) / (frames - 1)), peak, sigma)});
    // Longer than the lift grace of 6 frames, so the first stroke's last place is gone from the
    // truth before the second stroke starts.
    s.empty(15);
  }
}

void lightDraw(Scene& s) { draw(s, 150, 400, 0.8, 1.0); }
void narrowDraw(Scene& s) { draw(s, 250, 400, 0.4, 0.6); }
void stylusDraw(Scene& s) { draw(s, 120, 250, 0.3, 0.4); }

// A light finger landing beside a firm one that rests: 200 .. 390 counts
// beside 800 .. 1200, 10.5 .. 28 mm apart.
void lightBesideFirm(Scene& s) {
  const Pt f = inside(s, 2);
  Pt l;
  if (!besides(s, {f}, 10.5, 28, 1, l)) l = {f.x < s.cols() / 2.0 ? f.x + 3 : f.x - 3, f.y};
  const double firm = s.uniform(800, 1200), light = s.uniform(200, 390);
  const uint32_t tf = s.newTrack(), tl = s.newTrack();
  // The firm finger is past its touch-down grace when the light one lands, so it must be reported
  // without a break through the landing.
  for (int i = 0; i < 30; ++i) s.frame({finger(tf, f, firm)});
  for (int i = 0; i < 90; ++i) s.frame({finger(tf, f, firm), finger(tl, l, light)});
}

// ---- edges ----

// A finger resting near an outer line or a corner, from 0.7 line inside it
// to 0.5 line beyond, then sliding along that edge.
void edges(Scene& s) {
  const int side = s.integer(0, 4);         // left, top, right, bottom, a corner
  // The truth keeps this place even beyond the outer line, where the panel sees only part of the
  // finger.
  const double out = s.uniform(-0.7, 0.5);  // lines beyond the outer line (negative: inside)
  const double W = s.cols() - 1, H = s.rows() - 1;
  Pt a, b;
  switch (side) {
    case 0: a = {-out, s.uniform(2, H - 2)}, b = {-out, s.uniform(2, H - 2)}; break;
    case 1: a = {s.uniform(2, W - 2), -out}, b = {s.uniform(2, W - 2), -out}; break;
    case 2: a = {W + out, s.uniform(2, H - 2)}, b = {W + out, s.uniform(2, H - 2)}; break;
    case 3: a = {s.uniform(2, W - 2), H + out}, b = {s.uniform(2, W - 2), H + out}; break;
    default: {
      const bool right = s.chance(0.5), bottom = s.chance(0.5);
      a = {right ? W + out : -out, bottom ? H + out : -out};
      // From the corner the finger slides along the column direction to 3 lines inside. Starting
      // 0.5 beyond, that is 3.5 lines, or about 35 frames at 0.1 line a frame.
      b = {a.x, bottom ? H - 3 : 3};
    }
  }
  const uint32_t t = s.newTrack();
  for (int i = 0; i < 60; ++i) s.frame({finger(t, a)});
  const int frames = std::clamp(static_cast<int>(dist(a, b) / 0.1), 20, 160);
  for (int i = 0; i < frames; ++i) {
    const double u = static_cast<double>(i) / (frames - 1);
    s.frame({finger(t, {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u})});
  }
}

// ---- motions ----

void creep(Scene& s) {
  const double speed = s.uniform(0.005, 0.02), ang = s.uniform(0, 2 * kPi);
  constexpr int kRest = 30, kMove = 240;
  const double reach = speed * kMove;
  // The whole way is added to the margin, so every direction fits. At 0.02 line a frame the way is
  // 4.8 lines and the margin 6.3, which on 16 rows leaves 6.3 to 8.7 for y.
  Pt a = inside(s, 1.5 + reach);
  if (!onPanel(s, a, 1.5)) a = inside(s, 1.5);
  const uint32_t t = s.newTrack();
  for (int i = 0; i < kRest + kMove; ++i) {
    const double d = speed * std::max(0, i - kRest);
    s.frame({finger(t, {a.x + d * std::cos(ang), a.y + d * std::sin(ang)})});
  }
}

void flick(Scene& s) {
  for (int k = 0; k < 4; ++k) {
    const double speed = s.uniform(0.5, 1.5);
    const int frames = s.integer(6, 12);
    const double reach = speed * frames;
    Pt a = inside(s, 1.5), b = a;
    bool fits = false;
    // Start and direction are drawn again together, since a reach of up to 18 lines may not fit
    // from a given start in any direction.
    for (int attempt = 0; attempt < 32 && !fits; ++attempt) {
      if (attempt > 0) a = inside(s, 1.5);
      const double ang = s.uniform(0, 2 * kPi);
      b = {a.x + reach * std::cos(ang), a.y + reach * std::sin(ang)};
      fits = onPanel(s, b, 1);
    }
    // No flick of that reach fits from any start tried: the last one ends
    // where it meets the margin, not off the panel (where a finger held
    // would be one the panel cannot see).
    if (!fits) b = {std::clamp(b.x, 1.0, s.cols() - 2.0), std::clamp(b.y, 1.0, s.rows() - 2.0)};
    const uint32_t t = s.newTrack();
    // More than the touch-down grace, so the finger is already held when it starts to move and the
    // fast frames count in full.
    for (int i = 0; i < 10; ++i) s.frame({finger(t, a)});
    for (int i = 1; i <= frames; ++i) {
      const double u = static_cast<double>(i) / frames;
      const Pt p{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u};
      s.frame({finger(t, onPanel(s, p, 0) ? p : b)});
    }
    s.empty(s.integer(15, 30));
  }
}

void taps(Scene& s) {
  for (int k = 0; k < 8; ++k) {
    const Pt p = inside(s, 1.5);
    const uint32_t t = s.newTrack();
    const int down = s.integer(3, 12);
    for (int i = 0; i < down; ++i) s.frame({finger(t, p)});
    // At least 10 empty frames, more than the lift grace, so each tap's finger is out of the truth
    // before the next lands.
    s.empty(s.integer(10, 30));
  }
}

void tapAfterRest(Scene& s) {
  for (int k = 0; k < 2; ++k) {
    s.empty(s.integer(180, 360));
    const Pt p = inside(s, 1.5);
    const uint32_t t = s.newTrack();
    const int down = s.integer(6, 12);
    for (int i = 0; i < down; ++i) s.frame({finger(t, p)});
  }
}

// A resting finger of the last noise rules' range: 200 .. 600 counts,
// sigma 0.7 .. 1.0, on or between the lines.
void restingJitter(Scene& s) {
  const Pt p = inside(s, 2);
  const double peak = s.uniform(200, 600), sigma = s.uniform(0.7, 1.0);
  const uint32_t t = s.newTrack();
  for (int i = 0; i < 150; ++i) s.frame({finger(t, p, peak, sigma)});
}

void noisyDrag(Scene& s) {
  // Set after the constructor has rendered the lead-in, so those first frames still have the
  // default noise of 3 counts; the frames of the drag and the lead-out have this one.
  s.noiseSigma = s.uniform(8, 25);
  const Path p = anyPath(s, 2);
  const int frames = std::min(240, framesFor(p, s.uniform(0.05, 0.3)));
  const uint32_t t = s.newTrack();
  for (int i = 0; i < frames; ++i) s.frame({finger(t, p.at(static_cast<double>(i) / (frames - 1)))});
}

void drag(Scene& s) {
  const Path p = anyPath(s, 1.5);
  const int frames = std::min(240, framesFor(p, s.uniform(0.05, 0.3)));
  const uint32_t t = s.newTrack();
  for (int i = 0; i < frames; ++i) s.frame({finger(t, p.at(static_cast<double>(i) / (frames - 1)))});
}

// The name is the key for findCategory and also part of the seed, so renaming an entry gives it
// new recordings, while moving it within the table does not.
const Category kCategories[] = {
    {"drag", "one default finger drawing lines, circles and zigzags (the control)", drag},
    {"spike-once", "a spike of 1.5-3x the finger for one frame, 5-12 mm beside a resting finger, every 32 frames",
     spikeOnce},
    {"spikes-2-resting", "one spike a frame (1-3x) 5-20 mm beside two resting fingers, 2.5 s", spikesTwoResting},
    {"spikes-drag", "1-5 spikes a frame (1-3x) 5-20 mm beside two fingers dragged together", spikesDrag},
    {"lines-still", "one or two whole lines of 40-80 counts (sign each frame), still, on or off the finger's lines",
     linesStill},
    {"lines-moving", "one or two whole lines of 40-80 counts stepping across the panel", linesMoving},
    {"lines-strong", "one or two whole lines of 80-120 counts, still or moving", linesStrong},
    {"hover-weak", "a hover of 60-100 counts, sigma 1.5-2.5, 8-20 mm from a firm finger, still or circling", hoverWeak},
    {"hover-strong", "a hover of 100-150 counts, sigma 1.5-2.5, 8-20 mm from a firm finger", hoverStrong},
    {"hover-pull", "a hover of 60-90 counts 11-13 mm from a resting firm finger", hoverPull},
    {"streak-3to5", "a streak of 3-5 samples sweeping across the panel beside a finger", streakShort},
    {"streak-6to7", "a streak of 6-7 samples sweeping across the panel beside a finger", streakLong},
    {"wet-patch", "a finger dragged through a still patch of -150..+80 counts", wetPatch},
    {"negative-region", "a resting finger of 150-400 counts beside a region of -50..-150 counts 10-14 lines across",
     negativeRegion},
    {"drift-30", "sixty taps on a baseline drifting 0-30 counts/s, noise 3-10", drift30},
    {"drift-45", "sixty taps on a baseline drifting 30-45 counts/s, noise 10-15", drift45},
    {"drift-60", "sixty taps on a baseline drifting 45-60 counts/s, noise 15-20", drift60},
    {"pair-axis", "two fingers 8-15 mm apart along an axis, held 1 s, then moved together", pairAxis},
    {"pair-diagonal", "two fingers 8-15 mm apart on a diagonal, held 1 s, then moved together", pairDiagonal},
    {"pair-8mm-diagonal", "two fingers 8 mm apart on a diagonal of 40-50 degrees, held 1 s, then moved together",
     pair8mmDiagonal},
    {"light-draw", "a light finger of 150-400 counts drawing lines, circles and zigzags", lightDraw},
    {"narrow-draw", "a narrow finger (sigma 0.4-0.6, 250-400 counts) drawing", narrowDraw},
    {"stylus-draw", "a stylus tip (sigma 0.3-0.4, 120-250 counts) drawing", stylusDraw},
    {"light-beside-firm", "a light finger of 200-390 counts landing 10.5-28 mm beside a firm one of 800-1200",
     lightBesideFirm},
    {"edges", "a finger 0.7 line inside to 0.5 line beyond an outer line or corner, resting then sliding along it",
     edges},
    {"creep", "a finger creeping at 0.005-0.02 line a frame (2.4-9.6 mm/s) after a rest", creep},
    {"flick", "four flicks of 0.5-1.5 lines a frame for 6-12 frames", flick},
    {"taps", "eight taps of 3-12 frames", taps},
    {"tap-after-rest", "a tap after 1.5-3 s of an untouched panel, twice", tapAfterRest},
    {"resting-jitter", "a resting finger of 200-600 counts, sigma 0.7-1.0", restingJitter},
    {"noisy-drag", "a default finger drawing in noise of sigma 8-25", noisyDrag},
};

}  // namespace

bool inHalf(Half h, uint32_t seed) {
  if (h == Half::All) return seed < 2 * kSeedsPerHalf;
  // With 4 seeds a half, 0 to 3 are Tune and 4 to 7 Report. The second test is needed for Report,
  // where the first one alone would accept 8 and above.
  return (seed < kSeedsPerHalf) == (h == Half::Tune) && seed < 2 * kSeedsPerHalf;
}

// Category, panel name and seed are combined, so the same seed number draws different values on
// each panel and in each category. The panel and the case are held by reference and must outlive
// the scene.
Scene::Scene(const PanelSize& p, const std::string& category, uint32_t seed, Case& out)
    : panel_(p), out_(out), state_(hashOf(category) ^ (static_cast<uint64_t>(seed) << 32) ^ hashOf(p.name)) {
  // Clears what an earlier use of the same Case left behind, as frame() appends and takes its
  // timestamps from the number of frames already there.
  out_.rec = touchreplay::Recording{};
  out_.rec.numTx = static_cast<uint16_t>(p.tx);
  out_.rec.numRx = static_cast<uint16_t>(p.rx);
  out_.rec.numBackground = 1;
  out_.rec.reportRateHz = kRateHz;
  out_.truth.clear();
  raw_.resize(out_.rec.frameSamples());
  empty(kLeadIn);
}

double Scene::uniform(double lo, double hi) {
  // The upper 53 bits fill a double's mantissa exactly and give a fraction from 0 up to but not
  // including 1.
  return lo + (hi - lo) * static_cast<double>(splitmix(state_) >> 11) * 0x1.0p-53;
}

int Scene::integer(int lo, int hi) {
  // hi must not be below lo: with hi = lo - 1 the divisor would be 0.
  return lo + static_cast<int>(splitmix(state_) % static_cast<uint64_t>(hi - lo + 1));
}

bool Scene::chance(double p) { return uniform(0, 1) < p; }

void Scene::frame(const std::vector<Finger>& fingers, const std::vector<SynthBlob>& other) {
  std::vector<SynthBlob> blobs;
  std::vector<TrueFinger> truth;
  // Points into out_.truth, so it must not be used after the push_back at the end, which may move
  // the lists.
  const std::vector<TrueFinger>* prev = out_.truth.empty() ? nullptr : &out_.truth.back();
  for (const Finger& f : fingers) {
    blobs.push_back(f.blob);
    TrueFinger t;
    t.track = f.track;
    t.x = f.blob.x;
    t.y = f.blob.y;
    // One limit is enough: a finger of 300 counts with sigma 0.5 is weak, and so is one of 200
    // counts with sigma 0.9. Losses of these are counted apart from those of firm fingers.
    t.weak = f.blob.peak < 250 || std::min(f.blob.sigmaX, f.blob.sigmaY) < 0.7;
    // Exact comparison works because a resting finger gets the same coordinates each frame. A
    // finger's first frame finds no such track before it and is not still.
    if (prev != nullptr)
      for (const TrueFinger& p : *prev) t.still = t.still || (p.track == t.track && p.x == t.x && p.y == t.y);
    truth.push_back(t);
  }
  blobs.insert(blobs.end(), other.begin(), other.end());
  SynthNoise noise;
  noise.sigma = noiseSigma;
  // One draw per frame even without fingers, so the noise differs from frame to frame, and a
  // changed number of empty frames changes all later draws too.
  noise.seed = static_cast<uint32_t>(splitmix(state_));
  noise.offset = driftOffset;
  noise.slopeX = driftSlopeX;
  noise.slopeY = driftSlopeY;
  const SynthPanel sp{panel_.tx, panel_.rx, 1};
  raw_ = synth_raw(sp, blobs, noise, kBaseline);
  // Computed from the frame count rather than by adding a rounded period, so the error does not
  // build up: frame 1 is at 8333 microseconds and frame 3 at exactly 25000. The 64-bit product is
  // needed, as 32 bits would overflow from frame 4295.
  const uint64_t t = static_cast<uint64_t>(out_.rec.frameCount()) * 1000000u / kRateHz;
  out_.rec.append(t, raw_);
  out_.truth.push_back(std::move(truth));
}

void Scene::empty(int n) {
  for (int i = 0; i < n; ++i) frame({});
}

void Scene::finish() {
  empty(kLeadOut);
  // Where each track starts and ends.
  std::map<uint32_t, std::pair<size_t, size_t>> span;
  // All spans are found before any lift grace is written; otherwise the added entries would count
  // as part of a finger's life and lengthen it. For the same reason a second call would give wrong
  // ends.
  for (size_t f = 0; f < out_.truth.size(); ++f)
    for (const TrueFinger& t : out_.truth[f]) {
      auto [it, fresh] = span.try_emplace(t.track, f, f);
      if (!fresh) it->second.second = f;
    }
  for (const auto& [track, se] : span) {
    const auto [first, last] = se;
    // The grace ends with the finger's life. A tap of 3 frames is Landing in all of them and never
    // has to be reported, while one of 12 is Held in its last 8.
    for (size_t f = first; f < std::min(first + kDownGraceFrames, last + 1); ++f)
      for (TrueFinger& t : out_.truth[f])
        if (t.track == track) t.state = FingerState::Landing;
    TrueFinger gone{};
    for (const TrueFinger& t : out_.truth[last])
      if (t.track == track) gone = t;
    // A copy of the finger's last entry, weak flag included, goes into the frames after its lift.
    // These may also hold other fingers, whose entries stay as they are.
    gone.state = FingerState::Lifted;
    gone.still = false;
    for (size_t f = last + 1; f < std::min(last + 1 + kUpGraceFrames, out_.truth.size()); ++f)
      out_.truth[f].push_back(gone);
  }
}

std::span<const Category> categories() { return kCategories; }

// The result points into the static table and stays valid for the whole run; an unknown name gives
// null.
const Category* findCategory(const std::string& name) {
  for (const Category& c : kCategories)
    if (name == c.name) return &c;
  return nullptr;
}

void makeCase(const Category& c, const PanelSize& p, uint32_t seed, Case& out) {
  out.category = c.name;
  // Only the address is kept, so the panel must outlive the case, as the entries of kPanels do.
  out.panel = &p;
  out.seed = seed;
  // The constructor already writes the lead-in into out, make adds the category's frames, and
  // finish() must come last because it needs the complete life of each finger to set the states.
  Scene s(p, c.name, seed, out);
  c.make(s);
  s.finish();
}

}  // namespace touchmatrix
