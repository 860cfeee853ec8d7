// Small pieces every model runs with its own registers and texts: the
// firmware image of a slot, the register-access (unlock) and reset
// sequences, the analog-word write and read through the index/data pair and
// the voltage, split-scan and frame-period codes.
#include "vsl.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"

// Small helpers that hold no state of their own: registers and access functions come in as
// arguments, and the status results of the individual steps are OR-ed, so 0 means that every step
// succeeded while a failed step does not stop the later ones. The image lookup returns a pointer
// into the shared download buffer, not a copy, and only after the requested length has been
// checked against it. The write order inside the sequences matters, since an index or unlock write
// prepares the write that follows. Scan results are published through pAfeCtx.
uint16_t* zor_com_firmware_image(afe_hal_fw_mode slot, uint32_t words, const char* function, const char* missing,
                                 bool* absent) {
  if (absent != nullptr) *absent = false;
  if (fw_image == nullptr) {
    TOUCH_LOG(3, "%s: no firmware was downloaded", function);
    return nullptr;
  }
  const uint32_t have = fw_image_bytes / 2;
  // With mul_fw at 0 the download is one plain image from word 0 on, and slot is ignored.
  if (firmware.mul_fw == 0) {
    if (have < words) {
      TOUCH_LOG(3, "%s: firmware image of %u words is shorter than %u", function, static_cast<unsigned>(have),
                static_cast<unsigned>(words));
      return nullptr;
    }
    return fw_image;
  }
  // An out-of-range slot borrows the ACTIVE_FW entry so that the reference stays inside the array;
  // the next test refuses it before the entry is used.
  const afe_hal_per_fw_info& d = firmware.firmware[slot < MAX_FW ? slot : ACTIVE_FW];
  if (slot >= MAX_FW || d.size == 0) {
    TOUCH_LOG(3, "%s", missing);
    if (absent != nullptr) *absent = true;
    return nullptr;
  }
  // The loader writes a whole image: every word of it must be one the
  // intake checked, and it must lie inside the downloaded area.
  if (d.size < words) {
    TOUCH_LOG(3, "%s: firmware slot %u checks %u words, the download takes %u", function, static_cast<unsigned>(slot),
              d.size, static_cast<unsigned>(words));
    return nullptr;
  }
  if (static_cast<uint32_t>(d.start_offset) + words > have) {
    TOUCH_LOG(3, "%s: firmware slot %u (words %u + %u) lies outside the image area", function,
              static_cast<unsigned>(slot), d.start_offset, static_cast<unsigned>(words));
    return nullptr;
  }
  return fw_image + d.start_offset;
}

int zor_com_write_analog_word(zor_write_word_fn write_word, uint16_t index_register, uint16_t data_register,
                              uint16_t reg, uint16_t value) {
  // One statement each: the index must reach the controller before the data.
  int r = write_word(index_register, reg);
  r |= write_word(data_register, value);
  return r;
}

// Bits 5..0 hold the lines left after the split, bit 8 the route and bits 11..9 partial_count.
// With 36 TX lines, count 16, route set and partial_count 2 the word is 0x14 | 0x100 | 0x400 =
// 0x514.
uint16_t zor_com_split_scan_word(bool route, uint8_t count) {
  uint16_t v = static_cast<uint16_t>((sensor_config.info.tx_count - count) & 0x3F);
  if (route) v = static_cast<uint16_t>(v | 0x100);
  return static_cast<uint16_t>(v | ((common_param.partial_count & 7) << 9));
}

uint16_t zor_com_frame_period(uint16_t rate) { return rate != 0 ? static_cast<uint16_t>(32000u / rate) : 0; }

// A voltage out of range still gets the nearest end code, so the caller has to look at in_range:
// 1200 gives code 0 and false, 1800 gives code 3 and true.
uint16_t zor_com_vcm_code(uint16_t mv, bool* in_range) {
  *in_range = mv >= 1300 && mv <= 1800;
  if (mv < 1450) return 0;
  if (mv < 1650) return 1;
  if (mv < 1800) return 2;
  return 3;
}

