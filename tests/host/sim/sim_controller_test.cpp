// The simulated controller on its own: frames built here byte by byte, so
// that the simulator's codec is checked against the wire format rather than
// against the engine's encoder.
#include <gtest/gtest.h>

#include <vector>

#include "nixo.h"
#include "sim_controller.h"
#include "touch_driver_host.h"
#include "touch_platform.h"

namespace {

// The tests hand these numbers back to gpio_get, gpio_set and touch_irq_open, so the simulator
// tells its interrupt line from its reset line by them.
constexpr SimPins kPins{.irq_gpio = 11, .reset_gpio = 12};

// Wire order is low byte first: the command word 0xC200, a write to 0x6100, leaves as 00 C2.
void put(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Here i is a byte offset, not a word index, and b must hold byte i + 1 as well.
uint16_t at(const std::vector<uint8_t>& b, size_t i) { return static_cast<uint16_t>(b[i] | (b[i + 1] << 8)); }

// Installs the host driver for each test, while the test builds its own controller. The helpers
// turn words into SPI bytes and back; what a frame did is then judged through peek(), status() and
// the error counters.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_touch_driver_install(), 0); }
  // Puts the host clock back to real time whichever test ran, so that virtual time cannot carry
  // over into the next one.
  void TearDown() override { host_clock_use_virtual(false); }

  // A write frame; crc appends the CRC word over command, count and data.
  static std::vector<uint8_t> write_frame(uint16_t address, std::vector<uint16_t> data, bool crc) {
    // The command word is the address shifted up by one, with bit 0 clear for a write. Address
    // 0x6009 holding 0x0032 thus gives the words 0xC012, 0x0001, 0x0032.
    std::vector<uint16_t> words{static_cast<uint16_t>(address << 1), static_cast<uint16_t>(data.size())};
    words.insert(words.end(), data.begin(), data.end());
    // The CRC has to come last, since it covers the words already gathered, command and count
    // included.
    if (crc) words.push_back(sim_crc16(words.data(), words.size()));
    std::vector<uint8_t> b;
    for (uint16_t w : words) put(b, w);
    return b;
  }

  // Returns the result of the bus transfer, not whether the write took effect: a controller held
  // in reset also yields 0. Check the effect with peek() or read().
  static int write(SimController& sim, uint16_t address, std::vector<uint16_t> data) {
    const std::vector<uint8_t> f = write_frame(address, std::move(data), sim.info().crc_frames);
    return sim.spi_transfer(f.data(), f.size(), nullptr, 0);
  }

  // Reads n words; the reply is returned whole (command phase included).
  static std::vector<uint8_t> read_reply(SimController& sim, uint16_t address, uint16_t n, int* result = nullptr) {
    std::vector<uint8_t> cmd;
    // Bit 0 set makes the command a read: 0x6000 becomes 0xC001.
    put(cmd, static_cast<uint16_t>(address << 1 | 1));
    put(cmd, n);
    // Four bytes of command phase, two per word and two for a CRC: one word takes 6 bytes, or 8
    // with CRC frames. The 0xAA filling shows that a zero in the reply was really put there by the
    // simulator.
    std::vector<uint8_t> rx(4u + 2u * n + (sim.info().crc_frames ? 2u : 0u), 0xAA);
    const int r = sim.spi_transfer(cmd.data(), cmd.size(), rx.data(), rx.size());
    if (result) *result = r;
    return rx;
  }

  // Drops the transfer result and any reply CRC; a test that cares about either calls
  // read_reply().
  static std::vector<uint16_t> read(SimController& sim, uint16_t address, uint16_t n) {
    const std::vector<uint8_t> rx = read_reply(sim, address, n);
    std::vector<uint16_t> out;
    for (uint16_t i = 0; i < n; ++i) out.push_back(at(rx, 4 + 2u * i));
    return out;
  }
};

TEST(SimCrc, MatchesTheCcittFalseCheckValueAndTheWorkedExample) {
  // "123456789" has the check value 0x29B1; as words the ninth byte is alone,
  // so check the byte-aligned prefix "12345678" (0xA12B) instead.
  const uint16_t digits[] = {0x3132, 0x3334, 0x3536, 0x3738};
  // Each word enters the CRC high byte first, '1' (0x31) before '2' (0x32), although the wire
  // carries the low byte first.
  EXPECT_EQ(sim_crc16(digits, 4), 0xA12B);
  const uint16_t frame[] = {0xC012, 0x0001, 0x0032};
  EXPECT_EQ(sim_crc16(frame, 3), 0xD1D8);
}

// Runs each TEST_P below once per model. Expected values that differ between models come from
// sim.info(), so the test bodies need no cases.
class SimModels : public SimTest, public ::testing::WithParamInterface<SimModel> {};

TEST_P(SimModels, WrittenWordsReadBackAndTheProductIdIsTheModels) {
  SimController sim(GetParam(), kPins);
  EXPECT_EQ(write(sim, 0x6100, {0x1234, 0xBEEF, 0x0001}), 0);
  EXPECT_EQ(read(sim, 0x6100, 3), (std::vector<uint16_t>{0x1234, 0xBEEF, 0x0001}));
  EXPECT_EQ(read(sim, 0x6000, 1)[0], sim.info().product_id);
  // Both counters at zero show that the helpers' frames are well formed for the model, CRC word
  // included where it has one.
  EXPECT_EQ(sim.frame_errors(), 0u);
  EXPECT_EQ(sim.crc_errors(), 0u);
}

TEST_P(SimModels, StatusIsWriteOneToClearAndHoldsTheLineLowWhilePending) {
  SimController sim(GetParam(), kPins);
  // Neither 0 nor 1, so the check below fails if gpio_get leaves the level unset.
  uint8_t level = 9;
  ASSERT_EQ(sim.gpio_get(kPins.irq_gpio, &level), 0);
  EXPECT_EQ(level, 0) << "the power-on reset bit is pending";
  EXPECT_EQ(write(sim, sim_reg::kIrqStatus, {sim_reg::kStatusReset}), 0);
  EXPECT_EQ(sim.status(), 0);
  sim.gpio_get(kPins.irq_gpio, &level);
  EXPECT_EQ(level, 1);

  // With ready A, ready B and bit 0 raised, clearing A must leave the other two; a plain store of
  // the written word would leave A instead.
  sim.raise_status(sim_reg::kStatusReadyA | sim_reg::kStatusReadyB | 0x0001);
  EXPECT_TRUE(sim.irq_asserted());
  write(sim, sim_reg::kIrqStatus, {sim_reg::kStatusReadyA});
  EXPECT_EQ(sim.status(), sim_reg::kStatusReadyB | 0x0001);
  EXPECT_TRUE(sim.irq_asserted()) << "ready B is still pending";
  // A burst runs on to the next address, so 0x0000 lands in the register after the status word and
  // clears nothing here.
  write(sim, sim_reg::kIrqStatus, {sim_reg::kStatusReadyB, 0x0000});  // two-word write-back
  EXPECT_EQ(sim.status(), 0x0001);
  EXPECT_FALSE(sim.irq_asserted()) << "bit 0 (frame in progress) is not reportable";
}

TEST_P(SimModels, SoftResetRebootsWithClearedRegistersAndTheResetBit) {
  // Declared before the controller and so destroyed after it: the controller lives wholly in
  // virtual time.
  SimVirtualClock clock;
  SimController sim(GetParam(), kPins);
  write(sim, 0x6100, {0x5555});
  // Clears the power-on reset bit too, so that the one found after the reboot can only come from
  // the soft reset.
  write(sim, sim_reg::kIrqStatus, {0xFFFF});
  EXPECT_EQ(write(sim, sim.info().soft_reset_register, {sim_reg::kSoftResetValue}), 0);
  EXPECT_FALSE(sim.running());
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0) << "a booting controller does not answer";
  clock.advance_us(1000);
  EXPECT_TRUE(sim.running());
  // Construction counts as the first boot, the soft reset as the second.
  EXPECT_EQ(sim.boots(), 2u);
  EXPECT_EQ(read(sim, 0x6100, 1)[0], 0);
  EXPECT_EQ(sim.status(), sim_reg::kStatusReset);
  EXPECT_EQ(read(sim, 0x6000, 1)[0], sim.info().product_id);
}

