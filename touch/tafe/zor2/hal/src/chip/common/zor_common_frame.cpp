// Frame decoding: a raw multi-drive frame (one row of RX values per scan
// cycle, then background and self-capacitance rows, key lines among the
// display lines) into the parsed frame the driver hands up:
//
//   display rows (decoded TX lines x display columns)
//   background, self-capacitance RX and TX rows of the display lines
//   key values (when keys are extracted)
//   background, self-capacitance RX and TX rows of the key lines
//
// The raw rows are transposed first so that each dot product reads its
// samples in a row; the dot product runs in two saturating 32-bit lanes.
//
// Under split scanning the first n = T - split lines are the code lines:
// cycles 0 .. n-1 measure them through the code, and their matrix rows hold
// n entries. Each later cycle n + q measures split line n + q alone, so its
// value is that cycle's sample, doubled to the code lines' gain.
#include <algorithm>
#include <cstring>

#include "zor_common.h"

namespace {

int16_t conv_trans[ZOR_CONV_TRANS_SAMPLES];

struct Shape {
  uint16_t t, r, dt, bt, br;
  uint16_t rows;  // display rows written
  int rx_max, tx_max;
  uint16_t n;  // code lines: the rows before the split lines (t without split)
};

Shape shape(void) {
  const zor_chip& c = *chip;
  Shape s{c.config.inusecfg.tx_count,
          c.config.inusecfg.rx_count,
          c.config.display2d.tx_count,
          std::min<uint16_t>(c.config.button.tx_count, AFE_CFG_BUTTONS),
          std::min<uint16_t>(c.config.button.rx_count, AFE_CFG_BUTTONS),
          0,
          common_param.tsc_rx_max,
          common_param.tsc_tx_max,
          0};
  s.rows = c.config.inusescanmode == ZOR_TUNING_SCAN ? s.t : s.dt;
  const uint8_t split = common_param.split_count;
  s.n = split != 0 && split < s.t ? static_cast<uint16_t>(s.t - split) : s.t;
  return s;
}

// Whether a frame of this shape can be decoded within the work buffers and
// the matrix (a frame whose set-up was refused is left alone).
bool decodable(const Shape& s) {
  return static_cast<uint32_t>(s.t) * s.r <= ZOR_CONV_TRANS_SAMPLES && s.rows <= s.t &&
         static_cast<uint32_t>(s.t) * s.n <= sizeof inverse_matrix / sizeof inverse_matrix[0] &&
         s.r <= AFE_CFG_RX_LINES;
}

int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int16_t sample(uint32_t s) {
  const int32_t v = static_cast<int32_t>(s);
  return static_cast<int16_t>(v >> common_param.inverse_matrix_shift);
}

// The frame column of output column j, or -1 when it yields no value.
int column(const Shape& s, uint16_t j) {
  const uint8_t c = chip->config.rx_mapping[j];
  return (c <= s.rx_max && c < s.r) ? c : -1;
}

void transpose(const Shape& s, const int16_t* conv) {
  for (uint16_t j = 0; j < s.r; ++j) {
    for (uint16_t k = 0; k < s.t; ++k) conv_trans[j * s.t + k] = conv[k * s.r + j];
  }
}

// Key column j as a frame column (0 when the key has no column in range).
uint16_t key_column(const Shape& s, uint16_t j) {
  const uint8_t c = chip->config.button_rx_index[j];
  return c < s.r ? c : 0;
}

// Rows of R values from src, each mapped through the display columns.
int16_t* rx_rows(const Shape& s, int16_t* out, const int16_t* src, uint32_t pulses) {
  for (uint32_t p = 0; p < pulses; ++p, src += s.r) {
    for (uint16_t j = 0; j < s.r; ++j) {
      const int c = column(s, j);
      if (c >= 0) *out++ = src[c];
    }
  }
  return out;
}

int16_t* key_rows(int16_t* out, const int16_t* src, uint32_t pulses, uint16_t keys, const uint8_t* index,
                  uint32_t stride, uint32_t width) {
  if (keys == 0) return out;
  for (uint32_t p = 0; p < pulses; ++p, src += stride) {
    for (uint16_t k = 0; k < keys; ++k) *out++ = index[k] < width ? src[index[k]] : 0;
  }
  return out;
}

}  // namespace

