// libFuzzer target: the recorded-frame reader, in memory and streamed from a
// file, and the replay of what it reads on the reference panel. The input is
// read twice: as a whole file, and as the frames of a valid reference
// header, so that the replay sees every input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "touchreplay.h"

namespace {

std::unique_ptr<kora_config_type> g_cfg;
constexpr size_t kMaxFrames = 6;

void replaySome(const touchreplay::Recording& rec) {
  touchreplay::Recording few = rec;
  if (few.frameCount() > kMaxFrames) {
    few.timesUs.resize(kMaxFrames);
    few.samples.resize(kMaxFrames * few.frameSamples());
  }
  std::vector<touchtools::FrameEvents> frames;
  std::string error;
  (void)touchreplay::replay(*g_cfg, few, frames, error);
}

// The streaming reader over the same bytes, through a memory file.
void stream(const uint8_t* data, size_t size) {
  const int fd = memfd_create("kfrm", 0);
  if (fd < 0) return;
  if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
    touchreplay::RecordingReader reader;
    std::string error;
    if (reader.open("/proc/self/fd/" + std::to_string(fd), error)) {
      uint64_t t = 0;
      std::vector<int16_t> raw;
      for (size_t n = 0; n < 64 && reader.next(t, raw, error) == 1; ++n) {
        if (raw.size() != reader.header().frameSamples()) abort();
      }
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TOUCH_LOG_LEVEL", "100", 0);
  g_cfg = touchreplay::newConfig();
  std::string error;
  if (!touchreplay::loadConfig(TOUCH_SOURCE_DIR "/config/reference.toml", *g_cfg, error)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  touchreplay::Recording rec;
  std::string error;
  if (touchreplay::parseRecording({data, size}, rec, error)) replaySome(rec);
  stream(data, size);

  // The input as frames of the reference panel.
  touchreplay::Recording ref;
  ref.numTx = static_cast<uint16_t>(g_cfg->lcd.numTxLine);
  ref.numRx = static_cast<uint16_t>(g_cfg->lcd.numRxLine);
  ref.numBackground = static_cast<uint16_t>(g_cfg->lcd.numBackgroundScanLine);
  ref.reportRateHz = static_cast<uint32_t>(g_cfg->maxReportRate);
  std::vector<uint8_t> bytes = touchreplay::serializeRecording(ref);
  const size_t frameBytes = ref.header().frameBytes();
  const size_t whole = std::min(size / frameBytes, kMaxFrames) * frameBytes;
  bytes.insert(bytes.end(), data, data + whole);
  if (!touchreplay::parseRecording(bytes, rec, error)) abort();
  replaySome(rec);
  return 0;
}
