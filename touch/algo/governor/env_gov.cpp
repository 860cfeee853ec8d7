/*
 * Picks the AFE operating point with the least noise, using a state machine that env_gov_process
 * advances one frame per call. In the stable state, strong noise under a touch starts a search
 * that asks for noise-sensing frames at candidate points in turn, then returns to hybrid scanning
 * at the chosen one, at once or after the touch ends. A request counts as done when a later input
 * frame reports the new setting. The UpdateNoiseEst functions maintain a long-term noise estimate
 * in the same state record, and the stable state reads it. env_gov_create leaves the settings
 * zero, so env_gov_reset must follow it.
 */
#include "env_gov.h"

#include <cmath>
#include <cstring>

#include "kora_image_ops.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Both messages have static storage and are handed out by pointer, so a caller must not free them.
const char kMsgEnableRefused[] =
    "Freq seach can not be disabled because one is currently being performed. Wait until it is finished.";
const char kMsgForceRefused[] =
    "Freq search can not be triggered because freq serch is currently disabled. Enable it before trying it again.";

// Marks "no operating point". env_gov_check refuses layouts with this many points or more, so no
// real index can equal it.
constexpr AfeHalOpPtIndexType kNoOpPt = 0xFFFF;

// The governor takes its point layout from the ACTIVE power mode alone; create, check and reset
// must agree on this, because the probe list is sized from it.
const afe_hal_power_mode_capability& active_mode(const kora_config_type* config) {
  return config->envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
}

uint16_t clamp_u16(uint32_t v) { return v > UINT16_MAX ? static_cast<uint16_t>(UINT16_MAX) : static_cast<uint16_t>(v); }

// Touch amplitudes are signed, so an unsigned limit above INT32_MAX is capped here rather than
// turning negative and never matching.
int32_t clamp_i32(uint32_t v) { return v > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v); }

// Elapsed ticks on the wrapping 32-bit clock.
uint32_t ticks_since(uint32_t now, uint32_t then) { return now - then; }

// State changes go through here so that each state starts with its own count of unexpected frames;
// a leftover count would repeat a request too early.
void set_state(env_gov_type* g, env_internal_state_type s) {
  g->state = s;
  g->numUnexpectedFrames = 0;
}

// Fills the output record and leaves the governor's state alone. The caller must also record which
// point it waits for, since the next state compares incoming frames with that.
void request(env_process_output_type* out, AfeHalOpPtIndexType opPt, AfeHalScanMode mode) {
  out->afeSettingChangeInd = AFE_SETTING_TO_REQUESTED_SETTING;
  out->requestedAfeSetting.opPtIndex = opPt;
  out->requestedAfeSetting.scanMode = mode;
}

// A frame the state does not wait for; every tenth repeats the last request.
void unexpected_frame(env_gov_type* g, env_process_output_type* out, AfeHalOpPtIndexType opPt, AfeHalScanMode mode,
                      uint16_t numScanned) {
  // Frames taken before a new setting applies are normal, so a mismatch is first just counted.
  // Repeating the request later keeps the machine from waiting forever on one that was lost.
  g->numUnexpectedFrames += 1;
  if (g->numUnexpectedFrames < ENV_GOV_UNEXPECTED_FRAMES_BEFORE_REREQUEST) return;
  g->numUnexpectedFrames = 0;
  request(out, opPt, mode);
  out->numScannedOpPtsInBatchFreqSearch = numScanned;
}

const afe_hal_noise_mode_capability& noise_mode_spec(const env_gov_type* g, afe_hal_noise_mode m) {
  return g->activePowerModeSpec.noise_mode[m == AFE_HAL_NOISE_MODE_1 ? 1 : 0];
}

// Lets a new attempt start before the minimum gap has passed. With a search minimum of 40 and a
// threshold of 20, noise of 60 passes the first test and 59 does not. The sums are 64 bits wide so
// that a large strength cannot wrap and look small.
bool noise_changed_significantly(const env_gov_type* g, uint32_t n, AfeHalOpPtIndexType p) {
  const uint64_t thresh = g->noiseChangeThresh;
  if (static_cast<uint64_t>(g->minSensedNoiseStrength) + thresh <= n) return true;
  if (!g->bRefNoiseStrengthReliable) return false;
  if (p == g->opPtForRefNoiseEst && static_cast<uint64_t>(g->refNoiseStrength) + thresh <= n) return true;
  const noise_est_info_type& lt = g->curLtNoiseEstFromCnsl;
  if (lt.bReliable && lt.afe_opi == g->opPtForRefNoiseEst) {
    const int32_t diff = static_cast<int32_t>(lt.ns) - static_cast<int32_t>(g->refNoiseStrength);
    if (static_cast<uint32_t>(diff < 0 ? -diff : diff) > thresh) return true;
  }
  return false;
}

