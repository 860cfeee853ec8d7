// Log packets byte for byte: the flat and the region form of a small frame,
// the size computation and the bounds of the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log_capture.h"
#include "remote_heap.h"
#include "zeb_impl.h"

namespace {

// Expected packets, written word by word from the format.
struct Bytes {
  std::vector<uint8_t> b;
  // Appends the lowest byte first whatever the host's byte order, so 312 (0x138) becomes 38 01 00
  // 00. Returning the object lets a record be written as one chain.
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  // Copies the bytes as they lie in memory, without the byte ordering that u32 and u16 apply.
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  // Counts from the start of the buffer, not of the record, so it pads a record correctly only if
  // everything before it is already a multiple of four: 6 bytes after a 12-byte head get two
  // zeros, 5 bytes get three.
  Bytes& pad4() {
    while (b.size() % 4 != 0) b.push_back(0);
    return *this;
  }
};

// A frame of 2 by 3 cells with one touch. The parameters point at the arrays and the output inside
// the same object, so a fixture must not be copied: the copy would still point at the first one.
struct Fixture {
  Fixture() {
    std::memset(&out, 0, sizeof out);
    out.touchOutput.numFrame = 1;
    kora_touch_output_point_type& p = out.touchOutput.frame[0].pt[0];
    out.touchOutput.frame[0].numTouch = 1;
    // The values differ from one another so that swapped fields show up. The 101 and 201 must not
    // appear in the expected packet at all.
    p = {7, 100, 200, 101, 201, 0, 30, 20, 45, 1, 600};
    // Filled although numFrame is 1: the touch record also carries this second position, as 110
    // and 210.
    out.touchOutput.frame[1].pt[0].x = 110;
    out.touchOutput.frame[1].pt[0].y = 210;
    out.touchOutput.frame[0].buttonStatus = 0x5;
    for (int i = 0; i < 6; ++i) frame[i] = static_cast<int16_t>(0x100 + i);
    for (int i = 0; i < 6; ++i) base[i] = static_cast<int16_t>(-i);
    std::memset(&p_, 0, sizeof p_);
    p_.numTxLine = 2;
    p_.numRxLine = 3;
    p_.nFrameHeight = 2;
    p_.nFrameWidth = 3;
    p_.nNoiseSenseUnitsFreqShift = 1;
    p_.nFrameId = 42;
    // Wider than 32 bits on purpose: the packet holds only the low word, so the expected time is
    // 5.
    p_.nTime = 0x100000005ull;
    p_.pAfeRawFrame = frame;
    p_.afeFrameType = ZOR_HYBRID;
    p_.pAlgoOutput = &out;
  }
  kora_output_type out;
  int16_t frame[6];
  int16_t base[6];
  zebLogPktWriteParams p_;
};

// The records that both packet forms share. Each begins with its ID and its size in bytes, those
// two words included: the first has six words, hence 24. Together they take 24 + 24 + 16 + 16 + 72
// = 152 bytes.
void frame_block_head(Bytes& e, const zebLogPktWriteParams& p) {
  e.u32(0).u32(24).u32(p.nFrameId).u32(5).u32(3).u32(2);  // frame info
  e.u32(5).u32(24).u32(3).u32(2).u32(3).u32(1);           // noise-frame info
  e.u32(6).u32(16).u32(3).u32(2);                         // idle-baseline info
  e.u32(2).u32(16).u32(1).u32(0);                         // touch output, not dropped
  // The touch record runs over both lines, eleven words and seven, which makes its 72 bytes.
  e.u32(3).u32(72).u32(1).u32(100).u32(200).u32(110).u32(210).u32(0).u32(0).u32(0).u32(0);
  e.u32(7).u32(30).u32(20).u32(45).u32(1).u32(0).u32(600);
}

TEST(LogPacket, FlatFormOfASmallFrameByteForByte) {
  Fixture fx;
  zebLogAfeParams afe = {120, 120, 0, 0, 0, 2, 9, 0, 3, 2};
  afe_hal_power_mode_capability caps[AFE_HAL_NUM_POWER_MODES] = {};
  caps[AFE_HAL_POWER_MODE_ACTIVE] = {true, {{2, 4}, {1, 3}}, 1};
  fx.p_.pAfeParams = &afe;
  fx.p_.pAfePowerModeCapability = caps;
  // The fill pattern makes a write past the end of the packet visible.
  std::vector<int8_t> buf(4096, 0x55);
  uint16_t size = 0;
  // Reading the number does not use it up; a written packet does. It is read first because the
  // packet has to carry this value.
  const uint32_t seq = zeb_log_next_sequence();
  ASSERT_EQ(zeb_writeLogPkt(buf.data(), 4096, &fx.p_, &size), ZEB_S_SUCCESS);

  Bytes fb;
  frame_block_head(fb, fx.p_);
  Bytes ab;
  ab.u32(1).u32(48).u32(120).u32(120).u32(0).u32(0).u32(0).u32(2).u32(9).u32(0).u32(3).u32(2);
  // Both noise modes: 16 + 16 + 16 + 12 = 60 bytes, 52 in the third word.
  ab.u32(7).u32(60).u32(52).u32(2);
  ab.u32(1).u32(16).u32(0).u16(2).u16(4);
  ab.u32(1).u32(16).u32(1).u16(1).u16(3);
  ab.u32(2).u32(12).u16(1).u16(0);
  // The third word counts itself and the data but not the two words before it: 4 + 12 = 16 within
  // a record of 24.
  ab.u32(2).u32(24).u32(16).raw(fx.frame, 12);
  Bytes e;
  // The total includes the 12-byte packet head and an 8-byte head for each block: 12 + 8 + 152 + 8
  // + 132 = 312.
  const uint32_t total = 12 + 8 + static_cast<uint32_t>(fb.b.size()) + 8 + static_cast<uint32_t>(ab.b.size());
  e.u32(ZEB_LOG_PKT_ID).u32(seq).u32(total);
  e.u32(ZEB_LOG_FRAME_BLOCK_ID).u32(8 + static_cast<uint32_t>(fb.b.size())).raw(fb.b.data(), fb.b.size());
  e.u32(ZEB_LOG_AFE_BLOCK_FLAT_ID).u32(8 + static_cast<uint32_t>(ab.b.size())).raw(ab.b.data(), ab.b.size());
  ASSERT_EQ(size, total);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + total), e.b);
  EXPECT_EQ(static_cast<uint8_t>(buf[total]), 0x55);  // nothing beyond the packet
  EXPECT_EQ(zeb_log_next_sequence(), seq + 1);
}

