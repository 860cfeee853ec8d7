// Signal conditioning and baseline management of each mutual frame.
#include "kora_signal_conditioning.h"

#include <cstring>
#include <utility>

#include "env_gov.h"
#include "kora_baseline_update.h"
#include "kora_image_ops.h"
#include "kora_legacy.h"
#include "kora_line_offset.h"
#include "kora_normalization.h"
#include "kora_palm.h"
#include "kora_panel_profile.h"
#include "kora_sat.h"
#include "kora_temporal_noise.h"
#include "kora_visualization.h"
#include "kora_water_detection.h"
#include "kora_water_rejection.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Sizes the buffers were allocated with (samples).
uint32_t s_hybrid = 0;  // (Tx + Bg) x Rx
// These sizes are set together in signal_conditioning_modules_init and zeroed in destroy. Each
// frame, signal_conditioning compares them with the geometry in tr before any buffer is indexed.
uint32_t s_mutual = 0;  // Tx x Rx
uint32_t s_tx = 0;
uint32_t s_rx = 0;

// A handle without a link is reported once.
bool s_unlinked_logged = false;

// Passed by address when the link carries no screen map, so the self-cap extraction receives a
// non-null pointer either way.
const KORA_SCREEN s_no_screen = {};

// Returns n zeroed samples, or null when the allocation fails. Callers don't test each result;
// init checks all the pointers together.
int16_t* alloc16(uint32_t n) {
  void* p = MM_MALLOC(n * sizeof(int16_t));
  if (p != nullptr) std::memset(p, 0, n * sizeof(int16_t));
  return static_cast<int16_t*>(p);
}

// Takes the pointer by reference so that the global itself becomes null. That makes destroy
// repeatable and lets it clean up after an init that got only some of its buffers.
template <typename T>
void release(T*& p) {
  if (p != nullptr) MM_FREE(p);
  p = nullptr;
}

// Region of the raw buffer, or null when absent or empty; *size in bytes.
int16_t* region(const kora_input_type* in, const AfeOffsetSizeType& r, uint16_t* size) {
  uint32_t bytes = 0;
  int16_t* p = kora_raw_region(in->rawData, r, &bytes);
  *size = static_cast<uint16_t>(bytes);
  return p;
}

// Forwards to the visualization module and returns its result. subtract_baseline uses that result
// to decide whether the extra score images are worth making; the other callers ignore it.
int stage(kora_handle_type h, const int16_t* img, const int16_t* tx, const int16_t* rx, const int16_t* button,
          const signal_conditioning_output_type* out, kora_visualization_id_type id) {
  return kora_visualization_module_set_visualization_stage(h, img, tx, rx, button, out, id);
}

// The greatest of n samples, 0 for none; the least is not wanted here.
int16_t max_of(const int16_t* img, uint16_t n) {
  if (n == 0) return 0;
  // Seeded from the first sample rather than from 0, so an all-negative image gives its true
  // maximum: {-5, -2} gives -2.
  int16_t mx = img[0];
#pragma omp simd reduction(max : mx)
  for (uint32_t i = 1; i < n; ++i) mx = img[i] > mx ? img[i] : mx;
  return mx;
}

// Whether this frame's output image has been written whole; until then it
// counts as cleared (see signal_conditioning step 2).
bool s_output_written = false;

// Copies the mutual samples only, without the background rows. When the output is the working
// image itself there is nothing to copy, and memcpy must not be given overlapping ranges.
void copy_out(signal_conditioning_output_type* out) {
  if (out->output_image != nullptr && out->output_image != image) {
    std::memcpy(out->output_image, image, static_cast<size_t>(tr.PixelNum) * sizeof(int16_t));
    s_output_written = true;
  }
}

// ---- subtract_baseline ----

void subtract_baseline(kora_handle_type handle, bool scoreNeeded, const kora_config_type* config) {
  // Turns the raw samples in image into deltas in place. The raw copy and the score must come
  // first, because step 3 overwrites the raw values they are made from.
  const kora_config_baseline_process_type& bp = config->baselineProcess;
  const uint16_t n = tr.PixelNNoiseNum;
  const uint16_t f = tr.Count_Frame_Ready_Int;
  // 1. Raw copy at twice the raw scale.
  if (static_cast<int32_t>(tr.FrameAfterBaselineReset) < static_cast<int32_t>(bp.updateInitialRapidFrameCount) - 16 ||
      kora_frame_tick(f, bp.updateFrameCount) || kora_frame_tick(f, bp.recoveryFrameCount))
    image_shift(raw_image, image, n, 1, 1, 0);
  // 2. Score of the frame.
  if (scoreNeeded || kora_frame_tick(f, bp.recoveryFrameCount)) {
    // On a recovery tick step 1 has just refreshed raw_image, so this scores the current frame as
    // if it were a baseline. It uses the same thresholds as the score of the real baseline, which
    // is what makes the two comparable in the recovery checks. A lower score is the better one.
    tr.Curr_Baseline_Score = ScoreBaseline(raw_image, scratch, scratch2, tr.Row, tr.Col, bp.scorePositiveThreshold,
                                           bp.scoreNegativeThreshold, handle, curr_score_region);
    stage(handle, scratch2, nullptr, nullptr, nullptr, nullptr, KORA_VISUALIZATION_ID_2D_DIFF_FOR_BASELINE);
  } else if (stage(handle, nullptr, nullptr, nullptr, nullptr, nullptr, KORA_VISUALIZATION_ID_2D_DIFF_FOR_BASELINE) >
                 0 &&
             kora_visualization_module_stage_wanted(handle, KORA_VISUALIZATION_ID_2D_DIFF_FOR_BASELINE)) {
    // The score's images feed only this stage (touch detection rewrites
    // scratch before anything reads it), so they are made only for it.
    (void)ScoreBaseline(image, scratch, scratch2, tr.Row, tr.Col, bp.scorePositiveThreshold, bp.scoreNegativeThreshold,
                        handle, nullptr);
    // The image scored here is at single scale, while the branch above scores raw_image at twice
    // the scale. The shift doubles the result so that both branches show the same scale.
    image_shift(scratch, scratch2, tr.PixelNum, 1, 1, 0);
    stage(handle, scratch, nullptr, nullptr, nullptr, nullptr, KORA_VISUALIZATION_ID_2D_DIFF_FOR_BASELINE);
  }
  // 3. Delta, background rows included.
#pragma omp simd
  for (uint32_t i = 0; i < n; ++i) image[i] = wrap16(static_cast<int32_t>(image[i]) - baseline[i] / 2);
}