// Starts a search on the frame with noise n; preFreqSearchOpPt is the caller's.
void trigger_freq_search(env_gov_type* g, uint32_t n, uint32_t now, env_process_output_type* out) {
  // The flag tells process_stable that the time stamp is meaningful. Until it is set, the first
  // search is not held back by the minimum gap.
  g->fFreqSearchTriggered = 1;
  g->timeLastFreqSearchTriggered = now;
  out->afeSettingChangeInd = AFE_SETTING_TO_REQUESTED_SETTING;
  // A search forced during a wait for no touch abandons that wait: signal
  // conditioning must not go on dropping frames for it.
  g->fDropFrame = 0;

  // Noise mode 1 is searched when the noise reaches its threshold and the layout has that mode;
  // otherwise the search stays in mode 0.
  const bool mode1 = n >= g->noiseThreshSwitchNoiseMode && g->numActiveNoiseModes == 2;
  g->curNoiseMode = mode1 ? AFE_HAL_NOISE_MODE_1 : AFE_HAL_NOISE_MODE_0;

  const uint16_t perClass = noise_mode_spec(g, g->curNoiseMode).num_of_op_pts_per_class;
  // The candidates are one class of consecutive indexes. With two mode 0 classes of 4 points and
  // default class 1, a mode 0 search probes points 4 to 7, while a mode 1 search starts at index
  // 8, just after the mode 0 points. The count cannot exceed the probe list, because env_gov_check
  // compared it with the list's capacity.
  const uint32_t first = mode1 ? g->numOpPtsInFirstNoiseMode : g->defaultAfeOpPt;
  g->numProbedOpPt = perClass;
  for (uint32_t i = 0; i < perClass; ++i) g->pProbedOpPtList[i] = static_cast<AfeHalOpPtIndexType>(first + i);

  // Makes the first measured frame seed the minimum, so a minimum left from an earlier search
  // cannot win.
  g->freqSearchStart = 1;
  g->curProbedOpPtIndex = 0;
  g->curProbedOpPt = g->pProbedOpPtList[0];
  request(out, g->curProbedOpPt, ENV_SCAN_MODE_NOISE_SENSING);
  g->numScannedOpPtsInBatchFreqSearch = 1;
  out->numScannedOpPtsInBatchFreqSearch = 1;
  out->scannedOpPtsInBatchFreqSearch[0] = g->curProbedOpPt;
  set_state(g, FREQ_SEARCH);
}

// Without a touch, or while disabled, the frame is ignored entirely and does not even count as
// unexpected. A search takes priority over a return to the default point, as its branch comes
// first and returns.
void process_stable(env_gov_type* g, const env_process_input_type* in, env_process_output_type* out) {
  if (!g->enabled || in->frameMaxAbsVal < g->touchThresh) return;
  const AfeHalOpPtIndexType p = in->currentAfeSetting.opPtIndex;
  if (in->algoNoiseInfo.frameType != ENV_FRAME_TYPE_HYBRID) {
    unexpected_frame(g, out, p, ENV_SCAN_MODE_HYBRID, 0);
    return;
  }
  const uint32_t n = in->algoNoiseInfo.stNoiseEstFromBscan;
  const uint32_t now = in->timeIn120Hz;
  // Strong noise alone is not enough after the first search: either the minimum gap must have
  // passed or the noise must have changed clearly. This keeps a panel that is noisy at every point
  // from searching without end.
  if (n >= g->noiseThreshTriggerFreqSearch &&
      (!g->fFreqSearchTriggered || ticks_since(now, g->timeLastFreqSearchTriggered) > g->minGapBetweenFreqSearch ||
       noise_changed_significantly(g, n, p))) {
    g->preFreqSearchOpPt = p;
    trigger_freq_search(g, n, now, out);
    return;
  }
  // The current point counts as away from the default when a search moved it to a lower class or
  // chose noise mode 1. The default is then probed only if the long-term estimate is both clean
  // and reliable, and the gap or a clear noise change allows it.
  const bool awayFromDefault = (g->bAtLowerApPtClass && noise_mode_spec(g, g->curNoiseMode).num_of_classes >= 2) ||
                               g->curNoiseMode == AFE_HAL_NOISE_MODE_1;
  if (awayFromDefault && g->curNoiseCat == KORA_CHARGER_NOISE_LEVEL_CLEAN && g->curLtNoiseEstFromCnsl.bReliable &&
      g->AutoSwitchToDefaultOpPt_enabled &&
      (ticks_since(now, g->timeLastFreqSearchOrDefaultOpPtAttempted) > g->minGapBetweenFreqSearch ||
       noise_changed_significantly(g, n, p))) {
    g->timeLastFreqSearchOrDefaultOpPtAttempted = now;
    request(out, g->defaultAfeOpPt, ENV_SCAN_MODE_NOISE_SENSING);
    out->numScannedOpPtsInBatchFreqSearch = 1;
    // The mode is switched for the probe, so the old one is saved, and so is the point in use.
    // process_probe_default needs both to go back when the default turns out too noisy.
    g->curNoiseModeBeforeProbe = g->curNoiseMode;
    g->curNoiseMode = AFE_HAL_NOISE_MODE_0;
    g->curProbedOpPt = g->defaultAfeOpPt;
    g->waitUntilNoTouchOpPt = p;
    set_state(g, PROBE_DEFAULT_OP_PT);
  }
}

// Starts the search on the next frame whatever its type, signal or noise level; the noise only
// selects the mode. The starting point is the one saved when the search was forced, because the
// current frame may come from a point that was merely being probed.
void process_force(env_gov_type* g, const env_process_input_type* in, env_process_output_type* out) {
  g->preFreqSearchOpPt = g->bForcedFromOpPtValid ? g->forcedFromOpPt : in->currentAfeSetting.opPtIndex;
  g->bForcedFromOpPtValid = 0;
  trigger_freq_search(g, in->algoNoiseInfo.stNoiseEstFromBscan, in->timeIn120Hz, out);
}

