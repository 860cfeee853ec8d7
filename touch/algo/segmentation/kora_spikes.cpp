#include "kora_spikes.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdlib>

namespace {

// Most samples a spike group holds.
constexpr int32_t kMaxSpike = 3;

// The least a neighbour of a contact carries: the narrowest tip this pitch
// sees still gives its neighbours more than a sixteenth of its peak, and it
// must stand clear of the noise (half the floor) to count.
int32_t support_level(int32_t peak, int32_t floorQ) { return std::min(floorQ, std::max(peak / 16, floorQ / 2)); }

// Most samples a cluster of spikes holds: spikes of one frame landing side
// by side.
constexpr int32_t kMaxCluster = 5;
// Most samples a block of spikes holds: spikes landing in two rows or
// columns side by side, whose inner samples have no line out of the block.
constexpr int32_t kMaxBlock = 6;

struct Group {
  int32_t n = 0;
  int32_t at[std::max(kMaxSpike + 1, kMaxBlock)];  // sample indices
  int32_t peak = 0;
};

// The 8-connected samples around seed that reach level; stops once it holds
// more than a spike can.
void grow(const int32_t* image, int32_t W, int32_t H, int32_t seed, int32_t level, Group* g) {
  g->n = 1;
  g->at[0] = seed;
  g->peak = image[seed];
  for (int32_t k = 0; k < g->n && g->n <= kMaxSpike; ++k) {
    const int32_t x = g->at[k] % W, y = g->at[k] / W;
    for (int32_t dy = -1; dy <= 1 && g->n <= kMaxSpike; ++dy) {
      for (int32_t dx = -1; dx <= 1 && g->n <= kMaxSpike; ++dx) {
        const int32_t xx = x + dx, yy = y + dy;
        if (xx < 0 || xx >= W || yy < 0 || yy >= H) continue;
        const int32_t i = xx + yy * W;
        if (image[i] < level || std::find(g->at, g->at + g->n, i) != g->at + g->n) continue;
        g->at[g->n++] = i;
        g->peak = std::max(g->peak, image[i]);
      }
    }
  }
}

// Three samples in a row along one line, middle first: true with the ends
// in e0 and e1, and whether the line is an outer one.
bool straight_run(const Group& g, int32_t W, int32_t H, int32_t* middle, int32_t* e0, int32_t* e1, bool* outer) {
  int32_t s[kMaxSpike];
  std::copy(g.at, g.at + kMaxSpike, s);
  std::sort(s, s + kMaxSpike);
  const int32_t x0 = s[0] % W, y0 = s[0] / W;
  bool row = true, col = true;
  for (int32_t k = 1; k < kMaxSpike; ++k) {
    row = row && s[k] == s[0] + k && s[k] / W == y0;
    col = col && s[k] == s[0] + k * W;
  }
  if (!row && !col) return false;
  *e0 = s[0];
  *middle = s[1];
  *e1 = s[2];
  *outer = row ? (y0 == 0 || y0 == H - 1) : (x0 == 0 || x0 == W - 1);
  return true;
}

// Whether a group of one or two is a narrow tip's peak: a lone sample, or
// one whose other sample is a side neighbour that noise lifted past the
// support, as a tip's flank is.
bool tip_group(const int32_t* image, const Group& g, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ) {
  int32_t top = g.at[0];
  for (int32_t k = 1; k < g.n; ++k)
    if (image[g.at[k]] > image[top]) top = g.at[k];
  for (int32_t k = 0; k < g.n; ++k) {
    const int32_t d = g.at[k] > top ? g.at[k] - top : top - g.at[k];
    if (g.at[k] != top && d != 1 && d != W) return false;
  }
  return kora_narrow_tip(image, W, H, top % W, top / W, floorQ, noiseQ);
}

// What a group around a peak is: a spike to clear, a narrow tip to keep, or
// part of something larger whose peak is judged against its neighbours.
enum class Verdict { Spike, Tip, Larger };

Verdict judge(const int32_t* image, const Group& g, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ) {
  if (g.n < kMaxSpike) return tip_group(image, g, W, H, floorQ, noiseQ) ? Verdict::Tip : Verdict::Spike;
  if (g.n > kMaxSpike) return Verdict::Larger;
  int32_t m = 0, a = 0, b = 0;
  bool outer = false;
  if (!straight_run(g, W, H, &m, &a, &b, &outer)) return Verdict::Larger;
  if (!outer) return Verdict::Spike;
  // A tip centred beyond the edge shows as its inner flank on the outer line:
  // a peak with both neighbours along the line at half of it or less.
  const int64_t v = image[m];
  return 2 * static_cast<int64_t>(image[a]) <= v && 2 * static_cast<int64_t>(image[b]) <= v ? Verdict::Tip
                                                                                            : Verdict::Spike;
}

// The four lines through a sample: along the rows, the columns and both
// diagonals.
constexpr int32_t kAxes[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};

// What the neighbours of (x, y) predict for it: the largest mean of two
// opposite neighbours, over the lines through it that lie inside the panel
// and do not hold the sample `skip` (a line through skip still counts when
// no other is left). A finger's sample never stands more than e^(1/(2 s^2))
// above the mean of its two side neighbours along a line (a finger of sigma
// s centred on it; 2.8 for 0.7 line), and the line across the one towards
// the finger's centre is always among the lines judged. False on a corner.
bool neighbour_prediction(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int32_t skip, int64_t* pred,
                          int64_t* low) {
  int64_t best = INT64_MIN, bestAll = INT64_MIN, least = INT64_MAX;
  for (int32_t a = 0; a < 4; ++a) {
    const int32_t dx = kAxes[a][0], dy = kAxes[a][1];
    const int32_t x0 = x - dx, y0 = y - dy, x1 = x + dx, y1 = y + dy;
    if (x0 < 0 || x1 >= W || y0 < 0 || y0 >= H || y1 < 0 || y1 >= H) continue;
    const int32_t i0 = x0 + y0 * W, i1 = x1 + y1 * W;
    const int64_t mean = (static_cast<int64_t>(image[i0]) + image[i1]) / 2;
    bestAll = std::max(bestAll, mean);
    if (i0 != skip && i1 != skip) best = std::max(best, mean);
    if (a < 2) least = std::min(least, mean);
  }
  if (best == INT64_MIN) best = bestAll;
  if (best == INT64_MIN) return false;
  *pred = best;
  *low = least == INT64_MAX ? best : std::min(least, best);
  return true;
}

// The largest 8-neighbour of (x, y), by index.
int32_t largest_neighbour(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y) {
  int32_t at = -1;
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
      const int32_t i = xx + yy * W;
      if ((xx != x || yy != y) && (at < 0 || image[i] > image[at])) at = i;
    }
  }
  return at;
}

