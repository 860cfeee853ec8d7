// Isolated spikes: one or two samples, or a streak of three along one line,
// that stand above the noise floor with nothing of a contact around them. A
// contact at this sensor pitch always spreads onto the lines beside it; a
// noisy sample does not, so it is taken out of the detection image before the
// levels are set from the frame's peak.
#pragma once

#include <cstdint>

// Sets to 0 every group of samples of the W x H Q4 image (row-major) that
// is an isolated spike. A group is the 8-connected samples around a peak of
// at least floorQ that reach its support level, min(floorQ, max(peak / 16,
// floorQ / 2)). It is a spike when it holds one or two samples, or three in
// a row along one line; three along an outer line stay when they fall off on
// both sides of a middle peak to half of it or less, as a tip beyond the edge
// does. Before the first sample is cleared the image is copied to keep (when
// not null). Returns the number of samples cleared.
int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t* keep);
