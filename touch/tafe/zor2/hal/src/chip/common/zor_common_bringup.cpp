// The bring-up sequence every model runs after its configuration load and
// the voltage set-up and receiver calibration of ZOR400A and ZOR401A, each with the model's own
// steps, registers, texts and trace codes.
#include "vsl.h"
#include "zor_bringup.h"
#include "zor_driver.h"

namespace {

// Analog registers of ZOR400A and ZOR401A.
constexpr uint16_t kAnalogDcoMeasure = 0x2C;
constexpr uint16_t kAnalogMutualVoltage = 0x30;
constexpr uint16_t kAnalogSwing = 0x34;
constexpr uint16_t kAnalogSelfVcm = 0x38;
constexpr uint16_t kRxCalWords = 22;

void trace_if(void (*trace)(uint16_t), uint16_t code) {
  if (trace != nullptr) trace(code);
}

}  // namespace

int zor_com_initialize_scan(zor_chip& c, const zor_bringup_sequence& s) {
  const auto fail = [&s](int step, const char* text, uint16_t code) {
    TOUCH_LOG(3, "%s %s failed!", s.prefix, text);
    trace_if(s.trace, code);
    return step;
  };
  uint16_t nmin = 0, nmax = 0;
  if (s.dco_calibration(&nmin, 0) < 0) return fail(-1, "DCO NMIN calibration", s.trace_nmin);
  if (s.dco_calibration(&nmax, 511) < 0) return fail(-2, "DCO NMAX calibration", s.trace_nmax);
  *s.nmin = nmin;
  *s.nmax = nmax;
  TOUCH_LOG(2, "%s NMIN = %d NMAX = %d", s.dco_prefix, nmin, nmax);
  if (nmin > nmax) {
    TOUCH_LOG(3, "%s", s.dco_reset_text);
    trace_if(s.trace, s.trace_reset);
    (void)c.access.reset_sequence(s.soft_reset);
    return fail(-2, "DCO calibration", s.trace_dco);
  }
  if (s.set_voltages() != 0) return fail(-3, "Voltage configuration", s.trace_voltages);
  if (s.receiver_calibration() != 0) return fail(-4, "Receiver calibration", s.trace_receiver);
  // Any non-zero MCU result fails the step: platform failures are positive.
  if (c.mcu.init != nullptr && c.mcu.init() != 0) return fail(-5, "Microcontroller initialization", s.trace_mcu);
  if (s.mutual_scan_startup() != 0) return fail(-6, "Mutual scan initialization", s.trace_mutual);
  return 0;
}

int zor_com_set_voltages(const zor_chip& c, uint16_t (*vcm)(uint16_t mv), uint16_t (*swing)(uint16_t mv)) {
  const uint16_t mutual_swing = swing(tsc_config.mc.swing);
  const uint16_t mutual = static_cast<uint16_t>(mutual_swing | (vcm(tsc_config.mc.vcm) << 2));
  int r = c.access.write_analog_word(kAnalogMutualVoltage, mutual);
  r |= c.access.write_analog_word(kAnalogSwing, static_cast<uint16_t>(mutual | (swing(tsc_config.sc.swing) << 11)));
  r |= c.access.write_analog_word(kAnalogSelfVcm, static_cast<uint16_t>(vcm(tsc_config.sc.vcm) << 14));
  return r;
}

int zor_com_receiver_calibration(zor_chip& c, const zor_rx_calibration& k) {
  uint16_t zeros[2] = {0, 0};
  int r = c.access.chip.write(k.pre_clear, zeros, 2);
  r |= c.op_pt.set_mc_cycle(1);
  r |= c.access.write_word(k.control, 0x1002);
  c.access.chip.delay(2000);
  uint16_t control = 0;
  r |= c.access.chip.read(k.control, &control, 1);
  if (r != 0 || (control & 0x0002) != 0) {
    TOUCH_LOG(3, "%s failed calibration (%d)", k.prefix, r);
    trace_if(k.trace, k.trace_failed);
    return r != 0 ? r : -1;
  }
  uint16_t data[kRxCalWords] = {};
  int f = c.access.chip.read(k.data, data, kRxCalWords);
  for (int i = 0; i < kRxCalWords; ++i) TOUCH_LOG(2, "%s CD%d = 0x%04hX", k.prefix, i, data[i]);
  f |= c.access.write_analog_word(kAnalogDcoMeasure, 0);
  f |= c.access.write_word(k.clock_setup, 0x0600);
  // A platform failure is positive: it fails the step as a negative one does.
  if (f != 0) {
    TOUCH_LOG(3, "%s failed to finish calibration (%d)", k.prefix, f);
    trace_if(k.trace, k.trace_finish);
    return f;
  }
  return 0;
}
