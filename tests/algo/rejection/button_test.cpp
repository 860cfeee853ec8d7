/*
 * Feeds raw key samples through extraction and conditioning into the key state machine, and
 * compares the reported bits and the internal record with tables. The fixture keeps one key
 * record, so debounce counts, baselines and the report mask carry over from frame to frame until
 * Reinit or a direct init clears them. Tests of the whole road go through Frame, which must set
 * the touch count before the state machine runs. Tests of one stage write that stage's input
 * straight into the record and call it alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kora_button.h"
#include "log_capture.h"

namespace {

constexpr int16_t kRest = 1000;  // raw value of an untouched key
constexpr int kKeySample = 10;   // first key sample in the raw buffer
constexpr uint16_t kRate = 120;  // frames per second

// The key road of one frame: extraction from the raw buffer, conditioning,
// then the state machine after the touch area's result.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.NumofButton = 2;
    cfg.buttonThd_press = 100;
    cfg.buttonThd_lift = 60;
    cfg.Max_ButtonThd = 1000;
    cfg.buttonDebounceTimeMs = 50;                // D = 6 at 120 fps
    cfg.buttonDebounceTimeMs_after2Dtouch = 100;  // A = 12
    cfg.buttonThd_Adj_NoiseLevel = 3;
    cfg.buttonBaseline_Adj_Thd = 30;
    cfg.buttonPreprocessEnabled = 1;
    // Sixteen is a gain of one, as a gain of 32 turns a difference of 12 into 24 further down. The
    // offsets given to Frame therefore arrive as signals of the same size while the baseline stays
    // at rest.
    cfg.buttonGain = 16;
    Reinit();
    // The input keeps a bare pointer into this vector, so it must get its full size before data()
    // is taken and must not grow afterwards.
    raw.assign(64, 0);
    raw[kKeySample] = raw[kKeySample + 1] = kRest;
    in.rawData = raw.data();
    // Offset and size are in bytes while the buffer holds 16-bit samples: sample 10 lies at byte
    // 20, and two keys take 4 bytes.
    in.rawDataInfo.Buttons.PrimaryCap = {kKeySample * 2, 4};
    in.rawDataInfo.Buttons.BackgroundNoise = {-1, 0};
  }

  // A fresh key record whose baselines the capture has taken.
  void Reinit() {
    ASSERT_EQ(kora_button_init(&keys, 2), 0);
    keys.pButton_baseline[0] = keys.pButton_baseline[1] = kRest;
  }

  // Returns the reported key bits.
  uint8_t Frame(int16_t k0, int16_t k1 = 0, int numTouch = 0, uint8_t noise = 0) {
    raw[kKeySample] = static_cast<int16_t>(kRest + k0);
    raw[kKeySample + 1] = static_cast<int16_t>(kRest + k1);
    button_input_extraction(&in, &keys, &cfg, 1);
    button_signal_conditioning(&keys, &cfg);
    // Clearing the output each frame ensures that the bits and hasTouch checked later were written
    // by this frame.
    out = {};
    out.frame[0].numTouch = numTouch;
    lastCount = kora_button_process(&keys, noise, &cfg, &out.frame[0].buttonStatus, kRate, &out);
    return out.frame[0].buttonStatus;
  }

  kora_config_button_type cfg{};
  kora_button_detect_type keys{};
  std::vector<int16_t> raw;
  kora_input_type in{};
  kora_touch_output_type out{};
  // Follows the press threshold before debounce: 1 while a new press is still unreported, 0 for a
  // held key that sits between the two thresholds.
  uint8_t lastCount = 0;
};

// A row stands for repeat equal frames, each expected to report the same status.
struct Tick {
  int16_t k0;
  uint8_t status;
  int repeat = 1;
};

TEST_F(Keys, PressAndLiftFollowTheirDebounce) {
  // The rows form one continuous run and each depends on the counts left by the row before, so
  // they can't be reordered or tested singly.
  const std::vector<Tick> timeline = {
      {0, 0, 3},   {150, 1},                         // the first press after init needs one frame
      {0, 1, 6},                                     // then D = 6: six frames below the lift threshold keep it
      {0, 0},                                        // the seventh releases
      {150, 0, 6},                                   // a new press needs seven frames above the press threshold
      {150, 1},    {0, 1, 3}, {80, 1},               // between lift and press: the release count starts again
      {0, 1, 6},   {0, 0},    {150, 0, 4}, {80, 0},  // between: the press count starts again
      {150, 0, 6}, {150, 1},
  };
  int frame = 0;
  for (const Tick& t : timeline)
    for (int k = 0; k < t.repeat; ++k, ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_EQ(Frame(t.k0), t.status);
      // Noise is 0 here, so the press threshold stays at 100. The count and hasTouch react at
      // once, even in the six frames where status still waits for the debounce.
      EXPECT_EQ(lastCount, t.k0 > 100 ? 1 : 0);
      EXPECT_EQ(out.frame[0].hasTouch, t.k0 > 100 ? 1 : 0);
    }
}

TEST_F(Keys, ThresholdsRiseWithNoiseAndStopAtTheCap) {
  struct Case {
    const char* name;
    // Both thresholds rise by noise << shift.
    uint8_t noise, shift;
    uint16_t press, lift, cap;
    int16_t history;  // KORA_BUTTON_NO_VALUE: no smoothing
    int16_t s;
    bool pressedBefore;
    uint8_t count, status;
  };
  const int16_t NV = KORA_BUTTON_NO_VALUE;
  const std::vector<Case> cases = {
      {"just above press", 0, 3, 100, 60, 1000, NV, 101, false, 1, 1},
      {"at press", 0, 3, 100, 60, 1000, NV, 100, false, 0, 0},
      {"noise 2 << 3 raises press by 16", 2, 3, 100, 60, 1000, NV, 116, false, 0, 0},
      {"above the raised press", 2, 3, 100, 60, 1000, NV, 117, false, 1, 1},
      {"capped press", 2, 3, 990, 60, 1000, NV, 1000, false, 0, 0},
      {"above the cap", 2, 3, 990, 60, 1000, NV, 1001, false, 1, 1},
      {"shift of 40 adds nothing", 1, 40, 100, 60, 1000, NV, 101, false, 1, 1},
      {"raised lift releases below 76", 2, 3, 100, 60, 1000, NV, 75, true, 0, 0},
      {"raised lift holds at 76", 2, 3, 100, 60, 1000, NV, 76, true, 0, 1},
      {"noise smooths with the history", 1, 0, 100, 60, 1000, 200, 40, false, 1, 1},  // (40 + 600) >> 2
      {"no smoothing without noise", 0, 0, 100, 60, 1000, 200, 40, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record per case drops the previous key state and returns the debounce to zero, so a
    // single frame decides the outcome.
    ASSERT_EQ(kora_button_init(&keys, 1), 0);
    cfg.NumofButton = 1;
    cfg.buttonThd_Adj_NoiseLevel = c.shift;
    cfg.buttonThd_press = c.press;
    cfg.buttonThd_lift = c.lift;
    cfg.Max_ButtonThd = c.cap;
    // Writing the signal directly skips extraction and conditioning, so neither gain nor baseline
    // affects the compared number.
    keys.pButton[0] = c.s;
    keys.pButton_history[0] = c.history;
    if (c.pressedBefore) keys.buttonStatus_history = 1;  // D = 0 after init
    out = {};
    // No case expects 0xFF, so a status that was never written can't pass for a released key.
    uint8_t status = 0xFF;
    EXPECT_EQ(kora_button_process(&keys, c.noise, &cfg, &status, kRate, &out), c.count);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(Keys, PressesBegunWhileTheTouchAreaIsInUseAreNotReported) {
  struct Case {
    int touchFreeFrames;  // frames without touch before the press starts
    bool reported;
  };
  for (const Case& c : {Case{1, false}, Case{12, false}, Case{13, true}}) {
    SCOPED_TRACE(c.touchFreeFrames);
    Reinit();
    // Init leaves the debounce at zero, which would accept the press on its first frame.
    keys.pButton_debounce_thd = cfg.buttonDebounceTimeMs;  // D = 6, as after an earlier press
    Frame(0, 0, 1);                                        // the touch area's last touch
    // The first pressed frame is itself free of touch and counts too: for 13 this loop runs twelve
    // idle frames and the press starts on the thirteenth, one past A = 12.
    for (int k = 1; k < c.touchFreeFrames; ++k) Frame(0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Frame(150), 0);
    EXPECT_EQ(Frame(150), c.reported ? 1 : 0);
    EXPECT_EQ(keys.buttonStatus_history, 1) << "pressed either way";
    // By now the touch-free count has passed A even in the shortest case, yet a masked press stays
    // unreported until it is released.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(Frame(150), c.reported ? 1 : 0);
    for (int k = 0; k < 7; ++k) Frame(0);
    EXPECT_EQ(keys.buttonStatus_history, 0);
    EXPECT_EQ(keys.buttonReport_mask, 0) << "the release clears the mask";
  }
}

TEST_F(Keys, InitRefusesMoreThanFourKeys) {
  EXPECT_EQ(kora_button_init(&keys, 5), 1);
  EXPECT_EQ(kora_button_init(nullptr, 1), 1);
  ASSERT_EQ(kora_button_init(&keys, 4), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(keys.pButton[k], KORA_BUTTON_NO_VALUE);
    EXPECT_EQ(keys.pButton_history[k], KORA_BUTTON_NO_VALUE);
  }
  // Starting far above A lets a press soon after init be reported, as the debounce timeline
  // expects on its fourth frame.
  EXPECT_EQ(keys.n2D_region_lift_count, 32767);
}

TEST_F(Keys, ExtractionReadsOnlyInsideTheKeyRegion) {
  struct Case {
    const char* name;
    int16_t offsetBytes, sizeBytes;
    uint8_t perKey;
    int16_t want0, want1;  // raw values after the frame (-1: unchanged)
    // A null text means that the call must log nothing at all.
    const char* log;
    int level;
  };
  // Samples from index 20: 10, 20, 30, 40, 50, 60, 70, ...
  const std::vector<Case> cases = {
      {"one sample per key", 40, 4, 1, 10, 20, nullptr, 0},
      {"three samples per key are averaged", 40, 12, 3, 20, 50, nullptr, 0},
      {"a short region holds only the first key", 40, 8, 3, 20, -1, "holds 1 of 2 keys", 3},
      {"an empty region holds none", 40, 0, 1, -1, -1, "holds 0 of 2 keys", 3},
      {"absent region", -1, 4, 1, -1, -1, "Button data not found", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 40; ++i) raw[20 + i] = static_cast<int16_t>(10 * (i + 1));
    // The samples are all positive, so a remaining -1 proves that the key was not written. With 8
    // bytes there are four samples: three make key 0, and the one left over is not enough for key
    // 1.
    keys.pButton_raw[0] = keys.pButton_raw[1] = -1;
    in.rawDataInfo.Buttons.PrimaryCap = {c.offsetBytes, c.sizeBytes};
    LogCapture log;
    button_input_extraction(&in, &keys, &cfg, c.perKey);
    EXPECT_EQ(keys.pButton_raw[0], c.want0);
    EXPECT_EQ(keys.pButton_raw[1], c.want1);
    if (c.log != nullptr)
      EXPECT_EQ(log.count(c.log, c.level), 1) << log.dump();
    else
      EXPECT_EQ(log.lines().size(), 0u) << log.dump();
  }
  // Without keys an absent region says nothing.
  cfg.NumofButton = 0;
  in.rawDataInfo.Buttons.PrimaryCap = {-1, 0};
  LogCapture log;
  button_input_extraction(&in, &keys, &cfg, 1);
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(Keys, BaselineFollowsQuietKeysOnly) {
  struct Case {
    const char* name;
    uint16_t gain;
    int16_t d0, d1;        // raw minus baseline
    // The step is a quarter of the raw difference, before gain: 12 at gain 2.0 gives a signal of
    // 24 but moves the baseline by 3, not 6.
    int16_t step0, step1;  // baseline change after one frame
    int16_t signal0;
  };
  const std::vector<Case> cases = {
      {"quiet: a quarter of the difference", 16, 20, -8, 5, -2, 20},
      {"gain 2.0: the un-gained difference", 32, 12, 0, 3, 0, 24},
      {"an active key freezes every baseline", 16, 20, 200, 0, 0, 20},
      {"gain 0: signals 0, baseline frozen", 0, 20, -8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg.buttonGain = c.gain;
    // The previous case may have moved the baselines, and the differences are counted from rest.
    keys.pButton_baseline[0] = keys.pButton_baseline[1] = kRest;
    keys.pButton_raw[0] = static_cast<int16_t>(kRest + c.d0);
    keys.pButton_raw[1] = static_cast<int16_t>(kRest + c.d1);
    button_signal_conditioning(&keys, &cfg);
    EXPECT_EQ(keys.pButton[0], c.signal0);
    EXPECT_EQ(keys.pButton_baseline[0], kRest + c.step0);
    EXPECT_EQ(keys.pButton_baseline[1], kRest + c.step1);
  }
}

TEST_F(Keys, BaselineRecoveryPullsDownHighBaselines) {
  keys.pButton_raw[0] = 1000;
  keys.pButton_raw[1] = 1000;
  keys.pButton_baseline[0] = 1301;
  keys.pButton_baseline[1] = 1300;
  button_baseline_recovery(&keys, &cfg);
  // The fixture leaves this field at zero, so the call itself stores the 300. The comparison is
  // strict: a baseline 301 above raw drops to the raw value, one 300 above stays.
  EXPECT_EQ(cfg.buttonRecoveryThreshold, 300);
  EXPECT_EQ(keys.pButton_baseline[0], 1000);
  EXPECT_EQ(keys.pButton_baseline[1], 1300);
}

}  // namespace
