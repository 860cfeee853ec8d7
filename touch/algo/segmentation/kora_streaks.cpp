#include "kora_streaks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kora_config.h"

namespace {

// Fewest samples a streak holds: one or two are the spike rule's.
constexpr int32_t kMinRun = 3;
// How far both neighbours across the line stay below a streak sample. A
// finger of 0.6 line keeps a quarter of its peak on the lines beside it, a
// wider one more.
constexpr int64_t kCross = 5;
// On an outer line, against the one neighbour: a finger centred up to one
// and a half lines beyond the edge keeps more than a twelfth of the outer
// line's signal on the line inside it.
constexpr int64_t kCrossOuter = 12;
// How many deviations of the frame's noise a streak sample stands at least:
// noise alone never lines up so.
constexpr int32_t kOverNoise = 10;

// How many samples beyond a streak along its line a piece of it lies at
// most: a contact between them takes up to three.
constexpr int32_t kGap = 4;
// Frames a streak is looked for after it was last seen.
constexpr int32_t kForget = 3;

struct Image {
  int32_t* at;
  int32_t W, H, level;  // level: the least a streak sample reaches
  int32_t* keep;
  int32_t lowered;
  kora_streak_memory* memory;
};

// What a sample is to a streak along its line.
enum Across : uint8_t {
  kNone,   // no part of one
  kFlank,  // on a contact's flank: far above the lower neighbour across, and
           // above both together, as no contact's own flank is
  kRidge,  // far above both neighbours across
};

// The sample at i with its neighbours across the line step away on either
// side; lo and hi say which of them lie on the panel, d0 and d1 how far the
// lines they lie on sit below the noise.
Across across(const Image& im, int32_t i, int32_t step, bool lo, bool hi, int64_t d0 = 0, int64_t d1 = 0) {
  const int64_t v = im.at[i];
  if (v < im.level) return kNone;
  if (lo != hi) return kCrossOuter * (lo ? im.at[i - step] - d0 : im.at[i + step] - d1) <= v ? kRidge : kNone;
  if (!lo) return kNone;
  const int64_t c0 = im.at[i - step] - d0, c1 = im.at[i + step] - d1;
  if (kCross * std::max(c0, c1) <= v) return kRidge;
  return kCross * std::min(c0, c1) <= v && c0 + c1 <= v ? kFlank : kNone;
}

Across along_row(const Image& im, int32_t x, int32_t y) { return across(im, x + y * im.W, im.W, y > 0, y < im.H - 1); }
Across along_column(const Image& im, int32_t x, int32_t y) { return across(im, x + y * im.W, 1, x > 0, x < im.W - 1); }

// Whether the sample at i is part of a streak known to lie on its line: a
// streak sample, or on an outer line twice the inner neighbour with the line
// inside that (when the panel has it: far) at half of it or more, where a
// contact beyond the edge falls away and the flank of one inside rises.
bool piece(const Image& im, int32_t i, int32_t step, bool lo, bool hi, bool far, int64_t d0, int64_t d1) {
  if (across(im, i, step, lo, hi, d0, d1) != kNone) return true;
  if (lo == hi || !far) return false;
  const int64_t v = im.at[i];
  const int32_t in = lo ? -step : step;
  const int64_t c = im.at[i + in], c2 = im.at[i + 2 * in];
  return v >= im.level && 2 * std::max<int64_t>(c, 0) <= v && 2 * c2 >= c;
}

// How far the n samples from first on, step apart (a whole line), sit below
// the noise: their median when it is below 0, else 0. A line of negative
// noise beside each side of a contact leaves it one line wide; judged
// against the line's own level it is not.
int64_t depression(const Image& im, int32_t first, int32_t step, int32_t n) {
  int32_t s[KORA_MAX_SENSOR_LINES];
  if (n <= 0 || n > KORA_MAX_SENSOR_LINES) return 0;
  for (int32_t k = 0; k < n; ++k) s[k] = im.at[first + k * step];
  std::nth_element(s, s + n / 2, s + n);
  return std::min<int64_t>(0, s[n / 2]);
}

// A narrow tip (0.55 line or less) centred on a line shows a run of three
// along it that peaks in the middle, one end at a quarter of the peak or
// less; a run of four or more only with both ends that far down. A streak's
// first sample is always near its highest.
bool narrow_tip(const int32_t* first, int32_t n, int32_t step) {
  const int64_t a = first[0], b = first[static_cast<ptrdiff_t>(n - 1) * step];
  int64_t top = INT64_MIN;
  for (int32_t k = 1; k + 1 < n; ++k) top = std::max<int64_t>(top, first[static_cast<ptrdiff_t>(k) * step]);
  if (top < a || top < b) return false;
  return n == kMinRun ? 4 * std::min(a, b) <= top : 4 * std::max(a, b) <= top;
}

// Whether a run of n samples from first on, step apart, is even or falls
// off from one end, as a streak does: its largest sample at an end, or both
// ends at half of it or more. A contact in a negative patch that passes for
// a streak peaks in the middle.
bool even(const int32_t* first, int32_t n, int32_t step) {
  const int64_t a = first[0], b = first[static_cast<ptrdiff_t>(n - 1) * step];
  int64_t top = INT64_MIN;
  for (int32_t k = 1; k + 1 < n; ++k) top = std::max<int64_t>(top, first[static_cast<ptrdiff_t>(k) * step]);
  return top <= std::max(a, b) || 2 * std::min(a, b) >= top;
}

// Whether a run of n samples from first on, step apart, is a streak: long
// enough, with one ridge sample at least (a contact's flank is never one),
// and no narrow tip.
bool streak(const int32_t* first, int32_t n, int32_t ridges, int32_t step) {
  return n >= kMinRun && ridges > 0 && !narrow_tip(first, n, step);
}

// Lowers the n samples from i on, step apart, to what their neighbours
// across the line (cross apart; lo, hi: which lie on the panel) say lies
// under them: the mean of the two, or of their mean and geometric mean when
// both are positive. On a contact's flank the one lies above the flank and
// the other below it; in noise both are noise.
void lower(Image& im, int32_t i, int32_t n, int32_t step, int32_t cross, bool lo, bool hi) {
  if (im.lowered == 0 && im.keep != nullptr)
    std::memcpy(im.keep, im.at, sizeof(int32_t) * static_cast<size_t>(im.W) * static_cast<size_t>(im.H));
  for (int32_t k = 0; k < n; ++k, i += step) {
    const int64_t c0 = lo ? im.at[i - cross] : 0, c1 = hi ? im.at[i + cross] : 0;
    int64_t under = c0 + c1;
    if (lo && hi) {
      under /= 2;
      if (c0 > 0 && c1 > 0)
        under = (under + static_cast<int64_t>(std::sqrt(static_cast<double>(c0) * static_cast<double>(c1)))) / 2;
    }
    im.at[i] = static_cast<int32_t>(std::min<int64_t>(im.at[i], under));
  }
  im.lowered += n;
}

// Samples to a vector lane: the frame in counts (its Q4 image is 16 times
// it) keeps eight to a lane of 16 bytes.
constexpr int32_t kLane = 8;

// Whether the sample v, with its neighbours u, d across the row and l, r
// along it, reaches level and stands at four times both neighbours across
// one of its lines: every streak has a ridge sample in each line it runs
// along, and the exact test implies this one. As wide as the samples, so no
// lane is widened.
inline int16_t ridge_flag(int16_t v, int16_t u, int16_t d, int16_t l, int16_t r, int16_t level) {
  const int16_t q = static_cast<int16_t>(v >> 2);
  const int16_t reach = v >= level ? -1 : 0, along = std::max(u, d) <= q ? -1 : 0, down = std::max(l, r) <= q ? -1 : 0;
  return static_cast<int16_t>(reach & (along | down));
}

// Whether row y, of W samples from row on with the rows up and down across
// (the inner row twice on an outer row), may hold a ridge sample of a
// streak along it or along a column. On an outer column the inner sample
// stands in for both neighbours. Blocks of a lane each; the last overlaps
// the one before rather than leave a tail.
bool may_hold(const int16_t* row, const int16_t* up, const int16_t* down, int32_t W, int16_t level) {
  if (W < kLane + 2) return true;  // too short for lanes: judged sample by sample
  if (ridge_flag(row[0], up[0], down[0], row[1], row[1], level) != 0 ||
      ridge_flag(row[W - 1], up[W - 1], down[W - 1], row[W - 2], row[W - 2], level) != 0)
    return true;
  int16_t acc[kLane] = {};
  const auto block = [&](int32_t at) {
    const int16_t *v = row + at, *u = up + at, *d = down + at;
#pragma omp simd
    for (int32_t k = 0; k < kLane; ++k)
      acc[k] = static_cast<int16_t>(acc[k] | ridge_flag(v[k], u[k], d[k], v[k - 1], v[k + 1], level));
  };
  int32_t x = 1;
  for (; x + kLane <= W - 1; x += kLane) block(x);
  if (x < W - 1) block(W - 1 - kLane);
  uint64_t w[2];
  static_assert(sizeof(w) == sizeof(acc));
  std::memcpy(w, acc, sizeof(w));
  return (w[0] | w[1]) != 0;
}

// Lowers every streak among the n samples from i on, step apart along one
// line, cross apart across it (lo, hi: which neighbours across lie on the
// panel; far: whether the panel holds two lines across; d0, d1: the levels
// of the lines they lie on), and the pieces of one within kGap samples of
// them. Returns whether it lowered any, with the reach of all it lowered
// along the line in first and last, and in evens how many of the streaks
// are even or fall off from one end.
bool judge(Image& im, int32_t i, int32_t n, int32_t step, int32_t cross, bool lo, bool hi, bool far, int64_t d0,
           int64_t d1, int32_t* first, int32_t* last, int32_t& evens) {
  int32_t lo0 = n, hi0 = -1;
  for (int32_t k = 0; k < n;) {
    Across a = across(im, i + k * step, cross, lo, hi, d0, d1);
    if (a == kNone) {
      ++k;
      continue;
    }
    int32_t e = k, ridges = 0;
    do {
      ridges += a == kRidge ? 1 : 0;
      a = ++e < n ? across(im, i + e * step, cross, lo, hi, d0, d1) : kNone;
    } while (a != kNone);
    if (streak(im.at + i + k * step, e - k, ridges, step)) {
      // Judged as the run came: a streak across it may have lowered a sample.
      const int32_t* came = im.lowered > 0 && im.keep != nullptr ? im.keep : im.at;
      evens += even(came + i + k * step, e - k, step) ? 1 : 0;
      lower(im, i + k * step, e - k, step, cross, lo, hi);
      lo0 = std::min(lo0, k);
      hi0 = std::max(hi0, e - 1);
    }
    k = e;
  }
  if (hi0 < 0) return false;
  int32_t f = lo0, l = hi0;

  const int32_t from = std::max(0, lo0 - kGap - 1), to = std::min(n, hi0 + kGap + 2);
  for (int32_t k = from; k < to;) {
    if (!piece(im, i + k * step, cross, lo, hi, far, d0, d1)) {
      ++k;
      continue;
    }
    int32_t e = k + 1;
    while (e < n && piece(im, i + e * step, cross, lo, hi, far, d0, d1)) ++e;
    if (k <= hi0 + kGap + 1 && e - 1 >= lo0 - kGap - 1) {
      lower(im, i + k * step, e - k, step, cross, lo, hi);
      f = std::min(f, k);
      l = std::max(l, e - 1);
    }
    k = e;
  }
  *first = f;
  *last = l;
  return true;
}

// Remembers a streak seen on a line: the track it swept on from, or a new
// one in place of the oldest.
void remember(Image& im, bool row, int32_t line, int32_t first, int32_t last) {
  kora_streak_memory* m = im.memory;
  if (m == nullptr) return;
  int32_t at = -1;
  for (int32_t t = 0; t < m->n && at < 0; ++t) {
    const kora_streak_track& k = m->track[t];
    if ((k.row != 0) == row && std::abs(k.line - line) <= std::max(k.age, 1) && k.first <= last + kGap &&
        first <= k.last + kGap)
      at = t;
  }
  int32_t dir = 0;
  if (at >= 0) dir = line > m->track[at].line ? 1 : line < m->track[at].line ? -1 : m->track[at].dir;
  if (at < 0 && m->n < KORA_STREAK_TRACKS) at = m->n++;
  if (at < 0) {
    at = 0;
    for (int32_t t = 1; t < m->n; ++t)
      if (m->track[t].age > m->track[at].age) at = t;
  }
  m->track[at] = {line, first, last, 0, 0, dir, row ? 1 : 0};
}

// The row's streaks. The levels of the rows beside are measured only for a
// row that holds one at their level 0.
void row_streaks(Image& im, int32_t y) {
  const int32_t W = im.W, H = im.H, row = y * W;
  const bool lo = y > 0, hi = y < H - 1;
  for (int32_t x = 0; x < W;) {
    Across a = along_row(im, x, y);
    if (a == kNone) {
      ++x;
      continue;
    }
    int32_t e = x, ridges = 0;
    do {
      ridges += a == kRidge ? 1 : 0;
      a = ++e < W ? along_row(im, e, y) : kNone;
    } while (a != kNone);
    if (streak(im.at + row + x, e - x, ridges, 1)) {
      const int64_t d0 = lo ? depression(im, row - W, 1, W) : 0, d1 = hi ? depression(im, row + W, 1, W) : 0;
      int32_t first = 0, last = 0, evens = 0;
      if (judge(im, row, W, 1, W, lo, hi, H >= 3, d0, d1, &first, &last, evens) && evens > 0)
        remember(im, true, y, first, last);
      return;
    }
    x = e;
  }
}

// The column streaks through the ridge samples of row y.
void column_streaks(Image& im, int32_t y) {
  const int32_t W = im.W, H = im.H;
  for (int32_t x = 0; x < W; ++x) {
    if (im.at[x + y * W] < im.level || along_column(im, x, y) != kRidge) continue;
    int32_t top = y, e = y + 1, ridges = 1;
    while (top > 0 && along_column(im, x, top - 1) != kNone) --top;
    while (e < H && along_column(im, x, e) != kNone) ++e;
    // A run with a ridge sample above is judged from that one.
    for (int32_t t = top; t < y; ++t) ridges += along_column(im, x, t) == kRidge ? 1 : 0;
    if (ridges > 1) continue;
    if (!streak(im.at + x + top * W, e - top, ridges, W)) continue;
    const bool lo = x > 0, hi = x < W - 1;
    const int64_t d0 = lo ? depression(im, x - 1, W, H) : 0, d1 = hi ? depression(im, x + 1, W, H) : 0;
    int32_t first = 0, last = 0, evens = 0;
    if (judge(im, x, H, W, 1, lo, hi, W >= 3, d0, d1, &first, &last, evens) && evens > 0)
      remember(im, false, x, first, last);
  }
}

// The pieces of a streak of the last frames that no streak of this frame
// took along: on the nearest line it may have swept on to since that holds
// any within its reach, which it then lies on. A streak sweeps on, one way
// until it meets an outer line: what stays on one line for kForget frames,
// or turns back in the middle of the panel, is something else (spikes).
void pieces_of(Image& im, kora_streak_track& t) {
  const bool row = t.row != 0;
  const int32_t lines = row ? im.H : im.W, n = row ? im.W : im.H;
  const int32_t step = row ? 1 : im.W, cross = row ? im.W : 1;
  const int32_t from = std::max(0, t.first - 1), to = std::min(n - 1, t.last + 1);
  for (int32_t d = 0; d <= 2 * t.age; ++d) {
    const int32_t line = t.line + ((d & 1) != 0 ? (d + 1) / 2 : -(d / 2));
    if (line < 0 || line >= lines || (line == t.line && t.stayed >= kForget - 1)) continue;
    const bool edge = t.line == 0 || t.line == lines - 1;
    if (!edge && (line - t.line) * t.dir < 0) continue;
    const bool lo = line > 0, hi = line < lines - 1;
    const int32_t i = row ? line * im.W : line;
    bool any = false;
    for (int32_t k = from; k <= to;) {
      if (!piece(im, i + k * step, cross, lo, hi, lines >= 3, 0, 0)) {
        ++k;
        continue;
      }
      int32_t e = k + 1;
      while (e <= to && piece(im, i + e * step, cross, lo, hi, lines >= 3, 0, 0)) ++e;
      lower(im, i + k * step, e - k, step, cross, lo, hi);
      any = true;
      k = e;
    }
    if (any) {
      t.stayed = line == t.line ? t.stayed + 1 : 0;
      if (line != t.line) t.dir = line > t.line ? 1 : -1;
      t.line = line;
      t.age = 0;
      return;
    }
  }
}

}  // namespace

