// Synthetic frame sequences through signal_conditioning with the reference
// configuration: baseline capture, conditioned deltas, baseline tracking on
// its schedule, the baseline resets, temporal averaging, palm blanking and
// water rejection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kora_baseline_update.h"
#include "kora_image_ops.h"
#include "kora_legacy.h"
#include "kora_palm.h"
#include "kora_signal_conditioning.h"
#include "log_capture.h"
#include "sc_rig.h"

namespace {

constexpr int16_t kLevel = 2000;

std::vector<int16_t> add(std::vector<int16_t> raw, int16_t d, int rows, int cols) {
  for (int i = 0; i < rows * cols; ++i) raw[i] = static_cast<int16_t>(raw[i] + d);
  return raw;
}

// ---- capture and the conditioned delta ----

struct DeltaCase {
  const char* name;
  std::vector<SynthBlob> blobs;
  bool touch;
};

TEST(ConditioningRoad, FirstFrameIsTheBaselineAndContactsBecomeTheDelta) {
  const std::vector<DeltaCase> cases = {
      {"nothing", {}, false},
      {"finger", {synth_finger(10.0, 7.0, 600)}, true},
      {"two fingers", {synth_finger(4.0, 3.0, 450), synth_finger(22.0, 12.0, 700)}, true},
      {"light contact below the touch threshold", {synth_finger(15.0, 9.0, 80)}, false},
  };
  for (const DeltaCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScRig rig;
    ASSERT_EQ(rig.start(), 0);
    const SynthNoise noise{3.0, 7};
    rig.capture(rig.raw({}, kLevel, noise));
    EXPECT_EQ(rig.baseline_image()[0] % 2, 0) << "the baseline is kept at twice the raw scale";

    const std::vector<int16_t> frame = rig.raw(c.blobs, kLevel, noise);
    const signal_conditioning_output_type& out = rig.run(frame);
    EXPECT_FALSE(out.drop_frame);
    EXPECT_EQ(tr.FrameAfterBaselineReset, 1);
    EXPECT_EQ(tr.TouchdetectFlag, c.touch ? 1 : 0);

    // Same noise in both frames: the delta is the contacts alone (the
    // display filter finds a zero median on every line).
    const std::vector<int16_t> want = synth_delta(rig.panel(), c.blobs);
    const std::vector<int16_t> got = rig.output();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1) << "pixel " << i;
    int best = 0;
    for (size_t i = 1; i < want.size(); ++i)
      if (want[i] > want[best]) best = static_cast<int>(i);
    if (!c.blobs.empty()) {
      EXPECT_NEAR(out.max, want[best], 1);
      EXPECT_EQ(out.posMax, best);
    }
  }
}

// ---- baseline tracking ----

// The update as the schedule gives it: B += sym(R - B, s + 1) with s by the
// phase after the reset, R the raw copy (refreshed in the rapid phase and on
// ticks).
struct BaselineModel {
  uint16_t factor, n0, every;
  std::vector<int32_t> B, R;
  static int32_t sym(int32_t v, uint32_t f) { return v >= 0 ? (v >> f) : -((-v) >> f); }
  // far: frames since the capture, this one included (the raw copy is taken
  // before the count advances).
  void frame(uint16_t far, uint16_t count, const std::vector<int16_t>& raw, size_t n) {
    const bool tickU = (count & (every - 1)) == 0;
    const bool tickR = (count & 63) == 0;
    if (far - 1 < n0 - 16 || tickU || tickR)
      for (size_t i = 0; i < n; ++i) R[i] = static_cast<int16_t>(raw[i] * 2);
    uint32_t s = 0;
    if (far < n0 / 8)
      s = factor >> 2;
    else if (far < n0 / 2)
      s = factor >> 1;
    else if (far < n0 - 16)
      s = factor;
    else if (tickU)
      s = factor;
    if (s == 0) return;
    for (size_t i = 0; i < n; ++i) B[i] += sym(R[i] - B[i], s + 1);
  }
};

struct ScheduleCase {
  uint16_t factor;
  uint16_t n0;
};

