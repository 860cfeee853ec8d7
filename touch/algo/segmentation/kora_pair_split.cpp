// Two fingers side by side in one blob, told from one finger by the blob's
// shape and split into two touch elements.
#include "kora_pair_split.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "kora_sat.h"
#include "kora_top_blob.h"
#include "vsl.h"

namespace {

// The blob is the samples 4-connected to the summit above this share of it
// (twenty-fifths): low enough that the tails show the shape, high enough
// that a neighbour's flank two lines further out stays out.
constexpr int64_t kFloorOf25 = 3;
// The window around the summit the blob must lie inside of: two fingers up
// to 12 mm apart do, a palm, a line of noise or a broad hover does not.
constexpr int32_t kReach = KORA_PAIR_REACH;
constexpr int32_t kSide = KORA_PAIR_SIDE;
static_assert(KORA_TOP_BLOB_MAX == 48);
// The summits' table never fills, so that every search ends at a free slot.
static_assert(KORA_PAIR_SLOTS > KORA_TOUCH_MAP_SIZE && (KORA_PAIR_SLOTS & (KORA_PAIR_SLOTS - 1)) == 0 &&
              KORA_PAIR_SLOTS == 64);
// Summits of two elements at most this far apart (lines, on each axis) are
// caps of one such blob.
constexpr int32_t kCaps = 2;
// Three caps or more are fragments of two fingers only when the blob is no
// longer than two fingers 10 mm apart leave it (three in a row 8 mm apart
// leave more than 2.5).
constexpr double kMaxLongerCaps = 1.6;
// The floor stands this many noise deviations clear.
constexpr int64_t kFloorOverNoise = 4;
// The shape, in lines squared: across, a finger's deviation squared (0.7 to
// 1.3 lines, as the floor leaves it); along, at least half a line squared
// more; along the long axis, the weighted fourth moment over the square of
// the second. Any one contact, round or elongated, leaves that last ratio
// near 2.45 above this floor (the same for every elongation and size, as the
// ratio does not change when the blob is stretched); two equal fingers 8 mm
// apart leave 2.1, more apart less.
constexpr double kMinAcross = 0.2, kMaxAcross = 1.1;
constexpr double kMinLonger = 0.55, kMaxLonger = 3.0;
constexpr double kMaxFlatness = 2.27;
// Each half holds at least this share of the blob's weight, and the two
// centroids lie at least this far apart (lines).
constexpr double kMinHalf = 0.25;
constexpr double kMinApart = 1.5;
// Each half's highest sample is a finger's top: its side neighbours average
// at least this share of it (hundredths). A finger of 0.8 line leaves 0.46
// on a sample's centre and more between samples; a spike on a finger's flank
// stands over its neighbours alone.
constexpr int64_t kMinSides = 40;
// And at most this share: a finger of 0.9 line beside its twin leaves up
// to 0.84 (more while it moves), a hover's broad top 0.87 and more.
constexpr int64_t kMaxSides = 86;
// The lower of the two tops reaches this share of the higher (hundredths):
// two fingers pressed alike leave 0.85 and more; a hover beside a finger
// stands lower, even on the finger's flank.
constexpr int64_t kMinTwin = 78;

// The sensor table's position at fractional line v (half pixels), linear
// between the lines and held at the ends.
double table_at(const int32_t* table, int32_t n, double v) {
  if (v <= 0) return table[0];
  if (v >= n - 1) return table[n - 1];
  const int32_t i = static_cast<int32_t>(v);
  const double f = v - i;
  return table[i] + f * (table[i + 1] - table[i]);
}

// Whether sample q, off the outer lines, is a finger's top by its side
// neighbours.
bool finger_top(const int32_t* image, int32_t W, int32_t q) {
  const int64_t sides = static_cast<int64_t>(image[q - 1]) + image[q + 1] + image[q - W] + image[q + W];
  const int64_t v = image[q];
  return 100 * sides >= 4 * kMinSides * v && 100 * sides <= 4 * kMaxSides * v;
}

// Whether the summit at sample p (value top, Q4) holds two fingers; their
// centroids and the blob's samples into fit.
bool fit_two(const int32_t* image, int32_t W, int32_t H, int32_t p, int32_t noise, kora_pair_fit* fit) {
  const int32_t px = p % W, py = p / W;
  if (px < 1 || py < 1 || px > W - 2 || py > H - 2) return false;
  const int64_t top = image[p];
  const int64_t floor = top * kFloorOf25 / 25;
  // The summit is the top of one of the two fingers: a palm's, a hover's or
  // a spike's ends the look before any flood.
  if (floor < kFloorOverNoise * noise || !finger_top(image, W, p)) return false;
  // The other finger's top lies two lines or so away, pressed nearly as
  // hard: some sample two lines out, or on a diagonal beside the summit,
  // stands at half the summit or more, where one finger centred on a sample
  // (or one thumb up to 1.6 lines long) leaves less. A cheap look that
  // spares most contacts the flood.
  {
    const int32_t xa = std::max(px - 2, 0), xb = std::min(px + 2, W - 1);
    const int32_t ya = std::max(py - 2, 0), yb = std::min(py + 2, H - 1);
    int32_t ring = INT32_MIN;
    for (int32_t y = ya; y <= yb; ++y) {
      const int32_t* row = image + static_cast<ptrdiff_t>(y) * W;
      if (y == py - 2 || y == py + 2) {
        for (int32_t x = xa; x <= xb; ++x) ring = std::max(ring, row[x]);
      } else {
        if (px - 2 >= 0) ring = std::max(ring, row[px - 2]);
        if (px + 2 < W) ring = std::max(ring, row[px + 2]);
      }
    }
    // A diagonal neighbour as high counts when a cross sample between the
    // two dips below both: one finger between four samples lifts all four
    // alike.
    bool diagonal = false;
    for (const int32_t dy : {-1, 1}) {
      for (const int32_t dx : {-1, 1}) {
        const int64_t d = image[p + dx + dy * W];
        const int64_t cross = std::min(image[p + dx], image[p + dy * W]);
        diagonal = diagonal || (2 * d >= top && 10 * cross <= 9 * std::min(d, top));
      }
    }
    // A summit in the middle of the ridge between the two stands between
    // two neighbours nearly as high, on opposite sides.
    const auto high = [&](int32_t a, int32_t b) {
      return 5 * static_cast<int64_t>(std::min(image[p + a], image[p - a])) >= 4 * top ||
             5 * static_cast<int64_t>(std::min(image[p + b], image[p - b])) >= 4 * top;
    };
    const bool ridge = high(1, W) || high(W + 1, W - 1);
    if (2 * static_cast<int64_t>(ring) < top && !diagonal && !ridge) return false;
  }
  kora_top_blob blob;
  kora_top_blob_axes shape;
  if (!kora_top_blob_flood(image, W, H, p, floor, &blob) || blob.n < 8 ||
      !kora_top_blob_measure(image, W, &blob, floor, &shape))
    return false;
  std::copy(std::begin(blob.taken), std::end(blob.taken), fit->inBlob);
  const int32_t n = blob.n;
  const int32_t* sample = blob.sample;
  const double sw = shape.sw, cx = shape.cx, cy = shape.cy, along = shape.along, across = shape.across;
  if (across < kMinAcross || across > kMaxAcross || along - across < kMinLonger || along - across > kMaxLonger)
    return false;
  fit->longer = along - across;
  const double ux = shape.ux, uy = shape.uy;
  double m4 = 0, wa = 0, ax = 0, ay = 0, wb = 0, bx = 0, by = 0;
  int32_t topA = sample[0], topB = sample[0];
  bool anyA = false, anyB = false;
  for (int32_t k = 0; k < n; ++k) {
    const double w = static_cast<double>(image[sample[k]] - floor);
    const double x = sample[k] % W, y = sample[k] / W;
    const double s = (x - cx) * ux + (y - cy) * uy;
    m4 += w * s * s * s * s;
    if (s >= 0) {
      wa += w;
      ax += w * x;
      ay += w * y;
      if (!anyA || image[sample[k]] > image[topA]) topA = sample[k];
      anyA = true;
    } else {
      wb += w;
      bx += w * x;
      by += w * y;
      if (!anyB || image[sample[k]] > image[topB]) topB = sample[k];
      anyB = true;
    }
  }
  // No sample of the blob lies on an outer line: each has its four side
  // neighbours.
  if (!anyA || !anyB || !finger_top(image, W, topA) || !finger_top(image, W, topB) ||
      100 * static_cast<int64_t>(std::min(image[topA], image[topB])) <
          kMinTwin * static_cast<int64_t>(std::max(image[topA], image[topB])))
    return false;
  if (m4 / sw > kMaxFlatness * along * along) return false;
  if (wa < kMinHalf * sw || wb < kMinHalf * sw) return false;
  fit->ax = ax / wa;
  fit->ay = ay / wa;
  fit->bx = bx / wb;
  fit->by = by / wb;
  return std::hypot(fit->ax - fit->bx, fit->ay - fit->by) >= kMinApart;
}

// The element's position from a centroid in lines, as the centroid pass maps
// one.
void place(const kora_centroid_conncomp* cc, KORA_TOUCH_ELEM* e, double x, double y) {
  constexpr double kWeight = 65536.0;
  const KORA_SCREEN* s = cc->screen;
  int64_t axt = 0, ayt = 0;
  if (s->sensorPositionTablesEnabled && s->sensorPositionTableRx_PixQ1 != nullptr &&
      s->sensorPositionTableTx_PixQ1 != nullptr) {
    axt = std::llround(kWeight * table_at(s->sensorPositionTableRx_PixQ1, cc->width, x));
    ayt = std::llround(kWeight * table_at(s->sensorPositionTableTx_PixQ1, cc->height, y));
  }
  const int64_t ax = std::llround(kWeight * x), ay = std::llround(kWeight * y);
  kora_centroid_pixmap(cc, axt, ayt, ax, ay, static_cast<int64_t>(kWeight), 0, 0, 0, e->xy.ulxy, e->tool);
  // Whole pixels, rounding half away from zero as the centroid pass does.
  const int64_t h = s->ulHalf;
  const auto pixels = [h](int32_t v) { return v >= 0 ? sat32((h + v) >> 4) : sat32(-((h - v) >> 4)); };
  e->x = pixels(e->xy.ulxy[0]);
  e->y = pixels(e->xy.ulxy[1]);
}

}  // namespace

