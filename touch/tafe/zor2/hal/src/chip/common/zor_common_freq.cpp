// Frequency search and hop of ZOR400A and ZOR401A. A search stops the scan,
// switches to noise sensing (no TX drive, single shot) and scans once at
// each candidate operating point the governor asks for; its end programs
// the chosen point (or the one in use before the search when the choice is
// no point) and scans freely again. A hop goes from one point to another in
// normal scanning. The model's own pieces are reached through the chip
// record: its noise-sensing set-up, setters, scan start and stop.
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_common.h"
#include "zor_driver.h"

namespace {

constexpr uint8_t kTraceFile = 16;

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// An empty slot fails the step that needs it.
template <typename Fn, typename... A>
int call(Fn fn, A... a) {
  return fn != nullptr ? fn(a...) : -1;
}

uint16_t f1f2(void) { return tsc_config.mc.f1f2 != 0 ? tsc_config.mc.f1f2 : 2; }

uint16_t saturate16(uint32_t v) { return v > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(v); }

// The driver's record of the point now scanned (frames report it).
void record_point(uint16_t index, bool searching, bool noise_frame) {
  const uint32_t int_time = call(chip->op_pt.get_scan_interval, common_param.Curr_ScanFreq, op_mode->mc.cycle);
  if (pAfeCtx == nullptr) return;
  pAfeCtx->frequency_scan = searching;
  pAfeCtx->op_pt_index = index;
  pAfeCtx->burst_freq = common_param.Curr_ScanFreq;
  pAfeCtx->int_time = saturate16(int_time);
  const uint16_t rate = chip->scan.active_scan_rate;
  pAfeCtx->scan_interval = noise_frame || rate == 0 ? pAfeCtx->int_time : static_cast<uint16_t>(1000000u / rate);
}

// The interrupt held off while the scan is stopped and reprogrammed.
int with_irq_off(int (*body)(void* arg), void* arg) {
  (void)call(chip->access.chip.disable_irq);
  stop_timer();
  const int r = body(arg);
  (void)call(chip->access.chip.enable_irq);
  return r;
}

}  // namespace

int zor_com_frequency_scan_init(void) {
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_scan_init : E");
  if (chip == nullptr) return -1;
  common_param.Old_ScanFrequency = common_param.Curr_ScanFreq;
  common_param.Prev_freq_Index = Best_freq_Index;
  const int r = with_irq_off(
      [](void*) {
        int s = call(chip->scan.stop_scan);
        if (chip->config.update_inuse_param != nullptr) chip->config.update_inuse_param(ZOR_NOISE_SCAN);
        s |= call(chip->test.set_noise_sense_mode, false);
        return s;
      },
      nullptr);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] failed to set register");
    trace(81);
    return -1;
  }
  if (pAfeCtx != nullptr) pAfeCtx->frequency_scan = true;
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_scan_init : X");
  return 0;
}

int zor_com_frequency_scan(size_t index) {
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_scan : E");
  if (chip == nullptr || index >= common_param.op_modes_count || index >= AFE_CFG_OP_MODES) {
    TOUCH_LOG(3, "%s: invalid index", "zor_com_frequency_scan");
    trace(97);
    return -1;
  }
  // Every gain at its highest: the noise is measured without drive.
  uint16_t gain[AFE_CFG_RX_LINES];
  for (uint16_t& g : gain) g = 15;
  const size_t rx = common_param.tsc_rx_max > 0 && common_param.tsc_rx_max <= static_cast<int16_t>(AFE_CFG_RX_LINES)
                        ? static_cast<size_t>(common_param.tsc_rx_max)
                        : AFE_CFG_RX_LINES;
  op_mode = &tsc_config.op_modes[index];
  tsc_op_mode_mc_s& mc = op_mode->mc;
  common_param.Curr_ScanFreq = mc.frequency;
  int r = call(chip->op_pt.set_mc_frequency, common_param.Curr_ScanFreq, f1f2());
  r |= call(chip->op_pt.set_mc_gain_selection, mc.gsel);
  r |= call(chip->op_pt.set_mc_gain_offset, gain, mc.offset, rx);
  r |= call(chip->op_pt.set_mc_cycle, static_cast<uint8_t>(mc.cycle));
  r |= call(chip->scan.start_scan, false);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] zor400x_frequency_scan failed");
    trace(98);
    return -1;
  }
  record_point(static_cast<uint16_t>(index), true, true);
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_scan : X");
  return 0;
}

int zor_com_frequency_scan_complete(int index) {
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_scan_complete : E");
  if (chip == nullptr) return -1;
  const bool valid = index >= 0 && index < common_param.op_modes_count && index < static_cast<int>(AFE_CFG_OP_MODES);
  int point = valid ? index : common_param.Prev_freq_Index;
  // The fallback comes from the configuration load; it is checked all the same.
  if (point < 0 || point >= common_param.op_modes_count || point >= static_cast<int>(AFE_CFG_OP_MODES)) point = 0;
  op_mode = &tsc_config.op_modes[point];
  common_param.Curr_ScanFreq = op_mode->mc.frequency;
  zor_update_scan_param(zor_find_active_operating_class(static_cast<uint16_t>(point)));
  TOUCH_LOG(2, "[ZOR400X] Old freq = %d, Current freq = %d", common_param.Old_ScanFrequency,
            common_param.Curr_ScanFreq);
  if (chip->config.update_inuse_param != nullptr) chip->config.update_inuse_param(ZOR_NORMAL_SCAN);
  int r = call(chip->op_pt.set, op_mode, true);
  r |= call(chip->op_pt.set_scan_rate, chip->scan.active_scan_rate);
  r |= call(chip->scan.start_scan, true);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] zor400x_frequency_scan_complete failed");
    trace(113);
    return -1;
  }
  if (valid) {
    Best_freq_Index = common_param.Prev_freq_Index = static_cast<int16_t>(index);
    common_param.Old_ScanFrequency = common_param.Curr_ScanFreq;
  }
  record_point(static_cast<uint16_t>(point), false, false);
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_scan_complete : X");
  return 0;
}

int zor_com_frequency_hop(size_t index) {
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_hop : E");
  operating_class* cls = index <= UINT16_MAX ? zor_find_active_operating_class(static_cast<uint16_t>(index)) : nullptr;
  if (chip == nullptr || cls == nullptr || index >= common_param.op_modes_count || index >= AFE_CFG_OP_MODES) {
    TOUCH_LOG(3, "%s: invalid index", "zor_com_frequency_hop");
    trace(129);
    return -1;
  }
  op_mode = &tsc_config.op_modes[index];
  common_param.Curr_ScanFreq = op_mode->mc.frequency;
  const int r = with_irq_off(
      [](void* c) {
        int s = call(chip->scan.stop_scan);
        zor_update_scan_param(static_cast<operating_class*>(c));
        s |= call(chip->op_pt.set, op_mode, false);
        s |= call(chip->op_pt.set_scan_rate, chip->scan.active_scan_rate);
        s |= call(chip->scan.start_scan, false);
        return s;
      },
      cls);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400X] zor400x_frequency_hop failed");
    trace(130);
    return -1;
  }
  record_point(static_cast<uint16_t>(index), false, false);
  Best_freq_Index = common_param.Prev_freq_Index = static_cast<int16_t>(index);
  common_param.Old_ScanFrequency = common_param.Curr_ScanFreq;
  TOUCH_LOG(2, "[ZOR400X] zor400x_frequency_hop : X");
  return 0;
}