// A finger's sample stands at most this many times above its neighbours'
// prediction (2.8 for the narrowest finger, sigma 0.7 line; narrower tips
// are told by persisting).
constexpr int64_t kStandOut = 3;

// How far the sample at i stands above what its neighbours predict (with
// skip left out as above): its excess, when it stands out as no finger does
// by four times the floor and more than kStandOut times the prediction plus
// ten deviations of the noise (a noise peak on a drifting panel does not);
// 0 otherwise. *pred takes the prediction.
int64_t stand_out(const int32_t* image, int32_t W, int32_t H, int32_t i, int32_t skip, int32_t floorQ, int32_t noiseQ,
                  int64_t* pred) {
  const int32_t x = i % W, y = i / W;
  int64_t low = 0;
  if (!neighbour_prediction(image, W, H, x, y, skip, pred, &low)) return 0;
  const int64_t v = image[i], p = std::max<int64_t>(low, 0);
  const int64_t excess = v - *pred;
  if (excess < 4 * static_cast<int64_t>(floorQ) || v <= kStandOut * p + 10 * static_cast<int64_t>(std::max(noiseQ, 0)))
    return 0;
  return excess;
}

// Whether i is one of the samples of g.
bool in_group(const Group& g, int32_t i) {
  for (int32_t k = 0; k < g.n; ++k)
    if (g.at[k] == i) return true;
  return false;
}

// Whether the sample at i stands out as no finger's sample does: more than
// kStandOut times the lower mean of its two neighbours along its row or its
// column plus ten noise deviations, over the lines that lie inside the
// panel and miss the samples of g (a finger of sigma 0.7 line or more
// stands at most 2.8 times above either). false when no such line is left.
bool stands_clear(const int32_t* image, int32_t W, int32_t H, int32_t i, const Group& g, int32_t noiseQ) {
  const int32_t x = i % W, y = i / W;
  int64_t low = INT64_MAX;
  if (x > 0 && x < W - 1 && !in_group(g, i - 1) && !in_group(g, i + 1))
    low = (static_cast<int64_t>(image[i - 1]) + image[i + 1]) / 2;
  if (y > 0 && y < H - 1 && !in_group(g, i - W) && !in_group(g, i + W))
    low = std::min<int64_t>(low, (static_cast<int64_t>(image[i - W]) + image[i + W]) / 2);
  int64_t factor = kStandOut;
  if (low == INT64_MAX) {
    // Both lines hold other spikes (the middle of three in a corner): the
    // diagonals then, along which a finger's sample stands at most
    // e^(1/s^2) above its neighbours' mean (7.7 for sigma 0.7 line).
    factor = kStandOut * kStandOut;
    for (const int32_t s : {1, -1}) {
      const int32_t i0 = i - W - s, i1 = i + W + s;
      if (x > 0 && x < W - 1 && y > 0 && y < H - 1 && !in_group(g, i0) && !in_group(g, i1))
        low = std::min<int64_t>(low, (static_cast<int64_t>(image[i0]) + image[i1]) / 2);
    }
  }
  if (low == INT64_MAX) return false;
  return image[i] > factor * std::max<int64_t>(low, 0) + 10 * static_cast<int64_t>(std::max(noiseQ, 0));
}