// Moves the selected point one class lower when that class exists in the
// searched noise mode.
bool move_to_lower_class(env_gov_type* g) {
  // Lower classes have higher indexes. With 4 points per class and 2 classes in mode 0, point 2 is
  // in class 0 and moves to point 6, the same place in class 1. Point 6 has no class below it, so
  // the result is false and the selection stays.
  const afe_hal_noise_mode_capability& nm = noise_mode_spec(g, g->curNoiseMode);
  if (nm.num_of_op_pts_per_class == 0) return false;
  const uint32_t first = g->curNoiseMode == AFE_HAL_NOISE_MODE_1 ? g->numOpPtsInFirstNoiseMode : 0u;
  if (g->selectedOpPt < first) return false;
  const uint32_t cls = (g->selectedOpPt - first) / nm.num_of_op_pts_per_class;
  if (cls + 1 >= nm.num_of_classes) return false;
  g->selectedOpPt = static_cast<AfeHalOpPtIndexType>(g->selectedOpPt + nm.num_of_op_pts_per_class);
  return true;
}

// Takes a share of the search minimum, but never less than the configured floor: a minimum of 200
// at a factor of 0.25 gives 50, which a floor of 80 raises to 80. The range is tested before the
// cast because converting an out-of-range float to an integer is undefined.
uint16_t noise_change_thresh(const env_gov_type* g) {
  const float scaled = static_cast<float>(g->minSensedNoiseStrength) * g->significantNoiseChangePercent;
  uint16_t t = 0;
  if (scaled >= 65535.0f)
    t = UINT16_MAX;
  else if (scaled >= 1.0f)
    t = static_cast<uint16_t>(scaled);  // NaN and negatives stay 0
  return t > g->minSignificantNoiseChangeThresh ? t : g->minSignificantNoiseChangeThresh;
}

void process_freq_search(env_gov_type* g, const env_process_input_type* in, env_process_output_type* out) {
  // Frames from the previous setting can still arrive after a request. Measuring one would credit
  // its noise to the wrong candidate, so both the type and the point must match.
  if (in->algoNoiseInfo.frameType != ENV_FRAME_TYPE_NOISE_SENSING ||
      in->currentAfeSetting.opPtIndex != g->curProbedOpPt) {
    unexpected_frame(g, out, g->curProbedOpPt, ENV_SCAN_MODE_NOISE_SENSING, g->numScannedOpPtsInBatchFreqSearch);
    return;
  }
  const uint32_t s = env_gov_process_noise_sensing_frame(&in->algoNoiseInfo);
  // Keeps the quietest candidate so far. The comparison is strict, so of equal candidates the one
  // probed first stays selected.
  if (g->freqSearchStart) {
    g->freqSearchStart = 0;
    g->minSensedNoiseStrength = s;
    g->selectedOpPt = g->curProbedOpPt;
  } else if (s < g->minSensedNoiseStrength) {
    g->minSensedNoiseStrength = s;
    g->selectedOpPt = g->curProbedOpPt;
  }

  g->curProbedOpPtIndex = static_cast<uint16_t>(g->curProbedOpPtIndex + 1);
  // A candidate below the early-end threshold is good enough to stop. With a threshold of 50 and
  // strengths 90, 40 and 60, the search ends after the second point and the third is never
  // scanned.
  if (g->curProbedOpPtIndex < g->numProbedOpPt && g->minSensedNoiseStrength >= g->earlyFreqSearchEndThresh) {
    g->curProbedOpPt = g->pProbedOpPtList[g->curProbedOpPtIndex];
    request(out, g->curProbedOpPt, ENV_SCAN_MODE_NOISE_SENSING);
    out->numScannedOpPtsInBatchFreqSearch = g->numScannedOpPtsInBatchFreqSearch;
    return;
  }

  // The search ends.
  g->bAtLowerApPtClass = 0;
  // The class is lowered only when even the quietest candidate is at or above the threshold. This
  // must come before the requests below, since it can change selectedOpPt.
  if (noise_mode_spec(g, g->curNoiseMode).num_of_classes >= 2 &&
      g->minSensedNoiseStrength >= g->threshSwitchToLowerOpPtClass && move_to_lower_class(g))
    g->bAtLowerApPtClass = 1;

  g->refNoiseStrength = clamp_u16(g->minSensedNoiseStrength);
  g->opPtForRefNoiseEst = g->selectedOpPt;
  g->bRefNoiseStrengthReliable = 1;
  g->noiseChangeThresh = noise_change_thresh(g);

  out->numScannedOpPtsInBatchFreqSearch = 0;
  // Changing points under a touch is put off when the noise is above the immediate-change limit
  // and waiting is enabled. The panel then goes back to the point used before the search and its
  // frames are dropped until the touch ends. If the search picked that same point, there is
  // nothing to wait for.
  if (g->selectedOpPt != g->preFreqSearchOpPt && g->minSensedNoiseStrength > g->immediateOpChangeNoiseThresh &&
      g->wait_until_no_touch_enable) {
    request(out, g->preFreqSearchOpPt, ENV_SCAN_MODE_HYBRID);
    g->waitUntilNoTouchOpPt = g->preFreqSearchOpPt;
    g->fDropFrame = 1;
    set_state(g, WAIT_UNTIL_NO_TOUCH);
  } else {
    request(out, g->selectedOpPt, ENV_SCAN_MODE_HYBRID);
    g->timeLastFreqSearchOrDefaultOpPtAttempted = in->timeIn120Hz;
    set_state(g, SWITCH_TO_SELECTED_OP_PT_HYBRID);
  }
}

