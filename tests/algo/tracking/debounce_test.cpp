// Debounce and identity assignment driven through blob scripts: the state
// machine's transitions, identities kept through misses, re-taps, crossings,
// competition for one blob, slot limits, and consistency after every frame of
// seeded random scripts.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "failing_alloc.h"
#include "log_capture.h"
#include "tracking_fixture.h"

namespace {

using tracking_test::Blob;
using tracking_test::kPeriod;
using tracking_test::Tracker;

constexpr auto kA = TOUCH_STATE_A;
constexpr auto kB = TOUCH_STATE_B;
constexpr auto kC = TOUCH_STATE_C;
constexpr auto kD = TOUCH_STATE_D;
constexpr auto kDC = TOUCH_STATE_D_C;
constexpr auto kNone = TOUCH_STATE_NONE;

// 16563 us converts to 265 ms Q4, plus one: exactly two frame periods.
void longDown(kora_config_type& c) { c.debounce.fingerDownHysteresisShortUs = 16563; }

struct Frame {
  std::vector<Blob> blobs;
  kora_charger_noise_level_type noise = KORA_CHARGER_NOISE_LEVEL_CLEAN;
  int maxTouch = 10;
};

struct TransitionCase {
  const char* name;
  void (*tweak)(kora_config_type&);
  std::vector<Frame> frames;
  int id;                                          // identifier followed
  std::vector<kora_debounce_state_type> expected;  // its state after each frame
};

TEST(DebounceStates, TransitionTable) {
  const Blob f{300, 400};
  const Blob strong{300, 400, 800, 2000};
  std::vector<Frame> lostForever{{{f}}};
  for (int k = 0; k < 16; ++k) lostForever.push_back({{}});
  std::vector<kora_debounce_state_type> liftStates{kA, kB};
  for (int k = 2; k <= 14; ++k) liftStates.push_back(kC);
  liftStates.push_back(kNone);  // 15 x 133 >= 1921: identifier released
  liftStates.push_back(kNone);

  const std::vector<TransitionCase> cases = {
      {"down time below one period: reported at once", nullptr, {{{f}}}, 0, {kA}},
      {"longer down time: pending, then reported on the frame that reaches it (>=)",
       longDown,
       {{{f}}, {{f}}, {{f}}},
       0,
       {kD, kA, kA}},
      {"strong blob passes the single-frame debounce", longDown, {{{strong}}}, 0, {kA}},
      {"no single-frame debounce at medium noise",
       longDown,
       {{{strong}, KORA_CHARGER_NOISE_LEVEL_MEDIUM}, {{strong}, KORA_CHARGER_NOISE_LEVEL_MEDIUM}},
       0,
       {kD, kA}},
      {"no single-frame debounce at high noise", longDown, {{{strong}, KORA_CHARGER_NOISE_LEVEL_HIGH}}, 0, {kD}},
      {"lift: up-debounce, preserved, released", nullptr, lostForever, 0, liftStates},
      {"pending touch that loses its blob is preserved without an up-time check",
       longDown,
       {{{f}}, {{}}, {{}}},
       0,
       {kD, kC, kC}},
      {"re-tap within the preservation time keeps the identifier",
       nullptr,
       {{{f}}, {{}}, {{}}, {{}}, {{Blob{304, 398}}}},
       0,
       {kA, kB, kC, kC, kA}},
      {"re-tap with a long down time passes through the returning state",
       longDown,
       {{{strong}}, {{}}, {{}}, {{f}}, {{f}}},
       0,
       {kA, kB, kC, kDC, kA}},
      {"reported touch without room drops out",
       nullptr,
       {{{f, Blob{600, 400}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 2},
        {{f, Blob{600, 400}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 1}},
       1,
       {kA, kNone}},
      {"new blob without room stays pending",
       nullptr,
       {{{f}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 1},
        {{f, Blob{600, 400}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 1},
        {{f, Blob{600, 400}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, 1}},
       1,
       {kNone, kD, kD}},
  };
  for (const auto& c : cases) {
    Tracker t(c.tweak);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(c.frames.size(), c.expected.size()) << c.name;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      t.cfg().maxTouch = c.frames[k].maxTouch;
      ASSERT_EQ(t.step(c.frames[k].blobs, c.frames[k].noise), 0) << c.name << " frame " << k;
      EXPECT_EQ(int(t.stateOf(c.id)), int(c.expected[k])) << c.name << " frame " << k;
      EXPECT_EQ(t.invariant(), "") << c.name << " frame " << k;
    }
  }
}

TEST(DebounceStates, HysteresisSelectionTable) {
  struct Row {
    kora_charger_noise_level_type noise;
    bool water;
    uint32_t upSingle, up, down;
  };
  // Converted us * 16 / 1000 plus one; 134 fixed for single touches at low noise.
  const Row rows[] = {
      {KORA_CHARGER_NOISE_LEVEL_CLEAN, false, 134, 321, 1},    {KORA_CHARGER_NOISE_LEVEL_LOW, false, 134, 321, 1},
      {KORA_CHARGER_NOISE_LEVEL_MEDIUM, false, 641, 641, 161}, {KORA_CHARGER_NOISE_LEVEL_HIGH, false, 961, 961, 321},
      {KORA_CHARGER_NOISE_LEVEL_ULTRA, false, 961, 961, 321},  {KORA_CHARGER_NOISE_LEVEL_ULTRA, true, 321, 321, 321},
      {KORA_CHARGER_NOISE_LEVEL_CLEAN, true, 321, 321, 321},
  };
  Tracker t;
  for (const Row& r : rows) {
    kora_debounce_preproc(&t.deb(), &t.cfg().debounce, r.noise, r.water ? 1 : 0);
    EXPECT_EQ(t.deb().upHystSingleTouch_msQ, r.upSingle) << int(r.noise) << " " << r.water;
    EXPECT_EQ(t.deb().upHyst_msQ, r.up) << int(r.noise) << " " << r.water;
    EXPECT_EQ(t.deb().downHyst_msQ, r.down) << int(r.noise) << " " << r.water;
    EXPECT_EQ(t.deb().idHyst_msQ, 1600u + r.up);
  }
  EXPECT_EQ(kora_debounce_us_to_msQ(1000), 16u);
  EXPECT_EQ(kora_debounce_us_to_msQ(999), 15u);
  EXPECT_EQ(kora_debounce_us_to_msQ(-5000), 0u);
  EXPECT_EQ(kora_debounce_us_to_msQ(INT32_MAX), 34359738u);
  t.reset();
  EXPECT_EQ(t.deb().idHyst_msQ, 1600u);  // no up time and no +1 at reset
}

TEST(DebounceStates, SingleFrameDebounceOnlyForTheStrongestBlobs) {
  // Both blobs are strong enough by volume, but the weaker peak is below 7/8
  // of the largest: it waits for the down time.
  Tracker t(longDown);
  ASSERT_EQ(t.step({Blob{200, 200, 1000, 2000}, Blob{600, 200, 874, 2000}, Blob{900, 200, 876, 2000}}), 0);
  EXPECT_EQ(t.at(200, 200)->state, kA);
  EXPECT_EQ(t.at(600, 200)->state, kD);
  EXPECT_EQ(t.at(900, 200)->state, kA);
}

TEST(DebounceStates, BaselineResetMarksNewTouchesIgnored) {
  Tracker t([](kora_config_type& c) { c.debounce.dropFramesAfterIdle = 2; });
  tr.FrameAfterBaselineReset = 2;
  ASSERT_EQ(t.step({Blob{300, 300}}), 0);
  ASSERT_NE(t.at(300, 300), nullptr);
  EXPECT_EQ(t.at(300, 300)->state, kD);
  EXPECT_EQ(t.at(300, 300)->doIgnore, 1);
  tr.FrameAfterBaselineReset = 3;
  ASSERT_EQ(t.step({Blob{300, 300}}), 0);
  EXPECT_EQ(t.at(300, 300)->state, kA);
  EXPECT_EQ(t.at(300, 300)->doIgnore, 0);
}

TEST(DebounceStates, HoverRejectedBlobsGetNoIdentifierAndPendingOnesLoseIt) {
  kora_config_type* cfgp = nullptr;
  Tracker t([](kora_config_type& c) {
    longDown(c);
    c.touchDetection.hoverRejectionEnabled = 1;
    c.touchDetection.hoverDetectThd[0] = {0, 300};
  });
  cfgp = &t.cfg();
  kora_hover_rejection_type hr{};
  kora_hover_rejection_reset(&hr, &cfgp->touchDetection);
  ASSERT_EQ(t.step({Blob{100, 100, 250}, Blob{500, 100, 800}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, false, &hr), 0);
  EXPECT_EQ(t.at(100, 100), nullptr);  // hover: never tracked
  ASSERT_NE(t.at(500, 100), nullptr);
  const int id = t.at(500, 100)->id;
  EXPECT_EQ(t.stateOf(id), kD);
  // The pending touch now looks like a hover: it is dropped and its identifier freed.
  ASSERT_EQ(t.step({Blob{502, 100, 200}}, KORA_CHARGER_NOISE_LEVEL_CLEAN, false, &hr), 0);
  EXPECT_EQ(t.byId(id), nullptr);
  EXPECT_EQ(t.out().nA + t.out().nB + t.out().nC + t.out().nD, 0);
  EXPECT_EQ(t.invariant(), "");
}

TEST(DebounceStates, SixthMatchedStylusIsNeverReported) {
  Tracker t;
  std::vector<Blob> pens;
  for (int k = 0; k < 6; ++k) pens.push_back(Blob{100 + 150 * k, 500, 800, 500, KORA_TOOLTYPE_STYLUS});
  t.cfg().maxTouch = 10;
  ASSERT_EQ(t.step(pens), 0);
  EXPECT_EQ(t.out().nA, 6);  // new blobs are not counted against the stylus rule
  ASSERT_EQ(t.step(pens), 0);
  EXPECT_EQ(t.out().nA, 5);
  EXPECT_EQ(t.stateOf(5), kNone);  // the sixth in the old map's order
  EXPECT_EQ(t.invariant(), "");
}

TEST(DebounceIdentity, KeptThroughAOneFrameMiss) {
  Tracker t;
  ASSERT_EQ(t.step({Blob{200, 300}, Blob{500, 300}, Blob{800, 300}}), 0);
  const int a = t.idAt(200, 300), b = t.idAt(500, 300), c = t.idAt(800, 300);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  ASSERT_EQ(c, 2);
  ASSERT_EQ(t.step({Blob{205, 300}, Blob{805, 300}}), 0);
  EXPECT_EQ(t.stateOf(b), kB);  // still reported through the up-debounce
  EXPECT_EQ(t.out().nIDs, 3);
  ASSERT_EQ(t.step({Blob{210, 300}, Blob{510, 300}, Blob{810, 300}}), 0);
  EXPECT_EQ(t.idAt(210, 300), a);
  EXPECT_EQ(t.idAt(510, 300), b);
  EXPECT_EQ(t.idAt(810, 300), c);
  EXPECT_EQ(t.stateOf(b), kA);
}

TEST(DebounceIdentity, ReTapAfterThePreservationTimeIsANewTouch) {
  Tracker t;
  ASSERT_EQ(t.step({Blob{300, 300}, Blob{700, 300}}), 0);
  ASSERT_EQ(t.idAt(300, 300), 0);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(t.step({Blob{700, 300}}), 0);
  ASSERT_EQ(t.stateOf(0), kC);
  // A third finger elsewhere may not take the preserved identifier.
  ASSERT_EQ(t.step({Blob{700, 300}, Blob{1000, 900}}), 0);
  EXPECT_EQ(t.idAt(1000, 900), 2);
  for (int k = 0; k < 12; ++k) ASSERT_EQ(t.step({Blob{700, 300}, Blob{1000, 900}}), 0);
  EXPECT_EQ(t.byId(0), nullptr);  // preservation over
  ASSERT_EQ(t.step({Blob{300, 300}, Blob{700, 300}, Blob{1000, 900}}), 0);
  const KORA_TOUCH_ELEM* e = t.at(300, 300);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 0);  // lowest free identifier again
  EXPECT_EQ(e->downTime_msQ, kPeriod);
  EXPECT_TRUE(e->changed);
}

TEST(DebounceIdentity, CrossingFingersKeepTheirIdentifiers) {
  // The fingers pass each other between two frames; nearest-neighbour
  // matching alone would swap them, the velocity prediction does not.
  Tracker t;
  for (int k = 0; k <= 8; ++k) {
    const int ax = 100 + 30 * k, bx = 290 - 30 * k;
    ASSERT_EQ(t.step({Blob{ax, 300}, Blob{bx, 304}}), 0) << k;
    EXPECT_EQ(t.idAt(ax, 300), 0) << "frame " << k;
    EXPECT_EQ(t.idAt(bx, 304), 1) << "frame " << k;
    EXPECT_EQ(t.invariant(), "");
  }
}

TEST(DebounceIdentity, TwoTouchesWantingOneBlob) {
  // Both earlier touches are nearest to the blob at 115; the closer one gets
  // it and the other falls back to its next free candidate.
  Tracker t;
  ASSERT_EQ(t.step({Blob{100, 300}, Blob{140, 300}}), 0);
  ASSERT_EQ(t.step({Blob{200, 300}, Blob{115, 300}}), 0);
  EXPECT_EQ(t.idAt(115, 300), 0);
  EXPECT_EQ(t.idAt(200, 300), 1);
  EXPECT_EQ(t.out().nA, 2);

  // With only one blob, the loser is carried over as lifted.
  Tracker u;
  ASSERT_EQ(u.step({Blob{100, 300}, Blob{140, 300}}), 0);
  ASSERT_EQ(u.step({Blob{130, 300}}), 0);
  EXPECT_EQ(u.idAt(130, 300), 1);
  EXPECT_EQ(u.stateOf(0), kB);
  EXPECT_EQ(u.invariant(), "");
}

TEST(DebounceIdentity, MotionGateLimitsMatching) {
  // Gate: 100 pixels, doubled while the hypothesis stage has counted at most
  // three frames, plus twice the velocity allowance.
  struct Row {
    int jump;
    bool kept;
  };
  for (const Row r : {Row{150, true}, Row{199, true}, Row{201, false}, Row{400, false}}) {
    Tracker t;
    ASSERT_EQ(t.step({Blob{300, 300}}), 0);
    ASSERT_EQ(t.step({Blob{300 + r.jump, 300}}), 0);
    const KORA_TOUCH_ELEM* e = t.at(300 + r.jump, 300);
    ASSERT_NE(e, nullptr);
    if (r.kept) {
      EXPECT_EQ(e->id, 0) << r.jump;
      EXPECT_EQ(t.out().nIDs, 1);
    } else {
      EXPECT_EQ(e->id, 1) << r.jump;
      EXPECT_EQ(t.stateOf(0), kB);
    }
  }
}

TEST(DebounceSlots, CarryOverStopsAtSlotEighteen) {
  std::vector<Blob> many;
  for (int k = 0; k < 19; ++k) many.push_back(Blob{60 + 50 * k, 200 + (k % 2) * 400});
  Tracker t;
  ASSERT_EQ(t.step(many), 0);
  for (int k = 0; k < 19; ++k) ASSERT_EQ(t.idAt(many[k].x, many[k].y), k);
  // Touch 0 disappears while a new finger lands far away: 19 blobs leave no
  // slot up to 18 for carrying touch 0, so its identifier is freed and reused.
  std::vector<Blob> next(many.begin() + 1, many.end());
  next.push_back(Blob{1000, 1500});
  ASSERT_EQ(t.step(next), 0);
  const KORA_TOUCH_ELEM* e = t.at(1000, 1500);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 0);
  EXPECT_EQ(e->downTime_msQ, kPeriod);
  EXPECT_EQ(t.invariant(), "");

  // With 18 blobs the lost touch fits into slot 18 and keeps its identifier.
  Tracker u;
  std::vector<Blob> m18(many.begin(), many.begin() + 18);
  ASSERT_EQ(u.step(m18), 0);
  std::vector<Blob> n18(m18.begin() + 1, m18.end());
  n18.push_back(Blob{1000, 1500});
  ASSERT_EQ(u.step(n18), 0);
  EXPECT_NE(u.stateOf(0), kNone);
  EXPECT_EQ(u.idAt(1000, 1500), 18);
  EXPECT_EQ(u.invariant(), "");
}

TEST(DebounceSlots, RecyclingThePreservedIdentifierLiftedLongest) {
  // Carry-over stops at slot 18, so a frame can never hold all 20 identifiers
  // when a new blob asks for one; the recycling rule is checked on a map
  // built by hand.
  struct Row {
    const char* name;
    uint32_t up[3];  // up times of three preserved touches (ids 7, 3, 9)
    int want;
  };
  const Row rows[] = {
      {"longest lifted gives its identifier", {400, 900, 500}, 3},
      {"lowest slot among equals", {900, 900, 500}, 7},
      {"none lifted for more than one period", {kPeriod, kPeriod, 10}, -1},
  };
  for (const Row& r : rows) {
    KORA_TOUCH_IDMAP m[1] = {};
    void* cache = nullptr;
    ASSERT_EQ(kora_touch_idmap_init(m, 1, &cache), 0);
    const int ids[3] = {7, 3, 9};
    for (int k = 0; k < 3; ++k) {
      m[0].touch[k]->state = TOUCH_STATE_C;
      m[0].touch[k]->id = ids[k];
      m[0].touch[k]->upTime_msQ = r.up[k];
      m[0].idMap[ids[k]] = k;
    }
    m[0].nC = 3;
    EXPECT_EQ(kora_debounce_recycle_preserved_id(&m[0], kPeriod), r.want) << r.name;
    if (r.want >= 0) {
      EXPECT_EQ(m[0].idMap[r.want], -1);
      EXPECT_EQ(m[0].nC, 2);
    } else {
      EXPECT_EQ(m[0].nC, 3);
    }
    kora_touch_idmap_free(cache);
  }
  KORA_TOUCH_IDMAP empty[1] = {};
  void* cache = nullptr;
  ASSERT_EQ(kora_touch_idmap_init(empty, 1, &cache), 0);
  EXPECT_EQ(kora_debounce_recycle_preserved_id(&empty[0], kPeriod), -1);
  kora_touch_idmap_free(cache);
}

TEST(DebounceErrors, AssignIdsRefusesBadIndexesAndTakenIdentifiers) {
  KORA_TOUCH_IDMAP m[1] = {};
  void* cache = nullptr;
  ASSERT_EQ(kora_touch_idmap_init(m, 1, &cache), 0);
  LogCapture log;
  EXPECT_EQ(assignIDs(&m[0], 20, 1), -1);
  EXPECT_EQ(assignIDs(&m[0], -1, 1), -1);
  EXPECT_EQ(assignIDs(&m[0], 0, 20), -1);
  EXPECT_EQ(assignIDs(&m[0], 0, -1), -1);
  EXPECT_EQ(log.count("assignIDs", 3), 4);
  EXPECT_EQ(log.count("call error"), 4);
  EXPECT_EQ(assignIDs(&m[0], 3, 5), 0);
  EXPECT_EQ(m[0].idMap[5], 3);
  EXPECT_EQ(m[0].touch[3]->id, 5);
  EXPECT_EQ(assignIDs(&m[0], 4, 5), -1);
  EXPECT_TRUE(log.contains("ID Re-assignment?"));
  EXPECT_EQ(m[0].touch[4]->id, -1);
  kora_touch_idmap_free(cache);
}

TEST(DebounceErrors, UnknownStateInThePreviousFrameDoesNotSpread) {
  // A state value outside the six is never copied into the new map: a
  // matched touch is re-evaluated, a lost one is carried as preserved.
  for (const bool matched : {true, false}) {
    Tracker t;
    ASSERT_EQ(t.step({Blob{300, 300}, Blob{600, 300}}), 0);
    KORA_TOUCH_IDMAP& prev = const_cast<KORA_TOUCH_IDMAP&>(t.out());
    prev.touch[1]->state = static_cast<kora_debounce_state_type>(3);
    std::vector<Blob> next{Blob{300, 300}};
    if (matched) next.push_back(Blob{600, 300});
    ASSERT_EQ(t.step(next), 0);
    EXPECT_EQ(t.invariant(), "") << matched;
    EXPECT_EQ(t.stateOf(1), matched ? kA : kC);
  }
}

TEST(DebounceLifecycle, CreateUndoesEstimatorsOnAllocationFailure) {
  for (int k = 1; k <= 21; ++k) {
    auto deb = std::make_unique<TOUCH_DEBOUNCE_TYPE>();
    HeapSnapshot before;
    int r;
    bool fired;
    {
      FailNthAlloc fail(k);
      r = kora_debounce_create(deb.get());
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(deb->bSingleDebounce_Largest, 1);
      EXPECT_EQ(deb->msec_per_frame_Q, 16u);
      kora_debounce_destroy(deb.get());
      EXPECT_EQ(before.leaked_blocks(), 0);
      EXPECT_EQ(k, 21);
      break;
    }
    EXPECT_EQ(r, -1) << k;
    EXPECT_EQ(before.leaked_blocks(), 0) << k;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(deb->velocity[i].tap, nullptr);
  }
  // A frame period already set by the report-rate handler survives creation.
  auto deb = std::make_unique<TOUCH_DEBOUNCE_TYPE>();
  deb->rr_set_magic = KORA_DEBOUNCE_RR_SET_MAGIC;
  deb->msec_per_frame_Q = 267;
  ASSERT_EQ(kora_debounce_create(deb.get()), 0);
  EXPECT_EQ(deb->msec_per_frame_Q, 267u);
  kora_debounce_destroy(deb.get());
  EXPECT_EQ(deb->msec_per_frame_Q, 0u);
}

// Random finger scripts: fingers land, move, skip frames, lift; noise, water,
// weak and stylus blobs come and go. After every frame the winner map must be
// consistent and no touch beyond maxTouch may be reported.
TEST(DebounceRandom, InvariantHoldsAfterEveryFrame) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Tracker t([](kora_config_type&) {});
    t.cfg().debounce.trackingDepth = uni(0, 5);
    t.cfg().debounce.fingerDownHysteresisShortUs = uni(0, 1) ? 0 : 16563;
    t.cfg().debounce.fastMovingSpeed = uni(0, 1) ? 1 << 20 : 4;
    t.cfg().maxTouch = uni(1, 10);
    t.reset();
    kora_hover_rejection_type hr{};
    t.cfg().touchDetection.hoverRejectionEnabled = uni(0, 1);
    t.cfg().touchDetection.hoverDetectThd[0] = {0, 300};
    kora_hover_rejection_reset(&hr, &t.cfg().touchDetection);
    struct Finger {
      int x, y, vx, vy, life;
    };
    std::vector<Finger> fingers;
    for (int frame = 0; frame < 200; ++frame) {
      if (fingers.size() < 16 && uni(0, 3) == 0) {
        fingers.push_back({uni(0, 1080), uni(0, 2000), uni(-25, 25), uni(-25, 25), uni(1, 60)});
      }
      std::vector<Blob> blobs;
      for (auto& f : fingers) {
        f.x += f.vx;
        f.y += f.vy;
        f.life--;
        if (uni(0, 9) == 0) continue;  // missed this frame
        Blob b{f.x, f.y, uni(200, 1500), uni(100, 3000)};
        if (uni(0, 15) == 0) b.tool = KORA_TOOLTYPE_STYLUS;
        if (uni(0, 20) == 0) b.lev = 16;
        blobs.push_back(b);
      }
      std::erase_if(fingers, [](const Finger& f) { return f.life <= 0; });
      if (blobs.size() > 20) blobs.resize(20);
      const auto noise = static_cast<kora_charger_noise_level_type>(uni(0, 4));
      const bool water = uni(0, 30) == 0;
      const int r = t.step(blobs, noise, water, &hr);
      ASSERT_EQ(r, 0) << "seed " << seed << " frame " << frame;
      ASSERT_EQ(t.invariant(), "") << "seed " << seed << " frame " << frame;
      ASSERT_LE(t.out().nA + t.out().nB, t.cfg().maxTouch) << "seed " << seed << " frame " << frame;
      // Every blob holds at most one identifier and identifiers stay in range.
      for (int j = 0; j < 20; ++j) ASSERT_LT(t.out().touch[j]->id, 20);
    }
  }
}

}  // namespace
