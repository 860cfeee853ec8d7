// One detection of the stroke recognizer: a C of 60 points against the twelve
// built-in models (length check, Viterbi, medians and path check each).
// Counter allocs_per_eval must be 0: detection allocates nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "VAMWrapper.h"
#include "models.h"
#include "vammem.h"
#include "vsl.h"

namespace {

// Times repeated evaluation of one synthetic stroke. The points, the per-model criteria and the
// working memory are all prepared before the loop, and the heap count is read after that, so only
// allocations made while evaluating are counted.
void BM_StrokeEvaluateC(benchmark::State& state) {
  std::vector<int16_t> drawing;
  const int n = 60;
  for (int i = 0; i < n; ++i) {
    // The angle runs from 30 to 330 degrees, leaving the gap on the larger-x side: the stroke
    // starts near (573, 675) and ends near (573, 925).
    const double a = (30.0 + 300.0 * i / (n - 1)) * M_PI / 180.0;
    drawing.push_back(static_cast<int16_t>(400 + 200 * std::cos(a)));
    drawing.push_back(static_cast<int16_t>(800 - 250 * std::sin(a)));
  }
  drawing.insert(drawing.end(), {-2, -2, -1, -1});
  // Taken before the zero padding: 60 points and two marker pairs give 124 values.
  const int32_t count = static_cast<int32_t>(drawing.size());
  drawing.resize(VAM_MAX_INPUT_VALUES, 0);

  FixSetPublicCriteriaParams_Internal fix{};
  for (int m = 0; m < VAM_NUM_BUILTIN_MODELS; ++m) {
    fix.vDistMax[m] = g_distMax[m];
    fix.vPathThresh[m] = g_vPathThresh[m];
    fix.vFlexibilityVar[m] = g_vFlexibilityVar[m];
  }
  CustomSetPublicCriteriaParams_Internal custom{};
  uint8_t flags[14];
  std::memset(flags, 1, sizeof(flags));
  if (vammem_alloc() != 0) {
    state.SkipWithError("no working memory");
    return;
  }
  // Already full size, so the copy in each iteration reuses its storage and adds nothing to the
  // heap count.
  std::vector<int16_t> in = drawing;
  int32_t g = 0;
  const uint64_t allocsBefore = host_heap_alloc_count();
  for (auto _ : state) {
    in = drawing;
    g = VAMEvaluateSingleInput(in.data(), count, fix, custom, flags[0]);
    benchmark::DoNotOptimize(g);
  }
  const uint64_t allocs = host_heap_alloc_count() - allocsBefore;
  vammem_free();
  state.counters["gesture"] = g;
  state.counters["allocs_per_eval"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StrokeEvaluateC);

}  // namespace