void process_wait_until_no_touch(env_gov_type* g, const env_process_input_type* in, env_process_output_type* out) {
  if (in->currentAfeSetting.scanMode != ENV_SCAN_MODE_HYBRID ||
      in->currentAfeSetting.opPtIndex != g->waitUntilNoTouchOpPt) {
    unexpected_frame(g, out, g->waitUntilNoTouchOpPt, ENV_SCAN_MODE_HYBRID, 0);
    // env_gov_process clears the drop request on each call, so it is set again here; otherwise
    // frames that arrive before the setting is confirmed would pass through during the wait.
    out->fRequestDropFrame = g->fDropFrame;
    return;
  }
  // Either a weak signal or a low baseline score is taken as no touch. The frame that ends the
  // wait is not dropped, because the drop request was cleared at the start of the call.
  if (in->frameMaxAbsVal < g->noTouchThresh || in->curFrameBsScore < g->noTouchBaselineScoreThresh) {
    request(out, g->selectedOpPt, ENV_SCAN_MODE_HYBRID);
    out->numScannedOpPtsInBatchFreqSearch = 0;
    g->fDropFrame = 0;
    g->timeLastFreqSearchOrDefaultOpPtAttempted = in->timeIn120Hz;
    set_state(g, SWITCH_TO_SELECTED_OP_PT_HYBRID);
    return;
  }
  out->fRequestDropFrame = g->fDropFrame;
}

// The switch is complete only when a frame reports both the selected point and hybrid scanning.
// Until then the request is repeated at intervals.
void process_switch(env_gov_type* g, const env_process_input_type* in, env_process_output_type* out) {
  if (in->currentAfeSetting.opPtIndex == g->selectedOpPt && in->currentAfeSetting.scanMode == ENV_SCAN_MODE_HYBRID) {
    g->bRefNoiseStrengthReliable = 0;
    set_state(g, ENVGOV_STABLE);
    return;
  }
  unexpected_frame(g, out, g->selectedOpPt, ENV_SCAN_MODE_HYBRID, 0);
}

void process_probe_default(env_gov_type* g, const env_process_input_type* in, env_process_output_type* out) {
  if (in->algoNoiseInfo.frameType != ENV_FRAME_TYPE_NOISE_SENSING ||
      in->currentAfeSetting.opPtIndex != g->curProbedOpPt) {
    unexpected_frame(g, out, g->curProbedOpPt, ENV_SCAN_MODE_NOISE_SENSING, 1);
    return;
  }
  const uint32_t s = env_gov_process_noise_sensing_frame(&in->algoNoiseInfo);
  // Both outcomes first return to hybrid scanning at the point used before the probe. A quiet
  // default is taken up later, through the wait for no touch, while a noisy one leaves that point
  // selected.
  request(out, g->waitUntilNoTouchOpPt, ENV_SCAN_MODE_HYBRID);
  out->numScannedOpPtsInBatchFreqSearch = 0;
  if (s < g->threshSwitchToDefaultOpPt) {
    // The move to the default waits for no touch, without dropping frames.
    g->curNoiseMode = AFE_HAL_NOISE_MODE_0;
    g->bAtLowerApPtClass = 0;
    g->selectedOpPt = g->defaultAfeOpPt;
    g->fDropFrame = 0;
    set_state(g, WAIT_UNTIL_NO_TOUCH);
  } else {
    // Restores the mode saved before the probe, so that mode and point describe the same part of
    // the layout again.
    g->curNoiseMode = g->curNoiseModeBeforeProbe;
    g->selectedOpPt = g->waitUntilNoTouchOpPt;
    set_state(g, SWITCH_TO_SELECTED_OP_PT_HYBRID);
  }
}

// ---- long-term noise of the operating point in use ----

int16_t to_cnsv(uint32_t v) { return v > static_cast<uint32_t>(INT16_MAX) ? INT16_MAX : static_cast<int16_t>(v); }

// The head is the oldest sample once the ring is full; callers test for that first, because an
// unfilled ring has no full history to judge. Tick subtraction is unsigned, so the age stays right
// when the clock wraps.
bool oldest_is_recent(const env_gov_type* g, uint32_t now) {
  const cnsv_buff_elem& oldest = g->pCnsvBuffer[g->cbdCnsv.head];
  return ticks_since(now, oldest.t120Hz) < ENV_GOV_LT_NOISE_MAX_AGE_120HZ;
}

