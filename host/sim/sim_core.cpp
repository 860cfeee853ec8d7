// The simulated controller's analog block, calibration engines, unlock
// sequence and MCU (see sim_core.h).
#include "sim_core.h"

#include <algorithm>

#include "zor_controller_def.h"

namespace {

constexpr uint16_t kAnalogDcoMeasure = 0x2C;
constexpr uint16_t kAnalogDcoMeasureOn = 0x0050;
constexpr uint16_t kClockMeasure = 0x0607;
constexpr uint16_t kDcoStart = 0x0001;
constexpr uint16_t kRxCalStart = 0x0002;
constexpr uint16_t kDeactivate = 0xF00F;
constexpr uint16_t kWake = 15;
constexpr uint16_t kIdleResponse = 0xF1FA;
// ZOR401A: MCU RAM (data and instruction words) takes host writes only
// after all ones were written to the RAM access register since boot.
constexpr uint16_t kRamAccess401A = 0x6052;
constexpr uint16_t kRamOpen = 0xFFFF;
constexpr uint16_t kMcuData401A = 0x0B80;
// Exclusive, unlike the ZOR400B bounds below, whose last word 0x0BFF still belongs to the range.
constexpr uint16_t kMcuDataEnd401A = 0x1000;
constexpr uint16_t kInstructionEnd401A = 0x3000 + 10240;
// ZOR401A: the command that has the MCU start the active scan with the
// start word the driver left in MCU RAM.
constexpr uint16_t kStartActiveScan = 0x11;
constexpr uint16_t kMcuStartWord401A = 0x0CB2;
constexpr uint16_t kScanControl = 0x6016;
constexpr uint16_t kDoubleTap = 0xCAFE;
constexpr uint16_t kStrokes = 0xFEED;
// ZOR400B: MCU data RAM is written only while its gate register holds the
// MCU page; the display-sync register reports the mode it was given in bits
// 2 and 3.
constexpr uint16_t kRamGate400B = 0x6039;
constexpr uint16_t kRamGateMcu = 0x0C00;
constexpr uint16_t kMcuRamFirst400B = 0x0A00;
constexpr uint16_t kMcuRamLast400B = 0x0BFF;
// The two parameter markers sit on the first and last word of the gated RAM, so writing them needs
// the gate open too.
constexpr uint16_t kParamStart400B = 0x0A00;
constexpr uint16_t kParamEnd400B = 0x0BFF;
constexpr uint16_t kDisplaySync400B = 0x6012;

}  // namespace

// The values are positional and must follow the field order of SimCoreRegisters. A zero
// analog_read means the model has no such register.
SimCoreRegisters sim_core_registers(SimModel model) {
  switch (model) {
    case SimModel::ZOR400A:
      return {0x6029, 0x602A, 0,      0x603F, 0x6041, 0x6027, 0x6023, 0x6044, 0x6040,
              0x6080, 22,     0x6009, 0x600A, 0x6047, 0x0B2E, 0x3000, 10240};
    case SimModel::ZOR400B:
      return {0x601F, 0x6020, 0x6021, 0x6036, 0x6038, 0x601D, 0x6019, 0x603A, 0x6037,
              0x6080, 32,     0x6008, 0x6009, 0x603E, 0x0A01, 0x3000, 8192};
    case SimModel::ZOR401A:
      return {0x602E, 0x602F, 0x6030, 0x6049, 0x604B, 0x602C, 0x6026, 0x604E, 0x604A,
              0x6080, 22,     0x6009, 0x600A, 0x6051, 0x0BB2, 0x3000, 10240};
  }
  return {};
}

SimCore::SimCore(SimController& sim) : sim_(sim), regs_(sim_core_registers(sim.model())), analog_(0x8000, 0) {}

// The mask keeps any index within the 0x8000 words and lets callers pass an index word with its
// top bit set: 0x8005 reads register 5.
uint16_t SimCore::analog(uint16_t reg) const { return analog_[reg & 0x7FFF]; }

void SimCore::set_dco(int32_t base, int32_t slope) {
  dco_base_ = base;
  dco_slope_ = slope;
}

void SimCore::stick_calibration(bool stuck) { stuck_ = stuck; }

uint16_t SimCore::dco_count(uint16_t code) const {
  // A straight line held within 16 bits: base 1000 and slope 10 give 1050 for code 5. Only the low
  // nine bits of the code count.
  return static_cast<uint16_t>(std::clamp<int32_t>(dco_base_ + dco_slope_ * (code & 0x1FF), 0, 0xFFFF));
}

std::vector<uint16_t> SimCore::instruction_ram() const {
  std::vector<uint16_t> words(regs_.image_words);
  for (uint16_t i = 0; i < regs_.image_words; ++i)
    words[i] = sim_.peek(static_cast<uint16_t>(regs_.instruction_ram + i));
  return words;
}

// Called when a boot starts and when power is lost, not when the boot ends. The run and refusal
// counters, the oscillator line and the stuck setting survive.
void SimCore::booted() {
  std::fill(analog_.begin(), analog_.end(), 0);
  dco_busy_ = rx_busy_ = false;
  unlock_progress_ = 0;
  unlocked_ = false;
  running_ = false;
  ttw_ = false;
  kind_ = 0;
  ram_open_ = false;
}

