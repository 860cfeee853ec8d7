// Per-frame cost of the blob controller on the built-in 30 x 20 frame: a
// closed gate, one finger-like contact, and a noise checkerboard.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "aueBlobController.h"
#include "frame_synth.h"

namespace {

// Builds one delta frame for the chosen kind, then feeds that same frame again and again to a
// single controller handle, so initialisation and frame synthesis stay outside the timed loop. Any
// kind other than 1 or 2 leaves the frame all zero.
std::vector<int16_t> blob_frame(int kind) {
  std::vector<int16_t> f(BLOB_DEFAULT_WIDTH * BLOB_DEFAULT_HEIGHT, 0);
  if (kind == 1) {
    f = synth_delta(SynthPanel{BLOB_DEFAULT_HEIGHT, BLOB_DEFAULT_WIDTH},
                    {synth_elongated(9, 14, 1500, 2.8, 1.3, 1.5707963)});
  } else if (kind == 2) {
    for (size_t i = 0; i < f.size(); ++i) {
      const size_t r = i / BLOB_DEFAULT_WIDTH, c = i % BLOB_DEFAULT_WIDTH;
      // Only cells with an even row plus column are set, so set cells touch only diagonally;
      // values run from 500 to 500 + 17 * 29 = 993.
      if ((r + c) % 2 == 0) f[i] = static_cast<int16_t>(500 + 17 * (i % 30));
    }
  }
  return f;
}

void BM_BlobControllerFrame(benchmark::State& state) {
  BlobParams p{};
  BlobCtrlCtxHandle h = nullptr;
  Aue_Blob_Controller_Init(&p, &h);
  auto ev = std::make_unique<BlobEvent>();
  std::vector<int16_t> f = blob_frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Aue_Blob_Controller_Proc(h, f.data(), ev.get());
    benchmark::DoNotOptimize(ev->eventType);
  }
  Aue_Blob_Controller_Deinit(&h);
}
BENCHMARK(BM_BlobControllerFrame)->ArgName("empty0_finger1_noise2")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