void kora_streak_memory_reset(kora_streak_memory* memory) {
  if (memory != nullptr) *memory = kora_streak_memory{};
}

int32_t kora_clear_streaks(int32_t* image, const int16_t* counts, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ,
                           int32_t* keep, kora_streak_memory* memory) {
  if (image == nullptr || counts == nullptr || W <= 0 || H <= 0 || floorQ <= 0) return 0;
  if (memory != nullptr) {
    // A frame older for every track; the lapsed ones go.
    memory->n = std::clamp(memory->n, 0, KORA_STREAK_TRACKS);
    int32_t kept = 0;
    for (int32_t t = 0; t < memory->n; ++t) {
      kora_streak_track k = memory->track[t];
      const bool row = k.row != 0;
      if (++k.age > kForget || k.line < 0 || k.line >= (row ? H : W) || k.first < 0 || k.last < k.first ||
          k.last >= (row ? W : H))
        continue;
      memory->track[kept++] = k;
    }
    memory->n = kept;
  }
  // The level a streak sample reaches: the floor, or clear of the noise.
  const int64_t level = std::max<int64_t>(floorQ, kOverNoise * static_cast<int64_t>(std::max(noiseQ, 0)));
  // A level beyond every 16-bit count holds no streak.
  if (level > 16 * static_cast<int64_t>(INT16_MAX)) return 0;
  const auto levelCounts = static_cast<int16_t>((level + 15) / 16);
  Image im{image, W, H, static_cast<int32_t>(level), keep, 0, memory};
  for (int32_t y = 0; y < H; ++y) {
    const int16_t* row = counts + static_cast<ptrdiff_t>(y) * W;
    // A missing row across stands in with the one on the other side.
    const int16_t* up = y > 0 ? row - W : H > 1 ? row + W : row;
    const int16_t* down = y < H - 1 ? row + W : up;
    // Most rows of a frame hold no sample that could be part of a streak.
    if (!may_hold(row, up, down, W, levelCounts)) continue;
    row_streaks(im, y);
    column_streaks(im, y);
  }
  if (memory != nullptr) {
    for (int32_t t = 0; t < memory->n; ++t)
      if (memory->track[t].age > 0) pieces_of(im, memory->track[t]);
  }
  return im.lowered;
}