// Returns true when the estimate changed.
bool UpdateCurOpPtLtNoiseStrength(env_gov_type* g, uint16_t v, int32_t frameMaxAbsVal, uint32_t now,
                                  AfeHalOpPtIndexType p) {
  // The estimate is the largest noise among recent touched frames at one operating point, kept
  // with its time stamp so that its departure from the ring can be noticed. It is reliable when
  // the ring is full and its oldest sample is recent.
  noise_est_info_type& lt = g->curLtNoiseEstFromCnsl;
  CircularBufferDescriptor& ring = g->cbdCnsv;
  const bool touched = frameMaxAbsVal >= g->touchThresh;
  // Noise at one point says nothing about another, so a change of point discards the history and
  // starts over, unreliable, from this frame.
  if (p != lt.afe_opi) {
    CircularBufferDescriptorInit(&ring, ENV_GOV_CNSV_BUFFER_SIZE);
    lt.afe_opi = p;
    lt.time_in_120Hz = now;
    lt.ns = v;
    lt.bReliable = 0;
    lt.numFramesUsedForEst = 1;
    if (touched) {
      const int32_t slot = CircularBufferDescriptorUpdate_AppendOne(&ring);
      g->pCnsvBuffer[slot] = cnsv_buff_elem{to_cnsv(v), now};
    }
    return true;
  }
  // Untouched frames add no sample, but reliability is judged again, because the stored samples
  // age even while nobody touches the panel.
  if (!touched) {
    lt.bReliable = ring.num_elem == ENV_GOV_CNSV_BUFFER_SIZE && oldest_is_recent(g, now) ? 1 : 0;
    return false;
  }
  const bool wasFull = ring.num_elem == ENV_GOV_CNSV_BUFFER_SIZE;
  const int32_t slot = CircularBufferDescriptorUpdate_AppendOne(&ring);
  // Must be read before the slot is overwritten below: a matching time stamp means the sample
  // about to be lost is the current maximum.
  const bool overwroteNs = wasFull && g->pCnsvBuffer[slot].t120Hz == lt.time_in_120Hz;
  g->pCnsvBuffer[slot] = cnsv_buff_elem{to_cnsv(v), now};
  bool changed = false;
  // A full scan is needed only when the maximum leaves. If 9 is overwritten by 3 while 5 and 7
  // remain, the estimate falls to 7. On ties in the other branch, the newer time stamp wins, so
  // the maximum survives longer without a scan.
  if (overwroteNs) {
    // The maximum left the ring: take the largest remaining, oldest first.
    int32_t idx = ring.head;
    int16_t best = g->pCnsvBuffer[idx].cnsv;
    uint32_t bestTime = g->pCnsvBuffer[idx].t120Hz;
    for (int32_t k = 1; k < ring.num_elem; ++k) {
      idx = idx + 1 >= ring.capacity ? 0 : idx + 1;
      if (g->pCnsvBuffer[idx].cnsv > best) {
        best = g->pCnsvBuffer[idx].cnsv;
        bestTime = g->pCnsvBuffer[idx].t120Hz;
      }
    }
    lt.ns = best < 0 ? 0 : static_cast<uint16_t>(best);
    lt.time_in_120Hz = bestTime;
    changed = true;
  } else if (v >= lt.ns) {
    lt.ns = v;
    lt.time_in_120Hz = now;
    changed = true;
  }
  lt.bReliable = wasFull && oldest_is_recent(g, now) ? 1 : 0;
  return changed;
}

// The tests run from the highest level down and are strict, so the thresholds need to descend from
// ultra to low. With 100, 60, 30 and 10, an estimate of 60 is medium and 61 is high.
void update_noise_category(env_gov_type* g) {
  const uint16_t ns = g->curLtNoiseEstFromCnsl.ns;
  kora_charger_noise_level_type c = KORA_CHARGER_NOISE_LEVEL_CLEAN;
  if (ns > g->ultraNoiseThreshold)
    c = KORA_CHARGER_NOISE_LEVEL_ULTRA;
  else if (ns > g->highNoiseThreshold)
    c = KORA_CHARGER_NOISE_LEVEL_HIGH;
  else if (ns > g->mediumNoiseThreshold)
    c = KORA_CHARGER_NOISE_LEVEL_MEDIUM;
  else if (ns > g->lowNoiseThreshold)
    c = KORA_CHARGER_NOISE_LEVEL_LOW;
  g->curNoiseCat = c;
}

void update_lt_estimate(env_gov_type* g, uint16_t v, int16_t frameMaxAbsVal, uint32_t now,
                        const env_afe_setting_type* setting) {
  // Without a setting the samples are filed under the marker index, which is also what create
  // stores, so calls that pass no setting share one history.
  const AfeHalOpPtIndexType p = setting != nullptr ? setting->opPtIndex : kNoOpPt;
  if (UpdateCurOpPtLtNoiseStrength(g, v, frameMaxAbsVal, now, p)) update_noise_category(g);
}

// The input is widened to 32 bits before negation, so -32768 gives 32768, which fits the unsigned
// result.
uint16_t abs16(int32_t v) { return static_cast<uint16_t>(v < 0 ? -v : v); }

}  // namespace

// ---- lifecycle ----