namespace {

// The dot product with lane a0 starting at `bias`.
int16_t dot(const int16_t* cptr, const int16_t* m, uint16_t count, int32_t bias) {
  int32_t a0 = bias;
  int32_t a1 = 0;
  uint16_t k = 0;
  for (; k + 3 < count; k = static_cast<uint16_t>(k + 4)) {
    a0 = sat32(static_cast<int64_t>(a0) + cptr[k] * m[k] + cptr[k + 1] * m[k + 1]);
    a1 = sat32(static_cast<int64_t>(a1) + cptr[k + 2] * m[k + 2] + cptr[k + 3] * m[k + 3]);
  }
  uint32_t s = static_cast<uint32_t>(a0) + static_cast<uint32_t>(a1);
  for (; k < count; ++k) s += static_cast<uint32_t>(cptr[k] * m[k]);
  return sample(s);
}

// A decoded line: the dot product rounded to the nearest count. The
// matrix's unit is 2^-shift, so half of it before the shift turns the
// truncation (which drops a count whenever the floored decoding row leaves
// the sum a hair below the line's value) into rounding.
int16_t decoded(const int16_t* cptr, const int16_t* m, uint16_t count) {
  return dot(cptr, m, count, int32_t{1} << (common_param.inverse_matrix_shift - 1));
}

int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// TX row i of one column, from the column's T samples.
int16_t decode_row(const Shape& s, const int16_t* samples, uint16_t i) {
  if (i < s.n) return decoded(samples, common_param.inverse_matrix + i * s.n, s.n);
  return sat16(2 * samples[i]);
}

// The display rows, a block of columns at a time: each matrix entry scales
// a block of a raw row into per-column sums, in blocks of a fixed width that
// the compiler turns into vector code. The sums wrap in 32 bits, which gives
// the dot product's result exactly as long as neither of its saturating
// lanes can leave the 32-bit range: bias + max|sample| x sum|row| fits
// (asked of the largest entry times n first, of each row where that fails).
// A row that could saturate is decoded through the dot product instead.
constexpr uint16_t kBlock = 8;
constexpr uint16_t kPaddedRx = (AFE_CFG_RX_LINES + kBlock - 1) / kBlock * kBlock;
int16_t code_rows[AFE_CFG_TX_LINES][kPaddedRx];

// The largest magnitude among `count` values.
int32_t peak(const int16_t* v, uint32_t count) {
  int16_t hi = 0, lo = 0;
#pragma omp simd reduction(max : hi) reduction(min : lo)
  for (uint32_t k = 0; k < count; ++k) {
    hi = v[k] > hi ? v[k] : hi;
    lo = v[k] < lo ? v[k] : lo;
  }
  return std::max(int32_t{hi}, -int32_t{lo});
}

int64_t row_weight(const int16_t* m, uint16_t n) {
  int32_t sum = 0;  // at most 64 x 32768
#pragma omp simd reduction(+ : sum)
  for (uint16_t k = 0; k < n; ++k) sum += std::abs(int32_t{m[k]});
  return sum;
}

// One matrix row times the staged code rows, over `Blocks` column blocks
// whose sums stay in registers while the row's entries pass.
template <uint16_t Blocks>
void code_row(const int16_t* m, uint16_t n, uint32_t bias, uint32_t* acc) {
  uint32_t a[Blocks * kBlock];
  std::fill_n(a, Blocks * kBlock, bias);
  for (uint16_t k = 0; k < n; ++k) {
    const int32_t mk = m[k];
    const int16_t* v = code_rows[k];
#pragma GCC unroll 4
    for (uint16_t b = 0; b < Blocks; ++b) {
#pragma omp simd
      for (uint16_t q = 0; q < kBlock; ++q) a[b * kBlock + q] += static_cast<uint32_t>(v[b * kBlock + q] * mk);
    }
  }
  std::copy_n(a, Blocks * kBlock, acc);
}

void decode_display(const Shape& s, const int16_t* conv, int16_t* out) {
  uint8_t cols[AFE_CFG_RX_LINES];
  uint16_t used = 0;
  for (uint16_t j = 0; j < s.r; ++j) {
    const int c = column(s, j);
    if (c >= 0) cols[used++] = static_cast<uint8_t>(c);
  }
  const uint16_t blocks = static_cast<uint16_t>((s.r + kBlock - 1) / kBlock);
  // Rows up to n are no more than 64 (t x n fits the matrix), as staged.
  const uint16_t code = s.n <= AFE_CFG_TX_LINES ? std::min(s.rows, s.n) : 0;
  const int16_t* matrix = common_param.inverse_matrix;
  const int32_t bias = int32_t{1} << (common_param.inverse_matrix_shift - 1);
  int64_t samples = 0;
  bool every_row_fits = false;
  if (code != 0) {
    for (uint16_t k = 0; k < s.n; ++k) {
      std::memcpy(code_rows[k], conv + k * s.r, s.r * sizeof(int16_t));
      std::fill(code_rows[k] + s.r, code_rows[k] + kPaddedRx, int16_t{0});
    }
    samples = peak(conv, static_cast<uint32_t>(s.n) * s.r);
    every_row_fits = bias + samples * s.n * peak(matrix, static_cast<uint32_t>(code) * s.n) <= INT32_MAX;
  }
  bool transposed = false;
  const auto exact = [&](uint16_t i) {
    if (!transposed) transpose(s, conv);
    transposed = true;
    for (uint16_t j = 0; j < used; ++j) *out++ = decode_row(s, conv_trans + cols[j] * s.t, i);
  };
  for (uint16_t i = 0; i < code; ++i) {
    const int16_t* m = matrix + i * s.n;
    if (!every_row_fits && bias + samples * row_weight(m, s.n) > INT32_MAX) {
      exact(i);
      continue;
    }
    uint32_t acc[kPaddedRx];
    static_assert(kPaddedRx == 4 * kBlock);
    switch (blocks) {
      case 1: code_row<1>(m, s.n, static_cast<uint32_t>(bias), acc); break;
      case 2: code_row<2>(m, s.n, static_cast<uint32_t>(bias), acc); break;
      case 3: code_row<3>(m, s.n, static_cast<uint32_t>(bias), acc); break;
      default: code_row<4>(m, s.n, static_cast<uint32_t>(bias), acc); break;
    }
    for (uint16_t j = 0; j < used; ++j) *out++ = sample(acc[cols[j]]);
  }
  for (uint16_t i = code; i < s.rows; ++i) {
    if (i < s.n) {
      exact(i);
      continue;
    }
    for (uint16_t j = 0; j < used; ++j) *out++ = sat16(2 * conv[i * s.r + cols[j]]);
  }
}

}  // namespace