// The spikes of a cluster around a peak: the 8-connected samples of at
// least a quarter of it and the floor that stand clear of the samples
// around them, the highest first so that one spike's neighbour is judged
// with the spike left out. The samples of a finger beside them do not stand
// clear and are left around them. false when more than kMaxCluster do, or
// one lies on a panel corner (a finger beyond the corner leaves only its
// inner flank there).
bool grow_cluster(const int32_t* image, int32_t W, int32_t H, int32_t seed, int32_t floorQ, int32_t noiseQ, Group* g) {
  const int32_t level = std::max(floorQ, image[seed] / 4);
  g->n = 1;
  g->at[0] = seed;
  g->peak = image[seed];
  for (;;) {
    int32_t best = -1;
    for (int32_t k = 0; k < g->n; ++k) {
      const int32_t x = g->at[k] % W, y = g->at[k] / W;
      if ((x == 0 || x == W - 1) && (y == 0 || y == H - 1)) return false;
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
        for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
          const int32_t i = xx + yy * W;
          if (image[i] < level || in_group(*g, i) || (best >= 0 && image[i] <= image[best])) continue;
          if (stands_clear(image, W, H, i, *g, noiseQ)) best = i;
        }
      }
    }
    if (best < 0) return true;
    if (g->n == kMaxCluster) return false;
    g->at[g->n++] = best;
  }
}

// Whether the samples around the cluster g stay above four noise
// deviations below zero: spikes land on the panel's level or a finger's
// flank, while a finger pressed into a negative region (water, an ungrounded
// panel) falls steeply into it and would stand clear of it too.
bool on_level_ground(const int32_t* image, int32_t W, int32_t H, const Group& g, int32_t floorQ, int32_t noiseQ) {
  const int64_t least = -4 * static_cast<int64_t>(std::max(noiseQ, floorQ / 8));
  for (int32_t k = 0; k < g.n; ++k) {
    const int32_t x = g.at[k] % W, y = g.at[k] / W;
    for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
      for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
        const int32_t i = xx + yy * W;
        if (image[i] < least && !in_group(g, i)) return false;
      }
    }
  }
  return true;
}

// What the samples around a cluster predict for its sample i: the largest
// mean of two opposite neighbours along a line through i that lie inside
// the panel and outside the cluster, but no more than the largest of those
// neighbours along its row and column. false when no line has both.
bool cluster_prediction(const int32_t* image, int32_t W, int32_t H, int32_t i, const Group& g, int64_t* pred) {
  const int32_t x = i % W, y = i / W;
  int64_t best = INT64_MIN, side = INT64_MIN;
  for (int32_t a = 0; a < 4; ++a) {
    const int32_t dx = kAxes[a][0], dy = kAxes[a][1];
    const int32_t x0 = x - dx, y0 = y - dy, x1 = x + dx, y1 = y + dy;
    if (x0 < 0 || x1 >= W || y0 < 0 || y0 >= H || y1 < 0 || y1 >= H) continue;
    const int32_t i0 = x0 + y0 * W, i1 = x1 + y1 * W;
    if (in_group(g, i0) || in_group(g, i1)) continue;
    best = std::max(best, (static_cast<int64_t>(image[i0]) + image[i1]) / 2);
    if (a < 2) side = std::max<int64_t>(side, std::max(image[i0], image[i1]));
  }
  if (best == INT64_MIN) return false;
  // Never above every row and column neighbour: between two fingers' flanks
  // a diagonal's mean would leave a summit of its own.
  *pred = side != INT64_MIN ? std::min(best, side) : best;
  return true;
}

// Whether the line from `from` through the sample at `to` on an outer line
// runs off the panel there: what lies beyond (the rest of a sensor line, a
// finger beyond the edge) is not seen, and the peak is judged only along
// the outer line.
bool runs_off(int32_t W, int32_t H, int32_t to, int32_t from) {
  const int32_t x = to % W, y = to / W, dx = x - from % W, dy = y - from / W;
  return (dx != 0 && (x == 0 || x == W - 1)) || (dy != 0 && (y == 0 || y == H - 1));
}

// Whether the peak at i, whose neighbours predict pred for it, lies on
// something larger than itself: a sample two lines from it (row, column or
// both) reaches half the prediction and the floor. A tip's own flank never
// does (from its first ring of samples to its second it falls to less than
// a quarter for sigma 0.65 line and less); a finger's flank under a spike
// does.
bool on_something_larger(const int32_t* image, int32_t W, int32_t H, int32_t i, int64_t pred, int32_t floorQ) {
  const int32_t x = i % W, y = i / W;
  const int64_t need = std::max<int64_t>(floorQ, pred / 2);
  for (int32_t yy = std::max(0, y - 2); yy <= std::min(H - 1, y + 2); ++yy) {
    for (int32_t xx = std::max(0, x - 2); xx <= std::min(W - 1, x + 2); ++xx) {
      if ((xx - x == 2 || x - xx == 2 || yy - y == 2 || y - yy == 2) && image[xx + yy * W] >= need) return true;
    }
  }
  return false;
}

// Whether the sample at i on an outer line (not a corner) stands out along
// that line as no finger's sample does: more than kStandOut times the mean
// of its two neighbours on the line plus ten noise deviations. A finger
// beyond the edge shows on the outer line as its own profile, which never
// does; what lies beyond the edge does not matter then.
bool stands_out_along_the_edge(const int32_t* image, int32_t W, int32_t H, int32_t i, int32_t noiseQ) {
  const int32_t x = i % W, y = i / W;
  int64_t mean = 0;
  if ((y == 0 || y == H - 1) && x > 0 && x < W - 1) {
    mean = (static_cast<int64_t>(image[i - 1]) + image[i + 1]) / 2;
  } else if ((x == 0 || x == W - 1) && y > 0 && y < H - 1) {
    mean = (static_cast<int64_t>(image[i - W]) + image[i + W]) / 2;
  } else {
    return false;
  }
  return image[i] > kStandOut * std::max<int64_t>(mean, 0) + 10 * static_cast<int64_t>(std::max(noiseQ, 0));
}

