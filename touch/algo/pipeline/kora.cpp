// The algorithm interface: instance lifecycle, the per-frame front-end work
// around the detection pipeline (clock, region copies, baseline capture, keys,
// governor, visualization) and the console commands.
#include "kora.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "env_gov.h"
#include "kora_button.h"
#include "kora_config_table.h"
#include "kora_gmm.h"
#include "kora_legacy.h"
#include "kora_normalization.h"
#include "kora_pipeline.h"
#include "kora_signal_conditioning.h"
#include "kora_self_cap.h"
#include "kora_visualization.h"
#include "vsl.h"

namespace {

// A gap between frames longer than this advances the clock by the gap.
constexpr uint64_t kClockGapUs = 500000;

// The magic is written by touch_processing_modules_init, so a null handle or a record of another
// kind is turned away before its other fields are read.
bool valid(kora_handle_type h) { return h != nullptr && h->magic == KORA_PIPELINE_MAGIC; }

// The instance kora_init made last (one instance at a time), null after its
// destroy.
kora_handle_type live_instance = nullptr;

// Shifts the bit pattern as unsigned, so negative samples double correctly: -3 is 0xFFFD, becomes
// 0xFFFA and reads back as -6. The top bit is lost on overflow, so 16384 becomes -32768.
int16_t shl1(int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v) << 1); }

// Samples of a region of a raw buffer: its start, and through *count the
// samples it holds (0 for an absent region).
const kora_raw_data_type* region(const kora_raw_data_type* raw, const AfeOffsetSizeType& r, uint32_t* count) {
  uint32_t bytes = 0;
  // The region's size comes back in bytes while callers count 16-bit samples, hence the halving;
  // an odd last byte is not counted.
  const kora_raw_data_type* p = kora_raw_region(raw, r, &bytes);
  *count = bytes / 2u;
  return p;
}

// The output becomes one dropped frame. The key bits of frame 0 survive when
// keepKeys is set (the keys of this frame are already known).
void set_drop_frame(kora_output_type* out, Bool hasTouch, bool keepKeys) {
  // The key bits have to be read before the memset below wipes the frame that holds them.
  const uint8_t keys = keepKeys ? out->touchOutput.frame[0].buttonStatus : 0;
  std::memset(&out->touchOutput, 0, sizeof(out->touchOutput));
  out->touchOutput.numFrame = 1;
  out->touchOutput.frame[0].isDropFrame = 1;
  out->touchOutput.frame[0].hasTouch = hasTouch ? 1 : 0;
  out->touchOutput.frame[0].buttonStatus = keys;
}

// The 120 Hz clock and the debounce's frame-rate factor.
void adjust_clock(TOUCH_INTERNAL_TEST_SET* ctx, const kora_input_type* in) {
  // The first frame has no predecessor to measure a gap from, so it only takes the rate step
  // below.
  if (ctx->validTimeUsLastFrame) {
    const uint64_t gap = in->timeUs - ctx->timeUsLastFrame;
    if (gap > kClockGapUs) {
      // gap x 120 / 1e6, exact and without overflow.
      const uint64_t ticks = (gap / 1000000u) * 120u + (gap % 1000000u) * 120u / 1000000u;
      // A gap of 1,500,000 us gives 120 + 500000 x 120 / 1000000 = 180 ticks. Splitting off the
      // whole seconds keeps the product small. The step for the frame itself is still added below.
      ctx->T += static_cast<uint32_t>(ticks);
    }
  }
  ctx->timeUsLastFrame = in->timeUs;
  ctx->validTimeUsLastFrame = 1;

  const int32_t M = ctx->config.maxReportRate;
  int32_t rate = in->currAfeSetting.reportRate;
  // A frame without a usable rate counts as one at the full rate.
  if (rate <= 0) rate = M;
  // A reference into the debounce record: the factor set here is what the debounce finds when this
  // frame reaches it.
  float& factor = ctx->deBnce.eb.frameRateFactor;
  if (rate == M) {
    ctx->T += 1;
    factor = 1.0f;
  } else if (rate == (M >> 1)) {
    ctx->T += 2;
    factor = 2.0f;
  } else if (rate == (M >> 2)) {
    ctx->T += 4;
    factor = 4.0f;
  } else {
    // For a rate that is not the full, half or quarter one, the clock takes whole ticks while the
    // factor keeps the fraction: with M = 120 and a rate of 50, T grows by 2 and the factor is
    // 2.4.
    ctx->T += static_cast<uint32_t>(M / rate);
    factor = static_cast<float>(M) / static_cast<float>(rate);
  }
}