bool SimCore::ram_gated(uint16_t address) const {
  // Once open, or on another model, nothing is gated here. Closed, the gate covers 0x0B80 to
  // 0x0FFF and 0x3000 to 0x57FF.
  if (sim_.model() != SimModel::ZOR401A || ram_open_) return false;
  return (address >= kMcuData401A && address < kMcuDataEnd401A) ||
         (address >= regs_.instruction_ram && address < kInstructionEnd401A);
}

// Finishes calibration runs whose time is up. Nothing runs in the background, so reads and writes
// of the calibration registers call this first.
void SimCore::settle_calibration() {
  // A stuck engine never clears its start bits, so a driver polling them sees no end.
  if (stuck_) return;
  const uint64_t now = sim_.now_us();
  uint16_t control = sim_.peek(regs_.cal_control);
  if (dco_busy_ && now >= dco_done_us_) {
    dco_busy_ = false;
    // The oscillator is only measured in its measuring set-up.
    const bool set_up =
        analog(kAnalogDcoMeasure) == kAnalogDcoMeasureOn && sim_.peek(regs_.clock_setup) == kClockMeasure;
    // The code sits in bits 3 to 11 of its register: 0x0028 holds code 5.
    const uint16_t code = static_cast<uint16_t>((sim_.peek(regs_.dco_code) >> 3) & 0x1FF);
    // A wrong set-up gives a count of 0, but the run still ends and is counted.
    sim_.poke(regs_.dco_count, set_up ? dco_count(code) : uint16_t{0});
    control = static_cast<uint16_t>(control & ~kDcoStart);
    ++dco_runs_;
  }
  if (rx_busy_ && now >= rx_done_us_) {
    rx_busy_ = false;
    for (uint16_t i = 0; i < regs_.rx_cal_words; ++i) {
      // A fixed pattern that differs from word to word: the third word is 0x0206.
      sim_.poke(static_cast<uint16_t>(regs_.rx_cal_data + i), static_cast<uint16_t>(0x0200 + 3 * i));
    }
    control = static_cast<uint16_t>(control & ~kRxCalStart);
    ++rx_runs_;
  }
  sim_.poke(regs_.cal_control, control);
}

void SimCore::start_mcu() {
  const uint16_t base = regs_.instruction_ram;
  // The image ends with its descriptors: for 10240 words at 0x3000 the protocol is at 0x57FE and
  // the kind one word below.
  const uint16_t protocol = sim_.peek(static_cast<uint16_t>(base + regs_.image_words - 2));
  const bool handshake = sim_.peek(regs_.init_flag) == zor_def::kMcuHandshake;
  // ZOR400B's firmware takes its parameter block only between its markers.
  const bool block = sim_.model() != SimModel::ZOR400B || (sim_.peek(kParamStart400B) == zor_def::kParamBlockStart &&
                                                           sim_.peek(kParamEnd400B) == zor_def::kParamBlockEnd);
  if (protocol != kProtocol || !handshake || !block) {
    ++start_refusals_;
    running_ = false;
    kind_ = 0;
    // A refused start reads back as 0, the same as a stopped MCU.
    sim_.poke(regs_.cpu_control, 0);
    return;
  }
  // A halt written before the start is run at once: the MCU stops again.
  if (sim_.peek(regs_.mcu_command) == kDeactivate) {
    running_ = false;
    ttw_ = false;
    sim_.poke(regs_.cpu_control, 0);
    return;
  }
  running_ = true;
  kind_ = sim_.peek(static_cast<uint16_t>(base + regs_.image_words - 3));
  sim_.poke(regs_.cpu_control, 1);
  // A command written before the start is the first the MCU runs.
  ttw_ = sim_.peek(regs_.mcu_command) == ttw_command();
  if (sim_.model() == SimModel::ZOR401A && sim_.peek(regs_.mcu_command) == kStartActiveScan) {
    // Poked past write(), so the start word reaches the register without hooks or gates.
    sim_.poke(kScanControl, sim_.peek(kMcuStartWord401A));
  }
}

void SimCore::command(uint16_t value) {
  last_command_ = value;
  // Kept even while the MCU is stopped; start_mcu looks here for a command written early.
  sim_.poke(regs_.mcu_command, value);
  // Handled before the running check, so a halt also takes effect on a stopped MCU.
  if (value == kDeactivate) {
    running_ = false;
    ttw_ = false;
    sim_.poke(regs_.cpu_control, 0);
    return;
  }
  if (!running_) return;
  if (value == ttw_command()) ttw_ = true;
  if (value == kWake) {
    ttw_ = false;
    // The MCU answers and hands the scan back to the host: it halts.
    sim_.poke(regs_.mcu_status, kIdleResponse);
    sim_.raise_status(sim_reg::kStatusMcu);
    running_ = false;
    sim_.poke(regs_.cpu_control, 0);
  }
}

uint16_t SimCore::ttw_command() const { return sim_.model() == SimModel::ZOR401A ? 52 : 50; }

