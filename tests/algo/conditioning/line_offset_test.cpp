// Charger-like line offsets: removed from the conditioned frame when a line
// stands apart from its neighbours along its whole length, left alone for
// touches, palms, slopes and a whole panel's offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "kora_legacy.h"
#include "kora_line_offset.h"
#include "kora_signal_conditioning.h"
#include "sc_rig.h"

namespace {

// Both frames of the road test get this raw level, so they differ only by the finger and the added
// lines. The finger is centred on column 9, row 6, which is where the cases aim lines through or
// beside it.
constexpr int16_t kLevel = 2000;
constexpr double kFingerX = 9.0, kFingerY = 6.0, kFingerPeak = 500;

// A line of the panel: a row (Tx line) or a column (Rx line) at `at`.
struct Line {
  bool row;
  int at;
  // Signed: a negative value lowers the line, as the -110 and -95 cases do.
  double counts;
  bool ragged;  // each sample 0.3 to 1.0 of the counts, in a fixed pattern
};

// Adds the lines to a raw frame of the panel's Tx rows (the delta's sign).
void addLines(std::vector<int16_t>& raw, int rows, int cols, const std::vector<Line>& lines) {
  // Offsets accumulate on what the frame already holds, so the sample where a row and a column
  // cross receives both.
  for (const Line& l : lines) {
    const int along = l.row ? cols : rows;
    for (int k = 0; k < along; ++k) {
      // The term (k * 5) % 8 runs 0, 5, 2, 7, 4, 1, 6, 3 and repeats, which gives shares of 0.3,
      // 0.8, 0.5, 1.0, 0.7, 0.4, 0.9 and 0.6. The median share is 0.65, so a ragged line of 120
      // counts spans 36 to 120 around an offset of 78.
      const double share = l.ragged ? 0.3 + 0.7 * ((k * 5) % 8) / 7.0 : 1.0;
      const int r = l.row ? l.at : k, c = l.row ? k : l.at;
      raw[r * cols + c] = static_cast<int16_t>(raw[r * cols + c] + std::lround(l.counts * share));
    }
  }
}

struct RoadCase {
  const char* name;
  std::vector<Line> lines;
};

TEST(LineOffsetRoad, ALineThroughOrBesideAFingerLeavesOnlyTheFinger) {
  const std::vector<RoadCase> cases = {
      {"even row beyond the filter's bounds, through the finger", {{true, 6, 110, false}}},
      {"ragged row, three lines from the finger", {{true, 10, 120, true}}},
      {"ragged column through the finger, negative", {{false, 9, -110, true}}},
      {"even column beside the finger", {{false, 13, 90, false}}},
      {"two rows side by side", {{true, 11, 80, false}, {true, 12, 85, false}}},
      {"a row and a column crossing", {{true, 2, 100, true}, {false, 20, -95, false}}},
      {"the panel's first row", {{true, 0, 100, false}}},
      {"the panel's last column", {{false, 27, 100, true}}},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScRig rig;
    ASSERT_EQ(rig.start(), 0);
    const int rows = rig.panel().numTx, cols = rig.panel().numRx;
    const SynthNoise noise{3.0, 5};
    // The baseline is captured without finger or lines. Lines present here already would be part
    // of the baseline and would not show up as an offset in the next frame.
    rig.capture(rig.raw({}, kLevel, noise));
    const std::vector<SynthBlob> finger = {synth_finger(kFingerX, kFingerY, kFingerPeak)};
    std::vector<int16_t> frame = rig.raw(finger, kLevel, noise);
    addLines(frame, rows, cols, c.lines);
    rig.run(frame);
    const std::vector<int16_t> got = rig.output();
    // The reference is the finger alone, with neither noise nor lines, so the 45 counts allowed
    // below cover both the noise and the error in the estimated line offset.
    const std::vector<int16_t> want = synth_delta(rig.panel(), finger);
    // Away from the finger an even line leaves nothing at the lowest
    // segmentation level, a ragged one (whose median is its offset) nothing
    // at half the detection threshold; on the finger it keeps its counts.
    const bool ragged = std::any_of(c.lines.begin(), c.lines.end(), [](const Line& l) { return l.ragged; });
    const int floor =
        ragged ? rig.cfg().touchDetection.fingerDetectionThreshold / 2 : rig.cfg().touchDetection.noiseFloorThreshold;
    for (int r = 0; r < rows; ++r) {
      for (int k = 0; k < cols; ++k) {
        const int i = r * cols + k;
        const double dy = r - kFingerY, dx = k - kFingerX;
        // Samples three or more pitches from the finger's centre count as away from it. The
        // assertion there is fatal and ends the whole test at the first leftover, while a
        // deviation on the finger is reported and the loop goes on.
        if (dx * dx + dy * dy >= 9) {
          ASSERT_LT(got[i], floor) << "row " << r << " column " << k;
        } else {
          EXPECT_NEAR(got[i], want[i], 45) << "row " << r << " column " << k;
        }
      }
    }
  }
}

// ---- what stays ----

struct StayCase {
  const char* name;
  std::function<void(std::vector<int16_t>&, int rows, int cols)> draw;
};

// Adds the blob to the image instead of overwriting it, so two fingers can share a frame and the
// noise underneath survives. The image must hold exactly rows * cols samples, because the
// synthesized delta is indexed by the image's size.
void blob(std::vector<int16_t>& img, int cols, const SynthBlob& b, int rows) {
  const SynthPanel p{rows, cols, 0};
  const std::vector<int16_t> d = synth_delta(p, {b});
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<int16_t>(img[i] + d[i]);
}

TEST(LineOffset, TouchesPalmsSlopesAndAWholePanelsOffsetStay) {
  const std::vector<StayCase> cases = {
      {"a finger", [](auto& img, int rows, int cols) { blob(img, cols, synth_finger(9, 6, 700), rows); }},
      {"two fingers on one row",
       [](auto& img, int rows, int cols) {
         blob(img, cols, synth_finger(6, 8, 600), rows);
         blob(img, cols, synth_finger(20, 8, 650), rows);
       }},
      {"a narrow finger", [](auto& img, int rows, int cols) { blob(img, cols, synth_finger(14, 7, 400, 0.45), rows); }},
      {"a palm", [](auto& img, int rows, int cols) { blob(img, cols, synth_palm(14, 9, 400, 5), rows); }},
      {"a hover", [](auto& img, int rows, int cols) { blob(img, cols, synth_finger(8, 8, 140, 2.5), rows); }},
      {"a negative region at the edge",
       [](auto& img, int rows, int cols) { blob(img, cols, synth_palm(25, 8, -110, 6), rows); }},
      {"the whole panel 80 counts up",
       [](auto& img, int, int) {
         for (auto& v : img) v = static_cast<int16_t>(v + 80);
       }},
      {"a slope of 25 counts a row and 10 a column",
       [](auto& img, int rows, int cols) {
         // On the 40 x 52 panel the last corner rises by 25 * 39 + 10 * 51 = 1485 counts, well
         // within 16 bits. Neighbouring rows differ by only 25 counts, so no line stands apart
         // from those beside it.
         for (int r = 0; r < rows; ++r)
           for (int c = 0; c < cols; ++c) img[r * cols + c] = static_cast<int16_t>(img[r * cols + c] + 25 * r + 10 * c);
       }},
  };
  for (const StayCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [rows, cols] : {std::pair{16, 28}, std::pair{40, 52}}) {
      // Generator and distribution are built anew for each panel size, so every case starts from
      // the same noise and a failure does not depend on the cases run before it.
      std::mt19937 rng(3);
      std::normal_distribution<double> noise(0.0, 3.0);
      std::vector<int16_t> img(static_cast<size_t>(rows) * cols);
      for (auto& v : img) v = static_cast<int16_t>(std::lround(noise(rng)));
      c.draw(img, rows, cols);
      const std::vector<int16_t> before = img;
      // Direction 0 permits removal of rows as well as columns (see the direction test below), so
      // a wrong find in either direction would show up, both in the return value and in the image.
      EXPECT_EQ(remove_line_offsets(img.data(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0), 0)
          << rows << " x " << cols;
      EXPECT_EQ(img, before) << rows << " x " << cols;
    }
  }
}

TEST(LineOffset, TheDisplayFiltersDirectionChoosesTheLines) {
  constexpr int rows = 16, cols = 28;
  std::vector<int16_t> base(static_cast<size_t>(rows) * cols, 0);
  // The base has no noise, so a removed line must come back to exactly 0.
  addLines(base, rows, cols, {{true, 4, 100, false}, {false, 17, 100, false}});
  struct Case {
    uint8_t direction;
    bool rowStays, columnStays;
  };
  // Direction 1 removes only the row, 2 only the column, 3 neither.
  for (const Case& k : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true}}) {
    SCOPED_TRACE(static_cast<int>(k.direction));
    std::vector<int16_t> img = base;
    remove_line_offsets(img.data(), rows, cols, k.direction);
    // Both probes avoid the crossing at (4, 17), which holds 200: (4, 2) lies on the row alone and
    // (9, 17) on the column alone.
    EXPECT_EQ(img[4 * cols + 2], k.rowStays ? 100 : 0);
    EXPECT_EQ(img[9 * cols + 17], k.columnStays ? 100 : 0);
  }
}

}  // namespace