uint16_t zor_com_swing_code(uint16_t mv, bool* in_range) {
  *in_range = mv >= 1900 && mv <= 3600;
  if (mv < 2300) return 0;
  if (mv < 2700) return 1;
  if (mv < 3000) return 2;
  return 3;
}

// Bit 15 of the index is what sets a read apart from zor_com_write_analog_word: reg 0x0123 is sent
// as 0x8123.
int zor_com_read_analog_word(zor_write_word_fn write_word, zor_read_word_fn read_word, uint16_t index_register,
                             uint16_t data_register, uint16_t reg, uint16_t* value) {
  if (value == nullptr) return -1;
  int r = write_word(index_register, static_cast<uint16_t>(reg | 0x8000));
  r |= read_word(data_register, value);
  return r;
}

int zor_com_access_sequence(zor_write_word_fn write_word, uint16_t access_register) {
  int r = 0;
  for (uint16_t w : zor_def::kAccessSequence) r |= write_word(access_register, w);
  return r;
}

// The access sequence is sent anew before each of the two writes, which set bit 10 and then clear
// it.
int zor_com_stop_scan_workaround(const zor_chip& c, uint16_t reg) {
  int r = c.access.access_sequence();
  r |= c.access.write_word(reg, 0x0400);
  r |= c.access.access_sequence();
  r |= c.access.write_word(reg, 0);
  return r;
}

int zor_com_reset_sequence(zor_write_word_fn write_word, uint16_t soft_reset_register, bool soft) {
  int r = 0;
  if (soft) {
    r |= write_word(soft_reset_register, 0x0080);
  } else {
    r |= chip_reset_pin(false);
    chip_delay(20);
    r |= chip_reset_pin(true);
  }
  chip_delay(20000);
  r |= write_word(0x6001, 0x8000);  // the reset bit of the interrupt status
  return r;
}

// Polls up to 60 times with a delay after each miss. A failed read is remembered, so the result
// stays nonzero even if a later poll reads 0.
int zor_com_check_talo_deactivated(zor_read_fn read, uint16_t cpu_control, const char* function,
                                   void (*trace)(uint16_t code)) {
  int r = 0;
  for (int i = 0; i < 60; ++i) {
    uint16_t value = 0;
    const int s = read(cpu_control, &value, 1);
    if (s != 0) {
      TOUCH_LOG(3, "[Finish Gesture] SPI read CPUCTRL register failed");
      if (trace != nullptr) trace(0xD1);
      r |= s;
    } else {
      TOUCH_LOG(2, "%s: cpuctrl = 0x%04X", function, value);
      if (value == 0) return r;
    }
    chip_delay(20000);
  }
  TOUCH_LOG(3, "%s: cpuctrl not becoming 0", function);
  if (trace != nullptr) trace(0xD2);
  return r | 5;
}

int zor_com_parse_talostat(uint16_t* type, uint16_t value) {
  if (type == nullptr) return -1;
  switch (value) {
    case 0xCAFE: *type = 32; return 0;
    case 0xFEED: *type = 64; return 0;
    case 0xF1FA: *type = 256; return 0;
    case 0xDEED: *type = 512; return 0;
    default: return -1;
  }
}

// A negative operating-point index is stored as 0. Outside a search the interval comes from the
// active rate, 120 giving 8333; during a search, or at rate 0, it is the integration time.
void zor_com_record_scan(const zor_chip& c, uint16_t freq, int16_t op_pt_index, bool searching) {
  if (pAfeCtx == nullptr) return;
  const uint32_t interval = c.op_pt.get_scan_interval(freq, op_mode != nullptr ? op_mode->mc.cycle : 0);
  pAfeCtx->frequency_scan = searching;
  pAfeCtx->op_pt_index = static_cast<uint16_t>(op_pt_index > 0 ? op_pt_index : 0);
  pAfeCtx->burst_freq = freq;
  pAfeCtx->int_time = static_cast<uint16_t>(interval < 0xFFFFu ? interval : 0xFFFFu);
  const uint16_t rate = c.scan.active_scan_rate;
  pAfeCtx->scan_interval = !searching && rate != 0 ? static_cast<uint16_t>(1000000u / rate) : pAfeCtx->int_time;
}
