// The production test's modes and what they share: the mode record, the
// report record, the combined channel maps, the 0D/2D split of a matrix, the
// detail text rule and the matrix blocks of the report.
//
// Detail text lives at output + 1024 while the test runs (the first 1024
// bytes are kept for the summary); output_offset counts its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor_chip.h"
#include "zor_inspection.h"

enum production_test_id : uint8_t {
  PRODUCTION_TEST_DRIVE_OFFSET = 0,
  PRODUCTION_TEST_DRIVE = 1,
  PRODUCTION_TEST_SENSE_OFFSET = 2,
  PRODUCTION_TEST_SENSE = 3,
  PRODUCTION_TEST_OPENSHORT_NOISE = 4,
  PRODUCTION_TEST_PIXEL_OFFSET = 5,
  PRODUCTION_TEST_PIXEL = 6,
  PRODUCTION_TEST_PIXEL_NOISE = 7,
  PRODUCTION_TEST_END = 8,
};

inline constexpr uint32_t PT_MATRIX_ENTRIES = 2048;
inline constexpr uint32_t PT_BUTTON_ENTRIES = 4;
// Where the detail text starts in the caller's buffer.
inline constexpr uint32_t PT_SUMMARY_BYTES = 1024;

struct production_test_report {
  struct {
    struct {
      uint32_t sense_pattern;
      size_t bad_drive_pixel;
      size_t bad_sense_pixel;
    } openshorts;
    struct {
      size_t bad_pixel_count;
      int16_t min_baseline;
      uint16_t min_row;
      uint16_t min_col;
      int16_t max_baseline;
      uint16_t max_row;
      uint16_t max_col;
      int16_t baseline_delta;
    } pixel;
    struct {
      int16_t max;
      uint16_t max_row;
      uint16_t max_col;
    } noise;
    uint16_t status;
    uint32_t start_time;
  } summary;
  struct {
    bool uniformity;
    bool raw;
    bool offset;
    bool delta;
  } availability;
  int16_t* diff_tolerance;
  float* golden;
  float* tolerance;
  float uniformity[PT_MATRIX_ENTRIES];
  int16_t raw[PT_MATRIX_ENTRIES];
  int16_t offset[PT_MATRIX_ENTRIES];
  int16_t delta[PT_MATRIX_ENTRIES];
  int16_t raw_2D[PT_MATRIX_ENTRIES];
  int16_t offset_2D[PT_MATRIX_ENTRIES];
  int16_t delta_2D[PT_MATRIX_ENTRIES];
  int16_t raw_0D[PT_BUTTON_ENTRIES];
  int16_t offset_0D[PT_BUTTON_ENTRIES];
  int16_t delta_0D[PT_BUTTON_ENTRIES];
};

struct production_test_mode {
  const char* name;
  const uint32_t id;
  uint16_t steps;
  int (*init)(zor_inspection_context* ctx, production_test_mode* mode);
  int (*next_step)(zor_inspection_context* ctx, uint16_t step);
  int (*construct)(zor_inspection_context* ctx, production_test_mode* mode, production_test_report* report,
                   int16_t* image, uint16_t step);
  int (*process)(zor_inspection_context* ctx, production_test_mode* mode, production_test_report* report,
                 int16_t* image);
  int (*complete)(zor_inspection_context* ctx, production_test_mode* mode);
  int (*clear)(zor_inspection_context* ctx, production_test_mode* mode, production_test_report* report);
  int (*print)(zor_inspection_context* ctx, production_test_report* report);
};

extern production_test_report test_report;
extern production_test_mode drive_test_offset;
extern production_test_mode drive_test;
extern production_test_mode sense_test_offset;
extern production_test_mode sense_test;
extern production_test_mode open_short_noise;
extern production_test_mode pixel_test_offset;
extern production_test_mode pixel_test;
extern production_test_mode pixel_noise;
extern channel_config_t production_test_channel_config;

// ---- combined maps and channel set-up ----------------------------------------

// One unit's combined maps (0xFF unused, bit 0 panel line, bit 1 button
// line) and the enable words built from them.
struct pt_channel_maps {
  uint8_t combined_tx_mapping[64];
  uint8_t combined_rx_mapping[32];
  uint16_t xcfg_ptest[2];
  uint16_t ycfg_ptest[2];
};
// The job's pair: the one the 0D/2D split reads.
extern pt_channel_maps production_test_job_maps;

void generate_combined_tx_mapping(uint8_t* map);
void generate_combined_rx_mapping(uint8_t* map);
// Fills and marks both maps, builds the enable words and programs them; the
// codes of the two set operations.
int pt_channel_setup(pt_channel_maps* maps);

// type 0 splits raw, 1 offset, 2 delta; other values do nothing.
void separate_0D_2D_Matrix(production_test_report* report, int type);

// ---- counts of the chip in use ---------------------------------------------------

struct pt_counts {
  uint16_t inuse_tx;  // in-use TX and RX lines
  uint16_t inuse_rx;
  uint16_t tx_max;  // chip line counts
  uint16_t rx_max;
  uint16_t n;  // primary samples of the in-use frame, at most PT_MATRIX_ENTRIES
  uint16_t d;  // display TX and RX lines
  uint16_t e;
  bool buttons;  // the chip has button RX lines
};
pt_counts pt_chip_counts(void);

// ---- detail text ---------------------------------------------------------------

// Appends one formatted piece at output + 1024 + output_offset: 2 when it
// does not fit (or there is no room at all), 8 on a formatting error.
int pt_print(zor_inspection_context* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Fraction values rounded to 3 decimals; a non-finite or out-of-range value
// saturates (NaN gives 0).
double pt_round3(double v);

// Matrix blocks: rows x cols entries, row by row. The value functions get
// the entry index.
int pt_print_sample_block(zor_inspection_context* ctx, const int16_t* v, uint32_t rows, uint32_t cols);
int pt_print_fraction_block(zor_inspection_context* ctx, const float* v, uint32_t rows, uint32_t cols);
// Fraction block of round(a[i]) - round(b[i]).
int pt_print_variation_block(zor_inspection_context* ctx, const float* a, const float* b, uint32_t rows, uint32_t cols);
// Sample block of round(d[i]) - round(g[i]) for sample d and fraction g.
int pt_print_sample_variation_block(zor_inspection_context* ctx, const int16_t* d, const float* g, uint32_t rows,
                                    uint32_t cols);
// Sample block of a[i] - b[i], 16-bit wrap.
int pt_print_difference_block(zor_inspection_context* ctx, const int16_t* a, const int16_t* b, uint32_t rows,
                              uint32_t cols);

// True when |round(value) - round(golden)| > |round(tolerance)|, or when any
// of the three is not finite.
bool pt_out_of_tolerance(double value, double golden, double tolerance);

// ---- arithmetic the modes share ---------------------------------------------------

inline int16_t pt_sat16(int32_t v) {
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}
inline int16_t pt_negate(int16_t v) { return pt_sat16(-static_cast<int32_t>(v)); }

// 32 zero offsets beside the sensor's gains.
int pt_set_gains_zero_offsets(void);
// The sensor's gains and offsets.
int pt_restore_gains_offsets(void);
