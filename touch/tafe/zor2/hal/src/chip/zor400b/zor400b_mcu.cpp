// ZOR400B's MCU: firmware check-and-load into the instruction RAM (eight
// chunks of 1024 words, no protocol check), the initialisation at bring-up
// (ACTIVE image, parameter block, left halted), the command register, the
// wait for a halt, the status words and the parameter block written into MCU
// data RAM between its start and end markers.
#include "vsl.h"
#include "zor400b_model.h"
#include "zor400b_regs.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"
#include "zor_models.h"

using namespace zor400b_regs;

namespace {

constexpr uint16_t kChunks = 8;
constexpr uint16_t kChunkWords = ZOR400B_IMAGE_WORDS / kChunks;
// Word 8189, third from the end, holds the image's flags; the last word, 8191, is the version
// zor400b_load_firmware records.
constexpr uint16_t kFlagWord = ZOR400B_IMAGE_WORDS - 3;

}  // namespace

uint16_t* zor400b_slot_image(afe_hal_fw_mode slot, const char* missing) {
  return zor_com_firmware_image(slot, ZOR400B_IMAGE_WORDS, "zor400b_initialize_mcu", missing, nullptr);
}

// The second argument is ignored and the call does not wait for the MCU to act. A caller that
// needs a halt must wait and then use zor400b_check_talo_deactivated.
int zor400b_mcu_send_command(uint16_t command, bool) { return write_word(kMcuCommand, command); }

int zor400b_check_talo_deactivated(void) {
  return zor_com_check_talo_deactivated(chip_read, kCpuControl, "zor400b_check_talo_deactivated", nullptr);
}

int zor400b_parse_talostat(uint16_t* type, uint16_t value) { return zor_com_parse_talostat(type, value); }

int zor400b_ttw_continue(void) { return write_word(kMcuCommand, kContinueTtw); }

// The size argument is ignored: the image must hold all 8192 words.
int zor400b_load_firmware(uint16_t* fwimage, uint16_t) {
  if (fwimage == nullptr) return 1;
  // Recorded before the first chunk is written, so it names the image tried, even if the download
  // then fails.
  zor400b.hal_info.fw_version = fwimage[ZOR400B_IMAGE_WORDS - 1];
  // Source and destination advance together by 1024: chunk 3 starts at image word 3072 and goes to
  // kInstructionRam + 0xC00. The first failed chunk ends the download with 1, despite the wording
  // of the log.
  for (uint16_t k = 0; k < kChunks; ++k) {
    const int r =
        write_block(static_cast<uint16_t>(kInstructionRam + 0x400u * k), fwimage + kChunkWords * k, kChunkWords);
    if (r != 0) {
      TOUCH_LOG(3, "[ZOR400X] failed to add message (%d)! Ignoring for now!", r);
      return 1;
    }
  }
  return 0;
}

int zor400b_check_and_load_firmware(uint16_t* fwimage, bool init, uint16_t fw_flag) {
  if (fwimage == nullptr) return -1;
  // A bit test, not a comparison: flags 0x0003 satisfy a request for 0x0001 and skip the download.
  if ((firmware.current_supported_firmware & fw_flag) != 0) {
    TOUCH_LOG(2, "%s The right FW has already been loaded", "zor400b_check_and_load_firmware");
    return 0;
  }
  // Outside bring-up the MCU may be running, so it is halted and the halt confirmed before its
  // instruction RAM is overwritten. If that fails, the image and its recorded flags stay as they
  // were.
  if (!init) {
    int r = write_word(kMcuCommand, kHalt);
    wait_us(kHaltWaitUs);
    r |= zor400b_check_talo_deactivated();
    if (r != 0) {
      TOUCH_LOG(3, "%s Failed to deactivate MCU", "zor400b_check_and_load_firmware");
      return r;
    }
  }
  const int r = zor400b_load_firmware(fwimage, ZOR400B_IMAGE_WORDS);
  // Only a complete download makes the image the one in the MCU; a download
  // that stopped half way leaves no known image behind.
  firmware.current_supported_firmware = r == 0 ? fwimage[kFlagWord] : uint16_t{0};
  return r;
}

int zor400b_initialize_mcu(void) {
  uint16_t* image = zor400b_slot_image(ACTIVE_FW, "ACTIVE FW doesn't exist");
  // Starting from -1 sends a missing image down the same failure path as a failed download.
  int load = -1;
  if (image != nullptr) {
    // With mul_fw set, the download is skipped when flag 1 is already recorded, and init = true
    // leaves out the halt. Otherwise the image is always written and current_supported_firmware is
    // not updated.
    load = firmware.mul_fw != 0 ? zor400b_check_and_load_firmware(image, true, 1)
                                : zor400b_load_firmware(image, ZOR400B_IMAGE_WORDS);
  }
  if (load != 0) {
    TOUCH_LOG(3, "Talo firmware download failed");
    return -1;
  }
  TOUCH_LOG(2, "Talo firmware download SPI write successful");
  if (zor400b_ConfigParamsToTalo() != 0) {
    TOUCH_LOG(3, "TALO config params failed");
    return -1;
  }
  zor400b.scan.update_state(ZOR400X_MCU, 0);
  return 0;
}

int zor400b_ConfigParamsToTalo(void) {
  const zor_chip& c = zor400b;
  const sensor_button_s& b = sensor_config.button;
  // Bits 0 to 2 are single flags and bits 3 to 5 the count: self-cap 1, dedicated rx 0, dedicated
  // tx 1 and count 2 give 1 | 4 | 16 = 0x15.
  const uint16_t key_flags = static_cast<uint16_t>((b.self_cap_based & 1) | ((b.dedicated_rx & 1) << 1) |
                                                   ((b.dedicated_tx & 1) << 2) | ((b.tx_count_of_data & 7) << 3));
  // Rows are written from top to bottom, so the handshake in kInitFlag appears only after the
  // parameters and both markers. A new parameter belongs between the markers.
  const struct {
    uint16_t word;
    uint16_t value;
  } block[] = {
      {kParamStart, zor_def::kParamBlockStart},
      {0x0A03, c.config.inusecfg.tx_count},
      {0x0A04, c.config.inusecfg.rx_count},
      {0x0A05, YCFG[0]},
      {0x0A06, YCFG[1]},
      {0x0B71, c.config.button.rx_count},
      {0x0B72, key_flags},
      {0x0B6F, c.config.display2d.ycfg[0]},
      {0x0B70, c.config.display2d.ycfg[1]},
      {0x0B73, c.config.button.ycfg[0]},
      {0x0B74, c.config.button.ycfg[1]},
      {0x0B75, c.config.button.xcfg[0]},
      {0x0B76, c.config.button.xcfg[1]},
      {0x0B7D, tsc_config.scan.selfcp_rx_idle_scan_pulses},
      {0x0B7E, tsc_config.scan.mutcp_idle_scan_pulses},
      {kParamEnd, zor_def::kParamBlockEnd},
      {kInitFlag, zor_def::kMcuHandshake},
  };
  // Access is switched to the MCU's RAM for the table and back to 0 afterwards. Errors are only
  // accumulated, so the switch back is attempted even after a failed write.
  int r = write_word(kRamAccess, kRamMcu);
  for (const auto& e : block) r |= write_word(e.word, e.value);
  r |= write_word(kRamAccess, 0);
  return r;
}
