// ZOR400A's touch-to-wake coordinate feed as the island path reads it from
// the simulated controller's MCU RAM: the decoding table (points, strokes,
// flips, swap) and the feeds it must refuse or cut without reading or
// writing past its buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../chip_rig.h"
#include "log_capture.h"
#include "zor_bringup.h"
#include "mmOSAL.h"
#include "zor_driver.h"
#include "zor_irq.h"
#include "zor_models.h"

namespace {

// Plants words in the simulated controller's RAM and status register, runs the driver's island and
// interrupt entries on them, and checks what lands in the context. For the feed, the decoder
// fetches an address and a byte size from two fixed RAM words, reads the feed they describe, and
// turns it into coordinates and stroke lengths in AUEInfo. The interrupt tests instead raise
// status bits and watch which frame buffer is read, which events stay pending and whether the scan
// stops. Each fixture owns the context behind pAfeCtx and has to attach its buffers before an
// entry is called.
constexpr uint16_t kFeedAt = 0x0D00;

struct FeedCase {
  const char* name;
  std::vector<uint16_t> feed;
  // The size is given apart from the words so that a row can claim more bytes than it supplies, or
  // an odd number of them.
  int size_bytes;  // -1: 2 x the words
  bool flip_x, flip_y, swap;
  std::vector<uint16_t> points;  // x, y pairs as decoded
  std::vector<uint16_t> strokes;
  // Expected copy of the feed's first word; it is recorded whether or not that header is accepted.
  uint32_t ttw_err;
  const char* log;  // a line that must be logged, or null
};

class Zor400aFeed : public ChipRig, public ::testing::WithParamInterface<FeedCase> {
 protected:
  void SetUp() override {
    ChipRig::SetUp();
    plug_sim(SimModel::ZOR400A);
    ASSERT_TRUE(zor_chip_select(0xB1));
    ASSERT_EQ(chip_timg, &zor400a_timg);
    ctx_ = sAfeContext{};
    ctx_.AUEInfo.feedCoOrd = feed_;
    ctx_.AUEInfo.CoOrdForAUE = coords_;
    pAfeCtx = &ctx_;
    // The line counts set the span for flipping, at 128 units per line: 22 x 128 = 2816 and 30 x
    // 128 = 3840. A flipped 200 thus becomes 2616 in x, and a flipped 100 becomes 3740 in y.
    zor400a_timg.config.tx_count = 30;
    zor400a_timg.config.rx_count = 22;
  }
  void TearDown() override {
    pAfeCtx = nullptr;
    ChipRig::TearDown();
  }

  // The address goes to 0x0BF8 and the length, in bytes rather than words, to 0x0BF9.
  void put_feed(const std::vector<uint16_t>& words, uint16_t size_bytes) {
    for (size_t i = 0; i < words.size(); ++i) sim_->poke(static_cast<uint16_t>(kFeedAt + i), words[i]);
    sim_->poke(0x0BF8, kFeedAt);
    sim_->poke(0x0BF9, size_bytes);
  }

