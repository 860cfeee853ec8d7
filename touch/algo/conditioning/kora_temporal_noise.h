// Frame-to-frame filters of the conditioned image: a linear averager that
// sums a group of consecutive frames and releases one averaged image per
// group, and an exponential smoother that blends each released image into a
// running history.
//
// The averager keeps its running sum in tr.AvgImage and the frames summed so
// far in tr.CurIndex; the smoother keeps its history in tr.Hist_Image_Part2.
// Both buffers belong to signal conditioning and hold at least ImageSize
// samples. The frame number is tr.Count_Frame_Ready_Int.
#pragma once

#include <cstdint>

// Largest group the averager accepts; larger requests average 127 frames.
inline constexpr int KORA_LINEAR_AVG_MAX_FRAMES = 127;
// Largest smoothing shift; larger ones are held at it.
inline constexpr int KORA_SMOOTH_MAX_SHIFT = 31;

// Adds NewImage to the group of AveNum frames. Returns 1 when NewImage now
// holds a released image (the group's average), 0 while the group is still
// being summed (the caller drops the frame). A missed frame number restarts
// the group with the current frame. Groups of 2 to 4 sum quarter samples;
// larger groups sum samples scaled down by the next power of two, so every
// group size releases a true average.
uint8_t LinearAverageImage(int8_t AveNum, int16_t* NewImage, int16_t ImageSize);

// Smooths NewImage in place: h += (new - h) >> ShiftRate, while released
// images follow each other every awWidth frames; any other spacing restarts
// the history from the current image, which passes unchanged. ShiftRate is
// held to 0..31.
void SmoothImage(int16_t ShiftRate, int16_t* NewImage, int16_t ImageSize, int awWidth);

// Abandons the averager's group in progress (its sum buffer is about to be
// reused); the next averaged frame starts a new group.
void kora_temporal_noise_end_group(void);

// Start state of both filters (called by signal conditioning's init).
void kora_temporal_noise_reset(void);
