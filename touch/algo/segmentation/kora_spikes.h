// Isolated spikes: one or two samples that stand above the noise floor with
// nothing of a contact around them. A contact at this sensor pitch always
// spreads onto its neighbours; a noisy sample does not, so it is taken out of
// the detection image before the levels are set from the frame's peak.
#pragma once

#include <cstdint>

// Sets to 0 every positive sample of the W x H Q4 image (row-major) that is
// an isolated spike: at least floorQ, and no 8-neighbour supports it except
// at most one partner that no other neighbour supports. A neighbour supports
// a sample when it reaches min(floorQ, max(peak / 16, floorQ / 3)), peak
// being the larger of the two. Before the first sample is cleared the image
// is copied to keep (when not null). Returns the number of samples cleared.
int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t* keep);