TEST(LogPacket, RegionFormWritesOnlyPresentRegionsAndTheBaseline) {
  Fixture fx;
  fx.p_.bUseOffset = 1;
  fx.p_.numSelfRxScan = 1;
  fx.p_.numButton = 2;
  fx.p_.numButtonTx = 1;
  fx.p_.nAfeFrameBufferSize = 12;
  AfeMemoryMappedBufferType m;
  // An offset and size of -1 mark a region the AFE does not deliver; no entry may be written for
  // it.
  const AfeOffsetSizeType absent = {-1, -1};
  m.Region2D = {{0, 6}, {6, 5}, absent};  // a 5-byte region
  m.Buttons = {absent, absent, absent, absent};
  fx.p_.dataOffsetSize = m;
  AfeMemoryMappedBufferType bm = m;
  // The baseline lacks the self-capacitance region that the frame has, so its entry must hold one
  // region where the frame's holds two. This shows that each follows its own table.
  bm.Region2D.ConcurrentSelfCapRx = absent;
  fx.p_.baselineOffsetSize = bm;
  fx.p_.pAfeBaselineFrame = fx.base;
  std::vector<int8_t> buf(4096, 0);
  uint16_t size = 0;
  const uint32_t seq = zeb_log_next_sequence();
  LogCapture log;
  ASSERT_EQ(zeb_writeLogPkt(buf.data(), 4096, &fx.p_, &size), ZEB_S_SUCCESS);
  EXPECT_TRUE(log.contains("zeb_formAfePktNest() : Log baseline frame from AFE!"));

  Bytes fb;
  frame_block_head(fb, fx.p_);
  fb.u32(7).u32(16).u32(3).u32(1);
  fb.u32(8).u32(16).u32(2).u32(0);
  fb.u32(9).u32(16).u32(2).u32(0);
  fb.u32(11).u32(16).u32(2).u32(1);
  fb.u32(12).u32(16).u32(1).u32(0);
  fb.u32(13).u32(16).u32(2).u32(0);
  // The button state is one byte, padded with three zeros to fill the record's 16 bytes.
  fb.u32(10).u32(16).u32(1);
  fb.b.push_back(0x5);
  fb.b.push_back(0);
  fb.b.push_back(0);
  fb.b.push_back(0);
  Bytes ab;
  // Frame entry: primary (6 bytes -> 20), self-capacitance Rx (5 bytes -> 20, length 9).
  ab.u32(2).u32(8 + 20 + 20);
  ab.u32(1).u32(20).u32(10).raw(fx.frame, 6).pad4();
  // This region starts at byte 6 and ends in the middle of a sample, hence the byte pointer. Its
  // length word is 4 + 5 = 9 without padding, while its size of 20 includes three padding bytes.
  ab.u32(2).u32(20).u32(9).raw(reinterpret_cast<const uint8_t*>(fx.frame) + 6, 5).pad4();
  ab.u32(4).u32(8 + 20);
  ab.u32(1).u32(20).u32(10).raw(fx.base, 6).pad4();
  Bytes e;
  // Here the blocks hold 264 and 76 bytes, so the packet has 12 + 8 + 264 + 8 + 76 = 368.
  const uint32_t total = 12 + 8 + static_cast<uint32_t>(fb.b.size()) + 8 + static_cast<uint32_t>(ab.b.size());
  e.u32(ZEB_LOG_PKT_ID).u32(seq).u32(total);
  e.u32(ZEB_LOG_FRAME_BLOCK_ID).u32(8 + static_cast<uint32_t>(fb.b.size())).raw(fb.b.data(), fb.b.size());
  e.u32(ZEB_LOG_AFE_BLOCK_REGION_ID).u32(8 + static_cast<uint32_t>(ab.b.size())).raw(ab.b.data(), ab.b.size());
  ASSERT_EQ(size, total);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + total), e.b);
}

