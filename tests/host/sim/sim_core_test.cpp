// The simulated controller's core on its own, with frames built here: the
// analog index and data registers, the calibration engines with their busy
// bits and counts, the unlock sequence and the MCU with its handshake,
// image kind, commands and status words; and the firmware generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nixo.h"
#include "sim_controller.h"
#include "sim_core.h"
#include "sim_firmware.h"
#include "touch_driver_host.h"
#include "zor_controller_def.h"

namespace {

void put(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Builds a virtual clock and a controller with default pins for each model. Tests take register
// addresses from regs(), as these differ by model, set things off over SPI and step the clock past
// the busy times.
class SimCoreTest : public ::testing::TestWithParam<SimModel> {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    clock_ = std::make_unique<SimVirtualClock>();
    sim_ = std::make_unique<SimController>(GetParam());
  }
  void TearDown() override {
    // The controller goes before the clock it runs on, the reverse of SetUp.
    sim_.reset();
    clock_.reset();
  }

  // Writes data as one burst from address on and returns the bus result, which does not tell
  // whether a gate or lock refused the words.
  int write(uint16_t address, std::vector<uint16_t> data) {
    std::vector<uint16_t> words{static_cast<uint16_t>(address << 1), static_cast<uint16_t>(data.size())};
    words.insert(words.end(), data.begin(), data.end());
    if (sim_->info().crc_frames) words.push_back(sim_crc16(words.data(), words.size()));
    std::vector<uint8_t> b;
    for (uint16_t w : words) put(b, w);
    return sim_->spi_transfer(b.data(), b.size(), nullptr, 0);
  }

  uint16_t read(uint16_t address) {
    std::vector<uint8_t> cmd;
    put(cmd, static_cast<uint16_t>(address << 1 | 1));
    put(cmd, 1);
    // Four bytes of command phase and one data word; no reply CRC is fetched, even from the model
    // that has CRC frames.
    std::vector<uint8_t> rx(6, 0);
    EXPECT_EQ(sim_->spi_transfer(cmd.data(), cmd.size(), rx.data(), rx.size()), 0);
    return static_cast<uint16_t>(rx[4] | (rx[5] << 8));
  }

  const SimCoreRegisters& regs() { return sim_->core().registers(); }

  // A DCO measurement of one code as the driver sequences it; the count.
  uint16_t measure(uint16_t code) {
    write(regs().analog_index, {0x2C});
    write(regs().analog_write, {0x0050});
    write(regs().clock_setup, {0x0607});
    write(regs().dco_code, {static_cast<uint16_t>(code << 3)});
    write(regs().cal_control, {0x4E01});
    EXPECT_EQ(read(regs().cal_control) & 1, 1) << "busy right after the start";
    clock_->advance_us(SimCore::kDcoTimeUs);
    EXPECT_EQ(read(regs().cal_control) & 1, 0);
    return read(regs().dco_count);
  }

  std::unique_ptr<SimVirtualClock> clock_;
  std::unique_ptr<SimController> sim_;
};

TEST_P(SimCoreTest, AnalogRegistersAreReachedThroughIndexAndData) {
  write(regs().analog_index, {0x0084});
  write(regs().analog_write, {0x0A6B});
  EXPECT_EQ(sim_->core().analog(0x84), 0x0A6B);
  // An address of 0 in the register table marks a model without this register.
  if (regs().analog_read == 0) return;  // ZOR400A reads none back
  // Bit 15 of the index asks for a read: 0x8084 selects the register 0x84 written above.
  write(regs().analog_index, {0x8084});
  EXPECT_EQ(read(regs().analog_read), 0x0A6B);
}

TEST_P(SimCoreTest, DcoCountsFollowTheCodeOnlyInTheMeasuringSetUp) {
  // Count = 4000 + 20 per code step, so code 511 gives 14220.
  sim_->core().set_dco(4000, 20);
  EXPECT_EQ(measure(0), 4000);
  EXPECT_EQ(measure(511), 4000 + 20 * 511);
  write(regs().analog_index, {0x2C});
  // Code 511 is still set from the last measurement, so a count of 0 can only come from this
  // change.
  write(regs().analog_write, {0});
  write(regs().cal_control, {0x4E01});
  clock_->advance_us(SimCore::kDcoTimeUs);
  EXPECT_EQ(read(regs().dco_count), 0) << "analog 0x2C is not in its measuring value";
  // The start that counted nothing is included.
  EXPECT_EQ(sim_->core().dco_measurements(), 3u);
}

TEST_P(SimCoreTest, ReceiverCalibrationClearsItsBusyBitUnlessStuck) {
  // Bit 1 starts the receiver calibration and doubles as its busy flag, as bit 0 does for the DCO.
  write(regs().cal_control, {0x1002});
  EXPECT_EQ(read(regs().cal_control) & 2, 2);
  clock_->advance_us(SimCore::kRxCalTimeUs);
  EXPECT_EQ(read(regs().cal_control) & 2, 0);
  EXPECT_NE(read(regs().rx_cal_data), 0);
  sim_->core().stick_calibration(true);
  write(regs().cal_control, {0x1002});
  // Ten times the normal duration, to tell a stuck engine from a slow one.
  clock_->advance_us(10 * SimCore::kRxCalTimeUs);
  EXPECT_EQ(read(regs().cal_control) & 2, 2);
}

TEST_P(SimCoreTest, TheProtectedRegisterNeedsTheFullAccessSequenceEachTime) {
  write(regs().protected_register, {0x0400});
  EXPECT_EQ(sim_->peek(regs().protected_register), 0);
  for (int k = 0; k < 3; ++k) write(regs().access, {zor_def::kAccessSequence[k]});
  write(regs().protected_register, {0x0400});
  EXPECT_EQ(sim_->peek(regs().protected_register), 0) << "three words are not the sequence";
  // The sequence is sent from its first word again; the broken attempt before does not spoil it.
  for (uint16_t w : zor_def::kAccessSequence) write(regs().access, {w});
  write(regs().protected_register, {0x0400});
  EXPECT_EQ(sim_->peek(regs().protected_register), 0x0400);
  // The one accepted write used up the access, so this 0 is refused and 0x0400 stays. With the
  // write before any sequence and the one after three words, that makes three refusals.
  write(regs().protected_register, {0});
  EXPECT_EQ(sim_->peek(regs().protected_register), 0x0400);
  EXPECT_EQ(sim_->core().protected_writes_refused(), 3u);
}

TEST_P(SimCoreTest, TheMcuRunsOnlyAnImageOfItsProtocolAfterTheHandshake) {
  const uint16_t words = regs().image_words;
  std::vector<uint16_t> image = sim_firmware_image(words, 4);
  if (GetParam() == SimModel::ZOR401A) {
    // Its MCU RAM takes writes only through the opened gate.
    write(regs().instruction_ram, {0x1234});
    EXPECT_EQ(sim_->peek(regs().instruction_ram), 0);
    EXPECT_EQ(sim_->core().gated_ram_writes(), 1u);
    // Opens the gate; the image blocks below would be dropped without it.
    write(0x6052, {0xFFFF});
  }
  write(regs().instruction_ram, std::vector<uint16_t>(image.begin(), image.begin() + 1024));
  // Sends the rest in blocks of 1024 words, the last one cut to what remains. An image of 8192
  // words takes eight blocks, the first of them sent above.
  for (uint16_t at = 1024; at < words; at = static_cast<uint16_t>(at + 1024)) {
    write(static_cast<uint16_t>(regs().instruction_ram + at),
          std::vector<uint16_t>(image.begin() + at, image.begin() + std::min<size_t>(at + 1024u, words)));
  }
  // Comparing the whole RAM also catches a block at a wrong offset or a gap between two.
  EXPECT_EQ(sim_->core().instruction_ram(), image);
  // The image is complete by now, so the missing handshake is the reason for the refusal. The
  // start bit does not stay set either.
  write(regs().cpu_control, {1});
  EXPECT_FALSE(sim_->core().mcu_running()) << "no handshake";
  EXPECT_EQ(read(regs().cpu_control), 0);
  // ZOR400B's MCU RAM is written through its gate, and its firmware wants
  // the parameter block's markers.
  if (GetParam() == SimModel::ZOR400B) {
    // The gate must open before the markers, which go to the first and last word of the 512-word
    // block at 0x0A00.
    write(0x6039, {0x0C00});
    write(0x0A00, {zor_def::kParamBlockStart});
    write(0x0BFF, {zor_def::kParamBlockEnd});
  }
  write(regs().init_flag, {zor_def::kMcuHandshake});
  write(regs().cpu_control, {1});
  ASSERT_TRUE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->core().mcu_image_kind(), 4);
  // The answer comes as a status word and also raises the MCU bit in the interrupt status.
  write(regs().mcu_command, {15});
  EXPECT_EQ(read(regs().mcu_status), 0xF1FA);
  EXPECT_TRUE(sim_->status() & sim_reg::kStatusMcu);
  write(regs().mcu_command, {0xF00F});
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(read(regs().cpu_control), 0);
  // Another protocol word: refused.
  write(static_cast<uint16_t>(regs().instruction_ram + words - 2), {5});
  write(regs().cpu_control, {1});
  EXPECT_FALSE(sim_->core().mcu_running());
  // One refusal for the missing handshake and one for the wrong protocol.
  EXPECT_EQ(sim_->core().mcu_start_refusals(), 2u);
}