int env_gov_create(env_handle_type* pHandle, const kora_config_type* config) {
  if (pHandle == nullptr || config == nullptr) return -1;
  *pHandle = nullptr;
  const afe_hal_power_mode_capability& pm = active_mode(config);
  // The probe list must hold one class of either noise mode, so it takes the larger class size.
  // Modes without classes are left out, as their point count has no meaning.
  uint32_t perClass = pm.noise_mode[0].num_of_classes > 0 ? pm.noise_mode[0].num_of_op_pts_per_class : 0u;
  if (pm.noise_mode[1].num_of_classes > 0 && pm.noise_mode[1].num_of_op_pts_per_class > perClass)
    perClass = pm.noise_mode[1].num_of_op_pts_per_class;
  if (perClass == 0 || perClass > MAX_NUM_AFE_OP_PT_PER_CLASS) {
    TOUCH_LOG(3, "ERROR - maxNumPtsPerClass %d <= 0 or > MAX_NUM_AFE_OP_PT_PER_CLASS\n", static_cast<int>(perClass));
    return -1;
  }

  void* pState = nullptr;
  void* pRing = nullptr;
  void* pProbes = nullptr;
  // State, ring and probe list share one allocation. env_gov_destroy frees only the handle, so the
  // state has to stay the first entry.
  ConsecutiveMemoryBlocksAllocInfo blocks[3] = {
      {&pState, sizeof(env_gov_type)},
      {&pRing, sizeof(cnsv_buff_elem) * ENV_GOV_CNSV_BUFFER_SIZE},
      {&pProbes, sizeof(AfeHalOpPtIndexType) * perClass},
  };
  void* block = AllocConsecutiveMemoryBlock(blocks, 3);
  if (block == nullptr || pState == nullptr) {
    TOUCH_LOG(3, "ERROR Failed to alloc memeory for env_gov\n");
    return -1;
  }
  // Every member starts defined, whatever create, reset or the machine set later.
  std::memset(block, 0, blocks[0].numBlockBytes + blocks[1].numBlockBytes + blocks[2].numBlockBytes);

  env_gov_type* g = static_cast<env_gov_type*>(pState);
  g->pCnsvBuffer = static_cast<cnsv_buff_elem*>(pRing);
  g->pProbedOpPtList = static_cast<AfeHalOpPtIndexType*>(pProbes);
  g->probeListCapacity = static_cast<uint16_t>(perClass);
  g->curLtNoiseEstFromCnsl.ns = 0;
  g->curLtNoiseEstFromCnsl.bReliable = 0;
  g->curLtNoiseEstFromCnsl.numFramesUsedForEst = 0;
  g->curLtNoiseEstFromCnsl.time_in_120Hz = 0;
  // The marker differs from any real index, so the first frame that carries a setting starts a
  // fresh estimate.
  g->curLtNoiseEstFromCnsl.afe_opi = kNoOpPt;
  CircularBufferDescriptorInit(&g->cbdCnsv, ENV_GOV_CNSV_BUFFER_SIZE);
  g->curNoiseCat = KORA_CHARGER_NOISE_LEVEL_CLEAN;
  g->state = ENVGOV_STABLE;
  g->opPtForRefNoiseEst = kNoOpPt;
  *pHandle = g;
  return 0;
}

// Tests a configuration against this handle without changing either. A class larger than the probe
// list sized at create is refused, so such a layout needs a new handle.
int env_gov_check(env_handle_type g, const kora_config_type* config) {
  if (g == nullptr || config == nullptr) return -1;
  const afe_hal_power_mode_capability& pm = active_mode(config);
  if (pm.noise_mode[0].num_of_classes == 0) {
    TOUCH_LOG(4, "Number of noise modes in ACTIVE mode is configured to be zero!");
    return -1;
  }
  // Candidates and the default point must be operating points that exist,
  // within the probe list sized at create.
  for (int m = 0; m < AFE_HAL_NUM_NOISE_MODES; ++m) {
    const afe_hal_noise_mode_capability& nm = pm.noise_mode[m];
    if (nm.num_of_classes > 0 &&
        (nm.num_of_op_pts_per_class == 0 || nm.num_of_op_pts_per_class > g->probeListCapacity)) {
      TOUCH_LOG(3, "env_gov_reset: noise mode %d has %u points per class, outside 1 to %u", m,
                static_cast<unsigned>(nm.num_of_op_pts_per_class), static_cast<unsigned>(g->probeListCapacity));
      return -1;
    }
  }
  const uint32_t pointsMode0 =
      static_cast<uint32_t>(pm.noise_mode[0].num_of_classes) * pm.noise_mode[0].num_of_op_pts_per_class;
  const uint32_t pointsMode1 =
      static_cast<uint32_t>(pm.noise_mode[1].num_of_classes) * pm.noise_mode[1].num_of_op_pts_per_class;
  // Indexes run through mode 0 and then mode 1. At most 65534 points are accepted, which makes
  // 65533 the highest index and keeps the marker value free.
  if (pointsMode0 + pointsMode1 >= kNoOpPt) {
    TOUCH_LOG(3, "env_gov_reset: %u operating points do not fit a 16-bit index",
              static_cast<unsigned>(pointsMode0 + pointsMode1));
    return -1;
  }
  // Classes count from zero, so a mode 0 with 2 classes accepts default class 0 or 1.
  if (config->envGov.defaultAfeOpPtClass >= pm.noise_mode[0].num_of_classes) {
    TOUCH_LOG(3, "env_gov_reset: defaultAfeOpPtClass %u outside the %u classes of noise mode 0",
              static_cast<unsigned>(config->envGov.defaultAfeOpPtClass),
              static_cast<unsigned>(pm.noise_mode[0].num_of_classes));
    return -1;
  }
  return 0;
}

