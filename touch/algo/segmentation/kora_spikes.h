// Isolated spikes: one or two samples, or a streak of three along one line,
// that stand above the noise floor with nothing of a contact around them. A
// contact at this sensor pitch always spreads onto the lines beside it; a
// noisy sample does not, so it is taken out of the detection image before the
// levels are set from the frame's peak.
#pragma once

#include <cstdint>

// Frames in a row a peak that stands out is taken back for before it is
// kept as a narrow tip that stays.
inline constexpr int32_t KORA_SPIKE_FRAMES = 3;
// Most samples of one frame the history recalls as taken back.
inline constexpr int32_t KORA_SPIKE_RECALL = 32;

// What the spike judgement keeps from the frame before.
struct kora_spike_history {
  int32_t* prev;   // W x H: the previous frame as it came (zeros when none)
  int32_t* spare;  // W x H: where this frame is kept as it came, to become prev
  int32_t size;    // W x H of each
  int32_t n;       // samples taken back in it as standing out
  int32_t at[KORA_SPIKE_RECALL];
  int32_t amount[KORA_SPIKE_RECALL];  // by how much
  int32_t frames[KORA_SPIKE_RECALL];  // frames in a row it had been
  int32_t most;                       // the largest amount (0 when none)
};

// Points the history at its two buffers of size samples each (distinct;
// otherwise it is left without them) and forgets everything.
void kora_spike_history_reset(kora_spike_history* history, int32_t* prev, int32_t* spare, int32_t size);

// Makes the size samples of image the history's previous frame, with
// nothing taken back in it (a frame with no sample to judge); nothing when
// the history has no buffers of that size.
void kora_spike_history_take(kora_spike_history* history, const int32_t* image, int32_t size);

// Sets to 0 every group of samples of the W x H Q4 image (row-major) that
// is an isolated spike. A group is the 8-connected samples around a peak of
// at least floorQ that reach its support level, min(floorQ, max(peak / 16,
// floorQ / 2)). It is a spike when it holds one or two samples, or three in
// a row along one line; three along an outer line stay when they fall off on
// both sides of a middle peak to half of it or less, as a tip beyond the edge
// does, and one or two stay when they are a narrow tip's peak, alone or with
// one side neighbour lifted past the support (below). noiseQ is
// the frame's noise deviation (Q4, 0 when unknown).
// With a history (below), every peak of at least floorQ on something larger, a
// spike on a finger's flank, is judged against its neighbours too: it is set
// to their prediction (the largest mean of two opposite neighbours along a
// row, column or diagonal, leaving out the line through its largest
// neighbour) when it stands above it by floorQ and more than 3 times it plus
// four noise deviations, as no finger of sigma 0.7 line or more does, and
// it is new: its 3 x 3 samples rose by half its excess or more since the
// previous frame with what this stage took back there taken back, and either
// that frame as it came had no more there or what was taken back there has
// been for fewer than KORA_SPIKE_FRAMES frames in a row. A spike lasts one frame,
// a narrow tip stays. Its largest neighbour goes the same way when it stands
// out as well with the peak left out; a line that goes on from it along a
// row or column (a streak) is left alone, and so is a peak on an outer line
// whose largest neighbour lies inward, unless it stands out along that line
// by more than 3 times plus ten noise deviations. Two to five spikes side by side
// (the 8-connected samples of a quarter of the peak and the floor that stand
// more than 3 times above their row or column neighbours outside them, or 9
// times above their diagonal ones where both lines hold others, plus ten
// noise deviations, as no finger's sample does, none on a panel corner,
// none beside a sample four deviations below zero) are each set to what the
// samples around them predict (as above, but never above all of its row and
// column neighbours outside them) when each still stands clear with all of them
// left out and above that by twice the floor, they lie on something larger
// (alone they may be a narrow tip's), and they are new as above by the sum
// of their excesses. Up to six spikes in a block, whose inner samples have
// no line out of it, are found by taking from the samples of a quarter of
// the peak within two lines of it every one that does not stand clear of
// the rest until none is left to take (a finger's samples go, ring by ring);
// along a diagonal a sample also stands clear by its rise since the previous
// frame when that is half of it or more. Such a block is taken back when its
// peak and each of its samples rose by half of it or more, as a spike is new
// and a finger's flank under it barely changes, and it is new as above. A
// sample taken back in the previous frame that rose
// from what was left there by half its excess is new as well, whatever the
// rest of its window did. Then this frame as it came becomes the history's
// previous frame. Before the first sample is cleared the image is copied to
// keep (when not null); with a history, keep is best its spare buffer, which
// then becomes its previous frame without a copy. Returns the number of
// samples cleared or lowered.
int32_t kora_clear_isolated_spikes(int32_t* image, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ, int32_t* keep,
                                   kora_spike_history* history = nullptr);

// Whether the sample at (x, y) of a W x H Q4 image is the peak of a narrow
// tip: a tip of 0.45 line centred on a crossing leaves each side neighbour
// only a twelfth of its peak, less than the spike rule's support, but
// together the four carry its flanks, which a spike's neighbours do not:
// each side at most a quarter of the peak, all four at least a sixteenth of
// it and seven deviations of the noise (noiseQ, at least an eighth of
// floorQ; half of floorQ when noiseQ is 0), the three but the largest at
// least a thirty-second and four deviations. Never on an outer line.
bool kora_narrow_tip(const int32_t* image, int32_t W, int32_t H, int32_t x, int32_t y, int32_t floorQ, int32_t noiseQ);
