// Lighter fingers on a firm finger's flank. A contact pressed alone is
// symmetric about its centre (round, oval or flat-topped alike): a sample
// and its mirror image through the centre hold the same. What one sample
// holds above its mirror belongs to something else, and where that excess
// rises to a finger's peak and falls off as steeply as a finger's, a light
// finger leans on the flank.
#include "kora_shoulder.h"

#include <algorithm>
#include <cmath>

namespace {

// The flank looked at, lines from the firm finger's centre: nearer, the
// centre's error weighs too much in the excess; farther, a finger shows a
// summit of its own.
constexpr double kNearLines = 2.0;
constexpr double kFarLines = 4.5;
// The excess at the shoulder's sample: most of what it holds, at most half
// the firm peak, and the mean excess of its two neighbours along either axis
// at most this share of it (a finger of sigma 0.9 line between two lines
// makes 0.65, a hover of 1.5 lines 0.8).
constexpr double kOwnShare = 0.8;
constexpr double kFirmShare = 0.5;
constexpr double kFall = 0.72;
// Both the firm finger and the shoulder are as broad as a finger on either
// axis: the mean of the two neighbours at least this share of the sample (a
// finger of sigma 0.7 line on a line makes 0.36, a spike or a streak across
// the axis nearly 0).
constexpr double kBroad = 0.3;
// Noise deviations the excess stands clear of (it is the difference of two
// noisy samples), and multiples of the least finger peak: without a summit
// of its own a shoulder needs more than a finger does.
constexpr double kOverNoise = 6.0;
constexpr double kOverFloor = 2.0;
// Contacts of a map at most, for shoulders to be looked for.
constexpr int32_t kMaxContacts = 4;
// Samples of a blob a firm finger and a light one make together at the
// lowest level, at most.
constexpr int32_t kMaxBlob = 64;
// The flank's bounds from the peak sample, which lies within 0.71 line of
// the centre.
constexpr double kNearSample = kNearLines - 0.71, kFarSample = kFarLines + 0.71;
// Lines more on one side of the peak than on the other that a blob's box
// reaches, at least, where something leans on the flank.
constexpr int32_t kLopsided = 1;
// Lines apart from every other element's peak.
constexpr int32_t kApart = 2;

struct Flank {
  const int32_t* img;
  int32_t W, H;
  double cx, cy;  // the firm finger's centre, lines

  double at(int32_t x, int32_t y) const { return img[x + y * W]; }

  // The samples bilinearly at (x, y); false off the panel.
  bool sample(double x, double y, double* v) const {
    if (x < 0.0 || y < 0.0 || x > W - 1 || y > H - 1) return false;
    const int32_t x0 = std::min(static_cast<int32_t>(x), W - 2 < 0 ? 0 : W - 2);
    const int32_t y0 = std::min(static_cast<int32_t>(y), H - 2 < 0 ? 0 : H - 2);
    const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bot = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    *v = top * (1 - fy) + bot * fy;
    return true;
  }

  // What sample (x, y) holds above its mirror through the centre; false
  // where the mirror leaves the panel (nothing to judge by).
  bool excess(int32_t x, int32_t y, double* e) const {
    if (x < 0 || y < 0 || x >= W || y >= H) return false;
    double m = 0.0;
    if (!sample(2 * cx - x, 2 * cy - y, &m)) return false;
    *e = at(x, y) - std::max(m, 0.0);
    return true;
  }
};

// Sub-sample offset of a peak from three samples along a line (the vertex
// of the parabola through their logarithms), within half a line.
double vertex(double a, double b, double c) {
  if (a <= 0.0 || b <= 0.0 || c <= 0.0) return 0.0;
  const double la = std::log(a), lb = std::log(b), lc = std::log(c);
  const double d = la - 2 * lb + lc;
  if (d >= 0.0) return 0.0;
  return std::clamp(0.5 * (la - lc) / d, -0.5, 0.5);
}

// A line table's position at u lines, between its entries.
double table_at(const int32_t* table, int32_t n, double u) {
  if (n <= 1) return n == 1 ? table[0] : 0.0;
  const double c = std::clamp(u, 0.0, static_cast<double>(n - 1));
  const int32_t i = std::min(static_cast<int32_t>(c), n - 2);
  const double t = c - i;
  return table[i] * (1 - t) + table[i + 1] * t;
}

}  // namespace

