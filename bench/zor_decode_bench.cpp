// Per-frame cost of the multi-drive frame decode on a full 30 x 22 panel
// (30 x 22 x 30 products a frame, the most lines any model scans), with and
// without a background row.
//
// Under callgrind each benchmark runs exactly kCallgrindFrames decodes, so
// the collected instructions divided by kCallgrindFrames are one frame's:
//   valgrind --tool=callgrind --callgrind-out-file=build/decode.out --toggle-collect='*zor_com_deconvolve_with_0D*'
//       build/ci/bench/touch_bench --benchmark_filter='ZorDecodeFrame/background_rows:0'
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "zor_common.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

constexpr int kCallgrindFrames = 100;

void configure_panel(uint16_t background_rows) {
  zor_com_reset();
  zor_chip_layer_reset();
  sensor_config = sensor_t{};
  tsc_config = tsc_t{};
  std::memset(sensor_config.info.tx_mapping, 0xFF, sizeof sensor_config.info.tx_mapping);
  std::memset(sensor_config.info.rx_mapping, 0xFF, sizeof sensor_config.info.rx_mapping);
  std::memset(sensor_config.button.tx_mapping, 0xFF, sizeof sensor_config.button.tx_mapping);
  std::memset(sensor_config.button.rx_mapping, 0xFF, sizeof sensor_config.button.rx_mapping);
  for (uint8_t i = 0; i < 30; ++i) sensor_config.info.tx_mapping[i] = i;
  for (uint8_t i = 0; i < 22; ++i) sensor_config.info.rx_mapping[i] = i;
  sensor_config.info.tx_count = 30;
  sensor_config.info.rx_count = 22;
  sensor_config.info.bscan_pulses = background_rows;
  tsc_config.op_modes[0].mc.frequency = 250;
  tsc_config.scan.active.integration_mode[0].class_cnt = 1;
  zor_chip_select(0xB1);
  (void)chip->init.configure_runtime();
}

void BM_ZorDecodeFrame(benchmark::State& state) {
  configure_panel(static_cast<uint16_t>(state.range(0)));
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-1000, 1000);
  std::vector<int16_t> raw(ZOR_FRAME_BUFFER_SAMPLES), out(ZOR_FRAME_BUFFER_SAMPLES);
  for (int16_t& s : raw) s = static_cast<int16_t>(v(rng));
  for (auto _ : state) {
    zor_com_deconvolve_with_0D(out.data(), raw.data());
    benchmark::DoNotOptimize(out.data());
  }
  zor_chip_release();
}
BENCHMARK(BM_ZorDecodeFrame)->ArgName("background_rows")->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  if (RUNNING_ON_VALGRIND) b->Iterations(kCallgrindFrames);
});

}  // namespace