// The command alone is not enough: the loaded image must also be of kind 4 or 8.
bool SimCore::in_ttw() const { return running_ && ttw_ && (kind_ == 4 || kind_ == 8); }

void SimCore::report(uint16_t status_word) {
  // The word is in place before the interrupt is raised, so a handler reading it at once finds
  // this report.
  sim_.poke(regs_.mcu_status, status_word);
  sim_.raise_status(sim_reg::kStatusMcu);
}

bool SimCore::report_double_tap() {
  if (!in_ttw()) return false;
  report(kDoubleTap);
  return true;
}

bool SimCore::report_strokes(uint16_t address, const std::vector<uint16_t>& feed) {
  if (!in_ttw()) return false;
  const uint16_t feed_words = sim_.model() == SimModel::ZOR401A ? 0x0C7C : 0x0BF8;
  for (size_t i = 0; i < feed.size(); ++i) sim_.poke(static_cast<uint16_t>(address + i), feed[i]);
  sim_.poke(feed_words, address);
  // The length is in bytes: three feed words are reported as 6.
  sim_.poke(static_cast<uint16_t>(feed_words + 1), static_cast<uint16_t>(2 * feed.size()));
  report(kStrokes);
  return true;
}

// Called from write_word after the hooks. True means the word was dealt with here, even if
// refused; false hands it back to the controller's own rules. Values are stored with poke, which
// does not lead back here.
bool SimCore::write(uint16_t address, uint16_t value) {
  if (ram_gated(address)) {
    ++gated_;
    return true;
  }
  if (sim_.model() == SimModel::ZOR401A && address == kRamAccess401A) {
    // Any other value closes the gate again. The word itself is still stored by the controller.
    ram_open_ = value == kRamOpen;
    return false;
  }
  if (sim_.model() == SimModel::ZOR400B) {
    if (address >= kMcuRamFirst400B && address <= kMcuRamLast400B && sim_.peek(kRamGate400B) != kRamGateMcu) {
      ++gated_;
      return true;
    }
    if (address == kDisplaySync400B) {
      // Bits 0 and 1 are copied to bits 2 and 3: writing 2 reads back as 0xA.
      sim_.poke(address, static_cast<uint16_t>((value & ~0x000Cu) | ((value & 3u) << 2)));
      return true;
    }
  }
  if (address == regs_.analog_index) {
    sim_.poke(address, value);
    // The top bit asks for a read, so the result is ready before the driver fetches it.
    if ((value & 0x8000) != 0 && regs_.analog_read != 0) sim_.poke(regs_.analog_read, analog(value));
    return true;
  }
  if (address == regs_.analog_write) {
    // Goes to the register selected last, so the index must be written before the data.
    analog_[sim_.peek(regs_.analog_index) & 0x7FFF] = value;
    sim_.poke(address, value);
    return true;
  }
  if (address == regs_.access) {
    const uint16_t* seq = zor_def::kAccessSequence;
    if (value == seq[unlock_progress_]) {
      if (++unlock_progress_ == 4) {
        unlocked_ = true;
        // Restarting at 0 keeps the index within the four words of the sequence.
        unlock_progress_ = 0;
      }
    } else {
      // A wrong word starts over, but if it equals the first word it already counts as step one.
      unlock_progress_ = value == seq[0] ? 1 : 0;
    }
    sim_.poke(address, value);
    return true;
  }
  if (address == regs_.protected_register) {
    if (!unlocked_) {
      ++refused_;
      return true;
    }
    // One unlock covers one write; the next needs the whole sequence again.
    unlocked_ = false;
    return false;
  }
  if (address == regs_.cal_control) {
    // Runs already due are finished first, since their completion would otherwise clear a start
    // bit written now.
    settle_calibration();
    sim_.poke(address, value);
    const uint64_t now = sim_.now_us();
    if ((value & kDcoStart) != 0) {
      // The start bit stays set until settle_calibration clears it. Both engines may run at once,
      // each with its own deadline.
      dco_busy_ = true;
      dco_done_us_ = now + kDcoTimeUs;
    }
    if ((value & kRxCalStart) != 0) {
      rx_busy_ = true;
      rx_done_us_ = now + kRxCalTimeUs;
    }
    return true;
  }
  if (address == regs_.cpu_control) {
    if ((value & 1) != 0) {
      // start_mcu sets the register itself, to 1 or to 0, according to the outcome.
      start_mcu();
    } else {
      running_ = false;
      ttw_ = false;
      sim_.poke(address, 0);
    }
    return true;
  }
  if (address == regs_.mcu_command) {
    command(value);
    return true;
  }
  return false;
}

bool SimCore::read(uint16_t address, uint16_t* value) {
  if (address == regs_.cal_control || address == regs_.dco_count ||
      (address >= regs_.rx_cal_data && address < regs_.rx_cal_data + regs_.rx_cal_words)) {
    // The value read_word brought along may predate a run ending here, so the word is fetched
    // again afterwards.
    settle_calibration();
    *value = sim_.peek(address);
    return true;
  }
  return false;
}
