// Frame synthesizer for algorithm tests: renders contacts on a Tx x Rx panel.
//
// Coordinates are in sensor units: x runs along the Rx lines (image columns),
// y along the Tx lines (image rows); sensor (col, row) has its centre at
// (x, y) = (col, row), so x = 3.5 lies halfway between columns 3 and 4.
// Images are row-major, numTx rows of numRx values.
//
//   SynthPanel panel{16, 28};
//   std::vector<SynthBlob> blobs = {synth_finger(5.25, 7.0, 800)};
//   std::vector<int16_t> delta = synth_delta(panel, blobs);        // conditioned image
//   std::vector<int32_t> q4 = synth_to_q4(delta);                   // pipeline Q4 image
//   std::vector<int16_t> raw = synth_raw(panel, blobs, {}, 2000);   // raw frame on a baseline
#pragma once

#include <cstdint>
#include <vector>

struct SynthPanel {
  int numTx = 16;             // rows
  int numRx = 28;             // columns
  int numBackgroundRows = 0;  // extra rows after the panel rows in raw frames (baseline only)
};

enum class SynthShape {
  Gaussian,  // exp(-(dx^2/2sx^2 + dy^2/2sy^2))
  Flat,      // flat top with soft edge: exp(-(r/R)^4), R = sigmaX (x and y alike)
  Row,       // the whole sensor row nearest y at peak (a line of coupled noise)
  Column,    // the whole sensor column nearest x at peak
};

struct SynthBlob {
  double x = 0, y = 0;  // centre, sensor units
  double sigmaX = 0.8, sigmaY = 0.8;
  double peak = 800;  // counts at the centre (negative for a dip)
  SynthShape shape = SynthShape::Gaussian;
  double angle = 0;  // Gaussian only: radians from +x toward +y of the sigmaX axis
};

// A finger: Gaussian with the given width (sigma in sensors).
SynthBlob synth_finger(double x, double y, double peak, double sigma = 0.8);
// An elongated contact: Gaussian of sigmaAlong on its long axis and
// sigmaAcross on its short axis (sensors), the long axis turned by angle
// radians from +x toward +y.
SynthBlob synth_elongated(double x, double y, double peak, double sigmaAlong, double sigmaAcross, double angle);
// A palm: large flat-topped blob of radius radius (sensors).
SynthBlob synth_palm(double x, double y, double peak, double radius = 4.0);
// A water drop: small narrow blob, positive or negative amplitude.
SynthBlob synth_water_drop(double x, double y, double amplitude);
// A whole sensor row (a Tx line) or column (an Rx line) at counts: the
// line-wide offsets that charger noise coupled through the panel leaves.
SynthBlob synth_row_line(int row, double counts);
SynthBlob synth_column_line(int col, double counts);
// An isolated spike: the one sensor (col, row) at peak counts (negative for a
// dip), every neighbour untouched.
SynthBlob synth_spike(int col, int row, double peak);

struct SynthNoise {
  double sigma = 0;   // Gaussian noise, counts (0: none)
  uint32_t seed = 1;  // same seed, same noise
  double offset = 0;  // drift: constant offset added everywhere
  double slopeX = 0;  // drift: counts per column
  double slopeY = 0;  // drift: counts per row
};

// Conditioned delta image (numTx x numRx), rounded and clamped to int16.
std::vector<int16_t> synth_delta(const SynthPanel& panel, const std::vector<SynthBlob>& blobs,
                                 const SynthNoise& noise = {});
// Raw frame ((numTx + numBackgroundRows) x numRx): baseline + sign * delta on
// the panel rows, baseline plus noise and drift on the background rows.
std::vector<int16_t> synth_raw(const SynthPanel& panel, const std::vector<SynthBlob>& blobs, const SynthNoise& noise,
                               int16_t baseline, int sign = 1);
// Pipeline image: every value times 16.
std::vector<int32_t> synth_to_q4(const std::vector<int16_t>& image);
