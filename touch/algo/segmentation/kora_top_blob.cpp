// The samples of one contact around its top and their axes.
#include "kora_top_blob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

// Walks the contact depth first from the top. Samples equal to the top are taken too, so a flat
// top stays whole. On false, out may be partly written and its n is not set, so it must not be
// used.
bool kora_top_blob_flood(const int32_t* image, int32_t W, int32_t H, int32_t p, int64_t floor, kora_top_blob* out) {
  constexpr int32_t kReach = KORA_TOP_BLOB_REACH, kSide = KORA_TOP_BLOB_SIDE;
  if (image == nullptr || out == nullptr || W < 3 || H < 3 || p < 0 || p >= W * H) return false;
  const int32_t px = p % W, py = p / W;
  if (px < 1 || py < 1 || px > W - 2 || py > H - 2) return false;
  const int64_t top = image[p];
  std::fill(std::begin(out->taken), std::end(out->taken), false);
  // The top sits in the middle of the window, at 5 + 5 * 11 = 60, and its left neighbour at 59.
  const auto local = [&](int32_t x, int32_t y) { return (x - px + kReach) + (y - py + kReach) * kSide; };
  int32_t stack[KORA_TOP_BLOB_MAX];
  int32_t n = 0, todo = 0;
  stack[todo++] = p;
  out->taken[local(px, py)] = true;
  while (todo > 0) {
    const int32_t q = stack[--todo];
    out->sample[n++] = q;
    const int32_t x = q % W, y = q / W;
    const int32_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& [xx, yy] : around) {
      // Every sample taken lies off the outer lines, so its neighbours are
      // on the panel.
      const int32_t l = local(xx, yy);
      if (out->taken[l]) continue;
      const int32_t v = image[xx + yy * W];
      if (v <= floor) continue;
      if (v > top || std::abs(xx - px) == kReach || std::abs(yy - py) == kReach || xx == 0 || yy == 0 || xx == W - 1 ||
          yy == H - 1 || n + todo >= KORA_TOP_BLOB_MAX)
        return false;
      out->taken[l] = true;
      stack[todo++] = xx + yy * W;
    }
  }
  out->n = n;
  return true;
}

bool kora_top_blob_measure(const int32_t* image, int32_t W, const kora_top_blob* blob, int64_t floor,
                           kora_top_blob_axes* out) {
  if (image == nullptr || blob == nullptr || out == nullptr || W <= 0 || blob->n <= 0 || blob->n > KORA_TOP_BLOB_MAX)
    return false;
  const int32_t n = blob->n;
  const int32_t* s = blob->sample;
  double sw = 0, sx = 0, sy = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double w = static_cast<double>(image[s[k]] - floor);
    sw += w;
    sx += w * (s[k] % W);
    sy += w * (s[k] / W);
  }
  // Guards the divisions below.
  if (sw <= 0) return false;
  const double cx = sx / sw, cy = sy / sw;
  double cxx = 0, cyy = 0, cxy = 0;
  for (int32_t k = 0; k < n; ++k) {
    const double w = static_cast<double>(image[s[k]] - floor);
    const double dx = s[k] % W - cx, dy = s[k] / W - cy;
    cxx += w * dx * dx;
    cyy += w * dy * dy;
    cxy += w * dx * dy;
  }
  cxx /= sw;
  cyy /= sw;
  cxy /= sw;
  const double half = 0.5 * (cxx + cyy);
  // Half the gap between the eigenvalues of the moment matrix: cxx 4, cyy 1 and cxy 0 give half
  // 2.5 and r 1.5, so along is 4 and across 1.
  const double r = std::sqrt(std::max(0.25 * (cxx - cyy) * (cxx - cyy) + cxy * cxy, 0.0));
  const double ang = 0.5 * std::atan2(2 * cxy, cxx - cyy);
  *out = {sw, cx, cy, cxx, cyy, cxy, half + r, half - r, std::cos(ang), std::sin(ang)};
  return true;
}
