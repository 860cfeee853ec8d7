// The whole frame path on the simulated ZOR400A: from the controller raising
// its frame-ready interrupt to the frame's touch report at the framework's
// client interface (interrupt wait, status and frame read over SPI, decode,
// queues, algorithm, the frame-data event with the frame's touch output).
// The frame-data event is the one every frame raises; the reader's touch
// event comes only when the report changes, so a resting finger gives none.
//
// Two panels: touchsim's 16 x 12 and the most lines the controller scans,
// 30 x 22 (touchsim's configuration with its line counts, maps and screen
// changed, one pixel per 1/64 line as there).
//
// The engine runs as touchsim runs it, with a finger resting on the panel so
// that every frame yields an event. The free-running scan is slowed to 10 Hz
// (below the interrupt watchdog) and each iteration raises one frame itself,
// so the time measured is the latency of that frame, not the wait for the
// schedule.
//
// Counters: allocs_per_frame, the platform heap allocations per frame after
// start (0 when the per-frame path allocates nothing); missed, the frames
// whose event did not come within a second; frames, the frame-data events
// during the timed frames (more than the iterations when the slow free run
// also scans one); touches_per_frame, the touches they report (1: the
// finger is tracked).
//
// Under callgrind each benchmark runs exactly kCallgrindFrames timed frames;
// the counts start over when timing starts and are dumped when it ends, so
// the dump holds the whole process's instructions (every thread: the
// engine's, the simulator's and the host stand-ins') over `frames` frames:
//   valgrind --tool=callgrind --callgrind-out-file=build/road.out
//       build/ci/bench/touch_bench --benchmark_filter=FrameReadyToTouchReport/30x22
//   callgrind_annotate build/road.out.1
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "afe_hal.h"
#include "sim_rig.h"
#include "vsl.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(s)
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCallgrindFrames = 100;

struct Panel {
  const char* name;
  int tx, rx;
};

// Line maps of a panel whose first `n` chip lines are its lines in order.
std::string line_map(int n, int entries) {
  std::string s = "[";
  for (int i = 0; i < entries; ++i) s += (i != 0 ? ", " : "") + std::to_string(i < n ? i : 255);
  return s + "]";
}

SimRigOptions options(const Panel& p) {
  SimRigOptions o;
  o.panel_tx = p.tx;
  o.panel_rx = p.rx;
  if (p.tx == 16 && p.rx == 12) return o;
  const std::string tx = std::to_string(p.tx), rx = std::to_string(p.rx);
  o.config = {{"numTxLine", tx},
              {"numRxLine", rx},
              {"numRxLineNoiseSensing", rx},
              {"numTxPixel", std::to_string(64 * p.tx)},
              {"numRxPixel", std::to_string(64 * p.rx)},
              {"info.tx_count", tx},
              {"info.rx_count", rx},
              {"info.total_tx_count", tx},
              {"info.total_rx_count", rx},
              {"info.tx_mapping", line_map(p.tx, 64)},
              {"info.rx_mapping", line_map(p.rx, 32)}};
  return o;
}

void BM_FrameReadyToTouchReport(benchmark::State& state, Panel p) {
  SimRig rig(options(p));
  if (!rig.up()) {
    state.SkipWithError("the engine did not start on the simulator");
    return;
  }
  if (afe_hal_set_param(REPORT_INTERVAL, 100000) != AFE_HAL_OK || afe_hal_update_params() != AFE_HAL_OK) {
    state.SkipWithError("the frame period could not be slowed");
    return;
  }
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const uint64_t before = rig.frames();
      (void)rig.panel.single_shot();
      (void)rig.wait_frames_beyond(before, 1000);
    }
  };
  // Warm-up: the baseline settles on the untouched panel, then the finger
  // comes down and is tracked.
  frames(60);
  const uint64_t t = rig.panel.elapsed_us();
  const double x = p.rx / 2 - 1, y = p.tx / 2;
  rig.panel.add_contact({.t0_us = t, .t1_us = t + 3600000000ull, .x0 = x, .y0 = y, .x1 = x, .y1 = y});
  frames(30);
  uint64_t missed = 0;
  const uint64_t allocs_before = host_heap_alloc_count();
  const uint64_t events_before = rig.frames();
  const size_t touches_before = rig.touches().size();
  bool counting = false;
  for (auto _ : state) {
    if (!counting) {
      CALLGRIND_ZERO_STATS;
      counting = true;
    }
    const uint64_t before = rig.frames();
    const Clock::time_point t0 = Clock::now();
    (void)rig.panel.single_shot();
    if (!rig.wait_frames_beyond(before, 1000)) ++missed;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  CALLGRIND_DUMP_STATS_AT("timed frames");
  const uint64_t allocs = host_heap_alloc_count() - allocs_before;
  const uint64_t events = rig.frames() - events_before;
  state.counters["allocs_per_frame"] = events != 0 ? static_cast<double>(allocs) / static_cast<double>(events) : -1.0;
  state.counters["missed"] = static_cast<double>(missed);
  state.counters["frames"] = static_cast<double>(events);
  state.counters["touches_per_frame"] =
      events != 0 ? static_cast<double>(rig.touches().size() - touches_before) / static_cast<double>(events) : -1.0;
  (void)rig.down();
}

void register_all() {
  for (const Panel& p : {Panel{"16x12", 16, 12}, Panel{"30x22", 30, 22}}) {
    const std::string name = std::string("BM_FrameReadyToTouchReport/") + p.name;
    auto* b = benchmark::RegisterBenchmark(name.c_str(), BM_FrameReadyToTouchReport, p);
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(RUNNING_ON_VALGRIND ? kCallgrindFrames : 500);
  }
}

const bool registered = (register_all(), true);

}  // namespace
