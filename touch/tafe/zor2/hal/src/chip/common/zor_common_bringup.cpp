// The receiver calibration of ZOR400A and ZOR401A, each with the model's own
// registers, texts and trace codes.
#include "vsl.h"
#include "zor_bringup.h"

namespace {

constexpr uint16_t kAnalogDcoMeasure = 0x2C;
constexpr uint16_t kRxCalWords = 22;

void trace_if(void (*trace)(uint16_t), uint16_t code) {
  if (trace != nullptr) trace(code);
}

}  // namespace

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