INSTANTIATE_TEST_SUITE_P(AllModels, SimModels,
                         ::testing::Values(SimModel::ZOR400A, SimModel::ZOR400B, SimModel::ZOR401A),
                         [](const ::testing::TestParamInfo<SimModel>& p) {
                           // googletest refuses two cases of one name, so a model added to the
                           // list above needs its own case here instead of the default.
                           switch (p.param) {
                             case SimModel::ZOR400A: return "ZOR400A";
                             case SimModel::ZOR400B: return "ZOR400B";
                             default: return "ZOR401A";
                           }
                         });

TEST_F(SimTest, CrcModelRepliesWithACrcAndDropsWritesWithAWrongOne) {
  SimController sim(SimModel::ZOR401A, kPins);
  const std::vector<uint8_t> rx = read_reply(sim, 0x6000, 1);
  // The reply's CRC also covers the command and count words the host sent: 0xC001 for a read of
  // 0x6000, one word, then the data 0x00B3.
  const uint16_t frame[] = {0xC001, 0x0001, 0x00B3};
  EXPECT_EQ(at(rx, 4), 0x00B3);
  EXPECT_EQ(at(rx, 6), sim_crc16(frame, 3));

  std::vector<uint8_t> bad = write_frame(0x6100, {0x7777}, true);
  // Flips one bit in the high byte of the CRC word. The length stays right, so this counts as a
  // CRC error and not as a frame error.
  bad.back() ^= 0x40;
  EXPECT_EQ(sim.spi_transfer(bad.data(), bad.size(), nullptr, 0), 0) << "the bus transfer itself succeeds";
  EXPECT_EQ(sim.crc_errors(), 1u);
  EXPECT_EQ(sim.peek(0x6100), 0);

  // Without its CRC word the frame has 6 bytes where this model expects 8.
  const std::vector<uint8_t> plain = write_frame(0x6100, {0x7777}, false);
  sim.spi_transfer(plain.data(), plain.size(), nullptr, 0);
  EXPECT_EQ(sim.frame_errors(), 1u) << "a plain frame is too short for this model";
  EXPECT_EQ(sim.peek(0x6100), 0);
}