// ---- panel_data_process ----

// Drops the frame.
inline void drop(signal_conditioning_output_type* out) { out->drop_frame = 1; }

// Resets the baseline and drops the frame.
inline void reset_and_drop(signal_conditioning_output_type* out) {
  // Set_Baseline zeroes FrameAfterBaselineReset and signal_conditioning raises it to 1 on the next
  // frame, which is how the first-frame branch of panel_data_process comes to run after a reset.
  Set_Baseline();
  drop(out);
}

// Works on the filtered delta image. Every early return marks the frame as dropped, and apart from
// the temporal filter's return these leave the output image unwritten for signal_conditioning to
// clear. The order matters: thresholds come before touch detection, the noise category before the
// filter and recovery checks, and the water state before palm rejection.
void panel_data_process(kora_handle_type handle, const kora_input_type* input, signal_conditioning_output_type* out,
                        kora_config_type* config) {
  const signal_conditioning_links_type* links = signal_conditioning_links(handle);
  env_gov_type* gov = links != nullptr ? links->envGov : nullptr;
  const kora_config_baseline_process_type& bp = config->baselineProcess;
  const uint16_t p = tr.PixelNum;

  // 1. First frame after a capture or reset.
  if (tr.FrameAfterBaselineReset == 1) {
    // The baseline has just been replaced, so its total and region scores are computed again
    // before later recovery checks compare against them.
    tr.Baseline_Score = ScoreBaseline(baseline, scratch, scratch2, tr.Row, tr.Col, bp.scorePositiveThreshold,
                                      bp.scoreNegativeThreshold, handle, baseline_score_region);
    // Baseline_Score_Min keeps the lowest score seen: with a minimum of 500, a new baseline
    // scoring 420 lowers it to 420. A baseline taken by a score reset is left out; its flag bit is
    // still set here because the flags are cleared only at a recovery check.
    if (tr.Baseline_Score < tr.Baseline_Score_Min && (tr.baseline_reset_flag & KORA_BASELINE_RESET_SCORE) == 0)
      tr.Baseline_Score_Min = tr.Baseline_Score;
    if (config->debounce.dropFramesAfterIdle != 0) {
      drop(out);
      return;
    }
  }

  // 2. Temperature shock detection.
  const kora_config_temp_shock_type& ts = config->tempshock;
  // Noise_Category is still the previous frame's value here, since step 5 updates it later.
  // Curr_Baseline_Score is likewise the latest score taken, which may come from an earlier frame.
  if (ts.TempShockEnabled && tr.Baseline_Mode != FIXED_BASELINE && tr.Noise_Category <= 1 &&
      tr.Curr_Baseline_Score < 3000)
    TemperatureShockProcess_v2(static_cast<uint8_t>(ts.TempShock_TP_Debounce & 0xFFu), ts.TempShock_Det_Thd,
                               ts.TempShock_Det_Cnt, ts.TempShock_Finger_Thd, ts.TempShock_Palm_Thd,
                               ts.TempShock_Cnt_Thd);

  // 3.
  suppress_edge_noise(image, tr.Row, tr.Col);
  kora_visualization_module_set_delta_frame(handle, image);
  operating_mode(config);

  // 4. Baseline update.
  if (tr.Temp_shock_happened) {
    // The flag is cleared once it has selected this update, so a detected shock takes this path
    // for one frame and the next frame returns to the normal update.
    update_baseline_TempShock(image, out, config);
    tr.Temp_shock_happened = 0;
  } else {
    update_baseline(image, out, config);
  }

  // 5. Noise from the background rows.
  {
    // The magnitudes are taken in 32 bits because -32768 has no positive 16-bit counterpart. With
    // max 300 and min -32768, frameMax is 32768, the index is posMin, and the value handed to the
    // governor is clamped to 32767. Equal magnitudes also select posMin.
    const int32_t amax = out->max < 0 ? -static_cast<int32_t>(out->max) : out->max;
    const int32_t amin = out->min < 0 ? -static_cast<int32_t>(out->min) : out->min;
    const int32_t frameMax = amax > amin ? amax : amin;
    const int idx = amax > amin ? out->posMax : out->posMin;
    // The governor reads its own line counts: hand it the rows only when the
    // frame has them.
    kora_raw_data_type* bg = nullptr;
    // The background rows follow the PixelNum mutual samples directly, so they start at image + p.
    // A governor set up for a different line length or for more rows would read the wrong samples
    // or run past the buffer, so bg stays null for it.
    if (gov != nullptr && gov->numRxLine == static_cast<int>(tr.Col) && gov->numBackgroundScanLine >= 0 &&
        gov->numBackgroundScanLine <= static_cast<int>(tr.numBackgroundScanLine))
      bg = image + p;
    const uint32_t t = (links != nullptr && links->T != nullptr) ? *links->T : 0u;
    tr.stNoiseEstFromBscan = UpdateNoiseEstFromCnsl(
        gov, bg, static_cast<int16_t>(frameMax > INT16_MAX ? INT16_MAX : frameMax), idx, t, &input->currAfeSetting);
    // Without a governor the category is 0. The value drives the temporal filter below, gates the
    // recovery checks and palm rejection in this frame, and gates temperature shock detection in
    // the next one.
    const uint8_t cat = gov != nullptr ? static_cast<uint8_t>(gov->curNoiseCat) : 0u;
    tr.Noise_Category = static_cast<int8_t>(cat);
    out->charger_noise_severity = cat;
  }

  // 6.
  touch_detect();

  // 7. Temporal noise filter over the panel and the first background row.
  if (temporal_filter_noise(image, static_cast<int>(p) + tr.Col, static_cast<uint8_t>(out->charger_noise_severity),
                            config) != 0) {
    // The image is delivered as it stands even though the frame is dropped. copy_out also marks
    // the output as written, so signal_conditioning doesn't clear it afterwards.
    copy_out(out);
    drop(out);
    return;
  }

  // 8.
  stage(handle, image, nullptr, nullptr, nullptr, nullptr, KORA_VISUALIZATION_ID_AFTER_CHARGER_NOISE_FILTER);

  // 9.
  if (tr.Temp_shock_counter >= 30001) {
    tr.Temp_shock_happened = 0;
    tr.Temp_shock_counter = 0;
  }

  // 10. Recovery checks.
  if (kora_frame_tick(tr.Count_Frame_Ready_Int, bp.recoveryFrameCount) && tr.Noise_Category < bp.recoveryNoiseLevel &&
      tr.Temp_shock_happened == 0 && tr.Baseline_Mode != FIXED_BASELINE) {
    // 10.1
    const Bool rect = ifRectangular(image, bp.rectangularConfig);
    // Flags from earlier resets last until this point. After it, the bits tell which resets have
    // happened since the latest recovery check.
    tr.baseline_reset_flag = 0;
    // Scored again at each check because the baseline update may have moved the baseline since the
    // last score.
    tr.Baseline_Score = ScoreBaseline(baseline, scratch, scratch2, tr.Row, tr.Col, bp.scorePositiveThreshold,
                                      bp.scoreNegativeThreshold, handle, baseline_score_region);
    // 10.2
    if (bp.enableRegionBasedScoring) {
      // A negative reset_counter means that no reset is pending. A reset decision arms it with
      // badScoreResetDelay, and each check then takes one off, including the check that armed it.
      // With a delay of 3 it goes to 2, 1 and 0, so the reset comes at the third check; a delay of
      // 0 or 1 resets at once. A later decision against a reset doesn't stop the countdown here.
      const Bool decision = baseline_score_regions_reset_decision(
          image, config, curr_score_region, baseline_score_region, rect,
          static_cast<int16_t>(baseline_negative_control()), tr.Row, tr.Col, tr.Baseline_Score);
      if (decision && reset_counter < 0) reset_counter = bp.badScoreResetDelay;
      if (reset_counter > 0) --reset_counter;
    }
    // 10.3
    if (static_cast<uint32_t>(tr.Baseline_Score) >
            static_cast<uint32_t>(tr.Curr_Baseline_Score) + bp.recoveryBadScoreThreshold &&
        baseline_negative_control() != 0) {
      // Counts consecutive checks in which the baseline scores clearly worse than the frame. With
      // a frame score of 900 and a threshold of 200, the baseline must score above 1100. The count
      // stops at its maximum instead of wrapping to 0, which would lose the evidence.
      if (tr.currBaselineScoreCount < UINT16_MAX) ++tr.currBaselineScoreCount;
    } else {
      // One check without the evidence starts the count again. The reset needs more than the
      // configured count, so a setting of 3 fires at the fourth check in a row.
      tr.currBaselineScoreCount = 0;
    }
    // 10.4 Score reset.
    if (tr.currBaselineScoreCount > bp.currBaselineScoreResetDebounceCount || reset_counter == 0) {
      // A countdown that has reached 0 goes back to -1, the idle state. Left at 0 it would trigger
      // another reset at the next recovery check.
      reset_counter = reset_counter > 0 ? reset_counter - 1 : -1;
      tr.currBaselineScoreCount = 0;
      tr.baseline_reset_flag |= KORA_BASELINE_RESET_SCORE;
      reset_and_drop(out);
      return;
    }
    // 10.5 Abnormal image.
    const int32_t d = static_cast<int32_t>(tr.Baseline_Score) - tr.Curr_Baseline_Score;
    // Too many samples beyond either threshold make the image abnormal, as does bit 0 of
    // BaselineControlFlag. This alone doesn't reset anything; the conditions below must hold as
    // well.
    const bool abnormal = PixelCountAboveThd(image, p, bp.abnormalPositiveThreshold) > bp.abnormalPositivePixelCnt ||
                          PixelCountBelowThd(image, p, bp.abnormalNegativeThreshold) > bp.abnormalNegativePixelCnt ||
                          (tr.BaselineControlFlag & 1u) != 0;
    // A palm is smooth, so its frame scores like the baseline and reads as a
    // baseline artefact; a reset under it would make the palm the baseline
    // and its moving edge a finger. No abnormal reset while a palm event runs.
    const bool palm = tr.palm_state == POTENTIAL_EVENT || tr.palm_state == EVENT || tr.palm_state == POST_EVENT;
    // The two scores must lie within the tolerance window of each other, no rectangular pattern
    // may be present, and the current frame must score close to the best baseline: with a minimum
    // of 400 it has to be below 450. This keeps a poor frame from becoming the baseline. Any check
    // that fails one of these clears the count.
    if (abnormal && !palm && d >= bp.scoreNegativeTolerance && d <= bp.scorePositiveTolerance && !rect &&
        static_cast<int32_t>(tr.Curr_Baseline_Score) < static_cast<int32_t>(tr.Baseline_Score_Min) + 50) {
      if (tr.abnormalBaselineScoreCount < UINT16_MAX) ++tr.abnormalBaselineScoreCount;
      if (tr.abnormalBaselineScoreCount > bp.abnormalBaselineScoreResetDebounceCount) {
        tr.abnormalBaselineScoreCount = 0;
        tr.baseline_reset_flag |= KORA_BASELINE_RESET_ABNORMAL;
        TOUCH_LOG(2, "Baseline reset: ABNORMAL: %d, %d\n", tr.Curr_Baseline_Score, tr.Baseline_Score);
        reset_and_drop(out);
        return;
      }
    } else {
      tr.abnormalBaselineScoreCount = 0;
    }
    // 10.6 ESD: the whole panel shifted up.
    int16_t mx = 0;
    int16_t mn = 0;
    Find_MAX_MIN(image, p, &mx, &mn);
    // The minimum exceeds the limit only if every mutual sample does. A touch that covers part of
    // the panel leaves other samples low: with a limit of 100, a single sample at 100 is enough to
    // prevent this reset.
    if (static_cast<int32_t>(mn) > static_cast<int32_t>(bp.recoveryESDMinimum)) {
      // The old minimum belongs to the panel before the shift. Going back to the initial score
      // lets the first frame after the reset set a new one, since the ESD bit, unlike the score
      // bit, doesn't block that.
      tr.Baseline_Score_Min = bp.initialScore;
      tr.baseline_reset_flag |= KORA_BASELINE_RESET_ESD;
      TOUCH_LOG(2, "Baseline reset: ESD_TABLE: %d, %d\n", tr.Curr_Baseline_Score, tr.Baseline_Score);
      reset_and_drop(out);
      return;
    }
  }

  // 11. Stuck baseline.
  if (check_stuck_baseline(image, config) != 0) {
    // This check runs on every frame, not only on recovery ticks, so its bit may join bits that
    // are still set: a score reset (1) followed by this one (8) reads 9, and the score bit still
    // keeps Baseline_Score_Min from being lowered.
    tr.baseline_reset_flag |= KORA_BASELINE_RESET_STUCK;
    TOUCH_LOG(2, "Baseline reset: BASELINE_RESET_EDGE: %d, %d\n", tr.baseline_reset_flag, tr.Baseline_Score);
    reset_and_drop(out);
    return;
  }

  // 12.
  tr.Sensitivity_level = 0;
  // The governor's drop request is honoured only after the baseline update and the recovery
  // checks, so the baseline is still maintained during dropped frames.
  if (gov != nullptr && gov->fDropFrame) {
    drop(out);
    return;
  }

  // 13. Water.
  kora_water_detection_step(image, config);
  out->water_detected = tr.water_flag != NO_WATER ? 1 : 0;

  // 14. Finger/stylus mode.
  const kora_config_touch_detection_type& td = config->touchDetection;
  tr.Max_Peak = max_of(image, p);
  tr.Max_Pixel = static_cast<uint16_t>(tr.Max_Peak);
  if (tr.touch_mode == AUTO_MODE &&
      (static_cast<int32_t>(tr.Max_Pixel) > td.fingerThreshold || tr.Noise_Category >= 2)) {
    // Reloading the timeout here means the countdown in operating_mode expires only after a run of
    // frames without this condition. The thresholds were already chosen in step 3, so a change of
    // tf_mode reaches ThreshVal, pthd and nthd in the next frame.
    tf_mode = TF_MODE_FINGER;
    tr.tf_mode_counter = td.fingerTimeOut;
  }
  if (tf_mode >= TF_MODE_MAX) {
    TOUCH_LOG(3, "invalid TF mode(%d)!!", static_cast<int>(tf_mode));
    tf_mode = TF_MODE_FINGER;
    tr.tf_mode_counter = td.fingerTimeOut;
  }

  // 15., 16.
  tr.Sensitivity_level = 0;
  if (tr.TouchdetectFlag == 1) {
    // When noise or water makes this step be skipped, palm_state is left as it was.
    if (tr.Noise_Category <= 1 && config->areaRejection.enabled && tr.water_flag == NO_WATER) {
      const Bool ok = palm_rejection(image, config->areaRejection.palm.imageThreshold, config);
      // Set before the drop test so that a dropped frame still reports the palm. palm_state also
      // holds back the abnormal-image reset in the next recovery check.
      out->palm_detected = tr.palm_state != NO_EVENT ? 1 : 0;
      if (!ok) {
        drop(out);
        return;
      }
    }
    stage(handle, image, nullptr, nullptr, nullptr, nullptr, KORA_VISUALIZATION_ID_AFTER_PALM_REJECTION);
    // The geometry was checked against the buffers: the finger extraction
    // writes the whole output image.
    tr.nlen = static_cast<uint8_t>(Panel_data_process_G(handle, out, image, scratch, config));
    s_output_written = out->output_image != nullptr;
    return;
  }
  // With no sample above the threshold, any palm event is over. Clearing the control flag stops
  // its bit 0 from marking the image abnormal at the next recovery check.
  tr.palm_state = NO_EVENT;
  tr.BaselineControlFlag = 0;
  copy_out(out);
}

}  // namespace