int32_t kora_shoulder_contacts(kora_centroid_conncomp* cc, const mlev_t* ml, const int32_t* image, int32_t first,
                               int32_t noise, int32_t floor) {
  if (cc == nullptr || cc->currentIDMap == nullptr || ml == nullptr || image == nullptr ||
      ml->initialized_flag != MLEV_INITIALIZED_FLAG || ml->W != cc->width || ml->H != cc->height)
    return 0;
  KORA_TOUCH_IDMAP* map = cc->currentIDMap;
  const int32_t W = ml->W, H = ml->H;
  const int32_t end = std::clamp(map->nIDs, 0, KORA_TOUCH_MAP_SIZE);
  // Among many contacts (a hand, a palm's fragments) every finger has
  // something on its flank: there no shoulder is looked for.
  if (end - std::max(first, 0) > kMaxContacts) return 0;
  int32_t added = 0;
  for (int32_t s = std::max(first, 0); s < end; ++s) {
    const KORA_TOUCH_ELEM* e = map->touch[s];
    if (e == nullptr || e->tool != KORA_TOOLTYPE_FINGER) continue;
    const int32_t lev = e->telem_lev, c = e->c;
    if (lev < 0 || lev >= ml->L || c < 0 || c >= ml->pNClass[lev] || c >= ml->halfsize) continue;
    const int32_t k = kora_mlev_idx(ml, lev, c);
    const int32_t px = ml->peakX[k], py = ml->peakY[k];
    if (px < 1 || py < 1 || px > W - 2 || py > H - 2) continue;
    // A blob larger than two fingers is a palm or a hand's merged contacts,
    // which a mirror does not judge.
    if (ml->mm2Area == nullptr || ml->mm2Area[k] > kMaxBlob) continue;
    // Something on the flank stretches the blob's box to its side, at least
    // two lines from the peak: a lone contact's box lies about its peak.
    const int32_t left = px - ml->minX[k], right = ml->maxX[k] - px;
    const int32_t up = py - ml->minY[k], down = ml->maxY[k] - py;
    if (std::max({left, right, up, down}) < 2 ||
        (std::abs(right - left) < kLopsided && std::abs(down - up) < kLopsided))
      continue;
    const int32_t pc = px + py * W;
    const double peak = image[pc];
    const double least = std::max({kOverNoise * noise, kOverFloor * floor, 1.0});
    // A shoulder holds at least least and at most kFirmShare of the peak.
    if (peak * kFirmShare < least) continue;
    const double mx = 0.5 * (std::max(image[pc - 1], 0) + std::max(image[pc + 1], 0));
    const double my = 0.5 * (std::max(image[pc - W], 0) + std::max(image[pc + W], 0));
    if (mx < kBroad * peak || my < kBroad * peak) continue;
    // The centre is found at the first sample that may be a shoulder: most
    // contacts have none.
    Flank f{image, W, H, static_cast<double>(px), static_cast<double>(py)};
    bool centred = false;
    // The sample of the blob's flank that stands most above its mirror,
    // among those in the range a shoulder's sample holds.
    const uint8_t lbl = static_cast<uint8_t>(c + 1);
    const double most = kFirmShare * peak / kOwnShare;
    const auto lo = static_cast<int32_t>(std::ceil(least)), hi = static_cast<int32_t>(most);
    const int32_t nl = ml->nLevs;
    const auto reach = static_cast<int32_t>(kFarLines + 1);
    const int32_t x0 = std::max({static_cast<int32_t>(ml->minX[k]), px - reach, 0});
    const int32_t x1 = std::min({static_cast<int32_t>(ml->maxX[k]), px + reach, W - 1});
    const int32_t y0 = std::max({static_cast<int32_t>(ml->minY[k]), py - reach, 0});
    const int32_t y1 = std::min({static_cast<int32_t>(ml->maxY[k]), py + reach, H - 1});
    int32_t bx = -1, by = -1;
    double best = 0.0;
    // Only the sides the box leans to are looked at.
    const bool toRight = right - left >= kLopsided, toLeft = left - right >= kLopsided;
    const bool toDown = down - up >= kLopsided, toUp = up - down >= kLopsided;
    for (int32_t y = y0; y <= y1; ++y) {
      int32_t xa = x0, xb = x1;
      if (!((toDown && y > py) || (toUp && y < py))) {
        if (toRight)
          xa = std::max(x0, px + 1);
        else if (toLeft)
          xb = std::min(x1, px - 1);
        else
          continue;
      }
      const int32_t* row = image + y * W;
      const uint8_t* lp = ml->ppucMap[y * W] + lev;
      const int32_t ey2 = (y - py) * (y - py);
      for (int32_t x = xa; x <= xb; ++x) {
        const int32_t v = row[x];
        // The excess is at most the sample: a sample below the best found
        // cannot beat it.
        if (v < lo || v > hi || v <= best || lp[x * nl] != lbl) continue;
        const int32_t e2 = (x - px) * (x - px) + ey2;
        if (e2 < kNearSample * kNearSample || e2 > kFarSample * kFarSample) continue;
        if (!centred) {
          f.cx = px + vertex(image[pc - 1], peak, image[pc + 1]);
          f.cy = py + vertex(image[pc - W], peak, image[pc + W]);
          centred = true;
        }
        const double dx = x - f.cx, dy = y - f.cy, r2 = dx * dx + dy * dy;
        if (r2 < kNearLines * kNearLines || r2 > kFarLines * kFarLines) continue;
        double ex = 0.0;
        if (!f.excess(x, y, &ex) || ex <= best) continue;
        best = ex;
        bx = x;
        by = y;
      }
    }
    if (bx < 1 || by < 1 || bx > W - 2 || by > H - 2) continue;
    const double v = f.at(bx, by);
    if (best < least || best < kOwnShare * v || best > kFirmShare * peak) continue;
    // A shoulder, not a summit: a neighbour stands higher. A summit is a
    // finger of its own, which the levels part from the firm one or not.
    bool higher = false;
    for (int32_t oy = -1; oy <= 1; ++oy)
      for (int32_t ox = -1; ox <= 1; ++ox) higher = higher || f.at(bx + ox, by + oy) > v;
    if (!higher) continue;
    // The excess falls off as a finger does, on every side; a hover's is
    // broad.
    constexpr int32_t kAxes[2][2] = {{1, 0}, {0, 1}};
    bool steep = true;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (int32_t oy = -1; oy <= 1 && steep; ++oy) {
      for (int32_t ox = -1; ox <= 1; ++ox) {
        double ex = 0.0;
        if (!f.excess(bx + ox, by + oy, &ex)) ex = 0.0;
        if (ex > best) steep = false;
        const double w = std::max(ex, 0.0);
        sw += w;
        sx += w * ox;
        sy += w * oy;
      }
    }
    for (const auto& o : kAxes) {
      double a = 0.0, b = 0.0;
      if (!f.excess(bx - o[0], by - o[1], &a)) a = 0.0;
      if (!f.excess(bx + o[0], by + o[1], &b)) b = 0.0;
      const double m = 0.5 * (std::max(a, 0.0) + std::max(b, 0.0));
      if (m > kFall * best || m < kBroad * best) steep = false;
    }
    if (!steep || sw <= 0.0) continue;
    // Apart from every other element of the map.
    bool apart = true;
    for (int32_t o = 0; o < map->nIDs && o < KORA_TOUCH_MAP_SIZE && apart; ++o) {
      const KORA_TOUCH_ELEM* g = map->touch[o];
      if (g == nullptr || o == s || g->telem_lev < 0 || g->telem_lev >= ml->L || g->c < 0 || g->c >= ml->halfsize)
        continue;
      const int32_t j = kora_mlev_idx(ml, g->telem_lev, g->c);
      apart = std::abs(ml->peakX[j] - bx) > kApart || std::abs(ml->peakY[j] - by) > kApart;
    }
    if (!apart) continue;
    if (map->nIDs >= KORA_TOUCH_MAP_SIZE || map->touch[map->nIDs] == nullptr) break;
    KORA_TOUCH_ELEM* n = map->touch[map->nIDs];
    *n = *e;
    n->id = -1;
    n->state = TOUCH_STATE_NONE;
    const double qx = bx + sx / sw, qy = by + sy / sw;
    constexpr int64_t kScale = 1024;
    const int64_t tw = kScale;
    const auto ax = static_cast<int64_t>(std::llround(qx * kScale)),
               ay = static_cast<int64_t>(std::llround(qy * kScale));
    int64_t axt = 0, ayt = 0;
    const KORA_SCREEN* scr = cc->screen;
    if (scr != nullptr && scr->sensorPositionTablesEnabled && scr->sensorPositionTableRx_PixQ1 != nullptr &&
        scr->sensorPositionTableTx_PixQ1 != nullptr) {
      axt = std::llround(table_at(scr->sensorPositionTableRx_PixQ1, W, qx) * kScale);
      ayt = std::llround(table_at(scr->sensorPositionTableTx_PixQ1, H, qy) * kScale);
    }
    if (kora_centroid_pixmap(cc, axt, ayt, ax, ay, tw, 0, 0, 0, n->xy.ulxy, KORA_TOOLTYPE_FINGER) != 0) continue;
    const int64_t half = scr != nullptr ? scr->ulHalf : 0;
    const auto pixels = [half](int32_t q) {
      const int64_t v = q;
      return static_cast<int32_t>(v >= 0 ? (half + v) >> 4 : -((half - v) >> 4));
    };
    n->x = pixels(n->xy.ulxy[0]);
    n->y = pixels(n->xy.ulxy[1]);
    n->peakVal = static_cast<int32_t>(v) >> 4;
    n->z_feature = static_cast<int32_t>(sw) >> 4;
    n->M_00 = static_cast<int32_t>(sw) >> 4;
    map->nIDs += 1;
    added += 1;
  }
  return added;
}
