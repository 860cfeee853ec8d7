// Per-transfer cost of the simulated controller once its traffic log is
// full (every later transfer drops the oldest): one status read, the
// transfer the interrupt handler makes most often.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim_controller.h"

namespace {

void BM_SimStatusReadWithFullLog(benchmark::State& state) {
  SimController sim(SimModel::ZOR401A);
  const uint16_t n = 1;
  const uint16_t cmd = static_cast<uint16_t>((sim_reg::kIrqStatus << 1) | 1);
  const uint8_t tx[4] = {static_cast<uint8_t>(cmd & 0xFF), static_cast<uint8_t>(cmd >> 8), n, 0};
  std::vector<uint8_t> rx(4u + 2u * n + (sim.info().crc_frames ? 2u : 0u));
  for (int i = 0; i < 5000; ++i) (void)sim.spi_transfer(tx, sizeof tx, rx.data(), rx.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(sim.spi_transfer(tx, sizeof tx, rx.data(), rx.size()));
  }
}
BENCHMARK(BM_SimStatusReadWithFullLog);

}  // namespace