// Whether the samples at i and j lie next to each other along a row or a
// column, the lines a streak or a noisy sensor line runs along.
bool along_a_line(int32_t W, int32_t i, int32_t j) { return j == i - 1 || j == i + 1 || j == i - W || j == i + W; }

// Whether the sample beyond `to` on the line from `from` through it lies a
// fifth of excess or more above pred and stands above the samples on either
// side of the line as a line does: the line goes on (a streak, a noisy
// sensor line), which is no spike of one or two samples. A finger's flank
// there is as high beside the line.
bool line_goes_on(const int32_t* image, int32_t W, int32_t H, int32_t from, int32_t to, int64_t pred, int64_t excess) {
  const int32_t dx = to % W - from % W, dy = to / W - from / W;
  const int32_t x = to % W + dx, y = to / W + dy;
  if (x < 0 || y < 0 || x >= W || y >= H) return false;
  const int64_t o = image[x + y * W] - pred;
  if (5 * o < excess) return false;
  int64_t beside = INT64_MIN;
  for (const int32_t s : {-1, 1}) {
    const int32_t xx = x - s * dy, yy = y + s * dx;
    if (xx >= 0 && yy >= 0 && xx < W && yy < H) beside = std::max<int64_t>(beside, image[xx + yy * W] - pred);
  }
  return 2 * beside < o;
}

// The sum of the 3 x 3 samples around i.
int64_t window_sum(const int32_t* image, int32_t W, int32_t H, int32_t i) {
  const int32_t x = i % W, y = i / W;
  int64_t sum = 0;
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) sum += image[xx + yy * W];
  }
  return sum;
}

bool in_window(int32_t W, int32_t i, int32_t k) {
  const int32_t dx = i % W - k % W, dy = i / W - k / W;
  return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
}

// Frames in a row what stands out at i by excess has been taken back for,
// counting this one; 0 when it stays. The samples around it rising by half
// the excess or more since the previous frame as the judgement left it
// (with what it took back there taken back) is something new: it stays when
// it was there in the frame as it came (what was taken back around it makes
// up the rise) and has been taken back for KORA_SPIKE_FRAMES frames. A spike
// lasts one frame; a narrow tip, landing or moving by less than a sample a
// frame, stays in its window.
int32_t frames_taken_back(const int32_t* image, const kora_spike_history& h, int32_t W, int32_t H, int32_t i,
                          int64_t excess) {
  const int64_t rise = window_sum(image, W, H, i) - window_sum(h.prev, W, H, i);
  int64_t back = 0;
  int32_t frames = 0;
  for (int32_t k = 0; k < h.n; ++k) {
    if (!in_window(W, i, h.at[k])) continue;
    back += h.amount[k];
    frames = std::max(frames, h.frames[k]);
  }
  if (2 * (rise + back) < excess) {
    // A spike again on a sample taken back in the frame before: the
    // sample itself rose from what the judgement left there, whatever
    // the finger beside it did to the rest of the window.
    int32_t again = -1;
    for (int32_t k = 0; k < h.n && again < 0; ++k)
      if (h.at[k] == i) again = k;
    if (again < 0 || 2 * (static_cast<int64_t>(image[i]) - h.prev[i] + h.amount[again]) < excess) return 0;
  }
  if (2 * rise >= excess) return 1;
  return frames >= KORA_SPIKE_FRAMES ? 0 : frames + 1;
}

// Whether the peak v at (x, y) may stand out at all: more than kStandOut
// times the lower mean of its row and column neighbours (where both lie
// inside the panel) plus ten noise deviations. Most peaks, a finger's, are
// passed over here.
bool may_stand_out(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int64_t v, int32_t noiseQ) {
  const int32_t i = x + y * W;
  int64_t low = INT64_MAX;
  if (x > 0 && x < W - 1) low = static_cast<int64_t>(image[i - 1]) + image[i + 1];
  if (y > 0 && y < H - 1) low = std::min<int64_t>(low, static_cast<int64_t>(image[i - W]) + image[i + W]);
  if (low == INT64_MAX) return true;
  return 2 * v > kStandOut * std::max<int64_t>(low, 0) + 20 * static_cast<int64_t>(std::max(noiseQ, 0));
}

// Whether a cluster's peak at i that does not stand out along its row or its
// column may still lead one: both lines then hold a sample of the cluster,
// a sample of a quarter of the peak and the floor that stands clear with the
// peak left out (a line that runs off the panel is never judged). A
// finger's peak is passed over here: its side neighbours never stand clear.
bool both_lines_hold_a_spike(const int32_t* image, int32_t W, int32_t H, int32_t i, int32_t floorQ, int32_t noiseQ) {
  const int32_t x = i % W, y = i / W, level = std::max(floorQ, image[i] / 4);
  Group peak;
  peak.n = 1;
  peak.at[0] = i;
  const auto holds = [&](int32_t a, int32_t b) {
    return (image[a] >= level && stands_clear(image, W, H, a, peak, noiseQ)) ||
           (image[b] >= level && stands_clear(image, W, H, b, peak, noiseQ));
  };
  const bool row = x == 0 || x == W - 1 || holds(i - 1, i + 1);
  return row && (y == 0 || y == H - 1 || holds(i - W, i + W));
}

