// Close fingers on the reference panel (4 mm pitch): two fingers 8 to 9 mm
// wide at half height whose centres are 10 mm or more apart are two touches
// with stable identifiers, placed at once, moving together, approaching and
// separating; one large finger or a flat thumb is never two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "road_rig.h"

namespace {

constexpr double kPeak = 800.0;
constexpr double kPitchMm = 4.0;

double sigma_of_width(double fwhmMm) { return fwhmMm / kPitchMm / 2.3548; }

// How the pair lies: side by side along the Rx lines (x), along the Tx lines
// (y), or on the diagonal between them.
enum class Dir { AlongX, AlongY, Diagonal };

struct Pair {
  double widthMm;  // at half height
  double sepMm;    // between the centres
  Dir dir;
  double phase;  // sub-pitch offset of the pair's centre, in pitches
};

std::string name_of(const Pair& p) {
  char s[64];
  const char* dir = p.dir == Dir::AlongX ? "AlongX" : (p.dir == Dir::AlongY ? "AlongY" : "Diagonal");
  std::snprintf(s, sizeof(s), "W%.1fmm_Sep%.0fmm_%s_Phase%02d", p.widthMm, p.sepMm, dir,
                static_cast<int>(p.phase * 100));
  std::string out(s);
  std::replace(out.begin(), out.end(), '.', 'p');
  return out;
}

void PrintTo(const Pair& p, std::ostream* os) { *os << name_of(p); }

std::vector<SynthBlob> pair_at(const Pair& p, double cx, double cy, double sepMm) {
  const double h = sepMm / kPitchMm / 2.0;
  const double s = sigma_of_width(p.widthMm);
  if (p.dir == Dir::AlongY) return {synth_finger(cx, cy - h, kPeak, s), synth_finger(cx, cy + h, kPeak, s)};
  if (p.dir == Dir::AlongX) return {synth_finger(cx - h, cy, kPeak, s), synth_finger(cx + h, cy, kPeak, s)};
  const double d = h / std::sqrt(2.0);
  return {synth_finger(cx - d, cy - d, kPeak, s), synth_finger(cx + d, cy + d, kPeak, s)};
}

// Two points, each near one of the fingers; the ids of the pair, low first.
// Close fingers pull each other's centroid in, by up to a quarter of their
// distance.
// maxErrorPx > 0 takes the place of that allowance.
void expect_pair(const RoadFrame& f, const std::vector<SynthBlob>& truth, int frame, std::pair<int, int>* ids,
                 double maxErrorPx = 0) {
  ASSERT_EQ(f.points.size(), 2u) << "frame " << frame;
  if (maxErrorPx <= 0)
    maxErrorPx = std::hypot(truth[1].x - truth[0].x, truth[1].y - truth[0].y) * kPixelsPerSensor / 4.0;
  for (const SynthBlob& b : truth) {
    double best = 1e9;
    for (const auto& p : f.points)
      best = std::min(best, std::hypot(p.x - sensor_to_pixel(b.x), p.y - sensor_to_pixel(b.y)));
    EXPECT_LT(best, maxErrorPx) << "frame " << frame << ": no point near the finger at " << b.x << "," << b.y;
  }
  *ids = {std::min(f.points[0].id, f.points[1].id), std::max(f.points[0].id, f.points[1].id)};
}

class CloseFingers : public ::testing::TestWithParam<Pair> {};

TEST_P(CloseFingers, PlacedTogetherTheyAreTwoTouchesWithStableIds) {
  const Pair p = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  std::pair<int, int> first{-1, -1};
  for (int i = 0; i < 40; ++i) {
    // Resting, then moving together across a pitch.
    const double drift = i < 20 ? 0.0 : 0.05 * (i - 20);
    const std::vector<SynthBlob> truth = pair_at(p, 12.0 + p.phase + drift, 7.0 + p.phase + drift * 0.5, p.sepMm);
    std::pair<int, int> ids;
    expect_pair(road.step(truth), truth, i, &ids);
    if (HasFatalFailure()) return;
    if (i == 0) first = ids;
    EXPECT_EQ(ids, first) << "frame " << i;
  }
}

TEST_P(CloseFingers, ApproachingAndSeparatingTheyKeepTheirIds) {
  const Pair p = GetParam();
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  const double far = 24.0;
  std::pair<int, int> first{-1, -1};
  int frame = 0;
  const auto at = [&](double sepMm) {
    const std::vector<SynthBlob> truth = pair_at(p, 12.0 + p.phase, 7.0 + p.phase, sepMm);
    std::pair<int, int> ids;
    expect_pair(road.step(truth), truth, frame, &ids);
    if (frame == 0) first = ids;
    EXPECT_EQ(ids, first) << "frame " << frame << " at " << sepMm << " mm";
    ++frame;
  };
  for (int i = 0; i <= 20 && !HasFatalFailure(); ++i) at(far - (far - p.sepMm) * i / 20);
  for (int i = 0; i < 10 && !HasFatalFailure(); ++i) at(p.sepMm);
  for (int i = 0; i <= 20 && !HasFatalFailure(); ++i) at(p.sepMm + (far - p.sepMm) * i / 20);
}

// Widths of 8 to 9 mm, 10 to 13 mm apart, along either axis and on the
// diagonal, at three phases against the lines. For 9 mm fingers 10 mm apart
// side by side along an axis, sampled at a 4 mm pitch, the dip can be as
// shallow as 5 % of the peak, less than one of the 16 level steps, so in
// some positions only the blob's shape shows two.
std::vector<Pair> pairs() {
  std::vector<Pair> out;
  for (const Dir dir : {Dir::AlongX, Dir::AlongY, Dir::Diagonal}) {
    for (const double phase : {0.0, 0.25, 0.5}) {
      for (const double sep : {10.0, 11.0, 12.0, 13.0}) {
        for (const double width : {8.0, 8.5, 9.0}) {
          out.push_back({width, sep, dir, phase});
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, CloseFingers, ::testing::ValuesIn(pairs()),
                         [](const ::testing::TestParamInfo<Pair>& i) { return name_of(i.param); });

struct Single {
  const char* name;
  SynthBlob blob;
  bool isTouch;  // a finger (reported), not a contact large enough to be rejected
};

void PrintTo(const Single& s, std::ostream* os) { *os << s.name; }

SynthBlob stretched(double sx, double sy) {
  SynthBlob b = synth_finger(10.0, 7.0, kPeak);
  b.sigmaX = sx;
  b.sigmaY = sy;
  return b;
}

class OneContact : public ::testing::TestWithParam<Single> {};

// One contact, resting and sliding, on a quiet and on a noisy panel, is one
// touch or none (a contact large enough is rejected as a palm), never two.
TEST_P(OneContact, IsNeverSplitIntoTwoTouches) {
  const Single s = GetParam();
  for (const double noise : {3.0, 15.0}) {
    SCOPED_TRACE("noise " + std::to_string(noise));
    Road road;
    ASSERT_TRUE(road.open()) << road.error();
    road.settle();
    road.noiseSigma = noise;
    int reported = 0;
    for (int i = 0; i < 60; ++i) {
      SynthBlob b = s.blob;
      b.x += i < 20 ? 0.0 : 0.12 * (i - 20);
      b.y += i < 20 ? 0.0 : 0.03 * (i - 20);
      const RoadFrame& f = road.step({b});
      EXPECT_LE(f.points.size(), 1u) << "frame " << i;
      reported += f.points.size() == 1 ? 1 : 0;
    }
    if (s.isTouch) {
      EXPECT_GT(reported, 40);
    }
  }
}

SynthBlob turned(double peak, double along, double across, double degrees) {
  return synth_elongated(10.0, 7.0, peak, along, across, degrees * 3.14159265358979 / 180.0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OneContact,
    ::testing::Values(Single{"WideFinger12mm", synth_finger(10.0, 7.0, kPeak, sigma_of_width(12.0)), true},
                      Single{"WideFinger16mm", synth_finger(10.0, 7.0, kPeak, sigma_of_width(16.0)), false},
                      Single{"FlatThumbRound", synth_palm(10.0, 7.0, 700, 1.6), true},
                      Single{"FlatThumbAlongX", stretched(1.8, 0.9), true},
                      Single{"FlatThumbAlongY", stretched(0.9, 1.8), true},
                      Single{"ThumbSideways", stretched(2.2, 1.0), false},
                      // As long as two fingers 8 mm apart, at a default finger's
                      // pressure: one contact all the same.
                      Single{"Thumb1p4x0p9AlongX", turned(300, 1.4, 0.9, 0), true},
                      Single{"Thumb1p4x0p9Diagonal", turned(300, 1.4, 0.9, 45), true},
                      Single{"Thumb1p4x0p9At30Degrees", turned(300, 1.4, 0.9, 30), true},
                      Single{"Thumb1p6x0p9At70Degrees", turned(300, 1.6, 0.9, 70), true},
                      Single{"Thumb1p4x1p1Firm", turned(kPeak, 1.4, 1.1, 20), true},
                      Single{"RoundFinger0p7", synth_finger(10.0, 7.0, 300, 0.7), true},
                      Single{"RoundFinger1p3", synth_finger(10.0, 7.0, 300, 1.3), true},
                      Single{"NarrowFinger", synth_finger(10.0, 7.0, 300, 0.5), false},
                      Single{"LightFinger", synth_finger(10.0, 7.0, 180, 0.9), false},
                      Single{"ThumbAtTheEdge", synth_elongated(0.4, 7.0, 300, 1.4, 0.9, 1.5708), false},
                      Single{"ThumbInTheCorner", synth_elongated(0.5, 0.5, 300, 1.4, 0.9, 0.7854), false}),
    [](const ::testing::TestParamInfo<Single>& i) { return std::string(i.param.name); });

// Two default fingers (300 counts, sigma 0.9 line) 8 to 9 mm apart, along
// an axis or on a slant, at sub-pitch offsets: one blob at every level in
// some frames, two caps of a sample in others. Held, then moved together,
// they are two touches in every frame, each within 1.5 mm of its finger,
// with the same identifiers throughout.
struct SideBySide {
  const char* name;
  double sepMm;
  double degrees;  // of the line joining them, from +x toward +y
  double ox, oy;   // sub-pitch offset of their middle
};

void PrintTo(const SideBySide& c, std::ostream* os) { *os << c.name; }

class FingersSideBySide : public ::testing::TestWithParam<SideBySide> {};

TEST_P(FingersSideBySide, HeldAndMovedTheyStayTwoTouchesWhereTheFingersAre) {
  const SideBySide c = GetParam();
  const double h = c.sepMm / kPitchMm / 2.0, a = c.degrees * 3.14159265358979 / 180.0;
  const double dx = h * std::cos(a), dy = h * std::sin(a);
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  std::pair<int, int> first{-1, -1};
  for (int i = 0; i < 80; ++i) {
    const double move = i < 40 ? 0.0 : 0.04 * (i - 40);
    const double cx = 13.0 + c.ox + move, cy = 7.0 + c.oy + 0.5 * move;
    const std::vector<SynthBlob> truth = {synth_finger(cx - dx, cy - dy, 300.0, 0.9),
                                          synth_finger(cx + dx, cy + dy, 300.0, 0.9)};
    std::pair<int, int> ids;
    ASSERT_NO_FATAL_FAILURE(expect_pair(road.step(truth), truth, i, &ids, 1.5 * kPixelsPerMm));
    if (i == 0) first = ids;
    EXPECT_EQ(ids, first) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FingersSideBySide,
                         ::testing::Values(SideBySide{"AlongX8mmOnLines", 8.0, 0, 0.0, 0.0},
                                           SideBySide{"AlongX8mmBetweenLines", 8.0, 0, 0.5, 0.3},
                                           SideBySide{"AlongY9mm", 9.0, 90, 0.2, 0.4},
                                           SideBySide{"Diagonal8mm", 8.0, 45, 0.1, 0.2},
                                           SideBySide{"Diagonal8mmTurned", 8.0, 135, 0.4, 0.0},
                                           SideBySide{"Slant8mmAt30Degrees", 8.0, 30, 0.3, 0.1},
                                           SideBySide{"Slant9mmAt60Degrees", 9.0, 60, 0.0, 0.5}),
                         [](const ::testing::TestParamInfo<SideBySide>& i) { return i.param.name; });

// A firm finger with something beside it that a finger's shape is not made
// of: a hover's broad hump, a spike flashing every other frame, a streak of
// samples. Held on a quiet panel, the finger is one touch and nothing else
// is one.
struct Beside {
  const char* name;
  std::vector<SynthBlob> other;
  bool flashing = false;  // only in the odd frames
};

void PrintTo(const Beside& c, std::ostream* os) { *os << c.name; }

class BesideAFinger : public ::testing::TestWithParam<Beside> {};

TEST_P(BesideAFinger, NothingButTheFingerIsATouch) {
  const Beside c = GetParam();
  const SynthBlob finger = synth_finger(10.3, 7.2, 300.0, 0.9);
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  for (int i = 0; i < 40; ++i) {
    std::vector<SynthBlob> blobs = {finger};
    if (!c.flashing || i % 2 == 1) blobs.insert(blobs.end(), c.other.begin(), c.other.end());
    const RoadFrame& f = road.step(blobs);
    if (i < 3) continue;
    ASSERT_EQ(f.points.size(), 1u) << "frame " << i;
    EXPECT_LT(std::hypot(f.points[0].x - sensor_to_pixel(finger.x), f.points[0].y - sensor_to_pixel(finger.y)),
              2.0 * kPixelsPerMm)
        << "frame " << i;
  }
}

SynthBlob hover(double x, double y, double peak, double sigma) { return synth_finger(x, y, peak, sigma); }

INSTANTIATE_TEST_SUITE_P(Table, BesideAFinger,
                         ::testing::Values(Beside{"Hover8mmAway", {hover(12.3, 7.2, 90, 2.2)}},
                                           Beside{"StrongHover8mmAway", {hover(11.7, 8.6, 150, 1.5)}},
                                           Beside{"StrongHoverAlongX", {hover(12.3, 7.2, 140, 1.6)}},
                                           Beside{"HoverOnTheDiagonal", {hover(11.7, 8.6, 80, 1.8)}},
                                           Beside{"SpikeOnTheFlank", {synth_spike(12, 7, 600)}, true},
                                           Beside{"SpikeOnTheDiagonal", {synth_spike(11, 8, 300)}, true},
                                           Beside{"StreakOfThreeSamples",
                                                  {synth_spike(13, 6, 250), synth_spike(13, 7, 250),
                                                   synth_spike(13, 8, 250)}}),
                         [](const ::testing::TestParamInfo<Beside>& i) { return std::string(i.param.name); });

// Two default fingers (300 counts, sigma 0.9 line) 8 mm apart on a diagonal
// whose peaks fall on diagonally adjacent crossings: the two cross samples
// lie a quarter below the peaks, and each finger's outer flank keeps the
// ring around their square near the saddle. Held on noise of sigma 3 they
// are two touches in every frame, with the same identifiers throughout.
struct DiagonalPair8mm {
  const char* name;
  double ax, ay;  // the first finger's centre, sensor units
  bool turned;    // towards -x instead of +x
};

void PrintTo(const DiagonalPair8mm& c, std::ostream* os) { *os << c.name; }

class DiagonalPairs8mm : public ::testing::TestWithParam<DiagonalPair8mm> {};

TEST_P(DiagonalPairs8mm, HeldTheyStayTwoTouchesWithTheirIds) {
  const DiagonalPair8mm c = GetParam();
  const double d = 8.0 / kPitchMm / std::sqrt(2.0);
  const std::vector<SynthBlob> truth = {synth_finger(c.ax, c.ay, 300.0, 0.9),
                                        synth_finger(c.ax + (c.turned ? -d : d), c.ay + d, 300.0, 0.9)};
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  std::pair<int, int> first{-1, -1};
  for (int i = 0; i < 60; ++i) {
    const RoadFrame& f = road.step(truth);
    ASSERT_EQ(f.points.size(), 2u) << "frame " << i;
    // Each finger has a point within 3 mm (the centroids of so close a pair
    // sit on the peak samples).
    for (const SynthBlob& b : truth) {
      double best = 1e9;
      for (const auto& p : f.points)
        best = std::min(best, std::hypot(p.x - sensor_to_pixel(b.x), p.y - sensor_to_pixel(b.y)));
      EXPECT_LT(best, 0.75 * kPixelsPerSensor)
          << "frame " << i << ": no point near the finger at " << b.x << "," << b.y;
    }
    const std::pair<int, int> ids{std::min(f.points[0].id, f.points[1].id), std::max(f.points[0].id, f.points[1].id)};
    if (i == 0) first = ids;
    EXPECT_EQ(ids, first) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DiagonalPairs8mm,
                         ::testing::Values(DiagonalPair8mm{"OnACrossing", 10.0, 6.0, false},
                                           DiagonalPair8mm{"OnACrossingTurned", 14.0, 6.0, true},
                                           DiagonalPair8mm{"SecondOnACrossing", 8.59, 5.59, false},
                                           DiagonalPair8mm{"OffACrossing", 10.08, 6.05, false}),
                         [](const ::testing::TestParamInfo<DiagonalPair8mm>& i) { return i.param.name; });

// A firm finger beside a lighter one, 8 mm apart on a diagonal, their peaks
// on diagonally adjacent crossings: the pair is lopsided along the line
// joining them, as no one contact is, and stays two touches.
struct UnequalPair {
  const char* name;
  double sigma;        // lines
  double firm, light;  // peaks, counts
  double angle;        // of the line joining them, radians
};

void PrintTo(const UnequalPair& c, std::ostream* os) { *os << c.name; }

class UnequalDiagonalPairs8mm : public ::testing::TestWithParam<UnequalPair> {};

TEST_P(UnequalDiagonalPairs8mm, HeldTheyStayTwoTouches) {
  const UnequalPair c = GetParam();
  const double h = 4.0 / kPitchMm;
  const double cx = 7.3, cy = 9.6, dx = h * std::cos(c.angle), dy = h * std::sin(c.angle);
  const std::vector<SynthBlob> truth = {synth_finger(cx - dx, cy - dy, c.firm, c.sigma),
                                        synth_finger(cx + dx, cy + dy, c.light, c.sigma)};
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  for (int i = 0; i < 60; ++i) {
    const RoadFrame& f = road.step(truth);
    // The first frames may show the light one late.
    if (i < 5) continue;
    ASSERT_EQ(f.points.size(), 2u) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UnequalDiagonalPairs8mm,
                         ::testing::Values(UnequalPair{"Narrow1000And450", 0.7, 1000, 450, 0.61},
                                           UnequalPair{"Default1000And700", 0.9, 1000, 700, 0.61},
                                           UnequalPair{"Narrow400And280", 0.8, 400, 280, 0.7}),
                         [](const ::testing::TestParamInfo<UnequalPair>& i) { return i.param.name; });

}  // namespace
