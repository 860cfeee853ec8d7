// The length check's windows: which reference lengths let most drawings of a
// symbol through, and the lengths both generators give per speed band.
#include <algorithm>
#include <cstdio>

#include "ARCClassifiers.h"
#include "models.h"
#include "strokes.h"

namespace strokes {

// Finds the reference lengths whose windows let the most drawings through, and reports how the
// lengths of both generators spread over the speed bands. measureLengths() draws, collects and
// measures; lengthReportText() turns its report into text and runs the window searches on the way.
// A search sums weights in a Cumulative, tries the references of referenceGrid(), lets choose()
// settle ties and recounts the winner with the engine's own test. A length of 0 marks a drawing
// that gave no usable single stroke: the searches skip it, but the shares still count it as not
// passing. Band limits belong to the slower band, so 0.5 s is medium.
int speedBandOf(double seconds) { return seconds < 0.5 ? 0 : (seconds < 1.0 ? 1 : 2); }

bool withinLengthWindow(double length, double reference, int pct) {
  // Both values are narrowed to float before the engine's function compares them, so a length
  // right at an edge may fall differently than in double arithmetic.
  return LengthWithinPercent(static_cast<float>(length), static_cast<float>(reference), pct) != 0;
}

namespace {

// Weight of the lengths within [lo, hi], by sorted lengths and the running
// sums of their weights.
struct Cumulative {
  std::vector<double> lengths, sums;  // sums[i]: weight of lengths[0 .. i)
  // Weights go by index, so w is either empty or at least as long as l.
  Cumulative(const std::vector<double>& l, const std::vector<double>& w) {
    std::vector<std::pair<double, double>> v;
    for (size_t i = 0; i < l.size(); ++i) {
      // Zero lengths stand for dropped drawings. They are left out of the total too, so they do
      // not affect which window wins.
      if (l[i] > 0.0) v.push_back({l[i], w.empty() ? 1.0 : w[i]});
    }
    std::sort(v.begin(), v.end());
    // The leading 0 makes sums one longer than lengths, so a range starting at the first length
    // needs no special case. Lengths 1, 2, 3 of weight 1 give sums 0, 1, 2, 3, and within(1.5, 3)
    // is sums[3] - sums[1] = 2.
    sums.push_back(0.0);
    for (const auto& [len, wt] : v) {
      lengths.push_back(len);
      sums.push_back(sums.back() + wt);
    }
  }
  double total() const { return sums.back(); }
  double within(double lo, double hi) const {
    // Both ends are inclusive: lower_bound keeps a length equal to lo, upper_bound one equal to
    // hi.
    const size_t a = static_cast<size_t>(std::lower_bound(lengths.begin(), lengths.end(), lo) - lengths.begin());
    const size_t b = static_cast<size_t>(std::upper_bound(lengths.begin(), lengths.end(), hi) - lengths.begin());
    return b > a ? sums[b] - sums[a] : 0.0;
  }
  // Held by either of two windows [lo1, hi1], [lo2, hi2] with lo1 <= lo2.
  double either(double lo1, double hi1, double lo2, double hi2) const {
    // Overlapping windows are merged so that lengths in both count once: [2, 3] and [2.5, 3.75]
    // are summed as [2, 3.75].
    if (lo2 <= hi1) return within(lo1, std::max(hi1, hi2));
    return within(lo1, hi1) + within(lo2, hi2);
  }
};

// References from the shortest length's window to the longest's, 0.25 %
// apart.
std::vector<double> referenceGrid(const Cumulative& c, int pct) {
  std::vector<double> g;
  // Needs at least one length and a pct below 100. The first reference has the shortest length at
  // its upper edge, the last has the longest at its lower edge: lengths 2 to 4 at 20 % give 1.67
  // to 5.
  const double from = c.lengths.front() / (1.0 + pct / 100.0);
  const double to = c.lengths.back() / (1.0 - pct / 100.0);
  // The step is a factor because a window's width grows with its reference. The range 1.67 to 5
  // takes about 440 steps.
  for (double r = from; r <= to; r *= 1.0025) g.push_back(r);
  return g;
}

// Of candidates (share held, share held by windows a fifth narrower), those
// that hold the most, then the most with the narrower windows (a margin for
// drawings a little longer or shorter than these), then the middle one.
template <typename Cand>
const Cand& choose(const std::vector<Cand>& cands) {
  // Needs at least one candidate, and returns a reference into cands. The 1e-9 slack treats shares
  // as equal when they differ only by rounding of the sums.
  double most = -1.0;
  for (const Cand& c : cands) most = std::max(most, c.own);
  double mostNarrow = -1.0;
  for (const Cand& c : cands) {
    if (c.own >= most - 1e-9) mostNarrow = std::max(mostNarrow, c.narrow);
  }
  std::vector<size_t> tied;
  for (size_t i = 0; i < cands.size(); ++i) {
    if (cands[i].own >= most - 1e-9 && cands[i].narrow >= mostNarrow - 1e-9) tied.push_back(i);
  }
  // The middle is by position, so callers list candidates in order of reference; of an even number
  // the later one is taken. With own 0.9, 0.9, 0.9, 0.8 and narrow 0.7, 0.8, 0.8, 0.9 the second
  // and third tie and the third wins.
  return cands[tied[tied.size() / 2]];
}

double heldExactly(const std::vector<double>& lengths, const std::vector<double>& weights, double r1, double r2,
                   int pct) {
  double held = 0.0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    // The search computes window edges in double; this recount uses the engine's test, so the
    // reported figure follows the real check. A length inside both windows counts once, and
    // passing the same reference twice measures a single window.
    const bool in = withinLengthWindow(lengths[i], r1, pct) || withinLengthWindow(lengths[i], r2, pct);
    held += in ? (weights.empty() ? 1.0 : weights[i]) : 0.0;
  }
  return held;
}

}  // namespace