TEST_P(SimCoreTest, ABootHaltsTheMcuAndClearsTheAnalogBlock) {
  write(regs().analog_index, {0x30});
  write(regs().analog_write, {5});
  sim_->gpio_set(1, 0);  // default reset pin
  sim_->gpio_set(1, 1);
  clock_->advance_us(5000);
  // No transfer follows the wait, so poll() lets the controller act on the elapsed time before the
  // core is inspected directly.
  sim_->poll();
  EXPECT_EQ(sim_->core().analog(0x30), 0);
  EXPECT_FALSE(sim_->core().mcu_running());
}

INSTANTIATE_TEST_SUITE_P(Models, SimCoreTest,
                         ::testing::Values(SimModel::ZOR400A, SimModel::ZOR400B, SimModel::ZOR401A),
                         [](const ::testing::TestParamInfo<SimModel>& info) {
                           switch (info.param) {
                             case SimModel::ZOR400A: return std::string("ZOR400A");
                             case SimModel::ZOR400B: return std::string("ZOR400B");
                             case SimModel::ZOR401A: return std::string("ZOR401A");
                           }
                           return std::string("unknown");
                         });

TEST(SimFirmware, ImagesEndWithKindProtocolAndVersionAndTheContainerDescribesThem) {
  const auto a = sim_firmware_image(10240, 1);
  const auto b = sim_firmware_image(10240, 2, 6, 0x0301);
  EXPECT_EQ(a[10237], 1);
  EXPECT_EQ(a[10238], kSimFirmwareProtocol);
  EXPECT_EQ(b[10239], 0x0301);
  EXPECT_NE(a[0], b[0]) << "bodies differ by kind";
  EXPECT_EQ(a, sim_firmware_image(10240, 1)) << "repeatable";
  const auto blob = sim_firmware_container({a, b});
  // An 8-byte header, two entries of 16 bytes and two images of 10240 two-byte words: 41000 bytes.
  ASSERT_EQ(blob.size(), 8u + 2 * 16 + 4u * 10240);
  const auto u16 = [&](size_t i) { return static_cast<uint16_t>(blob[i] | (blob[i + 1] << 8)); };
  EXPECT_EQ(u16(0), 0xFEED);
  EXPECT_EQ(u16(2), 0xBEEF);
  // The images begin right after the header and entries: 8 + 2 * 16 = 40.
  EXPECT_EQ(u16(4), 40);
  EXPECT_EQ(u16(6), 2);
  EXPECT_EQ(u16(8), 0xBEAD);
  EXPECT_EQ(u16(8 + 16 + 2), 2) << "flag of the second image is its kind";
  // Starts count in words from the first image, not in bytes: the second follows 10240 words
  // later.
  EXPECT_EQ(u16(8 + 16 + 4), 10240) << "its start";
  uint32_t sum = 0;
  // The checksum adds up single bytes, 20480 for the first image, and lies as a little-endian
  // 32-bit value 12 bytes into its entry.
  for (size_t i = 0; i < 2u * 10240; ++i) sum += blob[40 + i];
  EXPECT_EQ(blob[20] | (blob[21] << 8) | (blob[22] << 16) | (static_cast<uint32_t>(blob[23]) << 24), sum);
}

}  // namespace

