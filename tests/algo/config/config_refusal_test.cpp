// Load-time refusals: values that later code uses as counts, sizes, indices
// or divisors must fit what they index, whatever the range rule of the table
// says (out of range there is only logged).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kora_config_table.h"
#include "log_capture.h"
#include "packet_builder.h"

namespace {

// The reference panel: 16 x 28 lines, one background row, pitches set.
void reference_panel(kora_config_type& c) {
  // Counts not set below stay zero, so each case starts without keys, network inputs or classifier
  // components and sets only what it needs.
  std::memset(&c, 0, sizeof(c));
  c.lcd.numTxLine = 16;
  c.lcd.numRxLine = 28;
  c.lcd.numTxLineNoiseSensing = 1;
  c.lcd.numRxLineNoiseSensing = 28;
  c.lcd.numBackgroundScanLine = 1;
  // Pixels and lines describe the same size: 1024 * 62.5 = 16 * 4000 = 64000 um for Tx, and 1792 *
  // 62.5 = 28 * 4000 = 112000 um for Rx.
  c.lcd.numTxPixel = 1024;
  c.lcd.numRxPixel = 1792;
  c.lcd.pixelPitchTxUm = 62.5f;
  c.lcd.pixelPitchRxUm = 62.5f;
  c.lcd.sensorPitchTxUm = 4000.0f;
  c.lcd.sensorPitchRxUm = 4000.0f;
  // The largest count the check accepts; the case with 11 touches is one above it.
  c.maxTouch = 10;
  c.maxReportRate = 120;
}

// One change to a fresh reference panel and the verdict expected for it. The field text must match
// what the log prints between the function name and the equals sign, so it can also be a product
// of two fields or an array element with its position.
struct RefusalCase {
  const char* name;
  std::function<void(kora_config_type&)> change;
  const char* field;  // null: accepted
};

// Cases sit on or just past a limit where they can, often as a pair, so a limit that moves by one
// shows up as a failure. Some rules depend on other fields: the empty record passes with zero
// pitches, while a zero pitch on the reference panel is refused.
TEST(ConfigRefusal, CountsSizesIndicesAndDivisors) {
  // NaN compares false with every number, so a check written as pitch <= 0 would let it through;
  // the case demands that it be refused like a zero pitch.
  const float nan = std::nanf("");
  const std::vector<RefusalCase> cases = {
      {"the reference panel", [](kora_config_type&) {}, nullptr},
      {"an empty record", [](kora_config_type& c) { std::memset(&c, 0, sizeof(c)); }, nullptr},
      // Panel lines and pixels.
      {"53 Tx lines: longer than a line table", [](kora_config_type& c) { c.lcd.numTxLine = 53; }, "lcd.numTxLine"},
      {"52 x 40 = 2080 pixels fit",
       [](kora_config_type& c) {
         c.lcd.numTxLine = 52;
         c.lcd.numRxLine = 40;
       },
       nullptr},
      {"52 x 41 pixels do not",
       [](kora_config_type& c) {
         // 52 * 41 = 2132 exceeds the 2080 pixels that the case above just reaches. The expected
         // name is the product, because neither line count is refused by itself.
         c.lcd.numTxLine = 52;
         c.lcd.numRxLine = 41;
       },
       "lcd.numTxLine * lcd.numRxLine"},
      {"negative Rx lines", [](kora_config_type& c) { c.lcd.numRxLine = -1; }, "lcd.numRxLine"},
      {"5 background rows", [](kora_config_type& c) { c.lcd.numBackgroundScanLine = 5; }, "lcd.numBackgroundScanLine"},
      {"65 noise-sensing rows", [](kora_config_type& c) { c.lcd.numTxLineNoiseSensing = 65; },
       "lcd.numTxLineNoiseSensing"},
      {"noise-sensing image above 2080",
       [](kora_config_type& c) {
         // 64 rows are still allowed, as the refusal of 65 above is for the row count alone; here
         // 64 * 33 = 2112 passes the limit of 2080, so the product is named.
         c.lcd.numTxLineNoiseSensing = 64;
         c.lcd.numRxLineNoiseSensing = 33;
       },
       "lcd.numTxLineNoiseSensing * lcd.numRxLineNoiseSensing"},
      // Pitches divide.
      {"zero pixel pitch Tx", [](kora_config_type& c) { c.lcd.pixelPitchTxUm = 0.0f; }, "lcd.pixelPitchTxUm"},
      {"zero pixel pitch Rx", [](kora_config_type& c) { c.lcd.pixelPitchRxUm = 0.0f; }, "lcd.pixelPitchRxUm"},
      {"zero sensor pitch Tx", [](kora_config_type& c) { c.lcd.sensorPitchTxUm = 0.0f; }, "lcd.sensorPitchTxUm"},
      {"negative sensor pitch Rx", [](kora_config_type& c) { c.lcd.sensorPitchRxUm = -4000.0f; },
       "lcd.sensorPitchRxUm"},
      {"NaN pitch", [=](kora_config_type& c) { c.lcd.pixelPitchRxUm = nan; }, "lcd.pixelPitchRxUm"},
      // Counts over fixed arrays.
      {"11 touches", [](kora_config_type& c) { c.maxTouch = 11; }, "maxTouch"},
      {"17 Gaussian filters", [](kora_config_type& c) { c.noiseRobustness.numGaussianFilters = 17; },
       "noiseRobustness.numGaussianFilters"},
      {"16 Gaussian filters", [](kora_config_type& c) { c.noiseRobustness.numGaussianFilters = 16; }, nullptr},
      // Classifier.
      {"resampleSize 7", [](kora_config_type& c) { c.fingerSeparation.gmm.resampleSize = 7; }, nullptr},
      {"resampleSize 8", [](kora_config_type& c) { c.fingerSeparation.gmm.resampleSize = 8; },
       "fingerSeparation.gmm.resampleSize"},
      {"50 one-finger components", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsOne = 50; }, nullptr},
      {"51 one-finger components", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsOne = 51; },
       "fingerSeparation.gmm.numCentroidsOne"},
      {"51 two-finger components", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsTwo = 51; },
       "fingerSeparation.gmm.numCentroidsTwo"},
      {"31 three-finger components", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsThree = 31; },
       "fingerSeparation.gmm.numCentroidsThree"},
      {"31 four-finger components", [](kora_config_type& c) { c.fingerSeparation.gmm.numCentroidsFour = 31; },
       "fingerSeparation.gmm.numCentroidsFour"},
      {"401 network inputs", [](kora_config_type& c) { c.neural.input_size = 401; }, "neural.input_size"},
      {"101 hidden neurons", [](kora_config_type& c) { c.neural_lgt.layer_one_num_neurons = 101; },
       "neural_lgt.layer_one_num_neurons"},
      {"5 outputs", [](kora_config_type& c) { c.neural.output_layer_num_neurons = 5; },
       "neural.output_layer_num_neurons"},
      {"input index 0",
       [](kora_config_type& c) {
         c.neural.input_size = 4;
         // Fills the positions with 1 to 4, which are valid because the indices count from 1. Only
         // the last is then spoiled, so the number in the expected name is the position 3, not the
         // value 0.
         for (int k = 0; k < 4; ++k) c.neural.g_included_indices[k] = static_cast<uint16_t>(k + 1);
         c.neural.g_included_indices[3] = 0;
       },
       "neural.g_included_indices[3]"},
      {"input index 401",
       [](kora_config_type& c) {
         c.neural_lgt.input_size = 1;
         // One above the highest index, 400, which the next case accepts.
         c.neural_lgt.g_included_indices[0] = 401;
       },
       "neural_lgt.g_included_indices[0]"},
      {"indices beyond input_size are not read",
       [](kora_config_type& c) {
         // Only the first two positions are in use, so the 999 in the third must not cause a
         // refusal, while 400 in the second proves the upper bound itself is valid.
         c.neural.input_size = 2;
         c.neural.g_included_indices[0] = 1;
         c.neural.g_included_indices[1] = 400;
         c.neural.g_included_indices[2] = 999;
       },
       nullptr},
      // Keys.
      {"5 keys", [](kora_config_type& c) { c.buttonDetection.NumofButton = 5; }, "buttonDetection.NumofButton"},
      {"keys with a zero gain",
       [](kora_config_type& c) {
         // The gain matters only when there are keys: the case after this one has the same zero
         // gain without keys and is accepted.
         c.buttonDetection.NumofButton = 2;
         c.buttonDetection.buttonGain = 0;
       },
       "buttonDetection.buttonGain"},
      {"no keys, zero gain", [](kora_config_type& c) { c.buttonDetection.buttonGain = 0; }, nullptr},
  };
  auto cfg = std::make_unique<kora_config_type>();
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.name);
    // The record is shared by all cases, so it is rebuilt each time; otherwise one case's bad
    // value would make the next fail for the wrong reason.
    reference_panel(*cfg);
    k.change(*cfg);
    // A new capture for each case, opened after the change, so the counts below cover this check
    // alone.
    LogCapture log;
    if (k.field == nullptr) {
      EXPECT_EQ(kora_config_check(cfg.get()), 0) << log.dump();
      // An accepted record must also be quiet at level 3, the level at which refusals are logged.
      EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
    } else {
      EXPECT_EQ(kora_config_check(cfg.get()), -1);
      // Exactly one line is expected even when several values are bad. The five-key case also has
      // a zero gain from reference_panel(), yet only the key count may be reported.
      ASSERT_EQ(log.count_at_level(3), 1) << log.dump();
      EXPECT_TRUE(log.contains(std::string("kora_init_config: ") + k.field + " = ")) << log.dump();
    }
  }
}