TEST(LogPacket, APacketLargerThanItsBufferIsRefusedWhole) {
  Fixture fx;
  // The shared frame records alone need 152 bytes, so 64 cannot hold the packet.
  std::vector<int8_t> buf(64, 0x33);
  uint16_t size = 0;
  const uint32_t seq = zeb_log_next_sequence();
  EXPECT_EQ(zeb_writeLogPkt(buf.data(), 64, &fx.p_, &size), ZEB_S_EFAIL);
  // A refused packet uses up no sequence number, so a reader sees no gap for it.
  EXPECT_EQ(zeb_log_next_sequence(), seq);
  EXPECT_EQ(buf[0], 0x33);  // no header claims a packet
  // A region outside the frame buffer is left out, never read.
  fx.p_.bUseOffset = 1;
  fx.p_.nAfeFrameBufferSize = 12;
  const AfeOffsetSizeType absent = {-1, -1};
  // The region would end at byte 108 of a 12-byte frame buffer. It is dropped with a log message,
  // and the rest of the packet is still written.
  fx.p_.dataOffsetSize.Region2D = {{8, 100}, absent, absent};
  fx.p_.dataOffsetSize.Buttons = {absent, absent, absent, absent};
  std::vector<int8_t> big(4096, 0);
  LogCapture log;
  EXPECT_EQ(zeb_writeLogPkt(big.data(), 4096, &fx.p_, &size), ZEB_S_SUCCESS);
  EXPECT_TRUE(log.contains("outside the frame buffer"));
}