TEST(ConditioningRoad, DriftIsFollowedOnTheConfiguredSchedule) {
  // The reference (factor 16, rapid phase 48) and two faster time constants.
  for (const ScheduleCase& c : {ScheduleCase{16, 48}, ScheduleCase{8, 64}, ScheduleCase{4, 64}}) {
    SCOPED_TRACE("factor " + std::to_string(c.factor) + ", rapid phase " + std::to_string(c.n0));
    ScRig rig;
    rig.cfg().baselineProcess.mode = static_cast<uint16_t>((2u << 14) | (static_cast<uint32_t>(c.factor) << 2));
    rig.cfg().baselineProcess.updateInitialRapidFrameCount = c.n0;
    rig.cfg().baselineProcess.updateFrameCount = 8;
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(tr.BaselineFactor, c.factor);
    const size_t n = static_cast<size_t>(rig.tx() * rig.rx());

    const std::vector<int16_t> flat = rig.raw();
    rig.capture(flat);
    BaselineModel m{c.factor, c.n0, 8, std::vector<int32_t>(n, kLevel * 2), std::vector<int32_t>(n, kLevel * 2)};

    // A slow warm-up, then a step once the rapid phase is over.
    int moved = 0;
    int movedOffTick = 0;
    for (int k = 1; k <= 100; ++k) {
      const int16_t drift = static_cast<int16_t>(k < 70 ? 25 : 50);
      const std::vector<int16_t> frame = add(flat, drift, rig.tx(), rig.rx());
      const uint16_t count = rig.next_frame();
      const std::vector<int16_t> before = rig.baseline_image();
      const signal_conditioning_output_type& out = rig.run(frame);
      ASSERT_FALSE(out.drop_frame) << "frame " << k;
      m.frame(tr.FrameAfterBaselineReset, count, frame, n);
      const std::vector<int16_t> after = rig.baseline_image();
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(after[i], static_cast<int16_t>(m.B[i])) << "frame " << k << " pixel " << i;
      if (after != before) {
        ++moved;
        if (k >= c.n0 && (count & 7) != 0) ++movedOffTick;
      }
    }
    EXPECT_GT(moved, 0);
    EXPECT_EQ(movedOffTick, 0) << "after the rapid phase the baseline moves only on ticks";
  }
}

// ---- drift while a touch holds the baseline ----

struct HeldDriftCase {
  const char* name;
  double rate;    // counts a second at the panel's origin
  double slopeX;  // and more per column, counts a second
  double slopeY;  // per row
  double dip;     // a negative region beside the finger (0: none)
  double maxLag;  // counts the baseline may miss (or take) away from the finger
};

TEST(ConditioningRoad, ADriftUnderAHeldFingerIsFollowedWhereItRunsAndNothingElseIsLearnt) {
  // A finger resting 5 s on the reference panel (120 frames a second) while
  // the panel drifts, faster in one corner, or beside a negative region.
  const std::vector<HeldDriftCase> cases = {
      {"even drift", 30, 0, 0, 0, 10},
      {"drift faster towards one corner", 10, 1.0, 2.0, 0, 16},
      {"drift falling towards one side", 0, -1.5, 0, 0, 16},
      // Its skirts, a few counts off the common lag, are taken; the region
      // itself stands out and is not.
      {"a negative region and no drift", 0, 0, 0, -40, 20},
  };
  for (const HeldDriftCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScRig rig;
    ASSERT_EQ(rig.start(), 0);
    const SynthBlob finger = synth_finger(6.0, 5.0, 300, 0.9);
    const SynthBlob dip = synth_palm(20.0, 10.0, c.dip, 4.0);
    rig.capture(rig.raw({}, kLevel, SynthNoise{3.0, 1}));
    const std::vector<int16_t> start = rig.baseline_image();
    std::vector<SynthBlob> blobs = {finger};
    if (c.dip != 0) blobs.push_back(dip);
    SynthNoise noise{3.0, 2};
    constexpr int kFrames = 600;
    int16_t lastPeak = 0;
    for (int k = 1; k <= kFrames + 16; ++k) {
      const double sec = k / 120.0;
      noise.seed = static_cast<uint32_t>(k + 2);
      noise.offset = c.rate * sec;
      noise.slopeX = c.slopeX * sec;
      noise.slopeY = c.slopeY * sec;
      const bool held = k <= kFrames;
      const signal_conditioning_output_type& out =
          rig.run(rig.raw(held ? blobs : std::vector<SynthBlob>{}, kLevel, noise));
      ASSERT_FALSE(out.drop_frame) << "frame " << k;
      if (held) lastPeak = out.max;
      if (k > kFrames + 1) {
        // After the lift nothing is left that reads as a touch.
        EXPECT_EQ(tr.TouchdetectFlag, 0) << "frame " << k;
        EXPECT_LT(out.max, rig.cfg().touchDetection.fingerMinPk) << "frame " << k;
      }
    }
    EXPECT_GT(lastPeak, 250) << "the finger is not learnt into the baseline";
    // What the baseline missed of the drift at the end, or took of the
    // negative region, as the mean over each block of 4 x 4 samples (the
    // capture's noise aside) away from the finger.
    const std::vector<int16_t> b = rig.baseline_image();
    const std::vector<int16_t> drifted =
        rig.raw({}, kLevel, SynthNoise{0.0, 1, noise.offset, noise.slopeX, noise.slopeY});
    double worst = 0;
    for (int r0 = 0; r0 + 4 <= rig.tx(); r0 += 4)
      for (int c0 = 0; c0 + 4 <= rig.rx(); c0 += 4) {
        if (c0 < 10 && r0 < 9) continue;  // the finger's blocks
        double sum = 0;
        for (int r = r0; r < r0 + 4; ++r)
          for (int col = c0; col < c0 + 4; ++col) {
            const int i = px(rig, r, col);
            sum += c.dip != 0 ? (b[i] - start[i]) / 2.0 : drifted[i] - b[i] / 2.0;
          }
        worst = std::max(worst, std::abs(sum / 16));
      }
    EXPECT_LE(worst, c.maxLag);
  }
}

