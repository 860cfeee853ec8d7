// The models' configuration load: which panel descriptions are refused and
// with what, the line set-up and key lines, the starting operating point,
// the combined maps and frame positions, and the in-use sizes by scan type.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "log_capture.h"
#include "panel_rig.h"

namespace {

class ConfigLoad : public PanelRig {};

// One row of the refusal table. change edits the global configuration blocks after the default 20
// x 12 map is laid and before the load runs.
struct Refusal {
  const char* name;
  SimModel model;
  std::function<void()> change;
  const char* text;  // "" for a configuration that loads
};

// Every row differs from a loadable 20 x 12 panel by its own change, so the logged reason can be
// tied to that change. Rows that load sit next to refused ones to pin the limits from both sides.
TEST_F(ConfigLoad, RefusedPanelsNameTheirFaultAndLoadsReportIt) {
  // Routing 0x800A still counts as ten split lines: 20 - 10 = 10 code lines, the least accepted.
  // Eleven leave 9 and are refused.
  const std::vector<Refusal> rows = {
      {"valid 20 x 12", SimModel::ZOR400A, [] {}, ""},
      {"unmapped entries anywhere", SimModel::ZOR400A, [] { sensor_config.info.tx_mapping[50] = 0xFF; }, ""},
      {"no TX lines", SimModel::ZOR400A, [] { sensor_config.info.tx_count = 0; }, "[ZOR400X] Chip config failed"},
      {"no RX lines", SimModel::ZOR401A, [] { sensor_config.info.rx_count = 0; }, "[ZOR400X] Chip config failed"},
      {"23 RX lines", SimModel::ZOR400A, [] { sensor_config.info.rx_count = 23; },
       "invalid sensor scan configuration!"},
      {"31 TX lines", SimModel::ZOR400A, [] { sensor_config.info.tx_count = 31; },
       "invalid sensor scan configuration!"},
      {"TX count equal to the split count", SimModel::ZOR400A, [] { sensor_config.info.routing = 20; },
       "invalid sensor scan configuration!"},
      // Split scanning: the controller drives the split lines one per cycle
      // after the code, in chip order from the split start on.
      {"ten split lines leave a ten-line code", SimModel::ZOR400A, [] { sensor_config.info.routing = 0x800A; }, ""},
      {"eleven split lines leave too short a code", SimModel::ZOR401A, [] { sensor_config.info.routing = 11; },
       "info.routing: 11 split lines leave 9 code lines, at least 10 needed"},
      {"split lines not on the last chip lines", SimModel::ZOR400A,
       [] {
         sensor_config.info.routing = 2;
         std::swap(sensor_config.info.tx_mapping[3], sensor_config.info.tx_mapping[19]);
       },
       "info.routing: the split lines 18 .. 19 must be chip TX lines 18 on, in panel order"},
      {"split lines out of panel order", SimModel::ZOR401A,
       [] {
         // Here both split lines stay in the last two places but in reversed order, which draws
         // the same message.
         sensor_config.info.routing = 2;
         std::swap(sensor_config.info.tx_mapping[18], sensor_config.info.tx_mapping[19]);
       },
       "info.routing: the split lines 18 .. 19 must be chip TX lines 18 on, in panel order"},
      {"split lines after a gap in the chip lines", SimModel::ZOR400A,
       [] {
         // Moves value 19 from index 19 to index 24 and leaves a hole. The split lines still come
         // last and in order, so a gap alone is no reason to refuse.
         sensor_config.info.routing = 2;
         sensor_config.info.tx_mapping[24] = sensor_config.info.tx_mapping[19];
         sensor_config.info.tx_mapping[19] = 0xFF;
       },
       ""},
      {"split with key TX lines of their own", SimModel::ZOR400A,
       [] {
         // Two split lines load without keys, as the row above shows, so the refusal comes from
         // the key's own TX line.
         sensor_config.info.routing = 2;
         map_dedicated_key(25, 15);
       },
       "info.routing: no split scanning with key TX lines of their own"},
      {"TX count equal to the partial count", SimModel::ZOR400A, [] { tsc_config.mc.pts.count = 20; },
       "invalid sensor scan configuration!"},
      {"partial count 11", SimModel::ZOR401A, [] { tsc_config.mc.pts.count = 11; },
       "invalid sensor scan configuration!"},
      {"TX map entry 30", SimModel::ZOR400A, [] { sensor_config.info.tx_mapping[3] = 30; }, "Invalid Channel Mapping!"},
      {"RX map entry 22", SimModel::ZOR401A, [] { sensor_config.info.rx_mapping[0] = 22; }, "Invalid Channel Mapping!"},
      {"key on RX line 22", SimModel::ZOR400A,
       [] {
         sensor_config.button.count = 1;
         sensor_config.button.rx_mapping[0] = 22;
       },
       "Invalid Channel Mapping!"},
      {"key on RX line 254", SimModel::ZOR400A,
       [] {
         // 254 sits just below 0xFF, the mark for an unmapped entry, and must be refused as out of
         // range instead of being skipped as unmapped.
         sensor_config.button.count = 1;
         sensor_config.button.rx_mapping[0] = 254;
       },
       "Invalid Channel Mapping!"},
      {"key on TX line 254", SimModel::ZOR401A,
       [] {
         // Both keys get RX lines within range, so the second key's TX entry is the one value left
         // to refuse.
         sensor_config.button.count = 2;
         sensor_config.button.rx_mapping[0] = 12;
         sensor_config.button.rx_mapping[1] = 13;
         sensor_config.button.tx_mapping[1] = 254;
         sensor_config.button.dedicated_tx = 1;
       },
       "Invalid Channel Mapping!"},
      {"five keys", SimModel::ZOR400A, [] { sensor_config.button.count = 5; }, "Invalid Channel Mapping!"},
      // 30 x 22 plus 63 background rows: 2046 samples, more than one transfer moves
      {"frame beyond the transfer buffer", SimModel::ZOR400A,
       [] {
         // 30 x 22 = 660 display samples plus 63 x 22 = 1386 background samples make the 2046. The
         // maps are extended as well, because the default covers only 20 x 12 and a mapping fault
         // would log a different text.
         sensor_config.info.tx_count = 30;
         sensor_config.info.rx_count = 22;
         for (uint8_t i = 0; i < 30; ++i) sensor_config.info.tx_mapping[i] = i;
         for (uint8_t i = 0; i < 22; ++i) sensor_config.info.rx_mapping[i] = i;
         sensor_config.info.bscan_pulses = 63;
       },
       "invalid sensor scan configuration!"},
      // 20 x 12 plus 40 background rows end at 720: the self-capacitance rows at 726 still fit ...
      {"self-capacitance rows after the background", SimModel::ZOR401A,
       [] {
         sensor_config.info.bscan_pulses = 40;
         sensor_config.info.selfcap_rx_pulses = 1;
       },
       ""},
      // ... 41 rows end at 732, over them
      {"background over the self-capacitance rows", SimModel::ZOR401A,
       [] {
         // 20 x 12 = 240 plus 41 x 12 = 492 gives 732, six samples past the start of the
         // self-capacitance rows at 726.
         sensor_config.info.bscan_pulses = 41;
         sensor_config.info.selfcap_rx_pulses = 1;
       },
       "invalid sensor scan configuration!"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.name);
    use_model(r.model);
    // The blocks are globals that the previous row has altered, so they are renewed first. The
    // row's change must come after the default map, which would otherwise overwrite it.
    fresh_blocks();
    map_one_to_one(20, 12);
    r.change();
    LogCapture log;
    const int result = configure();
    // An empty text marks a row that must load; the refusal checks below do not apply to it.
    if (*r.text == '\0') {
      EXPECT_EQ(result, 0) << log.dump();
      continue;
    }
    // The caller sees -2 while the log line carries the inner result -1; both are part of what is
    // checked.
    EXPECT_EQ(result, -2);
    EXPECT_EQ(log.count(r.text, 3), 1) << log.dump();
    // Only these two models are told apart here, so a table row for ZOR400B would need its own
    // text.
    const char* failed = r.model == SimModel::ZOR400A ? "[ZOR400A] Failed to initialize configuration (-1)!"
                                                      : "[ZOR401A] Failed to initialize configuration (-1)!";
    EXPECT_EQ(log.count(failed), 1) << log.dump();
  }
}

TEST_F(ConfigLoad, ZeroTxLinesAreRefusedBeforeAnythingIsWritten) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(20, 12);
  sensor_config.info.tx_count = 0;
  sensor_config.info.routing = 3;
  // 77 is a marker that no load of this panel would write. If it survives, and split_count stays 0
  // although routing asks for 3, the refusal came before either value was stored.
  chip->config.display2d.rx_count = 77;
  ASSERT_EQ(configure(), -2);
  EXPECT_EQ(common_param.split_count, 0);
  EXPECT_EQ(chip->config.display2d.rx_count, 77);
}