// ---- buffers and profile ----

int signal_conditioning_modules_init(const kora_config_type* config) {
  // Releasing first makes a repeated init free the earlier buffers instead of leaking them, and
  // means that a rejected configuration leaves no buffers behind.
  signal_conditioning_modules_destroy();
  if (config == nullptr) {
    TOUCH_LOG(3, "signal_conditioning_modules_init: null configuration");
    return -1;
  }
  const kora_config_lcd_type& lcd = config->lcd;
  // The products below are formed in 64 bits, and only after each line count has passed its own
  // limit, so they cannot overflow.
  const int64_t tx = lcd.numTxLine;
  const int64_t rx = lcd.numRxLine;
  const int64_t bg = lcd.numBackgroundScanLine;
  // The line limits alone are not enough: 255 x 255 passes them but gives 65025 samples, above the
  // 32767 allowed for the hybrid frame. Background lines count towards that limit but not towards
  // KORA_MAX_PIXELS.
  if (tx < 1 || rx < 1 || bg < 0 || tx > KORA_SC_MAX_LINES || rx > KORA_SC_MAX_LINES || bg > KORA_SC_MAX_LINES ||
      tx * rx > KORA_MAX_PIXELS || (tx + bg) * rx > INT16_MAX) {
    TOUCH_LOG(3, "signal_conditioning_modules_init: panel %lld x %lld with %lld background lines does not fit",
              static_cast<long long>(tx), static_cast<long long>(rx), static_cast<long long>(bg));
    return -1;
  }
  s_tx = static_cast<uint32_t>(tx);
  s_rx = static_cast<uint32_t>(rx);
  s_mutual = s_tx * s_rx;
  s_hybrid = static_cast<uint32_t>((tx + bg) * rx);

  // State of the conditioning modules.
  kora_shared_state_reset();
  kora_water_detection_init();
  s_unlinked_logged = false;
  s_output_written = false;
  signal_conditioning_unlink();
  kora_temporal_noise_reset();
  kora_baseline_update_reset();
  kora_palm_module_init();
  kora_water_rejection_init();

  // 1. Buffers.
  image = alloc16(s_hybrid);
  // image, raw_image and baseline need room for the background rows, because the subtraction and
  // Set_Baseline run over the whole hybrid frame.
  raw_image = alloc16(s_hybrid);
  baseline = alloc16(s_hybrid);
  scratch = alloc16(s_hybrid);
  scratch2 = alloc16(s_hybrid);
  sc_working_buffer = alloc16(s_hybrid);
  tr.AvgImage = alloc16(s_hybrid);
  tr.Hist_Image_Part2 = alloc16(s_hybrid);
  selfcap_Tx_array = alloc16(s_tx);
  selfcap_Tx_baseline = alloc16(s_tx);
  selfcap_Tx_raw_array = alloc16(s_tx);
  tr.row_medians = alloc16(s_tx);
  selfcap_Rx_array = alloc16(s_rx);
  selfcap_Rx_baseline = alloc16(s_rx);
  selfcap_Rx_raw_array = alloc16(s_rx);
  tr.col_medians_0 = alloc16(s_rx);
  tr.col_medians_1 = alloc16(s_rx);
  tr.clipMap = alloc16(s_mutual);
  tr.blob_image_to_send = alloc16(s_mutual);
  // One byte per sample, so it is allocated directly instead of through alloc16.
  tr.Blob_Image = static_cast<int8_t*>(MM_MALLOC(s_mutual));
  if (tr.Blob_Image != nullptr) std::memset(tr.Blob_Image, 0, s_mutual);

  // All allocations are tried before this single test. On failure destroy frees those that
  // succeeded, so the buffers either all exist or are all null, and signal_conditioning needs to
  // test only image.
  const bool ok = image && raw_image && baseline && scratch && scratch2 && sc_working_buffer && tr.AvgImage &&
                  tr.Hist_Image_Part2 && selfcap_Tx_array && selfcap_Tx_baseline && selfcap_Tx_raw_array &&
                  tr.row_medians && selfcap_Rx_array && selfcap_Rx_baseline && selfcap_Rx_raw_array &&
                  tr.col_medians_0 && tr.col_medians_1 && tr.clipMap && tr.blob_image_to_send && tr.Blob_Image;
  if (!ok) {
    TOUCH_LOG(3, "signal_conditioning_modules_init: out of memory");
    signal_conditioning_modules_destroy();
    return -1;
  }

  // 2., 3. Hooks.
  if (kora_panel_profile_select(lcd.panel_ID) != 0) {
    // An unknown panel must not leave usable buffers behind: once image is null,
    // signal_conditioning refuses each frame.
    signal_conditioning_modules_destroy();
    return -1;
  }
  return 0;
}