LengthWindow bestLengthWindow(const std::vector<double>& lengths, const std::vector<double>& weights, int pct) {
  const Cumulative own(lengths, weights);
  // With no usable length there is no grid to search, and reference 0 tells the caller so.
  if (own.lengths.empty()) return {0.0, 0.0};
  const double k = pct / 100.0;
  // At 20 % the narrower window is 16 %: around 2.5 it spans 2.1 to 2.9 instead of 2.0 to 3.0.
  const double n = 0.8 * k;
  struct Cand {
    double r, own, narrow;
  };
  std::vector<Cand> cands;
  for (double r : referenceGrid(own, pct)) {
    cands.push_back({r, own.within(r * (1.0 - k), r * (1.0 + k)) / own.total(),
                     own.within(r * (1.0 - n), r * (1.0 + n)) / own.total()});
  }
  const Cand& c = choose(cands);
  // The result is a weight, not a share. Without weights it is a plain count, which the report
  // divides by the number of drawings.
  return {c.r, heldExactly(lengths, weights, c.r, c.r, pct)};
}

LengthWindows bestTwoLengthWindows(const std::vector<double>& lengths, const std::vector<double>& weights, int pct) {
  const Cumulative own(lengths, weights);
  if (own.lengths.empty()) return {{0.0, 0.0}, {0.0, 0.0}, 0.0};
  const double k = pct / 100.0;
  const double n = 0.8 * k;
  const std::vector<double> grid = referenceGrid(own, pct);
  struct Cand {
    double shorter, longer, own, narrow;
  };
  std::vector<Cand> cands;
  for (size_t a = 0; a < grid.size(); ++a) {
    // Starting at b = a keeps the first reference the smaller one, as either() requires, and lets
    // a single window compete as a pair of equals. The number of pairs grows with the square of
    // the grid: 440 references make some 97,000.
    for (size_t b = a; b < grid.size(); ++b) {
      const double lo1 = grid[a] * (1.0 - k), hi1 = grid[a] * (1.0 + k);
      const double lo2 = grid[b] * (1.0 - k), hi2 = grid[b] * (1.0 + k);
      cands.push_back({grid[a], grid[b], own.either(lo1, hi1, lo2, hi2) / own.total(),
                       own.either(grid[a] * (1.0 - n), grid[a] * (1.0 + n), grid[b] * (1.0 - n), grid[b] * (1.0 + n)) /
                           own.total()});
    }
  }
  const Cand& c = choose(cands);
  // Where the two windows overlap, their own figures add up to more than the last one, which
  // counts shared lengths once.
  LengthWindows w{{c.longer, heldExactly(lengths, weights, c.longer, c.longer, pct)},
                  {c.shorter, heldExactly(lengths, weights, c.shorter, c.shorter, pct)},
                  heldExactly(lengths, weights, c.shorter, c.longer, pct)};
  return w;
}

