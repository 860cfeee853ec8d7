// Cosine and sine tables of the DFT patch resampling, one row per transform
// length N = row + 2 (2..24). Row j holds an N x N matrix, row by row:
// cos[j][k*N+n] = cos(2*pi*k*n/N), sin[j][k*N+n] = -sin(2*pi*k*n/N); the rest
// of the row is 0. The tables are computed at compile time.
#pragma once

inline constexpr int KORA_RESAMPLE_MIN_LEN = 2;
inline constexpr int KORA_RESAMPLE_MAX_LEN = 24;
inline constexpr int KORA_RESAMPLE_TABLE_ROWS = KORA_RESAMPLE_MAX_LEN - KORA_RESAMPLE_MIN_LEN + 1;
inline constexpr int KORA_RESAMPLE_TABLE_COLS = KORA_RESAMPLE_MAX_LEN * KORA_RESAMPLE_MAX_LEN;

extern const float (&resample_cosArray)[KORA_RESAMPLE_TABLE_ROWS][KORA_RESAMPLE_TABLE_COLS];
extern const float (&resample_sinArray)[KORA_RESAMPLE_TABLE_ROWS][KORA_RESAMPLE_TABLE_COLS];
