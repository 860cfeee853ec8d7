// Creating and destroying the conditioning buffers, and the checks that keep
// a frame from running on buffers or a geometry it does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "kora_legacy.h"
#include "kora_panel_profile.h"
#include "kora_signal_conditioning.h"
#include "log_capture.h"
#include "sc_rig.h"

namespace {

// Exercises init and destroy of the conditioning buffers and then single frames, judging them by
// return codes, log lines, heap counts and global state. The buffers and the tr record are globals
// shared by the tests, so each test first clears that state or starts a rig. The first two tests
// call init directly to watch the heap around it, while the later ones go through ScRig, where
// start() comes first and a baseline capture precedes the frames. The helper here takes a set of
// the global buffer pointers, all null, as the sign that nothing is held.
bool all_buffers_null() {
  return image == nullptr && raw_image == nullptr && baseline == nullptr && scratch == nullptr && scratch2 == nullptr &&
         sc_working_buffer == nullptr && selfcap_Tx_array == nullptr && selfcap_Rx_baseline == nullptr &&
         tr.AvgImage == nullptr && tr.Hist_Image_Part2 == nullptr && tr.Blob_Image == nullptr &&
         tr.clipMap == nullptr && tr.col_medians_1 == nullptr;
}

TEST(ConditioningSetup, PanelProfilesAndGeometriesAreCheckedAtInit) {
  struct Case {
    const char* name;
    uint16_t panel;
    int32_t tx, rx, bg;
    int rc;
  };
  // The size limit concerns the panel itself, not the total with background lines: 41 x 52 with
  // one background line is (41 + 1) * 52 = 2184 samples and is refused, while 40 x 52 with four is
  // 44 * 52 = 2288 and is accepted.
  const std::vector<Case> cases = {
      {"default", 0, 16, 28, 1, 0},
      {"Alder", 1, 16, 28, 1, 0},
      {"Birch", 2, 16, 28, 1, 0},
      {"kpn2085", 3, 16, 28, 1, 0},
      {"unknown profile", 4, 16, 28, 1, -1},
      {"unknown profile 100", 100, 16, 28, 1, -1},
      {"largest panel", 0, 40, 52, 4, 0},
      {"more pixels than the tables", 0, 41, 52, 1, -1},
      {"no Rx lines", 0, 16, 0, 1, -1},
      {"negative background lines", 0, 16, 28, -1, -1},
  };
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(cfg.get(), 0, sizeof(*cfg));
    kora_legacy_clear();
    cfg->lcd.panel_ID = c.panel;
    cfg->lcd.numTxLine = c.tx;
    cfg->lcd.numRxLine = c.rx;
    cfg->lcd.numBackgroundScanLine = c.bg;
    HeapSnapshot heap;
    LogCapture log;
    EXPECT_EQ(signal_conditioning_modules_init(cfg.get()), c.rc);
    if (c.rc != 0) {
      EXPECT_TRUE(all_buffers_null());
      EXPECT_EQ(heap.leaked_blocks(), 0);
      EXPECT_GE(log.count_at_level(3), 1);
    } else {
      EXPECT_NE(baseline, nullptr);
      // The last sample of the baseline, background lines included: for 16 x 28 with one
      // background line that is index 17 * 28 - 1 = 475.
      EXPECT_EQ(baseline[(c.tx + c.bg) * c.rx - 1], 0) << "buffers start cleared";
    }
    // Destroy has to succeed after a refused init as well, and a second call in a row must find
    // nothing left to free.
    EXPECT_EQ(signal_conditioning_modules_destroy(), 0);
    EXPECT_EQ(signal_conditioning_modules_destroy(), 0);
    EXPECT_TRUE(all_buffers_null());
    EXPECT_EQ(heap.leaked_blocks(), 0);
  }
}

