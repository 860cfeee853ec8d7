// Streaks: three or more samples in a row along one line, each far above the
// samples beside it across the line. No contact is one line wide: a finger,
// a narrow tip or a stylus spreads onto the lines beside its peak, so a
// one-line run of samples is noise and leaves the detection image before the
// levels are set, as isolated spikes do.
#pragma once

#include <cstdint>

// Lowers every streak of the W x H Q4 image (row-major) to what the samples
// beside it across its line say lies under it. counts is the same frame in
// counts (the image is 16 times it when called); it only finds the rows to
// look at. A streak is a run along a row or a column of at least three
// samples that each reach floorQ and ten deviations of the frame's noise
// (noiseQ, Q4; 0 when unknown) and stand far above the neighbours across:
//   - a ridge sample at least five times each of them (twelve times the
//     inner one on an outer line, where a finger beyond the edge shows as a
//     band); at least one in every streak;
//   - a flank sample, where the streak crosses a contact's flank: five times
//     the lower one and at least both together, as no contact's own flank is.
// The neighbours are judged against the level of the lines they lie on (their
// median, when below 0): negative line noise on both sides of a contact
// leaves it one line wide. A run of three that peaks in the middle with one
// end at a quarter of the peak or less, or a longer one with both ends that
// low, is a narrow tip and its flanks, and stays. Before the first sample is
// lowered the image is copied to keep (when not null). Returns the number
// of samples lowered.
int32_t kora_clear_streaks(int32_t* image, const int16_t* counts, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ,
                           int32_t* keep);