// Must not run while a frame is being conditioned, since the buffers and the link are shared state
// without a lock here.
int signal_conditioning_modules_destroy(void) {
  release(image);
  release(raw_image);
  release(baseline);
  release(scratch);
  release(scratch2);
  release(sc_working_buffer);
  release(tr.AvgImage);
  release(tr.Hist_Image_Part2);
  release(selfcap_Tx_array);
  release(selfcap_Tx_baseline);
  release(selfcap_Tx_raw_array);
  release(tr.row_medians);
  release(selfcap_Rx_array);
  release(selfcap_Rx_baseline);
  release(selfcap_Rx_raw_array);
  release(tr.col_medians_0);
  release(tr.col_medians_1);
  release(tr.clipMap);
  release(tr.blob_image_to_send);
  release(tr.Blob_Image);
  s_hybrid = s_mutual = s_tx = s_rx = 0;
  signal_conditioning_unlink();
  return 0;
}

// ---- the frame ----

int signal_conditioning(kora_handle_type handle, const kora_input_type* input, kora_button_detect_type* keys,
                        kora_self_cap_detect_type* selfcap, signal_conditioning_output_type* out,
                        kora_config_type* config) {
  // Tested on its own first, because the other failure paths report through out->drop_frame.
  if (out == nullptr) {
    TOUCH_LOG(3, "signal_conditioning: no result record");
    return -1;
  }
  if (input == nullptr || config == nullptr || image == nullptr) {
    TOUCH_LOG(3, "signal_conditioning: no input, configuration or buffers");
    out->drop_frame = 1;
    return -1;
  }
  // The runtime geometry must be the one the buffers were made for.
  if (tr.Row != s_tx || tr.Col != s_rx || tr.PixelNum != s_mutual || tr.PixelNNoiseNum != s_hybrid ||
      tr.PixelNum == 0) {
    TOUCH_LOG(3, "signal_conditioning: frame geometry %u x %u (%u samples) differs from the buffers' %u x %u (%u)",
              static_cast<unsigned>(tr.Row), static_cast<unsigned>(tr.Col), static_cast<unsigned>(tr.PixelNNoiseNum),
              static_cast<unsigned>(s_tx), static_cast<unsigned>(s_rx), static_cast<unsigned>(s_hybrid));
    out->drop_frame = 1;
    return -1;
  }
  const signal_conditioning_links_type* links = signal_conditioning_links(handle);
  if (links == nullptr && !s_unlinked_logged) {
    TOUCH_LOG(3, "signal_conditioning: no pipeline link; clean noise category, no normalization");
    s_unlinked_logged = true;
  }
  env_gov_type* gov = links != nullptr ? links->envGov : nullptr;
  kora_normalization_type* norm = links != nullptr ? links->imageNormalization : nullptr;

  // 1.
  subtract_baseline(handle, gov != nullptr && gov->state == WAIT_UNTIL_NO_TOUCH, config);
  // 2. The output image is cleared. Nothing reads it before the frame ends and
  // most frames write it whole, so a separate output is cleared at the end
  // only when the frame did not.
  const bool separateOutput = out->output_image != nullptr && out->output_image != image;
  s_output_written = false;
  if (out->output_image != nullptr && !separateOutput)
    std::memset(out->output_image, 0, static_cast<size_t>(tr.PixelNum) * sizeof(int16_t));

  // 3. Key regions of the raw buffer. One sample per key is read from
  // out.button later, so its region must hold them.
  const AfeButtonsRegionType& b = input->rawDataInfo.Buttons;
  // Each key takes one 16-bit sample, so 3 keys need a region of at least 6 bytes.
  const int32_t keyBytes = 2 * static_cast<int32_t>(config->buttonDetection.NumofButton);
  const bool keysThere = keyBytes != 0 && b.PrimaryCap.offset >= 0 && b.PrimaryCap.size >= keyBytes;
  // The region offset is in bytes and the pointer steps by samples, so an offset of 240 selects
  // sample 120. A null button tells later users that there is no key data.
  out->button = (keysThere && input->rawData != nullptr) ? input->rawData + b.PrimaryCap.offset / 2 : nullptr;
  out->buttonBackgroundNoise = region(input, b.BackgroundNoise, &out->buttonBackgroundNoiseSize);
  out->buttonConcurrentSelfCapTx = region(input, b.ConcurrentSelfCapTx, &out->buttonConcurrentSelfCapTxSize);
  out->buttonConcurrentSelfCapRx = region(input, b.ConcurrentSelfCapRx, &out->buttonConcurrentSelfCapRxSize);

  // 4. Self-capacitance lines.
  const kora_config_selfcap_type sc = config->selfcapProc;
  if (sc.TxSelfCapProcEnabled) {
    image_subtract(selfcap_Tx_array, selfcap_Tx_raw_array, selfcap_Tx_baseline, static_cast<u16>(s_tx));
    out->txSelfCap = selfcap_Tx_array;
    // Rx lines are processed only together with Tx lines; enabling Rx alone has no effect here.
    if (sc.RxSelfCapProcEnabled) {
      image_subtract(selfcap_Rx_array, selfcap_Rx_raw_array, selfcap_Rx_baseline, static_cast<u16>(s_rx));
      out->rxSelfCap = selfcap_Rx_array;
    }
    const KORA_SCREEN* screen = (links != nullptr && links->screen != nullptr) ? links->screen : &s_no_screen;
    kora_self_cap_touch_extract(out->txSelfCap, out->rxSelfCap, selfcap, &sc, &config->lcd, screen);
    // Runs after the extraction, so this frame's touches are judged against the baseline as it was
    // before this frame could change it.
    kora_self_cap_baseline(out->txSelfCap, out->rxSelfCap, selfcap_Tx_baseline,
                           out->rxSelfCap != nullptr ? selfcap_Rx_baseline : nullptr, &sc, &config->lcd);
  }

  // 5.
  stage(handle, image, out->txSelfCap, out->rxSelfCap, out->button, out, KORA_VISUALIZATION_ID_AFTER_BASELINE);
  // 6. Lines that stand apart lose their offset first: the display filter
  // leaves a line beyond its bounds as it is, and a whole panel's offset,
  // which the lines share, stays for it and the baseline.
  (void)remove_line_offsets(image, tr.Row, tr.Col, config->displayFilter.median.direction);
  display_filter(image, tr.Row, tr.Col, config);
  // 7.
  if (norm != nullptr) kora_normalization_normalize_delta(norm, image, config->baselineProcess.deltaSignalGain);
  // 8.
  recover_dead_pixel(image);
  // 9.
  stage(handle, image, nullptr, nullptr, nullptr, nullptr, KORA_VISUALIZATION_ID_AFTER_DISPLAY_NOISE_FILTER);
  stage(handle, baseline, sc.TxSelfCapProcEnabled ? selfcap_Tx_baseline : nullptr,
        sc.TxSelfCapProcEnabled && sc.RxSelfCapProcEnabled ? selfcap_Rx_baseline : nullptr, nullptr, nullptr,
        KORA_VISUALIZATION_ID_BASELINE);
  // 10.
  if (tr.FrameAfterBaselineReset < KORA_FRAMES_AFTER_RESET_MAX) ++tr.FrameAfterBaselineReset;
  // 11.
  panel_data_process(handle, input, out, config);
  // Covers the paths that end before the output is written, such as a baseline reset or a drop
  // asked for by the governor. Without it the caller would still see the previous contents of that
  // buffer.
  if (separateOutput && !s_output_written)
    std::memset(out->output_image, 0, static_cast<size_t>(tr.PixelNum) * sizeof(int16_t));
  // 12.
  if (keys != nullptr) button_signal_conditioning(keys, &config->buttonDetection);
  // A dropped frame still returns 0, so callers must look at out->drop_frame as well. This
  // function sets that field to 1 but doesn't clear it beforehand.
  return 0;
}

