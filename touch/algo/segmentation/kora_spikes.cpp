#include "kora_spikes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The least a neighbour of a contact carries: the narrowest tip this pitch
// sees still gives its neighbours more than a sixteenth of its peak, and it
// must stand clear of the noise (a third of the floor) to count.
int32_t support_level(int32_t peak, int32_t floorQ) { return std::min(floorQ, std::max(peak / 16, floorQ / 3)); }

// Neighbours of (x, y) that reach level, other than (sx, sy); the last one
// found goes to (nx, ny).
int32_t supporters(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int32_t level, int32_t sx,
                   int32_t sy, int32_t* nx, int32_t* ny) {
  int32_t n = 0;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    const int32_t yy = y + dy;
    if (yy < 0 || yy >= H) continue;
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t xx = x + dx;
      if ((dx == 0 && dy == 0) || xx < 0 || xx >= W || (xx == sx && yy == sy)) continue;
      if (image[xx + yy * W] >= level) {
        ++n;
        *nx = xx;
        *ny = yy;
      }
    }
  }
  return n;
}

}  // namespace

int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t* keep) {
  if (image == nullptr || W <= 0 || H <= 0 || floorQ <= 0) return 0;
  int32_t cleared = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const int32_t v = image[x + y * W];
      if (v < floorQ) continue;
      int32_t px = -1, py = -1;
      const int32_t n = supporters(image, W, H, x, y, support_level(v, floorQ), -1, -1, &px, &py);
      if (n > 1) continue;
      if (n == 1) {
        // A pair: the partner and this sample hold each other up and nothing else.
        const int32_t w = image[px + py * W];
        const int32_t level = support_level(std::max(v, w), floorQ);
        int32_t qx = -1, qy = -1;
        if (supporters(image, W, H, x, y, level, px, py, &qx, &qy) != 0 ||
            supporters(image, W, H, px, py, level, x, y, &qx, &qy) != 0)
          continue;
        if (cleared == 0 && keep != nullptr) std::memcpy(keep, image, sizeof(int32_t) * static_cast<size_t>(W * H));
        if (w > 0) {
          image[px + py * W] = 0;
          ++cleared;
        }
      }
      if (cleared == 0 && keep != nullptr) std::memcpy(keep, image, sizeof(int32_t) * static_cast<size_t>(W * H));
      image[x + y * W] = 0;
      ++cleared;
    }
  }
  return cleared;
}
