// The controller driver brought up on a simulated ZOR400B: what the
// controller holds after zor_init, a scan reordered back to the panel, the
// register dump, the MCU's power states and the frequency search through the
// model's record, and a table of bring-ups that must fail at their step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mmOSAL.h"
#include "sim_controller.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "sim_scan.h"
#include "touch_driver_host.h"
#include "touch_platform.h"
#include "zor400b_model.h"
#include "zor_bringup.h"
#include "zor_chip.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"
#include "zor_driver_rig.h"

namespace {

// Three background rows follow the 16 mutual rows, so a full frame is (16 + 3) x 12 = 228 samples.
// The count also goes into the row register from bit 10 up, which is why several tests expect
// kBackground << 10.
constexpr uint16_t kBackground = 3;
constexpr uint16_t kWords = ZOR400B_IMAGE_WORDS;

// The shared 16 x 12 panel with three background rows; three operating points
// at 1000, 1400 and 800.
class Zor400bDriver : public ZorDriverRig {
 protected:
  Zor400bDriver() : ZorDriverRig(SimModel::ZOR400B, kWords) {}

  // Values set here are what zor_init reads, so a test that needs another set-up changes
  // sensor_config or tsc_config before it calls bring_up().
  void configure_blocks() override {
    configure_panel();
    sensor_info_s& info = sensor_config.info;
    info.bscan_pulses = kBackground;
    info.scan_delay = 3;
    // The two entries give the display sync its mode: 120 Hz is expected to end in mode 1, and a
    // rate that falls back to 60 Hz in mode 0.
    info.ddic_trcrq_map[0] = 0;
    info.ddic_trcrq_map[1] = 1;
    // Group 0 shows its size in the high byte of its phase word: delay 5 and size 4 make 5 | (4 <<
    // 8) = 0x0405. The size of group 4 does not appear there, since its word is expected to be the
    // bare delay 9.
    sensor_config.op_mode.mc.tx_group_size[0] = 4;
    sensor_config.op_mode.mc.tx_group_size[4] = 2;
    tsc_config.mc.cdc = 20;
    tsc_config.sc.cdc = 0x155;
    tsc_config.scan.idle.frame_rate = 30;
    tsc_config.sc.idle.bpriod = 40;
    // The points are not in rising order, so index and frequency cannot be confused: index 2 is
    // the lowest, 800, and index 3 is the first one past the end.
    const uint16_t freqs[3] = {1000, 1400, 800};
    for (int k = 0; k < 3; ++k) {
      tsc_op_mode_s& op = tsc_config.op_modes[k];
      op.mc.frequency = freqs[k];
      op.mc.cycle = 16;
      op.mc.gsel = 2;
      // The gain is the same for all 32 receivers but the offset is the receiver's own number, so
      // a word written to the wrong receiver's block differs from the expected one.
      for (int i = 0; i < 32; ++i) op.mc.gain[i] = 3, op.mc.offset[i] = static_cast<uint16_t>(i & 0x1F);
      // 256 is unity amplitude, so the offset waveform must come out equal to the square table it
      // is built from.
      for (int i = 0; i < 4; ++i) op.mc.offset_amplitude[i] = 256;
      op.mc.tx_phase_delays[0] = 5;
      op.mc.tx_phase_delays[4] = 9;
      op.mc.idle.pthd = 80;
      op.mc.idle.nthd = -80;
      op.sc.frequency = 1000;
      op.sc.cycle = 8;
      op.sc.gsel = 1;
      op.sc.rx.coarse = 5;
      op.sc.rx.lna_clk_sel = 2;
      // Four bits repeat after 16 receivers: RX 15 and RX 31 both get 15, while the 5-bit offsets
      // above still tell those two apart.
      for (int i = 0; i < 32; ++i) op.sc.rx.fine[i] = static_cast<uint8_t>(i & 0xF);
    }
  }

  // Brings the driver up with the log captured, shown when it fails.
  void bring_up() {
    // A failed ASSERT leaves just this helper, which therefore has to return void. A caller that
    // must stop as well has to check for fatal failures itself, as the expect_model call does.
    ASSERT_EQ(zor_open(), 0);
    // The capture begins after zor_open, so a failure prints what zor_init logged and nothing from
    // the opening.
    LogCapture log;
    ASSERT_EQ(zor_init(), 0) << log.dump();
  }

