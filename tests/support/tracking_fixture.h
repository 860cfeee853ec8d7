// Blob-script fixture for the tracking stages: each frame is a list of blobs
// (position in pixels, peak, volume) written into a hypothesis map, which then
// runs through the matcher's ring, the debounce and the velocity step the way
// the per-frame pipeline drives them with a single hypothesis.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "env_gov_types.h"
#include "kora_config.h"
#include "kora_debounce.h"
#include "kora_gmm.h"
#include "kora_hover.h"
#include "kora_legacy.h"
#include "kora_mlev.h"
#include "kora_touch_map.h"

namespace tracking_test {

inline constexpr uint32_t kPeriod = 133;  // 120 Hz, ms Q4

struct Blob {
  int x, y;  // pixels
  int peak = 800;
  int volume = 500;
  KORA_TOOLTYPE tool = KORA_TOOLTYPE_FINGER;
  int pixels = 12;
  int lev = 5;
};

// A configuration in which a finger blob is reported in its first frame, a
// lifted touch is reported for 20 ms and its identifier kept for 100 ms more.
inline void defaultConfig(kora_config_type& c) {
  c.lcd.numTxLine = 16;
  c.lcd.numRxLine = 28;
  c.lcd.pixelPitchTxUm = 62.5f;
  c.lcd.pixelPitchRxUm = 62.5f;
  c.lcd.sensorPitchTxUm = 4000.0f;
  c.lcd.sensorPitchRxUm = 4000.0f;
  c.maxTouch = 10;
  auto& d = c.debounce;
  d.fingerDownHysteresisShortUs = 0;       // 1 ms Q4 unit
  d.fingerUpHysteresisShortUs = 20000;     // 321
  d.fingerDownHysteresisMediumUs = 10000;  // 161
  d.fingerUpHysteresisMediumUs = 40000;    // 641
  d.fingerDownHysteresisLongUs = 20000;    // 321
  d.fingerUpHysteresisLongUs = 60000;      // 961
  d.idPreserveHysteresisUs = 100000;       // 1600
  d.drummingThresholdUm = 6250;            // 100 pixels
  d.fastFlickFactor = 2;
  d.trackingDepth = 1;
  d.energyThreshold = 1000;
  d.dropFramesAfterIdle = 0;
  d.trackingDistVolumeFeature = 1 << 20;
  d.fastMovingSpeed = 1 << 20;
  d.fastMovingVol = 100;
  d.fastMovingVolTrackingThreshold = 100000;
}

class Tracker {
 public:
  explicit Tracker(void (*tweak)(kora_config_type&) = nullptr)
      : cfg_(std::make_unique<kora_config_type>()), deb_(std::make_unique<TOUCH_DEBOUNCE_TYPE>()) {
    defaultConfig(*cfg_);
    if (tweak != nullptr) tweak(*cfg_);
    tr.FrameAfterBaselineReset = 100;
    // No classifier results in these scripts.
    kora_gmm_process(nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr);
    created_ = kora_debounce_create(deb_.get()) == 0;
    kora_debounce_msec_per_frame_update(deb_.get(), kPeriod);
    reset();
    cacheOk_ = kora_touch_idmap_init(maps_, 3, &cache_) == 0;
  }
  ~Tracker() {
    kora_debounce_destroy(deb_.get());
    kora_touch_idmap_free(cache_);
  }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  bool ok() const { return created_ && cacheOk_; }
  kora_config_type& cfg() { return *cfg_; }
  TOUCH_DEBOUNCE_TYPE& deb() { return *deb_; }
  void reset() { kora_debounce_reset(deb_.get(), &cfg_->debounce, &cfg_->lcd); }

  // One frame; returns the debounce result. The winner becomes out().
  int step(const std::vector<Blob>& blobs, kora_charger_noise_level_type noise = KORA_CHARGER_NOISE_LEVEL_CLEAN,
           bool water = false, kora_hover_rejection_type* hover = nullptr, bool dropped = false,
           const mlev_t* ml = nullptr, int level = 0) {
    EucBipart_Hung4_setPrevFrame(&deb_->eb, &maps_[q_], deb_->msec_per_frame_Q, deb_->downHyst_msQ, deb_->idHyst_msQ,
                                 deb_->velocity);
    kora_touch_idmap_copy(&maps_[p_], &maps_[q_]);
    KORA_TOUCH_IDMAP& h = maps_[h_];
    const int n = static_cast<int>(blobs.size()) < 20 ? static_cast<int>(blobs.size()) : 20;
    for (int j = 0; j < n; ++j) {
      KORA_TOUCH_ELEM* e = h.touch[j];
      *e = KORA_TOUCH_ELEM{};
      const Blob& b = blobs[j];
      e->x = b.x;
      e->y = b.y;
      e->xy.ulxy[0] = b.x * 16;
      e->xy.ulxy[1] = b.y * 16;
      e->peakVal = b.peak;
      e->z_feature = b.volume;
      e->M_00 = b.volume;
      e->area = b.volume >> 4;
      e->volAtMax8Lvl = b.volume;
      e->pixelCountAtMax8Lvl = b.pixels;
      e->telem_lev = b.lev;
      e->tool = b.tool;
      e->id = -1;
    }
    h.nIDs = n;
    h.T = ++frame_;
    h.isDropped = 0;
    const int r = kora_debounce_process(deb_.get(), cfg_.get(), noise, water ? 1 : 0, &h, &maps_[p_], cfg_->maxTouch,
                                        ml, level, hover);
    if (r != 0) return r;
    std::swap(h_, q_);
    EucBipart_Hung4_updatePrev(&maps_[q_], &deb_->eb);
    maps_[q_].isDropped = dropped ? 1 : 0;
    if (dropped) return 0;
    return kora_debounce_process_velocity(deb_.get(), &maps_[q_]);
  }

