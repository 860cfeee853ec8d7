// The controller driver on a simulated ZOR401A: the shared 16 x 12 panel with
// one operating point at 250, and its self-capacitance set-up.
#pragma once

#include "zor_driver_rig.h"

class Zor401aRig : public ZorDriverRig {
 public:
  static constexpr uint16_t kImageWords = 10240;

 protected:
  Zor401aRig() : ZorDriverRig(SimModel::ZOR401A, kImageWords) {}

  void configure_blocks() override {
    configure_panel_at_250();
    sensor_config.info.scan_delay = 3;
    tsc_config.sc.cdc = 20;
    tsc_op_mode_s& op = tsc_config.op_modes[0];
    op.sc.frequency = 500;
    op.sc.cycle = 4;
    op.sc.gsel = 1;
    op.sc.rx.coarse = 5;
    op.sc.rx.fb_res_cfg = 2;
    op.sc.rx.lna_clk_sel = 1;
    for (int i = 0; i < 32; ++i) op.sc.rx.gain[i] = 6, op.sc.rx.offset[i] = 7, op.sc.rx.fine[i] = 9;
  }
};
