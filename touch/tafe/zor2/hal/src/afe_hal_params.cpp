// The AFE parameters: staged by afe_hal_set_param, applied to the controller
// by afe_hal_update_params in a fixed order (scan mode, AFE mode, burst
// frequency, operating point, report interval, image mask), read back by
// afe_hal_get_param; and the operating-point table and capability the
// framework sizes its algorithm with.
//
// Scan-mode changes: 2 -> 1 idle, 1 -> 2 active, 2 -> 16 frequency search
// start (init + scan of the requested point), 16 -> 2 search end (complete
// at the requested point). An operating-point change is a hop in scan
// mode 2 and one more noise scan in scan mode 16.
#include <cstring>

#include "afe_config.h"
#include "afe_hal.h"
#include "afe_hal_internal.h"
#include "mmOSAL.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "zor_irq.h"

namespace {

// Moves a change of the controller's scan settings from request to hardware in two phases, using
// three records of one layout. A set call writes the staged record and a flag and leaves the chip
// alone; the update call then runs its steps, which bring staged and applied back into agreement,
// at the new value when the controller took it and at the old one when it refused. Reads are
// served from the applied record. The HAL lock guards the records, and the driver's command lock
// is taken inside it, never the other way round here. An operating-point index can be staged only
// once the table has entries.
constexpr uint8_t kTraceFile = 1;
void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// A step that the controller cannot take in the current mode.
constexpr int kUnsupported = 4;

// One layout serves both values and flags: in zor_params_updated a member holds 0 or 1, not a
// setting.
struct zor_param_s {
  uint32_t scan_interval;
  // Period in microseconds; update_report_interval turns it into a rate in reports per second.
  uint32_t report_interval;
  uint16_t burst_freq;
  // Flat index that runs through the frequencies of point 0, then those of point 1, and so on; it
  // is not a row of g_op_pt. locate splits it.
  uint16_t op_pt_index;
  uint16_t pulse_num;
  uint32_t tx_voltage;
  uint32_t int_time;
  uint32_t int_gain;
  AfeHalScanMode scan_mode;
  uint16_t sig_range_idx;
  uint16_t finger_threshold;
  uint16_t num_disabled_edge_rx;
  // 1 is normal; 32, 64 and 96 are the touch-to-wake modes that ttw_mode accepts.
  uint16_t afe_mode;
  uint32_t image_mask;
};

zor_param_s zor_params_in;       // staged
// The update steps read just two of these flags, op_pt_index and image_mask. The other steps
// compare the staged value with the applied one, so staging the value already in use costs no chip
// call there.
zor_param_s zor_params_updated;  // nonzero: the staged member is to be applied
zor_param_s zor_params;          // applied

bool ttw_mode(uint16_t m) { return m == 32 || m == 64 || m == 96; }

using Lock = ZorLock;

// Operating point p and frequency f of a flat index among the first n
// points of the table; false beyond them.
bool locate(uint16_t index, uint16_t n, uint16_t* p, uint16_t* f) {
  // first is the flat index at which point k begins. With 3 frequencies in point 0 and 2 in point
  // 1, index 4 fails 4 < 3, first becomes 3, then 4 < 5 holds and gives point 1, frequency 1.
  // Index 5 falls off the end and returns false.
  uint32_t first = 0;
  for (uint16_t k = 0; k < n; ++k) {
    // Capped so that the frequency found stays inside the point's freq array even if the table
    // states a larger count.
    const uint16_t count = g_op_pt[k].num_freq < AFE_HAL_MAX_FREQS ? g_op_pt[k].num_freq : AFE_HAL_MAX_FREQS;
    if (index < first + count) {
      *p = k;
      *f = static_cast<uint16_t>(index - first);
      return true;
    }
    first += count;
  }
  return false;
}

// Frequencies over the operating points in use: the flat indices there are.
uint32_t flat_points(void) {
  const uint16_t n = g_hw_cap.num_op_pts < AFE_HAL_MAX_OP_PTS ? g_hw_cap.num_op_pts : AFE_HAL_MAX_OP_PTS;
  uint32_t total = 0;
  for (uint16_t k = 0; k < n; ++k) total += g_op_pt[k].num_freq < AFE_HAL_MAX_FREQS ? g_op_pt[k].num_freq : 0;
  return total;
}

// Leaves op_pt_index, both modes and the image mask alone, so callers set the index themselves. p
// and f must come from a successful locate, as neither is checked here.
void copy_point(zor_param_s& r, const afe_hal_op_pt& p, uint16_t f) {
  r.scan_interval = p.scan_interval_us;
  r.report_interval = p.report_interval_us;
  r.burst_freq = p.freq[f].burst_freq;
  r.pulse_num = p.freq[f].max_pulses;
  r.tx_voltage = p.tx_volt_mv;
  r.int_time = p.int_time_ns;
  r.int_gain = p.int_gain;
  r.sig_range_idx = p.sig_range_idx;
  r.finger_threshold = p.finger_threshold;
  r.num_disabled_edge_rx = 0;
}

// Clears the flags of exactly the members copy_point fills; requests for a mode, an index or an
// image mask stay pending.
void clear_point_flags(zor_param_s& u) {
  u.scan_interval = u.report_interval = 0;
  u.burst_freq = u.pulse_num = 0;
  u.tx_voltage = u.int_time = u.int_gain = 0;
  u.sig_range_idx = u.finger_threshold = u.num_disabled_edge_rx = 0;
}

// Copies one operating point into the applied record (and the staged one).
int init_operating_point_params(uint16_t op_pt_index, bool init_input, bool clear_update) {
  const uint16_t n = g_hw_cap.num_op_pts;
  // The count bounds the walk over g_op_pt in locate, so it is checked first. A count of zero
  // means that no table has been set up yet.
  if (n == 0 || n > AFE_HAL_MAX_OP_PTS) return AFE_HAL_EINVAL;
  uint16_t p = 0, f = 0;
  if (!locate(op_pt_index, n, &p, &f)) return AFE_HAL_EINVAL;
  copy_point(zor_params, g_op_pt[p], f);
  // Overwriting the staged record as well drops an interval or burst frequency staged in the same
  // batch: the later steps then find staged equal to applied and do nothing.
  if (init_input) copy_point(zor_params_in, g_op_pt[p], f);
  if (clear_update) clear_point_flags(zor_params_updated);
  return AFE_HAL_OK;
}

// The chip operations run under the driver's command lock.
template <typename Fn>
int with_command_lock(Fn fn) {
  // A missing driver context counts as a failed step: -1 makes settle restore the staged value,
  // and to_err reports it as AFE_HAL_EIO.
  if (pAfeCtx == nullptr) return -1;
  Lock command(pAfeCtx->mutex_command);
  return fn();
}

const char* const kUpdate = "afe_hal_update_params";

// The end of one step: a change the controller took becomes the applied
// value; a refused one puts the staged value back, so that the next update
// does not retry it.
template <typename T>
int settle(int s, T& current, T& staged, const char* failed, uint16_t code) {
  // s is the step's result, with 0 for success. For example, a scan-mode request from 1 to 16 that
  // returns 4 leaves current at 1 and sets staged back to 1.
  if (s == 0) {
    current = staged;
    return 0;
  }
  // Logged before staged is overwritten, so that the message still shows the value that was asked
  // for.
  TOUCH_LOG(3, failed, static_cast<unsigned>(current), static_cast<unsigned>(staged));
  // A code of 0 means no trace entry; update_op_pt passes it.
  if (code != 0) trace(code);
  staged = current;
  return s;
}

// Runs first because the burst-frequency and operating-point steps choose their chip call by the
// applied scan mode that this step leaves behind.
int update_scan_mode(void) {
  const AfeHalScanMode cur = zor_params.scan_mode, req = zor_params_in.scan_mode;
  if (req == cur) return 0;
  TOUCH_LOG(2, "[TouchAFE] %s: SCAN_MODE update: %u-->%u", kUpdate, cur, req);
  int s = 0;
  // The staged index, not the applied one: a new point staged together with the mode change is
  // where the search starts or ends.
  const uint16_t op = zor_params_in.op_pt_index;
  if (cur == AFE_HAL_SCAN_MODE_NORMAL && req == AFE_HAL_SCAN_MODE_IDLE) {
    s = zor_enter_idle_mode();
  } else if (cur == AFE_HAL_SCAN_MODE_IDLE && req == AFE_HAL_SCAN_MODE_NORMAL) {
    s = zor_enter_active_mode();
  } else if ((cur == AFE_HAL_SCAN_MODE_NORMAL && req == AFE_HAL_SCAN_MODE_FREQ_SCAN) ||
             (cur == AFE_HAL_SCAN_MODE_FREQ_SCAN && req == AFE_HAL_SCAN_MODE_NORMAL)) {
    const bool start = req == AFE_HAL_SCAN_MODE_FREQ_SCAN;
    s = with_command_lock([&] {
      // All three operations are required for either direction, so a chip that cannot complete a
      // search is refused before one is started.
      if (chip->freq_search.init == nullptr || chip->freq_search.scan == nullptr ||
          chip->freq_search.complete == nullptr) {
        return kUnsupported;
      }
      if (!start) return chip->freq_search.complete(op);
      const int r = chip->freq_search.init();
      return r | chip->freq_search.scan(op);
    });
    if (s == 0) {
      // The chip reports where it ended up (complete may fall back to the
      // point before the search).
      const uint16_t now = pAfeCtx->op_pt_index;
      // With both indices equal and the flag cleared, update_op_pt finds nothing to do later in
      // the same update and does not scan or hop again.
      zor_params.op_pt_index = now;
      zor_params_in.op_pt_index = now;
      zor_params_updated.op_pt_index = 0;
      // Reloads the rest of the record, so that intervals, burst frequency and pulses match the
      // point the chip reported. A point missing from the table turns the step into a failure.
      s |= init_operating_point_params(now, true, true);
    }
  } else {
    TOUCH_LOG(3, "[TouchAFE] Unsupported SCAN_MODE change requested %u-->%u", cur, req);
    trace(0x91);
    s = kUnsupported;
  }
  return settle(s, zor_params.scan_mode, zor_params_in.scan_mode,
                "[TouchAFE] SCAN_MODE change requested failed %u-->%u", 0x92);
}

// Only the pairs normal to touch-to-wake and back call the chip. Another change, such as 32 to 64,
// passes both branches with s still 0, and settle records it as applied.
int update_afe_mode(void) {
  const uint16_t cur = zor_params.afe_mode, req = zor_params_in.afe_mode;
  if (req == cur) return 0;
  TOUCH_LOG(2, "[TouchAFE] %s: AFE_MODE update: %u-->%u", kUpdate, cur, req);
  int s = 0;
  if (cur == 1 && ttw_mode(req)) {
    // The HAL and the receiver thread switch to the island path only when
    // the MCU runs its gesture programme.
    s = with_command_lock([] {
      // A chip without the operation yields -1, so the HAL state and island flag stay as they were
      // and the staged mode returns to 1.
      const int r = chip->scan.enter_ttw != nullptr ? chip->scan.enter_ttw() : -1;
      if (r == 0) {
        afe_hal_enter_ttw_state();
        TOUCH_LOG(2, "[TouchAFE] Setting tImage mode");
        afe_hal_set_island(true);
        (void)zor_irq_change_island_mode(1);
      }
      return r;
    });
  } else if (ttw_mode(cur) && req == 1) {
    // The island path is dropped first.
    s = with_command_lock([] {
      TOUCH_LOG(2, "[TouchAFE] Setting bImage mode");
      afe_hal_set_island(false);
      (void)zor_irq_change_island_mode(0);
      return chip->scan.exit_ttw != nullptr ? chip->scan.exit_ttw() : -1;
    });
  }
  return settle(s, zor_params.afe_mode, zor_params_in.afe_mode, "[TouchAFE] afe_mode change requested failed %u-->%u",
                0x93);
}

// Works on the scan mode already applied, so a frequency staged together with a change to idle is
// refused. It runs ahead of the operating-point step, whose table values replace this frequency if
// the point changes too.
int update_burst_freq(void) {
  const uint16_t cur = zor_params.burst_freq, req = zor_params_in.burst_freq;
  if (req == cur) return 0;
  TOUCH_LOG(2, "[TouchAFE] %s: BURST_FREQ update %u-->%u", kUpdate, cur, req);
  int s = 0;
  const AfeHalScanMode mode = zor_params.scan_mode;
  if (mode == AFE_HAL_SCAN_MODE_NORMAL || mode == AFE_HAL_SCAN_MODE_FREQ_SCAN) {
    // A configured value of zero is replaced by 2 before it reaches the chip.
    const uint16_t f1f2 = tsc_config.mc.f1f2 != 0 ? tsc_config.mc.f1f2 : 2;
    s = with_command_lock([&] {
      return chip->op_pt.set_mc_frequency != nullptr ? chip->op_pt.set_mc_frequency(req, f1f2) : kUnsupported;
    });
  } else {
    TOUCH_LOG(3, "[TouchAFE] Unsupported BURST_FREQ change requested %u-->%u", cur, req);
    trace(0x94);
    s = kUnsupported;
  }
  return settle(s, zor_params.burst_freq, zor_params_in.burst_freq,
                "[TouchAFE] BURST_FREQ change requested failed %u-->%u", 0x95);
}

int update_op_pt(void) {
  const uint16_t cur = zor_params.op_pt_index, req = zor_params_in.op_pt_index;
  // Staging the index already in use still sets the flag, which is how a caller asks for the same
  // point to be programmed again.
  const bool flagged = zor_params_updated.op_pt_index != 0;
  if (req == cur && !flagged) return 0;
  const AfeHalScanMode mode = zor_params.scan_mode;
  const auto chip_step = [&](uint16_t index) {
    return with_command_lock([&] {
      // Both operations take the flat index. Scan mode is checked by the callers of this lambda,
      // so here anything but normal means the frequency search.
      int (*op)(size_t) = mode == AFE_HAL_SCAN_MODE_NORMAL ? chip->freq_search.hop : chip->freq_search.scan;
      return op != nullptr ? op(index) : kUnsupported;
    });
  };
  if (req == cur) {
    // A hop to the point in use programs it again.
    TOUCH_LOG(2, "[TouchAFE] %s: OP_PT_IDX update no change: %u-->%u", kUpdate, cur, req);
    if (mode == AFE_HAL_SCAN_MODE_NORMAL) {
      // Nothing needs settling, as staged and applied are equal. The table values are reloaded
      // only after a successful hop, which also undoes a burst frequency or interval set apart
      // from the point.
      int s = chip_step(req);
      if (s == 0) s = init_operating_point_params(req, true, true);
      return s;
    }
    // In idle the request is dropped and counts as success; the flag goes when the update ends.
    return mode == AFE_HAL_SCAN_MODE_FREQ_SCAN ? chip_step(req) : 0;
  }
  TOUCH_LOG(2, "[TouchAFE] %s: OP_PT_IDX update: %u-->%u", kUpdate, cur, req);
  int s = 0;
  if (mode == AFE_HAL_SCAN_MODE_NORMAL || mode == AFE_HAL_SCAN_MODE_FREQ_SCAN) {
    s = chip_step(req);
  } else {
    TOUCH_LOG(3, "[TouchAFE] Unsupported OP_PT_IDX change requested %u-->%u", cur, req);
    trace(0x96);
    s = kUnsupported;
  }
  // settle moves only the index. The values that belong to the point follow from the table below,
  // and only if the chip took the change.
  s = settle(s, zor_params.op_pt_index, zor_params_in.op_pt_index,
             "[TouchAFE] OP_PT_IDX change requested failed %u-->%u", 0);
  // The staged record is reloaded too, so an interval staged together with a new point gives way
  // to the one in the table.
  return s == 0 ? init_operating_point_params(req, true, true) : s;
}

// Runs after the operating-point step, so it sees an interval of its own only when that step did
// not reload the record.
int update_report_interval(void) {
  const uint32_t req = zor_params_in.report_interval;
  if (req == zor_params.report_interval) return 0;
  // Staging refuses zero; a rate that does not fit the controller's word is refused here.
  const uint32_t rate = req != 0 ? 1000000u / req : 0;
  int s = kUnsupported;
  // The division truncates: 8333 us gives 120. An interval above 1000000 us gives 0, and one of 15
  // us gives 66666, too large for 16 bits; both are refused without a chip call, while 16 us gives
  // 62500 and fits.
  if (rate != 0 && rate <= UINT16_MAX) {
    s = with_command_lock([&] {
      if (chip->op_pt.set_scan_rate == nullptr) return kUnsupported;
      const int r = chip->op_pt.set_scan_rate(static_cast<uint16_t>(rate));
      if (r == 0) {
        // Changed only after the chip accepted the rate, so the scan record does not run ahead of
        // the hardware.
        chip->scan.active_scan_rate = static_cast<uint16_t>(rate);
        // Frames carry the period the controller now runs at.
        pAfeCtx->scan_interval = static_cast<uint16_t>(1000000u / rate);
      }
      return r;
    });
  }
  if (s == 0) {
    zor_params.scan_interval = zor_params_in.scan_interval;
    // The record keeps the interval as requested, not as rounded by the rate. A request of 8400
    // runs at 119 reports per second, a period of 8403 us, yet reads back as 8400.
    zor_params.report_interval = req;
    return 0;
  }
  // Both intervals are put back because stage always sets them as a pair; otherwise the next
  // update would try the refused value again.
  zor_params_in.scan_interval = zor_params.scan_interval;
  zor_params_in.report_interval = zor_params.report_interval;
  TOUCH_LOG(2, "[TouchAFE]: REPORT_INTERVAL update failed, current value: %u", zor_params.report_interval);
  return s;
}

void update_image_mask(void) {
  // Decided by the flag rather than by comparing values, so staging the same mask again rewrites
  // it in the driver context.
  if (zor_params_updated.image_mask == 0) return;
  TOUCH_LOG(2, "[TouchAFE] %s: IMAGE_MASK change requested 0x%08X-->0x%08X", kUpdate, zor_params.image_mask,
            zor_params_in.image_mask);
  if (pAfeCtx == nullptr) return;
  // The mask in the driver context is covered by the data lock, not the command lock, and no chip
  // call is made here.
  Lock data(pAfeCtx->mutex_data);
  zor_params_updated.image_mask = 0;
  zor_params.image_mask = zor_params_in.image_mask;
  pAfeCtx->image_mask = zor_params_in.image_mask;
}

// Fills the records from the defaults; false (records untouched) when the
// operating point is not in the table.
int init_params(uint16_t op_pt, AfeHalScanMode scan_mode, uint16_t afe_mode, uint32_t image_mask, bool init_input) {
  const zor_param_s kept = zor_params;
  const int r = init_operating_point_params(op_pt, false, false);
  if (r != AFE_HAL_OK) {
    zor_params = kept;
    return r;
  }
  zor_params.image_mask = image_mask;
  zor_params.afe_mode = afe_mode;
  zor_params.scan_mode = scan_mode;
  zor_params.op_pt_index = op_pt;
  // Without init_input the staged record keeps its values, and a later update applies those that
  // differ from the new applied ones in the steps that compare.
  if (init_input) zor_params_in = zor_params;
  // Drops a pending image mask and a repeat of the current operating point, both of which depend
  // on their flags alone.
  std::memset(&zor_params_updated, 0, sizeof zor_params_updated);
  return AFE_HAL_OK;
}

// The applied value of a parameter, zero-extended; false for ids that have none.
bool applied(afe_hal_param_id id, const zor_param_s& r, uint32_t* v) {
  switch (id) {
    case SCAN_INTERVAL: *v = r.scan_interval; return true;
    case REPORT_INTERVAL: *v = r.report_interval; return true;
    case BURST_FREQ: *v = r.burst_freq; return true;
    case PULSE_NUM: *v = r.pulse_num; return true;
    case TX_VOLTAGE: *v = r.tx_voltage; return true;
    case INT_TIME: *v = r.int_time; return true;
    case INT_GAIN: *v = r.int_gain; return true;
    case SCAN_MODE: *v = r.scan_mode; return true;
    case SIG_RANGE_IDX: *v = r.sig_range_idx; return true;
    case FINGER_THRESHOLD: *v = r.finger_threshold; return true;
    case AFE_MODE: *v = r.afe_mode; return true;
    case OP_PT_IDX: *v = r.op_pt_index; return true;
    case IMAGE_MASK: *v = r.image_mask; return true;
    default: return false;
  }
}

// Stores value (cut to the member's width) into the staged record and sets
// its flag; false for ids that cannot be staged.
bool stage(afe_hal_param_id id, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint16_t v16 = static_cast<uint16_t>(v);
  zor_param_s& in = zor_params_in;
  zor_param_s& up = zor_params_updated;
  switch (id) {
    case SCAN_INTERVAL:
    case REPORT_INTERVAL:
      // One value serves both ids, so the two intervals cannot drift apart through staging, and
      // the later of two calls wins.
      in.scan_interval = in.report_interval = v;
      up.scan_interval = up.report_interval = 1;
      return true;
    case BURST_FREQ: in.burst_freq = v16, up.burst_freq = 1; return true;
    case PULSE_NUM: in.pulse_num = v16, up.pulse_num = 1; return true;
    case TX_VOLTAGE: in.tx_voltage = v, up.tx_voltage = 1; return true;
    case INT_TIME: in.int_time = v, up.int_time = 1; return true;
    case INT_GAIN: in.int_gain = v, up.int_gain = 1; return true;
    case SCAN_MODE: in.scan_mode = v16, up.scan_mode = 1; return true;
    case SIG_RANGE_IDX: in.sig_range_idx = v16, up.sig_range_idx = 1; return true;
    case FINGER_THRESHOLD: in.finger_threshold = v16, up.finger_threshold = 1; return true;
    case AFE_MODE: in.afe_mode = v16, up.afe_mode = 1; return true;
    case OP_PT_IDX: in.op_pt_index = v16, up.op_pt_index = 1; return true;
    case IMAGE_MASK: in.image_mask = v, up.image_mask = 1; return true;
    default: return false;
  }
}

// The argument is the OR of the step results, so a code survives only if it stands alone. One
// unsupported step gives 4 and stays 4; together with a step that returned -1 the result is -1 and
// becomes AFE_HAL_EIO.
afe_hal_err to_err(int r) {
  if (r == 0) return AFE_HAL_OK;
  return r == kUnsupported || r == AFE_HAL_EINVAL ? static_cast<afe_hal_err>(r) : AFE_HAL_EIO;
}

}  // namespace

