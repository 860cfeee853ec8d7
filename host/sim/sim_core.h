// The simulated controller's core behind its registers: the analog block
// reached through an index and a data register, the oscillator (DCO) and
// receiver calibration engines, the register-access (unlock) sequence that
// guards the stop-workaround register, and the MCU with its instruction RAM,
// CPU control, command and status words.
//
//   sim.core().set_dco(5000, 18);              // count = 5000 + 18 x code
//   sim.core().stick_calibration(true);        // busy bits never clear
//   sim.core().mcu_running(); sim.core().mcu_image_kind();
//
// Calibration (calibration control register, bit 0 DCO, bit 1 receiver):
// writing the start bit starts a measurement that stays busy for a while
// (the bit reads set) and then ends: the DCO count register gets the count
// of the code in the DCO code register (only while analog register 0x2C
// holds 0x0050 and the clock set-up register 0x0607), the receiver data
// registers get their calibration words.
//
// MCU: 1 to the CPU control register starts the MCU, but only when the
// init-flag word in MCU RAM holds the handshake value and the image in the
// instruction RAM carries the supported protocol word; the image's kind is
// its flag word (third word from the end: 1 active, 2 idle, 4 and 8
// touch-to-wake). 0 (or the deactivate command 0xF00F) halts it. On
// ZOR401A the MCU RAM (data words from 0x0B80, the instruction RAM) takes
// host writes only once 0xFFFF was written to 0x6052 since boot, and a
// start with command 0x11 pending starts the active scan with the start
// word found in MCU RAM 0x0CB2. While it
// runs, commands go to the command register: 1 idle, 15 wake (status word
// 0xF1FA and the MCU status bit, then it halts), 50/52 touch-to-wake; what
// the idle and touch-to-wake programmes do is SimTalo's (sim_talo.h).
// ZOR400B writes MCU data RAM (0x0A00 .. 0x0BFF) only while register 0x6039
// holds 0x0C00, and its MCU starts only with the parameter block's start
// and end markers at 0x0A00 and 0x0BFF.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_controller.h"

struct SimCoreRegisters {
  uint16_t analog_index;
  uint16_t analog_write;
  uint16_t analog_read;  // 0: none
  uint16_t access;
  uint16_t protected_register;  // the stop workaround
  uint16_t cal_control;
  uint16_t dco_code;
  uint16_t dco_count;
  uint16_t clock_setup;
  uint16_t rx_cal_data;
  uint16_t rx_cal_words;
  uint16_t mcu_command;
  uint16_t mcu_status;
  uint16_t cpu_control;
  uint16_t init_flag;  // MCU RAM word
  uint16_t instruction_ram;
  uint16_t image_words;
};
SimCoreRegisters sim_core_registers(SimModel model);

class SimCore : public SimBlock {
 public:
  static constexpr uint16_t kProtocol = 6;
  static constexpr uint32_t kDcoTimeUs = 1000;
  static constexpr uint32_t kRxCalTimeUs = 1000;

  explicit SimCore(SimController& sim);
  const SimCoreRegisters& registers() const { return regs_; }

  // ---- analog block ----
  uint16_t analog(uint16_t reg) const;

  // ---- calibration knobs ----
  // Count of a DCO code: base + slope x code, cut to 16 bits (a negative
  // slope makes NMIN > NMAX).
  void set_dco(int32_t base, int32_t slope);
  // The count a DCO measurement of `code` gives.
  uint16_t dco_count(uint16_t code) const;
  void stick_calibration(bool stuck);
  unsigned dco_measurements() const { return dco_runs_; }
  unsigned rx_calibrations() const { return rx_runs_; }

  // ---- unlock ----
  unsigned protected_writes_refused() const { return refused_; }
  // MCU RAM writes dropped because the model's RAM gate was shut (ZOR400B
  // 0x6039, ZOR401A 0x6052).
  unsigned gated_ram_writes() const { return gated_; }

  // ---- MCU ----
  bool mcu_running() const { return running_; }
  uint16_t mcu_image_kind() const { return kind_; }
  unsigned mcu_start_refusals() const { return start_refusals_; }
  uint16_t mcu_last_command() const { return last_command_; }
  std::vector<uint16_t> instruction_ram() const;
  // Touch-to-wake: while the MCU runs a touch-to-wake image (kind 4 or 8)
  // after its touch-to-wake command, it reports a double tap (status word
  // 0xCAFE) or a stroke feed (0xFEED): the feed words go to `address` and
  // their address and size in bytes to the model's feed words in MCU RAM
  // (ZOR400A 0x0BF8/0x0BF9, ZOR401A 0x0C7C/0x0C7D); the MCU status bit
  // rises. False (nothing reported) when the MCU is not in touch-to-wake.
  bool report_double_tap();
  bool report_strokes(uint16_t address, const std::vector<uint16_t>& feed);
  // The touch-to-wake parameter word the firmware reads at `word` of MCU RAM.
  uint16_t mcu_word(uint16_t word) const { return sim_.peek(word); }

  // ZOR401A's RAM gate: open since the last boot.
  bool mcu_ram_open() const { return ram_open_; }

  // SimBlock
  bool write(uint16_t address, uint16_t value) override;
  bool read(uint16_t address, uint16_t* value) override;
  void booted() override;

 private:
  void settle_calibration();
  void start_mcu();
  void command(uint16_t value);
  bool ram_gated(uint16_t address) const;
  bool in_ttw() const;
  uint16_t ttw_command() const;
  void report(uint16_t status_word);

  SimController& sim_;
  const SimCoreRegisters regs_;
  std::vector<uint16_t> analog_;
  int32_t dco_base_ = 5000;
  int32_t dco_slope_ = 18;
  bool stuck_ = false;
  bool dco_busy_ = false;
  bool rx_busy_ = false;
  uint64_t dco_done_us_ = 0;
  uint64_t rx_done_us_ = 0;
  unsigned dco_runs_ = 0;
  unsigned rx_runs_ = 0;
  unsigned unlock_progress_ = 0;
  bool unlocked_ = false;
  unsigned refused_ = 0;
  unsigned gated_ = 0;
  bool running_ = false;
  uint16_t kind_ = 0;
  unsigned start_refusals_ = 0;
  uint16_t last_command_ = 0;
  bool ram_open_ = false;
  bool ttw_ = false;
};