// Copies a refusal text into the caller's buffer.
void copy_text(const char* text, char* out, int out_len, uint32_t* used) {
  if (text == nullptr || out == nullptr || out_len < 1) return;
  // The length includes the terminator, and a text too long for the buffer is cut: "abcdef" into 4
  // bytes gives "abc" and a zero, with *used = 4.
  const size_t n = std::min(std::strlen(text) + 1, static_cast<size_t>(out_len));
  memscpy(out, n, text, n);
  out[n - 1] = 0;
  if (used != nullptr) *used = static_cast<uint32_t>(n);
}

}  // namespace

// Builds the one instance in dependency order: legacy globals, conditioning buffers, loaded
// configuration, pipeline context, then the links from the conditioning and visualization into
// that context. A failure at any step undoes what was made and leaves *handle null.
int kora_init(kora_config_type* config, kora_handle_type* handle) {
  static const char* const fn = "kora_init";
  // Cleared before any check, so a caller that ignores the return value still finds null after a
  // failure.
  if (handle != nullptr) *handle = nullptr;
  if (config == nullptr || handle == nullptr) {
    TOUCH_LOG(3, "%s: invalid parameters", fn);
    return -1;
  }
  kora_legacy_clear();
  // The adapter may have rewritten the geometry after kora_init_config
  // checked the record: every size the buffers are made from is checked again.
  if (kora_config_check(config) != 0) {
    TOUCH_LOG(3, "%s: configuration refused", fn);
    return -1;
  }
  // 1. Legacy geometry.
  tr.Row = static_cast<uint16_t>(std::clamp(config->lcd.numTxLine, 0, 65535));
  // Clamped before the cast to 16 bits: 70000 would otherwise wrap to 4464 and pass for a
  // plausible size.
  tr.Col = static_cast<uint16_t>(std::clamp(config->lcd.numRxLine, 0, 65535));
  tr.numBackgroundScanLine = static_cast<uint16_t>(std::clamp(config->lcd.numBackgroundScanLine, 0, 65535));
  tr.TouchRawRptMode = 876;
  tr.debug_mask = debug_mask;
  baselineReset = 1;

  // 2.
  if (signal_conditioning_modules_init(config) != 0) {
    // The context does not exist yet, so only the conditioning modules need undoing here.
    signal_conditioning_modules_destroy();
    return -1;
  }
  // 3.-6.
  initialize_touch_config(config);
  // This result and the next two are collected and not acted on at once, so that one cleanup block
  // below serves each of these failures.
  const int keysResult = kora_button_init(&button_input, config->buttonDetection.NumofButton);
  const int selfCapResult = kora_self_cap_init(&self_cap_detector);
  const int loadResult = load_configuration("", config);
  tr.TouchRptMode = static_cast<int16_t>(tr.TouchRptMode | 1);
  // Set again after the calls above, so that whatever they left in the flag, the first frame that
  // is not noise sensing is captured as the baseline.
  baselineReset = 1;

  // 7.-8.
  int pipelineResult = -1;
  // Skipped when the configuration did not load; *handle is then still null, which the cleanup
  // below tests for.
  if (loadResult == 0) pipelineResult = touch_processing_modules_init(config, handle);
  bool ok = loadResult == 0 && pipelineResult == 0 && keysResult == 0 && selfCapResult == 0;
  if (ok) {
    TOUCH_INTERNAL_TEST_SET* ctx = *handle;
    // The links carry addresses inside the context (T, screen, imageNormalization), so they must
    // be cut before the context is freed.
    const signal_conditioning_links_type links = {ctx->handleEnvGov, &ctx->imageNormalization, &ctx->T, &ctx->screen};
    ok = signal_conditioning_link(ctx, &links) == 0 &&
         kora_visualization_module_attach(ctx, &ctx->visualization, &ctx->config, &ctx->handleEnvGov) == 0;
  }
  if (!ok) {
    // *handle is null when the pipeline was not created or undid itself. Otherwise the
    // visualization has to be detached first, while the context it was attached to still exists.
    if (*handle != nullptr) {
      kora_visualization_module_detach(*handle);
      touch_processing_modules_destroy(*handle);
    }
    *handle = nullptr;
    signal_conditioning_unlink();
    signal_conditioning_modules_destroy();
    return -1;
  }
  live_instance = *handle;
  return 0;
}

