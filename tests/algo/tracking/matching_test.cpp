// Bipartite matching with history: depth choice, the greedy assignment and its
// mending against exhaustive references on seeded random cases, two close
// touches that the greedy order would swap, averages, the ring's pending
// touches and dropped frames, and the reset's derived values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "kora_helpers.h"
#include "tracking_fixture.h"

namespace {

using tracking_test::Blob;
using tracking_test::kPeriod;
using tracking_test::Tracker;

TEST(MatchingDepth, OlderFramesRescueIdentitiesAfterAMerge) {
  // Two fingers at 130 and 170 merge into one blob for two frames (150, then
  // 160) and separate again. The merged blob keeps finger 0's identifier and
  // gives it a velocity towards 170, so the two latest frames predict the
  // fingers swapped; only a frame from before the merge explains them.
  struct Row {
    int depth;
    bool kept;
  };
  const Row rows[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {9, true}};
  for (const Row& r : rows) {
    Tracker t;
    t.cfg().debounce.trackingDepth = r.depth;
    t.reset();
    ASSERT_EQ(t.step({Blob{130, 300}, Blob{170, 300}}), 0);
    ASSERT_EQ(t.step({Blob{130, 300}, Blob{170, 300}}), 0);
    ASSERT_EQ(t.step({Blob{150, 300}}), 0);
    ASSERT_EQ(t.idAt(150, 300), 0) << r.depth;
    ASSERT_EQ(t.step({Blob{160, 300}}), 0);
    ASSERT_EQ(t.idAt(160, 300), 0) << r.depth;
    ASSERT_EQ(t.stateOf(1), TOUCH_STATE_B);
    ASSERT_EQ(t.step({Blob{130, 300}, Blob{170, 300}}), 0);
    EXPECT_EQ(t.idAt(130, 300), r.kept ? 0 : 1) << "depth " << r.depth;
    EXPECT_EQ(t.idAt(170, 300), r.kept ? 1 : 0) << "depth " << r.depth;
    EXPECT_EQ(t.out().nA, 2);
    EXPECT_EQ(t.invariant(), "") << r.depth;
  }
}

TEST(MatchingDepth, DroppedFrameIsSkipped) {
  // A frame marked dropped is never matched against: with history the
  // frame before it gives the identifier, without history the touch is new.
  for (const int depth : {1, 2}) {
    Tracker t;
    t.cfg().debounce.trackingDepth = depth;
    t.reset();
    ASSERT_EQ(t.step({Blob{300, 300}}), 0);
    ASSERT_EQ(t.step({Blob{302, 300}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, false, nullptr, true), 0);
    ASSERT_EQ(t.step({Blob{305, 300}}), 0);
    EXPECT_EQ(t.idAt(305, 300), depth == 1 ? 1 : 0) << depth;
    EXPECT_EQ(t.at(305, 300)->state, TOUCH_STATE_A);
    EXPECT_EQ(t.invariant(), "") << depth;
  }
}

TEST(MatchingRing, PendingTouchesAreSpreadAndRemovedWithinTheFrame) {
  Tracker t([](kora_config_type& c) {
    c.debounce.trackingDepth = 4;
    c.debounce.fingerDownHysteresisShortUs = 16563;
  });
  EucBipart_Type& eb = t.deb().eb;
  for (int k = 0; k < 3; ++k) ASSERT_EQ(t.step({Blob{300, 300, 800, 2000}}), 0);
  ASSERT_EQ(t.step({Blob{300, 300, 800, 2000}, Blob{700, 300}}), 0);  // second finger pending
  ASSERT_EQ(t.stateOf(1), TOUCH_STATE_D);
  // Writing this frame into the ring copies the pending touch into every
  // older slot that has elements but not the touch, with its own velocity.
  KORA_TOUCH_IDMAP& prev = const_cast<KORA_TOUCH_IDMAP&>(t.out());
  EucBipart_Hung4_setPrevFrame(&eb, &prev, kPeriod, 0, t.deb().idHyst_msQ, t.deb().velocity);
  const int cur = eb.circBufIdx;
  int spread = 0;
  for (int s = 0; s < 4; ++s) {
    const int e = eb.circBuf[s].idMap[1];
    ASSERT_GE(e, 0) << s;
    EXPECT_EQ(eb.circBuf[s].state[e], TOUCH_STATE_D);
    EXPECT_EQ(eb.circBuf[s].ulxy[2 * e], 700 * 16);
    EXPECT_EQ(eb.circBuf[s].velocity[2 * e], 0);
    EXPECT_LT(e, eb.circCounts[s].nTotTouch);
    if (s != cur) {
      EXPECT_EQ(eb.circCounts[s].nD, 1);
      spread++;
    }
  }
  EXPECT_EQ(spread, 3);
  EucBipart_Hung4_updatePrev(&prev, &eb);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(eb.circBuf[s].idMap[1], -1) << s;
    EXPECT_EQ(eb.circCounts[s].nD, 0) << s;
    EXPECT_GE(eb.circBuf[s].idMap[0], 0) << s;  // the reported touch stays
  }
}

TEST(MatchingRing, TrackingDepthThreeCyclesThroughThreeSlots) {
  Tracker t([](kora_config_type& c) { c.debounce.trackingDepth = 3; });
  EXPECT_EQ(t.deb().eb.splitDebouncingDepth, 3);
  std::vector<int> idx;
  for (int k = 0; k < 7; ++k) {
    ASSERT_EQ(t.step({Blob{300 + k, 300}}), 0);
    idx.push_back(t.deb().eb.circBufIdx);
  }
  EXPECT_EQ(idx, (std::vector<int>{1, 2, 0, 1, 2, 0, 1}));
}

TEST(MatchingReset, DerivedValuesAndDepthClamp) {
  struct Row {
    int depth, wantDepth;
    float pixelPitch, sensorPitch;
    int drum, wantDrum, wantFast;
  };
  const Row rows[] = {
      {-3, 1, 62.5f, 4000.0f, 6250, 1600, 1280},
      {0, 1, 62.5f, 4000.0f, 6250, 1600, 1280},
      {3, 3, 62.5f, 4000.0f, 1000, 256, 1280},
      {4, 4, 50.0f, 4000.0f, 1000, 320, 2000},
      {7, 4, 62.5f, 4000.0f, 31, 8, 1280},
      // A zero pitch saturates instead of converting an infinity.
      {2, 2, 0.0f, 4000.0f, 1000, INT32_MAX, INT32_MAX},
      {2, 2, 0.0f, 0.0f, 1000, INT32_MAX, 0},
  };
  for (const Row& r : rows) {
    EucBipart_Type eb{};
    eb.bFastMoving = 1;
    eb.bFastMovingPrev = 1;
    eb.circCounts[2].nTotTouch = 5;
    kora_config_lcd_type lcd{};
    lcd.pixelPitchRxUm = r.pixelPitch;
    lcd.sensorPitchRxUm = r.sensorPitch;
    EXPECT_EQ(kora_EucBipart_reset(&eb, r.drum, &lcd, 3, r.depth, 777), 0);
    EXPECT_EQ(eb.splitDebouncingDepth, r.wantDepth);
    EXPECT_EQ(eb.split_circbuf_mask, r.wantDepth - 1);
    EXPECT_EQ(eb.drummingThresh_npixQ4, r.wantDrum) << r.drum << "/" << r.pixelPitch;
    EXPECT_EQ(eb.fFastMovingTouchThreshold_nPixSq, r.wantFast) << r.sensorPitch << "/" << r.pixelPitch;
    EXPECT_EQ(eb.fastFlickFactor, 3);
    EXPECT_EQ(eb.trackingDistVolumeFeature, 777);
    EXPECT_EQ(eb.bFastMoving, 0);
    EXPECT_EQ(eb.bFastMovingPrev, 0);
    EXPECT_EQ(eb.circCounts[2].nTotTouch, 0);
  }
}

TEST(MatchingCost, VolumeCostOfFastFramesIsNotWrapped) {
  // While touches move fast, a pair's cost is dz^2 + d^2 with dz a quarter
  // of the volume difference. A difference of 4 x 65536 gives dz^2 = 2^32,
  // which a 32-bit cost would read as 0 and accept.
  struct Row {
    int volumeStep;
    bool matched;
  };
  const Row rows[] = {{40, true}, {4 * 2000, false}, {4 * 65536, false}, {4 * 65536 + 4, false}};
  for (const Row& r : rows) {
    Tracker t([](kora_config_type& c) {
      c.debounce.fastMovingVolTrackingThreshold = 100;
      c.debounce.trackingDistVolumeFeature = 1 << 20;
    });
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t.step({Blob{300, 300, 800, 100000}}), 0);
    ASSERT_EQ(t.step({Blob{300, 300, 800, 100000}}), 0);
    t.deb().eb.bFastMoving = 1;
    ASSERT_EQ(t.step({Blob{302, 300, 800, 100000 + r.volumeStep}}), 0);
    EXPECT_EQ(t.idAt(302, 300), r.matched ? 0 : 1) << r.volumeStep;
    EXPECT_EQ(t.stateOf(0), r.matched ? TOUCH_STATE_A : TOUCH_STATE_B) << r.volumeStep;
    EXPECT_EQ(t.invariant(), "") << r.volumeStep;
  }
}

