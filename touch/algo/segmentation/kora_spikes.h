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
// does, and one or two stay when they are a narrow tip's peak, alone or with
// one side neighbour lifted past the support (below). noiseQ is
// the frame's noise deviation (Q4, 0 when unknown). Before the first sample
// is cleared the image is copied to keep (when not null). Returns the number
// of samples cleared.
int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ, int32_t* keep);

// Whether the sample at (x, y) of a W x H Q4 image is the peak of a narrow
// tip: a tip of 0.45 line centred on a crossing leaves each side neighbour
// only a twelfth of its peak, less than the spike rule's support, but
// together the four carry its flanks, which a spike's neighbours do not:
// each side at most a quarter of the peak, all four at least a sixteenth of
// it and seven deviations of the noise (noiseQ, at least an eighth of
// floorQ; half of floorQ when noiseQ is 0), the three but the largest at
// least a thirty-second and four deviations. Never on an outer line.
bool kora_narrow_tip(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int32_t floorQ, int32_t noiseQ);