// Whether any of n samples reaches the floor; most rows of a frame hold none.
bool any_reaches(const int32_t* line, int32_t n, int32_t floorQ) {
  int any = 0;  // an int: bool reductions stay off the vector lanes
#pragma omp simd reduction(| : any)
  for (int32_t x = 0; x < n; ++x) any |= line[x] >= floorQ ? 1 : 0;
  return any != 0;
}

// Whether a sample's 8-neighbour stands above it. Such a sample is judged
// with no clearing: the neighbour reaches any level the group grows at, so
// either it joins the group and is its peak, or the group has outgrown a
// spike before reaching it.
bool below_a_neighbour(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y) {
  const int32_t v = image[x + y * W];
  if (x > 0 && y > 0 && x < W - 1 && y < H - 1) {
    // Inside the panel, the eight at once.
    const int32_t* a = image + (x - 1) + (y - 1) * W;
    const int32_t* b = a + W;
    const int32_t* c = b + W;
    return b[0] > v || b[2] > v || a[1] > v || c[1] > v || a[0] > v || a[2] > v || c[0] > v || c[2] > v;
  }
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx)
      if (image[xx + yy * W] > v) return true;
  }
  return false;
}

// A cluster of spikes to take back: its samples, what each is set to, and
// the frames in a row it has been taken back for.
struct Cluster {
  Group g;
  int64_t pred[kMaxBlock] = {};
  int32_t frames = 0;
};

// The samples around a peak a block of spikes is looked for in: within two
// lines of it.
constexpr int32_t kBlockReach = 2;
constexpr int32_t kBlockAround = (2 * kBlockReach + 1) * (2 * kBlockReach + 1);

struct Around {
  int32_t n = 0;
  int32_t at[kBlockAround];
};

bool in_set(const int32_t* at, int32_t n, int32_t i) { return std::find(at, at + n, i) != at + n; }

// What the judgement left at the sample k of the previous frame: the frame
// as it came, less what it took back there.
int64_t left_there(const kora_spike_history& h, int32_t k) {
  int64_t v = h.prev[k];
  for (int32_t m = 0; m < h.n; ++m)
    if (h.at[m] == k) v -= h.amount[m];
  return v;
}

// How a sample stands against the lines through it that miss a set of
// samples.
enum class Standing { Within, Clear, Enclosed };

// How the sample at i stands against the samples around the set at: Clear
// when it stands out as no finger's sample does, by its value along its row
// or column (more than kStandOut times the lower mean of the two neighbours
// plus ten noise deviations) or, where both hold samples of the set, along a
// diagonal (kStandOut squared: a finger's sample of sigma 0.7 line stands at
// most 7.7 times above its diagonal neighbours' mean); or by its rise since
// the previous frame as the judgement left it (left_there), when that is
// half of it or more and more than
// kStandOut squared times the rise of the neighbours on every such line: a
// spike is new in its frame, the flank of a finger moving under it barely
// changes, and a finger landing rises in a finger's shape. Enclosed when
// every line through it holds a sample of the set; Within otherwise.
Standing standing(const int32_t* image, const kora_spike_history* h, int32_t W, int32_t H, int32_t i, const int32_t* at,
                  int32_t n, int32_t noiseQ) {
  const int32_t x = i % W, y = i / W;
  const int64_t noise = 10 * static_cast<int64_t>(std::max(noiseQ, 0));
  const auto free_line = [&](int32_t i0, int32_t i1) { return !in_set(at, n, i0) && !in_set(at, n, i1); };
  const auto rise = [&](int32_t k) { return static_cast<int64_t>(image[k]) - left_there(*h, k); };
  const int64_t v = image[i], r = h != nullptr ? rise(i) : 0;
  // Judged by its rise only when half of it or more is new.
  const bool fresh = h != nullptr && 2 * r >= v;
  int64_t low = INT64_MAX;
  bool riseClear = fresh;
  const auto judge_line = [&](int32_t i0, int32_t i1) {
    low = std::min<int64_t>(low, (static_cast<int64_t>(image[i0]) + image[i1]) / 2);
    if (fresh)
      riseClear = riseClear && r > kStandOut * kStandOut * std::max<int64_t>((rise(i0) + rise(i1)) / 2, 0) + noise;
  };
  if (x > 0 && x < W - 1 && free_line(i - 1, i + 1)) judge_line(i - 1, i + 1);
  if (y > 0 && y < H - 1 && free_line(i - W, i + W)) judge_line(i - W, i + W);
  int64_t factor = kStandOut;
  if (low == INT64_MAX) {
    if (x == 0 || x == W - 1 || y == 0 || y == H - 1) return Standing::Within;
    factor = kStandOut * kStandOut;
    for (const int32_t s : {1, -1})
      if (free_line(i - W - s, i + W + s)) judge_line(i - W - s, i + W + s);
    if (low == INT64_MAX) return Standing::Enclosed;
  }
  return v > factor * std::max<int64_t>(low, 0) + noise || riseClear ? Standing::Clear : Standing::Within;
}

