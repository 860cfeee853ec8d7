// The ZOR401A AFE test mode's derivation of the self-capacitance phase sets
// in the sensor tuning workspace from the tuned mutual phases.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sensor_tuning.h"
#include "zor_chip.h"

namespace zor401a_afe_test {

// Row TX phase from a correlation phase (32 wraps to 0).
inline int16_t row_tx_phase(uint16_t x) {
  const int v = 32 - ((x + 2) >> 2);
  return static_cast<int16_t>(v == 32 ? 0 : v);
}
// Row correlation phase from a TX phase (0 where its low 14 bits are 0).
inline int16_t row_cor_phase(uint16_t x) { return static_cast<int16_t>((x & 0x3FFF) == 0 ? 0 : 128 - 4 * x); }
// Row offset phase from a TX phase (32 wraps to 0).
inline int16_t row_offset_phase(uint16_t x) {
  const uint16_t v = static_cast<uint16_t>(16 - x);
  return static_cast<int16_t>(v == 32 ? 0 : v);
}

// Applies one phase code to the workspace; other codes change nothing.
template <class Ws>
void derive(Ws& ws, e_afe_test_update_param param) {
  const e_self_cap_scan_mode mode = ws.self_cap_scan_mode;
  const bool coln = mode == E_SELF_CAP_2D_COL_DRIVE_ONLY || mode == E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  const bool rows = mode == E_SELF_CAP_2D_ROWAB_DRIVE_ONLY || mode == E_SELF_CAP_2D_COL_DRIVE_ROWAB_DRIVE;
  switch (param) {
    case E_AFE_TEST_SELF_CAP_2D_BEST_CORR_PH: {
      const uint16_t* b = ws.mut_corr_ph_param.best_phase;
      if (coln) {
        for (int k = 0; k < 4; ++k) ws.selfcap_2d_coln.cor_phase_delays[k] = static_cast<int16_t>(b[k]);
      }
      if (rows) {
        ws.selfcap_2d_rowa.tx_phase_delays[0] = row_tx_phase(b[1]);
        ws.selfcap_2d_rowa.tx_phase_delays[2] = row_tx_phase(b[3]);
        ws.selfcap_2d_rowb.tx_phase_delays[1] = row_tx_phase(b[1]);
        ws.selfcap_2d_rowb.tx_phase_delays[3] = row_tx_phase(b[3]);
      }
      break;
    }
    case E_AFE_TEST_SELF_CAP_2D_BEST_TX_PH: {
      const uint16_t* b = ws.mut_tx_ph_param.best_phase;
      if (coln) {
        for (int k = 0; k < 5; ++k) ws.selfcap_2d_coln.tx_phase_delays[k] = static_cast<int16_t>(b[k]);
      }
      if (rows) {
        // Each row senses through the lines the other row drives.
        const auto row = [&](auto& r, uint16_t even, uint16_t odd, int first, int second) {
          r.tx_phase_delays[first] = static_cast<int16_t>(b[first]);
          r.tx_phase_delays[second] = static_cast<int16_t>(b[second]);
          r.cor_phase_delays[0] = r.cor_phase_delays[1] = row_cor_phase(even);
          r.cor_phase_delays[2] = r.cor_phase_delays[3] = row_cor_phase(odd);
          r.offset_phase_delays[0] = row_offset_phase(even);
          r.offset_phase_delays[1] = row_offset_phase(odd);
        };
        row(ws.selfcap_2d_rowa, b[0], b[2], 1, 3);
        row(ws.selfcap_2d_rowb, b[1], b[3], 0, 2);
      }
      break;
    }
    case E_AFE_TEST_SELF_CAP_2D_BEST_OFFSET_PH:
      if (coln || rows) {
        for (int k = 0; k < 4; ++k) {
          ws.selfcap_2d_coln.offset_phase_delays[k] = static_cast<int16_t>(ws.mut_offset_ph_param.best_phase[k]);
        }
      }
      break;
    default: break;
  }
}

}  // namespace zor401a_afe_test
