// The chip layer shared by the controller models: the interrupt and reset
// lines, the busy wait, the scan-interval formula, intake of the firmware
// blob the host sends, and the run-time records the model code works on.
#include "zor_chip.h"

#include "zor_driver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "mmOSAL.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"

// Blocks in force (filled by the AFE configuration readers).
preClassifer preClassifier_cfg;
TouchHwCfg touch_platform;
sensor_t sensor_config;
tsc_t tsc_config;

sAfeContext* pAfeCtx = nullptr;

zor_chip* chip = nullptr;
zor_chip_timg* chip_timg = nullptr;

uint16_t* fw_image = nullptr;
uint32_t fw_image_bytes = 0;
afe_hal_fw_info firmware;

tsc_op_mode_s* op_mode = nullptr;
int16_t Best_freq_Index = 0;
uint8_t split_count = 0;
bool split_route = false;
int16_t inverse_matrix[4096];
uint16_t frame_data_size = 0;
uint16_t bg_noise_data_size = 0;
uint8_t production_row_map[64];
uint8_t production_col_map[32];
int16_t afe_test_scratch_img[2240];
int32_t afe_test_avg_img[2240];
uint16_t XCFG[2];
uint16_t YCFG[2];
int16_t OFFSET_RAM[64];
int16_t MUT_POL_RAM[400];