// The spikes of a block around the peak at seed: the samples within
// kBlockReach of it, 8-connected to it, of at least a quarter of it and the
// floor, from which every one that does not stand clear of the rest is
// taken until none is left to take (a finger's samples go, ring by ring
// from its outside in), and then those still connected to the peak. false
// when the peak goes, fewer than two or more than kMaxBlock stay, one lies
// on a panel corner, or more of them are enclosed than stand clear.
bool grow_block(const int32_t* image, const kora_spike_history* h, int32_t W, int32_t H, int32_t seed, int32_t floorQ,
                int32_t noiseQ, Group* g) {
  const int32_t level = std::max(floorQ, image[seed] / 4), sx = seed % W, sy = seed / W;
  Around a;
  a.at[a.n++] = seed;
  for (int32_t k = 0; k < a.n; ++k) {
    const int32_t x = a.at[k] % W, y = a.at[k] / W;
    for (int32_t yy = std::max({0, y - 1, sy - kBlockReach}); yy <= std::min({H - 1, y + 1, sy + kBlockReach}); ++yy) {
      for (int32_t xx = std::max({0, x - 1, sx - kBlockReach}); xx <= std::min({W - 1, x + 1, sx + kBlockReach});
           ++xx) {
        const int32_t i = xx + yy * W;
        if (image[i] >= level && !in_set(a.at, a.n, i) && a.n < kBlockAround) a.at[a.n++] = i;
      }
    }
  }
  for (bool taken = true; taken;) {
    taken = false;
    for (int32_t k = 0; k < a.n;) {
      if (standing(image, h, W, H, a.at[k], a.at, a.n, noiseQ) != Standing::Within) {
        ++k;
        continue;
      }
      if (a.at[k] == seed) return false;
      a.at[k] = a.at[--a.n];
      taken = true;
    }
  }
  // Those connected to the peak.
  g->n = 1;
  g->at[0] = seed;
  g->peak = image[seed];
  for (int32_t k = 0; k < g->n; ++k) {
    for (int32_t m = 0; m < a.n; ++m) {
      const int32_t i = a.at[m];
      if (!in_window(W, g->at[k], i) || in_group(*g, i)) continue;
      if (g->n == kMaxBlock) return false;
      g->at[g->n++] = i;
    }
  }
  int32_t enclosed = 0;
  for (int32_t k = 0; k < g->n; ++k) {
    const int32_t x = g->at[k] % W, y = g->at[k] / W;
    if ((x == 0 || x == W - 1) && (y == 0 || y == H - 1)) return false;
    const Standing st = standing(image, h, W, H, g->at[k], g->at, g->n, noiseQ);
    if (st == Standing::Within) return false;
    enclosed += st == Standing::Enclosed ? 1 : 0;
  }
  return g->n >= 2 && 2 * enclosed < g->n;
}

// What the samples around a block predict for its sample i: as
// cluster_prediction, or for a sample with no line out of the block, the
// largest of its 8-neighbours outside it. false when it has none.
bool block_prediction(const int32_t* image, int32_t W, int32_t H, int32_t i, const Group& g, int64_t* pred) {
  if (cluster_prediction(image, W, H, i, g, pred)) return true;
  const int32_t x = i % W, y = i / W;
  int64_t best = INT64_MIN;
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
      const int32_t k = xx + yy * W;
      if (!in_group(g, k)) best = std::max<int64_t>(best, image[k]);
    }
  }
  if (best == INT64_MIN) return false;
  *pred = best;
  return true;
}

// Whether the peak at i, on something larger, leads two to kMaxCluster
// spikes of one frame side by side (grow_cluster), each still standing clear
// with all of them left out and above what the samples around them predict
// by twice the floor, on level ground, and new as frames_taken_back judges
// them by the sum of their excesses. Only beside a finger: a narrow tip
// alone is two or three such samples as well. standsOut: whether the peak
// stands out along its row or column (may_stand_out).
bool spike_cluster(const int32_t* image, int32_t W, int32_t H, int32_t i, int32_t floorQ, int32_t noiseQ,
                   bool standsOut, const kora_spike_history& h, Cluster* out) {
  if (!standsOut && !both_lines_hold_a_spike(image, W, H, i, floorQ, noiseQ)) return false;
  Group& g = out->g;
  if (!grow_cluster(image, W, H, i, floorQ, noiseQ, &g) || g.n < 2 || !on_level_ground(image, W, H, g, floorQ, noiseQ))
    return false;
  int64_t excess = 0;
  for (int32_t k = 0; k < g.n; ++k) {
    const int64_t c = image[g.at[k]];
    int64_t& pred = out->pred[k];
    if (!cluster_prediction(image, W, H, g.at[k], g, &pred) || c - pred < 2 * static_cast<int64_t>(floorQ) ||
        !stands_clear(image, W, H, g.at[k], g, noiseQ))
      return false;
    excess += c - pred;
  }
  // What is new as it came goes, and what the frame before explains (a
  // spike taken back there) goes again.
  out->frames = frames_taken_back(image, h, W, H, i, excess);
  return out->frames > 0 && on_something_larger(image, W, H, i, out->pred[0], floorQ);
}