namespace {

// The length of a drawing as the recognizer measures it after the engine's
// collector; 0 when the collector drops it or it is not one stroke.
double collectedLength(const Drawing& raw, const RoadConfig& rc) {
  const CollectResult c = collectDrawing(raw, rc);
  if (!c.ok || c.doubleTap || c.drawing.size() != 1) return 0.0;
  return normalisedLength(c.drawing[0]);
}

}  // namespace

// The order matters: measureLengths() takes only the first model for the two circles. No list is
// longer than two, the room lengthReportText() has for reference lengths.
std::vector<int> peopleSymbolModels(PeopleShape s) {
  switch (s) {
    case PeopleShape::C: return {0};
    case PeopleShape::E: return {1};
    case PeopleShape::M: return {2, 3};
    case PeopleShape::S: return {4};
    case PeopleShape::Z: return {5};
    case PeopleShape::V: return {6, 9};
    case PeopleShape::Circle: return {7, 10};
    case PeopleShape::CircleClockwise: return {10, 7};
    case PeopleShape::W: return {8, 11};
    default: return {};
  }
}

LengthReport measureLengths(uint64_t trainSeed, uint64_t evalSeed, int samplesPerBand) {
  LengthReport r{};
  r.samples = samplesPerBand;
  const RoadConfig& rc = referenceRoadConfig();
  // Held until the function returns, so that normalisedLength() does not have to set up its own
  // for each drawing.
  const WorkingMemory wm;
  const TemplateParams p = calibrateTemplates(trainSeed);
  for (int k = 0; k < kNumPeopleSymbols; ++k) {
    const std::vector<int> sm = peopleSymbolModels(static_cast<PeopleShape>(k));
    // Training generator: its durations span all bands; drawn until each band
    // is full, the symbol's templates in turn.
    Rng rng(trainSeed * 0x9E3779B97F4A7C15ull + 77u * static_cast<uint64_t>(k) + 5u);
    // The limit ends the loop even if some band hardly ever comes up, so a training band can hold
    // fewer than samplesPerBand lengths.
    for (int i = 0; i < 40 * samplesPerBand; ++i) {
      // Both ways round where the evaluation draws them so; a circle's
      // direction is a shape of its own.
      const bool oneWay =
          k == static_cast<int>(PeopleShape::Circle) || k == static_cast<int>(PeopleShape::CircleClockwise);
      // For V this alternates between models 6 and 9; for a circle the modulus is 1, which always
      // picks the first.
      const int m = sm[static_cast<size_t>(i) % (oneWay ? 1 : sm.size())];
      double seconds = 0.0;
      const Stroke s = synthRawStroke(trainingTemplateOf(m), p.shape[m], rng, &seconds);
      std::vector<double>& v = r.lengths[0][k][speedBandOf(seconds)];
      // Drawings for a band that is already full are thrown away before the slower collector step,
      // though they have advanced the generator. A dropped drawing is stored as 0 and fills a
      // place.
      if (static_cast<int>(v.size()) < samplesPerBand) v.push_back(collectedLength({s}, rc));
      bool full = true;
      for (int b = 0; b < kNumSpeedBands; ++b) full &= static_cast<int>(r.lengths[0][k][b].size()) >= samplesPerBand;
      if (full) break;
    }
    for (int b = 0; b < kNumSpeedBands; ++b) {
      // Each symbol and band has its own seed, so its drawings do not depend on how many the
      // others used.
      Rng erng(evalSeed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(k) * 131u + static_cast<uint64_t>(b) * 7u + 1u);
      for (int i = 0; i < samplesPerBand; ++i) {
        r.lengths[1][k][b].push_back(
            collectedLength(drawLikePeople(static_cast<PeopleShape>(k), static_cast<SpeedBand>(b), erng), rc));
      }
    }
  }
  return r;
}

