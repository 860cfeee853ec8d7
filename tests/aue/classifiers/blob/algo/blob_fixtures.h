// Frames and detection set-ups shared by the blob tests. Frames are row-major,
// nHeight rows of nWidth values (20 x 30 by default).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "aueBlobController.h"
#include "frame_synth.h"
#include "mfd.h"

struct BlobFrame {
  int width = BLOB_DEFAULT_WIDTH;
  int height = BLOB_DEFAULT_HEIGHT;
  std::vector<int16_t> v = std::vector<int16_t>(static_cast<size_t>(width) * height, 0);

  BlobFrame() = default;
  BlobFrame(int w, int h) : width(w), height(h), v(static_cast<size_t>(w) * h, 0) {}
  int16_t& at(int col, int row) { return v[static_cast<size_t>(row) * width + col]; }
  // A flat-topped rectangle of cols x rows nodes from (col, row).
  BlobFrame& rect(int col, int row, int cols, int rows, int16_t value) {
    for (int r = row; r < row + rows; ++r)
      for (int c = col; c < col + cols; ++c) at(c, r) = value;
    return *this;
  }
};

inline BlobParams default_blob_params() {
  BlobParams p{};
  useDefaultParams(&p);
  return p;
}

// The finger-like contact of these tests: about 25 mm long and 14 mm wide
// on the 4.085 x 3.48 mm pitch, along the rows (vertical) or the columns
// (horizontal, kept 4 columns from the sides). The detection reports it as
// one finger wherever it lies.
inline std::vector<int16_t> finger_frame(double col, double row, bool vertical = true, int width = BLOB_DEFAULT_WIDTH,
                                         int height = BLOB_DEFAULT_HEIGHT) {
  SynthPanel panel{height, width};
  const SynthBlob b =
      vertical ? synth_elongated(col, row, 1500, 2.8, 1.3, M_PI / 2) : synth_elongated(col, row, 1500, 2.4, 1.6, 0.0);
  return synth_delta(panel, {b});
}

// Owns one detection context.
struct Detection {
  UWord32 h = 0;
  MFD_Output_sFingerInfo info{};
  MFD_out out{};
  explicit Detection(MFD_Input_sParam p = default_blob_params().detectionParams) { h = MFD_Initialize(&p); }
  ~Detection() { MFD_Release(h); }
  Detection(const Detection&) = delete;
  Detection& operator=(const Detection&) = delete;
  MFD_eStatus run(std::vector<int16_t>& frame) { return MFD_ProcessFrm(h, &info, &out, frame.data()); }
};
