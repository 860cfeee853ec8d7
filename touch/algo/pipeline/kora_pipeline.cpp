// Pipeline context: creation with every module in a fixed order (undone in
// reverse on any failure), destruction, and the module reset dispatcher.
#include "kora_pipeline.h"

#include <cstring>

#include "kora_befilters.h"
#include "kora_config_limits.h"
#include "kora_edge_snap.h"
#include "kora_palm.h"
#include "kora_signal_conditioning.h"
#include "kora_water_detection.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Creation steps that leave something to undo, in creation order.
enum CreateStep : int {
  // undo compares these values with >=, so they must rise in the order in which
  // touch_processing_modules_init creates the modules. A new step needs its place here and the
  // mirrored place in undo.
  kNone = 0,
  kMultiHypothesis,
  kWorkImage,
  kImageBlock,
  kNoiseSensingBuf,
  kChargerNoise,
  kIirFilter,
  kDejitter,
  kDebounce,
  kCentroid,
  kOptThresh,
  kLabelling,
  kClassifierMem,
  kClassifierCfg,
  kEnvGov,
  kHover,
  kGrip,
  kNormalization,
};

bool geometry_ok(const kora_config_lcd_type& lcd) {
  // Sizes and conversions are built on these values, so each must be above zero. A pitch that is
  // not a number fails as well, because any comparison with it is false.
  return lcd.numRxLine > 0 && lcd.numTxLine > 0 && lcd.numTxPixel > 0 && lcd.numRxPixel > 0 &&
         lcd.pixelPitchTxUm > 0.0f && lcd.pixelPitchRxUm > 0.0f && lcd.sensorPitchTxUm > 0.0f &&
         lcd.sensorPitchRxUm > 0.0f && lcd.numTxLineNoiseSensing > 0 && lcd.numRxLineNoiseSensing > 0 &&
         lcd.numBackgroundScanLine > 0;
}

// Undoes every step up to and including `last`, in reverse.
void undo(TOUCH_INTERNAL_TEST_SET* ctx, int last) {
  // The failing step passes its own constant, so its destroy call also runs on a record whose
  // creation did not finish. Modules are taken down from the newest to the oldest, so none
  // outlives something made before it that it may use.
  kora_config_type& c = ctx->config;
  if (last >= kNormalization) kora_normalization_destroy(&ctx->imageNormalization);
  if (last >= kGrip) kora_grip_gsr_Destroy(&ctx->GripGSRObject);
  if (last >= kHover) kora_hover_rejection_destroy(&ctx->hoverRejection);
  if (last >= kEnvGov) env_gov_destroy(&ctx->handleEnvGov);
  if (last >= kClassifierCfg) kora_gmm_cfg_memfree();
  if (last >= kClassifierMem) kora_gmm_internal_obj_mem_free(&ctx->gmmIntObj);
  if (last >= kLabelling) kora_mlev_destroy(&ctx->ml_cc);
  if (last >= kOptThresh) kora_optThresh_ml_destroy(&ctx->OptThreshParms, &c.neural);
  if (last >= kCentroid) kora_centroid_conncomp_destroy(&ctx->conncomp);
  if (last >= kDebounce) kora_debounce_destroy(&ctx->deBnce);
  if (last >= kDejitter) kora_dejitter_destroy(&ctx->dejitterData);
  if (last >= kIirFilter) kora_iir_filter3_destroy(&ctx->iir_filter3);
  if (last >= kChargerNoise) kora_charger_noise_handler_destroy(&ctx->chargerNoiseHandler);
  if (last >= kNoiseSensingBuf && ctx->lNoiseSensingDataBuf != nullptr) MM_FREE(ctx->lNoiseSensingDataBuf);
  // lPingRaw owns the whole image block; the three other image pointers point into it and are only
  // cleared, not freed.
  if (last >= kImageBlock && ctx->lPingRaw != nullptr) MM_FREE(ctx->lPingRaw);
  if (last >= kWorkImage && ctx->ucWorkImage != nullptr) MM_FREE(ctx->ucWorkImage);
  if (last >= kMultiHypothesis) kora_multhype_destroy(&ctx->mHype);
  ctx->lNoiseSensingDataBuf = nullptr;
  ctx->lPingRaw = ctx->lPingSpatialFiltered = ctx->lPingTemporalFiltered = ctx->lPingAsCame = nullptr;
  // The history was given two quarters of the image block as its buffers. The block is gone, so it
  // is handed null buffers and a size of 0.
  kora_spike_history_reset(&ctx->spikeHistory, nullptr, nullptr, 0);
  kora_streak_memory_reset(&ctx->streakMemory);
  ctx->ucWorkImage = nullptr;
}