// Whether the peak at i, on something larger, leads a block of two to
// kMaxBlock spikes of one frame (grow_block), each new (half of it or more
// rose since the previous frame as the judgement left it: a spike there
// then, taken back, is no finger's sample now), above what the samples around
// them predict by twice the floor, on level ground, and new as
// frames_taken_back judges them by the sum of their excesses. The peak
// itself must have risen by half of it: a finger held or dragged under it
// barely changes.
[[gnu::noinline]] bool spike_block(const int32_t* image, int32_t W, int32_t H, int32_t i, int32_t floorQ,
                                   int32_t noiseQ, const kora_spike_history& h, Cluster* out) {
  // The peak and one of its neighbours at least are spikes: new by half of
  // them, the peak by twice the floor.
  const int64_t rise = image[i] - left_there(h, i);
  if (2 * rise < image[i] || rise < 2 * static_cast<int64_t>(floorQ)) return false;
  const int32_t x = i % W, y = i / W, level = std::max(floorQ, image[i] / 4);
  bool second = false;
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1) && !second; ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1) && !second; ++xx) {
      const int32_t k = xx + yy * W;
      second = k != i && image[k] >= level && 2 * (image[k] - left_there(h, k)) >= image[k];
    }
  }
  if (!second) return false;
  Group& g = out->g;
  if (!grow_block(image, &h, W, H, i, floorQ, noiseQ, &g) || !on_level_ground(image, W, H, g, floorQ, noiseQ))
    return false;
  int64_t excess = 0;
  for (int32_t k = 0; k < g.n; ++k) {
    const int64_t c = image[g.at[k]];
    int64_t& pred = out->pred[k];
    if (2 * (c - left_there(h, g.at[k])) < c || !block_prediction(image, W, H, g.at[k], g, &pred) ||
        c - pred < 2 * static_cast<int64_t>(floorQ))
      return false;
    excess += c - pred;
  }
  out->frames = frames_taken_back(image, h, W, H, i, excess);
  return out->frames > 0 && on_something_larger(image, W, H, i, out->pred[0], floorQ);
}

// What of the peak at i, on something larger, is taken back, into out (its
// samples, what each is set to, the frames in a row): two to kMaxCluster
// spikes of one frame side by side (spike_cluster); or the peak alone, a
// spike on a finger's flank that stands above its neighbours as no finger
// does and that the frame before does not explain, set to what they
// predict, with its largest neighbour when that stands out as well without
// it (a spike of two samples). Kept out of the frame's loop, which most
// peaks leave before reaching it.
[[gnu::noinline]] bool judge_on_something_larger(const int32_t* image, int32_t W, int32_t H, int32_t i, int32_t floorQ,
                                                 int32_t noiseQ, const kora_spike_history& h, Cluster* out) {
  const int32_t x = i % W, y = i / W;
  const bool standsOut = may_stand_out(image, W, H, x, y, image[i], noiseQ);
  // A block found around the peak takes in a cluster grown from it, which
  // may stop short of spikes whose lines all run through others; only a
  // peak mostly new in its frame leads one.
  const int64_t v = image[i], cameRise = v - h.prev[i];
  // Nothing taken back there can make up what the rise lacks: no lookup.
  const bool fresh = 2 * cameRise >= v || (2 * (cameRise + h.most) >= v && 2 * (v - left_there(h, i)) >= v);
  if (!fresh) {
    if (spike_cluster(image, W, H, i, floorQ, noiseQ, standsOut, h, out)) return true;
  } else {
    Cluster block;
    const bool inBlock = spike_block(image, W, H, i, floorQ, noiseQ, h, &block);
    if (spike_cluster(image, W, H, i, floorQ, noiseQ, standsOut, h, out) && (!inBlock || out->g.n >= block.g.n))
      return true;
    if (inBlock) {
      *out = block;
      return true;
    }
  }
  if (!standsOut) return false;
  const int32_t m = largest_neighbour(image, W, H, x, y);
  int64_t pred = 0, predM = 0;
  const int64_t excess = stand_out(image, W, H, i, m, floorQ, noiseQ, &pred);
  if (excess == 0) return false;
  const int32_t frames = frames_taken_back(image, h, W, H, i, excess);
  if (frames == 0) return false;
  if (m < 0 || (along_a_line(W, i, m) && line_goes_on(image, W, H, m, i, pred, excess)) ||
      (runs_off(W, H, i, m) && !stands_out_along_the_edge(image, W, H, i, noiseQ)) ||
      !on_something_larger(image, W, H, i, pred, floorQ))
    return false;
  const bool pair = stand_out(image, W, H, m, i, floorQ, noiseQ, &predM) > 0;
  if (pair && along_a_line(W, i, m) && line_goes_on(image, W, H, i, m, pred, excess)) return false;
  out->g.n = pair ? 2 : 1;
  out->g.at[0] = i;
  out->pred[0] = pred;
  out->g.at[1] = m;
  out->pred[1] = predM;
  out->frames = frames;
  return true;
}

// Copies n samples in blocks of 64 bytes, which stay vector moves: a library
// copy of a frame moves a byte at a time on some cores.
void copy_frame(int32_t* to, const int32_t* from, int32_t n) {
  constexpr int32_t kBlock = 16;
  int32_t i = 0;
  for (; i + kBlock <= n; i += kBlock) std::memcpy(to + i, from + i, sizeof(int32_t) * kBlock);
  for (; i < n; ++i) to[i] = from[i];
}

}  // namespace