namespace {

constexpr uint8_t kTraceFile = 5;

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void zor_chip_release(void) {
  chip = nullptr;
  chip_timg = nullptr;
}

void zor_chip_layer_reset(void) {
  op_mode = nullptr;
  Best_freq_Index = 0;
  split_count = 0;
  split_route = false;
  frame_data_size = 0;
  bg_noise_data_size = 0;
  std::memset(inverse_matrix, 0, sizeof inverse_matrix);
  std::memset(production_row_map, 0, sizeof production_row_map);
  std::memset(production_col_map, 0, sizeof production_col_map);
  std::memset(afe_test_scratch_img, 0, sizeof afe_test_scratch_img);
  std::memset(afe_test_avg_img, 0, sizeof afe_test_avg_img);
  std::memset(XCFG, 0, sizeof XCFG);
  std::memset(YCFG, 0, sizeof YCFG);
  std::memset(OFFSET_RAM, 0, sizeof OFFSET_RAM);
  std::memset(MUT_POL_RAM, 0, sizeof MUT_POL_RAM);
}

// ---- lines and delay -----------------------------------------------------------

int chip_irq_state(uint8_t* level) {
  if (level == nullptr) return RET_TS_PLATFORM_EOTHER;
  return touch_gpio_get(touch_platform.sIrqCfg.GpioNum, touch_platform.sIrqCfg.Active, level);
}

int chip_enable_irq(void) { return touch_irq_enable(touch_platform.sIrqCfg.GpioNum); }

int chip_disable_irq(void) { return touch_irq_disable(touch_platform.sIrqCfg.GpioNum); }

void chip_delay(uint32_t microseconds) { Zeb_BusyWait(microseconds); }

int chip_reset_pin(bool level) {
  return touch_gpio_set(touch_platform.sResetCfg.GpioNum, touch_platform.sResetCfg.Active, level ? 1 : 0);
}

// ---- scan interval ----------------------------------------------------------------

uint32_t zor400x_get_scan_interval_us(uint16_t frequency, uint16_t cycle) {
  // A zero frequency has no interval (both zero is the documented case; a
  // zero frequency with cycles would divide by zero).
  if (frequency == 0) {
    trace(3);
    return 0;
  }
  const uint64_t n = static_cast<uint64_t>(tsc_config.mc.cdc) + static_cast<uint64_t>(cycle) * 32u + 2u;
  const uint64_t period = static_cast<uint64_t>(frequency) * 3200u;
  const uint64_t line = n * 1000000000ull / period;
  uint64_t per_tx = static_cast<uint64_t>(sensor_config.info.rx_count) * 1200u + line;
  if (per_tx > 0xFFFFFFFFull) {
    trace(2);
    per_tx = 0xFFFFFFFFull;
  }
  const uint32_t fsdc = static_cast<uint32_t>(tsc_config.mc.fsdc) * 1000000u / static_cast<uint32_t>(period);
  const uint64_t total = static_cast<uint64_t>(sensor_config.info.tx_count) * per_tx + fsdc;
  if (total / 1000u > 0xFFFFFFFFull) {
    trace(16);
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(total / 1000u);
}

// ---- firmware intake --------------------------------------------------------------
//
// Blob: u16 0xFEED, u16 0xBEEF, u16 header_size, u16 num_of_binaries, then
// 16-byte descriptors from byte 8, images from byte header_size. Without the
// magics it is a bare image (single-firmware mode only). The new image and
// descriptors are built aside and replace the ones in force only when the
// whole blob is good.

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kDescriptorBytes = sizeof(afe_hal_per_fw_info);
constexpr size_t kMaxImageArea = 2u * (0xFFFFu + 0xFFFFu);

// Trace code of a checksum mismatch, by flag value 1 .. 15.
constexpr uint16_t kChecksumTrace[16] = {0, 35, 36, 37, 38, 41, 44, 47, 39, 42, 45, 48, 40, 43, 46, 49};

bool has_magics(const uint8_t* blob, size_t bytes) {
  return bytes >= 4 && le16(blob) == ZOR_FW_MAGIC1 && le16(blob + 2) == ZOR_FW_MAGIC2;
}

int intake_failed(void* image) {
  if (image != nullptr) MM_FREE(image);
  TOUCH_LOG(3, "%s: firmware intake failed, the image in force stays", "prepareToLoadfirmwareIn_init6");
  return ZOR_FW_INTAKE_FAILED;
}

// Allocates `bytes` (zeroed, so that no uninitialised tail is ever
// downloaded) and copies `copy` bytes of src into it.
uint16_t* new_image(uint32_t bytes, const uint8_t* src, size_t copy, uint16_t trace_code) {
  uint16_t* image = static_cast<uint16_t*>(MM_MALLOC(bytes));
  if (image == nullptr) {
    TOUCH_LOG(3, "Cannot allocate Memory");
    trace(trace_code);
    return nullptr;
  }
  std::memset(image, 0, bytes);
  memscpy(image, bytes, src, copy);
  return image;
}

// Held by every intake for its whole run and by the release: two intakes
// never free each other's image, and the descriptors change with the image.
// A bring-up reads the image under the driver command lock, which a download
// to an open driver holds around its intake.
std::mutex gImageLock;

void install_image(uint16_t* image, uint32_t bytes) {
  if (fw_image != nullptr) MM_FREE(fw_image);
  fw_image = image;
  fw_image_bytes = bytes;
}

// The header fields that locate the images, checked against the blob.
bool header_ok(const uint8_t* blob, size_t bytes, uint16_t* header_size, uint16_t* count) {
  if (bytes < kHeaderBytes) {
    TOUCH_LOG(3, "%s: firmware header truncated (%u bytes)", "prepareToLoadfirmwareIn_init6",
              static_cast<unsigned>(bytes));
    return false;
  }
  *header_size = le16(blob + 4);
  *count = le16(blob + 6);
  if (*header_size < kHeaderBytes + kDescriptorBytes * *count || *header_size > bytes) {
    TOUCH_LOG(3, "%s: firmware header size %u does not fit %u descriptors in a %u-byte blob",
              "prepareToLoadfirmwareIn_init6", *header_size, *count, static_cast<unsigned>(bytes));
    return false;
  }
  return true;
}

int intake_single(const uint8_t* blob, size_t bytes) {
  const uint8_t* src = blob;
  size_t copy = bytes;
  uint16_t code = 51;
  if (has_magics(blob, bytes)) {
    uint16_t header_size = 0, count = 0;
    if (!header_ok(blob, bytes, &header_size, &count)) return intake_failed(nullptr);
    src = blob + header_size;
    copy = bytes - header_size;
    code = 50;
  }
  if (copy > ZOR_FW_SINGLE_BYTES) copy = ZOR_FW_SINGLE_BYTES;
  // An image no model can load would only fail the next start.
  if (copy < ZOR_FW_SINGLE_MIN_BYTES || copy % 2 != 0) {
    TOUCH_LOG(3, "%s: a firmware image of %u bytes is not whole (at least %u bytes, whole words)",
              "prepareToLoadfirmwareIn_init6", static_cast<unsigned>(copy),
              static_cast<unsigned>(ZOR_FW_SINGLE_MIN_BYTES));
    return intake_failed(nullptr);
  }
  uint16_t* image = new_image(ZOR_FW_SINGLE_BYTES, src, copy, code);
  if (image == nullptr) return intake_failed(nullptr);
  install_image(image, static_cast<uint32_t>(copy));
  firmware.mul_fw = 0;
  return 0;
}

int intake_multi(uint16_t mul_fw, const uint8_t* blob, size_t bytes) {
  if (!has_magics(blob, bytes)) {
    TOUCH_LOG(3, "Wrong FW received from host.. exiting");
    trace(32);
    return intake_failed(nullptr);
  }
  uint16_t header_size = 0, count = 0;
  if (!header_ok(blob, bytes, &header_size, &count)) return intake_failed(nullptr);
  // Descriptors address the image area with 16-bit word offsets and sizes;
  // bytes beyond what they can reach are not taken.
  const size_t area = std::min<size_t>(bytes - header_size, kMaxImageArea);
  uint16_t* image = new_image(area == 0 ? 2 : static_cast<uint32_t>(area), blob + header_size, area, 33);
  if (image == nullptr) return intake_failed(nullptr);
  const uint8_t* bytes_of_image = reinterpret_cast<const uint8_t*>(image);

  // The new image replaces the old one whole, so a slot it does not serve
  // is empty: a descriptor of the old image would address unchecked words.
  afe_hal_per_fw_info slots[MAX_FW] = {};
  bool checksum_failed = false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* d = blob + kHeaderBytes + kDescriptorBytes * i;
    afe_hal_per_fw_info info;
    info.tag = le16(d);
    info.flag = le16(d + 2);
    info.start_offset = le16(d + 4);
    info.end_offset = le16(d + 6);
    info.size = le16(d + 8);
    info.reserved = le16(d + 10);
    info.checksum = le32(d + 12);
    if (checksum_failed || info.tag != ZOR_FW_TAG) {
      TOUCH_LOG(3, "Cannot find FW Info.. exiting");
      trace(34);
      return intake_failed(image);
    }
    if (info.flag == 0 || info.flag > 15) continue;
    const uint64_t first = 2ull * info.start_offset;
    const uint64_t length = 2ull * info.size;
    if (first + length > area) {
      TOUCH_LOG(3, "%s: firmware descriptor %u (words %u + %u) lies outside the %u-byte image area",
                "prepareToLoadfirmwareIn_init6", i, info.start_offset, info.size, static_cast<unsigned>(area));
      return intake_failed(image);
    }
    uint32_t sum = 0;
    for (uint64_t b = 0; b < length; ++b) sum += bytes_of_image[first + b];
    if (sum != info.checksum) {
      TOUCH_LOG(3, "There is an error in copying the Firmware");
      trace(kChecksumTrace[info.flag]);
      checksum_failed = true;
      continue;
    }
    for (uint16_t k = 0; k < MAX_FW; ++k)
      if (info.flag & (1u << k)) slots[k] = info;
  }
  if (checksum_failed) return intake_failed(image);
  install_image(image, static_cast<uint32_t>(area));
  std::memcpy(firmware.firmware, slots, sizeof slots);
  firmware.mul_fw = mul_fw;
  return 0;
}

}  // namespace