// Two fingers against one (the selection's override): a pair of valid blobs
// in the upper levels wins over one blob at a deep level once its margin
// above its level reaches 1/32 of the single blob's. With the ratio at 1/1
// the override can never apply, and two fingers placed 10 to 12 mm apart
// came out as one touch. Two such fingers leave a valley of 55 to 85 % of
// their peaks, so the pair's margin is 5 to 45 % of the single blob's; one
// finger, however large or flat, shows no pair of valid blobs up there.
constexpr int32_t kTwoFingerRatioNum = 32;
constexpr int32_t kTwoFingerRatioDen = 1;

// Also frees the context, so the caller must return at once without touching it. The caller's
// handle is still null at that point.
void fail_create(TOUCH_INTERNAL_TEST_SET* ctx, int last) {
  undo(ctx, last);
  MM_FREE(ctx);
}

}  // namespace

// Checks the geometry, allocates one zeroed context and creates the modules in the order of
// CreateStep, each failure undoing the steps so far. *handle is set only after the power-up reset
// has succeeded, so a caller sees either a complete context or null.
int32_t touch_processing_modules_init(const kora_config_type* config, kora_handle_type* handle) {
  static const char* const fn = "touch_processing_modules_init";
  if (handle == nullptr) {
    TOUCH_LOG(3, "%s: invalid parameters", fn);
    return -1;
  }
  *handle = nullptr;
  touch_processing_forget_selected_map();
  if (config == nullptr || !geometry_ok(config->lcd)) {
    TOUCH_LOG(3, "%s: Some display/sensor parameter values invalid", fn);
    return -1;
  }
  const kora_config_lcd_type& lcd = config->lcd;
  // Every per-pixel table of the algorithm holds at most KORA_MAX_PIXELS.
  const int64_t pixels = static_cast<int64_t>(lcd.numTxLine) * lcd.numRxLine;
  // Widened to 64 bits before multiplying, so that large line counts cannot overflow and slip past
  // the limit below.
  const int64_t hybrid =
      static_cast<int64_t>(lcd.numRxLine) * (static_cast<int64_t>(lcd.numTxLine) + lcd.numBackgroundScanLine);
  // The hybrid frame may hold 32767 / 2 = 16383 samples, which is 32766 bytes and still fits a
  // signed 16-bit number. 40 Rx lines with 18 Tx and 2 background lines make 800 samples.
  if (pixels > KORA_MAX_PIXELS || hybrid > 32767 / 2 || lcd.numTxLineNoiseSensing > 65535) {
    TOUCH_LOG(3, "%s: Some display/sensor parameter values invalid", fn);
    return -1;
  }

  auto* ctx = static_cast<TOUCH_INTERNAL_TEST_SET*>(MM_MALLOC(sizeof(TOUCH_INTERNAL_TEST_SET)));
  if (ctx == nullptr) {
    TOUCH_LOG(3, "fail to allocate context memory");
    return -1;
  }
  // Gives every pointer a null start, which is what lets undo test the buffers of a step whose
  // allocation failed.
  std::memset(ctx, 0, sizeof(*ctx));
  std::memcpy(&ctx->config, config, sizeof(kora_config_type));
  // Modules that may keep reading their settings are given this copy, because the caller's record
  // need not outlive the call.
  kora_config_type& copy = ctx->config;
  ctx->first_sample = 1;
  // Has to be set before the power-up reset at the end: without the magic kora_reset_core returns
  // 0 and does nothing.
  ctx->magic = KORA_PIPELINE_MAGIC;
  ctx->T = 0;
  // Two bytes per sample, so 800 samples give 1600 bytes. kora_process_frame uses this both as the
  // size a frame must have and as the bound of its copies.
  ctx->numBytesHybridFrame = static_cast<uint32_t>(2 * hybrid);
  ctx->screen.ulHalf = 8;

  // Taken from the limits table at compile time, so that this check follows the table when the
  // limit there changes.
  constexpr int64_t kMinReportRate = kora_config_limits[kora_config_limit_index("maxReportRate")].initLo;
  if (config->maxReportRate < kMinReportRate) {
    TOUCH_LOG(3, "%s: maxReportRate(=%d) less than 1", fn, static_cast<int>(config->maxReportRate));
    // No module has been created yet, so freeing the context is enough here and in the check
    // below.
    MM_FREE(ctx);
    return -1;
  }
  if (config->maxTouch > KORA_MAX_TOUCH) {
    TOUCH_LOG(3, "%s: maxTouch(=%d) exceeds limit(=%d)", fn, static_cast<int>(config->maxTouch), KORA_MAX_TOUCH);
    MM_FREE(ctx);
    return -1;
  }

  const int32_t numTx = lcd.numTxLine, numRx = lcd.numRxLine;
  const size_t n = static_cast<size_t>(pixels);

  if (kora_multhype_create(&ctx->mHype, &config->multi_hyp_select) != 0) {
    TOUCH_LOG(3, "Multi Hypotheses initialization failed");
    fail_create(ctx, kMultiHypothesis);
    return -1;
  }
  kora_multhype_putnumden(kTwoFingerRatioNum, kTwoFingerRatioDen);
  ctx->ucWorkImage = static_cast<uint8_t*>(MM_MALLOC(n));
  if (ctx->ucWorkImage == nullptr) {
    TOUCH_LOG(3, "%s: Memory allocation failure", fn);
    fail_create(ctx, kWorkImage);
    return -1;
  }
  std::memset(ctx->ucWorkImage, 0, n);
  ctx->lPingRaw = static_cast<int32_t*>(MM_MALLOC(4 * n * sizeof(int32_t)));
  if (ctx->lPingRaw == nullptr) {
    TOUCH_LOG(3, "%s: Memory allocation failure", fn);
    fail_create(ctx, kImageBlock);
    return -1;
  }
  // One allocation is cut into four images of n values each. With n = 600 the raw image takes
  // entries 0 to 599, the spatially filtered one starts at 600, the temporally filtered one at
  // 1200 and the image as it came at 1800.
  ctx->lPingSpatialFiltered = ctx->lPingRaw + n;
  ctx->lPingTemporalFiltered = ctx->lPingRaw + 2 * n;
  ctx->lPingAsCame = ctx->lPingRaw + 3 * n;
  std::memset(ctx->lPingRaw, 0, 4 * n * sizeof(int32_t));
  // The history borrows the temporal and spatial images as its two buffers and owns neither, so it
  // has to let go of them whenever the block is freed.
  kora_spike_history_reset(&ctx->spikeHistory, ctx->lPingTemporalFiltered, ctx->lPingSpatialFiltered,
                           static_cast<int32_t>(n));
  kora_streak_memory_reset(&ctx->streakMemory);
  ctx->lNoiseSensingDataBuf =
      static_cast<int32_t*>(MM_MALLOC(static_cast<size_t>(lcd.numTxLineNoiseSensing) * sizeof(int32_t)));
  if (ctx->lNoiseSensingDataBuf == nullptr) {
    TOUCH_LOG(3, "%s: Memory allocation failure", fn);
    fail_create(ctx, kNoiseSensingBuf);
    return -1;
  }
  // Receives the addresses of two members whose own create calls come further down; both records
  // are still zero at this point.
  kora_frame_data_filtering_create(&ctx->frameDataFiltering, numRx, numTx, &ctx->OptThreshParms, &ctx->iir_filter3);
  if (kora_charger_noise_handler_create(&ctx->chargerNoiseHandler, &copy.noiseRobustness, numRx, numTx) != 0) {
    TOUCH_LOG(3, "%s: Failed to alloc memory for charger noise handler", fn);
    fail_create(ctx, kChargerNoise);
    return -1;
  }
  kora_upsampling_create(&ctx->Upsampling);
  // Only a negative result is a failure here, unlike the other create calls, which are tested
  // against 0.
  if (kora_iir_filter3_create(&ctx->iir_filter3, &ctx->screen) < 0) {
    TOUCH_LOG(3, "IIR_FILTER3 Initialization failed");
    fail_create(ctx, kIirFilter);
    return -1;
  }
  kora_shapeAnalysis_init(&ctx->shapeIntData, &config->shapeAnalysis);
  // The stage keeps a touch map it never reads; a failure here does not stop
  // the pipeline, and the record stays safe to reset and destroy.
  kora_dejitter_create(&ctx->dejitterData, &config->dejitter, &config->lcd);
  if (kora_debounce_create(&ctx->deBnce) != 0) {
    TOUCH_LOG(3, "debounce init failure");
    fail_create(ctx, kDebounce);
    return -1;
  }
  if (kora_centroid_conncomp_create(&ctx->conncomp, &config->lcd, 10, 10, 0, &ctx->screen) != 0) {
    TOUCH_LOG(3, "Connected Component initialization failed");
    fail_create(ctx, kCentroid);
    return -1;
  }
  // The work image is lent to this module, so it has to be allocated before this call.
  if (kora_optThresh_ml_create(&ctx->OptThreshParms, ctx->ucWorkImage, numRx, numTx, &config->lcd, &config->neural) !=
      0) {
    TOUCH_LOG(3, "OptThresh initialization failed");
    fail_create(ctx, kOptThresh);
    return -1;
  }
  if (kora_mlev_init(numRx, numTx, 16, 24, &ctx->ml_cc) != 0) {
    TOUCH_LOG(3, "Multi Level Connected Components initialization failed");
    fail_create(ctx, kLabelling);
    return -1;
  }
  if (kora_gmm_internal_obj_mem_alloc(&ctx->gmmIntObj) != 0) {
    TOUCH_LOG(3, "GMM internal object initialization failed");
    fail_create(ctx, kClassifierMem);
    return -1;
  }
  // The classifier reads its models in place: it is pointed at the context's
  // copy, which lives as long as the classifier and follows kora_set_config.
  if (kora_gmm_cfg_setup(&copy.fingerSeparation, &ctx->gmmIntObj, &copy.neural) != 0) {
    TOUCH_LOG(3, "GMM cfg read in failed");
    fail_create(ctx, kClassifierCfg);
    return -1;
  }
  ctx->bAreaDetected = 0;
  kora_hysteresis_create(50, 2, &ctx->area_detection_hyst);
  ctx->bMaxValTooHigh = 0;
  kora_hysteresis_create(2, 2, &ctx->maxVal_too_high_hyst);
  if (report_rate_init(&ctx->rr) != 0) {
    TOUCH_LOG(3, "Report Rate initiazlization failed");
    // The hysteresis and report-rate records have no step of their own in CreateStep, so the last
    // step with something to undo is named.
    fail_create(ctx, kClassifierCfg);
    return -1;
  }
  if (env_gov_create(&ctx->handleEnvGov, config) != 0) {
    TOUCH_LOG(3, "environment govenor initialization failed");
    fail_create(ctx, kEnvGov);
    return -1;
  }
  if (kora_hover_rejection_create(&ctx->hoverRejection, &config->touchDetection) != 0) {
    TOUCH_LOG(3, "hover rejection initialization failed");
    fail_create(ctx, kHover);
    return -1;
  }
  if (kora_grip_gsr_Create(&ctx->GripGSRObject, config) != 0) {
    TOUCH_LOG(3, "GSR grip suppression initialization failed");
    fail_create(ctx, kGrip);
    return -1;
  }
  if (kora_normalization_create(&ctx->imageNormalization, &copy) != 0) {
    TOUCH_LOG(3, "image normalization initialization failed");
    fail_create(ctx, kNormalization);
    return -1;
  }

  // A governor layout that the reset refuses fails the creation: the
  // governor would otherwise run on settings it never loaded.
  if (kora_reset_core(ctx, KORA_RESET_POWERUP, nullptr) != 0) {
    // Every module exists by now, so the normal destruction takes the context down and fail_create
    // is not used.
    touch_processing_modules_destroy(ctx);
    return -1;
  }
  *handle = ctx;
  return 0;
}