int kora_destroy(kora_handle_type handle) {
  if (!valid(handle)) {
    TOUCH_LOG(3, "kora_destroy failed");
    // The conditioning buffers are module state: they go unless a sound
    // instance still works on them.
    if (!valid(live_instance)) {
      signal_conditioning_unlink();
      signal_conditioning_modules_destroy();
      live_instance = nullptr;
    }
    return -1;
  }
  // The order matters: whatever refers to the context lets go of it first, then the context is
  // freed, and the conditioning buffers go last.
  kora_visualization_module_detach(handle);
  signal_conditioning_unlink();
  touch_processing_modules_destroy(handle);
  signal_conditioning_modules_destroy();
  // The context is freed by now. Left in place, the pointer would make a later refused
  // kora_destroy read freed memory in valid().
  live_instance = nullptr;
  return 0;
}

int kora_reset(kora_handle_type handle) {
  if (!valid(handle)) {
    TOUCH_LOG(3, "%s: invalid handle", "kora_reset");
    return -1;
  }
  kora_reset_core(handle, KORA_RESET_SUSPEND_RESUME, nullptr);
  TOUCH_LOG(2, "KORA_Reset\n");
  // The next frame that is not noise sensing becomes the new baseline and is reported as dropped,
  // so touches return one such frame later.
  baselineReset = 1;
  return 0;
}

int kora_resume(kora_handle_type handle, const kora_resume_type* resume) {
  if (!valid(handle)) {
    TOUCH_LOG(3, "%s: invalid handle", "kora_resume");
    return -1;
  }
  // Cancels a pending capture, because the next frame would otherwise overwrite the baselines
  // restored here. Without a saved baseline the present ones simply stay in use.
  baselineReset = 0;
  TOUCH_LOG(2, "KORA_Resume startn");
  const kora_config_type& cfg = handle->config;
  const AfeMemoryMappedBufferType* info = resume != nullptr ? &resume->baselineDataInfo : nullptr;
  const kora_raw_data_type* saved = resume != nullptr ? resume->baselineData : nullptr;
  uint32_t count = 0;
  const kora_raw_data_type* src =
      info != nullptr ? region(saved, info->Region2D.PrimaryCapWithBackgroundNoise, &count) : nullptr;
  // Offset -1 is the caller's "no saved baseline"; any other region that
  // holds nothing is a caller fault and is said so.
  if (src == nullptr && info != nullptr && info->Region2D.PrimaryCapWithBackgroundNoise.offset != -1) {
    TOUCH_LOG(3, "%s: saved 2D region (offset %d, size %d) is empty, baselines kept", "kora_resume",
              static_cast<int>(info->Region2D.PrimaryCapWithBackgroundNoise.offset),
              static_cast<int>(info->Region2D.PrimaryCapWithBackgroundNoise.size));
  }
  if (src != nullptr && baseline != nullptr) {
    // Every copy is held to the saved region and to the buffer it fills.
    const uint32_t hybrid = (static_cast<uint32_t>(tr.Row) + tr.numBackgroundScanLine) * tr.Col;
    const uint32_t n = std::min(count, hybrid);
    // The 2D baseline is kept at twice the raw scale, as in the capture in kora_process_frame. The
    // self-cap and key baselines below are copied without scaling.
    for (uint32_t i = 0; i < n; ++i) baseline[i] = shl1(src[i]);
    if (cfg.selfcapProc.TxSelfCapProcEnabled && selfcap_Tx_baseline != nullptr) {
      const kora_raw_data_type* tx = region(saved, info->Region2D.ConcurrentSelfCapTx, &count);
      if (tx != nullptr) std::memcpy(selfcap_Tx_baseline, tx, std::min<uint32_t>(count, tr.Row) * sizeof(int16_t));
    }
    if (cfg.selfcapProc.RxSelfCapProcEnabled && selfcap_Rx_baseline != nullptr) {
      const kora_raw_data_type* rx = region(saved, info->Region2D.ConcurrentSelfCapRx, &count);
      if (rx != nullptr) std::memcpy(selfcap_Rx_baseline, rx, std::min<uint32_t>(count, tr.Col) * sizeof(int16_t));
    }
    const kora_raw_data_type* keys = region(saved, info->Buttons.PrimaryCap, &count);
    if (keys != nullptr) {
      std::memcpy(button_input.pButton_baseline, keys, std::min<uint32_t>(count, KORA_MAX_BUTTONS) * sizeof(int16_t));
    }
    // The count of frames since a baseline starts over only when a saved 2D baseline was really
    // taken over.
    tr.FrameAfterBaselineReset = 0;
  }
  kora_reset_core(handle, KORA_RESET_SUSPEND_RESUME, nullptr);
  return 0;
}

