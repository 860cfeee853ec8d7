// Register access over SPI: the frames on the wire byte for byte, round trips
// through the simulated controller of every model, the CRC check and the
// refusal of requests the transfer buffer cannot carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_rig.h"
#include "log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how register reads and writes become SPI frames, and what the access routines do when a
// transfer, a reply or a request is bad. Some tests plug a scripted device that records the bytes
// sent and answers with queued ones; the others plug a simulated controller whose registers and
// error counters can be looked at afterwards. The plain and the CRC routines are called directly,
// or through the chip pointer once zor_chip_select() has chosen a model. Each test plugs its
// device before the first access.
class ZorSpi : public ChipRig {};

TEST_F(ZorSpi, CrcSingleWordWriteSendsTheWorkedExampleBytes) {
  ScriptedDevice& dev = plug_scripted();
  ASSERT_EQ(chip_write_word_crc(0x6009, 0x0032), 0);
  ASSERT_EQ(dev.transfers().size(), 1u);
  // The address moves up one bit to make room for the direction bit, which is 0 for a write:
  // 0x6009 << 1 = 0xC012. Words go out low byte first, so the frame reads command 0xC012, count 1,
  // data 0x0032, CRC 0xD1D8.
  EXPECT_EQ(dev.transfers()[0].tx, (Bytes{0x12, 0xC0, 0x01, 0x00, 0x32, 0x00, 0xD8, 0xD1}));
  EXPECT_EQ(dev.transfers()[0].rx_len, 0u);
}

TEST_F(ZorSpi, PlainReadSendsTheCommandAndTakesTheWordsAfterIt) {
  ScriptedDevice& dev = plug_scripted();
  // The first four reply bytes carry no data and have to be skipped, so word 0 is 34 12, low byte
  // first, or 0x1234. Four skipped bytes and three words of two bytes make the 10 bytes asked for.
  dev.queue_reply({0xEE, 0xEE, 0xEE, 0xEE, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
  uint16_t words[3] = {};
  ASSERT_EQ(chip_read(0x6000, words, 3), 0);
  ASSERT_EQ(dev.transfers().size(), 1u);
  EXPECT_EQ(dev.transfers()[0].tx, (Bytes{0x01, 0xC0, 0x03, 0x00}));
  EXPECT_EQ(dev.transfers()[0].rx_len, 10u);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0x5678);
  EXPECT_EQ(words[2], 0x9ABC);
}

TEST_F(ZorSpi, CrcChainsFeedTheCommandWordWithItsDirectionBit) {
  const uint16_t v = 0x0032;
  EXPECT_EQ(get_crc(0x6009, false, &v, 1), 0xD1D8);
  // One word by the block write and by the single-word write: same CRC.
  ScriptedDevice& dev = plug_scripted();
  uint16_t w = 0x0032;
  chip_write_crc(0x6009, &w, 1);
  chip_write_word_crc(0x6009, 0x0032);
  EXPECT_EQ(dev.transfers()[0].tx, dev.transfers()[1].tx);
  // Read and write chains of one address start from 0xC001 and 0xC000.
  EXPECT_EQ(get_crc(0x6000, true, &v, 1), _crc_nextword(_crc_nextword(_crc_nextword(0xFFFF, 0xC001), 1), v));
  EXPECT_EQ(get_crc(0x6000, false, &v, 1), _crc_nextword(_crc_nextword(_crc_nextword(0xFFFF, 0xC000), 1), v));
  EXPECT_NE(get_crc(0x6000, true, &v, 1), get_crc(0x6000, false, &v, 1));
}

struct ModelCase {
  const char* name;
  SimModel model;
  uint16_t product_id;
};

class ZorSpiModels : public ChipRig, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ZorSpiModels, WordsRoundTripThroughTheSelectedModelsAccessSlots) {
  SimController& sim = plug_sim(GetParam().model);
  uint16_t id = 0;
  // Detection reads the product id with the plain read, as every model answers it.
  if (sim.info().crc_frames) {
    ASSERT_EQ(chip_read_crc(0x6000, &id, 1), 0);
  } else {
    ASSERT_EQ(chip_read(0x6000, &id, 1), 0);
  }
  ASSERT_EQ(id, GetParam().product_id);
  ASSERT_TRUE(zor_chip_select(id));