TEST(ConditioningRoad, SamplesBesideATouchAreNoWitnessOfADrift) {
  // A touch fills the first drift region but for a border of two lines,
  // whose samples stand a few counts up, as the skirt of a touch does: no
  // drift. Were the border's outer line taken as quiet, it alone would speak
  // for the region, and the baseline would take its lift.
  ScRig rig;
  ASSERT_EQ(rig.start(), 0);
  short rows[KORA_TEMP_SHOCK_ROW_BANDS] = {}, cols[KORA_TEMP_SHOCK_COL_BANDS] = {};
  calculate_region_size(rows, 7, 11, static_cast<short>(rig.tx()), KORA_TEMP_SHOCK_ROW_BANDS);
  calculate_region_size(cols, 7, 11, static_cast<short>(rig.rx()), KORA_TEMP_SHOCK_COL_BANDS);
  ASSERT_GE(rows[0], 5);
  ASSERT_GE(cols[0], 5);
  const std::vector<int16_t> flat = rig.raw();
  rig.capture(flat);
  const std::vector<int16_t> start = rig.baseline_image();
  std::vector<int16_t> frame = flat;
  for (int r = 0; r < rows[0]; ++r)
    for (int c = 0; c < cols[0]; ++c) {
      const bool touch = r >= 2 && r < rows[0] - 2 && c >= 2 && c < cols[0] - 2;
      frame[px(rig, r, c)] = static_cast<int16_t>(frame[px(rig, r, c)] + (touch ? 300 : 10));
    }
  for (int k = 1; k <= 64; ++k) rig.run(frame);
  EXPECT_EQ(rig.baseline_image(), start);
}

struct FreezeCase {
  const char* name;
  int16_t pixel;  // one pixel on top of a drift that the baseline follows
  uint8_t flags;  // left after the frame (a frame without touch clears them)
  bool frozen;
};

TEST(ConditioningRoad, ContactsAndOutliersFreezeTheBaseline) {
  const std::vector<FreezeCase> cases = {
      {"quiet", 30, 0, false},
      {"above pthd without a touch", 80, 0, true},
      {"touch", 300, KORA_BCF_TOUCH | KORA_BCF_ABOVE_PTHD, true},
      {"below nthd", -80, 0, true},
      {"below the negative touch threshold", -130, 0, true},
  };
  for (const FreezeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScRig rig;
    ASSERT_EQ(rig.start(), 0);
    const std::vector<int16_t> flat = rig.raw();
    rig.capture(flat);
    std::vector<int16_t> frame = add(flat, 20, rig.tx(), rig.rx());
    frame[px(rig, 8, 14)] = static_cast<int16_t>(frame[px(rig, 8, 14)] + c.pixel);
    const std::vector<int16_t> before = rig.baseline_image();
    rig.run(frame);
    EXPECT_EQ(tr.BaselineControlFlag, c.flags);
    EXPECT_EQ(rig.baseline_image() == before, c.frozen);
  }
}

// ---- recovery resets ----

