// A scripted environment for the environment governor: an AFE that carries out
// (or ignores) the governor's requests, and a noise table per operating point.
// Each step renders one frame the way the algorithm front end would hand it
// over: a hybrid frame goes through UpdateNoiseEstFromCnsl (as signal
// conditioning does) with the background noise of its operating point; a
// noise-sensing frame carries rows whose strength is the noise-sensing noise
// of its operating point.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "env_gov.h"
#include "kora_config.h"

namespace gov_test {

constexpr int kNumOpPts = 14;        // noise mode 0: 2 classes x 4; noise mode 1: 2 classes x 3
constexpr int32_t kTouch = 500;      // a finger on the panel
constexpr int32_t kNoTouch = 50;     // below touch and no-touch thresholds
constexpr int32_t kLightTouch = 90;  // above the no-touch threshold: only a low baseline score reads as lifted

struct Request {
  AfeHalOpPtIndexType opPt;
  AfeHalScanMode mode;
  bool operator==(const Request& o) const { return opPt == o.opPt && mode == o.mode; }
};

inline std::ostream& operator<<(std::ostream& os, const Request& r) {
  return os << "(" << r.opPt << "," << r.mode << ")";
}

// The reference set-up: thresholds chosen so each scenario's numbers are easy to follow.
inline void ConfigureReference(kora_config_type& c) {
  c.lcd.numRxLine = 4;
  c.lcd.numBackgroundScanLine = 1;
  c.touchDetection.fingerDetectionThreshold = 100;
  c.noiseRobustness.noiseLevelLowThreshold = 30;
  c.noiseRobustness.noiseLevelMediumThreshold = 60;
  c.noiseRobustness.noiseLevelHighThreshold = 120;
  c.noiseRobustness.noiseLevelUltraThreshold = 240;
  env_config_type& e = c.envGov;
  e.enabled = 1;
  e.AutoSwitchToDefaultOpPt_enabled = 1;
  e.wait_until_no_touch_enable = 1;
  afe_hal_power_mode_capability& pm = e.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  pm.enabled = true;
  pm.noise_mode[0] = {2, 4};
  pm.noise_mode[1] = {2, 3};
  pm.default_afe_op_pt_class = 0;
  e.defaultAfeOpPtClass = 0;
  e.noiseThreshSwitchNoiseMode = 500;
  e.noiseThreshTriggerFreqSearch = 50;
  e.threshSwitchToLowerOpPtClass = 300;
  e.threshSwitchToDefaultOpPt = 20;
  e.freqSearchRecurLimitMs = 1000;  // 120 ticks
  e.earlyFreqSearchEndThresh = 10;
  e.immediateOpChangeNoiseThresh = 40;
  e.noTouchThresh = 80;
  e.noTouchBaselineScoreThresh = 5;
  e.significantNoiseChangePercent = 0.5f;
  e.minSignificantNoiseChangeThresh = 20;
}

class GovernorHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = std::make_unique<kora_config_type>();
    ConfigureReference(*cfg);
  }
  void TearDown() override { env_gov_destroy(&gov); }

  // Creates and resets the governor from cfg; the AFE starts on opPt.
  void Start(AfeHalOpPtIndexType opPt = 0) {
    ASSERT_EQ(env_gov_create(&gov, cfg.get()), 0);
    ASSERT_EQ(env_gov_reset(gov, cfg.get()), 0);
    afeOp = opPt;
    afeMode = ENV_SCAN_MODE_HYBRID;
  }

  // One frame; returns the request it produced (if any) through `requests`.
  void Step(int32_t touch, uint16_t bsScore = 100) {
    T += dt;
    env_process_input_type in{};
    in.timeIn120Hz = T;
    in.frameMaxAbsVal = touch;
    in.curFrameBsScore = bsScore;
    in.currentAfeSetting = env_afe_setting_type{afeOp, afeMode, 120, AFE_HAL_POWER_MODE_ACTIVE};
    std::array<int16_t, 6> rows{};
    if (afeMode == ENV_SCAN_MODE_NOISE_SENSING) {
      in.algoNoiseInfo.frameType = ENV_FRAME_TYPE_NOISE_SENSING;
      // Column 0 holds +s and -s: mean 0, deviation s.
      const int16_t s = static_cast<int16_t>(nsNoise[afeOp]);
      rows = {s, 0, 0, static_cast<int16_t>(-s), 0, 0};
      in.algoNoiseInfo.rawData = rows.data();
      in.algoNoiseInfo.numRxLineNoiseSensing = 3;
      in.algoNoiseInfo.numTxLineNoiseSensing = 2;
    } else {
      in.algoNoiseInfo.frameType = hybridFrameType;
      std::array<int16_t, 4> bg = {static_cast<int16_t>(bgNoise[afeOp]), 0, 0, 0};
      in.algoNoiseInfo.stNoiseEstFromBscan =
          UpdateNoiseEstFromCnsl(gov, bg.data(), static_cast<int16_t>(touch), 0, T, &in.currentAfeSetting);
    }
    out = env_process_output_type{};
    ASSERT_EQ(env_gov_process(gov, &in, &out), 0);
    EXPECT_EQ(out.requestedAfeSetting.powerMode, AFE_HAL_POWER_MODE_ACTIVE);
    drops.push_back(out.fRequestDropFrame != 0);
    if (out.afeSettingChangeInd == AFE_SETTING_TO_REQUESTED_SETTING) {
      const Request r{out.requestedAfeSetting.opPtIndex, out.requestedAfeSetting.scanMode};
      requests.push_back(r);
      batchCounts.push_back(out.numScannedOpPtsInBatchFreqSearch);
      if (afeApplies) {
        afeOp = r.opPt;
        afeMode = r.mode;
      }
    } else {
      EXPECT_EQ(out.afeSettingChangeInd, AFE_SETTING_NO_CHANGE);
    }
  }
  void Steps(int n, int32_t touch) {
    for (int i = 0; i < n; ++i) Step(touch);
  }
  // Steps until the governor is stable again (at most `limit` frames).
  void RunUntilStable(int32_t touch, int limit = 40) {
    for (int i = 0; i < limit && !(i > 0 && gov->state == ENVGOV_STABLE); ++i) Step(touch);
  }
  std::vector<Request> TakeRequests() {
    std::vector<Request> r;
    r.swap(requests);
    batchCounts.clear();
    return r;
  }

  std::unique_ptr<kora_config_type> cfg;  // too large for the stack
  env_handle_type gov = nullptr;

  // The scripted environment.
  std::array<uint16_t, kNumOpPts> bgNoise{};  // background-scan noise of hybrid frames
  std::array<uint16_t, kNumOpPts> nsNoise{};  // strength of noise-sensing frames
  AfeHalOpPtIndexType afeOp = 0;
  AfeHalScanMode afeMode = ENV_SCAN_MODE_HYBRID;
  AfeHalFrameType hybridFrameType = ENV_FRAME_TYPE_HYBRID;
  bool afeApplies = true;
  uint32_t T = 1000;
  uint32_t dt = 1;

  env_process_output_type out{};
  std::vector<Request> requests;
  std::vector<uint16_t> batchCounts;  // numScannedOpPtsInBatchFreqSearch of each request
  std::vector<bool> drops;
};

}  // namespace gov_test