namespace {

// For register details of ZOR400B alone, so addresses are written out and frames carry no CRC.
class SimZor400bCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_touch_driver_install(), 0);
    clock_ = std::make_unique<SimVirtualClock>();
    sim_ = std::make_unique<SimController>(SimModel::ZOR400B);
  }
  void TearDown() override {
    sim_.reset();
    clock_.reset();
  }
  void write(uint16_t address, uint16_t value) {
    const uint16_t w[3] = {static_cast<uint16_t>(address << 1), 1, value};
    std::vector<uint8_t> b;
    for (uint16_t x : w) put(b, x);
    ASSERT_EQ(sim_->spi_transfer(b.data(), b.size(), nullptr, 0), 0);
  }
  std::unique_ptr<SimVirtualClock> clock_;
  std::unique_ptr<SimController> sim_;
};

TEST_F(SimZor400bCore, McuRamTakesWordsOnlyThroughItsGateAndTheMcuWantsTheBlockMarkers) {
  const std::vector<uint16_t> image = sim_firmware_image(8192, 1);
  // poke() sets the registers directly, without SPI frames, so loading the image adds nothing to
  // the transfers under test.
  for (uint16_t i = 0; i < image.size(); ++i) sim_->poke(static_cast<uint16_t>(0x3000 + i), image[i]);
  write(0x0A01, zor_def::kMcuHandshake);
  EXPECT_EQ(sim_->peek(0x0A01), 0) << "gate shut";
  EXPECT_EQ(sim_->core().gated_ram_writes(), 1u);
  write(0x6039, 0x0C00);
  write(0x0A01, zor_def::kMcuHandshake);
  write(0x0A00, zor_def::kParamBlockStart);
  // The gate guards writes only: the MCU still finds the block's words once it is shut, as the
  // successful start below shows.
  write(0x6039, 0);
  write(0x603E, 1);
  EXPECT_FALSE(sim_->core().mcu_running()) << "no end marker";
  write(0x6039, 0x0C00);
  write(0x0BFF, zor_def::kParamBlockEnd);
  write(0x6039, 0);
  write(0x603E, 1);
  EXPECT_TRUE(sim_->core().mcu_running());
  // A wake answers and halts.
  write(0x6008, 0x000F);
  EXPECT_EQ(sim_->peek(0x6009), 0xF1FA);
  EXPECT_FALSE(sim_->core().mcu_running());
  EXPECT_EQ(sim_->peek(0x603E), 0);
}

TEST_F(SimZor400bCore, TheDisplaySyncReportsTheModeItWasGiven) {
  write(0x6012, 0xF841);
  // The mode in bits 0 and 1 is repeated in bits 2 and 3: 0xF841 reads back as 0xF845.
  EXPECT_EQ(sim_->peek(0x6012), 0xF841 | (1 << 2));
  // Bits 2 and 3 are written as ones here but still follow the mode: 0xF84E reads back as 0xF84A.
  write(0x6012, 0xF842 | 0x000C);
  EXPECT_EQ(sim_->peek(0x6012), 0xF842 | (2 << 2));
}

}  // namespace