// This model wants the RX map to be a permutation of 0 to count - 1, and names the first rule
// broken before the general mapping message.
TEST_F(ConfigLoad, ZOR400BChecksItsRxMapStrictly) {
  struct Row {
    const char* name;
    uint16_t rx_count;
    std::vector<uint8_t> map;
    const char* text;
  };
  std::vector<uint8_t> all(32);
  // Filled in descending order, 31 to 0. With 31 lines only the first 31 entries count, 31 down to
  // 1, which sum to 496, while 0 to 30 would sum to 465; that is the pair in the expected message.
  for (uint8_t i = 0; i < 32; ++i) all[i] = static_cast<uint8_t>(31 - i);
  for (const Row& r : {
           Row{"32 lines in any order", 32, all, ""},
           Row{"31 lines with a 32-line map", 31, all, "Non continuous channel map value found, 496 != 465"},
           Row{"repeated value", 3, {0, 1, 1}, "Repeated channel map value found, item 2"},
           Row{"value 32", 2, {0, 32}, "Channel map value greater than max RX channels"},
       }) {
    SCOPED_TRACE(r.name);
    use_model(SimModel::ZOR400B);
    // Lays out TX lines only, so the RX map under test comes from the row alone.
    map_one_to_one(16, 0);
    std::memcpy(sensor_config.info.rx_mapping, r.map.data(), r.map.size());
    sensor_config.info.rx_count = r.rx_count;
    LogCapture log;
    const int result = configure();
    if (*r.text == '\0') {
      EXPECT_EQ(result, 0) << log.dump();
      // All 32 sense lines are in use, 16 to a word, so both words are full.
      EXPECT_EQ(chip->config.total.ycfg[0], 0xFFFF);
      EXPECT_EQ(chip->config.total.ycfg[1], 0xFFFF);
      continue;
    }
    EXPECT_EQ(result, -2);
    EXPECT_EQ(log.count(r.text, 3), 1) << log.dump();
    EXPECT_EQ(log.count("Invalid Channel Mapping!", 3), 1) << log.dump();
    EXPECT_EQ(log.count("[ZOR400B] Failed to initialize configuration (-1)!"), 1);
  }
}