// Suspending needs no work: the handle is not looked at, and the state is renewed by kora_reset or
// kora_resume.
int kora_suspend(kora_handle_type /*handle*/, uint64_t /*timeUs*/) { return 0; }

// Replaces the settings of a running instance in stages: unchanged static fields, range and
// governor checks, a trial of the classifier models, then the copy and a full module reset. Up to
// the copy, a refusal leaves the instance's record as it was.
int kora_set_config(kora_handle_type handle, const kora_config_type* config) {
  static const char* const fn = "kora_set_config";
  if (!valid(handle) || config == nullptr) {
    TOUCH_LOG(3, "%s: invalid parameters", fn);
    return -1;
  }
  // The lcd group byte by byte, field bytes only (not the padding between).
  const auto* a = reinterpret_cast<const uint8_t*>(&config->lcd);
  const auto* b = reinterpret_cast<const uint8_t*>(&handle->config.lcd);
  // Padding may differ between two equal records, so the comparison runs in two stretches: from
  // the start through sensorPositionTablesEnabled, and from sensorPositionTableTxUm through
  // panel_ID. The bytes between them and after the last field are left out.
  constexpr size_t head = offsetof(kora_config_lcd_type, sensorPositionTablesEnabled) + sizeof(Bool);
  constexpr size_t tail0 = offsetof(kora_config_lcd_type, sensorPositionTableTxUm);
  constexpr size_t tail1 = offsetof(kora_config_lcd_type, panel_ID) + sizeof(uint16_t);
  const bool sameLcd = std::memcmp(a, b, head) == 0 && std::memcmp(a + tail0, b + tail0, tail1 - tail0) == 0;
  // Buffers and modules were sized from these values at creation, so a change needs kora_destroy
  // and a new kora_init.
  if (!sameLcd || config->maxTouch != handle->config.maxTouch ||
      config->maxReportRate != handle->config.maxReportRate) {
    TOUCH_LOG(3, "%s: error static config being modified", fn);
    return -1;
  }
  // A layout the governor would refuse is refused here, before anything of
  // the new record is taken over.
  if (kora_config_check(config) != 0 || env_gov_check(handle->handleEnvGov, config) != 0) {
    TOUCH_LOG(3, "%s: configuration refused", fn);
    return -1;
  }
  // The classifier takes the new models on trial first; a refusal puts it back
  // on the instance's copy, which stays as it was.
  if (kora_gmm_cfg_setup(&config->fingerSeparation, &handle->gmmIntObj, &config->neural) != 0) {
    kora_gmm_cfg_setup(&handle->config.fingerSeparation, &handle->gmmIntObj, &handle->config.neural);
    TOUCH_LOG(3, "GMM cfg read in failed");
    return -1;
  }
  std::memcpy(&handle->config, config, sizeof(kora_config_type));
  // Run again because the classifier reads its models in place: after the trial it still points
  // into the caller's record, which may go away after this call.
  kora_gmm_cfg_setup(&handle->config.fingerSeparation, &handle->gmmIntObj, &handle->config.neural);
  // The modules take their settings from the instance's record, so the reset has to follow the
  // copy.
  return kora_reset_core(handle, KORA_RESET_ALL_CONFIG, nullptr) == 0 ? 0 : -1;
}

