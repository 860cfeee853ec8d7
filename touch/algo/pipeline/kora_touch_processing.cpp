// Per-frame orchestration of the detection and tracking pipeline: Q4 image,
// segmentation and level selection, one centroid pass and one debounce per
// candidate hypothesis, selection, velocity, back-end record, shape, the
// single-stylus rule, history, coordinate filter, grip suppression, edge
// snap, dejitter and the filling of the output record.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kora_befilters.h"
#include "kora_edge_snap.h"
#include "kora_image_ops.h"
#include "kora_legacy.h"
#include "kora_pair_split.h"
#include "kora_pipeline.h"
#include "kora_shoulder.h"
#include "kora_spikes.h"
#include "kora_streaks.h"
#include "vsl.h"

kora_touch_output_type prev_output;
Bool prevOutputNotInitialized = 0;

namespace {

// Frames of prev_output that may be non-zero; all of them until the first copy.
int32_t s_prevFramesUsed = KORA_MAX_OUTPUT_FRAMES;

// prev_output becomes a copy of output, whose frames past numFrame are zero:
// the used frames are copied and those prev_output used past them cleared.
void keep_as_previous(const kora_touch_output_type* output) {
  const int32_t now = std::clamp(output->numFrame, 0, KORA_MAX_OUTPUT_FRAMES);
  prev_output.numFrame = output->numFrame;
  std::memcpy(prev_output.frame, output->frame, static_cast<size_t>(now) * sizeof(prev_output.frame[0]));
  if (s_prevFramesUsed > now)
    std::memset(prev_output.frame + now, 0, static_cast<size_t>(s_prevFramesUsed - now) * sizeof(prev_output.frame[0]));
  s_prevFramesUsed = now;
}

}  // namespace