// One slot of earlier touches against one frame's blobs, matched by the
// inner matching on a 4 mm pitch with volumes left out of the distance.
struct InnerMatch {
  EucBipart_Type eb{};
  EucBiPart_circBuf_type slot{};
  EucBiPart_circBuf_counts counts{};
  KORA_TOUCH_IDMAP m[1] = {};
  void* cache = nullptr;
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>();
  int32_t sid[20] = {}, idMap[20] = {}, dist[20] = {}, avg = 0, count = 0;
  InnerMatch() {
    kora_config_lcd_type lcd{};
    lcd.pixelPitchRxUm = 62.5f;
    lcd.sensorPitchRxUm = 4000.0f;
    kora_EucBipart_reset(&eb, 6250, &lcd, 2, 1, 1 << 20);
    for (int i = 0; i < 20; ++i) slot.idMap[i] = -1;
    cfg->debounce.trackingDistVolumeFeature = 1 << 20;
  }
  ~InnerMatch() { kora_touch_idmap_free(cache); }
  bool ready() { return kora_touch_idmap_init(m, 1, &cache) == 0; }
  void element(int k, int32_t id, int x, int y) {
    slot.state[k] = TOUCH_STATE_A;
    slot.id[k] = id;
    slot.ulxy[2 * k] = x * 16;
    slot.ulxy[2 * k + 1] = y * 16;
    slot.tool[k] = KORA_TOOLTYPE_FINGER;
  }
  void blob(int j, int x, int y) {
    m[0].touch[j]->xy.ulxy[0] = x * 16;
    m[0].touch[j]->xy.ulxy[1] = y * 16;
    m[0].touch[j]->tool = KORA_TOOLTYPE_FINGER;
  }
  int32_t run(int elements, int blobs) {
    counts.nTotTouch = static_cast<uint8_t>(elements);
    counts.nA = static_cast<uint8_t>(elements);
    m[0].nIDs = blobs;
    velocity_estimate_type vel[20] = {};
    KORA_TOOLTYPE tool[20] = {};
    return EucBipart_Hung4_inner(&eb, &slot, &counts, &m[0], sid, idMap, tool, dist, &avg, vel, &count, 0, cfg.get());
  }
};