// Takes no lock and checks no state, unlike afe_hal_set_param. Nothing reaches the chip until
// afe_hal_update_params runs.
void afe_hal_stage_afe_mode(uint16_t mode) {
  zor_params_in.afe_mode = mode;
  zor_params_updated.afe_mode = 1;
}

void afe_hal_reset_afe_mode(void) {
  // Both records are set together, so the next update sees no difference and does not call the
  // chip to leave touch-to-wake.
  zor_params_in.afe_mode = zor_params.afe_mode = 1;
  zor_params_updated.afe_mode = 0;
}

// Leaves no request pending on either path: staged equals applied and all flags are clear.
void afe_hal_default_params(void) {
  const uint16_t op = pAfeCtx != nullptr ? pAfeCtx->op_pt_index : 0;
  const uint32_t mask = pAfeCtx != nullptr ? pAfeCtx->image_mask : 3u;
  if (init_params(op, AFE_HAL_SCAN_MODE_NORMAL, 1, mask, true) == AFE_HAL_OK) return;
  // No operating point yet (no controller configuration): an empty record
  // at the configured rate.
  std::memset(&zor_params, 0, sizeof zor_params);
  const uint16_t rate = tsc_config.scan.active.integration_mode[0].class_[0].frame_rate;
  // The interval comes from the frame rate of the first class of the first integration mode, 120
  // giving 8333 us. The fallback for a rate of zero is that same period, which also avoids the
  // division.
  zor_params.scan_interval = zor_params.report_interval = rate != 0 ? 1000000u / rate : 8333u;
  zor_params.scan_mode = AFE_HAL_SCAN_MODE_NORMAL;
  zor_params.afe_mode = 1;
  zor_params.op_pt_index = op;
  zor_params.image_mask = mask;
  zor_params_in = zor_params;
  std::memset(&zor_params_updated, 0, sizeof zor_params_updated);
}