TEST(ConditioningSetup, EveryFailedAllocationReleasesEverything) {
  std::unique_ptr<kora_config_type> cfg = std::make_unique<kora_config_type>(reference_config());
  kora_legacy_clear();
  int failures = 0;
  // Each round fails one allocation later than the round before. The loop has no bound of its own:
  // it ends when k exceeds the number of allocations init makes, so that the failure never fires
  // and init succeeds.
  for (int k = 1;; ++k) {
    HeapSnapshot heap;
    int rc;
    bool fired;
    {
      // The failure is armed for init alone; the result is copied out because the object ends with
      // this scope, before the checks run.
      FailNthAlloc fail(k);
      rc = signal_conditioning_modules_init(cfg.get());
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_EQ(rc, 0);
      signal_conditioning_modules_destroy();
      EXPECT_EQ(heap.leaked_blocks(), 0);
      break;
    }
    ++failures;
    EXPECT_EQ(rc, -1) << "allocation " << k;
    EXPECT_TRUE(all_buffers_null()) << "allocation " << k;
    EXPECT_EQ(heap.leaked_blocks(), 0) << "allocation " << k;
  }
  // Rounds 1 to 20 fail and round 21 gets through. A buffer added to or removed from init changes
  // this number.
  EXPECT_EQ(failures, 20);  // one allocation per buffer
}

TEST(ConditioningSetup, InitTwiceAndInitAfterDestroyLeaveNoLeak) {
  HeapSnapshot heap;
  {
    // The rig lives in its own scope so that its teardown is over before the heap is counted.
    ScRig rig;
    ASSERT_EQ(rig.start(), 0);
    // Starting again without a destroy in between must not lose the first set of buffers.
    ASSERT_EQ(rig.start(), 0);
    rig.capture(rig.raw());
    EXPECT_FALSE(rig.run(rig.raw({synth_finger(10, 7, 600)})).drop_frame);
  }
  EXPECT_EQ(heap.leaked_blocks(), 0);
}

TEST(ConditioningSetup, AFrameThatDoesNotFitTheBuffersIsDropped) {
  ScRig rig;
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  const std::vector<int16_t> frame = rig.raw();
  tr.Row = 17;  // the legacy record no longer matches the buffers
  tr.PixelNum = static_cast<uint16_t>(17 * 28);
  LogCapture log;
  kora_input_type in{};
  in.rawData = const_cast<int16_t*>(frame.data());
  signal_conditioning_output_type out{};
  EXPECT_EQ(signal_conditioning(rig.handle(), &in, nullptr, nullptr, &out, &rig.cfg()), -1);
  EXPECT_TRUE(out.drop_frame);
  EXPECT_TRUE(log.contains("differs from the buffers"));
  EXPECT_EQ(signal_conditioning(rig.handle(), nullptr, nullptr, nullptr, &out, &rig.cfg()), -1);
  EXPECT_EQ(signal_conditioning(rig.handle(), &in, nullptr, nullptr, nullptr, &rig.cfg()), -1);
}

TEST(ConditioningSetup, AnUnlinkedHandleRunsCleanAndIsReportedOnce) {
  ScRig rig;
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  // With the link in place this category gives severity 3 and frames are held for averaging;
  // unlinked, it must have no effect, hence severity 0 and no dropped frame below.
  rig.gov()->curNoiseCat = KORA_CHARGER_NOISE_LEVEL_HIGH;
  ASSERT_EQ(signal_conditioning_link(rig.handle(), nullptr), 0);
  LogCapture log;
  for (int k = 0; k < 3; ++k) {
    const signal_conditioning_output_type& out = rig.run(rig.raw({synth_finger(10, 7, 600)}));
    EXPECT_FALSE(out.drop_frame);
    EXPECT_EQ(out.charger_noise_severity, 0);
  }
  EXPECT_EQ(log.count("no pipeline link"), 1);
}

// ---- key regions ----