int16_t zor_com_dot(const int16_t* cptr, const int16_t* m, uint16_t count) { return dot(cptr, m, count, 0); }

int16_t* zor_com_extract_bg_self_cap_data_for_2D(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return dptr;
  const zor_chip& c = *chip;
  const Shape s = shape();
  const zor_sensor_data_size& raw = c.config.inuserawframe;
  int16_t* out = dptr + c.config.inuseparsedframe.primarycap_data;
  if (raw.bscan_data != 0 && s.r != 0) out = rx_rows(s, out, conv + raw.primarycap_data, raw.bscan_data / s.r);
  if (raw.scap_rx_data != 0 && s.r != 0) {
    out = rx_rows(s, out, conv + c.config.rawframe_selfcap_col_offset, raw.scap_rx_data / s.r);
  }
  if (raw.scap_tx_data != 0 && s.t != 0) {
    const int16_t* src = conv + c.config.rawframe_selfcap_row_offset;
    for (uint32_t p = 0; p < raw.scap_tx_data / s.t; ++p, src += s.tx_max) {
      for (uint16_t k = 0; k < std::min<uint16_t>(s.t, AFE_CFG_TX_LINES); ++k) {
        const uint8_t line = c.config.tx_mapping[k];
        if (line < s.tx_max) *out++ = src[line];
      }
    }
  }
  return out;
}

void zor_com_extract_bg_self_cap_data_for_0D(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return;
  const zor_chip& c = *chip;
  const Shape s = shape();
  const zor_sensor_data_size& raw = c.config.inuserawframe;
  const uint8_t* rx_index = c.config.button_rx_index;
  int16_t* out = dptr;
  if (raw.bscan_data != 0 && s.r != 0) {
    out =
        key_rows(out, conv + raw.primarycap_data, static_cast<uint8_t>(raw.bscan_data / s.r), s.br, rx_index, s.r, s.r);
  }
  if (raw.scap_rx_data != 0 && s.r != 0) {
    out = key_rows(out, conv + c.config.rawframe_selfcap_col_offset, static_cast<uint8_t>(raw.scap_rx_data / s.r), s.br,
                   rx_index, s.r, s.r);
  }
  if (raw.scap_tx_data != 0 && s.t != 0) {
    (void)key_rows(out, conv + c.config.rawframe_selfcap_row_offset, static_cast<uint8_t>(raw.scap_tx_data / s.t), s.bt,
                   c.config.button_tx_index, static_cast<uint32_t>(s.tx_max), static_cast<uint32_t>(s.tx_max));
  }
}