afe_hal_err afe_hal_init_params(uint16_t default_op_pt, AfeHalScanMode default_scan_mode, uint16_t default_afe_mode,
                                uint32_t default_image_mask, bool init_input) {
  if (afe_hal_state_now() == AFE_HAL_STATE_CLOSED) {
    TOUCH_LOG(3, "[TouchAFE] afe_init_param() probably doesn't have afehal_mutex yet, State = %u",
              static_cast<unsigned>(AFE_HAL_STATE_CLOSED));
    trace(0x60);
    return AFE_HAL_ESTATE;
  }
  if (default_op_pt >= AFE_HAL_MAX_OP_PTS) {
    TOUCH_LOG(3, "[TouchAfe] afe_hal_init_params() received invalid argument");
    trace(0x62);
    return AFE_HAL_EINVAL;
  }
  AfeHalLock lock;
  // The cast holds because init_params returns only AFE_HAL_OK or AFE_HAL_EINVAL.
  return static_cast<afe_hal_err>(
      init_params(default_op_pt, default_scan_mode, default_afe_mode, default_image_mask, init_input));
}

// Returns the applied value, so a value just staged is not visible until an update has succeeded.
// On an error the caller's variable is left untouched.
afe_hal_err afe_hal_get_param(afe_hal_param_id id, int* value) {
  if (value == nullptr) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_get_param() received NULL pointer");
    trace(0x80);
    return AFE_HAL_EINVAL;
  }
  AfeHalLock lock;
  const afe_hal_state s = afe_hal_state_now();
  if (s != AFE_HAL_STATE_BEFINIT && s != AFE_HAL_STATE_NORMAL && s != AFE_HAL_STATE_STANDBY &&
      s != AFE_HAL_STATE_TALO_TTW) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_get_param() failed, State = %u", static_cast<unsigned>(s));
    trace(0x81);
    return AFE_HAL_ESTATE;
  }
  uint32_t v = 0;
  // Read into a local first, so an id without a value does not write to the caller.
  if (!applied(id, zor_params, &v)) return AFE_HAL_EINVAL;
  *value = static_cast<int>(v);
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_set_param(afe_hal_param_id id, int value) {
  // A zero report interval would divide the report rate by zero.
  if ((id == REPORT_INTERVAL || id == SCAN_INTERVAL) && value <= 0) {
    TOUCH_LOG(3, "[TouchAFE] %s() invalid interval %d", "afe_hal_set_param", value);
    return AFE_HAL_EINVAL;
  }
  AfeHalLock lock;
  const afe_hal_state s = afe_hal_state_now();
  // A range test that relies on the order of the state enumerators; a state added between these
  // two would be accepted here.
  if (s < AFE_HAL_STATE_BEFINIT || s > AFE_HAL_STATE_TALO_TTW) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_set_param() failed, State = %u", static_cast<unsigned>(s));
    trace(0x70);
    return AFE_HAL_ESTATE;
  }
  // An operating point the table does not hold never reaches the chip.
  if (id == OP_PT_IDX && (value < 0 || static_cast<uint32_t>(value) >= flat_points())) {
    TOUCH_LOG(3, "[TouchAFE] %s() operating point %d not in the table", "afe_hal_set_param", value);
    return AFE_HAL_EINVAL;
  }
  return stage(id, value) ? AFE_HAL_OK : AFE_HAL_EINVAL;
}