struct EsdCase {
  const char* name;
  uint16_t count;  // frame number; 64 is a recovery tick
  int16_t shift;
  bool reset;
};

TEST(ConditioningRoad, AnAllPositiveFrameOnARecoveryTickResetsTheBaseline) {
  const std::vector<EsdCase> cases = {
      {"ESD-like shift on a tick", 64, 400, true},
      {"the same shift between ticks", 63, 400, false},
      {"a shift below the ESD minimum", 64, 250, false},
  };
  for (const EsdCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScRig rig;
    ASSERT_EQ(rig.start(), 0);
    const std::vector<int16_t> flat = rig.raw();
    rig.capture(flat);
    const std::vector<int16_t> shifted = add(flat, c.shift, rig.tx(), rig.rx());
    const std::vector<int16_t> before = rig.baseline_image();
    LogCapture log;
    const signal_conditioning_output_type& out = rig.run_at(c.count, shifted);
    EXPECT_EQ(log.count("Baseline reset: ESD_TABLE"), c.reset ? 1 : 0) << log.dump();
    EXPECT_EQ((tr.baseline_reset_flag & KORA_BASELINE_RESET_ESD) != 0, c.reset);
    if (!c.reset) {
      // The panel-wide shift goes on as a contact (the reference's palm
      // rejection may hold it); the baseline stays.
      EXPECT_EQ(tr.FrameAfterBaselineReset, 1);
      EXPECT_EQ(rig.baseline_image(), before);
      continue;
    }
    EXPECT_TRUE(out.drop_frame);
    EXPECT_EQ(tr.FrameAfterBaselineReset, 0);
    EXPECT_EQ(tr.Baseline_Score_Min, rig.cfg().baselineProcess.initialScore);
    // The shifted frame is the new baseline: the same frame again is flat.
    const signal_conditioning_output_type& next = rig.run_at(static_cast<uint16_t>(c.count + 1), shifted);
    EXPECT_FALSE(next.drop_frame);
    EXPECT_EQ(tr.FrameAfterBaselineReset, 1);
    for (int16_t v : rig.output()) ASSERT_EQ(v, 0);
  }
}

struct DelayCase {
  uint16_t delay;
  int resetTick;  // index of the recovery tick that resets
};

TEST(ConditioningRoad, RegionDecisionResetsAfterTheConfiguredDelay) {
  for (const DelayCase& c : {DelayCase{0, 0}, DelayCase{1, 0}, DelayCase{3, 2}}) {
    SCOPED_TRACE("badScoreResetDelay " + std::to_string(c.delay));
    ScRig rig;
    kora_config_baseline_process_type& bp = rig.cfg().baselineProcess;
    bp.enableRegionBasedScoring = 1;
    bp.badScoreResetDelay = c.delay;
    bp.currBaselineScoreResetDebounceCount = 1000;  // only the region decision resets
    ASSERT_EQ(rig.start(), 0);
    // A baseline with strong structure, then a flat panel: every region's
    // score drops and the inner deltas go well below negativeTouchThd_nonEdge.
    std::vector<int16_t> bumpy = rig.raw();
    for (int r = 0; r < rig.tx(); ++r)
      for (int col = 0; col < rig.rx(); ++col)
        bumpy[px(rig, r, col)] = static_cast<int16_t>(kLevel + (((r + col) & 1) ? 250 : -250));
    rig.capture(bumpy);
    const std::vector<int16_t> flat = rig.raw();
    int resetAt = -1;
    for (int t = 0; t < 4 && resetAt < 0; ++t) {
      const signal_conditioning_output_type& out = rig.run_at(static_cast<uint16_t>(64 * (t + 1)), flat);
      if (out.drop_frame) {
        resetAt = t;
        EXPECT_NE(tr.baseline_reset_flag & KORA_BASELINE_RESET_SCORE, 0);
        EXPECT_EQ(rig.baseline_image(), std::vector<int16_t>(static_cast<size_t>(rig.tx() * rig.rx()), kLevel * 2));
      }
    }
    EXPECT_EQ(resetAt, c.resetTick);
  }
}

TEST(ConditioningRoad, DropFramesAfterIdleSwallowsTheFirstFrameAfterCapture) {
  ScRig rig;
  rig.cfg().debounce.dropFramesAfterIdle = 1;
  ASSERT_EQ(rig.start(), 0);
  const std::vector<int16_t> flat = rig.raw();
  rig.capture(flat);
  EXPECT_TRUE(rig.run(rig.raw({synth_finger(5, 5, 500)})).drop_frame);
  EXPECT_FALSE(rig.run(rig.raw({synth_finger(5, 5, 500)})).drop_frame);
}