// Takes down a complete context, the counterpart of undo for one that was fully created. The
// handle is dangling afterwards, and the caller has to drop it.
int32_t touch_processing_modules_destroy(kora_handle_type handle) {
  static const char* const fn = "touch_processing_modules_destroy";
  if (handle == nullptr || handle->magic != KORA_PIPELINE_MAGIC) {
    TOUCH_LOG(3, "kora_destroy failed");
    return -1;
  }
  TOUCH_INTERNAL_TEST_SET* ctx = handle;
  touch_processing_forget_selected_map();
  if (ctx->ucWorkImage != nullptr) MM_FREE(ctx->ucWorkImage);
  if (ctx->lPingRaw != nullptr) MM_FREE(ctx->lPingRaw);
  ctx->ucWorkImage = nullptr;
  ctx->lPingRaw = ctx->lPingSpatialFiltered = ctx->lPingTemporalFiltered = ctx->lPingAsCame = nullptr;
  // The buffers of the history lay in the image block freed above, so it is detached from them.
  kora_spike_history_reset(&ctx->spikeHistory, nullptr, nullptr, 0);
  kora_streak_memory_reset(&ctx->streakMemory);
  if (ctx->lNoiseSensingDataBuf != nullptr) MM_FREE(ctx->lNoiseSensingDataBuf);
  ctx->lNoiseSensingDataBuf = nullptr;

  kora_frame_data_filtering_destroy(&ctx->frameDataFiltering);
  kora_charger_noise_handler_destroy(&ctx->chargerNoiseHandler);
  kora_upsampling_destroy(&ctx->Upsampling);
  const int32_t a = kora_mlev_destroy(&ctx->ml_cc);
  kora_gmm_internal_obj_mem_free(&ctx->gmmIntObj);
  kora_iir_filter3_destroy(&ctx->iir_filter3);
  const int32_t b = kora_optThresh_ml_destroy(&ctx->OptThreshParms, &ctx->config.neural);
  kora_debounce_destroy(&ctx->deBnce);
  kora_centroid_conncomp_destroy(&ctx->conncomp);
  // These two failures are only logged. The teardown goes on and still returns 0, because stopping
  // halfway would leave the remaining modules allocated.
  if (a != 0 || b != 0) TOUCH_LOG(3, "%s: error", fn);

  report_rate_destroy(&ctx->rr);
  kora_multhype_destroy(&ctx->mHype);
  env_gov_destroy(&ctx->handleEnvGov);
  kora_hover_rejection_destroy(&ctx->hoverRejection);
  kora_grip_gsr_Destroy(&ctx->GripGSRObject);
  kora_normalization_destroy(&ctx->imageNormalization);
  // The dejitter stage owns the element block of its kept map.
  kora_dejitter_destroy(&ctx->dejitterData);
  // Freed last, because the module records and the configuration that the calls above work on are
  // part of it.
  MM_FREE(ctx);
  return 0;
}