int env_gov_reset(env_handle_type g, const kora_config_type* config) {
  // A refused layout changes nothing: the checks come before any setting.
  if (env_gov_check(g, config) != 0) return -1;
  const env_config_type& c = config->envGov;
  g->numRxLine = config->lcd.numRxLine;
  g->numBackgroundScanLine = config->lcd.numBackgroundScanLine;
  // Flags are reduced to 0 or 1 because env_gov_enable compares the stored value directly with its
  // own normalised one.
  g->enabled = c.enabled != 0 ? 1 : 0;
  g->AutoSwitchToDefaultOpPt_enabled = c.AutoSwitchToDefaultOpPt_enabled != 0 ? 1 : 0;
  g->wait_until_no_touch_enable = c.wait_until_no_touch_enable != 0 ? 1 : 0;
  g->defaultAfeOpPtClass = c.defaultAfeOpPtClass;
  g->noiseThreshSwitchNoiseMode = c.noiseThreshSwitchNoiseMode;
  g->noiseThreshTriggerFreqSearch = c.noiseThreshTriggerFreqSearch;
  g->threshSwitchToLowerOpPtClass = c.threshSwitchToLowerOpPtClass;
  g->threshSwitchToDefaultOpPt = c.threshSwitchToDefaultOpPt;
  g->touchThresh = config->touchDetection.fingerDetectionThreshold;
  g->noTouchThresh = clamp_i32(c.noTouchThresh);
  g->noTouchBaselineScoreThresh = c.noTouchBaselineScoreThresh;
  g->earlyFreqSearchEndThresh = c.earlyFreqSearchEndThresh;
  g->immediateOpChangeNoiseThresh = c.immediateOpChangeNoiseThresh;
  g->significantNoiseChangePercent = c.significantNoiseChangePercent;
  g->minSignificantNoiseChangeThresh = c.minSignificantNoiseChangeThresh;
  g->ultraNoiseThreshold = config->noiseRobustness.noiseLevelUltraThreshold;
  g->highNoiseThreshold = config->noiseRobustness.noiseLevelHighThreshold;
  g->mediumNoiseThreshold = config->noiseRobustness.noiseLevelMediumThreshold;
  g->lowNoiseThreshold = config->noiseRobustness.noiseLevelLowThreshold;

  const afe_hal_power_mode_capability& pm = active_mode(config);
  const uint32_t pointsMode0 =
      static_cast<uint32_t>(pm.noise_mode[0].num_of_classes) * pm.noise_mode[0].num_of_op_pts_per_class;
  g->numActiveNoiseModes = pm.noise_mode[1].num_of_classes > 0 ? 2 : 1;
  g->activePowerModeSpec = pm;
  // Mode 1 starts where mode 0 ends: 3 classes of 4 points put it at index 12, and default class 1
  // puts the default point at index 4.
  g->numOpPtsInFirstNoiseMode = static_cast<uint16_t>(pointsMode0);
  g->defaultAfeOpPt = static_cast<uint16_t>(pm.noise_mode[0].num_of_op_pts_per_class * c.defaultAfeOpPtClass);

  // Converts milliseconds to 120 Hz ticks, rounding down: 1000 ms gives 120 and 5 ms gives 0. The
  // product is 64 bits wide so that it cannot overflow, and a negative limit becomes no gap.
  const int64_t gap = static_cast<int64_t>(c.freqSearchRecurLimitMs) * 120 / 1000;
  g->minGapBetweenFreqSearch = gap > 0 ? static_cast<uint32_t>(gap) : 0u;

  // Abandons any search or wait in progress. The long-term noise ring and its estimate are kept.
  set_state(g, ENVGOV_STABLE);
  g->fDropFrame = 0;
  return 0;
}

// Clears the caller's handle, so a repeated call finds null and returns 0 without freeing again.
int env_gov_destroy(env_handle_type* pHandle) {
  if (pHandle == nullptr || *pHandle == nullptr) return 0;
  MM_FREE(*pHandle);
  *pHandle = nullptr;
  return 0;
}

int env_gov_enable(env_handle_type g, Bool e, const char** msg) {
  if (g == nullptr) return -1;
  const Bool want = e != 0 ? 1 : 0;
  // Asking for the value already set succeeds even in the middle of a search. A real change is
  // accepted only in the stable state, since the other states are still waiting for a requested
  // setting.
  if (g->enabled == want) return 0;
  if (g->state != ENVGOV_STABLE) {
    if (msg != nullptr) *msg = kMsgEnableRefused;
    return -1;
  }
  g->enabled = want;
  set_state(g, ENVGOV_STABLE);
  g->fDropFrame = 0;
  return 0;
}

int env_gov_force_freq_search(env_handle_type g, const char** msg) {
  if (g == nullptr) return -1;
  if (!g->enabled) {
    if (msg != nullptr) *msg = kMsgForceRefused;
    return -1;
  }
  // This may be called in any state, including mid-search, so the last point seen in a hybrid
  // frame is saved as the one to return to. The search itself begins with the next env_gov_process
  // call.
  g->bForcedFromOpPtValid = g->bLastHybridOpPtValid;
  g->forcedFromOpPt = g->lastHybridOpPt;
  set_state(g, FORCE_FREQ_SEARCH);
  return 0;
}