bool kora_narrow_tip(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int32_t floorQ, int32_t noiseQ) {
  if (image == nullptr || x < 0 || y < 0 || x >= W || y >= H) return false;
  const int64_t peak = image[x + y * W];
  int64_t sides = 0, largest = INT64_MIN;
  const int32_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
  for (const auto& [xx, yy] : around) {
    // On the outer line a tip's flank beyond the edge is not seen.
    if (xx < 0 || yy < 0 || xx >= W || yy >= H) return false;
    const int64_t v = image[xx + yy * W];
    // Each flank is a small share of the peak: no second spike sample.
    if (4 * v > peak) return false;
    sides += v;
    largest = std::max(largest, v);
  }
  // A frame whose noise does not show (an offset lifts most samples) is
  // judged as if it were half the floor.
  const int64_t noise = noiseQ > 0 ? std::max<int64_t>(noiseQ, floorQ / 8) : floorQ / 2;
  // The flank shows on every side, not only on one that a second spike
  // sample or noise raised.
  return 16 * sides >= peak && sides >= 7 * noise && 32 * (sides - largest) >= peak && sides - largest >= 4 * noise;
}

void kora_spike_history_reset(kora_spike_history* history, int32_t* prev, int32_t* spare, int32_t size) {
  if (history == nullptr) return;
  const bool both = prev != nullptr && spare != nullptr && prev != spare;
  history->prev = both ? prev : nullptr;
  history->spare = both ? spare : nullptr;
  history->size = both ? std::max(size, 0) : 0;
  history->n = 0;
  history->most = 0;
  if (both) std::memset(history->prev, 0, sizeof(int32_t) * static_cast<size_t>(history->size));
}

void kora_spike_history_take(kora_spike_history* history, const int32_t* image, int32_t size) {
  if (history == nullptr || image == nullptr || history->prev == nullptr || history->size != size) return;
  copy_frame(history->prev, image, size);
  history->n = 0;
  history->most = 0;
}

int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ, int32_t* keep,
                                   kora_spike_history* history) {
  if (image == nullptr || W <= 0 || H <= 0 || floorQ <= 0) return 0;
  const int32_t size = W * H;
  kora_spike_history* h =
      history != nullptr && history->prev != nullptr && history->spare != nullptr && history->size == size ? history
                                                                                                           : nullptr;
  int32_t cleared = 0;
  // This frame's samples taken back as standing out, for the next frame.
  int32_t nBack = 0;
  struct {
    int32_t at, amount, frames;
  } back[KORA_SPIKE_RECALL];
  Group g;
  const auto keepOnce = [&] {
    if (cleared == 0 && keep != nullptr) copy_frame(keep, image, size);
  };
  // Lowers the sample at to the value to, recalling it for the next frame
  // as taken back for frames frames in a row.
  const auto takeBack = [&](int32_t at, int64_t to, int32_t frames) {
    if (h != nullptr && nBack < KORA_SPIKE_RECALL) {
      back[nBack].at = at;
      back[nBack].amount = static_cast<int32_t>(image[at] - to);
      back[nBack++].frames = frames;
    }
    image[at] = static_cast<int32_t>(to);
    cleared += 1;
  };
  for (int32_t y = 0; y < H; ++y) {
    // Clearing only lowers samples, so a row below the floor as it is
    // reached holds nothing to judge.
    if (!any_reaches(image + y * W, W, floorQ)) continue;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t i = x + y * W, v = image[i];
      if (v < floorQ || below_a_neighbour(image, W, H, x, y)) continue;
      grow(image, W, H, i, support_level(v, floorQ), &g);
      // A group of a spike's size is judged once, from its peak, at its
      // peak's level; every peak of something larger on its own, as a
      // spike beside a finger may stay below the finger's peak.
      if (g.peak > v && g.n <= kMaxSpike) continue;
      const Verdict verdict = judge(image, g, W, H, floorQ, noiseQ);
      if (verdict == Verdict::Spike) {
        keepOnce();
        // Recalled as taken back: what stands out beside it next frame is
        // no tip it explains.
        for (int32_t k = 0; k < g.n; ++k) takeBack(g.at[k], 0, 1);
        continue;
      }
      if (verdict == Verdict::Tip || h == nullptr) continue;
      Cluster cl;
      if (!judge_on_something_larger(image, W, H, i, floorQ, noiseQ, *h, &cl)) continue;
      keepOnce();
      for (int32_t k = 0; k < cl.g.n; ++k) takeBack(cl.g.at[k], cl.pred[k], cl.frames);
    }
  }
  if (h != nullptr) {
    // The frame as it came is the next frame's previous one: the copy kept
    // before the first clearing, or the frame itself when nothing was.
    if (cleared > 0 && keep == h->spare) {
      std::swap(h->prev, h->spare);
    } else {
      copy_frame(h->prev, cleared > 0 && keep != nullptr ? keep : image, size);
    }
    h->n = nBack;
    h->most = 0;
    for (int32_t k = 0; k < nBack; ++k) {
      h->at[k] = back[k].at;
      h->amount[k] = back[k].amount;
      h->frames[k] = back[k].frames;
      h->most = std::max(h->most, back[k].amount);
    }
  }
  return cleared;
}
