// ZOR400B frequency search: noise-sensing scans (no TX drive, single shot) at
// the operating points the governor asks for, then back to normal scanning
// at the point it chose; and the direct hop between operating points.
//
//   normal --init, scan(i)--> searching (frequency_scan) --scan(j)--> searching
//   searching --complete(k)--> normal at k (an invalid k: the point before)
//   normal --hop(k)--> normal at k
#include "inspection_jobs.h"
#include "vsl.h"
#include "zor400b_model.h"
#include "zor_common.h"
#include "zor_bringup.h"
#include "zor_driver.h"
#include "zor_models.h"

namespace {

// Null both for an index at or past op_modes_count and when the lookup finds no class, so the
// callers need a single check and return before they change state or registers. With three
// operating points, index 3 is refused without a lookup.
operating_class* valid_class(size_t index, const char* function) {
  operating_class* cls =
      index < zor400b_state.op_modes_count ? zor_find_active_operating_class(static_cast<uint16_t>(index)) : nullptr;
  if (cls == nullptr) TOUCH_LOG(3, "%s: invalid index", function);
  return cls;
}

// What the driver context keeps of the point now applied.
void record_point(size_t index, bool searching) {
  // Takes the frequency from Curr_ScanFreq, so use_point must have run first for the same index.
  zor_com_record_scan(zor400b, zor400b_state.Curr_ScanFreq, static_cast<int16_t>(index), searching);
}

// Does not check the range, so callers bound the index first. op_mode points into tsc_config
// rather than at a copy, and a later change to that table entry shows through it.
void use_point(size_t index) {
  op_mode = &tsc_config.op_modes[index];
  zor400b_state.Curr_ScanFreq = op_mode->mc.frequency;
}

}  // namespace

// Stops normal scanning and puts the noise-sensing settings in place, but starts no scan itself;
// the first zor400b_frequency_scan call does that.
int zor400b_frequency_scan_init(void) {
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_scan_init : E");
  zor_chip& c = zor400b;
  // Saved before anything changes: zor400b_frequency_scan_complete returns to Prev_freq_Index when
  // the index it gets is invalid.
  zor400b_state.Old_ScanFrequency = zor400b_state.Curr_ScanFreq;
  zor400b_state.Prev_freq_Index = Best_freq_Index;
  // The interrupt stays disabled while the scan stops and the noise settings are written. Results
  // are ORed together, so a failed step does not keep the later ones, including enable_irq, from
  // running.
  int r = c.access.chip.disable_irq();
  stop_timer();
  r |= c.scan.stop_scan();
  c.config.update_inuse_param(ZOR_NOISE_SCAN);
  r |= c.op_pt.set_sense_channel(nullptr, 0);
  r |= c.test.set_noise_sense_mode(false);
  r |= c.access.chip.enable_irq();
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400B] failed to set register");
    return -1;
  }
  // Set only after each register step has succeeded, so a failed start does not announce a search.
  if (pAfeCtx != nullptr) pAfeCtx->frequency_scan = true;
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_scan_init : X");
  return 0;
}

int zor400b_frequency_scan(size_t index) {
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_scan : E");
  operating_class* cls = valid_class(index, "zor400b_frequency_scan");
  if (cls == nullptr) return -1;
  zor_chip& c = zor400b;
  use_point(index);
  zor_update_scan_param(cls);
  const tsc_op_mode_mc_s& mc = op_mode->mc;
  // The 32 gains are all 15; only the offsets differ between operating points.
  uint16_t gains[32];
  for (uint16_t& g : gains) g = 15;
  // A configured f1f2 of 0 is replaced by 2; any other value, such as 5, is passed on unchanged.
  int r = c.op_pt.set_mc_frequency(zor400b_state.Curr_ScanFreq, tsc_config.mc.f1f2 != 0 ? tsc_config.mc.f1f2 : 2);
  r |= c.op_pt.set_mc_gain_selection(mc.gsel);
  r |= c.op_pt.set_mc_gain_offset(gains, op_mode->mc.offset, 32);
  // Only the low eight bits are sent: a cycle of 0x0120 goes out as 0x20.
  r |= c.op_pt.set_mc_cycle(static_cast<uint8_t>(mc.cycle & 0xFF));
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= c.scan.start_scan(false);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400B] zor400b_frequency_scan failed");
    return -1;
  }
  record_point(static_cast<uint16_t>(index), true);
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_scan : X");
  return 0;
}