namespace {

double share(const std::vector<double>& v, const double* refs, int count) {
  if (v.empty()) return 0.0;
  int n = 0;
  for (double l : v) {
    bool in = false;
    // With several references a length passes when any window holds it, and it is counted once.
    for (int i = 0; i < count; ++i) in |= withinLengthWindow(l, refs[i]);
    n += in ? 1 : 0;
  }
  return 100.0 * n / static_cast<double>(v.size());
}

// Takes a copy because it sorts. The rank is cut to a whole index without interpolation: of 160
// values the 95 % one is index 151. Stored zeros sort first and pull the low figures down.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

std::string lengthReportText(const LengthReport& r) {
  std::string o;
  char b[512];
  static const char* const kGen[2] = {"training generator", "evaluation generator"};
  for (int g = 0; g < 2; ++g) {
    std::snprintf(b, sizeof(b),
                  "%s: normalised length 5 / 50 / 95 %% per band (fast, medium, slow); share passing the tables' "
                  "reference lengths; the best one window per band; the best one window over all bands "
                  "(reference: share per band); two windows over all bands where the symbol has two models\n",
                  kGen[g]);
    o += b;
    for (int k = 0; k < kNumPeopleSymbols; ++k) {
      const std::vector<int> sm = peopleSymbolModels(static_cast<PeopleShape>(k));
      std::string line;
      std::snprintf(b, sizeof(b), "%-10s", peopleShapeName(static_cast<PeopleShape>(k)));
      line += b;
      std::vector<double> all, weights;
      for (int band = 0; band < kNumSpeedBands; ++band) {
        const std::vector<double>& v = r.lengths[g][k][band];
        all.insert(all.end(), v.begin(), v.end());
        // Each length weighs one over its band's size, so every filled band counts the same: 160
        // lengths weigh 1/160 each, 80 weigh 1/80. The maximum avoids dividing by zero for an
        // empty band.
        weights.insert(weights.end(), v.size(), 1.0 / std::max<size_t>(v.size(), 1));
        std::snprintf(b, sizeof(b), " %4.2f/%4.2f/%4.2f", percentile(v, 0.05), percentile(v, 0.5), percentile(v, 0.95));
        line += b;
      }
      double tables[2];
      const int count = static_cast<int>(sm.size());
      for (int i = 0; i < count; ++i) tables[i] = g_vfFixSetTrjLens[sm[static_cast<size_t>(i)]];
      line += " | tables";
      for (int band = 0; band < kNumSpeedBands; ++band) {
        std::snprintf(b, sizeof(b), " %5.1f", share(r.lengths[g][k][band], tables, count));
        line += b;
      }
      line += " | best/band";
      for (int band = 0; band < kNumSpeedBands; ++band) {
        // Searched per band, this is the most a single window could reach there, a ceiling to
        // compare the shared windows with.
        const LengthWindow w = bestLengthWindow(r.lengths[g][k][band], {});
        std::snprintf(b, sizeof(b), " %5.1f", 100.0 * w.held / std::max<size_t>(r.lengths[g][k][band].size(), 1));
        line += b;
      }
      const LengthWindow one = bestLengthWindow(all, weights);
      std::snprintf(b, sizeof(b), " | one %4.2f:", one.reference);
      line += b;
      for (int band = 0; band < kNumSpeedBands; ++band) {
        // The window was chosen over all bands together; its share is shown band by band to reveal
        // a speed it serves poorly.
        std::snprintf(b, sizeof(b), " %5.1f", share(r.lengths[g][k][band], &one.reference, 1));
        line += b;
      }
      // Each model has one reference length, so a second window is possible only for a symbol with
      // two models.
      if (count == 2) {
        const LengthWindows two = bestTwoLengthWindows(all, weights);
        const double refs[2] = {two.longer.reference, two.shorter.reference};
        std::snprintf(b, sizeof(b), " | two %4.2f+%4.2f:", refs[0], refs[1]);
        line += b;
        for (int band = 0; band < kNumSpeedBands; ++band) {
          std::snprintf(b, sizeof(b), " %5.1f", share(r.lengths[g][k][band], refs, 2));
          line += b;
        }
      }
      o += line + "\n";
    }
  }
  return o;
}

}  // namespace strokes