TEST(LogPacket, SizeOfTheLargestPacketAndItsSixteenBitLimit) {
  // For 16 by 28 lines the sum below comes to 2 * 996 + 1320 = 3312 bytes.
  zebLogConfigParams c = {16, 28, 1, 0, 0, 0, 0};
  uint16_t size = 0;
  ASSERT_EQ(zeb_getLogPktSize(&c, &size), ZEB_S_SUCCESS);
  // 2 * (r4(12 + 2*28*17) + r4(8) + r4(8) + 0 + r4(8) + r4(8) + 0) + 1320
  EXPECT_EQ(size, 2 * ((12 + 952) + 8 + 8 + 8 + 8) + 1320);
  // The same formula gives 2 * 200 * 201 = 80400 bytes for one frame alone, more than the 65535 a
  // 16-bit size can hold, so the call has to fail instead of returning a wrapped size.
  zebLogConfigParams huge = {200, 200, 10, 0, 0, 0, 0};
  EXPECT_EQ(zeb_getLogPktSize(&huge, &size), ZEB_S_EFAIL);
}

TEST(RemoteHeap, DspAddressesAreCheckedAndReleasedOnesRefused) {
  // The heap's state is shared by the whole process, so areas left by earlier tests are dropped
  // first.
  remote_heap_reset();
  uint64_t vapps = 0, vdsp = 0;
  ASSERT_EQ(apps_mem_request_map64(25, 0, 0, 0, 8192, &vapps, &vdsp), 0);
  EXPECT_EQ(remote_heap_get_counts().last_heap_id, 25);
  const uint32_t a = static_cast<uint32_t>(vdsp);
  EXPECT_EQ(remote_heap_dsp_ptr(a, 16), nullptr);  // no DSP reference yet
  ASSERT_EQ(xdsp_addref_mmap(a, 8192, 0), 0);
  // The second half of the area: 4096 + 4096 ends exactly at 8192, the last range that still fits.
  uint8_t* p = static_cast<uint8_t*>(remote_heap_dsp_ptr(a + 4096, 4096));
  ASSERT_NE(p, nullptr);
  p[0] = 0xAB;
  // The byte written through the DSP address is read back through the host's, so both name the
  // same memory.
  EXPECT_EQ(static_cast<const uint8_t*>(remote_heap_host_ptr(vapps + 4096, 1))[0], 0xAB);
  EXPECT_EQ(remote_heap_dsp_ptr(a + 4096, 4097), nullptr);  // past the end
  EXPECT_EQ(remote_heap_dsp_ptr(0x12345678u, 4), nullptr);
  EXPECT_NE(apps_mem_request_unmap64(vdsp, 8192), 0);  // still referenced
  // The order matters: the DSP's reference has to go before the host can unmap the area, as the
  // refused unmap above shows.
  ASSERT_EQ(xdsp_release_mmap(a, 8192), 0);
  ASSERT_EQ(apps_mem_request_unmap64(vdsp, 8192), 0);
  EXPECT_EQ(remote_heap_dsp_ptr(a, 4), nullptr);
  EXPECT_NE(xdsp_addref_mmap(a, 8192, 0), 0);
  // The slot comes back with a new generation: the old address stays dead.
  uint64_t vapps2 = 0, vdsp2 = 0;
  ASSERT_EQ(apps_mem_request_map64(25, 0, 0, 0, 8192, &vapps2, &vdsp2), 0);
  EXPECT_NE(vdsp2, vdsp);
  EXPECT_NE(xdsp_addref_mmap(a, 8192, 0), 0);
  remote_heap_reset();
  EXPECT_EQ(remote_heap_get_counts().live_areas, 0u);
}

}  // namespace