TEST_F(ConfigLoad, KeyLinesBeyondTheTablesNeverIndexPastThem) {
  // A key record changed behind the load's back (lines up to 254): the scan
  // set-up and the decode stay inside their maps and buffers.
  for (SimModel m : {SimModel::ZOR400A, SimModel::ZOR400B}) {
    use_model(m);
    fresh_blocks();
    map_one_to_one(16, 12);
    // The load has to succeed with a legal panel first; the key records are altered afterwards, so
    // the load's own range checks never see them.
    ASSERT_EQ(configure(), 0);
    sensor_config.button.count = 4;
    sensor_config.button.dedicated_tx = 1;
    sensor_config.button.dedicated_rx = 1;
    sensor_config.button.tx_count_of_data = 1;
    for (int k = 0; k < 4; ++k) {
      sensor_config.button.rx_mapping[k] = static_cast<uint8_t>(200 + 18 * k);
      sensor_config.button.tx_mapping[k] = static_cast<uint8_t>(201 + 17 * k);
    }
    chip->config.button.rx_count = 4;
    chip->config.button.tx_count = 4;
    chip->config.update_inuse_param(ZOR_NORMAL_SCAN);
    // Set by hand so that the decoders below have four key values to deal with, whatever the size
    // update made of the altered records.
    chip->config.inuseparsedframe.button_primarycap_data = 4;
    if (m == SimModel::ZOR400A) {
      // No key line matches a used line, so each key's index must read as unmapped.
      for (uint8_t v : chip->config.button_rx_index) EXPECT_EQ(v, 0xFF);
    }
    std::vector<int16_t> raw(ZOR_FRAME_BUFFER_SAMPLES, 1), out(ZOR_FRAME_BUFFER_SAMPLES, 0);
    chip->frame_process.pre_process(out.data(), raw.data());
    chip->frame_process.process_noiseframe(out.data(), raw.data());
  }
  // The same kind of line arriving through a normal load is refused outright on this model.
  use_model(SimModel::ZOR400B);
  fresh_blocks();
  map_one_to_one(16, 12);
  sensor_config.button.count = 1;
  sensor_config.button.rx_mapping[0] = 254;
  LogCapture log;
  EXPECT_EQ(configure(), -2);
  EXPECT_EQ(log.count("Invalid Channel Mapping!", 3), 1) << log.dump();
}

