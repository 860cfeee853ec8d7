// Signal conditioning: turns each mutual-capacitance frame into the delta
// image the detection pipeline works on, and decides from frame to frame
// whether the stored baseline can still be trusted.
//
// It owns the algorithm's frame buffers (kora_types.h: image, raw_image,
// baseline, scratch, scratch2, sc_working_buffer, the self-cap arrays, and
// the legacy images of tr), subtracts and scores the baseline, resets it on
// evidence (a persistently worse score, abnormal images, an ESD-like shift,
// a panel-profile stuck check), tracks it (kora_baseline_update.h), runs the
// display filter, the normalization, the temporal noise filter, water
// detection and the finger/stylus threshold mode, and hands the image to
// palm rejection and to water rejection.
//
// The pipeline pieces it uses (governor, normalization, clock, screen map)
// are reached through the link declared below.
#pragma once

#include <cstdint>

#include "env_gov.h"
#include "kora_button.h"
#include "kora_centroid.h"
#include "kora_config.h"
#include "kora_normalization.h"
#include "kora_self_cap.h"
#include "kora_types.h"

// The link to the detection pipeline's context record, for what signal
// conditioning uses of it: the environment governor, the per-operating-point normalization, the
// 120 Hz clock and the sensor-to-screen mapping. The context is created after
// the signal-conditioning buffers (kora_init creates the pipeline last), so
// its creator links these pieces once the context exists:
//
//   signal_conditioning_links_type l = {ctx->handleEnvGov, &ctx->imageNormalization, &ctx->T, &ctx->screen};
//   signal_conditioning_link(handle, &l);
//
// The link holds for that handle only. A frame conditioned for a handle
// without a link runs with a clean noise category, no normalization, no
// governor drop request and no self-cap position mapping (logged once).
// signal_conditioning_modules_init and _destroy clear the link.
struct signal_conditioning_links_type {
  env_gov_type* envGov;                         // may be null
  kora_normalization_type* imageNormalization;  // may be null
  const uint32_t* T;                            // the 120 Hz clock; may be null (0)
  const KORA_SCREEN* screen;                    // may be null
};

// Links the pieces for `handle` (null links clear it). 0, or -1 for a null handle.
int signal_conditioning_link(kora_handle_type handle, const signal_conditioning_links_type* links);
// The pieces linked for `handle`, or null when that handle has none.
const signal_conditioning_links_type* signal_conditioning_links(kora_handle_type handle);
// The normalization record linked for `handle`, or null.
kora_normalization_type* signal_conditioning_normalization(kora_handle_type handle);
// Forgets any link.
void signal_conditioning_unlink(void);

// baseline_reset_flag bits.
inline constexpr uint8_t KORA_BASELINE_RESET_SCORE = 1;
inline constexpr uint8_t KORA_BASELINE_RESET_ABNORMAL = 2;
inline constexpr uint8_t KORA_BASELINE_RESET_ESD = 4;
inline constexpr uint8_t KORA_BASELINE_RESET_STUCK = 8;

// FrameAfterBaselineReset stops counting here.
inline constexpr uint16_t KORA_FRAMES_AFTER_RESET_MAX = 2000;

// Largest line count of a panel (the region maps and the line-based steps
// index with 8 bits).
inline constexpr int32_t KORA_SC_MAX_LINES = 255;

// Allocates the buffers (cleared) and selects the panel profile from
// lcd.panel_ID; clears the state of the conditioning modules and the link.
// 0, or -1 (unknown panel_ID, a geometry the tables cannot hold, no memory)
// with everything released.
int signal_conditioning_modules_init(const kora_config_type* config);
// Frees every buffer that exists and clears its pointer; 0. May be called twice.
int signal_conditioning_modules_destroy(void);

// Conditions one mutual frame already copied into `image`. Sets
// out->drop_frame when the frame is to be dropped. 0; -1 (frame dropped,
// logged) for missing arguments or a geometry that differs from the buffers'.
int signal_conditioning(kora_handle_type handle, const kora_input_type* input, kora_button_detect_type* keys,
                        kora_self_cap_detect_type* selfcap, signal_conditioning_output_type* out,
                        kora_config_type* config);

// ---- steps, also offered on their own ----

// baseline = raw_image over the hybrid frame, Temp_shock_happened = 0,
// FrameAfterBaselineReset = 0.
void Set_Baseline(void);
// scratch = image where above ThreshVal (else 0) over PixelNum samples;
// TouchdetectFlag = whether any sample was above.
void touch_detect(void);
// Finger/stylus threshold mode: ThreshVal, pthd and nthd of the frame.
void operating_mode(const kora_config_type* config);
void operating_mode_cfg(uint8_t mode, const kora_config_type* config);
// dst[i] = src[i] when above threshold, else 0, every step-th sample;
// 1 when any sample was above.
uint8_t dsp_threshold_low(int16_t* dst, const int16_t* src, int16_t threshold, uint16_t count, uint8_t step);
// dst[i] = src[i] when not above threshold, else 0; 1 when any was above.
uint8_t dsp_threshold_high(int16_t* dst, const int16_t* src, int16_t threshold, uint16_t count, uint8_t step);

// Hands the frame to the legacy raw report when the baseline is off and bit 0
// of TouchRptMode is set.
void send_baseline_off_report(int16_t* image);
