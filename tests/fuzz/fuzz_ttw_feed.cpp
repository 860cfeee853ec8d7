// libFuzzer target: the touch-to-wake coordinate feed readers of ZOR400A
// (island record) and ZOR401A. The input is the size word the TALO
// announces, a flags byte (flip X, flip Y, swap) and the feed's words; each
// model's register read serves them as the controller would. The decoder must never read more than the
// 602-word feed buffer nor write past the 600 coordinate entries, whatever
// the feed holds (ASan sees both buffers exactly sized).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zor_bringup.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

constexpr uint16_t kFeedAt = 0x0D00;
const uint8_t* g_data;
size_t g_size;
uint16_t g_announced;

uint16_t feed_word(size_t i) {
  const size_t at = 3 + 2 * i;
  if (at + 1 >= g_size) return 0;
  return static_cast<uint16_t>(g_data[at] | (g_data[at + 1] << 8));
}

int read_feed(uint16_t address, uint16_t* words, uint16_t n) {
  if (words == nullptr || n == 0) return -1;
  // Feed address and size: ZOR400A's MCU RAM words, then ZOR401A's.
  if ((address == 0x0BF8 || address == 0x0C7C) && n == 1) {
    words[0] = kFeedAt;
  } else if ((address == 0x0BF9 || address == 0x0C7D) && n == 1) {
    words[0] = g_announced;
  } else if (address == kFeedAt) {
    if (n > 602) std::abort();  // more than the feed buffer holds
    for (uint16_t i = 0; i < n; ++i) words[i] = feed_word(i);
  } else {
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  g_data = data;
  g_size = size;
  g_announced = static_cast<uint16_t>(data[0] | (data[1] << 8));
  auto feed = std::make_unique<uint16_t[]>(602);
  auto coords = std::make_unique<uint16_t[]>(600);
  auto ctx = std::make_unique<sAfeContext>();
  std::memset(static_cast<void*>(ctx.get()), 0, sizeof *ctx);
  ctx->AUEInfo.feedCoOrd = feed.get();
  ctx->AUEInfo.CoOrdForAUE = coords.get();
  ctx->AUEInfo.sensorFlipX = (data[2] & 1) != 0;
  ctx->AUEInfo.sensorFlipY = (data[2] & 2) != 0;
  ctx->AUEInfo.coordSwapXY = (data[2] & 4) != 0;
  zor400a_timg.access.chip.read = read_feed;
  zor400a_timg.config.tx_count = static_cast<uint16_t>(data[2] >> 3);
  zor400a_timg.config.rx_count = static_cast<uint16_t>(data[2] >> 2);
  zor401a.access.chip.read = read_feed;
  zor401a.config.display2d.tx_count = zor400a_timg.config.tx_count;
  zor401a.config.display2d.rx_count = zor400a_timg.config.rx_count;
  pAfeCtx = ctx.get();
  const AUE_Info& a = ctx->AUEInfo;
  for (int (*reader)(void) : {zor400a_GetCoOrds_timg, zor401a.mcu.get_gesture_feed}) {
    // A feed left undecoded hands up nothing, whatever was there before.
    ctx->AUEInfo.FEED_SIZE = 8;
    ctx->AUEInfo.NoOfStrokes = 2;
    (void)reader();
    if (a.FEED_SIZE > 1200 || a.NoOfStrokes > 30) std::abort();
    if (a.TTWerr != 0xF001 && (a.FEED_SIZE != 0 || a.NoOfStrokes != 0)) std::abort();
  }
  pAfeCtx = nullptr;
  return 0;
}