int kora_exec_command(kora_handle_type handle, kora_command_id id, int32_t value, char* out, int out_len,
                      uint32_t* used) {
  static const char* const fn = "kora_exec_command";
  // The cast turns a negative id into a large number, so one comparison covers both ends of the
  // range.
  if (static_cast<uint32_t>(id) > static_cast<uint32_t>(DISABLE_PANEL_NORMALIZATION)) {
    TOUCH_LOG(3, "%s: invalid parameter id", fn);
    return -1;
  }
  if (!valid(handle)) {
    TOUCH_LOG(3, "%s: invalid handle", fn);
    return -1;
  }
  // Zero stands for "no text"; copy_text overwrites it when the governor refuses with a message.
  if (used != nullptr) *used = 0;
  // This reserved value means that the command came without one. Commands that need a value answer
  // -2, which sets them apart from the -1 of other failures.
  const bool noValue = value == KORA_COMMAND_NO_VALUE;
  const char* msg = nullptr;
  switch (id) {
    case ENABLE_BASELINE_UPDATE:
      if (noValue) return -2;
      tr.Baseline_Mode = value != 0 ? ADAPTIVE_BASELINE : FIXED_BASELINE;
      return 0;
    case RESET_BASELINE: kora_reset(handle); return 0;
    case TRIGGER_FREQUENCY_SEARCH:
      if (env_gov_force_freq_search(handle->handleEnvGov, &msg) == 0) return 0;
      copy_text(msg, out, out_len, used);
      return -1;
    case ENABLE_FREQUENCY_SEARCH:
      if (noValue) return -2;
      handle->config.envGov.enabled = value != 0 ? 1 : 0;
      if (env_gov_enable(handle->handleEnvGov, value != 0 ? 1 : 0, &msg) == 0) return 0;
      copy_text(msg, out, out_len, used);
      return -1;
    case DISABLE_TOUCH_REPORT:
      if (noValue) return -2;
      // Only the low byte is kept: 257 acts like 1, and 256 turns the reports back on.
      handle->bDisableTouchReport = static_cast<Bool>(static_cast<uint32_t>(value) & 0xFFu);
      return 0;
    case DISABLE_PANEL_NORMALIZATION:
      if (noValue) return -2;
      kora_normalization_disable(&handle->imageNormalization, value != 0 ? 1 : 0);
      return 0;
    default: return -1;
  }
}