// ---- temporal noise filter ----

// The released value for a group of frames with these samples.
int16_t group_average(const std::vector<int16_t>& v) {
  const int n = static_cast<int>(v.size());
  if (n <= 4) {
    int32_t s = 0;
    for (int16_t x : v) s += x >> 2;
    if (n == 2) return static_cast<int16_t>(2 * s);
    if (n == 3) return static_cast<int16_t>(s + (s >> 2));
    return static_cast<int16_t>(s);
  }
  int shift = 3;
  while ((1 << shift) < n) ++shift;
  int32_t s = 0;
  for (int16_t x : v) s += x >> shift;
  return static_cast<int16_t>(s * (1 << shift) / n);
}

TEST(ConditioningRoad, NoisyFramesAreHeldUntilTheirGroupIsAveraged) {
  for (int n : {2, 3, 4, 5, 6, 8}) {
    SCOPED_TRACE("group of " + std::to_string(n));
    ScRig rig;
    rig.cfg().frameDataFiltering.noiseLevel[2].linearAvgFrameCount = static_cast<uint16_t>(n);
    rig.cfg().frameDataFiltering.noiseLevel[2].smoothingFactor = 0;
    ASSERT_EQ(rig.start(), 0);
    rig.capture(rig.raw());
    const int peakAt = px(rig, 7, 10);
    for (int group = 0; group < 2; ++group) {
      std::vector<int16_t> peaks;
      for (int k = 0; k < n; ++k) {
        rig.gov()->curNoiseCat = KORA_CHARGER_NOISE_LEVEL_HIGH;  // noise level 3
        const int16_t peak = static_cast<int16_t>(400 + 37 * k + 101 * group);
        const std::vector<SynthBlob> finger = {synth_finger(10.0, 7.0, peak)};
        const signal_conditioning_output_type& out = rig.run(rig.raw(finger));
        EXPECT_EQ(out.charger_noise_severity, 3);
        const int16_t got = rig.output()[peakAt];
        peaks.push_back(synth_delta(rig.panel(), finger)[peakAt]);
        if (k + 1 < n) {
          EXPECT_TRUE(out.drop_frame) << "frame " << k << " of the group is held";
        } else {
          EXPECT_FALSE(out.drop_frame) << "the last frame releases the group";
          EXPECT_EQ(got, group_average(peaks));
        }
      }
    }
  }
}

// Palm rejection on: a palm is 20 pixels over 100 with 5 inside, held as a
// potential event and kept after it for the given frames.
void enable_palm_rejection(kora_config_type& c, uint32_t potential_event, uint32_t post_event) {
  c.areaRejection.enabled = 1;
  c.areaRejection.palm.imageThreshold = 100;
  c.areaRejection.palm.inner.totalPixelCount = 20;
  c.areaRejection.palm.inner.innerPixelCount = 5;
  c.areaRejection.palm.timeouts.potentialEvent = potential_event;
  c.areaRejection.palm.timeouts.postEvent = post_event;
}

TEST(ConditioningRoad, HeldFramesNeverReachPalmRejection) {
  // A palm on every frame, and a palm machine that acts on the first frame
  // it sees: only released averages may move it.
  for (int n : {4, 6}) {
    SCOPED_TRACE("group of " + std::to_string(n));
    ScRig rig;
    kora_config_type& c = rig.cfg();
    c.frameDataFiltering.noiseLevel[0].linearAvgFrameCount = static_cast<uint16_t>(n);  // noise level 1
    enable_palm_rejection(c, 0, 10);
    ASSERT_EQ(rig.start(), 0);
    rig.capture(rig.raw());
    const std::vector<int16_t> palm = rig.raw({synth_palm(14.0, 8.0, 500, 3.5)});
    const event_state afterGroup[] = {POTENTIAL_EVENT, EVENT};
    for (int group = 0; group < 2; ++group) {
      const event_state before = tr.palm_state;
      for (int k = 0; k < n; ++k) {
        rig.gov()->curNoiseCat = KORA_CHARGER_NOISE_LEVEL_LOW;
        const signal_conditioning_output_type& out = rig.run(palm);
        if (k + 1 < n) {
          EXPECT_TRUE(out.drop_frame);
          EXPECT_EQ(tr.palm_state, before) << "a held frame reached palm rejection";
        } else {
          EXPECT_EQ(tr.palm_state, afterGroup[group]);
          EXPECT_TRUE(out.palm_detected);
          EXPECT_EQ(out.drop_frame, group == 0 ? 1 : 0);
        }
      }
    }
    for (int16_t v : rig.output()) ASSERT_EQ(v, 0) << "the palm event blanks the released image";
  }
}

