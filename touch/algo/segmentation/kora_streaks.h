// Streaks: three or more samples in a row along one line, each far above the
// samples beside it across the line. No contact is one line wide: a finger,
// a narrow tip or a stylus spreads onto the lines beside its peak, so a
// one-line run of samples is noise and leaves the detection image before the
// levels are set, as isolated spikes do.
#pragma once

#include <cstdint>

// Where the streaks of the last frames lay. A streak sweeping past a contact
// is cut into pieces of one or two samples beside it, no longer a streak by
// themselves; the line a streak lay on, and its reach along it, tell them.
inline constexpr int32_t KORA_STREAK_TRACKS = 4;
struct kora_streak_track {
  int32_t line;         // the row or column it lay on
  int32_t first, last;  // its reach along the line
  int32_t age;          // frames since it was last seen
  int32_t stayed;       // frames it was seen again on the same line
  int32_t dir;          // the way it sweeps over the lines: -1, 1; 0 when not yet seen
  int32_t row;          // 1: along a row, 0: along a column
};
struct kora_streak_memory {
  int32_t n;
  kora_streak_track track[KORA_STREAK_TRACKS];
};

// Forgets every streak.
void kora_streak_memory_reset(kora_streak_memory* memory);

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
// low, is a narrow tip and its flanks, and stays.
// Pieces of a streak, runs of one sample or more of the same kind, are
// lowered with it: on its own line up to four samples beyond it (a contact
// between them), and, with a memory, on the nearest line a streak of the
// last three frames may have swept on to (one line a frame) within its reach
// along it, one sample more on either side. Only a streak that is even or
// falls off from one end, as it came before any streak across it was
// lowered, is remembered (a contact in a negative patch that passes for one
// peaks in its middle); pieces stay on one line for three frames at most,
// and a streak turns back only at an outer line: a streak sweeps on. On an outer line a piece sample stands
// at twice the inner neighbour, and the line inside that is at least half of
// it: a contact beyond the edge falls away from the edge. A frame of the
// memory's panel with nothing at the floor should reset it.
// Before the first sample is lowered the image is copied to keep (when not
// null). Returns the number of samples lowered.
int32_t kora_clear_streaks(int32_t* image, const int16_t* counts, int32_t W, int32_t H, int32_t floorQ, int32_t noiseQ,
                           int32_t* keep, kora_streak_memory* memory = nullptr);