// Renews module state for one of several events. Power-up, suspend/resume and a new configuration
// share the full list, a dropped frame renews only the upsampling, and a lifted touch clears the
// filters of its identifier. An unknown kind, like an invalid handle, does nothing and returns 0.
int32_t kora_reset_core(kora_handle_type handle, int32_t kind, const int32_t* arg) {
  if (handle == nullptr || handle->magic != KORA_PIPELINE_MAGIC) return 0;
  TOUCH_INTERNAL_TEST_SET* ctx = handle;
  kora_config_type& c = ctx->config;
  int32_t result = 0;
  switch (kind) {
    case KORA_RESET_POWERUP:
    case KORA_RESET_SUSPEND_RESUME:
    case KORA_RESET_ALL_CONFIG:
      // Settings are read from the context's own record, so a caller that changes them must store
      // them there first, as kora_set_config does.
      kora_optThresh_ml_reset(&ctx->OptThreshParms, &c.touchDetection, &c.areaRejection);
      kora_centroid_conncomp_reset(&ctx->conncomp, &c.deshadow, &c.edgeAccuracy, &c.touchDetection);
      kora_charger_noise_reset(&ctx->chargerNoiseHandler, &c.touchDetection, &c.noiseRobustness);
      kora_iir_filter3_reset(&ctx->iir_filter3, &c.outputLinearityIir);
      kora_frame_data_filtering_reset(&ctx->frameDataFiltering, &c.frameDataFiltering, &c.outputLinearityIir);
      kora_debounce_reset(&ctx->deBnce, &c.debounce, &c.lcd);
      kora_upsampling_reset(&ctx->Upsampling, &c.upsampling);
      report_rate_reset(&ctx->rr);
      kora_shapeAnalysis_reset(&ctx->shapeIntData, &c.shapeAnalysis);
      kora_dejitter_reset(&ctx->dejitterData, &c.dejitter, &c.lcd);
      kora_rest_filter_reset(&ctx->restFilter, &c.lcd);
      // Passes the history its own buffers and size, so that it starts afresh but keeps the memory
      // it was given at creation.
      kora_spike_history_reset(&ctx->spikeHistory, ctx->spikeHistory.prev, ctx->spikeHistory.spare,
                               ctx->spikeHistory.size);
      kora_streak_memory_reset(&ctx->streakMemory);
      kora_hysteresis_reset(&ctx->area_detection_hyst, 0);
      kora_hysteresis_reset(&ctx->maxVal_too_high_hyst, 0);
      kora_hover_rejection_reset(&ctx->hoverRejection, &c.touchDetection);
      // Only the governor can turn the result to -1. The modules after it are still reset, so a
      // refusal does not leave them with old state.
      if (env_gov_reset(ctx->handleEnvGov, &c) != 0) result = -1;
      kora_histReport_reset(&c.histReport);
      kora_edgeSnap_reset(&c.edgeSnap, &c.lcd);
      kora_grip_gsr_Reset(&ctx->GripGSRObject);
      kora_mhype_reset(&ctx->mHype, &c.multi_hyp_select);
      kora_palm_rejection_reset();
      kora_reset_water_detection_module();
      break;
    case KORA_RESET_DROP_FRAME: kora_upsampling_reset(&ctx->Upsampling, &c.upsampling); break;
    case KORA_RESET_TOOL_UP: {
      if (arg == nullptr) break;
      // The cast makes a negative identifier huge (-1 becomes 4294967295), so the single test
      // against 19 refuses it too.
      const uint32_t id = static_cast<uint32_t>(*arg);
      if (id > 19u) break;
      // The filters forget the lifted touch, so that a new one given the same identifier does not
      // start from the old position.
      kora_iir_filter3_reset_id(&ctx->iir_filter3, static_cast<int>(id));
      kora_rest_filter_reset_id(&ctx->restFilter, static_cast<int32_t>(id));
      kora_upsampling_reset_id(&ctx->Upsampling, static_cast<int32_t>(id));
      break;
    }
    default: break;
  }
  return result;
}
