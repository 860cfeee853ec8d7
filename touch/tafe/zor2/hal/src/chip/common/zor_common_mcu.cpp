// The MCU command protocol and the firmware check-and-load of the models
// whose MCU takes its commands through a command word and a CPU control
// register, each with its own registers, timing and texts.
#include "vsl.h"
#include "zor_bringup.h"
#include "zor_controller_def.h"
#include "zor_driver.h"

int zor_com_mcu_send_command(const zor_mcu_protocol& p, uint16_t command, bool init) {
  int r = 0;
  if (init) {
    r |= p.write_word(p.polarity_flag, 0);
    r |= p.write_word(p.init_flag, zor_def::kMcuHandshake);
  }
  r |= p.write_word(p.command, command);
  if (init) r |= p.write_word(p.cpu_control, 1);
  return r;
}

int zor_com_check_and_load_firmware(const zor_mcu_protocol& p, uint16_t* fwimage, bool init, uint16_t fw_flag) {
  const char* const fn = p.log_function;
  if (fn != nullptr) TOUCH_LOG(2, "%s Load FW: %d", fn, fw_flag);
  if (fwimage == nullptr) return -1;
  if ((firmware.current_supported_firmware & fw_flag) != 0) {
    if (fn != nullptr) TOUCH_LOG(2, "%s The right FW has already been loaded", fn);
    return 0;
  }
  if (!init) {
    int r = zor_com_mcu_send_command(p, p.deactivate, false);
    p.delay(p.deactivate_wait_us);
    r |= p.check_deactivated();
    if (r != 0) {
      if (fn != nullptr) TOUCH_LOG(3, "%s Failed to deactivate MCU", fn);
      return r;
    }
  }
  const int r = zor_com_load_firmware(fwimage, p.image_words);
  // Only a complete download makes the image the one in the MCU; one that
  // stopped half way leaves no known image behind (a refused protocol word
  // wrote nothing: the image in place stays).
  if (r == 0) {
    firmware.current_supported_firmware = fwimage[p.image_words - 3];
  } else if (r == -1) {
    firmware.current_supported_firmware = 0;
  }
  return r;
}