TEST_F(ConfigLoad, ZOR400BFramesAreBoundedByTheTransferBuffer) {
  use_model(SimModel::ZOR400B);
  map_one_to_one(31, 32);
  sensor_config.info.bscan_pulses = 32;  // 31 x 32 + 32 x 32 = 2016 samples: fits
  EXPECT_EQ(configure(), 0);
  // One more pulse adds a row of 32 samples, taking the frame from 2016 to 2048 with everything
  // else unchanged.
  sensor_config.info.bscan_pulses = 33;  // 2048: more than one transfer moves
  LogCapture log;
  EXPECT_EQ(configure(), -2);
  EXPECT_EQ(log.count("invalid sensor scan configuration!", 3), 1) << log.dump();
}

TEST_F(ConfigLoad, KeysAddTheirLinesToTheTotal) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(20, 12);
  sensor_config.button.count = 2;
  // Two self-capacitance keys each add a sense line, 12 + 2 = 14, and need no drive line, so the
  // TX total stays at 20.
  sensor_config.button.self_cap_based = 1;
  ASSERT_EQ(configure(), 0);
  EXPECT_EQ(chip->config.total.rx_count, 14);
  EXPECT_EQ(chip->config.total.tx_count, 20);
  EXPECT_EQ(chip->config.button.tx_count, 0);

  map_one_to_one(20, 12);
  // Clears the key block, or self_cap_based from the first half would still apply to the second.
  sensor_config.button = sensor_button_s{};
  sensor_config.button.count = 2;
  sensor_config.button.dedicated_tx = 1;
  // Two of the four entries are mapped, with a hole between them, and the TX total becomes 20 + 2
  // = 22. The RX map is all unmapped, so the sense lines stay at 12.
  const uint8_t tx_keys[4] = {5, 0xFF, 7, 0xFF};
  std::memcpy(sensor_config.button.tx_mapping, tx_keys, 4);
  std::memset(sensor_config.button.rx_mapping, 0xFF, 4);
  ASSERT_EQ(configure(), 0);
  EXPECT_EQ(chip->config.total.tx_count, 22);
  EXPECT_EQ(chip->config.button.tx_count, 2);
  EXPECT_EQ(chip->config.total.rx_count, 12);
}

TEST_F(ConfigLoad, LineWordsOfAReloadWithOtherLinesCarryOnlyTheNewLines) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(20, 12);
  ASSERT_EQ(configure(), 0);
  // Drive lines go 15 to a word: 20 lines fill word 0 with 0x7FFF and leave five bits, 0x001F, in
  // word 1.
  EXPECT_EQ(chip->config.display2d.xcfg[0], 0x7FFF);
  EXPECT_EQ(chip->config.display2d.xcfg[1], 0x001F);
  // 11 sense lines per word, channel set-up bit 13 in word 0
  EXPECT_EQ(chip->config.display2d.ycfg[0], 0x2000 | 0x07FF);
  EXPECT_EQ(chip->config.display2d.ycfg[1], 0x0001);
  // The second panel is smaller on both axes, so any bit left over from the first load would show,
  // above all in word 1, which must fall back to 0.
  map_one_to_one(12, 4);
  ASSERT_EQ(configure(), 0);
  EXPECT_EQ(chip->config.display2d.xcfg[0], 0x0FFF);
  EXPECT_EQ(chip->config.display2d.xcfg[1], 0);
  EXPECT_EQ(chip->config.display2d.ycfg[0], 0x2000 | 0x000F);
  // The global line words must follow the reload as well as the copies held in the chip's
  // configuration.
  EXPECT_EQ(XCFG[0], 0x0FFF);
  EXPECT_EQ(YCFG[1], 0);
}