int env_gov_process(env_handle_type g, const env_process_input_type* in, env_process_output_type* out) {
  if (g == nullptr || in == nullptr || out == nullptr) return 0;
  // The defaults mean no drop and no change, and the handlers overwrite them as needed. Without a
  // change, the requested point and scan mode keep whatever the caller had in the record, so read
  // them only when a change is indicated.
  out->fRequestDropFrame = 0;
  out->afeSettingChangeInd = AFE_SETTING_NO_CHANGE;
  out->requestedAfeSetting.powerMode = in->currentAfeSetting.powerMode;
  // Recorded before the handlers run, so a later forced search knows the last point used for
  // hybrid scanning in whatever state it arrives.
  if (in->algoNoiseInfo.frameType == ENV_FRAME_TYPE_HYBRID) {
    g->lastHybridOpPt = in->currentAfeSetting.opPtIndex;
    g->bLastHybridOpPtValid = 1;
  }
  switch (g->state) {
    case ENVGOV_STABLE: process_stable(g, in, out); break;
    case FREQ_SEARCH: process_freq_search(g, in, out); break;
    case WAIT_UNTIL_NO_TOUCH: process_wait_until_no_touch(g, in, out); break;
    case SWITCH_TO_SELECTED_OP_PT_HYBRID: process_switch(g, in, out); break;
    case FORCE_FREQ_SEARCH: process_force(g, in, out); break;
    case PROBE_DEFAULT_OP_PT: process_probe_default(g, in, out); break;
    default: break;
  }
  return 0;
}

// Returns the largest deviation of any sample from the mean of its own column, which removes the
// constant offset of each receive line. A column of 10, 12 and 17 has mean 13 and deviations 3, 1
// and 4, so it contributes 4. Null or empty frames give 0.
uint32_t env_gov_process_noise_sensing_frame(const kora_charger_noise_info_internal_type* info) {
  if (info == nullptr) return 0;
  const int rows = info->numTxLineNoiseSensing;
  const int cols = info->numRxLineNoiseSensing;
  if (rows < 1 || cols < 1 || info->rawData == nullptr) {
    TOUCH_LOG(3, "env_gov_process_noise_sensing_frame: frame of %d rows x %d columns refused", rows, cols);
    return 0;
  }
  const kora_raw_data_type* d = info->rawData;
  uint32_t strength = 0;
  for (int c = 0; c < cols; ++c) {
    int64_t sum = 0;
    for (int r = 0; r < rows; ++r) sum += d[static_cast<size_t>(r) * cols + c];
    const int32_t mean = static_cast<int32_t>(sum / rows);
    for (int r = 0; r < rows; ++r) {
      const int32_t diff = static_cast<int16_t>(static_cast<uint16_t>(d[static_cast<size_t>(r) * cols + c] - mean));
      const uint32_t dev = abs16(diff);
      if (dev > strength) strength = dev;
    }
  }
  return strength;
}

// Subtracts each background row's median in place, so the caller's buffer changes, and returns the
// largest remaining magnitude. A row of 5, 7 and 30 with median 7 becomes -2, 0 and 23, giving 23.
// If the rows are null or their length is out of range, 0 is returned and still enters the
// long-term estimate.
uint16_t UpdateNoiseEstFromCnsl(env_gov_type* gov, kora_raw_data_type* bgRows, int16_t frameMaxAbsVal,
                                int /*idxMaxAbsVal*/, uint32_t timeIn120Hz, const env_afe_setting_type* setting) {
  if (gov == nullptr) return 0;
  uint16_t v = 0;
  const int rx = gov->numRxLine;
  if (bgRows != nullptr && rx >= 1 && rx <= IMAGE_OPS_MAX_WORK_SAMPLES) {
    for (int r = 0; r < gov->numBackgroundScanLine; ++r) {
      s16* row = bgRows + static_cast<size_t>(r) * rx;
      const int32_t median = median_kth_select(row, static_cast<u16>(rx));
      for (int i = 0; i < rx; ++i) {
        row[i] = static_cast<int16_t>(static_cast<uint16_t>(row[i] - median));
        const uint16_t a = abs16(row[i]);
        if (a > v) v = a;
      }
    }
  }
  update_lt_estimate(gov, v, frameMaxAbsVal, timeIn120Hz, setting);
  return v;
}

// Does the same from noise values already reduced to one per background line, leaving them
// unchanged. The first element is read whatever the line count, so the array needs at least one.
// Use one of the two functions per frame, since each call with a touch adds a sample to the ring.
uint16_t UpdateNoiseEstFromStNoiseStrength(env_gov_type* gov, const int16_t* lineNoise, int16_t frameMaxAbsVal,
                                           uint32_t timeIn120Hz, const env_afe_setting_type* setting) {
  if (gov == nullptr || lineNoise == nullptr) return 0;
  uint16_t v = abs16(lineNoise[0]);
  for (int i = 1; i < gov->numBackgroundScanLine; ++i) {
    const uint16_t a = abs16(lineNoise[i]);
    if (a > v) v = a;
  }
  update_lt_estimate(gov, v, frameMaxAbsVal, timeIn120Hz, setting);
  return v;
}