// The index is signed so that a negative one can mean no choice. Unlike in the scan and the hop,
// an invalid index is no error: normal scanning resumes at the earlier point and the result is
// still 0.
int zor400b_frequency_scan_complete(int index) {
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_scan_complete : E");
  zor_chip& c = zor400b;
  const bool valid = index >= 0 && index < zor400b_state.op_modes_count;
  int16_t used = static_cast<int16_t>(index);
  if (!valid) {
    TOUCH_LOG(3, "[ZOR400B] %s op_mode %d is not in range, choosing prev_freq %d", "zor400b_frequency_scan_complete",
              index, zor400b_state.Prev_freq_Index);
    // For example, index -1 with Prev_freq_Index 2 resumes at point 2.
    used = zor400b_state.Prev_freq_Index;
    // The point before the search is the one the load or a search kept; a
    // configuration changed since may have fewer points.
    if (used < 0 || used >= static_cast<int16_t>(AFE_CFG_OP_MODES)) used = 0;
  }
  use_point(static_cast<size_t>(used));
  zor_update_scan_param(zor_find_active_operating_class(static_cast<uint16_t>(used)));
  TOUCH_LOG(2, "[ZOR400B] Old freq = %d, Current freq = %d", zor400b_state.Old_ScanFrequency,
            zor400b_state.Curr_ScanFreq);
  // Takes the noise parameters set by zor400b_frequency_scan_init out of use before the operating
  // point is written and the scan starts.
  c.config.update_inuse_param(ZOR_NORMAL_SCAN);
  int r = c.op_pt.set(op_mode, true);
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= c.scan.start_scan(true);
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400B] zor400b_frequency_scan_complete failed");
    return -1;
  }
  // Only a valid choice that the chip accepted becomes the remembered point. After a fallback or a
  // failed write, Best_freq_Index and its companions keep their values.
  if (valid) {
    Best_freq_Index = used;
    zor400b_state.Old_ScanFrequency = zor400b_state.Curr_ScanFreq;
    zor400b_state.Prev_freq_Index = used;
  }
  record_point(static_cast<uint16_t>(used), false);
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_scan_complete : X");
  return 0;
}

int zor400b_frequency_hop(size_t index) {
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_hop : E");
  operating_class* cls = valid_class(index, "zor400b_frequency_hop");
  if (cls == nullptr) return -1;
  zor_chip& c = zor400b;
  use_point(index);
  // The running scan is stopped with the interrupt disabled, and the interrupt returns only after
  // the new scan has been started, so the whole change of point happens with it off.
  int r = c.access.chip.disable_irq();
  stop_timer();
  r |= c.scan.stop_scan();
  zor_update_scan_param(cls);
  r |= c.op_pt.set(op_mode, false);
  r |= c.op_pt.set_scan_rate(c.scan.active_scan_rate);
  r |= c.scan.start_scan(false);
  r |= c.access.chip.enable_irq();
  if (r != 0) {
    TOUCH_LOG(3, "[ZOR400B] zor400b_frequency_hop failed");
    return -1;
  }
  record_point(static_cast<uint16_t>(index), false);
  // Reached only on success. Both indexes move together, so a completion with an invalid index
  // returns to the point hopped to.
  Best_freq_Index = zor400b_state.Prev_freq_Index = static_cast<int16_t>(index);
  zor400b_state.Old_ScanFrequency = zor400b_state.Curr_ScanFreq;
  TOUCH_LOG(2, "[ZOR400B] zor400b_frequency_hop : X");
  return 0;
}

zor_inspection_item* zor400b_inspection_select(uint16_t test_id) { return zor_com_inspection_select(test_id); }
