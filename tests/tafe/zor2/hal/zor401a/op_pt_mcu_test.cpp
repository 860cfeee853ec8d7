// ZOR401A's operating-point setters and MCU operations on the simulated
// controller after a bring-up: the register words the edge cases give, the
// semi-in-cell display sync, the firmware check-and-load, the parameter
// blocks and the touch-to-wake coordinate feed.
#include <string>

#include "log_capture.h"
#include "sim_panel.h"
#include "zor401a_access.h"
#include "zor401a_rig.h"
#include "zor_common.h"

namespace {

using Zor401aSetters = Zor401aRig;

TEST_F(Zor401aSetters, FrequencyWordsCarryTheSecondFrequencyAndTheirRatio) {
  bring_up();
  // Step 2 puts the second frequency at 980. The ratio word is 0xFF00 + 261 = 0x10005, of which
  // the 16-bit register keeps 0x0005.
  ASSERT_EQ(chip->op_pt.set_mc_frequency(1000, 2), 0);
  EXPECT_EQ(sim_->peek(0x6096), 0x0005) << "256000 / 980 = 261, above 0xFF00";
  EXPECT_EQ(sim_->peek(0x6027) & 0x1000, 0);
  EXPECT_EQ(pAfeCtx->burst_freq, 1000);
  ASSERT_EQ(chip->op_pt.set_mc_frequency(1000, 0), 0);
  EXPECT_EQ(sim_->peek(0x6096), 0);
  EXPECT_NE(sim_->peek(0x6027) & 0x1000, 0) << "the second frequency unused";
  EXPECT_EQ(sim_->peek(0x6027) & 0x0FFF, sim_->peek(0x6026)) << "same divider as the first";
  // A step that leaves no second frequency is refused before any write.
  LogCapture log;
  sim_->clear_transfers();
  // A step of 100 takes the whole 1000 away, so the second frequency would be 0 and could not
  // serve as a divisor. 0xFFFF goes far beyond that.
  EXPECT_EQ(chip->op_pt.set_mc_frequency(1000, 100), -1);
  EXPECT_EQ(chip->op_pt.set_mc_frequency(1000, 0xFFFF), -1);
  EXPECT_TRUE(sim_->transfers().empty());
  EXPECT_TRUE(log.contains("[ZOR401A] frequency 1000 with F1/F2 step 100 refused"));
}

TEST_F(Zor401aSetters, ArgumentChecksRefuseBeforeAnyWrite) {
  bring_up();
  int16_t phases[4] = {1, 2, 3, 4};
  sim_->clear_transfers();
  // The return values vary between 1, -1 and 0, so a 0 does not tell that something was written:
  // two null phase lists and the unknown polarity mode both end with 0. What these calls share is
  // the empty transfer list at the end, which rules out reads as well.
  EXPECT_EQ(chip->op_pt.set_sc_correlation_phase(phases, nullptr, 3), 1);
  EXPECT_EQ(chip->op_pt.set_sc_drive_phase(phases, nullptr, 3), -1);
  EXPECT_EQ(chip->op_pt.set_mc_drive_phase(phases, nullptr, 5), -1);
  EXPECT_EQ(chip->op_pt.set_mc_correlation_phase(nullptr, nullptr, 4), 0);
  EXPECT_EQ(chip->op_pt.set_mc_gain_offset(nullptr, nullptr, 0), -1);
  EXPECT_EQ(chip->op_pt.set_sc_gain_offset(nullptr, nullptr, 0, 22), -1);
  EXPECT_EQ(chip->op_pt.set_split_scan(true, 0), 0);
  EXPECT_EQ(chip->op_pt.set_mc_cycle(0), -1) << "no divider for 0 cycles";
  LogCapture log;
  EXPECT_EQ(chip->op_pt.set_polarity_ram(static_cast<polarity_ram_mode>(4)), 0);
  EXPECT_TRUE(log.contains("zor401a_setup_polarity: Invalid polarity mode 4 selected"));
  EXPECT_TRUE(sim_->transfers().empty());
}

TEST_F(Zor401aSetters, PhasesKeepTheOtherHalfOfTheirWords) {
  bring_up();
  int16_t tx[4] = {1, 2, 3, 31}, sc_tx[4] = {4, 5, 6, 7};
  ASSERT_EQ(chip->op_pt.set_mc_drive_phase(tx, nullptr, 4), 0);
  ASSERT_EQ(chip->op_pt.set_sc_drive_phase(sc_tx, nullptr, 4), 0);
  // Each word holds the mutual drive phase in its low bits and the self-capacitance phase from bit
  // 11. The second setter must keep what the first one wrote: the last word is 31 + (7 << 11) =
  // 0x381F.
  EXPECT_EQ(words(0x6037, 4), (std::vector<uint16_t>{1 | 4 << 11, 2 | 5 << 11, 3 | 6 << 11, 31 | 7 << 11}));
  int16_t cor[4] = {10, 20, 30, 127}, cor_b[4] = {1, 2, 3, 4};
  split_route = true;
  ASSERT_EQ(chip->op_pt.set_mc_correlation_phase(cor, cor_b, 4), 0);
  EXPECT_EQ(words(0x603F, 4), (std::vector<uint16_t>{10 | 1 << 8, 20 | 2 << 8, 30 | 3 << 8, 127 | 4 << 8}));
  // The two halves treat null differently. Without second phases the upper byte is cleared, so 127
  // | 4 << 8 becomes 127. Without first phases the lower byte is taken from the controller's
  // current words and survives.
  ASSERT_EQ(chip->op_pt.set_mc_correlation_phase(cor, nullptr, 4), 0);
  EXPECT_EQ(words(0x603F, 4), (std::vector<uint16_t>{10, 20, 30, 127})) << "the second half cleared";
  ASSERT_EQ(chip->op_pt.set_mc_correlation_phase(nullptr, cor_b, 4), 0);
  EXPECT_EQ(words(0x603F, 4), (std::vector<uint16_t>{10 | 1 << 8, 20 | 2 << 8, 30 | 3 << 8, 127 | 4 << 8}))
      << "without first halves the current words are kept";
  split_route = false;
}

TEST_F(Zor401aSetters, AnalogBlocksOfTheRxLines) {
  EXPECT_EQ(zor401a_rx_base(0), 68);
  EXPECT_EQ(zor401a_rx_base(10), 108);
  EXPECT_EQ(zor401a_rx_base(11), 132);
  EXPECT_EQ(zor401a_rx_base(21), 172);
  bring_up();
  uint16_t gain[22], offset[22];
  uint8_t fine[22];
  // The gain is cut to 4 bits here, 31 is the largest offset that fits in 5 bits, and the fine DAC
  // value is the line number, so each line's words can be told apart.
  for (int i = 0; i < 22; ++i)
    gain[i] = static_cast<uint16_t>(i & 0xF), offset[i] = 31, fine[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(chip->op_pt.set_sc_gain_offset(gain, offset, 3, 22), 0);
  ASSERT_EQ(chip->op_pt.set_sc_fine_dacs(fine), 0);
  EXPECT_EQ(sim_->core().analog(133), 0x4200 | 3 << 10 | 11 << 5 | 31) << "line 11";
  EXPECT_EQ(sim_->core().analog(135), 11 << 8);
  // 21 is 0x15, and just the low 4 bits reach the register: 0x500. Without the cut, bit 12 would
  // be set in a neighbouring field.
  EXPECT_EQ(sim_->core().analog(175), (21 << 8) & 0xF00) << "line 21, fine DAC cut to 4 bits";
  ASSERT_EQ(chip->op_pt.set_mc_gain_offset(gain, offset, 0), 0);
  EXPECT_EQ(sim_->core().analog(256), 0x200 | 31) << "one word for all lines, from the first pair";
}

TEST_F(Zor401aSetters, SplitScanAndMultiDriveControl) {
  // The count and the identity map of the 20 lines must agree and be set before bring_up, which
  // programs them. The geometry word then carries 20 in place of kTx.
  sensor_config.info.tx_count = 20;
  for (uint8_t i = 0; i < 20; ++i) sensor_config.info.tx_mapping[i] = i;
  tsc_config.mc.pts.count = 3;
  bring_up();
  ASSERT_EQ(chip->op_pt.set_split_scan(true, 2), 0);
  EXPECT_EQ(sim_->peek(0x603E), 0x0712);
  // The MCU keeps its own copy of the split-scan word, so both have to change in the same call.
  EXPECT_EQ(sim_->peek(0x0BB3), 0x0712);
  EXPECT_EQ(sim_->peek(0x601A), 0xB000 | 20 | kRx << 6);
}

// One display sync case. Only the sign of result is compared. vsync, hsync and step are the words
// expected at 0x601B, 0x601C and 0x601D, and hsync_cnt is 1000 unless a row gives its own.
struct SyncCase {
  const char* name;
  uint8_t type;
  int result;
  uint16_t vsync, hsync, step;
  uint16_t hsync_cnt = 1000;
};

class Zor401aSemiInCell : public Zor401aRig, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(Zor401aSemiInCell, TheOperatingPointProgramsTheDisplaySync) {
  const SyncCase& c = GetParam();
  sensor_config.info.tx_count = 20;
  for (uint8_t i = 0; i < 20; ++i) sensor_config.info.tx_mapping[i] = i;
  bring_up();
  // The display settings come after the bring-up, so it is the set call below that programs the
  // sync registers.
  sensor_config.semi_incell = {
      .scan_type = c.type, .disp_refresh_rate = 60, .vblank_delay = 0x1A5, .hsync_cnt = c.hsync_cnt, .enabled = 1};
  // The preset 0x0E00 shows which bits survive. The vertical-blank case adds 0x8000 and the delay
  // 0x1A5 and gives 0x8FA5; the unknown method must leave 0x0E00 as it is.
  sim_->poke(0x601B, 0x0E00);
  sim_->poke(0x601C, 0);
  sim_->poke(0x601D, 0);
  LogCapture log;
  EXPECT_EQ(chip->op_pt.set(op_mode, false) < 0, c.result < 0) << log.dump();
  EXPECT_EQ(sim_->peek(0x601B), c.vsync);
  EXPECT_EQ(sim_->peek(0x601C), c.hsync);
  EXPECT_EQ(sim_->peek(0x601D), c.step);
}

// step gap = 60 x 1000 x (8 x 32 + 10 + 3 + 7) / (250 x 3200) = 20.
const SyncCase kSync[] = {
    {"VerticalBlank", 1, 0, 0x8000 | 0x0E00 | 0x1A5, 0, 0},
    {"VerticalAndHorizontalSync", 2, 0, 0x8E00, 0xC3E8, (20 << 8) | 50},
    // 60 x 2410 x 276 / 800000 = 49.89: one count more per line would pass 50.
    {"StepGapJustBelowAWholeStep", 2, 0, 0x8E00, 0xC000 | 2410, (49 << 8) | 120, 2410},
    {"UnknownMethodWritesNothing", 7, -1, 0x0E00, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Zor401aSemiInCell, ::testing::ValuesIn(kSync),
                         [](const ::testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

// ---- MCU -------------------------------------------------------------------------------------

using Zor401aMcu = Zor401aRig;

TEST_F(Zor401aMcu, ALoadWhileRunningDeactivatesFirstAndATimeOutLoadsNothing) {
  bring_up();
  const std::vector<uint16_t> ttw = sim_firmware_image(kImageWords, 8);
  std::vector<uint16_t> image = ttw;
  // A held CPU control register never reads 0.
  sim_->on_read(0x6051, [](uint16_t, uint16_t) { return uint16_t{1}; });
  LogCapture log;
  const uint64_t start = sim_->now_us();
  const int r = zor401a_check_and_load_firmware(image.data(), false, 8);
  EXPECT_EQ(r & 5, 5);
  // The wait lasts at least 60 x 18000 us = 1.08 s, measured on the simulator's clock.
  EXPECT_GE(sim_->now_us() - start, 60u * 18000u);
  EXPECT_EQ(sim_->core().mcu_last_command(), 0xF00F);
  EXPECT_TRUE(log.contains("zor401a_check_talo_deactivated: cpuctrl not becoming 0"));
  EXPECT_TRUE(log.contains("zor401a_check_and_load_firmware Failed to deactivate MCU"));
  EXPECT_EQ(sim_->core().instruction_ram(), image_) << "the active image stays";
  // The new image's bit must not be set after a failed load, or the next request for type 8 would
  // be skipped as already loaded.
  EXPECT_EQ(firmware.current_supported_firmware & 8, 0);

  sim_->on_read(0x6051, {});
  ASSERT_EQ(zor401a_check_and_load_firmware(image.data(), false, 8), 0);
  EXPECT_EQ(sim_->core().instruction_ram(), ttw);
  EXPECT_EQ(firmware.current_supported_firmware, 8);
  sim_->clear_transfers();
  EXPECT_EQ(zor401a_check_and_load_firmware(image.data(), false, 8), 0);
  EXPECT_TRUE(sim_->transfers().empty()) << "the image in place is not loaded again";
}

TEST_F(Zor401aMcu, AFailedDownloadMarksNoImageSoTheNextRequestLoadsItAgain) {
  bring_up();
  std::vector<uint16_t> image = sim_firmware_image(kImageWords, 4);
  // The address 0x3000 + 5 x 1280 = 0x4900 lies inside the image, so the words before it may
  // already have replaced the old image when the write fails.
  sim_->fail_address(0x3000 + 5 * 1280);
  EXPECT_EQ(zor401a_check_and_load_firmware(image.data(), true, 4), -1);
  // If the record kept its old value, a request for that image would be skipped although its words
  // are partly overwritten.
  EXPECT_EQ(firmware.current_supported_firmware, 0) << "a half-written image is no image";
  sim_->clear_faults();
  ASSERT_EQ(zor401a_check_and_load_firmware(image.data(), true, 4), 0);
  EXPECT_EQ(sim_->core().instruction_ram(), image) << "the retry writes the whole image";
  EXPECT_EQ(firmware.current_supported_firmware, 4);
  std::vector<uint16_t> wrong = sim_firmware_image(kImageWords, 8, 5);
  EXPECT_EQ(zor401a_check_and_load_firmware(wrong.data(), true, 8), -2);
  EXPECT_EQ(firmware.current_supported_firmware, 4) << "a refused protocol wrote nothing: the image in place stays";
}

TEST_F(Zor401aMcu, RunTimeParametersFollowTheConfiguration) {
  tsc_config.scan.gesture_idle.frame_rate = 60;
  tsc_config.mc.gesture_idle.bpriod = 20000;
  tsc_config.mc.pts.count = 3;
  sensor_config.info.routing = 4;
  // The operating point and the settings around it are chosen before bring_up, because the
  // parameter blocks are written during it.
  op_mode = &tsc_config.op_modes[0];
  tsc_config.op_modes[0].mc.gesture.pthd = -5;
  bring_up();
  EXPECT_EQ(sim_->peek(0x0BC9), 1023) << "60 x 20000 / 1000 capped";
  EXPECT_EQ(sim_->peek(0x0BCF), 0x0303) << "split scanning: the count in both bytes";
  EXPECT_EQ(sim_->peek(0x0BBD), 0x0303);
  // The threshold -5 is written as a 16-bit two's complement word: 0x10000 - 5 = 0xFFFB.
  EXPECT_EQ(sim_->peek(0x0BC4), 0xFFFB);
  EXPECT_EQ(sim_->peek(0x0BBF), 60);
  EXPECT_EQ(sim_->peek(0x0C93), 60);
  EXPECT_EQ(sim_->peek(0x0C8D), 1) << "debug flag";
  tsc_config.scan.gesture_idle.frame_rate = 30;
  tsc_config.mc.gesture_idle.bpriod = 1000;
  split_count = 0;
  // The direct call writes the run-time block again without a new bring-up. 30 x 1000 / 1000 = 30
  // stays below the cap of 1023, and with split_count at 0 the pulse count stands in the low byte
  // alone.
  ASSERT_EQ(zor401a_runtime_based_ConfigParams_for_mcu(), 0);
  EXPECT_EQ(sim_->peek(0x0BC9), 30);
  EXPECT_EQ(sim_->peek(0x0BCF), 3);
}

TEST_F(Zor401aMcu, StatusWordsAndTheTouchToWakeContinue) {
  bring_up();
  // 7 is none of the known types, so finding it unchanged shows that an unknown status word leaves
  // the output alone.
  uint16_t type = 7;
  EXPECT_EQ(chip->mcu.parse_status(&type, 0x1234), -1);
  EXPECT_EQ(type, 7);
  const std::pair<uint16_t, uint16_t> known[] = {{0xCAFE, 32}, {0xFEED, 64}, {0xF1FA, 256}, {0xDEED, 512}};
  for (auto [word, want] : known) {
    EXPECT_EQ(chip->mcu.parse_status(&type, word), 0);
    EXPECT_EQ(type, want) << std::hex << word;
  }
  EXPECT_EQ(chip->mcu.parse_status(nullptr, 0xCAFE), -1);
  ASSERT_EQ(chip->mcu.ttw_continue(), 0);
  EXPECT_EQ(sim_->core().mcu_last_command(), 52);
  ASSERT_EQ(chip->mcu.toggle_debug(0), 0);
  EXPECT_EQ(sim_->peek(0x0C8D), 0);
}

// One coordinate feed and what must be decoded from it. size_bytes is what the controller reports
// and decides how much is decoded. points are the coordinates in their output order, strokes the
// number of points in each stroke.
struct FeedCase {
  const char* name;
  std::vector<uint16_t> feed;
  uint16_t size_bytes;
  bool flip_x, swap;
  std::vector<uint16_t> points;
  std::vector<uint16_t> strokes;
  bool header_logged;
};

class Zor401aFeed : public Zor401aRig, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(Zor401aFeed, DecodesTheCoordinateFeed) {
  const FeedCase& c = GetParam();
  bring_up();
  constexpr uint16_t kFeed = 0x0E00;
  // The feed is found through two words: its address at 0x0C7C and its size in bytes at 0x0C7D.
  sim_->poke(0x0C7C, kFeed);
  sim_->poke(0x0C7D, c.size_bytes);
  for (size_t i = 0; i < c.feed.size(); ++i) sim_->poke(static_cast<uint16_t>(kFeed + i), c.feed[i]);
  AUE_Info& info = pAfeCtx->AUEInfo;
  info.sensorFlipX = c.flip_x;
  info.coordSwapXY = c.swap;
  // What an earlier gesture left: a feed that is not decoded must not keep it.
  info.NoOfStrokes = 3;
  info.FEED_SIZE = 8;
  LogCapture log;
  ASSERT_EQ(chip->mcu.get_gesture_feed(), 0);
  EXPECT_EQ(log.contains("zor401a_GetCoOrds feedCoOrd[0] = "), c.header_logged) << log.dump();
  // FEED_SIZE ends as the size of the decoded coordinates in bytes, without the header and stroke
  // ends: OneStroke has 12 bytes in and 4 coordinates, or 8 bytes, out.
  EXPECT_EQ(info.FEED_SIZE, 2 * c.points.size());
  EXPECT_EQ(std::vector<uint16_t>(info.CoOrdForAUE, info.CoOrdForAUE + c.points.size()), c.points);
  EXPECT_EQ(info.NoOfStrokes, c.strokes.size());
  EXPECT_EQ(std::vector<uint16_t>(info.StrokeLength, info.StrokeLength + c.strokes.size()), c.strokes);
  // The first word of the feed is kept here even when the header is wrong or the size is odd and
  // nothing is decoded.
  EXPECT_EQ(info.TTWerr, c.feed.empty() ? 0u : c.feed[0]);
  EXPECT_TRUE(log.contains("zor401a_GetCoOrds FEED_ADDRS = e00"));
}

std::vector<uint16_t> many_stroke_ends() {
  std::vector<uint16_t> f = {0xF001};
  // One header and 40 stroke ends make 41 words, the 82 bytes given in the table. The strokes have
  // no points, and the expected result stops at 30 lengths of 0.
  for (int i = 0; i < 40; ++i) f.push_back(0x8000);
  return f;
}

// After the header 0xF001 come pairs of coordinates, and a word with bit 15 set ends a stroke. A
// pair is stored in reverse, 100, 200 as 200, 100, unless coordSwapXY is set. Mirroring subtracts
// the second coordinate from 128 units per RX line: 128 x 22 - 200 = 2616. A cut feed keeps its
// whole points but counts no stroke without an end word.
const FeedCase kFeeds[] = {
    {"OneStroke", {0xF001, 100, 200, 110, 210, 0xC001}, 12, false, false, {200, 100, 210, 110}, {2}, false},
    {"Swapped", {0xF001, 100, 200, 110, 210, 0xC001}, 12, false, true, {100, 200, 110, 210}, {2}, false},
    {"MirroredAlongTheRxLines",
     {0xF001, 100, 200, 0xC001},
     8,
     true,
     false,
     {128 * Zor401aRig::kRx - 200, 100},
     {1},
     false},
    {"SeparatorsResetThePointCount",
     {0xF001, 1, 2, 0x8005, 3, 4, 5, 6, 0xC001},
     18,
     false,
     false,
     {2, 1, 4, 3, 6, 5},
     {1, 2},
     false},
    {"OddSizeDecodesNothing", {0xF001, 1}, 3, false, false, {}, {}, true},
    {"WrongHeaderDecodesNothing", {0xF00F, 100, 200, 0xC001}, 8, false, false, {}, {}, true},
    {"APointCutByTheFeedEndIsDropped", {0xF001, 100, 200, 110}, 8, false, false, {200, 100}, {}, false},
    {"MoreStrokeEndsThanStrokeLengthsStayInside",
     many_stroke_ends(),
     82,
     false,
     false,
     {},
     std::vector<uint16_t>(30, 0),
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, Zor401aFeed, ::testing::ValuesIn(kFeeds),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

TEST_F(Zor401aMcu, AFailedFeedReadLeavesNothingOfTheLastGesture) {
  bring_up();
  AUE_Info& info = pAfeCtx->AUEInfo;
  sim_->poke(0x0C7C, 0x0E00);
  sim_->poke(0x0C7D, 12);
  const uint16_t feed[] = {0xF001, 100, 200, 110, 210, 0xC001};
  for (uint16_t i = 0; i < 6; ++i) sim_->poke(static_cast<uint16_t>(0x0E00 + i), feed[i]);
  // The good read first leaves a stroke behind, so the zeros after the failed read prove that the
  // old gesture was cleared.
  ASSERT_EQ(chip->mcu.get_gesture_feed(), 0);
  ASSERT_EQ(info.NoOfStrokes, 1);
  sim_->fail_address(0x0E00);
  EXPECT_NE(chip->mcu.get_gesture_feed(), 0);
  EXPECT_EQ(info.NoOfStrokes, 0);
  EXPECT_EQ(info.FEED_SIZE, 0);
  EXPECT_EQ(info.StrokeLength[0], 0);
}

TEST_F(Zor401aMcu, AnOversizedFeedIsCutTo1204Bytes) {
  bring_up();
  sim_->poke(0x0C7C, 0x0E00);
  sim_->poke(0x0C7D, 2000);
  sim_->poke(0x0E00, 0xF001);
  LogCapture log;
  sim_->clear_transfers();
  EXPECT_EQ(chip->mcu.get_gesture_feed(), 0);
  EXPECT_TRUE(log.contains("zor401a_GetCoOrds FEED_SIZE larger than supported (1204)"));
  EXPECT_TRUE(log.contains("zor401a_GetCoOrds feedCoOrd[0] = f001")) << "the size read differs from 1204";
  bool read_602 = false;
  for (const auto& t : sim_->transfers()) {
    // In a transfer the first two bytes are the address shifted left by one with the read bit in
    // bit 0, low byte first, and the next two are the number of words. 0x0E00 becomes 0x1C01, and
    // 1204 bytes are 602 words. If the address is read more than once, the last read decides.
    if (t.tx.size() >= 4 && (t.tx[0] | t.tx[1] << 8) == (0x0E00 << 1 | 1)) read_602 = (t.tx[2] | t.tx[3] << 8) == 602;
  }
  EXPECT_TRUE(read_602) << "602 words read from the feed";
}

}  // namespace

namespace {

// The touch-to-wake image in the MCU, started with its command, reports a
// double tap and a stroke feed through the status word; the driver's status
// parse and feed read take them as the interrupt path would.
TEST_F(Zor401aMcu, TheTouchToWakeImageReportsADoubleTapAndAStrokeFeed) {
  // Both values must be set before bring_up, which copies them into the parameter blocks. They are
  // read back below as the firmware sees them.
  preClassifier_cfg.dt.max_jitter = 40;
  preClassifier_cfg.strk.num_of_strokes = 3;
  bring_up();
  EXPECT_EQ(sim_->core().mcu_word(0x0C87), 40) << "the parameter blocks are where the firmware reads them";
  EXPECT_EQ(sim_->core().mcu_word(0x0C7E), 3);
  std::vector<uint16_t> ttw = sim_firmware_image(kImageWords, 8);
  EXPECT_FALSE(sim_->core().report_double_tap()) << "the active image has no touch-to-wake";
  ASSERT_EQ(zor401a_check_and_load_firmware(ttw.data(), false, 8), 0);
  // Loading the image is not enough: command 52 has to start it before the controller can report a
  // gesture.
  ASSERT_EQ(chip->mcu.send_command(52, true), 0);
  ASSERT_TRUE(sim_->core().mcu_running());

  ASSERT_TRUE(sim_->core().report_double_tap());
  uint16_t status = 0, type = 0;
  ASSERT_EQ(chip->access.chip.read(0x600A, &status, 1), 0);
  ASSERT_EQ(chip->mcu.parse_status(&type, status), 0);
  EXPECT_EQ(type, 32);
  EXPECT_NE(sim_->status() & sim_reg::kStatusMcu, 0);

  // This feed is at 0x0E40, not at the address used by the other feed tests, so the driver has to
  // follow the pointer that the firmware reports.
  ASSERT_TRUE(sim_->core().report_strokes(0x0E40, {0xF001, 300, 400, 310, 420, 0xC001}));
  ASSERT_EQ(chip->access.chip.read(0x600A, &status, 1), 0);
  ASSERT_EQ(chip->mcu.parse_status(&type, status), 0);
  EXPECT_EQ(type, 64);
  ASSERT_EQ(chip->mcu.get_gesture_feed(), 0);
  const AUE_Info& info = pAfeCtx->AUEInfo;
  EXPECT_EQ(info.NoOfStrokes, 1);
  EXPECT_EQ(info.StrokeLength[0], 2);
  EXPECT_EQ(std::vector<uint16_t>(info.CoOrdForAUE, info.CoOrdForAUE + 4), (std::vector<uint16_t>{400, 300, 420, 310}));
  // Touch-to-wake is continued once the feed has been read, and the next double tap is accepted.
  // Command 15 then ends it for good.
  ASSERT_EQ(chip->mcu.ttw_continue(), 0);
  EXPECT_TRUE(sim_->core().report_double_tap()) << "touch-to-wake goes on";
  ASSERT_EQ(chip->mcu.send_command(15, false), 0);
  EXPECT_FALSE(sim_->core().report_double_tap()) << "woken: no more touch-to-wake reports";
}

}  // namespace