  // The image downloaded as the active one.
  const std::vector<uint16_t>& active_ = image_;
};

TEST_F(Zor400bDriver, InitLeavesTheControllerScanningAtTheOperatingPoint) {
  bring_up();
  ASSERT_NO_FATAL_FAILURE(expect_model("ZOR400B", 0xC1));

  // Scanning: free run, 120 Hz, the display sync at its 120 Hz mode.
  EXPECT_EQ(sim_->peek(0x6003), 0x0020);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);
  // The period is an integer quotient of 32000 by the rate, cut and not rounded: 120 Hz gives 266,
  // 60 Hz gives 533 and 30 Hz gives 1066.
  EXPECT_EQ(sim_->peek(0x600A), 32000 / 120);
  EXPECT_EQ(sim_->peek(0x6012) & 0x070F, 0x0300 | 1 | (1 << 2)) << "mode 1 given and reported";
  EXPECT_EQ(words(0x6022, 3), (std::vector<uint16_t>{0x0400, 0x0800, 0x0000}));
  EXPECT_EQ(sim_->peek(0x6026), 20 | (3 << 8));
  // With 16 mutual rows and 3 background rows the word is 16 | 3072 = 0x0C10. The zero bits
  // between the two counts show that no self rows are set.
  EXPECT_EQ(sim_->peek(0x6010), kTx | (kBackground << 10)) << "mutual rows, no self rows, background rows";
  EXPECT_EQ(words(0x6017, 2), (std::vector<uint16_t>{0x0FFF, 0x0000}));
  // The 12 receivers of the panel are one bit each, hence 0x0FFF in the register pair above and in
  // the driver's own copy.
  EXPECT_EQ(YCFG[0], 0x0FFF);
  // Operating point 0: three equal divider words, cycles, gain select.
  const std::vector<uint16_t> div = words(0x6019, 3);
  EXPECT_EQ(div[0], div[1]);
  EXPECT_EQ(div[1], div[2]);
  uint16_t range = 0, n = 0, m = 0;
  // The expected divider is computed by the driver's own function from the calibration that
  // zor_init just stored, so this checks the packing: the nine-bit n sits above the three low bits
  // that hold m. The arithmetic tests below check the factors themselves.
  ASSERT_EQ(zor400b_get_freq_factors(1000, &range, &n, &m), 0);
  EXPECT_EQ(div[0], ((n & 0x1FF) << 3) | m);
  EXPECT_EQ(sim_->peek(0x602D), 16 * 32);
  // This register falls as the cycles rise: 16 x 32 = 512 gives 2031616 / 512 = 3968. Changing
  // op.mc.cycle therefore moves both this value and the one above.
  EXPECT_EQ(sim_->peek(0x6033), 2031616 / (16 * 32));
  EXPECT_EQ(sim_->peek(0x601D), 0x10);
  // TX phases in five groups, the fifth also on its own.
  EXPECT_EQ(words(0x6028, 5), (std::vector<uint16_t>{5 | (4 << 8), 0, 0, 0, 9}));
  EXPECT_EQ(sim_->peek(0x602C), 9);
  // Per-RX gain and offset: the block of RX i, word + 4.
  for (uint16_t i : {0, 7, 8, 31}) {
    // Eight receivers share a bank of 64 words and each takes four, with the first block at word
    // 4. RX 7 starts at 28 + 4 = 32, RX 8 opens the next bank at 68 and RX 31 starts at 220 + 4 =
    // 224. The four receivers picked cover both sides of a bank change and both ends.
    const uint16_t base = static_cast<uint16_t>(64 * (i / 8) + 4 * (i % 8));
    // For RX 7 the word is 7 | 0x60 | 0x200 = 0x267: offset in the low five bits, gain 3 from bit
    // 5.
    EXPECT_EQ(sim_->core().analog(base + 4), (i & 0x1F) | (3 << 5) | 0x0200) << "RX " << i;
    EXPECT_EQ(sim_->core().analog(base + 7), (i & 0xF) << 8) << "fine DAC of RX " << i;
  }
  // Self-capacitance: its CDC word, cycles, gain select and coarse DAC.
  EXPECT_EQ(sim_->peek(0x6027), (2 << 10) | 0x155);
  EXPECT_EQ(sim_->peek(0x602E), 8 * 32);
  EXPECT_EQ(sim_->peek(0x601E), 8);
  EXPECT_EQ(sim_->core().analog(0x39), 5);
  // Offset waveform at unity gain: the square table itself, both DACs.
  const std::vector<uint16_t> wave = words(0x2000, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(wave[i], Config_Square_RAMOW[i]) << "sample " << i;

  // Calibration and voltages.
  EXPECT_EQ(zor400b_state.dco.nmin, 2 * 5000);
  EXPECT_EQ(zor400b_state.dco.nmax, 2 * (5000 + 18 * 511));
  // One measurement for each end and one receiver calibration. A higher count would mean that a
  // step was repeated on the way up.
  EXPECT_EQ(sim_->core().dco_measurements(), 2u);
  EXPECT_EQ(sim_->core().rx_calibrations(), 1u);
  EXPECT_EQ(sim_->core().analog(0x34), (1 | (1 << 2)) | (3 << 11));
  EXPECT_EQ(sim_->core().analog(0x38), 1 << 14);
  EXPECT_EQ(sim_->core().analog(0x100), 0x03FF);
  EXPECT_EQ(sim_->core().analog(0x102) & 0x0800, 0x0800);
  EXPECT_EQ(sim_->core().analog(0x2C), 0);
  EXPECT_EQ(sim_->status() & sim_reg::kStatusReset, 0);
  // Idle registers: the smaller of the idle and active rates, 40 x 30 / 1000.
  EXPECT_EQ(sim_->peek(0x600F), 1);
  // The register is unsigned and holds -80 as 0xFFB0, so it has to be cast back to a signed type
  // before the comparison.
  EXPECT_EQ(static_cast<int16_t>(sim_->peek(0x600C)), -80);

  // The MCU: image in place, parameter block inside its markers, halted.
  EXPECT_EQ(sim_->core().instruction_ram(), active_);
  EXPECT_FALSE(sim_->core().mcu_running());
  // The block spans 0x0A00 to 0x0BFF, 512 words, and the markers take its first and last word, so
  // the parameters must stay between them.
  EXPECT_EQ(sim_->peek(0x0A00), zor_def::kParamBlockStart);
  EXPECT_EQ(sim_->peek(0x0BFF), zor_def::kParamBlockEnd);
  EXPECT_EQ(sim_->peek(0x0A01), zor_def::kMcuHandshake);
  EXPECT_EQ(words(0x0A03, 4), (std::vector<uint16_t>{kTx, kRx, 0x0FFF, 0}));
  EXPECT_EQ(sim_->core().gated_ram_writes(), 0u) << "every MCU RAM write went through the open gate";
  EXPECT_EQ(sim_->peek(0x6039), 0) << "and the gate was shut again";

  // The driver context.
  ASSERT_NE(pAfeCtx, nullptr);
  EXPECT_EQ(pAfeCtx->irq_param.status.error_mask, 0x7180);
  EXPECT_EQ(pAfeCtx->irq_param.command.address, 0x6011);
  EXPECT_EQ(pAfeCtx->irq_param.mcu_command.address, 0x6008);
  EXPECT_EQ(pAfeCtx->irq_param.data.buffer_size, (kTx + kBackground) * kRx);
  EXPECT_EQ(pAfeCtx->burst_freq, 1000);
  // The interval is in microseconds, again cut to an integer: 1000000 / 120 = 8333.
  EXPECT_EQ(pAfeCtx->scan_interval, 1000000 / 120);
  EXPECT_EQ(pAfeCtx->Talo_state, 0);

  // The idle command and a start run the image the driver loaded.
  ASSERT_EQ(chip->mcu.send_command(0x0003, true), 0);
  ASSERT_EQ(chip->access.write_word(0x603E, 1), 0);
  EXPECT_TRUE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->core().mcu_image_kind(), 1);
}

