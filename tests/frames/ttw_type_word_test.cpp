// The touch-to-wake data type word on the simulated ZOR401A (no island
// record: the interrupt path writes the word in the big image): double taps
// on the dark panel while another thread takes the word through the HAL, as
// a framework thread may. Each reported double tap is taken exactly once,
// and under ThreadSanitizer no access to the word races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "afe_hal.h"
#include "panel_roads.h"
#include "sim_rig.h"

namespace {

using namespace std::chrono_literals;

TEST(Zor401aTouchToWakeTypeWord, EveryDoubleTapIsTakenOnceWhileAnotherThreadReadsTheWord) {
  SimRig rig(sim_image_set_options(SimModel::ZOR401A, "touchsim_zor401a.toml"));
  ASSERT_NO_FATAL_FAILURE(sim_up_into_touch_to_wake(rig));

  std::atomic<bool> reading{true};
  std::atomic<unsigned> taken{0};
  std::thread reader([&] {
    while (reading.load()) {
      uint16_t type = 0;
      afe_hal_get_ttwdatatype(&type);
      if (type == AFE_HAL_TTW_DOUBLE_TAP) taken.fetch_add(1);
      std::this_thread::yield();
    }
  });
  constexpr unsigned kDoubleTaps = 3;
  for (unsigned n = 1; n <= kDoubleTaps; ++n) {
    const uint64_t t = rig.panel.elapsed_us() + 20000;
    rig.panel.add_contact({.t0_us = t, .t1_us = t + 80000, .x0 = 5, .y0 = 8, .x1 = 5, .y1 = 8});
    rig.panel.add_contact({.t0_us = t + 250000, .t1_us = t + 330000, .x0 = 5.2, .y0 = 8, .x1 = 5.2, .y1 = 8});
    ASSERT_TRUE(sim_eventually([&] { return rig.panel.talo().double_taps() >= n; }, 5000)) << "double tap " << n;
    // The report is through the interrupt path before the next one starts.
    ASSERT_TRUE(sim_eventually([&] { return rig.ttw_events().size() + taken.load() >= n; })) << "double tap " << n;
  }
  reading.store(false);
  reader.join();
  size_t framework = 0;
  for (const SimTtwEvent& e : rig.ttw_events()) framework += e.type == AFE_HAL_TTW_DOUBLE_TAP ? 1 : 0;
  EXPECT_EQ(framework + taken.load(), kDoubleTaps) << "framework " << framework << ", other thread " << taken.load();
  EXPECT_TRUE(rig.down());
}

}  // namespace