namespace {

const char* const kFn = "touch_processing";

// The map selected by the latest frame whose selection completed.
KORA_TOUCH_IDMAP* touch = nullptr;

int32_t sat_add(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

// The greatest of n > 0 samples: a plain running maximum, which the
// compiler puts on vector lanes.
int32_t greatest(const int32_t* a, int32_t n) {
  int32_t m = a[0];
#pragma omp simd reduction(max : m)
  for (int32_t i = 1; i < n; ++i) m = a[i] > m ? a[i] : m;
  return m;
}

// The Q4 image of a frame.
void scale_to_q4(const int16_t* img, int32_t n, int32_t* q4) {
#pragma omp simd
  for (int32_t i = 0; i < n; ++i) q4[i] = 16 * static_cast<int32_t>(img[i]);
}

// Differences of neighbours along the rows, held to 255 counts, as bytes. A
// frame of up to this many samples is searched in place.
constexpr int32_t kNoiseDiffSlots = KORA_MAX_PIXELS;
// The counts take the bytes in blocks of this many.
constexpr int32_t kNoiseDiffLanes = 32;

// Differences of at most t counts among the n bytes of d.
int32_t diffs_at_most(const uint8_t* d, int32_t n, uint8_t t) {
  // Byte lanes count up to 255 blocks of 32 before they are added up.
  constexpr int32_t kLanes = kNoiseDiffLanes, kBlock = 255 * kLanes;
  int32_t total = 0, i = 0;
  for (; i + kLanes <= n;) {
    const int32_t end = std::min(n - (n - i) % kLanes, i + kBlock);
    uint8_t lane[kLanes] = {};
    for (; i < end; i += kLanes)
      for (int32_t j = 0; j < kLanes; ++j) lane[j] = static_cast<uint8_t>(lane[j] + (d[i + j] <= t ? 1 : 0));
    for (int32_t j = 0; j < kLanes; ++j) total += lane[j];
  }
  for (; i < n; ++i) total += d[i] <= t ? 1 : 0;
  return total;
}

// Noise of one frame of W x H samples, Q4 counts, from the differences of
// neighbours along the rows: the median magnitude of a difference is 0.954
// of the noise's deviation. Contacts, negative regions and offsets are
// smooth over most of the frame, so that median stays the noise's where a
// region below 0 or an offset over the whole frame would move any measure
// of the samples themselves. The median is read between the edges of its
// bin of whole counts; the bin is found by halving the range of counts, each
// step counting the differences at most its middle.
int32_t frame_noise_sigma(const int16_t* img, int32_t W, int32_t H) {
  constexpr int32_t kBins = 256;
  if (W < 2 || H < 1) return 0;
  const int32_t total = (W - 1) * H;
  const double half = 0.5 * static_cast<double>(W - 1) * H;
  // The median's bin k, the differences below it and those up to it.
  int32_t k = 0, below = 0, upTo = total;
  if (static_cast<int64_t>(W) * H > kNoiseDiffSlots) {
    int32_t hist[kBins] = {};
    for (int32_t y = 0; y < H; ++y) {
      const int16_t* row = img + static_cast<ptrdiff_t>(y) * W;
      for (int32_t x = 0; x + 1 < W; ++x)
        ++hist[std::min(std::abs(static_cast<int32_t>(row[x + 1]) - row[x]), kBins - 1)];
    }
    for (k = 0; k < kBins - 1 && below + hist[k] < half; ++k) below += hist[k];
    upTo = below + hist[k];
  } else {
    // Room to fill the last block up with bytes no count takes.
    uint8_t d[(kNoiseDiffSlots + kNoiseDiffLanes - 1) / kNoiseDiffLanes * kNoiseDiffLanes];
    const int32_t n = W * H - 1;
#pragma omp simd
    for (int32_t i = 0; i < n; ++i) {
      // In 16 bits, the larger less the smaller is the exact magnitude.
      const int16_t a = img[i], b = img[i + 1];
      const int16_t hi = a > b ? a : b, lo = a > b ? b : a;
      const auto m = static_cast<uint16_t>(static_cast<uint16_t>(hi) - static_cast<uint16_t>(lo));
      const auto over = static_cast<uint16_t>(m > kBins - 1 ? m - (kBins - 1) : 0);
      d[i] = static_cast<uint8_t>(m - over);
    }
    // The pairs across the end of a row are no neighbours: in the last bin,
    // which is never counted, they count for nothing.
    for (int32_t y = 1; y < H; ++y) d[y * W - 1] = kBins - 1;
    // So do the bytes that fill the last block: every count takes whole
    // blocks.
    const int32_t nBlocks = (n + kNoiseDiffLanes - 1) / kNoiseDiffLanes * kNoiseDiffLanes;
    for (int32_t i = n; i < nBlocks; ++i) d[i] = kBins - 1;
    // Noise is mostly a few counts: the search first doubles the range up
    // from the lowest bins.
    int32_t lo = 0, hi = kBins - 1;
    for (int32_t top = 7; top < kBins - 1; top = 2 * top + 1) {
      const int32_t c = diffs_at_most(d, nBlocks, static_cast<uint8_t>(top));
      if (c >= half) {
        hi = top;
        upTo = c;
        break;
      }
      lo = top + 1;
      below = c;
    }
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      const int32_t c = diffs_at_most(d, nBlocks, static_cast<uint8_t>(mid));
      if (c >= half) {
        hi = mid;
        upTo = c;
      } else {
        lo = mid + 1;
        below = c;
      }
    }
    k = lo;
  }
  // Bin k holds the differences that round to k counts.
  const double lo = k == 0 ? 0.0 : k - 0.5, width = k == 0 ? 0.5 : 1.0;
  const double median = lo + width * (half - below) / (upTo - below);
  return static_cast<int32_t>(16.0 * median / 0.9539 + 0.5);
}

// Peaks of at least this many noise deviations: noise of a 448-sample frame
// reaches about 3.5.
constexpr float kPeakOverNoise = 4.5f;

bool valid_id(int32_t id) { return id >= 0 && id < KORA_MAX_TOUCH_IDS; }

// First sample of identifier id in the back-end record (0, 0 before any refill).
CoordType first_xy(int32_t id) {
  const CoordType* p = kora_filtered_touches.ppXY[id];
  if (p != nullptr) return *p;
  CoordType c{};
  return c;
}

// Area (pixel count) of an element's blob at its level, 0 when the element
// does not name a class of the labelling state.
int32_t blob_area(const mlev_t& ml, const KORA_TOUCH_ELEM& e) {
  if (ml.mm2Area == nullptr || e.telem_lev < 0 || e.telem_lev >= ml.nLevs || e.c < 0 || e.c >= ml.halfsize) return 0;
  return ml.mm2Area[kora_mlev_idx(&ml, e.telem_lev, e.c)];
}

// Elements 0..nIDs-1 of a map, with the element count held to the slots.
int32_t element_count(const KORA_TOUCH_IDMAP* map) {
  if (map == nullptr || map->nIDs <= 0) return 0;
  return std::min(map->nIDs, KORA_TOUCH_MAP_SIZE);
}

// A point just outside the screen is pulled onto its edge.
int32_t pull_in(int32_t v, int32_t P, int32_t lowLimit, int32_t highLimit) {
  const int64_t w = v;
  if (w < 0 && -w <= lowLimit) return 0;
  if (w >= P && w - P < highLimit) return P - 1;
  return v;
}

// The single-stylus rule: of several stylus touches only the one farthest
// from the largest finger (or from the screen's far corner) is kept.
void single_stylus_rule(const TOUCH_INTERNAL_TEST_SET* ctx, const KORA_TOUCH_IDMAP* map) {
  KORA_BEFilters& bef = kora_filtered_touches;
  const int32_t n = element_count(map);
  int32_t stylusCount = 0;
  const KORA_TOUCH_ELEM* largest = nullptr;
  int32_t largestArea = 0;
  for (int32_t s = 0; s < n; ++s) {
    const KORA_TOUCH_ELEM* e = map->touch[s];
    if (e == nullptr || !valid_id(e->id) || bef.isDroppedStatus[e->id] != ISDROPPED_STATUS_NONE) continue;
    if (e->tool == KORA_TOOLTYPE_STYLUS) {
      stylusCount += 1;
      continue;
    }
    const int32_t a = blob_area(ctx->ml_cc, *e);
    if (largest == nullptr || a > largestArea) {
      largest = e;
      largestArea = a;
    }
  }
  if (stylusCount == 0) return;
  int64_t refX = ctx->config.lcd.numRxPixel, refY = ctx->config.lcd.numTxPixel;
  if (largest != nullptr) {
    const CoordType r = first_xy(largest->id);
    refX = r.x;
    refY = r.y;
  }
  int32_t keep = -1;
  int64_t best = -1;
  for (int32_t s = 0; s < n; ++s) {
    const KORA_TOUCH_ELEM* e = map->touch[s];
    if (e == nullptr || !valid_id(e->id) || bef.isDroppedStatus[e->id] != ISDROPPED_STATUS_NONE ||
        e->tool != KORA_TOOLTYPE_STYLUS)
      continue;
    const CoordType p = first_xy(e->id);
    const int64_t dx = p.x - refX, dy = p.y - refY;
    const int64_t d = dx * dx + dy * dy;
    if (d > best) {
      best = d;
      keep = e->id;
    }
  }
  for (int32_t s = 0; s < n; ++s) {
    const KORA_TOUCH_ELEM* e = map->touch[s];
    if (e == nullptr || !valid_id(e->id) || e->tool != KORA_TOOLTYPE_STYLUS || e->id == keep) continue;
    if (bef.isDroppedStatus[e->id] == ISDROPPED_STATUS_NONE) bef.isDroppedStatus[e->id] = ISDROPPED_STATUS_KILLED;
  }
}

// Grip suppression on the reported touches (every identifier in state A or
// B, in increasing order, at most one grip slot each). Identifiers above 9
// occur when preserved touches hold the low ones; the grip stage maps its
// slots back by identifier.
void grip_stage(TOUCH_INTERNAL_TEST_SET* ctx, const kora_input_type* input, const KORA_TOUCH_IDMAP* map) {
  KORA_BEFilters& bef = kora_filtered_touches;
  GRIP_GSR_TouchPointCoordinate list[GRIP_GSR_MAX_TOUCHES];
  int count = 0;
  if (ctx->nIDs > 0) {
    const int limit = std::min<int>(ctx->nIDs, GRIP_GSR_MAX_TOUCHES);
    for (int j = 0; j < KORA_BEF_MAX_IDS && count < limit; ++j) {
      // An identifier without a sample this frame is not on the panel.
      if (bef.nTouches[j] <= 0 || (bef.state[j] != TOUCH_STATE_A && bef.state[j] != TOUCH_STATE_B)) continue;
      const CoordType p = first_xy(j);
      list[count].id = j;
      list[count].x = static_cast<float>(p.x);
      list[count].y = static_cast<float>(p.y);
      count += 1;
    }
  }
  if (map->nIDs != 0) {
    kora_grip_gsr_Process(count, list, ctx->GripGSRObject.extrapolated_points, &ctx->GripGSRObject,
                          input->event.bits.GripRejectionEnable);
    kora_grip_gsr_Apply(&ctx->GripGSRObject, &bef);
  } else {
    kora_grip_gsr_Reset(&ctx->GripGSRObject);
  }
}

// Per identifier: filters of touches that are gone, pending or suppressed are
// reset; the others pass the upsampler.
void filter_maintenance(TOUCH_INTERNAL_TEST_SET* ctx, const KORA_TOUCH_IDMAP* map) {
  KORA_BEFilters& bef = kora_filtered_touches;
  for (int32_t j = 0; j < KORA_MAX_TOUCH_IDS; ++j) {
    const int32_t slot = map->idMap[j];
    const KORA_TOUCH_ELEM* e = (slot >= 0 && slot < KORA_TOUCH_MAP_SIZE) ? map->touch[slot] : nullptr;
    const bool reset = e == nullptr || e->state == TOUCH_STATE_C || e->state == TOUCH_STATE_D ||
                       e->state == TOUCH_STATE_D_C || (ctx->bAreaDetected && e->tool != KORA_TOOLTYPE_STYLUS) ||
                       ctx->bMaxValTooHigh || bef.isDroppedStatus[j] == ISDROPPED_STATUS_KILLED || bef.nTouches[j] <= 0;
    if (reset) {
      kora_reset_core(ctx, KORA_RESET_TOOL_UP, &j);
    } else if (bef.isDroppedStatus[j] == ISDROPPED_STATUS_NONE) {
      if (kora_upsampling_process(&bef, j, &ctx->Upsampling.info[j]) == UPS_ERROR) break;
    }
  }
}

bool suppressed(const TOUCH_INTERNAL_TEST_SET* ctx, const KORA_TOUCH_ELEM& e) {
  return (ctx->bAreaDetected && e.tool != KORA_TOOLTYPE_STYLUS) || ctx->bMaxValTooHigh;
}

// Number of output frames: the most samples of a reported identifier; an
// identifier repeated from the previous output needs one.
int32_t frame_count(const TOUCH_INTERNAL_TEST_SET* ctx, const KORA_TOUCH_IDMAP* map) {
  KORA_BEFilters& bef = kora_filtered_touches;
  int32_t m = 0;
  const int32_t n = element_count(map);
  for (int32_t s = 0; s < n; ++s) {
    const KORA_TOUCH_ELEM* e = map->touch[s];
    if (e == nullptr || !valid_id(e->id) || suppressed(ctx, *e)) continue;
    const int32_t id = e->id;
    if (bef.isDroppedStatus[id] == ISDROPPED_STATUS_NONE) {
      m = std::max(m, bef.nTouches[id]);
    } else if (bef.isDroppedStatus[id] == ISDROPPED_STATUS_DROPPED) {
      bef.prevOutPt[id] = nullptr;
      if (prev_output.numFrame > 0 && prev_output.numFrame <= KORA_MAX_OUTPUT_FRAMES) {
        kora_touch_output_frame_type& last = prev_output.frame[prev_output.numFrame - 1];
        const int32_t nt = std::clamp(last.numTouch, 0, KORA_MAX_TOUCH);
        for (int32_t k = 0; k < nt; ++k) {
          if (last.pt[k].id == id) {
            bef.prevOutPt[id] = &last.pt[k];
            break;
          }
        }
        m = std::max(m, 1);
      }
    }
  }
  return std::clamp(m, 1, KORA_MAX_OUTPUT_FRAMES);
}

void fill_frames(const TOUCH_INTERNAL_TEST_SET* ctx, const KORA_TOUCH_IDMAP* map, kora_touch_output_type* output,
                 const signal_conditioning_output_type* SC_out) {
  const KORA_BEFilters& bef = kora_filtered_touches;
  const kora_config_lcd_type& lcd = ctx->config.lcd;
  const KORA_SCREEN& scr = ctx->screen;
  const int32_t offX = lcd.touchReportOffsetX, offY = lcd.touchReportOffsetY;
  const bool swap = lcd.coordSwapXY != 0;
  const int32_t Px = swap ? lcd.numTxPixel : lcd.numRxPixel;
  const int32_t Py = swap ? lcd.numRxPixel : lcd.numTxPixel;
  const int32_t n = element_count(map);
  for (int32_t f = 0; f < output->numFrame; ++f) {
    kora_touch_output_frame_type& fr = output->frame[f];
    int32_t k = 0;
    for (int32_t s = 0; s < n && k < KORA_MAX_TOUCH; ++s) {
      const KORA_TOUCH_ELEM* e = map->touch[s];
      if (e == nullptr || !valid_id(e->id)) continue;
      const int32_t id = e->id;
      if (suppressed(ctx, *e) || e->doIgnore || bef.nTouches[id] <= 0 ||
          bef.isDroppedStatus[id] == ISDROPPED_STATUS_KILLED)
        continue;
      // A dropped touch repeats its point of the previous output.
      if (bef.isDroppedStatus[id] == ISDROPPED_STATUS_DROPPED) {
        if (bef.prevOutPt[id] != nullptr) fr.pt[k++] = *bef.prevOutPt[id];
        continue;
      }
      if (bef.isDroppedStatus[id] != ISDROPPED_STATUS_NONE) continue;
      const int32_t smp = std::min(f, bef.nTouches[id] - 1);
      kora_touch_output_point_type& pt = fr.pt[k];
      pt.id = id;
      pt.bStylus = e->tool == KORA_TOOLTYPE_STYLUS ? 1 : 0;
      if (bef.ppShapes[id] != nullptr) {
        const ShapeType& sh = bef.ppShapes[id][smp];
        pt.major = static_cast<int32_t>(std::min<uint32_t>(sh.major, INT32_MAX));
        pt.minor = static_cast<int32_t>(std::min<uint32_t>(sh.minor, INT32_MAX));
        pt.orientation = sh.orientation;
        pt.hasOrientation = sh.hasOrientation;
        pt.area = sh.area;
      }
      CoordType xy{};
      if (bef.ppXY[id] != nullptr) xy = bef.ppXY[id][smp];
      int32_t x = xy.x, y = xy.y;
      if (lcd.touchReportOffsetEnabled) {
        x = sat_add(x, offX);
        y = sat_add(y, offY);
      }
      if (scr.pullInOutOfBoundPtEnable) {
        x = pull_in(x, Px, scr.outOfBoundPtLimitLeftPixel, scr.outOfBoundPtLimitRightPixel);
        y = pull_in(y, Py, scr.outOfBoundPtLimitTopPixel, scr.outOfBoundPtLimitBottomPixel);
      }
      pt.x = x;
      pt.y = y;
      // The element's own position, already in screen orientation. It is a
      // reported position too: the same pull-in brings it onto the screen.
      int32_t ux = sat_add(e->unfiltered_x, offX), uy = sat_add(e->unfiltered_y, offY);
      if (scr.pullInOutOfBoundPtEnable) {
        ux = pull_in(ux, Px, scr.outOfBoundPtLimitLeftPixel, scr.outOfBoundPtLimitRightPixel);
        uy = pull_in(uy, Py, scr.outOfBoundPtLimitTopPixel, scr.outOfBoundPtLimitBottomPixel);
      }
      pt.unfiltered_x = ux;
      pt.unfiltered_y = uy;
      k += 1;
    }
    fr.isDropFrame = map->isDropped;
    fr.numTouch = ctx->bDisableTouchReport ? 0 : k;
    fr.hasTouch = (map->nA + map->nB + map->nD > 0 || ctx->bAreaDetected || SC_out->water_detected ||
                   SC_out->palm_detected || ctx->bMaxValTooHigh)
                      ? 1
                      : 0;
  }
}

// The shapes read the moments at the level of each identifier's element,
// which a touch kept from an earlier frame may name: those levels get all
// their features.
void complete_shape_levels(mlev_t& ml, const KORA_TOUCH_IDMAP* map, const int32_t* image) {
  const KORA_BEFilters& bef = kora_filtered_touches;
  const int32_t n = std::clamp<int32_t>(bef.nFilterableTouches, 0, KORA_BEF_MAX_IDS);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t id = bef.IDs[k];
    if (!valid_id(id)) continue;
    const int32_t slot = map->idMap[id];
    const KORA_TOUCH_ELEM* e = (slot >= 0 && slot < KORA_TOUCH_MAP_SIZE) ? map->touch[slot] : nullptr;
    if (e != nullptr && e->telem_lev >= 0 && e->telem_lev < ml.L) kora_mlev_complete_features(e->telem_lev, image, &ml);
  }
}

