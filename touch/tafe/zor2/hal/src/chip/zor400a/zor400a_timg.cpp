// ZOR400A's island record: the few operations the island interrupt path may
// call while the TALO serves touch-to-wake, above all the reader of the
// touch-to-wake coordinate feed the TALO leaves in its RAM.
//
// Feed (little-endian words at the address held in MCU RAM 0x0BF8, its size
// in bytes at 0x0BF9):
//
//   0xF001 | point (a, b) ... | 0x8000..0x81FF next stroke | ... | 0xC001 end
//
// a runs along the TX lines, b along the RX lines, 128 per line pitch.
#include <cstring>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor400a_access.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

using zor400a_access::trace;

constexpr uint16_t kFeedAddress = 0x0BF8;
constexpr uint16_t kFeedSize = 0x0BF9;
constexpr uint16_t kCommand = 0x6009;
constexpr uint16_t kCpuControl = 0x6047;
constexpr uint16_t kPolarityFlag = 0x0B3A;
constexpr uint16_t kInitFlag = 0x0B2E;
constexpr uint16_t kFramePeriod = 0x600B;

zor_chip_timg& t = zor400a_timg;

int write_word_timg(uint16_t reg, uint16_t value) { return t.access.write_word(reg, value); }

// The command protocol through the island's own access slot; it loads no
// firmware.
const zor_mcu_protocol kMcuTimg = {.write_word = write_word_timg,
                                   .command = kCommand,
                                   .cpu_control = kCpuControl,
                                   .polarity_flag = kPolarityFlag,
                                   .init_flag = kInitFlag};

void feed_oversized(void) {
  TOUCH_LOG(3, "zor400a_GetCoOrds(): FEED_SIZE Exceeds Limit (%u)", 1204u);
  trace(0x181);
}

void feed_mismatch(uint16_t header) {
  TOUCH_LOG(3, "zor400a_GetCoOrds(): Header Mismatch (%x)", static_cast<unsigned>(header));
  trace(0x182);
}

}  // namespace

void zor400a_config_timg(void) {
  t.config.tx_count = sensor_config.info.tx_count;
  t.config.rx_count = sensor_config.info.rx_count;
  static_assert(sizeof t.config.inverse_matrix == sizeof inverse_matrix);
  std::memcpy(t.config.inverse_matrix, inverse_matrix, sizeof t.config.inverse_matrix);
  t.config.frame_data_size = frame_data_size;
  t.config.bg_noise_data_size = bg_noise_data_size;
  t.config.split_count = split_count;
  t.config.split_route = split_route;
  t.scan.active_scan_rate = zor400a.scan.active_scan_rate;
}

void zor400a_update_chip_state_timg(zor400x_chip_states selection, uint16_t state) {
  if (selection == ZOR400X_IDLE && pAfeCtx != nullptr) pAfeCtx->Talo_idle = state;
}

int zor400a_mcu_send_command_timg(uint16_t command, bool init) {
  return zor_com_mcu_send_command(kMcuTimg, command, init);
}

int zor400a_parse_talostat_timg(uint16_t* type, uint16_t value) {
  if (type == nullptr) return -1;
  switch (value) {
    case 0xCAFE: *type = 32; return 0;
    case 0xFEED: *type = 64; return 0;
    case 0xF1FA: *type = 256; return 0;
    default: return -1;
  }
}

int zor400a_ttw_continue_timg(void) { return zor400a_mcu_send_command_timg(50, false); }

int zor400a_set_frame_rate_timg(uint16_t rate, bool is_idle) {
  (void)is_idle;
  return write_word_timg(kFramePeriod, zor_com_frame_period(rate));
}

int zor400a_GetCoOrds_timg(void) {
  const zor_feed_reader f = {.read = t.access.chip.read,
                             .address_word = kFeedAddress,
                             .size_word = kFeedSize,
                             .tx_count = t.config.tx_count,
                             .rx_count = t.config.rx_count,
                             .announced = nullptr,
                             .oversized = feed_oversized,
                             .feed_read = nullptr,
                             .mismatch = feed_mismatch};
  return zor_com_get_coords(f);
}

zor_chip_timg zor400a_timg = {
    .config = {.init = zor400a_config_timg},
    .access = {.chip = {chip_write, chip_read, nullptr, chip_delay}, .write_word = chip_write_word},
    .scan = {.active_scan_rate = 0, .update_state = zor400a_update_chip_state_timg},
    .mcu = {.get_gesture_feed = zor400a_GetCoOrds_timg,
            .send_command = zor400a_mcu_send_command_timg,
            .parse_status = zor400a_parse_talostat_timg,
            .ttw_continue = zor400a_ttw_continue_timg},
    .op_pt = {.set_scan_rate = zor400a_set_frame_rate_timg},
};