TEST(ConditioningRoad, AnUnaveragedFrameEndsTheGroupInProgress) {
  // A quiet frame between two noisy ones goes to water rejection, which
  // clears the sum buffer; with a repeated frame number the group would
  // otherwise go on from a lost partial sum.
  ScRig rig;
  rig.cfg().frameDataFiltering.noiseLevel[3].linearAvgFrameCount = 4;  // noise level 4
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  const int at = px(rig, 7, 10);
  auto frame = [&](uint16_t count, kora_charger_noise_level_type cat, int16_t peak) {
    rig.gov()->curNoiseCat = cat;
    return rig.run_at(count, rig.raw({synth_finger(10.0, 7.0, peak)})).drop_frame;
  };
  EXPECT_TRUE(frame(10, KORA_CHARGER_NOISE_LEVEL_ULTRA, 800));
  EXPECT_FALSE(frame(10, KORA_CHARGER_NOISE_LEVEL_CLEAN, 800));  // repeated number, not averaged
  EXPECT_EQ(rig.output()[at], 800);
  EXPECT_TRUE(frame(11, KORA_CHARGER_NOISE_LEVEL_ULTRA, 400));
  EXPECT_TRUE(frame(12, KORA_CHARGER_NOISE_LEVEL_ULTRA, 400));
  EXPECT_TRUE(frame(13, KORA_CHARGER_NOISE_LEVEL_ULTRA, 400));
  EXPECT_FALSE(frame(14, KORA_CHARGER_NOISE_LEVEL_ULTRA, 400));
  EXPECT_EQ(rig.output()[at], 400);
}

TEST(ConditioningRoad, BackgroundRowNoiseRaisesTheNoiseLevelThroughTheGovernor) {
  ScRig rig;
  ASSERT_EQ(rig.start(/*liveGovernor=*/true), 0);
  const std::vector<int16_t> flat = rig.raw();
  rig.capture(flat);
  // A 250-count spike on the background row: high noise (reference limits
  // 50/100/200/400), whose filter averages pairs of frames.
  std::vector<int16_t> noisy = rig.raw({synth_finger(10.0, 7.0, 600)});
  noisy[static_cast<size_t>(rig.tx() * rig.rx() + 5)] = static_cast<int16_t>(kLevel + 250);
  const signal_conditioning_output_type& first = rig.run(noisy);
  EXPECT_EQ(tr.stNoiseEstFromBscan, 250);
  EXPECT_EQ(first.charger_noise_severity, KORA_CHARGER_NOISE_LEVEL_HIGH);
  EXPECT_TRUE(first.drop_frame);
  const signal_conditioning_output_type& second = rig.run(noisy);
  EXPECT_FALSE(second.drop_frame);
  EXPECT_EQ(rig.output()[px(rig, 7, 10)], group_average({600, 600}));
}

// ---- palm and water ----

struct PalmStep {
  const char* contact;  // "palm", "finger", "none"
  bool drop;
  bool palm;
  bool blank;
};

TEST(ConditioningRoad, APalmIsBlankedOnceItHasPersisted) {
  ScRig rig;
  kora_config_type& c = rig.cfg();
  enable_palm_rejection(c, 2, 2);
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  const std::vector<PalmStep> steps = {
      {"palm", true, true, false},     {"palm", true, true, false},   {"palm", false, true, true},
      {"palm", false, true, true},     {"finger", false, true, true}, {"finger", false, true, true},
      {"finger", false, false, false}, {"none", false, false, false},
  };
  int k = 0;
  for (const PalmStep& s : steps) {
    SCOPED_TRACE("step " + std::to_string(k++) + " " + s.contact);
    std::vector<SynthBlob> blobs;
    if (std::string(s.contact) == "palm") blobs = {synth_palm(14.0, 8.0, 500, 3.5)};
    if (std::string(s.contact) == "finger") blobs = {synth_finger(5.0, 4.0, 600)};
    const signal_conditioning_output_type& out = rig.run(rig.raw(blobs));
    EXPECT_EQ(out.drop_frame, s.drop ? 1 : 0);
    EXPECT_EQ(out.palm_detected, s.palm ? 1 : 0);
    if (s.drop) continue;
    const std::vector<int16_t> got = rig.output();
    const std::vector<int16_t> want = synth_delta(rig.panel(), blobs);
    bool blank = true;
    for (int16_t v : got) blank = blank && v == 0;
    EXPECT_EQ(blank, s.blank || blobs.empty());
    if (!s.blank) {
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1);
    }
  }
}

