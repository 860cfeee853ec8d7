#include "kora_spikes.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace {

// Most samples a spike group holds.
constexpr int32_t kMaxSpike = 3;

// The least a neighbour of a contact carries: the narrowest tip this pitch
// sees still gives its neighbours more than a sixteenth of its peak, and it
// must stand clear of the noise (half the floor) to count.
int32_t support_level(int32_t peak, int32_t floorQ) { return std::min(floorQ, std::max(peak / 16, floorQ / 2)); }

struct Group {
  int32_t n = 0;
  int32_t at[kMaxSpike + 1];  // sample indices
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

bool is_spike(const int32_t* image, const Group& g, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ) {
  if (g.n < kMaxSpike) return !tip_group(image, g, W, H, floorQ, noiseQ);
  if (g.n > kMaxSpike) return false;
  int32_t m = 0, a = 0, b = 0;
  bool outer = false;
  if (!straight_run(g, W, H, &m, &a, &b, &outer)) return false;
  if (!outer) return true;
  // A tip centred beyond the edge shows as its inner flank on the outer line:
  // a peak with both neighbours along the line at half of it or less.
  const int64_t v = image[m];
  return !(2 * static_cast<int64_t>(image[a]) <= v && 2 * static_cast<int64_t>(image[b]) <= v);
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
  for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
    for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx)
      if (image[xx + yy * W] > v) return true;
  }
  return false;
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

int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ,
                                   int32_t* keep) {
  if (image == nullptr || W <= 0 || H <= 0 || floorQ <= 0) return 0;
  int32_t cleared = 0;
  Group g;
  for (int32_t y = 0; y < H; ++y) {
    // Clearing only lowers samples, so a row below the floor as it is
    // reached holds nothing to judge.
    if (!any_reaches(image + y * W, W, floorQ)) continue;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t i = x + y * W, v = image[i];
      if (v < floorQ || below_a_neighbour(image, W, H, x, y)) continue;
      grow(image, W, H, i, support_level(v, floorQ), &g);
      // Each group is judged once, from its peak, at its peak's level.
      if (g.peak > v || !is_spike(image, g, W, H, floorQ, noiseQ)) continue;
      if (cleared == 0 && keep != nullptr) std::memcpy(keep, image, sizeof(int32_t) * static_cast<size_t>(W * H));
      for (int32_t k = 0; k < g.n; ++k) image[g.at[k]] = 0;
      cleared += g.n;
    }
  }
  return cleared;
}
