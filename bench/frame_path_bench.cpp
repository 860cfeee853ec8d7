// The whole frame path on the simulated ZOR400A: from the controller raising
// its frame-ready interrupt to the frame's touch report at the framework's
// client interface (interrupt wait, status and frame read over SPI, decode,
// queues, algorithm, the frame-data event with the frame's touch output).
// The frame-data event is the one every frame raises; the reader's touch
// event comes only when the report changes, so a resting finger gives none.
//
// The engine runs as touchsim runs it, with a finger resting on the panel so
// that every frame yields an event. The free-running scan is slowed to 10 Hz
// (below the interrupt watchdog) and each iteration raises one frame itself,
// so the time measured is the latency of that frame, not the wait for the
// schedule.
//
// Counters: allocs_per_frame, the platform heap allocations per frame after
// start (0 when the per-frame path allocates nothing), and missed, the
// frames whose event did not come within a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "afe_hal.h"
#include "sim_rig.h"
#include "vsl.h"

namespace {

using Clock = std::chrono::steady_clock;

bool wait_event(const SimRig& rig, uint64_t before, Clock::time_point deadline) {
  while (rig.frames() == before) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_FrameReadyToTouchReport(benchmark::State& state) {
  SimRig rig;
  if (!rig.up()) {
    state.SkipWithError("the engine did not start on the simulator");
    return;
  }
  const uint64_t t = rig.panel.elapsed_us();
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 3600000000ull, .x0 = 5, .y0 = 8, .x1 = 5, .y1 = 8});
  if (afe_hal_set_param(REPORT_INTERVAL, 100000) != AFE_HAL_OK || afe_hal_update_params() != AFE_HAL_OK) {
    state.SkipWithError("the frame period could not be slowed");
    return;
  }
  // Warm-up: the baseline settles and the finger is tracked.
  for (int i = 0; i < 60; ++i) {
    const uint64_t before = rig.frames();
    (void)rig.panel.single_shot();
    (void)wait_event(rig, before, Clock::now() + std::chrono::seconds(1));
  }
  uint64_t missed = 0;
  const uint64_t allocs_before = host_heap_alloc_count();
  const uint64_t events_before = rig.frames();
  for (auto _ : state) {
    const uint64_t before = rig.frames();
    const Clock::time_point t0 = Clock::now();
    (void)rig.panel.single_shot();
    if (!wait_event(rig, before, t0 + std::chrono::seconds(1))) ++missed;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const uint64_t allocs = host_heap_alloc_count() - allocs_before;
  const uint64_t events = rig.frames() - events_before;
  state.counters["allocs_per_frame"] = events != 0 ? static_cast<double>(allocs) / static_cast<double>(events) : -1.0;
  state.counters["missed"] = static_cast<double>(missed);
  (void)rig.down();
}
BENCHMARK(BM_FrameReadyToTouchReport)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