bool reported_ok(int32_t status) { return status == 0 || status == -100 || status == -101 || status == -103; }

}  // namespace

const KORA_TOUCH_IDMAP* touch_processing_selected_map(void) { return touch; }

void touch_processing_forget_selected_map(void) { touch = nullptr; }

int32_t touch_processing(kora_handle_type handle, const kora_input_type* input, kora_touch_output_type* output,
                         signal_conditioning_output_type* SC_out,
                         kora_charger_noise_info_internal_type* pChargerNoiseInfo) {
  if (handle == nullptr || handle->magic != KORA_PIPELINE_MAGIC || handle->config.lcd.numTxLine <= 0 ||
      handle->config.lcd.numRxLine <= 0) {
    TOUCH_LOG(3, "%s: invalid touch initialization", kFn);
    return -1;
  }
  if (input == nullptr || output == nullptr || SC_out == nullptr || pChargerNoiseInfo == nullptr ||
      SC_out->output_image == nullptr) {
    TOUCH_LOG(3, "%s: invalid input parameters", kFn);
    return -1;
  }
  TOUCH_INTERNAL_TEST_SET* ctx = handle;
  kora_config_type& cfg = ctx->config;
  kora_mhype_struct& mh = ctx->mHype;
  mlev_t& ml = ctx->ml_cc;

  // 2. Frame period for the debounce.
  const int32_t rate = input->currAfeSetting.reportRate;
  int32_t status =
      report_rate_process(&ctx->rr, &ctx->deBnce, input->frameCount, rate > 0 ? static_cast<uint32_t>(rate) : 0u);

  // 3. Q4 image with its extremes (first index of each).
  const int32_t n = cfg.lcd.numTxLine * cfg.lcd.numRxLine;
  const int16_t* img = SC_out->output_image;
  int32_t maxVal = INT32_MIN, minVal = INT32_MAX;
  int32_t idxMax = 0, idxMin = 0;
  scale_to_q4(img, n, ctx->lPingRaw);
  if (n > 0) {
    // Scaling keeps the order: the extremes of the samples, times 16.
    int16_t mx = 0, mn = 0;
    uint16_t imx = 0, imn = 0;
    Find_Max_Min(const_cast<int16_t*>(img), static_cast<uint16_t>(n), &mx, &mn, &imx, &imn);
    idxMax = imx;
    idxMin = imn;
    maxVal = 16 * static_cast<int32_t>(mx);
    minVal = 16 * static_cast<int32_t>(mn);
  }

  // 4. Noise information for the front end.
  const kora_charger_noise_level_type cat =
      ctx->handleEnvGov != nullptr ? ctx->handleEnvGov->curNoiseCat : KORA_CHARGER_NOISE_LEVEL_CLEAN;
  pChargerNoiseInfo->chargerNoiseCat = cat;
  ctx->chargerNoiseHandler.curFrameIdx = input->frameCount;
  ctx->chargerNoiseHandler.timeIn120Hz = ctx->T;
  pChargerNoiseInfo->frameData_Q = ctx->lPingRaw;
  pChargerNoiseInfo->maxVal = maxVal;
  pChargerNoiseInfo->minVal = minVal;
  pChargerNoiseInfo->idxMaxVal = idxMax;
  pChargerNoiseInfo->idxMinVal = idxMin;
  pChargerNoiseInfo->chargerNoiseType = 0;
  ctx->OptThreshParms.minV = ctx->chargerNoiseHandler.bgNoiseThresh_Q;

  // 5. A dropped frame ends here.
  if (SC_out->drop_frame) return status;
  ctx->first_sample = 0;

  // The frame's own noise, from the image as it came.
  const int32_t noiseSigma = frame_noise_sigma(img, cfg.lcd.numRxLine, cfg.lcd.numTxLine);
  ctx->OptThreshParms.frameNoise = noiseSigma;

  // One-line streaks leave the detection image first, so that what is left
  // of one is judged as a spike. A frame with nothing at the floor holds no
  // streak to follow.
  const bool reaches = n > 0 && maxVal >= ctx->chargerNoiseHandler.bgNoiseThresh_Q;
  if (!reaches) kora_streak_memory_reset(&ctx->streakMemory);
  const bool streaks = reaches && kora_clear_streaks(ctx->lPingRaw, img, cfg.lcd.numRxLine, cfg.lcd.numTxLine,
                                                     ctx->chargerNoiseHandler.bgNoiseThresh_Q, noiseSigma,
                                                     ctx->lPingAsCame, &ctx->streakMemory) > 0;
  if (streaks) {
    pChargerNoiseInfo->frameData_Q = ctx->lPingAsCame;
    maxVal = greatest(ctx->lPingRaw, n);
  }

  // Isolated spikes leave the detection image: they are no contact, and as
  // the frame's peak they would set every level. The noise analysis and the
  // over-range check keep the frame as it came.
  // A spike on a finger's flank is told from a tip by the frame before. A
  // frame whose peak stays below the floor holds no sample to judge, and is
  // the next frame's previous one.
  if (!cfg.touchDetection.thinStylusEnabled && n > 0) {
    kora_spike_history& sh = ctx->spikeHistory;
    const bool history = sh.prev != nullptr && sh.size == n;
    // The frame as it came is kept where the history takes it from.
    // What the streaks left is kept already where they took any.
    int32_t* keep = history ? sh.spare : (streaks ? nullptr : ctx->lPingSpatialFiltered);
    if (maxVal < ctx->chargerNoiseHandler.bgNoiseThresh_Q) {
      if (history) kora_spike_history_take(&sh, ctx->lPingRaw, n);
      sh.n = 0;
    } else if (kora_clear_isolated_spikes(ctx->lPingRaw, cfg.lcd.numRxLine, cfg.lcd.numTxLine,
                                          ctx->chargerNoiseHandler.bgNoiseThresh_Q, noiseSigma, keep, &sh) > 0) {
      if (!streaks) pChargerNoiseInfo->frameData_Q = keep;
      maxVal = greatest(ctx->lPingRaw, n);
    }
  }

  const int32_t frameMaxVal = pChargerNoiseInfo->maxVal;

  // 7. Segmentation and candidate levels.
  float threshAdjFactor = (cat == KORA_CHARGER_NOISE_LEVEL_HIGH || cat == KORA_CHARGER_NOISE_LEVEL_ULTRA) ? 2.4f
                          : cat == KORA_CHARGER_NOISE_LEVEL_MEDIUM                                        ? 2.0f
                                                                                                          : 1.0f;
  // A contact's peak stands clear of the frame's own noise: noise of a twelfth
  // of a finger's peak otherwise puts noise peaks past the detection
  // threshold as touches, whatever the governor's category says.
  const int32_t peakThresh = ctx->OptThreshParms.peakThresh_plate;
  if (peakThresh > 0 && noiseSigma > 0)
    threshAdjFactor = std::max(threshAdjFactor, kPeakOverNoise * static_cast<float>(noiseSigma) / peakThresh);
  opthresh_ml_additional_info addInfo{};
  addInfo.hasChargerNoise = static_cast<char>(cat);
  addInfo.plPingOriginal = ctx->lPingRaw;
  addInfo.maxValOriginal = maxVal;
  int32_t selectedLevel = 0;
  Bool bArea = 0;
  kora_optThresh_ml_process(&ctx->OptThreshParms, &mh, ctx->lPingRaw, maxVal, threshAdjFactor, &ml, &ctx->gmmIntObj,
                            &ctx->nIDs, &ctx->nIDs_stylus, &selectedLevel, &bArea, &addInfo, cat, (maxVal + 4) >> 3,
                            ctx->deBnce.eb.bFastMoving, SC_out->water_detected, &ctx->hoverRejection, &cfg.neural,
                            &cfg.neural_lgt);

  // 8. Large contact and over-range verdicts after hysteresis.
  ctx->bAreaDetected = kora_hysteresis(bArea, &ctx->area_detection_hyst);
  if (cfg.noiseRobustness.enabled) {
    ctx->bMaxValTooHigh =
        kora_hysteresis(frameMaxVal >= ctx->chargerNoiseHandler.maxValCap_Q ? 1 : 0, &ctx->maxVal_too_high_hyst);
  } else {
    ctx->bMaxValTooHigh = 0;
  }

  // 9.
  kora_centroid_conncomp_compute_nshifts(&ctx->conncomp, maxVal);
  // Until the hypotheses are all weighed the image stays as it is.
  kora_centroid_conncomp_share_summits(&ctx->conncomp, 1);
  const Bool bLargeNeg = (-static_cast<int64_t>(maxVal) > 10 * static_cast<int64_t>(minVal)) ? 1 : 0;

  // 10. Thin-stylus tips into their own map.
  KORA_TOUCH_IDMAP* maps = mh.idMaps;
  KORA_TOUCH_IDMAP& stylusMap = maps[mh.stylus];
  status = kora_centroid_conncomp_process_init(&ctx->conncomp, &stylusMap);
  if (status == 0) {
    const stylus_1mm_struct& st = ctx->OptThreshParms.stylus_1mm;
    const int32_t nStylus = std::min(st.nStylus, OPTTHRESH_MAX_STYLUS);
    if (nStylus > 0) {
      stylusMap.T = ctx->T;
      for (int32_t j = 0; j < nStylus && stylusMap.nIDs < KORA_TOUCH_MAP_SIZE; ++j) {
        status =
            kora_centroid_conncomp_process_single_blob(&ctx->conncomp, &ml, st.stylus[j].level, st.stylus[j].blobID,
                                                       ctx->lPingRaw, ctx->OptThreshParms.tvec, KORA_TOOLTYPE_STYLUS);
        if (status != 0) break;
      }
    }
    const int32_t fin = kora_centroid_conncomp_process_final(&ctx->conncomp, &ctx->nIDs);
    if (status == 0) status = fin;
  }
  // A failed stylus pass costs the frame its stylus tips, never its fingers:
  // the frame goes on with this frame's fingers and reports the failure.
  const bool stylusOk = status == 0;
  bool frameFailed = false;
  if (!stylusOk) {
    TOUCH_LOG(3, "%s: stylus centroids failed (%d)", kFn, static_cast<int>(status));
    status = 0;
    frameFailed = true;
  }

  // 11. The previous frame into the matcher's ring.
  EucBipart_Hung4_setPrevFrame(&ctx->deBnce.eb, &maps[mh.prevFrameCache], ctx->deBnce.msec_per_frame_Q,
                               ctx->deBnce.downHyst_msQ, ctx->deBnce.idHyst_msQ, ctx->deBnce.velocity);
  const int32_t p = mh.prevFrame, q = mh.prevFrameCache;

  // 12. One centroid pass and one debounce per hypothesis.
  bool selectionRuns = true;
  mh.nHypothesis = 0;
  // Read up to its count only: no need to clear the fits.
  kora_pair_cache pairs;
  kora_pair_cache_reset(&pairs);
  const int32_t N = std::clamp(mh.n, 0, MHYPE_MAX_HYPOTHESES);
  int32_t lev = 0;
  for (int32_t h = 0; h == 0 || h < N; ++h) {
    if (status == 0) status = kora_touch_idmap_copy(&maps[p], &maps[q]);
    mh.nHypothesis += 1;
    if (h < N) lev = mh.mlcc[h].level;
    if (status != 0) {
      selectionRuns = false;
      break;
    }
    KORA_TOUCH_IDMAP& H = maps[mh.hypothesis[h]];
    status = kora_centroid_conncomp_process_init(&ctx->conncomp, &H);
    H.T = ctx->T;
    int32_t r = 0;
    if (status == 0 && h < N && mh.mlcc[h].nIDs_valid > 0 && lev >= 0 && lev < ml.L && ml.pNClass[lev] > 0) {
      const int32_t nClass = std::min(ml.pNClass[lev], ml.halfsize);
      for (int32_t c = 0; c < nClass; ++c) {
        if ((ml.status[kora_mlev_idx(&ml, lev, c)] & MLEV_STATUS_VALID) == 0) continue;
        r = kora_centroid_conncomp_process_single_blob(&ctx->conncomp, &ml, lev, c, ctx->lPingRaw,
                                                       ctx->OptThreshParms.tvec, KORA_TOOLTYPE_FINGER);
      }
      // Two fingers side by side that no level parts.
      if (r == 0 && kora_pair_split(&ctx->conncomp, &H, 0, &ml, ctx->lPingRaw, 2 * peakThresh, noiseSigma, &pairs) < 0)
        r = -1;
    }
    // Light fingers leaning on a firm one's flank, where no level parts them.
    if (status == 0 && r == 0 && h < N)
      kora_shoulder_contacts(&ctx->conncomp, &ml, ctx->lPingRaw, 0, noiseSigma, ctx->OptThreshParms.peakThresh_plate);
    if (status == 0 && r == 0 && ctx->nIDs_stylus != 0 && stylusOk) {
      for (int32_t j = 0; H.nIDs < KORA_TOUCH_MAP_SIZE && j < element_count(&stylusMap); ++j) {
        *H.touch[H.nIDs] = *stylusMap.touch[j];
        H.nIDs += 1;
      }
    }
    const int32_t fin = kora_centroid_conncomp_process_final(&ctx->conncomp, &ctx->nIDs);
    if (status == 0) status = fin;
    if (status != 0) {
      TOUCH_LOG(3, "%s: error compute centroid from connected components", kFn);
      kora_centroid_conncomp_share_summits(&ctx->conncomp, 0);
      // The frame leaves the output as it was; the failure is the result.
      return -1;
    }
    status = kora_debounce_process(&ctx->deBnce, &cfg, cat, SC_out->water_detected, &H, &maps[p], cfg.maxTouch, &ml,
                                   mh.mlcc[h].level, &ctx->hoverRejection);
    if (status != 0) {
      TOUCH_LOG(3, "EucBipart Error ret=%d", static_cast<int>(status));
      selectionRuns = false;
      break;
    }
  }

  kora_centroid_conncomp_share_summits(&ctx->conncomp, 0);

  // 13. Selection.
  int32_t sel = 0;
  Bool dropFlag = 0;
  if (selectionRuns) {
    status = kora_multhype_select(&mh, &sel, maxVal, kora_gmm_likelihoods(), &ml, bLargeNeg, ctx->deBnce.eb.bFastMoving,
                                  &cfg.neural, &cfg.neural_lgt);
    if (status == MHYPE_CLASSIFIER_VETO) {
      dropFlag = 1;
      status = 0;
      ctx->OptThreshParms.selectedLevel = sel;
    }
  }

  // 14. No touch left: the classifier's history starts over.
  if (ctx->nIDs == 0) kora_gmm_process(nullptr, nullptr, nullptr, nullptr, 0, 1, &cfg.neural, &cfg.neural_lgt);

  // 15. The winner becomes next frame's previous frame.
  if (status == 0) {
    if (sel < 0 || sel >= std::min(mh.nHypothesis, MHYPE_MAX_HYPOTHESES)) {
      TOUCH_LOG(3, "%s: selected hypothesis %d out of range", kFn, static_cast<int>(sel));
      status = -1;
    } else {
      const uint8_t W = mh.hypothesis[sel];
      mh.hypothesis[sel] = mh.prevFrameCache;
      mh.prevFrameCache = W;
      touch = &maps[W];
      status = EucBipart_Hung4_updatePrev(touch, &ctx->deBnce.eb);
    }
  }
  if (status != 0) frameFailed = true;

  // Before any selection there is no map to report from.
  if (touch == nullptr) {
    if (!prevOutputNotInitialized) {
      prevOutputNotInitialized = 1;
      prev_output.numFrame = 0;
    }
    std::memset(output, 0, sizeof(*output));
    output->numFrame = 1;
    keep_as_previous(output);
    return -1;
  }

  // 16-18. Velocity, front-end bookkeeping, back-end record, shape.
  touch->isDropped = dropFlag;
  if (!touch->isDropped && status == 0) status = kora_debounce_process_velocity(&ctx->deBnce, touch);
  if (status == 0) {
    if (!SC_out->water_detected) tr.nlen = static_cast<uint8_t>(std::clamp(touch->nA + touch->nD, 0, 255));
    if (touch->nIDs > 0) {
      ctx->base_struct.lastTouchTime = ctx->T;
      ctx->base_struct.hasLastTouch = 1;
    }
    status = kora_BEFilters_init(touch);
    if (status == 0 && !touch->isDropped) {
      complete_shape_levels(ml, touch, ctx->lPingRaw);
      kora_shapeAnalysis_process(&ctx->shapeIntData, touch, &kora_filtered_touches, &ml, cat,
                                 cfg.lcd.coordSwapXY != 0 ? 1 : 0);
    }
  }
  if (status != 0) frameFailed = true;

  // 19. Single stylus.
  status = 0;
  if (touch->nIDs > 0) single_stylus_rule(ctx, touch);

  // 20. History.
  if (!touch->isDropped) status = kora_historyReport_process(&kora_filtered_touches);
  const bool filterOK = status == 0;

  // 21. Unfiltered positions, coordinate filter.
  if (filterOK && !touch->isDropped) {
    for (int32_t j = 0; j < KORA_MAX_TOUCH_IDS; ++j) {
      const int32_t slot = touch->idMap[j];
      if (slot < 0 || slot >= KORA_TOUCH_MAP_SIZE || touch->touch[slot] == nullptr) continue;
      KORA_TOUCH_ELEM* e = touch->touch[slot];
      e->unfiltered_x = e->x;
      e->unfiltered_y = e->y;
    }
    if (cfg.outputLinearityIir.enabled) {
      kora_iir_filter3_touch_velocity_estimate_process(&ctx->iir_filter3, touch, ctx->T);
      kora_iir_filter3_process(&ctx->iir_filter3, touch, cat, 0.0f, &kora_filtered_touches);
    } else if (touch->nIDs > 0) {
      touch->T = ctx->T;
    }
    // A resting touch reports the mean of its last positions; a moving one
    // passes as measured. The dejitter stage, when on, holds resting touches
    // itself, so a touch is never held twice.
    if (!cfg.dejitter.enabled) kora_rest_filter_process(&ctx->restFilter, touch, &kora_filtered_touches);
    ctx->nIDs = touch->nIDs;
    if (ctx->nIDs < 0) TOUCH_LOG(3, "%s(%d): pTch->nIDs=%d", kFn, __LINE__, static_cast<int>(ctx->nIDs));
  }

  // 22. Grip suppression.
  grip_stage(ctx, input, touch);

  // 23. Edge snap and per-identifier filter maintenance.
  if (filterOK) {
    if (touch->isDropped) {
      status = 0;
    } else {
      status =
          kora_edgeSnap_process(&kora_filtered_touches, ctx->deBnce.velocity, ctx->deBnce.eb.bFastMovingPrev, &cfg.lcd);
      if (status == 0 && !touch->isDropped) filter_maintenance(ctx, touch);
      status = 0;
    }
  }

  // 24. The output record.
  if (!prevOutputNotInitialized) {
    prevOutputNotInitialized = 1;
    prev_output.numFrame = 0;
  }
  std::memset(output, 0, sizeof(*output));
  output->numFrame = 1;
  if (status == 0) {
    output->numFrame = frame_count(ctx, touch);
    if (ctx->nIDs < 0) TOUCH_LOG(3, "pTch->nIDs itself is %d", static_cast<int>(ctx->nIDs));
    if (ctx->nIDs > cfg.maxTouch) {
      TOUCH_LOG(3, "%s: pTch->nIDs(=%d) exceeds limit(=%d)", kFn, static_cast<int>(ctx->nIDs),
                static_cast<int>(cfg.maxTouch));
      status = -1;
    } else {
      if (!touch->isDropped) kora_dejitter_process(&ctx->dejitterData, touch, ctx->T, &kora_filtered_touches);
      fill_frames(ctx, touch, output, SC_out);
    }
  }
  keep_as_previous(output);
  return (reported_ok(status) && !frameFailed) ? 0 : -1;
}