int32_t kora_pair_split(const kora_centroid_conncomp* cc, KORA_TOUCH_IDMAP* map, int32_t first, const mlev_t* ml,
                        const int32_t* image, int32_t minPeak, int32_t noise, kora_pair_cache* cache) {
  if (cc == nullptr || cc->screen == nullptr || map == nullptr || ml == nullptr || image == nullptr ||
      cache == nullptr || ml->initialized_flag != MLEV_INITIALIZED_FLAG || ml->W != cc->width || ml->H != cc->height ||
      first < 0 || map->nIDs < first || map->nIDs > KORA_TOUCH_MAP_SIZE || cache->n < 0 ||
      cache->n > KORA_TOUCH_MAP_SIZE) {
    TOUCH_LOG(3, "%s: invalid arguments", "kora_pair_split");
    return -1;
  }
  const int32_t W = ml->W, H = ml->H, n0 = map->nIDs;
  // Each element's summit (-1 where it names no class, or not looked up)
  // and, for a finger element on a summit of minPeak or more, the summit's
  // fit. Other elements' summits matter only where a blob holds two.
  int32_t summit[KORA_TOUCH_MAP_SIZE];
  const kora_pair_fit* fits[KORA_TOUCH_MAP_SIZE];
  const auto summit_of = [&](const KORA_TOUCH_ELEM* e) {
    if (e == nullptr || e->telem_lev < 0 || e->telem_lev >= ml->L || e->c < 0 || e->c >= ml->pNClass[e->telem_lev])
      return -1;
    const int32_t i = kora_mlev_idx(ml, e->telem_lev, e->c);
    if (ml->peakX[i] < 0 || ml->peakY[i] < 0 || ml->peakX[i] >= W || ml->peakY[i] >= H) return -1;
    return ml->peakX[i] + ml->peakY[i] * W;
  };
  bool anyTwo = false;
  for (int32_t j = first; j < n0; ++j) {
    const KORA_TOUCH_ELEM* e = map->touch[j];
    summit[j - first] = -1;
    fits[j - first] = nullptr;
    // The element's peak is its class's (counts): a weak one is passed by.
    if (e == nullptr || e->tool != KORA_TOOLTYPE_FINGER || 16 * static_cast<int64_t>(e->peakVal) + 15 < minPeak)
      continue;
    const int32_t p = summit_of(e);
    summit[j - first] = p;
    if (p < 0 || image[p] < minPeak) continue;
    const kora_pair_fit* fit = nullptr;
    // Six bits of the summit's hash pick its first slot.
    uint32_t h = (static_cast<uint32_t>(p) * 2654435761u) >> 26;
    for (; cache->slot[h] >= 0; h = (h + 1) & (KORA_PAIR_SLOTS - 1)) {
      const int32_t k = cache->slot[h];
      if (k < cache->n && cache->fit[k].peak == p) {
        fit = &cache->fit[k];
        break;
      }
    }
    // A frame of more strong summits than the cache holds leaves the rest
    // alone.
    if (fit == nullptr && cache->n < KORA_TOUCH_MAP_SIZE) {
      cache->slot[h] = static_cast<int8_t>(cache->n);
      kora_pair_fit* f = &cache->fit[cache->n++];
      f->peak = p;
      std::memset(f->inBlob, 0, sizeof(f->inBlob));
      f->two = fit_two(image, W, H, p, noise, f);
      fit = f;
    }
    fits[j - first] = fit;
    anyTwo = anyTwo || (fit != nullptr && fit->two);
  }
  if (!anyTwo) return 0;
  for (int32_t j = first; j < n0; ++j)
    if (summit[j - first] < 0) summit[j - first] = summit_of(map->touch[j]);
  int32_t added = 0, dropped = 0;
  bool drop[KORA_TOUCH_MAP_SIZE] = {};
  for (int32_t j = first; j < n0; ++j) {
    KORA_TOUCH_ELEM* e = map->touch[j];
    const int32_t p = summit[j - first];
    const kora_pair_fit* fit = fits[j - first];
    if (fit == nullptr || !fit->two || drop[j - first]) continue;
    // The other finger elements whose summits the blob holds: caps of its
    // two fingers when they lie close to its summit. One on the same summit
    // before this one split the blob already.
    const int32_t px = p % W, py = p / W;
    int32_t caps[KORA_TOUCH_MAP_SIZE];
    int32_t nCaps = 0;
    bool skip = false;
    for (int32_t k = first; k < n0 && !skip; ++k) {
      const int32_t q = summit[k - first];
      if (k == j || q < 0 || drop[k - first] || map->touch[k]->tool != KORA_TOOLTYPE_FINGER) continue;
      const int32_t dx = q % W - px, dy = q / W - py;
      if (std::abs(dx) >= kReach || std::abs(dy) >= kReach || !fit->inBlob[(dx + kReach) + (dy + kReach) * kSide])
        continue;
      skip = (q == p && k < j) || std::abs(dx) > kCaps || std::abs(dy) > kCaps;
      caps[nCaps++] = k;
    }
    if (skip || (nCaps > 1 && fit->longer > kMaxLongerCaps)) continue;
    if (nCaps > 0) {
      // Each finger takes the element whose summit lies nearest it, the
      // first the nearer of all; the rest were fragments of the two.
      caps[nCaps++] = j;
      const auto nearest = [&](double x, double y, int32_t except) {
        int32_t best = -1;
        double bd = 0;
        for (int32_t k = 0; k < nCaps; ++k) {
          if (caps[k] == except) continue;
          const int32_t q = summit[caps[k] - first];
          const double d = std::hypot(q % W - x, q / W - y);
          if (best < 0 || d < bd) {
            best = caps[k];
            bd = d;
          }
        }
        return best;
      };
      const int32_t a = nearest(fit->ax, fit->ay, -1);
      const int32_t b = nearest(fit->bx, fit->by, a);
      place(cc, map->touch[a], fit->ax, fit->ay);
      place(cc, map->touch[b], fit->bx, fit->by);
      for (int32_t k = 0; k < nCaps; ++k) {
        if (caps[k] == a || caps[k] == b) continue;
        drop[caps[k] - first] = true;
        ++dropped;
      }
      continue;
    }
    if (map->nIDs >= KORA_TOUCH_MAP_SIZE || map->touch[map->nIDs] == nullptr) continue;
    KORA_TOUCH_ELEM* g = map->touch[map->nIDs];
    e->area /= 2;
    e->M_00 /= 2;
    e->pixelCountAtMax8Lvl /= 2;
    e->volAtMax8Lvl /= 2;
    *g = *e;
    place(cc, e, fit->ax, fit->ay);
    place(cc, g, fit->bx, fit->by);
    map->nIDs += 1;
    ++added;
  }
  if (dropped > 0) {
    // The fragments' slots go after the kept ones, in order.
    KORA_TOUCH_ELEM* gone[KORA_TOUCH_MAP_SIZE];
    int32_t kept = first, nGone = 0;
    for (int32_t k = first; k < map->nIDs; ++k) {
      if (k < n0 && drop[k - first])
        gone[nGone++] = map->touch[k];
      else
        map->touch[kept++] = map->touch[k];
    }
    for (int32_t k = 0; k < nGone; ++k) map->touch[kept + k] = gone[k];
    map->nIDs = kept;
  }
  return added - dropped;
}