TEST(MatchingAverage, ReciprocalTableForUpToTwentyMatches) {
  for (int n = 1; n <= 20; ++n) {
    InnerMatch im;
    ASSERT_TRUE(im.ready());
    for (int k = 0; k < n; ++k) {
      // Elements 300 pixels apart, each blob 10 pixels to the right of one.
      const int x = 100 + 300 * (k % 5), y = 100 + 300 * (k / 5);
      im.element(k, k, x, y);
      im.slot.idMap[k] = k;
      im.blob(k, x + 10, y);
    }
    const int32_t sum = im.run(n, n);
    const int32_t d = kora_uiEucDist(10, 0);
    ASSERT_EQ(d, 10);
    EXPECT_EQ(im.count, n);
    EXPECT_EQ(sum, 10 * n);
    EXPECT_EQ(im.avg, (10 * n * long_div_mults[n]) >> long_div_rshifts[n]) << n;
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(im.sid[k], k);
      EXPECT_EQ(im.idMap[k], k);
      EXPECT_EQ(im.dist[k], 10);
    }
  }
  // An empty slot.
  EucBipart_Type eb{};
  EucBiPart_circBuf_type slot{};
  EucBiPart_circBuf_counts counts{};
  KORA_TOUCH_IDMAP m[1] = {};
  void* cache = nullptr;
  ASSERT_EQ(kora_touch_idmap_init(m, 1, &cache), 0);
  m[0].nIDs = 1;
  velocity_estimate_type vel[20] = {};
  auto cfg = std::make_unique<kora_config_type>();
  int32_t sid[20] = {7}, idMap[20], dist[20] = {}, avg = 99, count = 99;
  KORA_TOOLTYPE tool[20] = {};
  EXPECT_EQ(EucBipart_Hung4_inner(&eb, &slot, &counts, &m[0], sid, idMap, tool, dist, &avg, vel, &count, 0, cfg.get()),
            255);
  EXPECT_EQ(avg, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sid[0], -1);
  kora_touch_idmap_free(cache);
}

