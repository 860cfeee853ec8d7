// libFuzzer target: a configuration packet through the algorithm's own
// reader, kora_init and a few synthetic frames (the baseline, a finger, the
// lift), then kora_destroy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "touchreplay.h"

namespace {

constexpr size_t kFrames[] = {0, 1, 6, 7, 8, 20};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TOUCH_LOG_LEVEL", "100", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static auto cfg = touchreplay::newConfig();
  std::string error;
  if (!touchreplay::configFromPacket({data, size}, *cfg, error)) return 0;
  touchreplay::Replayer replayer;
  if (!replayer.open(*cfg, error)) return 0;
  touchreplay::Recording rec;
  if (!touchreplay::makeScenario("tap", *cfg, rec, error)) return 0;
  static auto out = std::make_unique<kora_output_type>();
  std::vector<int16_t> delta(static_cast<size_t>(rec.numTx) * rec.numRx);
  for (size_t f : kFrames) {
    if (f >= rec.frameCount()) break;
    const uint32_t rate = cfg->maxReportRate > 0 ? static_cast<uint32_t>(cfg->maxReportRate) : 120u;
    (void)replayer.process({rec.frame(f), rec.frameSamples()}, rec.timesUs[f], rate, *out, delta.data());
  }
  return 0;
}