// Narrower than staging: values may be staged in AFE_HAL_STATE_BEFINIT, but they wait until the
// HAL is in one of the three states below.
afe_hal_err afe_hal_update_params(void) {
  AfeHalLock lock;
  const afe_hal_state st = afe_hal_state_now();
  if (st != AFE_HAL_STATE_NORMAL && st != AFE_HAL_STATE_STANDBY && st != AFE_HAL_STATE_TALO_TTW) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_update_params() failed, State = %u", static_cast<unsigned>(st));
    trace(0x90);
    return AFE_HAL_ESTATE;
  }
  // The steps use chip without testing it themselves, so this check must stay ahead of them.
  if (chip == nullptr || pAfeCtx == nullptr) {
    TOUCH_LOG(3, "[TouchAfe] afe_hal_update_params() chip is uninitialized!");
    return AFE_HAL_ESTATE;
  }
  // Each step judges its own result: an earlier failure does not undo a
  // later change that the controller took.
  int r = update_scan_mode();
  r |= update_afe_mode();
  r |= update_burst_freq();
  r |= update_op_pt();
  r |= update_report_interval();
  update_image_mask();
  // Also clears the flags of refused requests; they are not retried unless the caller stages them
  // again.
  std::memset(&zor_params_updated, 0, sizeof zor_params_updated);
  return to_err(r);
}