// ---- steps ----

void Set_Baseline(void) {
  // raw_image holds doubled samples and subtract_baseline takes off half the baseline, so the
  // scales cancel: a raw sample of 500 is stored as 1000, and 500 - 1000 / 2 gives a delta of 0.
  if (baseline != nullptr && raw_image != nullptr)
    std::memcpy(baseline, raw_image, static_cast<size_t>(tr.PixelNNoiseNum) * sizeof(int16_t));
  tr.Temp_shock_happened = 0;
  tr.FrameAfterBaselineReset = 0;
}

// The comparison is strict: with a threshold of 50, {40, 50, 51} becomes {0, 0, 51} and the result
// is 1. With a step above 1, the skipped samples of dst keep their old values. Null buffers give
// 0.
uint8_t dsp_threshold_low(int16_t* dst, const int16_t* src, int16_t threshold, uint16_t count, uint8_t step) {
  if (dst == nullptr || src == nullptr) return 0;
  // A step of 0 counts as 1; otherwise the loop would never advance.
  const uint32_t s = step != 0 ? step : 1u;
  uint8_t any = 0;
  if (s == 1) {
    // Every sample: no branch on the data, one lane operation per sample.
#pragma omp simd reduction(| : any)
    for (uint32_t i = 0; i < count; ++i) {
      const bool above = src[i] > threshold;
      dst[i] = above ? src[i] : int16_t{0};
      any |= above ? 1 : 0;
    }
    return any;
  }
  // The index is 32 bits wide because a 16-bit one could wrap before reaching count: with count
  // 65535 and step 2 it would go from 65534 to 0 and never end.
  for (uint32_t i = 0; i < count; i += s) {
    if (src[i] > threshold) {
      dst[i] = src[i];
      any = 1;
    } else {
      dst[i] = 0;
    }
  }
  return any;
}