// A drop of water: a small positive centre ringed by negative readings.
void put_drop(std::vector<int16_t>& raw, const ScRig& rig, int r, int col) {
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
      raw[px(rig, r + dr, col + dc)] = static_cast<int16_t>(kLevel + ((dr == 0 && dc == 0) ? 150 : -60));
}

// Water detection that declares water after three frames with the same
// drops, and water rejection that keeps finger-like blobs.
void wet_config(kora_config_type& c) {
  kora_config_water_detection_type& wd = c.waterDetection;
  wd.enabled = 1;
  wd.activePosThd = 2000;
  wd.activeNegThd = -2000;
  wd.cleanEventFrames = 0;
  wd.totalPrevObject = 5;
  wd.pixelOfInterest_MinPosThd = 30;
  wd.pixelOfInterest_MaxPosThd = 300;
  wd.neighbourMinNegThd = -20;
  wd.neighbourMaxNegThd = -300;
  wd.neighbourPosThd = 300;
  wd.negPixelAroundPOI = 2;
  wd.posPixelAroundPOI = 1;
  wd.pixelOfInterestCoarseJitter = 3;
  wd.pixelOfInterestLocationDebounce = 3;
  wd.largeObjectMaxThd = 2000;
  wd.largeObjectMinThd = 1500;
  wd.largeObjectPixelCnt = 10;
  wd.largeObjectBlobSize = 20;
  wd.noiseLevel = 2;
  wd.cleanWaterPosThd = 100;
  wd.cleanWaterNegThd = -40;
  kora_config_water_rejection_type& wr = c.waterRejection;
  wr.posImageThd = 40;
  wr.negImageThd = -40;
  wr.pixelOfInterestThd = 40;
  wr.pixelOfInterestNeighbourNoiseThd = -30;
  wr.pixelOfInterestNeighbourNegThd = -1000;
  wr.pixelOfInterestNeighbourPosThd = 1000;
  wr.blobPixelCntAroundPeak = 6;
  wr.blobMaxMutualToFringeRatio = -1000;
  wr.blobPeakThd = 300;
}

TEST(ConditioningRoad, WaterDropsAreRemovedWhileAWetFingerStays) {
  ScRig rig;
  wet_config(rig.cfg());
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());

  std::vector<int16_t> drops = rig.raw();
  put_drop(drops, rig, 3, 5);
  put_drop(drops, rig, 12, 22);
  // The drops stay in place: water is declared on the third frame.
  const int expectWater[] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    const signal_conditioning_output_type& out = rig.run(drops);
    EXPECT_FALSE(out.drop_frame);
    EXPECT_EQ(out.water_detected, expectWater[k]) << "frame " << k;
    if (expectWater[k]) {
      for (int16_t v : rig.output()) ASSERT_EQ(v, 0) << "drops removed, frame " << k;
    }
  }

  // A wet finger among the drops keeps its pixels near its peak.
  const std::vector<SynthBlob> finger = {synth_finger(14.0, 8.0, 600, 0.8)};
  std::vector<int16_t> wet = rig.raw(finger);
  put_drop(wet, rig, 3, 5);
  put_drop(wet, rig, 12, 22);
  const signal_conditioning_output_type& out = rig.run(wet);
  EXPECT_TRUE(out.water_detected);
  EXPECT_FALSE(out.drop_frame);
  const std::vector<int16_t> got = rig.output();
  const std::vector<int16_t> fd = synth_delta(rig.panel(), finger);
  for (int r = 0; r < rig.tx(); ++r) {
    for (int col = 0; col < rig.rx(); ++col) {
      const int i = px(rig, r, col);
      const bool nearPeak = std::abs(r - 8) <= 3 && std::abs(col - 14) <= 3;
      const int16_t want = (nearPeak && fd[i] >= 40) ? fd[i] : 0;
      ASSERT_NEAR(got[i], want, 1) << "row " << r << " col " << col;
    }
  }
  EXPECT_EQ(got[px(rig, 8, 14)], 600);

  // Dry again: water stays until the panel has been clean for three frames.
  const std::vector<int16_t> dry = rig.raw();
  const int expectDry[] = {1, 1, 0, 0};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.run(dry).water_detected, expectDry[k]) << "dry frame " << k;
}