// Runs one frame: clock, region copies, raw keys, then either the noise-sensing step or the
// operating point, baseline capture, conditioning, detection and keys, and last the governor. A
// dropped frame is a normal result and returns 0; -1 means bad arguments, an incomplete 2D region
// or failed touch processing.
int kora_process_frame(kora_handle_type handle, const kora_input_type* input, kora_output_type* output,
                       kora_input_output_data_type* io) {
  static const char* const fn = "kora_process_frame";
  if (!valid(handle) || input == nullptr || output == nullptr) {
    TOUCH_LOG(3, "%s: invalid parameters", fn);
    return -1;
  }
  TOUCH_INTERNAL_TEST_SET* ctx = handle;
  const kora_config_type& cfg = ctx->config;
  int result = 0;

  // 1.-3.
  output->envOutput.fRequestDropFrame = 0;
  output->envOutput.afeSettingChangeInd = AFE_SETTING_NO_CHANGE;
  // Done before the region check, so that time also advances for a frame that is refused below.
  adjust_clock(ctx, input);
  signal_conditioning_output_type sc{};

  // 4. The 2D region must hold the whole frame: a hybrid frame with its
  // background rows, a noise-sensing frame its noise-sensing lines only.
  uint32_t count = 0;
  const kora_raw_data_type* frame2d =
      region(input->rawData, input->rawDataInfo.Region2D.PrimaryCapWithBackgroundNoise, &count);
  const bool noiseSensing = input->frameType == KORA_FRAME_TYPE_NOISE_SENSING;
  // Two bytes per sample, computed in 64 bits so that the product cannot overflow: 4 lines by 16
  // lines need 128 bytes.
  const uint64_t needed = noiseSensing ? 2ull * static_cast<uint32_t>(cfg.lcd.numRxLineNoiseSensing) *
                                             static_cast<uint32_t>(cfg.lcd.numTxLineNoiseSensing)
                                       : ctx->numBytesHybridFrame;
  if (frame2d == nullptr || static_cast<uint64_t>(count) * 2u < needed || image == nullptr ||
      sc_working_buffer == nullptr) {
    TOUCH_LOG(3, "%s: frame %u has no complete 2D region", fn, static_cast<unsigned>(input->frameCount));
    set_drop_frame(output, 0, false);
    return -1;
  }
  // Bounded by the hybrid frame size as well, so a region larger than a frame cannot run past the
  // two destination buffers.
  const size_t copied = std::min<uint64_t>(static_cast<uint64_t>(count) * 2u, ctx->numBytesHybridFrame);
  std::memcpy(image, frame2d, copied);
  std::memcpy(sc_working_buffer, frame2d, copied);
  // A noise-sensing frame may be shorter than a hybrid one; the rest is zeroed so that no samples
  // of the previous frame remain behind it.
  std::memset(reinterpret_cast<uint8_t*>(image) + copied, 0, ctx->numBytesHybridFrame - copied);
  std::memset(reinterpret_cast<uint8_t*>(sc_working_buffer) + copied, 0, ctx->numBytesHybridFrame - copied);
  if (cfg.selfcapProc.TxSelfCapProcEnabled) {
    const kora_raw_data_type* tx = region(input->rawData, input->rawDataInfo.Region2D.ConcurrentSelfCapTx, &count);
    if (tx != nullptr && selfcap_Tx_raw_array != nullptr) {
      std::memcpy(selfcap_Tx_raw_array, tx,
                  std::min<uint32_t>(count, static_cast<uint32_t>(cfg.lcd.numTxLine)) * sizeof(int16_t));
    } else {
      // A missing self-cap region is only logged, here and for Rx below; the frame goes on with
      // its 2D data.
      TOUCH_LOG(3, "TxSelfCapProcEnabled, but no self-cap data received from HAL");
    }
  }
  if (cfg.selfcapProc.RxSelfCapProcEnabled) {
    const kora_raw_data_type* rx = region(input->rawData, input->rawDataInfo.Region2D.ConcurrentSelfCapRx, &count);
    if (rx != nullptr && selfcap_Rx_raw_array != nullptr) {
      std::memcpy(selfcap_Rx_raw_array, rx,
                  std::min<uint32_t>(count, static_cast<uint32_t>(cfg.lcd.numRxLine)) * sizeof(int16_t));
    } else {
      TOUCH_LOG(3, "RxSelfCapProcEnabled, but no self-cap data received from HAL");
    }
  }

  // 5. Raw key values.
  const uint8_t pixelsPerKey =
      cfg.buttonDetection.buttonPreprocessEnabled == 1 ? 1 : static_cast<uint8_t>(cfg.lcd.numTxLine & 0xFF);
  button_input_extraction(input, &button_input, &cfg.buttonDetection, pixelsPerKey);

  // 6.
  sc.output_image = sc_working_buffer;
  kora_visualization_module_preprocess(handle, io);
  // The legacy counter has 16 bits and wraps: frame 65536 is stored as 0.
  tr.Count_Frame_Ready_Int = static_cast<uint16_t>(input->frameCount & 0xFFFFu);

  env_process_input_type gov{};
  // A noise-sensing frame carries no touch image, so it is reported as dropped with hasTouch set.
  // It skips the baseline capture, and a pending baselineReset waits for the next frame of another
  // type.
  if (input->frameType == KORA_FRAME_TYPE_NOISE_SENSING) {
    // 7.
    set_drop_frame(output, 1, false);
    gov.algoNoiseInfo.frameType = KORA_FRAME_TYPE_NOISE_SENSING;
    touch_processing_noise_sensing_data(handle, input, &gov);
  } else {
    // 8. Operating point.
    const AfeHalOpPtIndexType opPt = input->currAfeSetting.opPtIndex;
    // While first_sample is set there is no earlier operating point to compare with, so the point
    // is recorded and not reported as a change.
    if (ctx->first_sample) {
      ctx->prevMutualCapOpPtIndex = opPt;
      kora_normalization_reset(&ctx->imageNormalization, opPt);
      gov.algoNoiseInfo.afeOperatingPointChange = 0;
    } else if (opPt != ctx->prevMutualCapOpPtIndex) {
      // A baseline taken at the old operating point does not fit samples of the new one. The flag
      // makes this very frame the new baseline just below, and the normalization restarts for the
      // new point.
      ctx->prevMutualCapOpPtIndex = opPt;
      baselineReset = 1;
      kora_normalization_reset(&ctx->imageNormalization, opPt);
      gov.algoNoiseInfo.afeOperatingPointChange = 1;
    } else {
      gov.algoNoiseInfo.afeOperatingPointChange = 0;
    }

    // 9. Baseline capture: the frame becomes the baseline and is dropped.
    if (baselineReset) {
      // Held to both the element count and the frame size in samples, since the image buffer was
      // filled only up to the latter.
      const uint32_t n = std::min<uint32_t>(tr.TotalElemNumInHybridFrame, ctx->numBytesHybridFrame / 2u);
      for (uint32_t i = 0; i < n; ++i) baseline[i] = shl1(image[i]);
      set_drop_frame(output, 0, false);
      tr.FrameAfterBaselineReset = 0;
      baselineReset = 0;
      const int keys = std::min<int>(cfg.buttonDetection.NumofButton, KORA_MAX_BUTTONS);
      // Key values are stored as they are, without the doubling applied to the 2D samples above.
      for (int k = 0; k < keys; ++k) button_input.pButton_baseline[k] = button_input.pButton_raw[k];
      if (cfg.selfcapProc.TxSelfCapProcEnabled && selfcap_Tx_baseline != nullptr)
        std::memcpy(selfcap_Tx_baseline, selfcap_Tx_raw_array, static_cast<size_t>(tr.Row) * sizeof(int16_t));
      if (cfg.selfcapProc.RxSelfCapProcEnabled && selfcap_Rx_baseline != nullptr)
        std::memcpy(selfcap_Rx_baseline, selfcap_Rx_raw_array, static_cast<size_t>(tr.Col) * sizeof(int16_t));
      kora_visualization_module_set_visualization_stage(
          handle, baseline, cfg.selfcapProc.TxSelfCapProcEnabled ? selfcap_Tx_baseline : nullptr,
          cfg.selfcapProc.RxSelfCapProcEnabled ? selfcap_Rx_baseline : nullptr,
          keys > 0 ? button_input.pButton_baseline : nullptr, &sc, KORA_VISUALIZATION_ID_BASELINE);
      kora_visualization_module_postprocess(handle);
      // The frame was used up as the reference, so it goes through neither conditioning nor
      // detection.
      return 0;
    }

    // 10. Conditioning, then detection and tracking.
    signal_conditioning(handle, input, &button_input, &self_cap_detector, &sc, &ctx->config);
    gov.algoNoiseInfo.frameType = input->frameType;
    gov.algoNoiseInfo.ext_common_mode_noise_detected = sc.ext_common_mode_noise_detected;
    gov.algoNoiseInfo.stNoiseEstFromBscan = tr.stNoiseEstFromBscan;
    // The largest deviation of either sign: a maximum of 300 and a minimum of -450 give 450.
    // Widening first keeps the magnitude of -32768 representable.
    gov.frameMaxAbsVal = std::max(std::abs(static_cast<int32_t>(sc.max)), std::abs(static_cast<int32_t>(sc.min)));
    // Palm and water count as contact, so the dropped frame says hasTouch for them. Touch
    // processing still runs on it afterwards.
    if (sc.drop_frame) set_drop_frame(output, (sc.palm_detected || sc.water_detected) ? 1 : 0, false);
    if (touch_processing(handle, input, &output->touchOutput, &sc, &gov.algoNoiseInfo) != 0) {
      TOUCH_LOG(3, "%s: touch processing failed on frame %u", fn, static_cast<unsigned>(input->frameCount));
      // The failure is remembered and not returned at once, so keys, governor, logging and
      // visualization still complete for this frame.
      result = -1;
    }

    // 11. Keys.
    kora_button_process(
        &button_input, sc.charger_noise_severity, &cfg.buttonDetection, &output->touchOutput.frame[0].buttonStatus,
        static_cast<uint16_t>(static_cast<uint32_t>(input->currAfeSetting.reportRate) & 0xFFFFu), &output->touchOutput);
  }

  // 12.-13. Governor.
  gov.timeIn120Hz = ctx->T;
  gov.currentAfeSetting = input->currAfeSetting;
  gov.curFrameBsScore = tr.Curr_Baseline_Score;
  // Both frame kinds meet here, so the governor also sees the noise-sensing frames.
  env_gov_process(ctx->handleEnvGov, &gov, &output->envOutput);
  // The keys were already evaluated above, so their bits are kept while the touches of the frame
  // are discarded.
  if (output->envOutput.fRequestDropFrame) set_drop_frame(output, 1, true);

  // 14.
  kora_state_logging(handle);
  kora_visualization_module_postprocess(handle);
  return result;
}