TEST_F(Zor400bDriver, AScanReordersToThePanelImageWithItsBackgroundRows) {
  // The three changed entries still form a permutation of columns 0 to 2. That matters because a
  // column named twice makes the bring-up fail, as the ARepeatedRxChannel case shows.
  sensor_config.info.rx_mapping[0] = 2;  // chip RX 0 serves panel column 2, and so on
  sensor_config.info.rx_mapping[1] = 0;
  sensor_config.info.rx_mapping[2] = 1;
  bring_up();
  SimScanEngine scan(*sim_);
  scan.panel().mutual_at(5, 0) = 300;  // chip line 0: panel column 2
  scan.panel().mutual_at(15, 11) = -120;
  scan.panel().background[1] = 40;
  const std::vector<int16_t> frame = scan.scan();
  const irq_param& map = pAfeCtx->irq_param;
  ASSERT_EQ(frame.size(), map.data.buffer_size);
  // pre_process is given no length, so both buffers have the full frame capacity although this
  // panel fills just 228 samples of it.
  std::vector<int16_t> raw(ZOR_FRAME_BUFFER_SAMPLES, 0), parsed(ZOR_FRAME_BUFFER_SAMPLES, 0);
  ASSERT_EQ(chip->access.chip.read(map.data.buffer_a, reinterpret_cast<uint16_t*>(raw.data()), map.data.buffer_size),
            0);
  chip->frame_process.pre_process(parsed.data(), raw.data());
  EXPECT_EQ(parsed[5 * kRx + 2], 300);
  EXPECT_EQ(parsed[15 * kRx + 11], -120);
  for (int b = 0; b < kBackground; ++b) EXPECT_EQ(parsed[(kTx + b) * kRx + 0], 40) << "background row " << b;
  EXPECT_EQ(parsed[0], 0);
}

TEST_F(Zor400bDriver, RegisterDumpHoldsTheControllersFilesInOrder) {
  bring_up();
  // One word more than the dump needs, filled with a pattern, shows whether reg_dump writes past
  // its end.
  std::vector<uint16_t> dump(ZOR400B_REG_DUMP_WORDS + 1, 0xEEEE);
  ASSERT_EQ(chip->test.reg_dump(dump.data()), 0);
  EXPECT_EQ(dump[0], 12);
  EXPECT_EQ(dump[ZOR400B_REG_DUMP_WORDS], 0xEEEE) << "427 words and no more";
  struct File {
    uint16_t size, start;
    bool analog;
  };
  // Each file is dumped as its size, its start address and then its words, after one leading word
  // with the number of files. The sizes add up to 402, the twelve two-word heads to 24, and with
  // the leading word that makes 427.
  const File files[] = {{64, 0x6000, false}, {64, 0x6080, false}, {8, 0x60E0, false}, {32, 4, true},
                        {32, 68, true},      {32, 132, true},     {32, 196, true},    {2, 44, true},
                        {4, 52, true},       {2, 56, true},       {2, 60, true},      {128, 0x2000, false}};
  size_t at = 1;
  for (const File& f : files) {
    ASSERT_EQ(dump[at], f.size) << "file at " << f.start;
    ASSERT_EQ(dump[at + 1], f.start);
    for (uint16_t k = 0; k < f.size; ++k) {
      const uint16_t a = static_cast<uint16_t>(f.start + k);
      // The analog index register is the one the dump itself moves.
      if (!f.analog && a == 0x601F) continue;
      const uint16_t want = f.analog ? sim_->core().analog(a) : sim_->peek(a);
      EXPECT_EQ(dump[at + 2 + k], want) << (f.analog ? "analog " : "register ") << a;
    }
    // Steps over the two head words and the data to the next file's size word: the first file
    // starts at 1 and has 64 words, so the second starts at 67.
    at += 2u + f.size;
  }
  EXPECT_EQ(dump[3], 0xC1) << "the product id heads the first file";
  EXPECT_EQ(dump[3 + 0x11], 0x00DF) << "the scan control word";
}

