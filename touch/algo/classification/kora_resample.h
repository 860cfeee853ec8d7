// Band-limited (Fourier) resampling of small integer patches to another size,
// used by the finger-count classifier to bring blobs onto its model grid.
// Lengths are 2..24 on every side; nothing is allocated and nothing persists.
#pragma once

#include <cstdint>

// Resamples a rowIn x colIn row-major patch to rowOut x colOut floats (rows
// first, then columns). 0 on success, -1 on a size outside 2..24; the output is
// untouched on failure.
int kora_resample_2d(const int32_t* input, uint8_t rowIn, uint8_t colIn, float* output, uint8_t rowOut, uint8_t colOut);

// Resamples one line of inLen values to outLen values. 0, or -1 on a bad length.
int kora_resample_1d(float* input, int inLen, float* output, int outLen);

// In-place DFT of length N (2..24): direction 1 is forward and scaled by 1/N,
// any other value the unscaled inverse. 0, or -1 for a bad N.
int kora_resample_DFT(int direction, int N, float* re, float* im);

// dst[c * rows + r] = src[r * cols + c].
void kora_resample_transpose_float(float* dst, const float* src, int rows, int cols);
