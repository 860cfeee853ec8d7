// What signal conditioning uses of the detection pipeline's context record:
// the environment governor, the per-operating-point normalization, the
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
#pragma once

#include <cstdint>

#include "env_gov.h"
#include "kora_centroid.h"
#include "kora_normalization.h"
#include "kora_types.h"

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