// An asked point is kept only if it is below the number configured: with five points, 4 stays 4,
// while 5 and 7 become 0. With none configured the start is 0 too.
TEST_F(ConfigLoad, StartingOperatingPointFallsBackToTheFirst) {
  struct Row {
    SimModel model;
    uint16_t configured;
    uint16_t asked;
    int16_t start;
  };
  for (const Row& r :
       {Row{SimModel::ZOR400A, 5, 3, 3}, Row{SimModel::ZOR400A, 5, 7, 0}, Row{SimModel::ZOR401A, 5, 7, 0},
        Row{SimModel::ZOR400A, 5, 4, 4}, Row{SimModel::ZOR400A, 5, 5, 0}, Row{SimModel::ZOR401A, 5, 5, 0},
        Row{SimModel::ZOR400A, 0, 4, 0}, Row{SimModel::ZOR400B, 5, 7, 0}}) {
    use_model(r.model);
    map_one_to_one(16, 12);
    tsc_config = tsc_t{};
    // Only these points get a frequency after the block was cleared, and op_modes_count below is
    // expected to equal their number.
    for (uint16_t i = 0; i < r.configured; ++i) tsc_config.op_modes[i].mc.frequency = static_cast<uint16_t>(200 + i);
    tsc_config.scan.active.integration_mode[0].class_cnt = 1;
    tsc_config.scan.active.integration_mode[0].class_[0].frame_rate = 90;
    ctx_.op_pt_index = r.asked;
    LogCapture log;
    const int result = configure();
    // With no configured point no class covers point 0: ZOR400A loads anyway.
    EXPECT_EQ(result, 0) << log.dump();
    EXPECT_EQ(Best_freq_Index, r.start);
    // The pointer and the index must name the same point, since they are stored separately.
    EXPECT_EQ(op_mode, &tsc_config.op_modes[r.start]);
    if (r.model != SimModel::ZOR400B) {
      EXPECT_EQ(common_param.op_modes_count, r.configured);
    }
    // The scan rate comes from the class that covers the starting point, so it is checked only
    // when there is a point.
    if (r.configured != 0) {
      EXPECT_EQ(chip->scan.active_scan_rate, 90);
    }
    if (r.model == SimModel::ZOR400B) {
      EXPECT_EQ(log.count("Best_freq_index = 0"), 1);
    }
  }
}

// Points 0 and 1 run in integration mode 0, point 2 in mode 1: each takes
// its own mode's class, the last point of a mode included.
TEST_F(ConfigLoad, EachOperatingPointTakesTheClassOfItsIntegrationMode) {
  struct Row {
    uint16_t asked;
    uint16_t rate;
  };
  for (const Row& r : {Row{0, 90}, Row{1, 90}, Row{2, 60}}) {
    SCOPED_TRACE(r.asked);
    use_model(SimModel::ZOR400A);
    map_one_to_one(16, 12);
    tsc_config = tsc_t{};
    // Frequencies 200, 300 and 400 make three points count as configured, which is why asking for
    // point 3 below finds no class.
    for (uint16_t i = 0; i < 3; ++i) tsc_config.op_modes[i].mc.frequency = static_cast<uint16_t>(200 + 100 * i);
    // Points 0 and 1 keep mode 0 from the cleared block, so the rate tells the modes apart: 90 for
    // mode 0, 60 for mode 1.
    tsc_config.op_modes[2].integration_mode = 1;
    for (uint16_t m = 0; m < 2; ++m) {
      tsc_config.scan.active.integration_mode[m].class_cnt = 1;
      tsc_config.scan.active.integration_mode[m].class_[0].frame_rate = m == 0 ? 90 : 60;
    }
    ctx_.op_pt_index = r.asked;
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(Best_freq_Index, r.asked);
    EXPECT_EQ(chip->scan.active_scan_rate, r.rate);
    EXPECT_EQ(zor_find_active_operating_class(3), nullptr) << "no point 3";
  }
}

// Both models log the missing class once, but ZOR400A carries on and returns 0, while ZOR401A
// turns it into a failed load with a line of its own.
TEST_F(ConfigLoad, MissingOperatingClassFailsOnlyZOR401A) {
  for (SimModel m : {SimModel::ZOR400A, SimModel::ZOR401A}) {
    use_model(m);
    map_one_to_one(16, 12);
    tsc_config.scan.active.integration_mode[0].class_cnt = 0;
    LogCapture log;
    EXPECT_EQ(configure(), m == SimModel::ZOR400A ? 0 : -2);
    EXPECT_EQ(log.count("Invalid noise handling/operating class configuration!", 3), 1);
    if (m == SimModel::ZOR401A) {
      EXPECT_EQ(log.count("zor401a_configure_scan common initialization failed (-1)"), 1);
    }
  }
}

