// What the frame roads do on the virtual panel of any model: taps and a held
// finger, the screen pixel of a sensor line, and a finger's way out to the
// touch events, and the table of models they run on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim_rig.h"
#include "zeb_impl.h"

// Sensor position to screen pixel of the touchsim panels: 4 mm lines, 62.5 um
// pixels, line 0 half a pitch inside the edge.
inline int sim_pixel_of(double line) { return static_cast<int>(32 + 64 * line); }

// A tap at one place: down for `ms` from `t_us` on.
inline SimContact sim_tap(uint64_t t_us, double x, double y, uint64_t ms = 80) {
  return {.t0_us = t_us, .t1_us = t_us + ms * 1000, .x0 = x, .y0 = y, .x1 = x, .y1 = y};
}

// Brings the rig up with a finger held at line 4 of the RX and 6 of the TX
// lines all along, and takes the driver's decoded frame and the panel image
// it came from after ten frames.
inline void sim_frames_of_a_held_finger(SimRig& rig, std::vector<int16_t>& decoded, std::vector<int32_t>& image) {
  rig.panel.add_contact(
      {.t0_us = 0, .t1_us = 60000000, .x0 = 4, .y0 = 6, .x1 = 4, .y1 = 6, .peak0 = 500, .peak1 = 500});
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  decoded = rig.decoded();
  image = rig.panel.last_image();
  ASSERT_EQ(image.size(), static_cast<size_t>(kSimTx * kSimRx));
  ASSERT_GE(decoded.size(), image.size());
}

// Brings the rig up, lets the baseline settle, and checks that a finger put
// down at (x, y) for 400 ms comes out as a touch there; `meanwhile` checks
// the controller once the finger's frames are in.
inline void expect_a_finger_comes_out_at(SimRig& rig, double x, double y,
                                         const std::function<void()>& meanwhile = nullptr) {
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(60)) << "baseline frames: " << rig.frames() << ", scanned " << rig.panel.frames();
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 400000, .x0 = x, .y0 = y, .x1 = x, .y1 = y});
  ASSERT_TRUE(rig.wait_frames(60));
  if (meanwhile) meanwhile();
  const std::vector<SimTouch> touches = rig.touches();
  ASSERT_FALSE(touches.empty());
  const SimTouch last = touches.back();
  EXPECT_NEAR(last.x, sim_pixel_of(x), 16) << "x runs along the RX lines";
  EXPECT_NEAR(last.y, sim_pixel_of(y), 16) << "y along the TX lines";
}

// The start after touch-to-wake brings host frames back.
inline void expect_frames_after_the_start(SimRig& rig) {
  const uint64_t frames = rig.frames();
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(10)) << "frames after touch-to-wake: " << rig.frames() - frames;
}

// The framework's sub-state, read under its state lock.
inline SubStateType sim_sub_state(zebHandle h) {
  MM_CriticalSection_Enter(h->pBImgCtxt->mStateLock);
  const SubStateType s = h->mSubState;
  MM_CriticalSection_Leave(h->pBImgCtxt->mStateLock);
  return s;
}

// A rig of the model holding its active, idle and touch-to-wake images.
inline SimRigOptions sim_image_set_options(SimModel model, const char* config_file) {
  SimRigOptions o;
  o.model = model;
  o.config_file = config_file;
  o.image_set = true;
  o.config = {{"sGeneralConfig.bMultipleFWCapability", "1"}};
  return o;
}

// Brings the rig up and stops it with a touch-to-wake mask (double tap and
// symbols): the TALO is left running its gesture programme.
inline void sim_up_into_touch_to_wake(SimRig& rig) {
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.wait_frames(10));
  ASSERT_EQ(Zeb_SetTTW(rig.h, 0x60), ZEB_S_SUCCESS);
  ASSERT_TRUE(rig.stop());
  ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().program() == SimTalo::Program::TouchToWake; }))
      << "the stop leaves the TALO running its gesture programme";
}

// Each simulated model with its touchsim configuration, for roads run on
// every model.
struct SimModelCase {
  const char* name;
  SimModel model;
  const char* config;
};

inline constexpr SimModelCase kSimModelCases[] = {{"Zor400a", SimModel::ZOR400A, "touchsim.toml"},
                                                  {"Zor400b", SimModel::ZOR400B, "touchsim_zor400b.toml"},
                                                  {"Zor401a", SimModel::ZOR401A, "touchsim_zor401a.toml"}};

inline void PrintTo(const SimModelCase& m, std::ostream* os) { *os << m.name; }
inline std::string sim_model_case_name(const ::testing::TestParamInfo<SimModelCase>& i) { return i.param.name; }