int prepareToLoadfirmwareIn_init6(uint32_t mul_fw, const uint8_t* fwimage, size_t fwsize) {
  TOUCH_LOG(2, "Copy firmware to static var fw_image, so when mcu.init(), you have the fw ready");
  if (fwimage == nullptr || fwsize == 0) {
    TOUCH_LOG(3, "%s: no firmware blob", "prepareToLoadfirmwareIn_init6");
    return intake_failed(nullptr);
  }
  const uint16_t mode = static_cast<uint16_t>(mul_fw & 0xFFFFu);
  std::lock_guard<std::mutex> image(gImageLock);
  return mode == 0 ? intake_single(fwimage, fwsize) : intake_multi(mode, fwimage, fwsize);
}

void prepareToLoadfirmwareonresume(void) {
  if (firmware.mul_fw != 0) firmware.current_supported_firmware = 0;
}

void zor_release_firmware(void) {
  std::lock_guard<std::mutex> image(gImageLock);
  if (fw_image != nullptr) MM_FREE(fw_image);
  fw_image = nullptr;
  fw_image_bytes = 0;
}

// ---- driver context support ---------------------------------------------------------

int initialize_irq_params(const irq_param* params, size_t size) {
  if (pAfeCtx == nullptr || params == nullptr) return -1;
  memscpy(&pAfeCtx->irq_param, sizeof pAfeCtx->irq_param, params, size);
  return 0;
}

void stop_timer(void) {
  if (pAfeCtx == nullptr) return;
  pAfeCtx->spi_event_code = static_cast<uint16_t>(pAfeCtx->spi_event_code & ~ZOR_EVENT_TIMEOUT);
  (void)touch_timer_stop(TOUCH_TIMER_IRQ_WATCHDOG);
  pAfeCtx->set_irq_timer_flag = 0;
}

void zor_irq_status_cleared(uint16_t status) {
  if (pAfeCtx == nullptr) return;
  const auto& s = pAfeCtx->irq_param.status;
  const uint16_t raising = static_cast<uint16_t>(s.ready_a | s.ready_b | s.lna_saturation | s.threshold_detected |
                                                 s.mcu | s.reset | s.slfcap_pause | s.error_mask);
  if ((status & raising) != 0) pAfeCtx->stale_edge = true;
}

int zor_set_irq_param(irq_param_id id, uint32_t value) {
  if (pAfeCtx == nullptr) return -1;
  irq_param& p = pAfeCtx->irq_param;
  const uint16_t v = static_cast<uint16_t>(value);
  switch (id) {
    case BUFFER_A_ADDRESS: p.data.buffer_a = v; return 0;
    case BUFFER_B_ADDRESS: p.data.buffer_b = v; return 0;
    case BASELINE_BUFFER_ADDRESS: p.data.buffer_bl = v; return 0;
    case RAW_DATA_BUFFER_SIZE: p.data.buffer_size = v; return 0;
    case FRAME_A_READY: p.status.ready_a = v; return 0;
    case FRAME_B_READY: p.status.ready_b = v; return 0;
    case MCU_COMMAND_TTW: p.mcu_command.ttw = v; return 0;
    case STOP_SCAN_DELAY: p.command.stop_scan_delay = v; return 0;
  }
  TOUCH_LOG(3, "%s: IRQ parameter %u not supported", "zor_set_irq_param", static_cast<unsigned>(id));
  ZebDebugTrace(ZEB_TRACE_AREA_AFE, 3, 209);  // the driver's trace file
  return -1;
}