// Through the loader: the table keeps an out-of-range line count, the load
// refuses it and the caller's record stays as it was.
TEST(ConfigRefusal, TheLoaderRefusesAndKeepsTheCallerRecord) {
  // A map under key 0x10 with the line counts and pitches. Entry 0x100, the Tx line count, must
  // stay first, because the second half of the test patches its value at a fixed offset.
  const std::vector<uint8_t> payload = EntryList()
                                           .map(0x10, EntryList()
                                                          .i32(0x100, 70)
                                                          .i32(0x101, 28)
                                                          .f32(0x104, 62.5f)
                                                          .f32(0x105, 62.5f)
                                                          .f32(0x106, 4000.0f)
                                                          .f32(0x107, 4000.0f))
                                           .data();
  auto cfg = std::make_unique<kora_config_type>();
  reference_panel(*cfg);
  // Taken before the load, so the comparison below would catch a partial write, such as 70 left in
  // numTxLine where the caller had 16.
  auto before = std::make_unique<kora_config_type>(*cfg);
  LogCapture log;
  EXPECT_EQ(kora_init_config(cfg.get(), payload.data(), static_cast<uint32_t>(payload.size())), -1);
  // Both lines must appear: the first is the table's range message, which does not stop the load,
  // and the second is the refusal that does.
  EXPECT_TRUE(log.contains("\t\tOut of bounds\n")) << log.dump();
  EXPECT_TRUE(log.contains("kora_init_config: lcd.numTxLine = 70 refused")) << log.dump();
  EXPECT_EQ(std::memcmp(cfg.get(), before.get(), sizeof(*cfg)), 0);

  // The same panel with 16 lines loads.
  std::vector<uint8_t> ok = payload;
  // The number 16 as a little-endian 32-bit integer. It replaces the 70 in place, so the payload
  // keeps its length and its headers stay valid.
  const uint8_t sixteen[4] = {16, 0, 0, 0};
  // The first value of the main map: map header (8) + entry header (8).
  std::memcpy(ok.data() + 16, sixteen, 4);
  // Loads into the same record that the refused load left untouched, showing that the line count
  // alone caused the refusal.
  EXPECT_EQ(kora_init_config(cfg.get(), ok.data(), static_cast<uint32_t>(ok.size())), 0) << log.dump();
  EXPECT_EQ(cfg->lcd.numTxLine, 16);
  EXPECT_EQ(cfg->lcd.sensorPitchRxUm, 4000.0f);
}

}  // namespace
