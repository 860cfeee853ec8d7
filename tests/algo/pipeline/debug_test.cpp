#include <gtest/gtest.h>
#include <cstdio>
#include "kora.h"
#include "kora_pipeline.h"
#include "touchreplay.h"

TEST(Debug, Tap) {
  std::string err;
  auto cfg = touchreplay::newConfig();
  ASSERT_TRUE(touchreplay::loadConfig(std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml", *cfg, err)) << err;
  touchreplay::Recording rec;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, rec, err));
  touchreplay::Replayer r;
  ASSERT_TRUE(r.open(*cfg, err)) << err;
  auto out = std::make_unique<kora_output_type>();
  for (size_t f = 0; f < rec.frameCount(); ++f) {
    r.process({rec.frame(f), rec.frameSamples()}, rec.timesUs[f], rec.reportRateHz, *out);
    const KORA_TOUCH_IDMAP* m = touch_processing_selected_map();
    printf("frame %zu res %d numFrame %d", f, r.lastResult(), out->touchOutput.numFrame);
    if (m) {
      printf(" map nIDs %d nA %d nB %d nC %d nD %d:", m->nIDs, m->nA, m->nB, m->nC, m->nD);
      for (int i = 0; i < 20; ++i) if (m->touch[i]->state) printf(" [s%d id%d st%d x%d y%d]", i, m->touch[i]->id, m->touch[i]->state, m->touch[i]->x, m->touch[i]->y);
    }
    printf("\n");
  }
}