  std::vector<uint16_t> out(300), in(300, 0);
  // Steps of 7 make the 300 words differ from one another (0x1000 up to 0x182D), so a shifted or
  // repeated word shows in the comparison.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(0x1000 + 7 * i);
  ASSERT_EQ(chip->access.chip.write(0x0100, out.data(), static_cast<uint16_t>(out.size())), 0);
  ASSERT_EQ(chip->access.chip.read(0x0100, in.data(), static_cast<uint16_t>(in.size())), 0);
  EXPECT_EQ(in, out);
  ASSERT_EQ(chip->access.write_word(0x6100, 0xA5A5), 0);
  EXPECT_EQ(sim.peek(0x6100), 0xA5A5);
  // A round trip alone could hide a mistake made the same way in both directions; peek() and the
  // controller's own counters judge the frames from the other end.
  EXPECT_EQ(sim.crc_errors(), 0u);
  EXPECT_EQ(sim.frame_errors(), 0u);
}

TEST_P(ZorSpiModels, TheLargestRequestTheBufferHoldsRoundTrips) {
  SimController& sim = plug_sim(GetParam().model);
  ASSERT_TRUE(zor_chip_select(GetParam().product_id));
  // The limit depends on the framing, so n follows what the model speaks. A request of n words
  // must pass and one of n + 1 must not, which pins the limit from both sides.
  const uint16_t n = sim.info().crc_frames ? ZOR_MAX_WORDS_CRC : ZOR_MAX_WORDS_PLAIN;
  std::vector<uint16_t> out(n), in(n);
  for (uint16_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(i * 31);
  ASSERT_EQ(chip->access.chip.write(0x0000, out.data(), n), 0);
  ASSERT_EQ(chip->access.chip.read(0x0000, in.data(), n), 0);
  EXPECT_EQ(in, out);
  EXPECT_EQ(chip->access.chip.write(0x0000, out.data(), static_cast<uint16_t>(n + 1)), -1);
}

INSTANTIATE_TEST_SUITE_P(AllModels, ZorSpiModels,
                         ::testing::Values(ModelCase{"ZOR400A", SimModel::ZOR400A, 0xB1},
                                           ModelCase{"ZOR400B", SimModel::ZOR400B, 0xC1},
                                           ModelCase{"ZOR401A", SimModel::ZOR401A, 0xB3}),
                         [](const ::testing::TestParamInfo<ModelCase>& p) { return std::string(p.param.name); });

TEST_F(ZorSpi, ACorruptedCrcFailsTheReadButFillsTheBuffer) {
  SimController& sim = plug_sim(SimModel::ZOR401A);
  sim.poke(0x6100, 0x4321);
  sim.corrupt_crc();
  LogCapture log;
  uint16_t w = 0;
  // The word is stored even though the check fails, so a caller has to go by the return value and
  // not by the buffer.
  EXPECT_EQ(chip_read_crc(0x6100, &w, 1), -1);
  EXPECT_EQ(w, 0x4321);
  EXPECT_TRUE(log.contains("chip_read_crc(): CRC failed"));
  EXPECT_EQ(chip_read_crc(0x6100, &w, 1), 0) << "only one reply was corrupted";
}

TEST_F(ZorSpi, AFailedTransferNeverPassesAsAGoodCrcReadOfStaleData) {
  SimController& sim = plug_sim(SimModel::ZOR401A);
  sim.poke(0x6100, 0x4321);
  uint16_t w = 0;
  ASSERT_EQ(chip_read_crc(0x6100, &w, 1), 0);
  // The same read again, failed on the bus: the buffer still holds the good
  // reply of the first one unless the routine clears it.
  sim.fail_transfer(1);
  // 0x7777 is neither the register's value nor 0, so the 0 expected below must have been written
  // by the failing read itself.
  w = 0x7777;
  EXPECT_NE(chip_read_crc(0x6100, &w, 1), 0);
  EXPECT_EQ(w, 0) << "no word of an earlier reply reaches the caller";
  sim.fail_transfer(1);
  EXPECT_NE(chip_read(0x6100, &w, 1), 0);
  EXPECT_EQ(w, 0);
}

TEST_F(ZorSpi, FailedTransfersAreReportedAndWritesHaveNoEffect) {
  SimController& sim = plug_sim(SimModel::ZOR400A);
  sim.fail_address(0x6105);
  uint16_t w[2] = {1, 2};
  // Two words from 0x6104 reach the failing address 0x6105. The write fails as a whole, so the
  // first word is not stored either, while 0x6106 lies outside the fault and still works.
  EXPECT_NE(chip_write(0x6104, w, 2), 0);
  EXPECT_EQ(sim.peek(0x6104), 0);
  EXPECT_NE(chip_read(0x6105, w, 1), 0);
  EXPECT_EQ(chip_write_word(0x6106, 3), 0);
}

struct Refusal {
  const char* name;
  uint16_t address;
  uint16_t words;
  bool null_buffer;
  bool crc;
};

class ZorSpiRefusals : public ChipRig, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ZorSpiRefusals, RequestsOutsideTheProtocolOrTheBufferAreRefusedWithoutATransfer) {
  SimController& sim = plug_sim(GetParam().crc ? SimModel::ZOR401A : SimModel::ZOR400A);
  const Refusal& r = GetParam();
  // One element more than asked for keeps data() non-null for zero words, so those cases are
  // refused for their count and not for a null pointer.
  std::vector<uint16_t> buf(r.words + 1u, 0);
  uint16_t* p = r.null_buffer ? nullptr : buf.data();
  LogCapture log;
  if (r.crc) {
    EXPECT_EQ(chip_write_crc(r.address, p, r.words), -1);
    EXPECT_EQ(chip_read_crc(r.address, p, r.words), -1);
  } else {
    EXPECT_EQ(chip_write(r.address, p, r.words), -1);
    EXPECT_EQ(chip_read(r.address, p, r.words), -1);
  }
  EXPECT_TRUE(sim.transfers().empty());
  EXPECT_TRUE(log.contains("refused"));
}