  const KORA_TOUCH_IDMAP& out() const { return maps_[q_]; }

  // The tracked element at a blob position, or null.
  const KORA_TOUCH_ELEM* at(int x, int y) const {
    const KORA_TOUCH_IDMAP& m = out();
    for (int j = 0; j < 20; ++j) {
      const KORA_TOUCH_ELEM* e = m.touch[j];
      if (e->state != TOUCH_STATE_NONE && e->xy.ulxy[0] == x * 16 && e->xy.ulxy[1] == y * 16) return e;
    }
    return nullptr;
  }
  int idAt(int x, int y) const {
    const KORA_TOUCH_ELEM* e = at(x, y);
    return e ? e->id : -1;
  }
  // The element of an identifier, or null.
  const KORA_TOUCH_ELEM* byId(int id) const {
    const KORA_TOUCH_IDMAP& m = out();
    const int k = m.idMap[id];
    return (k >= 0 && k < 20) ? m.touch[k] : nullptr;
  }
  kora_debounce_state_type stateOf(int id) const {
    const KORA_TOUCH_ELEM* e = byId(id);
    return e ? e->state : TOUCH_STATE_NONE;
  }

  // Empty when the winner map is consistent: identifiers unique, idMap in
  // agreement with the slots, counters equal to the states, and the slots
  // ordered reported, then pending, then free.
  std::string invariant() const { return checkMap(out()) + checkRing(); }

  // Pending touches never stay in the ring beyond the frame that wrote them.
  std::string checkRing() const {
    std::ostringstream err;
    const EucBipart_Type& eb = deb_->eb;
    for (int s = 0; s < eb.splitDebouncingDepth; ++s) {
      if (eb.circCounts[s].bDropped) continue;
      if (eb.circCounts[s].nD != 0) err << "ring slot " << s << " nD " << int(eb.circCounts[s].nD) << "; ";
      for (int e = 0; e < eb.circCounts[s].nTotTouch; ++e) {
        const auto st = eb.circBuf[s].state[e];
        if (st == TOUCH_STATE_D || st == TOUCH_STATE_D_C) err << "ring slot " << s << " pending at " << e << "; ";
      }
    }
    return err.str();
  }

  static std::string checkMap(const KORA_TOUCH_IDMAP& m) {
    std::ostringstream err;
    int nA = 0, nB = 0, nC = 0, nD = 0;
    bool seen[20] = {};
    int phase = 0;  // 0 reported, 1 pending, 2 free
    for (int j = 0; j < 20; ++j) {
      const KORA_TOUCH_ELEM* e = m.touch[j];
      const auto s = e->state;
      const int ph = (s == TOUCH_STATE_A || s == TOUCH_STATE_B) ? 0 : (s == TOUCH_STATE_NONE ? 2 : 1);
      if (ph < phase) err << "slot " << j << " state " << int(s) << " out of order; ";
      phase = ph > phase ? ph : phase;
      if (s == TOUCH_STATE_A) nA++;
      if (s == TOUCH_STATE_B) nB++;
      if (s == TOUCH_STATE_C) nC++;
      if (s == TOUCH_STATE_D || s == TOUCH_STATE_D_C) nD++;
      if (s != TOUCH_STATE_NONE && s != TOUCH_STATE_A && s != TOUCH_STATE_B && s != TOUCH_STATE_C &&
          s != TOUCH_STATE_D && s != TOUCH_STATE_D_C) {
        err << "slot " << j << " invalid state; ";
      }
      const int id = e->id;
      if (s != TOUCH_STATE_NONE && (id < 0 || id >= 20)) err << "slot " << j << " tracked without id; ";
      if (id >= 0 && id < 20 && m.idMap[id] == j) {
        if (seen[id]) err << "id " << id << " twice; ";
        seen[id] = true;
      } else if (s != TOUCH_STATE_NONE && id >= 0 && id < 20) {
        err << "slot " << j << " id " << id << " not mapped back (" << m.idMap[id] << "); ";
      }
    }
    for (int i = 0; i < 20; ++i) {
      const int k = m.idMap[i];
      if (k == -1) continue;
      if (k < 0 || k >= 20 || m.touch[k]->id != i) err << "idMap[" << i << "]=" << k << " stale; ";
    }
    if (nA != m.nA || nB != m.nB || nC != m.nC || nD != m.nD) {
      err << "counters " << m.nA << "/" << m.nB << "/" << m.nC << "/" << m.nD << " vs states " << nA << "/" << nB << "/"
          << nC << "/" << nD << "; ";
    }
    if (m.nIDs != nA + nB) err << "nIDs " << m.nIDs << " != reported " << nA + nB << "; ";
    return err.str();
  }

 private:
  std::unique_ptr<kora_config_type> cfg_;
  std::unique_ptr<TOUCH_DEBOUNCE_TYPE> deb_;
  KORA_TOUCH_IDMAP maps_[3] = {};
  void* cache_ = nullptr;
  int h_ = 0, p_ = 1, q_ = 2;
  uint32_t frame_ = 0;
  bool created_ = false;
  bool cacheOk_ = false;
};

}  // namespace tracking_test