  sAfeContext ctx_{};
  // Guard words around the driver's buffers show any write past them.
  uint16_t feed_[602 + 8] = {};
  uint16_t coords_[600 + 8] = {};
};

TEST_P(Zor400aFeed, DecodesOrRefusesTheFeed) {
  const FeedCase& c = GetParam();
  // Filling both buffers with a pattern lets the guard loops at the end tell a stray write from an
  // untouched word.
  for (uint16_t& w : feed_) w = 0xA5A5;
  for (uint16_t& w : coords_) w = 0xA5A5;
  ctx_.AUEInfo.sensorFlipX = c.flip_x;
  ctx_.AUEInfo.sensorFlipY = c.flip_y;
  ctx_.AUEInfo.coordSwapXY = c.swap;
  // A stale count that every row must see replaced, even those that decode nothing.
  ctx_.AUEInfo.NoOfStrokes = 99;
  put_feed(c.feed, static_cast<uint16_t>(c.size_bytes < 0 ? 2 * c.feed.size() : c.size_bytes));
  LogCapture log;
  EXPECT_EQ(zor400a_GetCoOrds_timg(), 0);
  const AUE_Info& a = ctx_.AUEInfo;
  // On return the field holds the decoded size, not the size that was read: two points are four
  // entries, so 8 bytes.
  EXPECT_EQ(a.FEED_SIZE, 2 * c.points.size()) << "bytes of decoded coordinates";
  EXPECT_EQ(a.NoOfStrokes, c.strokes.size());
  // All thirty slots are checked, so lengths left beyond the last stroke would show up as well.
  for (size_t k = 0; k < 30; ++k) {
    EXPECT_EQ(a.StrokeLength[k], k < c.strokes.size() ? c.strokes[k] : 0) << "stroke " << k;
  }
  for (size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(coords_[i], c.points[i]) << "entry " << i;
  EXPECT_EQ(a.TTWerr, c.ttw_err);
  for (size_t i = 600; i < 608; ++i) EXPECT_EQ(coords_[i], 0xA5A5) << "written past the coordinates";
  for (size_t i = 602; i < 610; ++i) EXPECT_EQ(feed_[i], 0xA5A5) << "read past the feed buffer";
  if (c.log != nullptr) {
    EXPECT_TRUE(log.contains(c.log)) << log.dump();
  }
}

std::vector<uint16_t> full_feed() {
  // Header and points make 1202 bytes, one word below the limit of 1204, so this is accepted at
  // its true size and cut only when a row claims 2000.
  std::vector<uint16_t> f{0xF001};
  for (uint16_t p = 0; p < 300; ++p) {
    f.push_back(static_cast<uint16_t>(p));
    f.push_back(static_cast<uint16_t>(1000 + p));
  }
  return f;  // 601 words, 300 points, no end word
}

std::vector<uint16_t> full_points() {
  std::vector<uint16_t> pts;
  for (uint16_t p = 0; p < 300; ++p) {
    // The decoder puts the second word of each pair first unless the axes are swapped, hence the
    // reversed order compared with the feed.
    pts.push_back(static_cast<uint16_t>(1000 + p));
    pts.push_back(p);
  }
  return pts;
}

std::vector<uint16_t> many_stroke_ends() {
  std::vector<uint16_t> f{0xF001, 10, 20};
  // One point followed by 40 stroke ends and the closing word makes 41 ends for 30 slots. The
  // first stroke has length 1; the rest are empty but still take up a slot.
  for (uint16_t k = 0; k < 40; ++k) f.push_back(static_cast<uint16_t>(0x8000 + k));
  f.push_back(0xC001);
  return f;
}

// In the separator row, 0x8005 closes a stroke of two points without giving a point itself, and
// 0xC001 closes the second stroke after one more, so the lengths are 2 and 1. A feed without an
// end word still yields its points but counts no stroke.
const FeedCase kCases[] = {
    {"TwoPointsOneStroke",
     {0xF001, 100, 200, 110, 210, 0xC001},
     12,
     false,
     false,
     false,
     {200, 100, 210, 110},
     {2},
     0xF001,
     nullptr},
    {"SwappedAxes",
     {0xF001, 100, 200, 110, 210, 0xC001},
     12,
     false,
     false,
     true,
     {100, 200, 110, 210},
     {2},
     0xF001,
     nullptr},
    {"FlippedX",
     {0xF001, 100, 200, 110, 210, 0xC001},
     12,
     true,
     false,
     false,
     {2616, 100, 2606, 110},
     {2},
     0xF001,
     nullptr},
    {"FlippedY", {0xF001, 100, 200, 0xC001}, -1, false, true, false, {200, 3740}, {1}, 0xF001, nullptr},
    {"SeparatorStartsTheNextStroke",
     {0xF001, 1, 2, 3, 4, 0x8005, 5, 6, 0xC001},
     -1,
     false,
     false,
     false,
     {2, 1, 4, 3, 6, 5},
     {2, 1},
     0xF001,
     nullptr},
    {"FullFeedOf300Points", full_feed(), -1, false, false, false, full_points(), {}, 0xF001, nullptr},
    {"OversizedFeedIsCutAndDropped",
     full_feed(),
     2000,
     false,
     false,
     false,
     {},
     {},
     0xF001,
     "FEED_SIZE Exceeds Limit (1204)"},
    {"OddSizeIsAMismatch", {0xF001, 100, 200}, 3, false, false, false, {}, {}, 0xF001, "Header Mismatch (f001)"},
    {"WrongHeaderStopsDecoding",
     {0xF00F, 100, 200, 0xC001},
     -1,
     false,
     false,
     false,
     {},
     {},
     0xF00F,
     "Header Mismatch (f00f)"},
    {"StrokeEndsBeyondThirtyAreDropped",
     many_stroke_ends(),
     -1,
     false,
     false,
     false,
     {20, 10},
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     0xF001,
     nullptr},
    {"APointCutByTheFeedsEndIsDropped",
     {0xF001, 100, 200, 300},
     -1,
     false,
     false,
     false,
     {200, 100},
     {},
     0xF001,
     nullptr},
    {"EmptyFeed", {}, 0, false, false, false, {}, {}, 0, "Header Mismatch (0)"},
};

INSTANTIATE_TEST_SUITE_P(Table, Zor400aFeed, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

class Zor400aIsland : public ChipRig {
 protected:
  void SetUp() override {
    ChipRig::SetUp();
    plug_sim(SimModel::ZOR400A);
    ASSERT_TRUE(zor_chip_select(0xB1));
    ctx_ = sAfeContext{};
    pAfeCtx = &ctx_;
  }
  void TearDown() override {
    pAfeCtx = nullptr;
    ChipRig::TearDown();
  }
  sAfeContext ctx_{};
};

TEST_F(Zor400aIsland, AFailedFeedReadLeavesNothingDecoded) {
  uint16_t feed[602] = {}, coords[600] = {};
  ctx_.AUEInfo.feedCoOrd = feed;
  ctx_.AUEInfo.CoOrdForAUE = coords;
  // A leftover count from an earlier feed, which the failed read must clear.
  ctx_.AUEInfo.NoOfStrokes = 3;
  sim_->poke(0x0BF8, kFeedAt);
  sim_->poke(0x0BF9, 12);
  // The address and size words can still be read; only the fetch of the feed itself fails.
  sim_->fail_address(kFeedAt);
  EXPECT_NE(zor400a_GetCoOrds_timg(), 0);
  EXPECT_EQ(ctx_.AUEInfo.NoOfStrokes, 0);
  EXPECT_EQ(ctx_.AUEInfo.FEED_SIZE, 0);
}

// The interrupt paths (island and big image) on ZOR400A's interrupt map,
// their frame read into buffers of the context.
class Zor400aIslandIrq : public Zor400aIsland {
 protected:
  static constexpr uint16_t kBufferA = 0x0000, kBufferB = 0x03BA, kBaseline = 0x0774, kWords = 8;
  static constexpr uint16_t kReadyA = 0x0010, kReadyB = 0x0020, kLastA = 0x0008, kThreshold = 0x0040;
  void SetUp() override {
    Zor400aIsland::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it has to be checked
    // here before the simulator is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(MM_CriticalSection_Create(&ctx_.mutex_data), 0);
    ASSERT_EQ(MM_CriticalSection_Create(&ctx_.mutex_command), 0);
    irq_param& p = ctx_.irq_param;
    // Buffer A, buffer B, baseline and length in words, laid out as the controller's frame
    // registers are after a bring-up.
    p.data = {kBufferA, kBufferB, kBaseline, kWords};
    p.status = {0x6001, kReadyA, kReadyB, kLastA, 0x0004, kThreshold, 0x0200, 0x8000, 0x0000, 0xFFFF, 0x7D80};
    p.command = {0x6016, 0x0000, 0x009F, 15000};
    p.mcu_status = {0x600A, 0xF1FA, 0xCAFE};
    ctx_.frame.data = frame_;
    ctx_.frame.baseline = baseline_;
    // The size is in bytes: 8 words are 16.
    ctx_.frame_size = sizeof frame_;
    sim_->poke(0x6001, 0);  // the power-on reset report served
    for (uint16_t i = 0; i < kWords; ++i) {
      // Each area gets its own value, so a single word of the frame shows which buffer was read.
      sim_->poke(static_cast<uint16_t>(kBufferA + i), 111);
      sim_->poke(static_cast<uint16_t>(kBufferB + i), 222);
      sim_->poke(static_cast<uint16_t>(kBaseline + i), 333);
    }
  }
  void TearDown() override {
    (void)MM_CriticalSection_Release(ctx_.mutex_data);
    (void)MM_CriticalSection_Release(ctx_.mutex_command);
    Zor400aIsland::TearDown();
  }
  int16_t frame_[kWords] = {};
  int16_t baseline_[kWords] = {};
};

TEST_F(Zor400aIslandIrq, AThresholdReportReadsTheNewestBufferAndTheBaseline) {
  // Both buffers ready, A written last.
  sim_->raise_status(kReadyA | kReadyB | kLastA | kThreshold);
  // The last-written bit decides between two ready buffers: it is set, so A is the newest.
  ASSERT_EQ(zor_irq_handler_timg(&ctx_, 0), 0);
  EXPECT_EQ(frame_[0], 111) << "the newest frame";
  EXPECT_EQ(frame_[kWords - 1], 111);
  EXPECT_EQ(baseline_[0], 333);
  EXPECT_EQ(sim_->peek(0x6016), 0) << "the scan is stopped";
  EXPECT_NE(ctx_.spi_event_code & ZOR_EVENT_FRAME_READY, 0);
}

TEST_F(Zor400aIslandIrq, AFrameReadyLeavesNoTouchToWakeEventBehind) {
  // Both events are pending beforehand, which shows that a frame cancels only the touch-to-wake
  // report and leaves the reset in place.
  ctx_.spi_event_code = ZOR_EVENT_TTW | ZOR_EVENT_RESET;
  sim_->raise_status(kReadyB);
  ASSERT_EQ(zor_irq_handler_timg(&ctx_, 0), 0);
  EXPECT_EQ(frame_[0], 222);
  EXPECT_EQ(ctx_.spi_event_code, ZOR_EVENT_FRAME_READY | ZOR_EVENT_RESET) << "the reset is kept, the report is not";
}

TEST_F(Zor400aIslandIrq, TheBigImagePathReadsTheOlderOfTwoReadyFramesFirst) {
  ASSERT_EQ(chip, &zor400a);
  // Both buffers ready, A written last: B is the older frame.
  sim_->raise_status(kReadyA | kReadyB | kLastA);
  // One call serves one frame. Unlike the island path, which takes the newest, this one starts
  // with B and leaves A for the next call, so both frames are delivered in order.
  ASSERT_EQ(zor_irq_handler(&ctx_, 0), 0);
  EXPECT_EQ(frame_[0], 222) << "the older frame first";
  const uint32_t first = ctx_.frame_id;
  ASSERT_EQ(zor_irq_handler(&ctx_, 0), 0);
  EXPECT_EQ(frame_[0], 111) << "then the newer";
  EXPECT_EQ(ctx_.frame_id, first + 1);
  EXPECT_EQ(sim_->status() & (kReadyA | kReadyB), 0) << "both served";
}

TEST_F(Zor400aIsland, StatusWordsMapToReportTypesAndTheOthersAreRefused) {
  struct Case {
    uint16_t word;
    int result;
    uint16_t type;
  };
  // 0xDEED is refused here although zor400a_parse_talostat accepts it as type 512. The 7 in the
  // refused rows is the starting value, which must survive.
  const Case cases[] = {{0xCAFE, 0, 32}, {0xFEED, 0, 64}, {0xF1FA, 0, 256}, {0xDEED, -1, 7}, {0x0000, -1, 7}};
  for (const Case& c : cases) {
    uint16_t type = 7;
    EXPECT_EQ(zor400a_parse_talostat_timg(&type, c.word), c.result) << std::hex << c.word;
    EXPECT_EQ(type, c.type) << std::hex << c.word;
  }
  EXPECT_EQ(zor400a_parse_talostat_timg(nullptr, 0xCAFE), -1);
}

TEST_F(Zor400aIsland, AStopLeavesAPendingResetAndMcuReportToTheInterruptPath) {
  zor400a.scan.stop_scan_timeout = 10;
  sim_->poke(0x6016, 0x009F);
  // Raises 0x8214. The stop may clear only the two frame-related bits, 0x0014, because clearing
  // the other two would lose a reset and an MCU report nobody had handled yet.
  sim_->raise_status(0x8000 | 0x0200 | 0x0010 | 0x0004);
  ASSERT_EQ(zor400a.scan.stop_scan(), 0);
  EXPECT_EQ(sim_->peek(0x6016), 0) << "scan stopped";
  EXPECT_EQ(sim_->status(), 0x8000 | 0x0200) << "frame bits cleared, reset and MCU report kept";
  // The line stays asserted because two status bits are still set, so the interrupt path will run
  // and serve them.
  EXPECT_TRUE(sim_->irq_asserted());
}

}  // namespace