int kora_set_visualization_mask(kora_handle_type handle, unsigned mask) {
  return kora_visualization_module_set_mask(handle, mask);
}

int kora_get_visualization_packet_size(kora_handle_type handle) {
  return kora_visualization_module_get_packet_size(handle);
}

int kora_get_version(uint32_t* major, uint32_t* minor, uint32_t* revision) {
  if (major != nullptr) *major = KORA_VERSION_MAJOR;
  if (minor != nullptr) *minor = KORA_VERSION_MINOR;
  if (revision != nullptr) *revision = KORA_VERSION_REVISION;
  return 0;
}

int kora_set_debug_mask(uint32_t mask) {
  // Changes the global only; tr.debug_mask receives its copy in kora_init.
  debug_mask = mask;
  return 0;
}

int kora_idle_mode_update(kora_handle_type /*handle*/, const kora_input_type* /*input*/,
                          kora_input_output_data_type* /*io*/) {
  return 0;
}

int kora_raw_data_signed_to_unsigned(kora_raw_data_type* rawData) {
  if (rawData == nullptr) return -1;
  // Flipping the top bit adds 32768 modulo 65536, so the order of values is kept when the bits are
  // read as unsigned: -32768 becomes 0x0000, 0 becomes 0x8000 and 5 becomes 0x8005. A second call
  // restores the data. The buffer must hold at least 600 samples.
  for (int i = 0; i < 600; ++i) rawData[i] = static_cast<int16_t>(static_cast<uint16_t>(rawData[i]) ^ 0x8000u);
  return 0;
}