TEST(MatchingCost, AnIdentifierRepeatedInTheSlotGoesToItsCheapestElementOnly) {
  // Elements 0 and 1 hold identifier 4 (a corrupted slot), element 2 holds 7.
  // Element 0 reaches blobs 0 and 1, element 1 only blob 2, element 2 only
  // blob 3. The cheapest pairs go first: 2 -> 3 (3 pixels), then 0 -> 0 (5
  // pixels), which takes identifier 4, so element 1 (10 pixels) stays unmatched
  // although no other element reaches its blob.
  InnerMatch im;
  ASSERT_TRUE(im.ready());
  const int elemX[3] = {100, 600, 1200}, elemId[3] = {4, 4, 7};
  for (int k = 0; k < 3; ++k) im.element(k, elemId[k], elemX[k], 100);
  im.slot.idMap[4] = 0;
  im.slot.idMap[7] = 2;
  const int blobX[4] = {105, 120, 610, 1203};
  for (int j = 0; j < 4; ++j) im.blob(j, blobX[j], 100);
  const int32_t sum = im.run(3, 4);
  EXPECT_EQ(im.count, 2);
  EXPECT_EQ(sum, 8);
  EXPECT_EQ(im.sid[0], 4);
  EXPECT_EQ(im.sid[1], -1);
  EXPECT_EQ(im.sid[2], -1);
  EXPECT_EQ(im.sid[3], 7);
  EXPECT_EQ(im.idMap[4], 0);
  EXPECT_EQ(im.idMap[7], 3);
}

TEST(MatchingMend, TwoCloseTouchesKeepTheirIdentifiersWhenTheNearestPairWouldSwapThem) {
  // Two held touches 90 pixels apart; in one frame the first one's blob
  // jumps past the middle (segmentation wobbling between levels) while the
  // second moves on. Taking the nearest pair first gives the second touch
  // the first one's blob and leaves the first the far one, or none.
  Tracker t;
  for (int k = 0; k < 6; ++k) ASSERT_EQ(t.step({Blob{300, 300}, Blob{300, 390}}), 0);
  ASSERT_EQ(t.idAt(300, 300), 0);
  ASSERT_EQ(t.idAt(300, 390), 1);
  ASSERT_EQ(t.step({Blob{300, 355}, Blob{300, 430}}), 0);
  EXPECT_EQ(t.idAt(300, 355), 0);
  EXPECT_EQ(t.idAt(300, 430), 1);
  EXPECT_EQ(t.out().nA, 2);
  EXPECT_EQ(t.invariant(), "");
}

