/*
 * Builds test images by adding contacts, drift and noise in floating point and rounding to int16
 * only at the end, so overlapping contacts sum without rounding error in between. The contact
 * builders only fill in a SynthBlob, whose shape and angle select the formula in blob_value.
 * render evaluates that for each sensor, and synth_delta and synth_raw turn its result into a
 * conditioned or a raw frame. No state is kept between calls: the random generator is seeded
 * afresh each time, so repeating a call repeats the image.
 */
#include "frame_synth.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

double blob_value(const SynthBlob& b, double x, double y) {
  const double dx = x - b.x;
  const double dy = y - b.y;
  // Strictly less than half a sensor, so at most one row matches. synth_row_line gives a whole row
  // number and so hits exactly that row.
  if (b.shape == SynthShape::Row) return std::fabs(dy) < 0.5 ? b.peak : 0.0;
  if (b.shape == SynthShape::Column) return std::fabs(dx) < 0.5 ? b.peak : 0.0;
  if (b.shape == SynthShape::Flat) {
    const double r = std::sqrt(dx * dx + dy * dy) / b.sigmaX;
    // The fourth power makes the flat top: at half the radius 94 % of the peak remains, at the
    // radius 37 %, and at one and a half times the radius under 1 %.
    return b.peak * std::exp(-(r * r * r * r));
  }
  if (b.angle != 0) {
    // Coordinates along and across the turned axes.
    const double c = std::cos(b.angle);
    const double s = std::sin(b.angle);
    // Projects the offset on the turned axes, u along sigmaX and v along sigmaY. At a quarter turn
    // a sensor one row below the centre has u = 1 and v = 0, so sigmaX then acts along the rows.
    const double u = dx * c + dy * s;
    const double v = -dx * s + dy * c;
    return b.peak * std::exp(-(u * u / (2 * b.sigmaX * b.sigmaX) + v * v / (2 * b.sigmaY * b.sigmaY)));
  }
  return b.peak * std::exp(-(dx * dx / (2 * b.sigmaX * b.sigmaX) + dy * dy / (2 * b.sigmaY * b.sigmaY)));
}

int16_t clamp16(double v) {
  const double r = std::round(v);
  // The clamp must come before the cast, since converting a double outside the int16 range is
  // undefined.
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

std::vector<double> render(const SynthPanel& panel, int rows, const std::vector<SynthBlob>& blobs,
                           const SynthNoise& noise, bool withBlobs) {
  std::vector<double> img(static_cast<size_t>(rows) * panel.numRx, 0.0);
  std::mt19937 rng(noise.seed);
  // The distribution requires a positive deviation, so 1.0 stands in when there is no noise;
  // nothing is drawn from it then.
  std::normal_distribution<double> gauss(0.0, noise.sigma > 0 ? noise.sigma : 1.0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < panel.numRx; ++c) {
      double v = noise.offset + noise.slopeX * c + noise.slopeY * r;
      // Rows from numTx on are background rows: they get drift and noise but no contact.
      if (withBlobs && r < panel.numTx) {
        for (const SynthBlob& b : blobs) v += blob_value(b, c, r);
      }
      if (noise.sigma > 0) v += gauss(rng);
      img[static_cast<size_t>(r) * panel.numRx + c] = v;
    }
  }
  return img;
}

}  // namespace

SynthBlob synth_finger(double x, double y, double peak, double sigma) {
  SynthBlob b;
  b.x = x;
  b.y = y;
  b.peak = peak;
  b.sigmaX = b.sigmaY = sigma;
  return b;
}

SynthBlob synth_elongated(double x, double y, double peak, double sigmaAlong, double sigmaAcross, double angle) {
  SynthBlob b;
  b.x = x;
  b.y = y;
  b.peak = peak;
  b.sigmaX = sigmaAlong;
  b.sigmaY = sigmaAcross;
  b.angle = angle;
  return b;
}

SynthBlob synth_palm(double x, double y, double peak, double radius) {
  SynthBlob b;
  b.x = x;
  b.y = y;
  b.peak = peak;
  b.sigmaX = b.sigmaY = radius;
  b.shape = SynthShape::Flat;
  return b;
}

SynthBlob synth_water_drop(double x, double y, double amplitude) {
  SynthBlob b;
  b.x = x;
  b.y = y;
  b.peak = amplitude;
  // At 0.45 the neighbouring sensor reads about 8 % of the peak, against about 46 % for a finger
  // of the default width 0.8.
  b.sigmaX = b.sigmaY = 0.45;
  return b;
}

SynthBlob synth_row_line(int row, double counts) {
  SynthBlob b;
  b.y = row;
  b.peak = counts;
  b.shape = SynthShape::Row;
  return b;
}

SynthBlob synth_column_line(int col, double counts) {
  SynthBlob b;
  b.x = col;
  b.peak = counts;
  b.shape = SynthShape::Column;
  return b;
}

SynthBlob synth_spike(int col, int row, double peak) {
  // A width this small leaves e^-50 of the peak on the next sensor.
  return synth_finger(col, row, peak, 0.1);
}

std::vector<int16_t> synth_delta(const SynthPanel& panel, const std::vector<SynthBlob>& blobs,
                                 const SynthNoise& noise) {
  const std::vector<double> img = render(panel, panel.numTx, blobs, noise, true);
  std::vector<int16_t> out(img.size());
  std::transform(img.begin(), img.end(), out.begin(), clamp16);
  return out;
}

std::vector<int16_t> synth_raw(const SynthPanel& panel, const std::vector<SynthBlob>& blobs, const SynthNoise& noise,
                               int16_t baseline, int sign) {
  const int rows = panel.numTx + panel.numBackgroundRows;
  const std::vector<double> img = render(panel, rows, blobs, noise, true);
  std::vector<int16_t> out(img.size());
  // The sign applies to the whole rendered value, drift and noise included. On a baseline of 2000
  // with sign -1, a contact of 800 gives 1200.
  for (size_t i = 0; i < img.size(); ++i) out[i] = clamp16(baseline + sign * img[i]);
  return out;
}

std::vector<int32_t> synth_to_q4(const std::vector<int16_t>& image) {
  std::vector<int32_t> out(image.size());
  std::transform(image.begin(), image.end(), out.begin(), [](int16_t v) { return static_cast<int32_t>(v) * 16; });
  return out;
}
