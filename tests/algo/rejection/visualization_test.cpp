/*
 * Checks the visualization packet byte by byte, along with the return codes of the calls that
 * build it. A frame runs in a fixed order: the packet size is queried once, preprocess opens the
 * buffer, stages and state entries are appended, and postprocess closes it with a filler. Guarded
 * supplies a buffer whose pattern reveals stray or skipped writes, and Expect assembles the wanted
 * bytes separately. The fixture attaches the module to known governor values, which reappear in
 * the state entries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kora_legacy.h"
#include "kora_visualization.h"
#include "log_capture.h"
#include "rejection_rig.h"

namespace {

constexpr int kTx = 16, kRx = 28, kBg = 1;
constexpr uint8_t kFill = 0xA5;  // bytes nobody writes keep it
constexpr size_t kGuard = 64;

// A packet buffer of the packet's size with guard bytes on both sides.
struct Guarded {
  // The allocation holds a guard, the packet and a second guard. The pattern also fills the packet
  // area, so bytes the module skips can be recognised.
  explicit Guarded(size_t n) : bytes(n + 2 * kGuard, kFill), size(n) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  // The second guard begins right after the packet's own size, so an overrun of a single byte is
  // noticed.
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kFill || bytes[kGuard + size + i] != kFill) return false;
    return true;
  }
  std::vector<uint8_t> packet() const {
    return std::vector<uint8_t>(bytes.begin() + kGuard, bytes.begin() + kGuard + static_cast<long>(size));
  }
  std::vector<uint8_t> bytes;
  size_t size;
};

// Independent little-endian writer of the expected bytes.
struct Expect {
  // Starting from the fill pattern makes each byte without an explicit write an assertion that the
  // module leaves it alone.
  explicit Expect(size_t n) : b(n, kFill) {}
  void u32(size_t at, uint32_t v) {
    // Shifting fixes the byte order whatever the host uses.
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // Taking an int lets callers pass both 0xBEEF and negative samples; the cast reduces them modulo
  // 65536, so -2 becomes FE FF.
  void s16(size_t at, int v) {
    const uint16_t u = static_cast<uint16_t>(v);
    b[at] = static_cast<uint8_t>(u);
    b[at + 1] = static_cast<uint8_t>(u >> 8);
  }
  std::vector<uint8_t> b;
};

class Visualization : public ::testing::Test {
 protected:
  // Clearing the legacy records has to come first, or it would wipe the water flag set below.
  // Panel size and governor values are in place before attach receives their addresses.
  void SetUp() override {
    kora_legacy_clear();
    cfg = rig_config(kTx, kRx);
    cfg->lcd.numBackgroundScanLine = kBg;
    gov.timeLastFreqSearchTriggered = 0x11223344;
    gov.timeLastFreqSearchOrDefaultOpPtAttempted = 0x55667788;
    gov.state = WAIT_UNTIL_NO_TOUCH;
    gov.refNoiseStrength = 0xBEEF;
    gov.curLtNoiseEstFromCnsl.bReliable = 1;
    gov.bRefNoiseStrengthReliable = 1;
    gov.curNoiseCat = KORA_CHARGER_NOISE_LEVEL_HIGH;
    govHandle = &gov;
    tr.water_flag = WATER_DETECTED;
    ASSERT_EQ(kora_visualization_module_attach(handle, &state, cfg.get(), &govHandle), 0);
  }
  void TearDown() override { kora_visualization_module_detach(handle); }

  // The optional inputs are reordered here so that most calls can stop after the id; the module
  // itself takes the image, Tx, Rx, keys, conditioning output and then the id.
  int Stage(const int16_t* img, kora_visualization_id_type id, const signal_conditioning_output_type* sc = nullptr,
            const int16_t* tx = nullptr, const int16_t* rx = nullptr, const int16_t* keys = nullptr) {
    return kora_visualization_module_set_visualization_stage(handle, img, tx, rx, keys, sc, id);
  }
  // A failed assertion in this helper returns from the helper only, and the test goes on. The io
  // record keeps the buffer's address afterwards, so a new buffer needs another Open.
  void Open(Guarded& buf) {
    io.visualizationPacket = buf.data();
    ASSERT_EQ(kora_visualization_module_preprocess(handle, &io), 0);
  }

  int ctxDummy = 0;
  // The handle is just a distinct address that identifies the attached instance; no real context
  // stands behind it.
  kora_handle_type handle = reinterpret_cast<kora_handle_type>(&ctxDummy);
  kora_visualization_state_type state{};
  std::unique_ptr<kora_config_type> cfg;
  env_gov_type gov{};
  env_handle_type govHandle = nullptr;
  kora_input_output_data_type io{};
};

// Expected state entries at `at` from the fixture's governor; returns the end.
size_t ExpectStateEntries(Expect& e, size_t at) {
  // An entry starts with a 32-bit type and a 32-bit size that counts this 8-byte header. The three
  // sizes 20, 16 and 12 add up to the 48 bytes reserved for state entries.
  e.u32(at, 0xFFFF0000u);
  e.u32(at + 4, 20);
  e.u32(at + 8, 0x11223344);
  e.u32(at + 12, 0x55667788);
  e.s16(at + 16, WAIT_UNTIL_NO_TOUCH);  // bytes 18, 19 not written
  at += 20;
  e.u32(at, 0xFFFF0001u);
  // 8 header bytes and four 16-bit values fill this entry completely, unlike its neighbours, which
  // end in two unwritten bytes.
  e.u32(at + 4, 16);
  e.s16(at + 8, 0xBEEF);
  e.s16(at + 10, 1);
  e.s16(at + 12, 1);
  e.s16(at + 14, KORA_CHARGER_NOISE_LEVEL_HIGH);
  at += 16;
  e.u32(at, 0xFFFF0002u);
  e.u32(at + 4, 12);
  e.s16(at + 8, WATER_DETECTED);  // bytes 10, 11 not written
  return at + 12;
}

TEST_F(Visualization, ConditionedFramePacketIsByteExact) {
  // This query has to precede the first frame, or the packet stays unwritten. With no keys or
  // self-capacitance lines, S = 17 x 28 = 476 samples, giving 1068 + 1132 + 48 = 2248.
  ASSERT_EQ(kora_visualization_module_get_packet_size(handle), 2248);
  ASSERT_EQ(
      kora_visualization_module_set_mask(handle, KORA_VISUALIZATION_ID_AFTER_BASELINE | KORA_VISUALIZATION_ID_BASELINE |
                                                     KORA_VISUALIZATION_ID_AFTER_CHARGER_NOISE_FILTER),
      0);
  std::vector<int16_t> delta(kTx * kRx), base((kTx + kBg) * kRx);
  // A ramp through negative and positive values gives each sample its own content, so a shifted or
  // swapped sample shows up.
  for (size_t i = 0; i < delta.size(); ++i) delta[i] = static_cast<int16_t>(i * 37 - 9000);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<int16_t>((i % 2 ? -3 : 7) - static_cast<int>(i) * 61);
  // An odd negative first sample tells a shift from a division: -3 >> 1 is -2, while -3 / 2 is -1.
  base[0] = -3;

  Guarded buf(2248);
  Open(buf);
  // Frame order: 256, 2, 4, 1, 8. Only the first two in the mask are written.
  EXPECT_EQ(Stage(delta.data(), KORA_VISUALIZATION_ID_2D_DIFF_FOR_BASELINE), -1);
  EXPECT_EQ(Stage(delta.data(), KORA_VISUALIZATION_ID_AFTER_BASELINE), 0);
  EXPECT_EQ(Stage(delta.data(), KORA_VISUALIZATION_ID_AFTER_DISPLAY_NOISE_FILTER), -1);
  // A null image is answered with 1 and does not use up one of the two stage places, so the same
  // id succeeds on the next call.
  EXPECT_EQ(Stage(nullptr, KORA_VISUALIZATION_ID_BASELINE), 1);
  EXPECT_EQ(Stage(base.data(), KORA_VISUALIZATION_ID_BASELINE), 0);
  EXPECT_EQ(Stage(delta.data(), KORA_VISUALIZATION_ID_AFTER_CHARGER_NOISE_FILTER), -1) << "a third stage";
  EXPECT_EQ(kora_state_logging(handle), 0);
  EXPECT_EQ(kora_visualization_module_postprocess(handle), 0);

  Expect e(2248);
  // The packet header is 8 bytes, the second word being the full packet size. Stage entries follow
  // directly.
  e.u32(0, 0xA600);
  e.u32(4, 2248);
  // Stage 2: one image sub-packet of 448 samples.
  e.u32(8, 2);
  // A stage size includes its own 8-byte header: 8 + 908 = 916. The samples begin at 28, after the
  // packet header, the stage header and 12 bytes of sub-packet header.
  e.u32(12, 8 + 908);
  e.u32(16, 1);
  e.u32(20, 908);  // (896 + 15) & ~3
  e.u32(24, 900);  // 896 + 4
  for (size_t i = 0; i < delta.size(); ++i) e.s16(28 + 2 * i, delta[i]);
  // Stage 1: the baseline with its background row, halved.
  const size_t s1 = 8 + 916;
  e.u32(s1, 1);
  e.u32(s1 + 4, 8 + 964);
  e.u32(s1 + 8, 1);
  e.u32(s1 + 12, 964);  // (952 + 15) & ~3
  e.u32(s1 + 16, 956);
  for (size_t i = 0; i < base.size(); ++i) e.s16(s1 + 20 + 2 * i, base[i] >> 1);
  // The second stage ends at 924 + 972 = 1896, and 48 bytes of state entries bring the end to
  // 1944.
  const size_t end = ExpectStateEntries(e, s1 + 972);
  ASSERT_EQ(end, 1944u);
  e.u32(end, 0xFFFFFFFFu);
  // The filler size counts its own 8 bytes, 304 in all; the 296 bytes behind its header keep the
  // fill pattern.
  e.u32(end + 4, 2248 - 1944);

  EXPECT_TRUE(buf.guards_intact());
  const std::vector<uint8_t> got = buf.packet();
  ASSERT_EQ(got.size(), e.b.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], e.b[i]) << "byte " << i;
  // -3 is written as -2.
  EXPECT_EQ(got[s1 + 20], 0xFE);
  EXPECT_EQ(got[s1 + 21], 0xFF);
}

TEST_F(Visualization, FramesWithoutStagesOrWithoutBuffer) {
  ASSERT_EQ(kora_visualization_module_get_packet_size(handle), 2248);
  std::vector<int16_t> img(kTx * kRx, 5);
  {
    SCOPED_TRACE("mask 0: header, state entries, filler");
    Guarded buf(2248);
    // No mask has been set yet, so the one left by attach admits no stage.
    Open(buf);
    EXPECT_EQ(Stage(img.data(), KORA_VISUALIZATION_ID_AFTER_BASELINE), -1);
    EXPECT_EQ(kora_state_logging(handle), 0);
    EXPECT_EQ(kora_visualization_module_postprocess(handle), 0);
    Expect e(2248);
    e.u32(0, 0xA600);
    e.u32(4, 2248);
    const size_t end = ExpectStateEntries(e, 8);
    e.u32(end, 0xFFFFFFFFu);
    // The state entries end at 8 + 48 = 56, which leaves 2192 bytes for the filler.
    e.u32(end + 4, static_cast<uint32_t>(2248 - end));
    EXPECT_EQ(buf.packet(), e.b);
    EXPECT_TRUE(buf.guards_intact());
  }
  {
    SCOPED_TRACE("no buffer in the frame");
    // Opening the mask for all ids ties the refusals below to the absent buffer, not to the mask.
    kora_visualization_module_set_mask(handle, 0xFFFF);
    // The record still points at the buffer of the previous block, which no longer exists.
    io = {};
    ASSERT_EQ(kora_visualization_module_preprocess(handle, &io), 0);
    EXPECT_EQ(Stage(img.data(), KORA_VISUALIZATION_ID_AFTER_BASELINE), -1);
    EXPECT_EQ(kora_state_logging(handle), -1);
    EXPECT_EQ(kora_visualization_module_postprocess(handle), 0);
  }
  {
    SCOPED_TRACE("a closed packet takes no more entries");
    Guarded buf(2248);
    Open(buf);
    // Closing right after opening leaves plenty of room, so the later refusals come from the
    // closed state and not from a lack of space.
    kora_visualization_module_postprocess(handle);
    const std::vector<uint8_t> closed = buf.packet();
    EXPECT_EQ(Stage(img.data(), KORA_VISUALIZATION_ID_AFTER_BASELINE), -1);
    EXPECT_EQ(kora_state_logging(handle), -1);
    EXPECT_EQ(buf.packet(), closed);
  }
}

TEST_F(Visualization, NoPacketBeforeTheSizeWasAskedAndUnknownHandles) {
  kora_visualization_module_set_mask(handle, 0xFFFF);
  std::vector<int16_t> img(kTx * kRx, 5);
  // Preprocess and postprocess still return 0 without the size query, so the untouched buffer is
  // the evidence that no packet was opened.
  Guarded buf(2248);
  Open(buf);
  EXPECT_EQ(Stage(img.data(), KORA_VISUALIZATION_ID_AFTER_BASELINE), -1);
  EXPECT_EQ(kora_visualization_module_postprocess(handle), 0);
  EXPECT_EQ(buf.packet(), std::vector<uint8_t>(2248, kFill));

  int other = 0;
  const kora_handle_type stranger = reinterpret_cast<kora_handle_type>(&other);
  // The stage and state logging calls already use -1 for an entry that was not written, so they
  // report an unknown handle as -2; the others return -1.
  for (kora_handle_type h : {kora_handle_type{nullptr}, stranger}) {
    EXPECT_EQ(kora_visualization_module_get_packet_size(h), -1);
    EXPECT_EQ(kora_visualization_module_set_mask(h, 1), -1);
    EXPECT_EQ(kora_visualization_module_preprocess(h, &io), -1);
    EXPECT_EQ(kora_visualization_module_set_delta_frame(h, img.data()), -1);
    EXPECT_EQ(kora_visualization_module_set_visualization_stage(h, img.data(), nullptr, nullptr, nullptr, nullptr,
                                                                KORA_VISUALIZATION_ID_AFTER_BASELINE),
              -2);
    EXPECT_EQ(kora_state_logging(h), -2);
    EXPECT_EQ(kora_visualization_module_postprocess(h), -1);
  }
  EXPECT_EQ(kora_state_logging_get_entries_size(), 48);
}

TEST_F(Visualization, SelfCapAndKeyRegionsFollowInTheirOrder) {
  cfg->selfcapProc.TxSelfCapProcEnabled = 1;
  cfg->selfcapProc.RxSelfCapProcEnabled = 1;
  // Two keys and both self-capacitance axes enlarge S to 526 samples: 1168 from (173 + 1052 - 56)
  // & ~3, and 1232 from (181 + 1052) & ~3.
  cfg->buttonDetection.NumofButton = 2;
  // S = (1 + 1 + 16) x 28 + 2 x 1 + 16 + 4 = 526.
  ASSERT_EQ(kora_visualization_module_get_packet_size(handle), 1168 + 1232 + 48);
  kora_visualization_module_set_mask(handle, KORA_VISUALIZATION_ID_AFTER_PALM_REJECTION);
  std::vector<int16_t> img(kTx * kRx, 1), tx(kTx, 2), rx(kRx, 3), keys(2, 4), bg(8, 5), ktx(8, 6), krx(8, 7);
  signal_conditioning_output_type sc{};
  sc.buttonBackgroundNoise = bg.data();
  // Region sizes are in bytes although the data is 16-bit: 5 bytes cover two samples and the low
  // half of a third.
  sc.buttonBackgroundNoiseSize = 5;  // odd: three pad bytes stay unwritten
  sc.buttonConcurrentSelfCapTx = ktx.data();
  sc.buttonConcurrentSelfCapTxSize = 4;
  sc.buttonConcurrentSelfCapRx = krx.data();
  sc.buttonConcurrentSelfCapRxSize = 6;
  Guarded buf(2448);
  Open(buf);
  ASSERT_EQ(Stage(img.data(), KORA_VISUALIZATION_ID_AFTER_PALM_REJECTION, &sc, tx.data(), rx.data(), keys.data()), 0);
  // The packet is copied before any state entry or filler is added, so just the header and this
  // stage can be examined.
  const std::vector<uint8_t> p = buf.packet();
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24);
  };
  struct Sub {
    uint32_t type, size, third;
  };
  // Rx 28 samples: (56 + 15) & ~3 = 68 and 60; Tx 16: 44 and 36; keys: 16 and 8;
  // region 6 (5 bytes): 20 and 9; region 8 (4 bytes): 16 and 8; region 7 (6 bytes): 20 and 10.
  const std::vector<Sub> want = {{2, 68, 60}, {3, 44, 36}, {5, 16, 8},   {6, 20, 9},
                                 {8, 16, 8},  {7, 20, 10}, {1, 908, 900}};
  EXPECT_EQ(u32(8), 16u);
  // The walk begins behind the packet and stage headers, 8 bytes each, while the total starts at 8
  // because a stage's size includes its header.
  size_t at = 16, total = 8;
  for (const Sub& s : want) {
    EXPECT_EQ(u32(at), s.type);
    EXPECT_EQ(u32(at + 4), s.size) << "type " << s.type;
    EXPECT_EQ(u32(at + 8), s.third) << "type " << s.type;
    if (s.type == 6) {
      EXPECT_EQ(p[at + 12 + 4], 5);  // the fifth byte: low byte of bg[2]
      for (size_t k = 5; k < 8; ++k) EXPECT_EQ(p[at + 12 + k], kFill) << "pad byte " << k;
    }
    at += s.size;
    total += s.size;
  }
  // The sub-packets must account for the stage size without a gap: 8 + 68 + 44 + 16 + 20 + 16 + 20
  // + 908 = 1100.
  EXPECT_EQ(u32(12), total);
  EXPECT_EQ(p[16 + 12], 3) << "Rx lines first";
}

TEST_F(Visualization, AStageThatDoesNotFitIsRefusedAndNoFillerGoesIntoFewerThanEightBytes) {
  cfg->buttonDetection.NumofButton = 1;
  // S = 17 x 28 + 1 + 2 = 479: ((173 + 958 - 56) & ~3) + ((181 + 958) & ~3) + 48.
  const int size = kora_visualization_module_get_packet_size(handle);
  ASSERT_EQ(size, 1072 + 1136 + 48);
  kora_visualization_module_set_mask(handle, 0xFFFF);
  // 800 samples are 1600 bytes, more than the largest region used below, 1305 bytes, so the copy
  // stays inside the source.
  std::vector<int16_t> img(kTx * kRx, 1), keys(1, 4), region(800, 9);
  signal_conditioning_output_type sc{};
  sc.buttonBackgroundNoise = region.data();

  // Entry = 8 + 908 (image) + 16 (keys) + region; header 8 before it.
  const uint32_t room = static_cast<uint32_t>(size) - 8;
  struct Case {
    const char* name;
    uint16_t regionBytes;
    int result;
    uint32_t left;  // bytes left after the stage
  };
  const std::vector<Case> cases = {
      {"one byte too large", static_cast<uint16_t>(room - 932 - 12 + 1), -1, room},
      {"fills all but four bytes", static_cast<uint16_t>(room - 932 - 12 - 4), 0, 4},
      {"fills the packet exactly", static_cast<uint16_t>(room - 932 - 12), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sc.buttonBackgroundNoiseSize = c.regionBytes;
    Guarded buf(static_cast<size_t>(size));
    Open(buf);
    LogCapture log;
    EXPECT_EQ(Stage(img.data(), KORA_VISUALIZATION_ID_AFTER_BASELINE, &sc, nullptr, nullptr, keys.data()), c.result);
    EXPECT_EQ(log.count("does not fit", 3), c.result != 0 ? 1 : 0);
    // The refused stage leaves room for the state entries; the others do not.
    EXPECT_EQ(kora_state_logging(handle), c.result == 0 ? -1 : 0);
    EXPECT_EQ(kora_visualization_module_postprocess(handle), 0);
    EXPECT_TRUE(buf.guards_intact());
    const std::vector<uint8_t> p = buf.packet();
    if (c.result == 0) {
      // No filler header fits into 4 bytes: the rest stays untouched.
      for (size_t i = static_cast<size_t>(size) - c.left; i < p.size(); ++i) EXPECT_EQ(p[i], kFill) << "byte " << i;
    } else {
      // Header, state entries, and the filler over everything after them.
      const size_t filler = 8 + 48;
      EXPECT_EQ(p[filler], 0xFF);
      // The two low bytes suffice, since the filler size is 2256 - 56 = 2200.
      EXPECT_EQ(p[filler + 4] | p[filler + 5] << 8, size - static_cast<int>(filler));
      for (size_t i = filler + 8; i < p.size(); ++i) ASSERT_EQ(p[i], kFill) << "byte " << i;
    }
  }
}

// The delta frame works without a packet buffer and without the size query. Four extra samples
// after the panel's 448 show whether clearing or copying runs past the end.
TEST_F(Visualization, DeltaFrameIsClearedAtOpenAndCopiedOnRequest) {
  std::vector<int16_t> delta(kTx * kRx + 4, 0x7777), img(kTx * kRx);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<int16_t>(i);
  io.deltaFrame = delta.data();
  ASSERT_EQ(kora_visualization_module_preprocess(handle, &io), 0);
  for (int i = 0; i < kTx * kRx; ++i) ASSERT_EQ(delta[i], 0);
  EXPECT_EQ(delta[kTx * kRx], 0x7777) << "only the panel is cleared";
  // A null source is an error even with a target buffer present, unlike a missing target, which
  // returns 0 below.
  EXPECT_EQ(kora_visualization_module_set_delta_frame(handle, nullptr), -1);
  EXPECT_EQ(kora_visualization_module_set_delta_frame(handle, img.data()), 0);
  for (int i = 0; i < kTx * kRx; ++i) ASSERT_EQ(delta[i], img[i]);
  EXPECT_EQ(delta[kTx * kRx], 0x7777);
  // Without a buffer the copy is a no-op.
  io.deltaFrame = nullptr;
  ASSERT_EQ(kora_visualization_module_preprocess(handle, &io), 0);
  EXPECT_EQ(kora_visualization_module_set_delta_frame(handle, img.data()), 0);
}

}  // namespace