TEST_F(Zor400bDriver, IdleHandsTheScanToTheMcuAndAWakeTakesItBack) {
  bring_up();
  // The active rate is set below the 120 Hz of the bring-up so that the wake can be told from a
  // return to the old rate: 32000 / 60 = 533 is expected, not 266.
  chip->scan.active_scan_rate = 60;
  // One baseline value for each sample of the full frame, background rows included. The constant 7
  // makes a single word read back enough to see that the baseline arrived.
  const std::vector<int16_t> baseline(static_cast<size_t>(kTx + kBackground) * kRx, 7);
  ASSERT_EQ(chip->scan.enter_idle(const_cast<int16_t*>(baseline.data())), 0);
  EXPECT_EQ(pAfeCtx->Talo_idle, 1);
  EXPECT_EQ(pAfeCtx->Talo_state, 1);
  EXPECT_EQ(sim_->peek(0x6011), 0) << "the host scan stopped";
  EXPECT_EQ(sim_->peek(0x6003), 0x0200);
  EXPECT_EQ(sim_->peek(0x6004), 5) << "no threshold detection: the plain idle control word";
  EXPECT_EQ(sim_->peek(0x600A), 32000 / 30) << "the idle rate, the smaller of 30 and 60";
  EXPECT_EQ(sim_->peek(0x0005), 7) << "the baseline, written through the baseline gate";
  EXPECT_TRUE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->core().mcu_last_command(), 0x0003);
  EXPECT_EQ(sim_->core().gated_ram_writes(), 0u);

  // A second entry from touch-to-wake is refused without a word written.
  pAfeCtx->Talo_TTW = 1;
  sim_->clear_transfers();
  LogCapture log;
  EXPECT_EQ(chip->scan.enter_idle(nullptr), -1);
  EXPECT_TRUE(sim_->transfers().empty());
  EXPECT_TRUE(log.contains("zor400b_idle_selfcap_Talo Invalid state transition from TTW to idle!"));
  // Cleared again because the controller is still idling, and the wake below has to start from
  // that state.
  pAfeCtx->Talo_TTW = 0;

  // The wake: the MCU answers and halts, the host scans again at the active rate.
  ASSERT_EQ(chip->scan.exit_idle(true), 0);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->peek(0x6009), 0xF1FA);
  EXPECT_EQ(pAfeCtx->Talo_idle, 0);
  EXPECT_EQ(pAfeCtx->Talo_state, 0);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);
  EXPECT_EQ(sim_->peek(0x600A), 32000 / 60);
}

TEST_F(Zor400bDriver, TouchToWakeWithoutItsImageLeavesTheMcuAloneAndWithItRunsTheImage) {
  // Kind 8 marks the touch-to-wake image. In a container that is the flag bit for slot 3, the
  // number that the log below reports as not found.
  const std::vector<uint16_t> ttw = sim_firmware_image(kWords, 8, kSimFirmwareProtocol, 0x0801);
  // The container replaces the fixture's image before the bring-up, because slots are looked up in
  // multi-firmware mode, and it holds the active image alone.
  download(sim_firmware_container({active_}), 1);
  bring_up();
  LogCapture log;
  EXPECT_EQ(chip->scan.enter_ttw(), -1);
  EXPECT_TRUE(log.contains("TTW FW =3 doesn't exist")) << log.dump();
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_NE(sim_->core().mcu_last_command(), 0xFA00) << "no gesture command without the gesture image";
  EXPECT_EQ(pAfeCtx->Talo_TTW, 0);
  // Leaving is accepted although the entry failed, and it puts the host scan in free run, so a
  // caller can pair the two calls without looking at the first result.
  ASSERT_EQ(chip->scan.exit_ttw(), 0);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);

  download(sim_firmware_container({active_, ttw}), 1);
  // Records that the controller still holds the active image from the bring-up. exit_ttw must
  // bring this back to 1 after it has reloaded that image.
  firmware.current_supported_firmware = 1;
  ASSERT_EQ(chip->scan.enter_ttw(), 0) << log.dump();
  EXPECT_EQ(sim_->core().instruction_ram(), ttw);
  EXPECT_TRUE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->core().mcu_image_kind(), 8);
  EXPECT_EQ(sim_->core().mcu_last_command(), 0xFA00);
  EXPECT_EQ(pAfeCtx->Talo_TTW, 1);
  EXPECT_EQ(chip->config.inusescanmode, ZOR_TTW_SCAN);
  EXPECT_EQ(sim_->peek(0x0A03), kTx) << "the parameter block follows the in-use set-up";

  // Leaving it halts the MCU and puts the active image back.
  ASSERT_EQ(chip->scan.exit_ttw(), 0);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->core().instruction_ram(), active_);
  EXPECT_EQ(firmware.current_supported_firmware, 1);
  EXPECT_EQ(pAfeCtx->Talo_TTW, 0);
  EXPECT_EQ(chip->config.inusescanmode, ZOR_NORMAL_SCAN);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);
}

