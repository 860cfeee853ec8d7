/*
 * Replays one scenario through the pipeline and prints each frame's result, first output frame and
 * occupied tracking slots to stderr; it asserts only that the setup succeeds, so the printed trace
 * is what the run is for.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "kora.h"
#include "kora_pipeline.h"
#include "touchreplay.h"

TEST(Debug, Tap) {
  std::string err;
  auto cfg = touchreplay::newConfig();
  ASSERT_TRUE(touchreplay::loadConfig((getenv("CFG") ? std::string(getenv("CFG")) : std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml"), *cfg, err)) << err;
  // Set before makeScenario and open so that both see the override. atoi turns text that is not a
  // number into 0, which then replaces the configured depth.
  if (getenv("DEPTH")) cfg->debounce.trackingDepth = atoi(getenv("DEPTH"));
  touchreplay::Recording rec;
  ASSERT_TRUE(touchreplay::makeScenario(getenv("SCN") ? getenv("SCN") : "tap", *cfg, rec, err));
  touchreplay::Replayer r;
  ASSERT_TRUE(r.open(*cfg, err)) << err;
  auto out = std::make_unique<kora_output_type>();
  for (size_t f = 0; f < rec.frameCount(); ++f) {
    r.process({rec.frame(f), rec.frameSamples()}, rec.timesUs[f], rec.reportRateHz, *out);
    const KORA_TOUCH_IDMAP* m = touch_processing_selected_map();
    fprintf(stderr, "frame %zu res %d numFrame %d drop %d has %d n %d", f, r.lastResult(), out->touchOutput.numFrame, out->touchOutput.frame[0].isDropFrame, out->touchOutput.frame[0].hasTouch, out->touchOutput.frame[0].numTouch);
    // The map pointer is null until a frame has got through selection.
    if (m) {
      fprintf(stderr, " map nIDs %d nA %d nB %d nC %d nD %d:", m->nIDs, m->nA, m->nB, m->nC, m->nD);
      for (int i = 0; i < 20; ++i) if (m->touch[i]->state) fprintf(stderr, " [s%d id%d st%d x%d y%d]", i, m->touch[i]->id, m->touch[i]->state, m->touch[i]->x, m->touch[i]->y);
    }
    fprintf(stderr, "\n");
  }
}
