// Fixtures for the output stages: a touch map whose elements the tests place
// by identifier, the refill of the back-end record from it, a small
// labelling state that holds blob moments for the shape stage, and a
// configuration record for the reference panel geometry.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kora_befilters.h"
#include "kora_config.h"
#include "kora_mlev.h"
#include "kora_touch_map.h"

namespace output_test {

struct Touch {
  int id;
  int x, y;
  kora_debounce_state_type state = TOUCH_STATE_A;
  KORA_TOOLTYPE tool = KORA_TOOLTYPE_FINGER;
  bool ignore = false;  // doIgnore: reported from the previous output
  int lev = 0;          // blob of the shape stage
  int cls = 0;
};

// One touch map with its own element block.
class MapRig {
 public:
  MapRig() { ok_ = kora_touch_idmap_init(&map_, 1, &cache_) == 0; }
  ~MapRig() { kora_touch_idmap_free(cache_); }
  MapRig(const MapRig&) = delete;
  MapRig& operator=(const MapRig&) = delete;

  bool ok() const { return ok_; }
  KORA_TOUCH_IDMAP* map() { return &map_; }

  // Rebuilds the map with the given touches at frame time T.
  KORA_TOUCH_IDMAP* set(const std::vector<Touch>& touches, uint32_t T) {
    kora_touch_idmap_reset(&map_, 1, cache_);
    for (const Touch& t : touches) {
      KORA_TOUCH_ELEM* e = map_.touch[map_.nIDs];
      e->id = t.id;
      e->x = t.x;
      e->y = t.y;
      e->unfiltered_x = t.x;
      e->unfiltered_y = t.y;
      e->state = t.state;
      e->tool = t.tool;
      e->doIgnore = t.ignore ? 1 : 0;
      e->area = 100 + t.id;
      e->major = 30;
      e->minor = 20;
      e->telem_lev = t.lev;
      e->c = t.cls;
      map_.idMap[t.id] = map_.nIDs;
      map_.nIDs += 1;
      if (t.state == TOUCH_STATE_A) map_.nA += 1;
      if (t.state == TOUCH_STATE_B) map_.nB += 1;
    }
    map_.T = T;
    return &map_;
  }

  // set() followed by the refill of kora_filtered_touches.
  KORA_BEFilters* refill(const std::vector<Touch>& touches, uint32_t T) {
    set(touches, T);
    kora_BEFilters_init(&map_);
    return &kora_filtered_touches;
  }

 private:
  KORA_TOUCH_IDMAP map_{};
  void* cache_ = nullptr;
  bool ok_ = false;
};

// Blob moments: a labelling state with nLevs x halfsize classes whose moment
// tables the tests write directly.
struct Moments {
  int64_t m00, m10, m01, m11, m20, m02;
};

// Moments of a blob with mass m, mean (mx, my) and covariance (a, c, b).
inline Moments moments_of(int64_t m, int64_t mx, int64_t my, int64_t a, int64_t c, int64_t b) {
  return Moments{m, m * mx, m * my, m * (b + mx * my), m * (a + mx * mx), m * (c + my * my)};
}

class MlevRig {
 public:
  static constexpr int kLevels = 4;
  static constexpr int kHalf = 8;
  MlevRig() : tables_(6 * kLevels * kHalf, 0) {
    std::memset(&ml_, 0, sizeof(ml_));
    ml_.nLevs = kLevels;
    ml_.L = kLevels;
    ml_.halfsize = kHalf;
    int32_t* p = tables_.data();
    int32_t** t[6] = {&ml_.M_00, &ml_.M_10, &ml_.M_01, &ml_.M_11, &ml_.M_20, &ml_.M_02};
    for (int i = 0; i < 6; ++i) *t[i] = p + i * kLevels * kHalf;
  }
  void set(int lev, int cls, const Moments& m) {
    const int i = lev * kHalf + cls;
    ml_.M_00[i] = static_cast<int32_t>(m.m00);
    ml_.M_10[i] = static_cast<int32_t>(m.m10);
    ml_.M_01[i] = static_cast<int32_t>(m.m01);
    ml_.M_11[i] = static_cast<int32_t>(m.m11);
    ml_.M_20[i] = static_cast<int32_t>(m.m20);
    ml_.M_02[i] = static_cast<int32_t>(m.m02);
  }
  const mlev_t* get() const { return &ml_; }

 private:
  mlev_t ml_;
  std::vector<int32_t> tables_;
};

// Reference panel: 1792 x 1024 pixels at 62.5 um.
inline std::unique_ptr<kora_config_type> reference_config() {
  auto c = std::make_unique<kora_config_type>();
  std::memset(c.get(), 0, sizeof(*c));
  c->lcd.numTxLine = 16;
  c->lcd.numRxLine = 28;
  c->lcd.numTxPixel = 1024;
  c->lcd.numRxPixel = 1792;
  c->lcd.pixelPitchTxUm = 62.5f;
  c->lcd.pixelPitchRxUm = 62.5f;
  c->lcd.sensorPitchTxUm = 4000.0f;
  c->lcd.sensorPitchRxUm = 4000.0f;
  c->maxTouch = 10;
  return c;
}

inline CoordType xy(int x, int y) {
  CoordType c;
  c.x = x;
  c.y = y;
  return c;
}

}  // namespace output_test