void zor_com_extract_0D_data(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return;
  const Shape s = shape();
  if (!decodable(s)) return;
  int16_t* out = dptr;
  if (sensor_config.button.tx_count_of_data != 1) {
    transpose(s, conv);
    for (uint16_t i = 0; s.t != 0 && i < s.t; ++i) {
      for (uint16_t j = 0; j < s.br; ++j) *out++ = decode_row(s, conv_trans + key_column(s, j) * s.t, i);
    }
  } else {
    // One value per key: the mean over the keys' own TX rows.
    int16_t v[512] = {};
    for (uint16_t b = 0; b < s.bt; ++b) {
      const uint8_t t = chip->config.button_tx_index[b];
      if (t >= s.t) continue;
      for (uint16_t j = 0; j < s.br; ++j) {
        if (t >= s.n) {
          v[t * AFE_CFG_BUTTONS + j] = sat16(2 * conv[t * s.r + key_column(s, j)]);
          continue;
        }
        uint32_t sum = 0;
        for (uint16_t k = 0; k < s.n; ++k) {
          sum += static_cast<uint32_t>(conv[k * s.r + key_column(s, j)] * common_param.inverse_matrix[t * s.n + k]);
        }
        v[t * AFE_CFG_BUTTONS + j] = sample(sum);
      }
    }
    for (uint16_t j = 0; j < s.br; ++j) {
      int64_t sum = 0;
      for (uint16_t b = 0; b < s.bt; ++b) {
        const uint8_t t = chip->config.button_tx_index[b];
        if (t < s.t) sum += v[t * AFE_CFG_BUTTONS + j];
      }
      *out++ = s.bt != 0 ? static_cast<int16_t>(sum / s.bt) : 0;
    }
  }
  zor_com_extract_bg_self_cap_data_for_0D(out, conv);
}

void zor_com_deconvolve_with_0D(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return;
  const Shape s = shape();
  if (!decodable(s)) return;
  decode_display(s, conv, dptr);
  int16_t* end = zor_com_extract_bg_self_cap_data_for_2D(dptr, conv);
  if (zor_com_check_0D_extraction()) zor_com_extract_0D_data(end, conv);
}

void zor_com_extract_convolve_0D_data(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return;
  const Shape s = shape();
  int16_t* out = dptr;
  for (uint16_t i = 0; i < s.t; ++i) {
    for (uint16_t j = 0; j < s.br; ++j) *out++ = conv[i * s.r + key_column(s, j)];
  }
  zor_com_extract_bg_self_cap_data_for_0D(out, conv);
}

void zor_com_convolve_with_0D(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return;
  const Shape s = shape();
  if (!decodable(s)) return;
  int16_t* out = dptr;
  for (uint16_t i = 0; i < s.rows; ++i) out = rx_rows(s, out, conv + i * s.r, 1);
  int16_t* end = zor_com_extract_bg_self_cap_data_for_2D(dptr, conv);
  if (zor_com_check_0D_extraction()) zor_com_extract_convolve_0D_data(end, conv);
}

void zor_com_process_noise_frame(int16_t* buf_out, int16_t* buf_in) {
  if (chip == nullptr || buf_out == nullptr || buf_in == nullptr) return;
  const Shape s = shape();
  if (!decodable(s)) return;
  int16_t* out = buf_out;
  for (uint16_t i = 0; i < s.dt && i < s.t; ++i) out = rx_rows(s, out, buf_in + i * s.r, 1);
  if (s.br == 0 || !zor_com_check_0D_extraction()) return;
  if (sensor_config.button.tx_count_of_data == 1) {
    // The mean over the rows summed (every in-use row).
    for (uint16_t j = 0; j < s.br; ++j) {
      int64_t sum = 0;
      for (uint16_t i = 0; i < s.t; ++i) sum += buf_in[i * s.r + key_column(s, j)];
      *out++ = s.t != 0 ? static_cast<int16_t>(sum / s.t) : 0;
    }
  } else {
    for (uint16_t i = 0; i < s.t; ++i) {
      for (uint16_t j = 0; j < s.br; ++j) *out++ = buf_in[i * s.r + key_column(s, j)];
    }
  }
}

void zor_com_deconvolve(int16_t* dptr, int16_t* conv) {
  if (chip == nullptr || dptr == nullptr || conv == nullptr) return;
  const uint16_t t = sensor_config.info.tx_count;
  const uint16_t r = sensor_config.info.rx_count;
  const uint8_t n = static_cast<uint8_t>(t - common_param.split_count);
  if (static_cast<uint32_t>(t) * r > ZOR_FRAME_BUFFER_SAMPLES || n > t ||
      static_cast<uint32_t>(t) * n > sizeof inverse_matrix / sizeof inverse_matrix[0]) {
    return;
  }
  const int16_t* m = common_param.inverse_matrix;
  const auto row = [&](uint16_t i, uint16_t from, uint16_t to) {
    for (uint16_t j = 0; j < r; ++j) {
      uint32_t sum = 0;
      for (uint16_t k = from; k < to; ++k) sum += static_cast<uint32_t>(conv[j + k * r] * m[i * n + (k - from)]);
      dptr[i * r + j] = sample(sum);
    }
  };
  for (uint16_t i = 0; i < n; ++i) row(i, 0, n);
  for (uint16_t i = n; i < t; ++i) {
    if (common_param.split_count != 0) {
      row(i, n, t);
    } else {
      std::fill_n(dptr + i * r, r, int16_t{0});
    }
  }
}