TEST_F(ConfigLoad, CombinedMapsMarkPanelAndKeyLinesAndPlaceThemInTheFrame) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(16, 12);
  sensor_config.button.count = 1;
  sensor_config.button.rx_mapping[0] = 3;  // shares display column 3
  sensor_config.button.tx_count_of_data = 1;
  ASSERT_EQ(configure(), 0);
  EXPECT_EQ(chip->config.combined_rx_mapping[3], 0x303);
  EXPECT_EQ(chip->config.combined_rx_mapping[2], 0x102);
  EXPECT_EQ(chip->config.combined_rx_mapping[12], 0xFFFF);
  EXPECT_EQ(chip->config.button_rx_index[0], 3);

  // Two panel lines, then a key line, with holes at 0 and 3. Start positions count used lines
  // only: none precede the first panel line, and two precede the key. The last check gets the same
  // 2 by taking the two holes off index 4.
  uint16_t map[5] = {0xFFFF, 0x100, 0x101, 0xFFFF, 0x200 | 4};
  EXPECT_EQ(zor_com_get_2D_start_index(map, 5), 0);
  EXPECT_EQ(zor_com_get_0D_start_index(map, 5), 2);
  EXPECT_EQ(4 - zor_com_get_empty_slots_before_index(map, 4), 2);
  uint16_t none[3] = {0xFFFF, 0x200, 0xFFFF};
  EXPECT_EQ(zor_com_get_2D_start_index(none, 3), 1) << "no panel line: the number of used lines";
  EXPECT_EQ(zor_com_get_2D_start_index(none, 0), 0);
}

TEST_F(ConfigLoad, EverySelfCapacitanceTxRowIsPartOfTheRawFrame) {
  use_model(SimModel::ZOR401A);
  map_one_to_one(20, 12);
  sensor_config.info.selfcap_tx_pulses = 2;
  ASSERT_EQ(configure(), 0);
  // Two pulses over the 20 panel lines give 40 useful values, but the raw frame keeps 30 places
  // per row whatever the panel size, so its length grows by 60 and not by 40.
  EXPECT_EQ(chip->config.inuserawframe.scap_tx_data, 40);
  EXPECT_EQ(chip->config.inuserawframe.frame_data, 748 + 2 * 30) << "both 30-value rows the decode reads";
}

TEST_F(ConfigLoad, NoiseFrameKeyValueIsTheMeanOverTheRowsItSums) {
  use_model(SimModel::ZOR400A);
  map_one_to_one(16, 12);
  // The key brings a drive line and a sense line of its own, so the scan grows from 16 x 12 to 17
  // x 13.
  map_dedicated_key(16, 15);
  ASSERT_EQ(configure(), 0);
  chip->config.update_inuse_param(ZOR_NOISE_SCAN);
  ASSERT_EQ(chip->config.inusecfg.tx_count, 17);
  ASSERT_EQ(chip->config.inusecfg.rx_count, 13);
  std::vector<int16_t> in(17 * 13, 0), out(256, -1);
  // Column 12, the last of each 13-value row, is the key's sense line. It holds 100 to 116 and all
  // display cells stay 0, so the result depends on the key column alone.
  for (int i = 0; i < 17; ++i) in[i * 13 + 12] = static_cast<int16_t>(100 + i);
  chip->frame_process.process_noiseframe(out.data(), in.data());
  // 1836 over the 17 rows summed, not over the 16 display rows (114)
  EXPECT_EQ(out[16 * 12], 108);
  // The -1 fill shows that just one key value was written after the 192 display cells.
  EXPECT_EQ(out[16 * 12 + 1], -1);
}