TEST_F(Zor400bDriver, FrequencySearchScansWithoutDriveAndSettlesOnTheChosenPoint) {
  bring_up();
  ASSERT_EQ(chip->freq_search.init(), 0);
  EXPECT_TRUE(pAfeCtx->frequency_scan);
  EXPECT_EQ(chip->config.inusescanmode, ZOR_NOISE_SCAN);
  // The row count moves wholly into the background field: 16 << 10 = 0x4000 with a mutual count of
  // zero. The frame then has 16 x 12 = 192 samples instead of 228.
  EXPECT_EQ(sim_->peek(0x6010), kTx << 10) << "background rows only: no TX drive";
  EXPECT_EQ(words(0x2000, 32), std::vector<uint16_t>(32, 0)) << "offset waveform off";
  EXPECT_EQ(pAfeCtx->irq_param.data.buffer_size, kTx * kRx);

  ASSERT_EQ(chip->freq_search.scan(1), 0);
  EXPECT_EQ(sim_->peek(0x6011), 0x01DF) << "single shot";
  EXPECT_EQ(pAfeCtx->op_pt_index, 1);
  EXPECT_EQ(pAfeCtx->burst_freq, 1400);
  // In a single shot the interval is the integration time and no longer follows from the scan
  // rate.
  EXPECT_EQ(pAfeCtx->scan_interval, pAfeCtx->int_time);
  // The shift binds tighter than the mask, so this reads the four gain bits above the offset of RX
  // 0. The operating point asks for gain 3, so 15 can come only from the search.
  EXPECT_EQ(sim_->core().analog(4) >> 5 & 0xF, 15) << "every gain 15";
  // The scan engine gives one frame of noise rows per shot.
  SimScanEngine engine(*sim_);
  EXPECT_EQ(engine.layout().frame_samples, static_cast<size_t>(kTx) * kRx);

  // An index past the configured points is refused before any access.
  sim_->clear_transfers();
  // This capture stays open to the end of the test. The two messages about the previous point
  // remain distinct because one names index 0 and the other index 2.
  LogCapture log;
  EXPECT_EQ(chip->freq_search.scan(3), -1);
  EXPECT_EQ(chip->freq_search.hop(3), -1);
  EXPECT_TRUE(sim_->transfers().empty());
  EXPECT_TRUE(log.contains("zor400b_frequency_scan: invalid index"));
  EXPECT_TRUE(log.contains("zor400b_frequency_hop: invalid index"));

  // An out-of-range choice returns to the point before the search.
  ASSERT_EQ(chip->freq_search.complete(-1), 0);
  EXPECT_TRUE(
      log.contains("[ZOR400B] zor400b_frequency_scan_complete op_mode -1 is not in range, choosing prev_freq 0"));
  EXPECT_FALSE(pAfeCtx->frequency_scan);
  EXPECT_EQ(pAfeCtx->op_pt_index, 0);
  EXPECT_EQ(pAfeCtx->burst_freq, 1000);
  EXPECT_EQ(chip->config.inusescanmode, ZOR_NORMAL_SCAN);
  EXPECT_EQ(sim_->peek(0x6010), kTx | (kBackground << 10));
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);
  EXPECT_EQ(pAfeCtx->irq_param.data.buffer_size, (kTx + kBackground) * kRx);

  // A hop applies its point at once.
  ASSERT_EQ(chip->freq_search.hop(2), 0);
  EXPECT_EQ(Best_freq_Index, 2);
  EXPECT_EQ(pAfeCtx->burst_freq, 800);
  EXPECT_EQ(zor400b_state.Curr_ScanFreq, 800);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);

  // A search from that point that ends out of range returns to it.
  ASSERT_EQ(chip->freq_search.init(), 0);
  // Needed for the check to mean something: it moves the driver from 800 to 1400, so finding 800
  // after complete proves a return and not a point that never changed.
  ASSERT_EQ(chip->freq_search.scan(1), 0);
  ASSERT_EQ(chip->freq_search.complete(-1), 0);
  EXPECT_TRUE(log.contains("op_mode -1 is not in range, choosing prev_freq 2")) << log.dump();
  EXPECT_EQ(pAfeCtx->op_pt_index, 2);
  EXPECT_EQ(pAfeCtx->burst_freq, 800);
  EXPECT_EQ(zor400b_state.Curr_ScanFreq, 800);
}