// Builds the table from the controller configuration, one entry per class of each usable
// integration mode. The caller provides room for AFE_HAL_MAX_OP_PTS entries; those beyond the last
// one filled are not written, and the number filled is not returned.
afe_hal_err afe_hal_get_op_pts(afe_hal_op_pt* op_pt) {
  AfeHalLock lock;
  if (afe_hal_state_now() == AFE_HAL_STATE_CLOSED) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_get_op_pts() failed, State = %u", static_cast<unsigned>(AFE_HAL_STATE_CLOSED));
    trace(0x44);
    return AFE_HAL_ESTATE;
  }
  if (op_pt == nullptr) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_get_op_pts() received NULL pointer");
    trace(0x48);
    return AFE_HAL_EINVAL;
  }
  // Entries are packed. If mode 0 has 2 classes, mode 1 has no frequency and mode 2 has 1 class,
  // they land in entries 0, 1 and 2, so an entry number does not tell the integration mode.
  int next = 0;
  for (uint16_t m = 0; m < AFE_CFG_INTEGRATION_MODES; ++m) {
    int k = -1;
    for (uint32_t i = 0; i < AFE_CFG_OP_MODES; ++i) {
      // The first operating mode with a frequency stands for the whole integration mode: its
      // frequency, cycles and gains are used for all classes below.
      if (tsc_config.op_modes[i].integration_mode == m && tsc_config.op_modes[i].mc.frequency != 0) {
        k = i;
        break;
      }
    }
    if (k < 0) {
      trace(0x40);
      continue;
    }
    const tsc_op_mode_mc_s& mc = tsc_config.op_modes[k].mc;
    const uint32_t int_time = zor400x_get_scan_interval_us(mc.frequency, mc.cycle);
    uint16_t rx = chip != nullptr ? chip->limits.rx_max_count : 1;
    // Keeps the gain loop within the configured receive lines; zero is raised to 1.
    if (rx == 0 || rx > AFE_CFG_RX_LINES) rx = rx == 0 ? 1 : AFE_CFG_RX_LINES;
    uint32_t gain = mc.gain[0];
    // The table has a single gain per point, so the largest over the receivers is reported.
    for (uint16_t j = 0; j < rx; ++j) gain = mc.gain[j] > gain ? mc.gain[j] : gain;
    const integration_mode_s& im = tsc_config.scan.active.integration_mode[m];
    // The table holds AFE_HAL_MAX_OP_PTS points; classes beyond it are not described.
    const uint16_t classes = im.class_cnt < AFE_CFG_CLASSES ? im.class_cnt : AFE_CFG_CLASSES;
    for (uint16_t c = 0; c < classes && next < AFE_HAL_MAX_OP_PTS; ++c) {
      afe_hal_op_pt& p = op_pt[next++];
      const uint16_t rate = im.class_[c].frame_rate;
      p.scan_interval_us = p.report_interval_us = rate != 0 ? 1000000u / rate : int_time;
      p.int_time_ns = int_time;
      p.tx_volt_mv = tsc_config.mc.swing;
      p.int_gain = gain;
      p.scan_mode = AFE_HAL_SCAN_MODE_NORMAL;
      p.afe_mode = 1;
      p.sig_range_idx = 0;
      p.finger_threshold = 90;
      p.num_freq = 0;
      // Gathers the frequencies of all operating modes that share this integration mode, in
      // configuration order. That order sets the flat indices, so reordering the configuration
      // changes what an index means.
      for (uint32_t i = 0; i < AFE_CFG_OP_MODES && p.num_freq < AFE_HAL_MAX_FREQS; ++i) {
        const tsc_op_mode_s& o = tsc_config.op_modes[i];
        if (o.integration_mode != m || o.mc.frequency == 0) continue;
        p.freq[p.num_freq++] = {o.mc.frequency, o.mc.cycle};
      }
    }
  }
  return AFE_HAL_OK;
}