TEST(ConditioningSetup, KeyRegionsComeFromTheRawBufferOnlyWhenPresent) {
  ScRig rig;
  rig.cfg().buttonDetection.NumofButton = 2;
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  std::vector<int16_t> raw = rig.raw();
  // Eight samples are appended behind the frame to serve as the key regions.
  raw.resize(raw.size() + 8, 7);
  // Offsets and sizes are in bytes, two per sample: a frame of 476 samples puts the keys at byte
  // 952, and a size of 4 holds one sample for each of the two keys.
  const int16_t base = static_cast<int16_t>((raw.size() - 8) * 2);
  struct Case {
    const char* name;
    AfeOffsetSizeType primary, noise;
    bool button, noiseRegion;
  };
  const std::vector<Case> cases = {
      {"both present", {base, 4}, {static_cast<int16_t>(base + 4), 4}, true, true},
      {"absent", {-1, 0}, {-1, 0}, false, false},
      {"a size without an offset", {-1, 4}, {-1, 4}, false, false},
      // The keys are read on from out.button: a region that cannot hold one
      // sample per key gives none.
      {"an offset without a size", {base, 0}, {base, 0}, false, false},
      {"a region smaller than the keys", {base, 2}, {static_cast<int16_t>(base + 4), 4}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The appended samples stay out of the image. The test fills image itself because it calls
    // signal_conditioning directly, with its own region offsets, instead of going through the rig.
    std::vector<int16_t> frame(raw.begin(), raw.end() - 8);
    std::memcpy(image, frame.data(), frame.size() * sizeof(int16_t));
    kora_input_type in{};
    in.rawData = raw.data();
    in.rawDataInfo.Buttons.PrimaryCap = c.primary;
    in.rawDataInfo.Buttons.BackgroundNoise = c.noise;
    in.rawDataInfo.Buttons.ConcurrentSelfCapRx = {-1, 0};
    in.rawDataInfo.Buttons.ConcurrentSelfCapTx = {-1, 0};
    tr.Count_Frame_Ready_Int = 5;
    signal_conditioning_output_type out{};
    out.output_image = sc_working_buffer;
    ASSERT_EQ(signal_conditioning(rig.handle(), &in, &button_input, &self_cap_detector, &out, &rig.cfg()), 0);
    // The expected pointers lie inside the caller's raw buffer, so the keys are not copied and the
    // output is usable only as long as that buffer lives.
    EXPECT_EQ(out.button, c.button ? raw.data() + base / 2 : nullptr);
    EXPECT_EQ(out.buttonBackgroundNoise, c.noiseRegion ? raw.data() + base / 2 + 2 : nullptr);
    EXPECT_EQ(out.buttonBackgroundNoiseSize, c.noiseRegion ? 4 : 0);
    EXPECT_EQ(out.buttonConcurrentSelfCapRx, nullptr);
  }
}

// ---- finger / stylus thresholds ----

TEST(ConditioningSetup, TouchModeSelectsTheThresholds) {
  ScRig rig;
  kora_config_type& c = rig.cfg();
  c.touchDetection.stylusTimeOut = 3;
  c.touchDetection.fingerTimeOut = 2;
  ASSERT_EQ(rig.start(), 0);
  rig.capture(rig.raw());
  const std::vector<int16_t> quiet = rig.raw();
  // Finger mode (the reference) uses the finger thresholds.
  rig.run(quiet);
  EXPECT_EQ(tf_mode, TF_MODE_FINGER);
  EXPECT_EQ(tr.ThreshVal, c.touchDetection.fingerMinPk);
  EXPECT_EQ(tr.pthd, c.baselineProcess.fingerPositiveThreshold);
  // Stylus and glove: the stylus thresholds at once.
  tr.touch_mode = STYLUS_GLOVE_MODE;
  rig.run(quiet);
  EXPECT_EQ(tf_mode, TF_MODE_FINGER_STYLUS);
  EXPECT_EQ(tr.ThreshVal, c.touchDetection.stylusMinPk);
  EXPECT_EQ(tr.pthd, c.baselineProcess.stylusPositiveThreshold);
  EXPECT_EQ(tr.nthd, c.baselineProcess.stylusNegativeThreshold);
  // Auto: finger thresholds until the time-out runs out on a quiet panel,
  // back to finger at the next strong contact.
  tr.touch_mode = AUTO_MODE;
  // One letter per frame, so the whole switch is compared at once. The first automatic frame is
  // back on finger thresholds although the frame before it ran with the stylus ones.
  std::string modes;
  for (int k = 0; k < 4; ++k) {
    rig.run(quiet);
    modes += tf_mode == TF_MODE_FINGER_STYLUS ? 'S' : 'F';
  }
  EXPECT_EQ(modes, "FSSS");
  rig.run(rig.raw({synth_finger(10, 7, 600)}));
  EXPECT_EQ(tf_mode, TF_MODE_FINGER);
  // The strong contact leaves the counter at the finger time-out; the two time-outs differ (2 and
  // 3) so that a mix-up would show.
  EXPECT_EQ(tr.tf_mode_counter, c.touchDetection.fingerTimeOut);
}

}  // namespace