int32_t touch_processing_noise_sensing_data(kora_handle_type handle, const kora_input_type* input,
                                            env_process_input_type* output) {
  if (handle == nullptr || input == nullptr || output == nullptr) return -1;
  output->algoNoiseInfo.hasNoiseTouch = 1;
  output->algoNoiseInfo.rawData = input->rawData;
  output->algoNoiseInfo.lNoiseSensingDataBuf = handle->lNoiseSensingDataBuf;
  output->algoNoiseInfo.numRxLineNoiseSensing = handle->config.lcd.numRxLineNoiseSensing;
  output->algoNoiseInfo.numTxLineNoiseSensing = handle->config.lcd.numTxLineNoiseSensing;
  return 0;
}

void TouchDebugging(kora_handle_type /*handle*/, kora_touch_output_type* /*output*/, int32_t /*noiseFlag*/,
                    uint32_t /*Tstart*/) {}

int32_t kora_raw_data_flip_vertical(kora_raw_data_type* rawData) {
  if (rawData == nullptr) return -1;
  constexpr int kRows = 30, kCols = 20;
  for (int r = 0; r < kRows / 2; ++r) {
    kora_raw_data_type* a = rawData + r * kCols;
    kora_raw_data_type* b = rawData + (kRows - 1 - r) * kCols;
    for (int c = 0; c < kCols; ++c) std::swap(a[c], b[c]);
  }
  return 0;
}

Bool isChargerNoiseSignificant(kora_charger_noise_level_type level) {
  return static_cast<uint32_t>(level) > static_cast<uint32_t>(KORA_CHARGER_NOISE_LEVEL_LOW) ? 1 : 0;
}
