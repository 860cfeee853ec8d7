// Linear averaging and exponential smoothing of conditioned frames.
#include "kora_temporal_noise.h"

#include "kora_legacy.h"
#include "kora_sat.h"
#include "vsl.h"

namespace {

// Averager: group size of the last call, frame number of the last call, and
// the down-shift the group in progress sums with.
int8_t AveNum_local = 0;
uint16_t frame_cnt = 0;
uint8_t group_shift = 2;

// Smoother: frame number of the last call.
uint16_t frame_count = 0;

// Down-shift of the samples a group sums. Groups of up to four sum quarters;
// a larger group sums samples shifted by ceil(log2 N), so that N of them fit
// 16 bits whatever their values.
uint8_t shift_for(int32_t n) {
  if (n <= 4) return 2;
  uint8_t s = 3;
  while ((1 << s) < n) ++s;
  return s;
}

}  // namespace

void kora_temporal_noise_reset(void) {
  AveNum_local = 0;
  frame_cnt = 0;
  group_shift = 2;
  frame_count = 0;
  tr.CurIndex = 0;
}

void kora_temporal_noise_end_group(void) { tr.CurIndex = 0; }

uint8_t LinearAverageImage(int8_t AveNum, int16_t* NewImage, int16_t ImageSize) {
  int16_t* sum = tr.AvgImage;
  if (NewImage == nullptr || sum == nullptr || ImageSize <= 0) {
    TOUCH_LOG(3, "LinearAverageImage: no image (%d samples)", static_cast<int>(ImageSize));
    return 1;  // nothing to hold back: the frame goes on as it is
  }
  const int32_t n = ImageSize;
  const uint16_t now = tr.Count_Frame_Ready_Int;

  // 1. A new group size lets the group in progress go on.
  if (AveNum != AveNum_local) {
    AveNum_local = AveNum;
    frame_cnt = now;
  }
  // 2. A missed frame restarts the group.
  if (static_cast<int32_t>(now) - static_cast<int32_t>(frame_cnt) > 1) tr.CurIndex = 0;
  frame_cnt = now;

  // A group whose summing scale no longer fits the size starts afresh, so
  // that its sum never leaves 16 bits.
  const uint8_t s = shift_for(AveNum);
  if (tr.CurIndex > 0 && s != group_shift) tr.CurIndex = 0;

  // 3.
  if (tr.CurIndex <= 0) {
    tr.CurIndex = 0;
    group_shift = s;
    for (int32_t i = 0; i < n; ++i) sum[i] = static_cast<int16_t>(NewImage[i] >> group_shift);
  } else {
    for (int32_t i = 0; i < n; ++i) sum[i] = wrap16(static_cast<int32_t>(sum[i]) + (NewImage[i] >> group_shift));
  }

  // 4.
  tr.CurIndex = static_cast<int8_t>(tr.CurIndex + 1);
  if (AveNum > tr.CurIndex) return 0;

  // 5. Release the group's average.
  const int32_t k = tr.CurIndex;
  if (group_shift == 2) {
    switch (k) {
      case 2:
        for (int32_t i = 0; i < n; ++i) NewImage[i] = wrap16(2 * static_cast<int32_t>(sum[i]));
        break;
      case 3:
        for (int32_t i = 0; i < n; ++i) NewImage[i] = wrap16(sum[i] + (sum[i] >> 2));
        break;
      case 4:
        for (int32_t i = 0; i < n; ++i) NewImage[i] = sum[i];
        break;
      default: break;  // a group of one frame is that frame
    }
  } else {
    // sum << s over the frames summed, truncated toward zero; within 16 bits
    // because every sample is.
    for (int32_t i = 0; i < n; ++i) NewImage[i] = wrap16((static_cast<int32_t>(sum[i]) * (1 << group_shift)) / k);
  }

  // 6.
  tr.CurIndex = 0;
  return 1;
}

void SmoothImage(int16_t ShiftRate, int16_t* NewImage, int16_t ImageSize, int awWidth) {
  int16_t* hist = tr.Hist_Image_Part2;
  if (NewImage == nullptr || hist == nullptr || ImageSize <= 0) {
    TOUCH_LOG(3, "SmoothImage: no image (%d samples)", static_cast<int>(ImageSize));
    return;
  }
  const int32_t n = ImageSize;
  const uint16_t now = tr.Count_Frame_Ready_Int;
  int32_t shift = ShiftRate;
  if (shift < 0) shift = 0;
  if (shift > KORA_SMOOTH_MAX_SHIFT) shift = KORA_SMOOTH_MAX_SHIFT;

  if (static_cast<int64_t>(now) != static_cast<int64_t>(frame_count) + awWidth) {
    // 1. A break in the spacing restarts the history from this image.
    for (int32_t i = 0; i < n; ++i) hist[i] = NewImage[i];
  } else {
    // 2. h lies between its old value and the new sample, so it fits 16 bits.
    for (int32_t i = 0; i < n; ++i) {
      const int32_t h = hist[i];
      const int32_t d = static_cast<int32_t>(NewImage[i]) - h;
      hist[i] = static_cast<int16_t>(h + (d >> shift));
      NewImage[i] = hist[i];
    }
  }
  // 3.
  frame_count = now;
}