TEST_F(Zor400bDriver, AnInspectionBracketStopsTheScanAndStartsItAgainWithTheInterruptOn) {
  bring_up();
  ASSERT_EQ(chip->scan.sanitize_scan(), 0);
  EXPECT_EQ(sim_->peek(0x6011), 0) << "stopped";
  EXPECT_EQ(sim_->peek(0x6012) & 0x0300, 0x0300) << "the display sync bits are back after the stop";
  EXPECT_TRUE(host_touch_driver_state().irq_enabled);
  ASSERT_EQ(chip->scan.restore_scan(), 0);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);

  // A line the stop cannot clear: logged with its level, -1, interrupt on.
  sim_->on_write(0x6001, [](uint16_t, uint16_t) { return false; });
  sim_->raise_status(sim_reg::kStatusReadyA);
  LogCapture log;
  EXPECT_EQ(chip->scan.sanitize_scan(), -1);
  EXPECT_TRUE(log.contains("[ZOR400B] unable to stop scan [0]")) << log.dump();
  EXPECT_TRUE(host_touch_driver_state().irq_enabled);
  sim_->on_write(0x6001, {});

  // A single shot asked before a start is what the start runs.
  ASSERT_EQ(chip->scan.set_scan_mode(ZOR400X_MUTUAL_SINGLE_SHOT, true), 0);
  ASSERT_EQ(chip->scan.start_scan(true), 0);
  EXPECT_EQ(sim_->peek(0x6011), 0x01DF);
  ASSERT_EQ(chip->scan.set_scan_mode(ZOR400X_MUTUAL_FREE_RUN, true), 0);
  ASSERT_EQ(chip->scan.start_scan(true), 0);
  EXPECT_EQ(sim_->peek(0x6011), 0x00DF);
}

TEST_F(Zor400bDriver, SetterRefusalsWriteNothing) {
  bring_up();
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
  };
  // Both arrays have the full five entries, so the refusal in the first case comes from the count
  // of 3 that is passed, not from short data.
  int16_t delays[5] = {1, 2, 3, 4, 5};
  uint16_t groups[5] = {1, 1, 1, 1, 1};
  // The results differ: a wrong group count gives 1, an unknown polarity mode is ignored with 0,
  // and the others give -1. Limits are tried one step outside: 4001 and 124 around the range 125
  // to 4000, and 64 and 16 rows, one more than six and four bits can hold below the background
  // count at bit 10.
  const Case cases[] = {
      {"tx phases in three words", [&] { return chip->op_pt.set_mc_drive_phase(delays, groups, 3); }, 1},
      {"gain without offsets", [&] { return chip->op_pt.set_mc_gain_offset(groups, nullptr, 4); }, -1},
      {"a frequency above the dividers", [&] { return chip->op_pt.set_mc_frequency(4001, 0); }, -1},
      {"a self frequency below them", [&] { return chip->op_pt.set_sc_frequency(124); }, -1},
      {"no cycles", [&] { return chip->op_pt.set_mc_cycle(0); }, -1},
      {"64 mutual rows", [] { return zor400b_set_tx_counts(64, 0, 0); }, -1},
      {"16 self rows", [] { return zor400b_set_tx_counts(1, 0, 16); }, -1},
      {"a polarity mode beyond the four",
       [&] { return chip->op_pt.set_polarity_ram(static_cast<polarity_ram_mode>(7)); }, 0},
      {"no operating point", [&] { return chip->op_pt.set(nullptr, true); }, -1},
      {"a time shorter than the receivers'", [&] { return chip->test.set_mc_optimal_cycle(10); }, -1},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a transfer made by one call is not charged to the next.
    sim_->clear_transfers();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_TRUE(sim_->transfers().empty()) << c.name;
  }
  // The frame period is written from the asked rate even when the display
  // sync falls back to its 60 Hz mode.
  LogCapture log;
  ASSERT_EQ(chip->op_pt.set_scan_rate(90), 0);
  EXPECT_TRUE(log.contains("invalid report rate! forcing default!"));
  // 32000 / 90 = 355, the period of the rate that was asked for. The 60 Hz mode would have given
  // 533.
  EXPECT_EQ(sim_->peek(0x600A), 355);
  EXPECT_EQ(sim_->peek(0x6012) & 0x000F, 0) << "mode 0 given and reported";
}

// ---- the model's arithmetic ------------------------------------------------------