afe_hal_err afe_hal_get_hw_cap(afe_hal_hw_cap* cap) {
  AfeHalLock lock;
  const afe_hal_state s = afe_hal_state_now();
  if (s != AFE_HAL_STATE_BEFINIT && s != AFE_HAL_STATE_NORMAL && s != AFE_HAL_STATE_STANDBY) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_get_hw_cap() failed, State = %u", static_cast<unsigned>(s));
    trace(0x20);
    return AFE_HAL_ESTATE;
  }
  if (cap == nullptr) {
    TOUCH_LOG(3, "[TouchAFE] afe_hal_get_hw_cap() received NULL pointer");
    trace(0x21);
    return AFE_HAL_EINVAL;
  }
  // Checked before g_hw_cap is touched, so a configuration that does not fit leaves the shared
  // capability as it was.
  for (const integration_mode_s& im : tsc_config.scan.active.integration_mode) {
    if (im.class_cnt > AFE_CFG_CLASSES) {
      TOUCH_LOG(3, "[TouchAFE] %u operating classes do not fit the table of %u", im.class_cnt, AFE_CFG_CLASSES);
      return AFE_HAL_EINVAL;
    }
  }
  g_hw_cap.scan_mode = AFE_HAL_CAP_SCAN_MUTUAL | AFE_HAL_CAP_SCAN_NOISE_SENSING;
  (void)zor_get_hw_cap(&g_hw_cap);
  *cap = g_hw_cap;
  return AFE_HAL_OK;
}
