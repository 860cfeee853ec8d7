#include "kora_rest_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vsl.h"

namespace {

// A sample farther than this from the resting mean is a movement. Noise on a
// resting finger of a few hundred counts moves single samples by up to about
// a third of this.
constexpr float kReleaseUm = 375.0f;
// Largest drift, fitted over the window, of a touch taken as resting: a
// finger creeping faster than this over eight frames passes unfiltered.
constexpr float kDriftUm = 300.0f;

bool valid_id(int32_t id) { return id >= 0 && id < KORA_REST_NUM_IDS; }

// a / n rounded to the nearest integer, halves away from zero (n > 0).
int32_t rounded_div(int64_t a, int64_t n) {
  const int64_t q = a >= 0 ? (2 * a + n) / (2 * n) : -((-2 * a + n) / (2 * n));
  return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

const CoordType& at(const kora_rest_window& w, int32_t k) { return w.sample[(w.head + k) % KORA_REST_WINDOW]; }

void push(kora_rest_window& w, CoordType p) {
  if (w.count < KORA_REST_WINDOW) {
    w.sample[(w.head + w.count) % KORA_REST_WINDOW] = p;
    w.count += 1;
  } else {
    w.sample[w.head] = p;
    w.head = (w.head + 1) % KORA_REST_WINDOW;
  }
}

// Sums of the window: positions, and positions weighted by their centred
// time (2k - (n - 1) for sample k of n), whose least-squares line rises by
// 6 S / (n (n + 1)) over the window.
struct Sums {
  int64_t x = 0, y = 0, tx = 0, ty = 0;
};

Sums sums(const kora_rest_window& w) {
  Sums s;
  for (int32_t k = 0; k < w.count; ++k) {
    const CoordType& c = at(w, k);
    const int64_t t = 2 * k - (w.count - 1);
    s.x += c.x;
    s.y += c.y;
    s.tx += t * c.x;
    s.ty += t * c.y;
  }
  return s;
}

CoordType filter_sample(const kora_rest_filter& f, kora_rest_window& w, CoordType p) {
  if (w.count > 0) {
    const Sums s = sums(w);
    // Squares in floating point: a position far off the screen must not
    // overflow them.
    const double n = w.count;
    const double dx = static_cast<double>(p.x) * n - static_cast<double>(s.x);
    const double dy = static_cast<double>(p.y) * n - static_cast<double>(s.y);
    if (dx * dx + dy * dy > static_cast<double>(f.releaseSq) * n * n) w.count = 0;
  }
  if (w.count == 0) w.head = 0;
  push(w, p);
  if (w.count < KORA_REST_MIN_STILL) return p;
  const Sums s = sums(w);
  const int64_t n = w.count;
  // The fitted drift over the window is 6 S / (n (n + 1)).
  const double d = static_cast<double>(n * (n + 1));
  const double tx = static_cast<double>(s.tx), ty = static_cast<double>(s.ty);
  if (36.0 * (tx * tx + ty * ty) > static_cast<double>(f.driftSq) * d * d) return p;
  CoordType out{};
  out.x = rounded_div(s.x, n);
  out.y = rounded_div(s.y, n);
  return out;
}

}  // namespace

int32_t kora_rest_filter_reset(kora_rest_filter* f, const kora_config_lcd_type* lcd) {
  if (f == nullptr) return -1;
  std::memset(f, 0, sizeof(*f));
  if (lcd == nullptr || !(lcd->pixelPitchRxUm > 0.0f) || !(lcd->pixelPitchTxUm > 0.0f) ||
      !std::isfinite(lcd->pixelPitchRxUm) || !std::isfinite(lcd->pixelPitchTxUm)) {
    TOUCH_LOG(3, "%s: invalid pixel pitch", "kora_rest_filter_reset");
    return -1;
  }
  const double pitch = (static_cast<double>(lcd->pixelPitchRxUm) + lcd->pixelPitchTxUm) / 2.0;
  const double release = kReleaseUm / pitch, drift = kDriftUm / pitch;
  f->releaseSq = static_cast<int64_t>(std::min(release * release, 1e12));
  f->driftSq = static_cast<int64_t>(std::min(drift * drift, 1e12));
  return 0;
}

void kora_rest_filter_reset_id(kora_rest_filter* f, int32_t id) {
  if (f == nullptr || !valid_id(id)) return;
  f->id[id].count = 0;
  f->id[id].head = 0;
}

int32_t kora_rest_filter_process(kora_rest_filter* f, const KORA_TOUCH_IDMAP* touch, KORA_BEFilters* b) {
  if (f == nullptr || touch == nullptr || b == nullptr) return -1;
  for (int32_t i = 0; i < KORA_REST_NUM_IDS; ++i) {
    if (b->isDroppedStatus[i] == ISDROPPED_STATUS_DROPPED && touch->idMap[i] != -1) continue;
    if (touch->idMap[i] == -1 || b->isDroppedStatus[i] == ISDROPPED_STATUS_KILLED || b->state[i] != TOUCH_STATE_A ||
        b->ppXY[i] == nullptr) {
      kora_rest_filter_reset_id(f, i);
      continue;
    }
    const int32_t n = std::clamp<int32_t>(b->nTouches[i], 0, KORA_BEF_MAX_SAMPLES);
    for (int32_t k = 0; k < n; ++k) b->ppXY[i][k] = filter_sample(*f, f->id[i], b->ppXY[i][k]);
  }
  return 0;
}