TEST(Zor400bArithmetic, FrequencyFactorsFollowTheRangeTableAndRefuseBadCounts) {
  // The factors depend on this global calibration, so it is set here instead of bringing a driver
  // up. The values equal those of the simulated oscillator.
  zor400b_state.dco = {10000, 28396};
  struct Case {
    uint16_t freq;
    int result;
    uint16_t range, mdiv;
  };
  // Frequencies are taken in pairs around each change of range or divider. The divider m is a
  // power of two that lifts the frequency into 2000 to 4000: 251 x 8 = 2008, 250 x 16 = 4000.
  // Below 125 even 16 is not enough. For refused values the outputs must keep the 9 they started
  // with.
  for (const Case& c :
       {Case{4000, 0, 3, 0}, Case{3001, 0, 3, 0}, Case{2001, 0, 2, 0}, Case{1001, 0, 1, 1}, Case{1000, 0, 0, 2},
        Case{251, 0, 0, 3}, Case{250, 0, 0, 4}, Case{125, 0, 0, 4}, Case{124, -1, 9, 9}, Case{4001, -1, 9, 9}}) {
    uint16_t range = 9, ndiv = 999, mdiv = 9;
    EXPECT_EQ(zor400b_get_freq_factors(c.freq, &range, &ndiv, &mdiv), c.result) << c.freq;
    EXPECT_EQ(range, c.range) << c.freq;
    EXPECT_EQ(mdiv, c.mdiv) << c.freq;
    if (c.result == 0) {
      // Nine bits are kept for this factor in the divider word, so 511 is the largest that fits.
      EXPECT_LE(ndiv, 511) << c.freq;
    }
  }
  uint16_t ndiv = 0;
  // 125 x 16 = 2000: T = 12800, (12800 - 10000) x 512 / 18396 = 77.
  ASSERT_EQ(zor400b_get_freq_factors(125, nullptr, &ndiv, nullptr), 0);
  EXPECT_EQ(ndiv, 77);
  // A target below NMIN wraps and clamps to the top code.
  zor400b_state.dco = {30000, 40000};
  ASSERT_EQ(zor400b_get_freq_factors(1000, nullptr, &ndiv, nullptr), 0);
  EXPECT_EQ(ndiv, 511);
  // Equal ends leave a span of zero, which cannot serve as a divisor. The frequency 5000 is out of
  // range too, so the message tells which of the two checks came first.
  zor400b_state.dco = {20000, 20000};
  LogCapture log;
  EXPECT_EQ(zor400b_get_freq_factors(5000, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.contains("[Z400B] DCO calibration failed! (20000, 20000)")) << "checked before the frequency";
}

TEST(Zor400bArithmetic, OffsetWaveformScalesEachDacAroundMidCodeAndShiftsByItsPhase) {
  uint16_t wave[32];
  // DAC 1 rises in the low byte while DAC 2 falls in the high byte, from 0xFF00 at sample 0 to
  // 0x07F8 at sample 31. No two samples are equal, so a shift or a swap of the two shows.
  for (int i = 0; i < 32; ++i) wave[i] = static_cast<uint16_t>((i * 8) | ((255 - i * 8) << 8));
  // OFFSET_RAM holds signed words. Without the cast a sample such as 0xFF00 would read as -256 and
  // differ from the unsigned table entry.
  const auto word = [](int i) { return static_cast<uint16_t>(OFFSET_RAM[i]); };
  ASSERT_EQ(zor400b_init_off_wav_mem(wave, 0, 256, 0, 256), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(word(i), wave[i]) << "unity gain reproduces sample " << i;
  ASSERT_EQ(zor400b_init_off_wav_mem(wave, 32, 0, -32, 0), 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(word(i), 0x8080) << "zero gain is mid code; phase 32 is 0";
  // The phases move the two bytes separately and wrap at 32 words: sample 0 of DAC 1 goes to word
  // 3, and sample 0 of DAC 2, at -1, to word 31.
  ASSERT_EQ(zor400b_init_off_wav_mem(wave, 3, 256, -1, 256), 0);
  EXPECT_EQ(word(3) & 0xFF, wave[0] & 0xFF) << "DAC 1 sample 0 lands 3 words on";
  EXPECT_EQ(word(31) >> 8, wave[0] >> 8) << "DAC 2 sample 0 lands one word back";
  ASSERT_EQ(zor400b_init_off_wav_mem(wave, 0, 128, 0, 256), 0);
  EXPECT_EQ(word(0) & 0xFF, 64) << "half gain: 128 + (0 - 128) / 2";
  const std::vector<int16_t> before(OFFSET_RAM, OFFSET_RAM + 32);
  LogCapture log;
  // Phases of 32 and -32 are accepted above, so these are the first values outside. Each DAC has
  // its own error code.
  EXPECT_EQ(zor400b_init_off_wav_mem(wave, 33, 256, 0, 256), -1);
  EXPECT_EQ(zor400b_init_off_wav_mem(wave, 0, 256, -33, 256), -2);
  EXPECT_TRUE(log.contains("Offset DAC1 phase out of range, phase of 33"));
  EXPECT_TRUE(log.contains("Offset DAC2 phase out of range, phase of -33"));
  EXPECT_EQ(std::vector<int16_t>(OFFSET_RAM, OFFSET_RAM + 32), before) << "nothing written on a refusal";
}

// ---- bring-ups that fail ---------------------------------------------------------

struct Failure {
  const char* name;
  // Runs on the fixture after its set-up and before zor_init, so it can change the configuration,
  // the firmware or the simulated controller.
  std::function<void(Zor400bDriver&, SimController&)> arrange;
  std::vector<std::string> logs;
};

// The lambdas in the table are not members of the fixture and cannot reach its protected download,
// so this class offers it as a public static function.
class Zor400bBringUpFails : public Zor400bDriver, public ::testing::WithParamInterface<Failure> {
 public:
  static void image(const std::vector<uint8_t>& blob, uint32_t mul_fw) { download(blob, mul_fw); }
};

TEST_P(Zor400bBringUpFails, AtItsStep) {
  const Failure& f = GetParam();
  f.arrange(*this, *sim_);
  // zor_init answers -1 whichever step failed, so the log has to tell the steps apart. Seeing the
  // detection message exactly once shows that the chip was found and the bring-up was not started
  // over.
  expect_init_fails_at_its_step(
      -1, f.logs, [](const LogCapture& log) { EXPECT_EQ(log.count("zor_init: HW properly detected"), 1); });
}

// The number in brackets is the code of the failing step, from (-1) for the measurement to (-6)
// for the mutual scan. NminAboveNmax falls by 18 a code: 2 x 20000 = 40000 against 2 x (20000 -
// 9198) = 21604. The chunk case blocks the word at 0x3000 + 0x1400 = 0x4400, so the download has
// begun when it fails.
const Failure kFailures[] = {
    {"StuckDcoMeasurement",
     [](Zor400bDriver&, SimController& sim) { sim.core().stick_calibration(true); },
     {"Calibration Failed!", "[ZOR400B] DCO NMIN calibration failed!", "Failed to initialize AFE scan! (-1)"}},
    {"NminAboveNmax",
     [](Zor400bDriver&, SimController& sim) { sim.core().set_dco(20000, -18); },
     {"[ZOR400B] NMIN = 40000 NMAX = 21604", "Calibration Failed! Forcing reset!", "[ZOR400B] DCO calibration failed!",
      "(-2)"}},
    {"PlatformFailureReadingTheReceiverCalibration",
     [](Zor400bDriver&, SimController& sim) { sim.fail_address(0x6080); },
     {"[ZOR400B] failed to finish calibration", "[ZOR400B] Receiver calibration failed!", "(-4)"}},
    {"NoFirmware",
     [](Zor400bDriver&, SimController&) { zor_release_firmware(); },
     {"no firmware was downloaded", "Talo firmware download failed", "[ZOR400B] Microcontroller initialization failed!",
      "(-5)"}},
    {"AnImageShorterThanTheModels",
     [](Zor400bDriver&, SimController&) {
       // The intake refuses so short an image; the model's own check stands
       // behind it for one that is in force all the same.
       const std::vector<uint8_t> bytes = sim_firmware_bytes(sim_firmware_image(4096, 1));
       // 4096 words are half of what the model loads, and the intake is expected to refuse them.
       ASSERT_EQ(prepareToLoadfirmwareIn_init6(0, bytes.data(), bytes.size()), ZOR_FW_INTAKE_FAILED);
       zor_release_firmware();
       fw_image = static_cast<uint16_t*>(MM_MALLOC(bytes.size()));
       ASSERT_NE(fw_image, nullptr);
       std::memcpy(fw_image, bytes.data(), bytes.size());
       fw_image_bytes = static_cast<uint32_t>(bytes.size());
       // Selects single-firmware mode, in which the image is used from its first word and no
       // descriptor is asked for.
       firmware.mul_fw = 0;
     },
     {"firmware image of 4096 words is shorter than 8192", "(-5)"}},
    {"NoActiveImageInTheContainer",
     [](Zor400bDriver&, SimController&) {
       // The one image has kind 2, so its descriptor serves slot 1 and the active slot, 0, stays
       // empty.
       Zor400bBringUpFails::image(sim_firmware_container({sim_firmware_image(kWords, 2)}), 1);
     },
     {"ACTIVE FW doesn't exist", "(-5)"}},
    {"ActiveDescriptorCheckingFewerWordsThanTheDownload",
     [](Zor400bDriver&, SimController&) {
       // The 4 limits the words that the descriptor covers, while the image itself is whole. The
       // loader has to refuse because most of the download would be unchecked.
       Zor400bBringUpFails::image(sim_firmware_container({sim_firmware_image(kWords, 1)}, 4), 1);
     },
     {"checks 4 words, the download takes 8192", "(-5)"}},
    {"AChunkThatCannotBeWritten",
     [](Zor400bDriver&, SimController& sim) { sim.fail_address(0x3000 + 5 * 0x400); },
     {"! Ignoring for now!", "Talo firmware download failed", "(-5)"}},
    {"ARepeatedRxChannel",
     [](Zor400bDriver&, SimController&) { sensor_config.info.rx_mapping[2] = 1; },
     {"Repeated channel map value found, item 2", "Invalid Channel Mapping!",
      "[ZOR400B] Failed to initialize configuration (-1)!"}},
    {"AnOperatingPointBeyondTheDividers",
     [](Zor400bDriver&, SimController&) { tsc_config.op_modes[0].mc.frequency = 4500; },
     {"[Z400B] Invalid frequency 4500", "[ZOR400B] Mutial scan inti failed", "(-6)"}},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, Zor400bBringUpFails, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