// The counterpart of dsp_threshold_low: a sample equal to the threshold is kept, so {40, 50, 51}
// with threshold 50 becomes {40, 50, 0}. The result still tells whether any sample was above.
uint8_t dsp_threshold_high(int16_t* dst, const int16_t* src, int16_t threshold, uint16_t count, uint8_t step) {
  if (dst == nullptr || src == nullptr) return 0;
  const uint32_t s = step != 0 ? step : 1u;
  uint8_t any = 0;
  for (uint32_t i = 0; i < count; i += s) {
    if (src[i] > threshold) {
      dst[i] = 0;
      any = 1;
    } else {
      dst[i] = src[i];
    }
  }
  return any;
}

void touch_detect(void) {
  if (scratch == nullptr || image == nullptr) return;
  // Needs the ThreshVal that operating_mode chose for this frame. The flag later decides whether
  // panel_data_process goes on to palm rejection and finger extraction.
  tr.TouchdetectFlag = dsp_threshold_low(scratch, image, tr.ThreshVal, tr.PixelNum, 1);
}

// Applies a requested mode change, then runs the timeout of the automatic mode, then loads the
// thresholds that belong to the resulting tf_mode. The thresholds come last so that a switch made
// here takes effect in the same frame.
void operating_mode(const kora_config_type* config) {
  const kora_config_touch_detection_type& td = config->touchDetection;
  const kora_config_baseline_process_type& bp = config->baselineProcess;
  // 1.
  if (tr.touch_mode != tr.prev_touch_mode) {
    tr.prev_touch_mode = tr.touch_mode;
    tf_mode = tr.touch_mode == STYLUS_GLOVE_MODE ? TF_MODE_FINGER_STYLUS
                                                 : (tr.touch_mode == LEGACY_MODE ? TF_MODE_LEGACY : TF_MODE_FINGER);
    tr.tf_mode_counter = tr.touch_mode == STYLUS_GLOVE_MODE ? td.stylusTimeOut : td.fingerTimeOut;
  }
  // 2.
  if (tr.touch_mode == AUTO_MODE && tr.tf_mode_counter != 0) {
    --tr.tf_mode_counter;
    if (tr.tf_mode_counter == 0) {
      // When the timeout ends, stylus mode is entered only if the whole panel is below the stylus
      // peak; a sample already at or above it would otherwise turn into a touch at the moment the
      // threshold changes.
      if (image != nullptr && max_of(image, tr.PixelNum) < td.stylusMinPk) {
        tf_mode = TF_MODE_FINGER_STYLUS;
        tr.tf_mode_counter = td.stylusTimeOut;
      } else {
        // Keeps the timeout about to expire, so the test is repeated in each following frame until
        // the panel is quiet. Left at 0, the countdown would stop, because a counter of 0 is not
        // processed.
        tr.tf_mode_counter = 1;
      }
    }
  }
  // 3.
  switch (tf_mode) {
    case TF_MODE_FINGER_STYLUS:
      tr.ThreshVal = td.stylusMinPk;
      tr.pthd = bp.stylusPositiveThreshold;
      tr.nthd = bp.stylusNegativeThreshold;
      break;
    case TF_MODE_FINGER:
    case TF_MODE_LEGACY:
      tr.ThreshVal = td.fingerMinPk;
      tr.pthd = bp.fingerPositiveThreshold;
      tr.nthd = bp.fingerNegativeThreshold;
      break;
    default:
      // An unknown mode is replaced by finger mode and given finger thresholds at once, so the
      // frame doesn't run on values left over from an earlier one.
      TOUCH_LOG(3, "invalid TF mode(%d)!!", static_cast<int>(tf_mode));
      tf_mode = TF_MODE_FINGER;
      tr.tf_mode_counter = td.fingerTimeOut;
      tr.ThreshVal = td.fingerMinPk;
      tr.pthd = bp.fingerPositiveThreshold;
      tr.nthd = bp.fingerNegativeThreshold;
      break;
  }
}

