// DFT patch resampling: forward transform, spectrum truncation or zero
// insertion, inverse transform, rows then columns.
#include "kora_resample.h"

#include "kora_resample_constants.h"

namespace {

constexpr int kMaxLen = KORA_RESAMPLE_MAX_LEN;
constexpr int kMaxPatch = KORA_RESAMPLE_MAX_LEN * KORA_RESAMPLE_MAX_LEN;

bool lengthOk(int n) { return n >= KORA_RESAMPLE_MIN_LEN && n <= KORA_RESAMPLE_MAX_LEN; }

}  // namespace

int kora_resample_DFT(int direction, int N, float* re, float* im) {
  // The check has to come first, because N also selects the table row: N - 2 is a valid row index
  // only for 2..24.
  if (!lengthOk(N)) {
    return -1;
  }
  const float* c = resample_cosArray[N - KORA_RESAMPLE_MIN_LEN];
  const float* t = resample_sinArray[N - KORA_RESAMPLE_MIN_LEN];  // -sin
  // Results collect in separate arrays since each bin k reads all of re and im; writing bins in
  // place would corrupt the input of the later ones.
  float outRe[kMaxLen];
  float outIm[kMaxLen];
  const bool forward = (direction == 1);
  for (int k = 0; k < N; ++k) {
    float accRe = 0.0f;
    float accIm = 0.0f;
    for (int n = 0; n < N; ++n) {
      const float cv = c[k * N + n];
      const float sv = -t[k * N + n];  // sin(theta)
      if (forward) {
        accRe += re[n] * cv + im[n] * sv;
        accIm += im[n] * cv - re[n] * sv;
      } else {
        accRe += re[n] * cv - im[n] * sv;
        accIm += im[n] * cv + re[n] * sv;
      }
    }
    outRe[k] = accRe;
    outIm[k] = accIm;
  }
  // With 1/N applied on the forward side only, bin 0 holds the mean of the line, so a constant
  // line keeps its value, up to rounding, at any output length.
  const float scale = static_cast<float>(N);
  for (int k = 0; k < N; ++k) {
    re[k] = forward ? outRe[k] / scale : outRe[k];
    im[k] = forward ? outIm[k] / scale : outIm[k];
  }
  return 0;
}

void kora_resample_transpose_float(float* dst, const float* src, int rows, int cols) {
  if (rows <= 0 || cols <= 0) {
    return;
  }
  // dst and src must not overlap, as elements are written before the whole source has been read.
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      dst[c * rows + r] = src[r * cols + c];
    }
  }
}

int kora_resample_1d(float* input, int inLen, float* output, int outLen) {
  const int n = inLen;
  const int m = outLen;
  if (!lengthOk(n)) {
    return -1;
  }
  if (m == n) {
    for (int i = 0; i < n; ++i) {
      output[i] = input[i];
    }
    return 0;
  }
  // The output length is checked before the spectrum is reshaped, so that a
  // long output never runs past the fixed work lines.
  if (!lengthOk(m)) {
    return -1;
  }
  float re[kMaxLen] = {};
  float im[kMaxLen] = {};
  for (int i = 0; i < n; ++i) {
    re[i] = input[i];
  }
  kora_resample_DFT(1, n, re, im);
  const int h = n / 2;
  if (m < n) {
    // Keep the lowest frequencies: bins 0..P-1 and the last Q bins.
    const int p = h - (n - 1 - m) / 2;
    // For n = 8 and m = 4, h is 4, p = 4 - 3 / 2 = 3 and q = 1, so bins 0, 1, 2 and 7 remain.
    const int q = m - p;
    // Ascending order matters: each source index lies above its destination and the two ranges can
    // overlap, as with n = 5, m = 4.
    for (int i = 0; i < q; ++i) {
      re[p + i] = re[n - q + i];
      im[p + i] = im[n - q + i];
    }
  } else {
    // Zero insertion above bin h; the Nyquist bin of an even N stays whole.
    const int shift = m - n;
    // Goes from the top down so that overlapping bins are read before being overwritten. For n = 4
    // and m = 6, bin 3 moves to 5, then bins 3 and 4 are cleared.
    for (int i = n - 1; i > h; --i) {
      re[i + shift] = re[i];
      im[i + shift] = im[i];
    }
    for (int i = h + 1; i <= h + shift; ++i) {
      re[i] = 0.0f;
      im[i] = 0.0f;
    }
  }
  kora_resample_DFT(0, m, re, im);
  for (int i = 0; i < m; ++i) {
    output[i] = re[i];
  }
  return 0;
}

int kora_resample_2d(const int32_t* input, uint8_t rowIn, uint8_t colIn, float* output, uint8_t rowOut,
                     uint8_t colOut) {
  // The subtraction wraps in 8 bits, so 0 and 1 become 254 and 255 and one comparison rejects both
  // ends of the range. Output sizes are left to kora_resample_1d.
  const uint8_t rowSpan = static_cast<uint8_t>(rowIn - 2u);
  const uint8_t colSpan = static_cast<uint8_t>(colIn - 2u);
  if (rowSpan > 22u || colSpan > 22u) {
    return -1;
  }
  float a[kMaxPatch];
  float b[kMaxPatch];
  const int ri = rowIn;
  const int ci = colIn;
  const int ro = rowOut;
  const int co = colOut;
  for (int i = 0; i < ri * ci; ++i) {
    a[i] = static_cast<float>(input[i]);
  }
  // For 3 x 4 to 5 x 6, b becomes 3 x 6, its transpose in a is 6 x 3, the second pass makes b 6 x
  // 5, and the last transpose yields 5 x 6.
  for (int r = 0; r < ri; ++r) {
    if (kora_resample_1d(&a[r * ci], ci, &b[r * co], co) != 0) {
      return -1;
    }
  }
  kora_resample_transpose_float(a, b, ri, co);
  for (int c = 0; c < co; ++c) {
    if (kora_resample_1d(&a[c * ri], ri, &b[c * ro], ro) != 0) {
      return -1;
    }
  }
  // The only write to output, placed after every line has succeeded, which is what keeps it
  // untouched on failure.
  kora_resample_transpose_float(output, b, co, ro);
  return 0;
}