class InUseSizes : public PanelRig {
 protected:
  // 28 x 16 display with two dedicated-TX keys on chip TX lines 28 and 29
  // sensing on display columns, one background pulse.
  void SetUp() override {
    PanelRig::SetUp();
    use_model(SimModel::ZOR400A);
    map_one_to_one(28, 16);
    sensor_config.info.bscan_pulses = 1;
    sensor_config.button.count = 2;
    sensor_config.button.dedicated_tx = 1;
    sensor_config.button.tx_count_of_data = 1;
    sensor_config.button.tx_mapping[0] = 28;
    sensor_config.button.tx_mapping[1] = 29;
    sensor_config.button.rx_mapping[0] = 0;
    sensor_config.button.rx_mapping[1] = 1;
    ASSERT_EQ(configure(), 0);
  }
  static bool driven(int line) {
    const int slot = line + 2;
    return ((static_cast<uint16_t>(MUT_POL_RAM[3 - slot / 8]) >> (2 * (slot % 8))) & 3) != 3;
  }
};

// The two key lines raise the drive lines to 28 + 2 = 30, so the raw frame is 30 x 16 = 480 plus
// 16 background samples. After decoding the display keeps 28 x 16 = 448, and each key shrinks to
// one value.
TEST_F(InUseSizes, FullPanelScanTakesTheKeyTxLinesIntoTheCode) {
  const zor_chip& c = *chip;
  EXPECT_EQ(c.config.inusecfg.tx_count, 30);
  EXPECT_EQ(c.config.inusecfg.rx_count, 16);
  EXPECT_EQ(c.config.inuserawframe.primarycap_data, 480);
  EXPECT_EQ(c.config.inuserawframe.bscan_data, 16);
  EXPECT_EQ(c.config.inuserawframe.frame_data, 496);
  EXPECT_EQ(c.config.inuseparsedframe.primarycap_data, 448);
  EXPECT_EQ(c.config.inuseparsedframe.bscan_data, 16);
  EXPECT_EQ(c.config.inuseparsedframe.button_primarycap_data, 2);
  EXPECT_TRUE(driven(28));
  EXPECT_TRUE(driven(29));
  EXPECT_EQ(zor_com_get_inuse_scan_mode(), ZOR_NORMAL_SCAN);
}

TEST_F(InUseSizes, TouchToWakeScanUsesTheDisplayLinesOnly) {
  chip->config.update_inuse_param(ZOR_TTW_SCAN);
  const zor_chip& c = *chip;
  EXPECT_EQ(c.config.inusecfg.tx_count, 28);
  EXPECT_EQ(c.config.inusecfg.rx_count, 16);
  EXPECT_EQ(c.config.inuseparsedframe.button_primarycap_data, 0);
  EXPECT_EQ(c.config.inuseparsedframe.button_bscan_data, 0);
  EXPECT_FALSE(driven(28));
  EXPECT_FALSE(driven(29));
}

TEST_F(InUseSizes, NoiseTuningAndUnknownScanTypes) {
  zor_chip& c = *chip;
  c.config.update_inuse_param(ZOR_NOISE_SCAN);
  // A noise scan has no background rows, so the raw frame is the primary samples alone.
  EXPECT_EQ(c.config.inuserawframe.frame_data, c.config.inuserawframe.primarycap_data);
  EXPECT_EQ(c.config.inuserawframe.bscan_data, 0);

  // A tuning scan passes the raw layout through, so the parsed sizes equal the raw ones and no key
  // values are split off.
  c.config.update_inuse_param(ZOR_TUNING_SCAN);
  EXPECT_EQ(c.config.inuseparsedframe.primarycap_data, c.config.inuserawframe.primarycap_data);
  EXPECT_EQ(c.config.inuseparsedframe.bscan_data, c.config.inuserawframe.bscan_data);
  EXPECT_EQ(c.config.inuseparsedframe.button_primarycap_data, 0);
  EXPECT_EQ(c.config.inuseparsedframe.button_bscan_data, 0);

  // Touch-to-wake is selected first because its 28 drive lines differ from the 30 of a full scan.
  // Had type 3 fallen back to the full scan, the count below would show it.
  c.config.update_inuse_param(ZOR_TTW_SCAN);
  LogCapture log;
  c.config.update_inuse_param(3);
  // The unknown type is still recorded as the mode in use, even though the line counts do not
  // change.
  EXPECT_EQ(c.config.inusescanmode, 3);
  EXPECT_EQ(c.config.inusecfg.tx_count, 28) << "an unknown type keeps the lines in use";
  EXPECT_EQ(log.count("zor_com_update_inuse_param SCANMODE:3", 2), 1);
}

}  // namespace