void operating_mode_cfg(uint8_t mode, const kora_config_type* config) {
  if (config == nullptr) return;
  // Only reloads the countdown: mode 1 takes the stylus timeout and any other value the finger
  // timeout. tf_mode and the thresholds stay as they are.
  tr.tf_mode_counter = mode == 1 ? config->touchDetection.stylusTimeOut : config->touchDetection.fingerTimeOut;
}

void send_baseline_off_report(int16_t* img) {
  if (tr.Baseline_Mode == BASELINE_OFF && (tr.TouchRptMode & 1) != 0) send_raw_report(img, 0);
}

// ---- link to the pipeline context ----

namespace {

// The one link: signal conditioning serves one algorithm instance.
kora_handle_type s_handle = nullptr;
// The record is held by value, so the caller's may be a local variable. The objects its pointers
// refer to must stay alive until the link is cleared or replaced.
signal_conditioning_links_type s_links = {};

}  // namespace

// A new link replaces whatever was there, even one for another handle. Passing null links clears
// the link only when it belongs to this handle, so one instance cannot remove another's.
int signal_conditioning_link(kora_handle_type handle, const signal_conditioning_links_type* links) {
  if (handle == nullptr) return -1;
  if (links == nullptr) {
    if (s_handle == handle) signal_conditioning_unlink();
    return 0;
  }
  s_handle = handle;
  s_links = *links;
  return 0;
}

const signal_conditioning_links_type* signal_conditioning_links(kora_handle_type handle) {
  // The null test is needed because s_handle is null when nothing is linked, and a null handle
  // would otherwise match it. The result points to shared storage, whose contents change with the
  // next link or unlink.
  return (handle != nullptr && handle == s_handle) ? &s_links : nullptr;
}

kora_normalization_type* signal_conditioning_normalization(kora_handle_type handle) {
  const signal_conditioning_links_type* l = signal_conditioning_links(handle);
  // Null has two meanings here: the handle isn't linked, or its link has no normalization record.
  return l != nullptr ? l->imageNormalization : nullptr;
}

void signal_conditioning_unlink(void) {
  s_handle = nullptr;
  s_links = signal_conditioning_links_type{};
}