// The command word has 15 bits left for the address beside the direction bit, so 0x7FFF is the
// highest one. Eight words from 0x7FFE would end at 0x8005, and two from 0x7FFF at 0x8000.
INSTANTIATE_TEST_SUITE_P(Table, ZorSpiRefusals,
                         ::testing::Values(Refusal{"ZeroWords", 0x6000, 0, false, false},
                                           Refusal{"ZeroWordsCrc", 0x6000, 0, false, true},
                                           Refusal{"NullBuffer", 0x6000, 1, true, false},
                                           Refusal{"PlainBeyondBuffer", 0x0000, ZOR_MAX_WORDS_PLAIN + 1, false, false},
                                           Refusal{"CrcBeyondBuffer", 0x0000, ZOR_MAX_WORDS_CRC + 1, false, true},
                                           Refusal{"AddressBeyond15Bits", 0x8000, 1, false, false},
                                           Refusal{"RangeEndBeyond15Bits", 0x7FFE, 8, false, false},
                                           Refusal{"RangeEndBeyond15BitsCrc", 0x7FFF, 2, false, true}),
                         [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(ZorSpi, WithoutATransferBufferEveryAccessIsRefused) {
  SimController& sim = plug_sim(SimModel::ZOR400A);
  zor_set_xfer_buffer(nullptr, 0);
  uint16_t w = 0;
  EXPECT_EQ(chip_read(0x6000, &w, 1), -1);
  EXPECT_EQ(chip_write_word(0x6100, 1), -1);
  EXPECT_TRUE(sim.transfers().empty());
}

}  // namespace