TEST(MatchingMend, AHeldTouchKeepsItsBlobFromAnotherReportedOneBesideIt) {
  // A resting touch and a reported one 80 pixels away (a ghost of a spike):
  // the ghost's blob moves off and a new one lands beside the resting touch.
  // The resting touch's own blob, 2 pixels off, is never handed to the ghost.
  Tracker t;
  for (int k = 0; k < 6; ++k) ASSERT_EQ(t.step({Blob{300, 300}, Blob{300, 380}}), 0);
  ASSERT_EQ(t.step({Blob{300, 302}, Blob{300, 250}}), 0);
  EXPECT_EQ(t.idAt(300, 302), 0);
  EXPECT_EQ(t.invariant(), "");
}

// ---- matching against references on seeded random cases ----

struct Pt {
  int x, y;
};

constexpr int kGate = 200;  // pixels: 100-pixel base, doubled in the first frames

bool gated(const Pt& a, const Pt& b) { return std::abs(a.x - b.x) <= kGate && std::abs(a.y - b.y) <= kGate; }
int64_t cost(const Pt& a, const Pt& b) {
  return kora_uiEucDist(static_cast<uint32_t>(std::abs(a.x - b.x)), static_cast<uint32_t>(std::abs(a.y - b.y)));
}

// Greedy reference: the cheapest gated pair of a free touch and a free blob,
// lowest touch then lowest blob on ties, until none is left.
std::vector<int> greedyReference(const std::vector<Pt>& touches, const std::vector<Pt>& blobs) {
  std::vector<int> owner(blobs.size(), -1);
  std::vector<bool> used(touches.size(), false);
  for (;;) {
    int bp = -1, bj = -1;
    int64_t bc = 0;
    for (size_t p = 0; p < touches.size(); ++p) {
      if (used[p]) continue;
      for (size_t j = 0; j < blobs.size(); ++j) {
        if (owner[j] != -1 || !gated(touches[p], blobs[j])) continue;
        const int64_t c = cost(touches[p], blobs[j]);
        if (bp < 0 || c < bc) {
          bp = static_cast<int>(p);
          bj = static_cast<int>(j);
          bc = c;
        }
      }
    }
    if (bp < 0) break;
    used[bp] = true;
    owner[bj] = bp;
  }
  return owner;
}

// Exhaustive optimum: most matches, then least total cost.
void exhaustive(const std::vector<Pt>& touches, const std::vector<Pt>& blobs, size_t p, std::vector<bool>& taken,
                int count, int64_t total, int& bestCount, int64_t& bestTotal) {
  if (p == touches.size()) {
    if (count > bestCount || (count == bestCount && total < bestTotal)) {
      bestCount = count;
      bestTotal = total;
    }
    return;
  }
  exhaustive(touches, blobs, p + 1, taken, count, total, bestCount, bestTotal);
  for (size_t j = 0; j < blobs.size(); ++j) {
    if (taken[j] || !gated(touches[p], blobs[j])) continue;
    taken[j] = true;
    exhaustive(touches, blobs, p + 1, taken, count + 1, total + cost(touches[p], blobs[j]), bestCount, bestTotal);
    taken[j] = false;
  }
}