TEST_F(SimTest, TransfersThatAreNoFrameAreCountedAndChangeNothing) {
  SimController sim(SimModel::ZOR400A, kPins);
  struct Bad {
    const char* name;
    std::vector<uint8_t> tx;
    size_t rx_len;
  };
  // In wire order 00 C2 is a write to 0x6100 and 01 C2 a read of it. FE FF is a write to 0x7FFF,
  // the last 15-bit address, so a second word would fall outside. A read of two words needs 8
  // bytes, and 6 are offered.
  const Bad bad[] = {
      {"shorter than a command", {0x00, 0xC2}, 0},
      {"write of zero words", {0x00, 0xC2, 0x00, 0x00}, 0},
      {"write shorter than its count", {0x00, 0xC2, 0x02, 0x00, 0x11, 0x11}, 0},
      {"write longer than its count", {0x00, 0xC2, 0x01, 0x00, 0x11, 0x11, 0x22, 0x22}, 0},
      {"write past the last address", {0xFE, 0xFF, 0x02, 0x00, 0x11, 0x11, 0x22, 0x22}, 0},
      {"read asking too few bytes", {0x01, 0xC2, 0x02, 0x00}, 6},
      {"read of zero words", {0x01, 0xC2, 0x00, 0x00}, 4},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> rx(b.rx_len, 0xAA);
    const unsigned before = sim.frame_errors();
    EXPECT_EQ(sim.spi_transfer(b.tx.data(), b.tx.size(), rx.data(), rx.size()), 0) << b.name;
    EXPECT_EQ(sim.frame_errors(), before + 1) << b.name;
  }
  EXPECT_EQ(sim.peek(0x6100), 0);
  // The first word of the overlong burst had a valid address, yet it was not stored: a bad frame
  // is refused whole.
  EXPECT_EQ(sim.peek(0x7FFF), 0);
}