TEST(ConditioningRoad, HeldFramesNeverReachWaterDetection) {
  // Water needs three frames with the same drops. Averaged in groups of four
  // (noise level 1), only released images count: water on the third release.
  ScRig rig;
  wet_config(rig.cfg());
  rig.cfg().frameDataFiltering.noiseLevel[0].linearAvgFrameCount = 4;
  rig.cfg().frameDataFiltering.noiseLevel[0].smoothingFactor = 0;
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  std::vector<int16_t> drops = rig.raw();
  put_drop(drops, rig, 3, 5);
  put_drop(drops, rig, 12, 22);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    rig.gov()->curNoiseCat = KORA_CHARGER_NOISE_LEVEL_LOW;
    const signal_conditioning_output_type& out = rig.run(drops);
    const bool released = (k % 4) == 3;
    EXPECT_EQ(out.drop_frame, released ? 0 : 1);
    EXPECT_EQ(tr.water_flag, k >= 11 ? WATER_DETECTED : NO_WATER);
    if (!released) continue;
    // Quarters of the same frame sum back to it: the drops arrive whole.
    EXPECT_EQ(out.water_detected, k >= 11 ? 1 : 0);
    if (k < 11) {
      EXPECT_EQ(rig.output()[px(rig, 3, 5)], 148) << "a released average of 150";
    }
  }
  for (int16_t v : rig.output()) ASSERT_EQ(v, 0) << "the drops are removed";
}

// ---- keys ----

struct KeyTick {
  int16_t key1;  // key 1 signal above its rest level (key 0 stays at rest)
  uint8_t status;
  int repeat;
};

TEST(ConditioningRoad, KeysPressAndLiftWithTheirDebounce) {
  ScRig rig;
  kora_config_button_type& b = rig.cfg().buttonDetection;
  b.NumofButton = 2;
  b.buttonThd_press = 100;
  b.buttonThd_lift = 60;
  b.Max_ButtonThd = 1000;
  b.buttonDebounceTimeMs = 50;  // 6 frames at 120 frames per second
  b.buttonDebounceTimeMs_after2Dtouch = 0;
  b.buttonThd_Adj_NoiseLevel = 3;
  b.buttonBaseline_Adj_Thd = 30;
  b.buttonPreprocessEnabled = 1;
  b.buttonGain = 16;
  constexpr int16_t kRest = 900;
  rig.set_keys({kRest, kRest});
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  EXPECT_EQ(button_input.pButton_baseline[1], kRest);

  const std::vector<KeyTick> timeline = {
      {0, 0, 2},                 // quiet
      {20, 0, 1},                // a small drift: the key baseline follows a quarter of it
      {150, 2, 1},               // the first press after init needs one frame
      {0, 2, 6},   {0, 0, 1},    // six frames below the lift threshold keep it; the seventh lifts
      {150, 0, 6}, {150, 2, 1},  // now a press needs seven frames
      {80, 2, 3},                // between lift and press: stays pressed
  };
  const std::vector<int16_t> flat = rig.raw();
  int frame = 0;
  for (const KeyTick& t : timeline) {
    for (int k = 0; k < t.repeat; ++k, ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      rig.set_keys({kRest, static_cast<int16_t>(kRest + t.key1)});
      const signal_conditioning_output_type& out = rig.run(flat);
      ASSERT_FALSE(out.drop_frame);
      kora_touch_output_type touch{};
      const uint8_t pressed =
          kora_button_process(&button_input, out.charger_noise_severity, &b, &touch.frame[0].buttonStatus, 120, &touch);
      EXPECT_EQ(touch.frame[0].buttonStatus, t.status);
      EXPECT_EQ(pressed, t.key1 > 100 ? 1 : 0);
      if (t.key1 == 20) {
        EXPECT_EQ(button_input.pButton_baseline[1], kRest + 5);
      }
    }
  }
  EXPECT_EQ(button_input.pButton_baseline[0], kRest);
}

}  // namespace