TEST(MatchingRandom, GreedyAssignmentAgainstReferences) {
  int separatedCases = 0, nonOptimal = 0, mended = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const bool separated = seed % 3 == 0;
    const int n = uni(1, 7), m = uni(1, 7);
    std::vector<Pt> touches, blobs;
    for (int k = 0; k < n; ++k) {
      Pt p;
      bool ok;
      do {  // distinct positions, far apart in the separated cases
        p = {uni(0, 900), uni(0, 900)};
        ok = true;
        for (const Pt& q : touches) {
          const int minGap = separated ? 150 : 1;
          if (std::abs(p.x - q.x) < minGap && std::abs(p.y - q.y) < minGap) ok = false;
        }
      } while (!ok);
      touches.push_back(p);
    }
    for (int k = 0; k < m; ++k) {
      Pt b;
      bool ok;
      do {
        if (separated && k < n) {
          b = {touches[k].x + uni(-6, 6), touches[k].y + uni(-6, 6)};
        } else {
          b = {uni(0, 900), uni(0, 900)};
        }
        ok = true;
        for (const Pt& q : blobs) {
          if (q.x == b.x && q.y == b.y) ok = false;
        }
        if (separated) {
          for (int j = 0; j < n && ok; ++j) {
            if (j != k && std::abs(b.x - touches[j].x) < 60 && std::abs(b.y - touches[j].y) < 60) ok = false;
          }
        }
      } while (!ok);
      blobs.push_back(b);
    }

    Tracker t;
    std::vector<Blob> f1, f2;
    for (const Pt& p : touches) f1.push_back(Blob{p.x + 100, p.y + 100});
    for (const Pt& b : blobs) f2.push_back(Blob{b.x + 100, b.y + 100});
    ASSERT_EQ(t.step(f1), 0);
    for (int k = 0; k < n; ++k) ASSERT_EQ(t.idAt(touches[k].x + 100, touches[k].y + 100), k);
    ASSERT_EQ(t.step(f2), 0);
    ASSERT_EQ(t.invariant(), "") << seed;

    const std::vector<int> want = greedyReference(touches, blobs);
    int greedyMatches = 0;
    int64_t greedyTotal = 0;
    for (int j = 0; j < m; ++j) {
      if (want[j] < 0) continue;
      greedyMatches++;
      greedyTotal += cost(touches[want[j]], blobs[j]);
    }
    int bestCount = -1;
    int64_t bestTotal = 0;
    std::vector<bool> taken(blobs.size(), false);
    exhaustive(touches, blobs, 0, taken, 0, 0, bestCount, bestTotal);
    // Where the greedy assignment is already the optimum nothing can mend
    // it, and the tracker gives exactly its identifiers.
    const bool greedyOptimal = greedyMatches == bestCount && greedyTotal == bestTotal;

    int matches = 0;
    int64_t total = 0;
    for (int j = 0; j < m; ++j) {
      const int id = t.idAt(blobs[j].x + 100, blobs[j].y + 100);
      if (greedyOptimal) {
        if (want[j] >= 0) {
          EXPECT_EQ(id, want[j]) << "seed " << seed << " blob " << j;
        } else {
          EXPECT_TRUE(id == -1 || id >= n) << "seed " << seed << " blob " << j << " id " << id;
        }
      }
      if (id >= 0 && id < n) {
        matches++;
        total += cost(touches[static_cast<size_t>(id)], blobs[j]);
      }
    }
    EXPECT_EQ(t.out().nEucDist, matches) << seed;
    if (matches >= 2) {
      EXPECT_EQ(t.out().eucDist, static_cast<uint32_t>(total / matches)) << seed;
    } else {
      EXPECT_EQ(t.out().eucDist, static_cast<uint32_t>(total)) << seed;
    }
    // Otherwise the mended assignment never matches fewer than the greedy
    // one, never costs more with as many matches, and never beats the optimum.
    EXPECT_GE(matches, greedyMatches) << seed;
    if (matches == greedyMatches) {
      EXPECT_LE(total, greedyTotal) << seed;
    }
    EXPECT_LE(matches, bestCount) << seed;
    if (matches == bestCount) {
      EXPECT_GE(total, bestTotal) << seed;
    }
    EXPECT_GE(greedyMatches * 2, bestCount) << seed;
    nonOptimal += greedyOptimal ? 0 : 1;
    mended += greedyOptimal || (matches == greedyMatches && total == greedyTotal) ? 0 : 1;
    if (separated) {
      separatedCases++;
      EXPECT_EQ(matches, std::min(n, m)) << seed;
      EXPECT_EQ(total, bestTotal) << seed;
      for (int j = 0; j < std::min(n, m); ++j) EXPECT_EQ(want[j], j) << seed;
    }
  }
  EXPECT_EQ(separatedCases, 100);
  // Some random cases leave the greedy assignment short of the optimum, and
  // the mending improves some of them.
  EXPECT_GT(nonOptimal, 0);
  EXPECT_GT(mended, 0);
}