TEST_F(SimTest, ResetPinHoldsTheControllerAndReleaseBootsIt) {
  SimVirtualClock clock;
  SimController sim(SimModel::ZOR400A, kPins);
  // The boot time counts from the release of the pin, not from the moment it was pulled low. After
  // 4000 us the controller is still booting, and the next 1000 us complete the 5000.
  sim.set_boot_time_us(5000);
  write(sim, 0x6100, {0x4242});
  ASSERT_EQ(sim.gpio_set(kPins.reset_gpio, 0), 0);
  EXPECT_TRUE(sim.in_reset());
  EXPECT_FALSE(sim.irq_asserted()) << "a held controller drives no interrupt";
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0);
  EXPECT_EQ(write(sim, 0x6100, {0x1111}), 0);
  clock.advance_us(100000);
  EXPECT_FALSE(sim.running()) << "held in reset however long";
  sim.gpio_set(kPins.reset_gpio, 1);
  clock.advance_us(4000);
  EXPECT_FALSE(sim.running());
  clock.advance_us(1000);
  EXPECT_TRUE(sim.running());
  EXPECT_EQ(sim.peek(0x6100), 0);
  EXPECT_TRUE(sim.irq_asserted());
}

TEST_F(SimTest, RequiredRailsPowerTheControllerAndLosingThemLosesTheRegisters) {
  SimVirtualClock clock;
  SimController sim(SimModel::ZOR400B, kPins);
  // A mask by rail number, here rails 1 and 2. Neither has been reported as on yet, so the running
  // controller loses power at once.
  sim.require_rails(1u << 1 | 1u << 2);
  EXPECT_FALSE(sim.powered());
  // The first argument is the rail; 2 and 1 both count as on in the second, and 0 as off.
  sim.power_changed(1, 2);
  EXPECT_FALSE(sim.powered());
  sim.power_changed(2, 1);
  EXPECT_TRUE(sim.powered());
  clock.advance_us(1000);
  ASSERT_TRUE(sim.running());
  write(sim, 0x6100, {0x9999});
  sim.power_changed(1, 0);
  EXPECT_FALSE(sim.powered());
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0);
  // Rail 2 stayed on, so rail 1 alone brings the power back; a boot must still pass before the
  // controller answers.
  sim.power_changed(1, 2);
  clock.advance_us(1000);
  EXPECT_EQ(sim.peek(0x6100), 0);
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0xC1);
}

TEST_F(SimTest, HooksSeeEveryWordAndMayRefuseOrReplaceIt) {
  SimController sim(SimModel::ZOR400A, kPins);
  std::vector<uint16_t> seen;
  // Called for the word at 0x6101 even in the middle of a burst. Returning false keeps the old
  // register value, here 0.
  sim.on_write(0x6101, [&](uint16_t, uint16_t v) {
    seen.push_back(v);
    return v != 0xDEAD;
  });
  // Changes what a read returns, not what is stored: 7 reads as 8, and as 7 again once the hook is
  // removed.
  sim.on_read(0x6102, [](uint16_t, uint16_t stored) { return static_cast<uint16_t>(stored + 1); });
  write(sim, 0x6100, {1, 0xDEAD, 7});
  EXPECT_EQ(seen, std::vector<uint16_t>{0xDEAD});
  EXPECT_EQ(read(sim, 0x6100, 3), (std::vector<uint16_t>{1, 0, 8}));
  sim.on_read(0x6102, nullptr);
  EXPECT_EQ(read(sim, 0x6102, 1)[0], 7);
}