TEST(MatchingShared, EveryHypothesisOfAFrameMeetsTheGatesOfItsOwnTime) {
  // The hypotheses of a frame share the elements' gates. A lone blob ahead
  // of a moving finger is matched up to the same distance through the
  // frame's matching as by a matching of its own; when the velocities change
  // within the frame, the shared gates follow them.
  Tracker t;
  ASSERT_TRUE(t.ok());
  for (int k = 0; k < 4; ++k) ASSERT_EQ(t.step({Blob{200 + 20 * k, 300}}), 0);
  ASSERT_EQ(t.idAt(260, 300), 0);
  TOUCH_DEBOUNCE_TYPE& deb = t.deb();
  EucBipart_Type& eb = deb.eb;
  KORA_TOUCH_IDMAP& prev = const_cast<KORA_TOUCH_IDMAP&>(t.out());
  EucBipart_Hung4_setPrevFrame(&eb, &prev, kPeriod, deb.downHyst_msQ, deb.idHyst_msQ, deb.velocity);
  KORA_TOUCH_IDMAP hyp[1] = {};
  void* cache = nullptr;
  ASSERT_EQ(kora_touch_idmap_init(hyp, 1, &cache), 0);
  const auto place = [&](int dx) {
    KORA_TOUCH_ELEM* e = hyp[0].touch[0];
    *e = KORA_TOUCH_ELEM{};
    e->xy.ulxy[0] = (260 + dx) * 16;
    e->xy.ulxy[1] = 300 * 16;
    e->tool = KORA_TOOLTYPE_FINGER;
    e->telem_lev = 5;
    e->id = -1;
    hyp[0].nIDs = 1;
  };
  const auto alone = [&](int dx) {
    place(dx);
    int32_t sid[20], idMap[20], dist[20], avg = 0, count = 0;
    KORA_TOOLTYPE tool[20] = {};
    EucBipart_Hung4_inner(&eb, &eb.circBuf[eb.circBufIdx], &eb.circCounts[eb.circBufIdx], &hyp[0], sid, idMap, tool,
                          dist, &avg, deb.velocity, &count, 0, &t.cfg());
    return sid[0] == 0;
  };
  const auto shared = [&](int dx) {
    place(dx);
    int32_t dist[20] = {};
    Bool ignore = 0;
    EucBipart_Hung4(&eb, &prev, &hyp[0], dist, &ignore, deb.velocity, kPeriod, deb.upHyst_msQ, 0, &t.cfg());
    return hyp[0].touch[0]->id == 0;
  };
  // The farthest distance ahead at which the blob keeps the identifier.
  const auto farthest = [](const auto& matched) {
    int r = -1;
    for (int dx = 0; dx <= 800; dx += 2)
      if (matched(dx)) r = dx;
    return r;
  };
  const int before = farthest(alone);
  ASSERT_GT(before, 0);
  EXPECT_EQ(farthest(shared), before);
  // The finger jumps: its velocities grow, and so does its gate.
  const int k = prev.idMap[0];
  ASSERT_GE(k, 0);
  prev.touch[k]->xy.ulxy[0] += 400 * 16;
  ASSERT_EQ(kora_debounce_process_velocity(&deb, &prev), 0);
  const int after = farthest(alone);
  ASSERT_NE(after, before);
  EXPECT_EQ(farthest(shared), after);
  kora_touch_idmap_free(cache);
}

}  // namespace