TEST_F(SimTest, FaultKnobsFailTransfersAndFalsifyReplies) {
  SimController sim(SimModel::ZOR401A, kPins);
  int r = 0;
  // The nth transfer from now.
  sim.fail_transfer(2);
  // The count includes this write: it passes, the next one fails, and the fault is then used up.
  EXPECT_EQ(write(sim, 0x6100, {1}), 0);
  EXPECT_NE(write(sim, 0x6100, {2}), 0);
  EXPECT_EQ(sim.peek(0x6100), 1) << "a failed transfer has no effect";
  EXPECT_EQ(write(sim, 0x6100, {3}), 0);
  // Any transfer that touches an address.
  sim.fail_address(0x6105);
  // The burst covers 0x6104 and 0x6105 and so touches the failing address. Of the reads below,
  // eight words from 0x6100 reach it, while five end at 0x6104.
  EXPECT_NE(write(sim, 0x6104, {1, 2}), 0);
  read_reply(sim, 0x6100, 8, &r);
  EXPECT_NE(r, 0);
  read_reply(sim, 0x6100, 5, &r);
  EXPECT_EQ(r, 0);
  sim.fail_address(0x6105, false);
  EXPECT_EQ(write(sim, 0x6104, {1, 2}), 0);
  // A corrupted CRC on the next reply only.
  sim.corrupt_crc();
  std::vector<uint8_t> rx = read_reply(sim, 0x6000, 1);
  const uint16_t frame[] = {0xC001, 0x0001, 0x00B3};
  EXPECT_NE(at(rx, 6), sim_crc16(frame, 3));
  rx = read_reply(sim, 0x6000, 1);
  EXPECT_EQ(at(rx, 6), sim_crc16(frame, 3));
  // Identity not ready for two reads, then a wrong one.
  sim.identity_not_ready(2);
  // Each identity read uses up one of the two, so the third shows the real value.
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0);
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0);
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0xB3);
  sim.wrong_identity(0x1234);
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0x1234);
  sim.clear_faults();
  EXPECT_EQ(read(sim, 0x6000, 1)[0], 0xB3);
}

TEST_F(SimTest, InterruptEdgesReachTheHostDriverOnlyWhenStatusBecomesPending) {
  SimController sim(SimModel::ZOR400A, kPins);
  TouchHwCfg hw{};
  hw.VersionMajor = HOST_TD_DEFAULT_MAJOR;
  ASSERT_EQ(touch_platform_open(HOST_TD_DEFAULT_MAJOR, HOST_TD_DEFAULT_MINOR, &hw, sizeof hw), RET_TS_PLATFORM_OK);
  ASSERT_EQ(touch_irq_open(kPins.irq_gpio, 1), RET_TS_PLATFORM_OK);
  // Taken after the line is opened, so the checks below count just the edges of this test.
  const unsigned before = host_touch_driver_state().irq_raised;
  sim.raise_status(sim_reg::kStatusReadyA);  // the power-on bit is already pending: no edge
  EXPECT_EQ(host_touch_driver_state().irq_raised, before);
  // Clearing the status lets the line go high again; without that the next raise could make no
  // falling edge.
  write(sim, sim_reg::kIrqStatus, {0xFFFF});
  sim.raise_status(sim_reg::kStatusReadyA);
  sim.raise_status(sim_reg::kStatusReadyB);  // still pending: no second edge
  EXPECT_EQ(host_touch_driver_state().irq_raised, before + 1);
  EXPECT_TRUE(host_touch_driver_state().irq_pending);
  EXPECT_EQ(touch_irq_wait(), TOUCH_IRQ_WAIT_INTERRUPT);
  (void)touch_irq_close(kPins.irq_gpio);
  (void)touch_platform_close();
}

}  // namespace
