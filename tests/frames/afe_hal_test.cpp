// The AFE abstraction's admission and argument checks on the running engine.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "afe_hal.h"
#include "sim_rig.h"
#include "zeb_impl.h"
#include "zor_driver.h"

namespace {

// Calls the afe_hal functions on an engine that runs against a simulated controller and checks
// which calls each state admits, which arguments are refused and how much is copied into the
// caller's buffers. Tests that write driver fields or exchange callbacks stop the engine first,
// because its own threads use the same data. The last test puts keep_and_forward in front of the
// framework's frame callback, which collects frame records in g_records under g_map_lock for the
// test to examine.
TEST(AfeHal, RunningRefusesASecondOpenAndAClose) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  EXPECT_EQ(afe_hal_open(), AFE_HAL_ESTATE);
  EXPECT_EQ(afe_hal_close(), AFE_HAL_ESTATE) << "close is for a stopped AFE";
  EXPECT_EQ(afe_hal_init(), AFE_HAL_ESTATE) << "already initialised";
  EXPECT_TRUE(rig.wait_frames(3)) << "nothing changed";
  EXPECT_TRUE(rig.down());
}

// Setting a parameter stages it and afe_hal_update_params applies it. The read between them shows
// that the refused values left a usable interval in place.
TEST(AfeHal, AZeroReportIntervalIsRefusedAndAUsableOneStaged) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  EXPECT_EQ(afe_hal_set_param(REPORT_INTERVAL, 0), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_set_param(SCAN_INTERVAL, -5), AFE_HAL_EINVAL);
  // Valid indices end at AFE_HAL_MAX_OP_PTS - 1, so the count itself is the first one refused.
  EXPECT_EQ(afe_hal_set_param(OP_PT_IDX, AFE_HAL_MAX_OP_PTS), AFE_HAL_EINVAL);
  int v = 0;
  ASSERT_EQ(afe_hal_get_param(REPORT_INTERVAL, &v), AFE_HAL_OK);
  EXPECT_GT(v, 0);
  EXPECT_EQ(afe_hal_set_param(REPORT_INTERVAL, 16666), AFE_HAL_OK);
  EXPECT_EQ(afe_hal_update_params(), AFE_HAL_OK);
  ASSERT_EQ(afe_hal_get_param(REPORT_INTERVAL, &v), AFE_HAL_OK);
  EXPECT_EQ(v, 16666);
  EXPECT_TRUE(rig.down());
}

TEST(AfeHal, TheTouchToWakeTypeIsConsumedByItsRead) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_NE(pAfeCtx, nullptr);
  // Stopped: the interrupt path, which writes the word, is parked.
  ASSERT_TRUE(rig.stop());
  // The field is a plain uint16_t, so atomic_ref supplies the atomic store.
  std::atomic_ref<uint16_t>(pAfeCtx->AUEInfo.AUEDataType).store(AFE_HAL_TTW_DOUBLE_TAP);
  uint16_t type = 0;
  afe_hal_get_ttwdatatype(&type);
  EXPECT_EQ(type, AFE_HAL_TTW_DOUBLE_TAP);
  // The first read also cleared the word, so one wake-up is reported once and the second read
  // gives 0.
  afe_hal_get_ttwdatatype(&type);
  EXPECT_EQ(type, 0);
  EXPECT_TRUE(rig.down());
}

TEST(AfeHal, RegisterReadsReachTheController) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  uint16_t id = 0;
  ASSERT_EQ(afe_hal_chip_read(&id, 0x6000, 1), AFE_HAL_OK);
  EXPECT_EQ(id, 0xB1);
  // The last word of the address space reads; a range running past it does not.
  uint16_t words[8] = {};
  EXPECT_EQ(afe_hal_chip_read(words, 0x7FFF, 1), AFE_HAL_OK);
  // Eight words from 0x7FFE would end at 0x8005, past the last address 0x7FFF. The whole range is
  // refused rather than cut short.
  EXPECT_EQ(afe_hal_chip_read(words, 0x7FFE, 8), AFE_HAL_EINVAL);
  EXPECT_EQ(afe_hal_chip_write(words, 0x7FFE, 8), AFE_HAL_EINVAL);
  EXPECT_TRUE(rig.down());
  EXPECT_EQ(afe_hal_chip_read(&id, 0x6000, 1), AFE_HAL_ESTATE) << "closed: no controller";
}

}  // namespace

namespace {

TEST(AfeHal, TouchToWakeDataCopiesStayWithinTheCallersRoomAndTheFeed) {
  SimRig rig;
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.stop());  // the interrupt path, which writes the feed, is parked
  AUE_Info& a = pAfeCtx->AUEInfo;
  MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  // Each value equals its index, so a shifted copy shows at once. The 600 values reach beyond the
  // feed size set below, which makes copying too much visible.
  for (uint16_t i = 0; i < 600; ++i) a.CoOrdForAUE[i] = i;
  for (uint16_t k = 0; k < 30; ++k) a.StrokeLength[k] = static_cast<uint16_t>(k + 1);
  a.FEED_SIZE = 400;
  a.NoOfStrokes = 3;
  a.TTWerr = 0xF001;
  MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  struct Case {
    size_t room_bytes, stroke_room_bytes, copied_values, copied_strokes;
  };
  // FEED_SIZE counts bytes, so 400 means 200 values. Room for 100 bytes takes 50 values, and room
  // for 1200 still gets just the 200 of the feed. The stroke lengths are bounded by their table of
  // 30 entries, not by the three strokes reported: 120 bytes would hold 60 but get 30, and 10
  // bytes get 5.
  const Case cases[] = {{100, 120, 50, 30}, {1200, 60, 200, 30}, {0, 10, 0, 5}};
  for (const Case& c : cases) {
    // Four marked words follow the stated room and must keep their pattern. They also give data()
    // real storage to point at when the room is 0.
    std::vector<uint16_t> coords(c.room_bytes / 2 + 4, 0xA5A5), strokes(c.stroke_room_bytes / 2 + 4, 0xA5A5);
    uint16_t n = 0;
    uint32_t err = 0;
    ASSERT_EQ(afe_hal_getdataforaue(coords.data(), c.room_bytes, strokes.data(), c.stroke_room_bytes, &n, &err),
              AFE_HAL_OK);
    for (size_t i = 0; i < coords.size(); ++i) {
      EXPECT_EQ(coords[i], i < c.copied_values ? i : 0xA5A5) << "room " << c.room_bytes << ", value " << i;
    }
    for (size_t k = 0; k < strokes.size(); ++k) {
      EXPECT_EQ(strokes[k], k < c.copied_strokes ? k + 1 : 0xA5A5) << "room " << c.stroke_room_bytes << ", " << k;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(err, 0xF001u);
  }
  EXPECT_TRUE(rig.down());
}

}  // namespace

namespace {

// The framework's frame callback with each record's region map kept on the way.
std::mutex g_map_lock;
// Appended on the receiver's side while the test reads, so g_map_lock must be held for each
// access.
std::vector<afe_hal_frame_data> g_records;

// Keeps copies of frame records and passes each call on unchanged with the framework's return
// value, so the engine runs as usual. Null records and other data types are forwarded without
// being kept.
int keep_and_forward(afe_hal_frame_data* record, void* handle) {
  if (record != nullptr && record->type_of_afe_data == AFE_HAL_FRAME_DATA) {
    std::lock_guard<std::mutex> l(g_map_lock);
    g_records.push_back(*record);
  }
  return ZebThread_AFE_data_to_ZEB(record, handle);
}

TEST(AfeHal, TheRegionMapPlacesEachPartOfAFrameAfterTheOneBefore) {
  SimRig rig(SimModel::ZOR401A, "touchsim_zor401a.toml");
  ASSERT_TRUE(rig.up());
  ASSERT_TRUE(rig.stop());  // the receiver is parked while the callbacks change
  // Only the first callback differs from the framework's own; the buffer queue functions have to
  // stay, since the engine still draws its frame buffers from them.
  afe_hal_cb_interface cb = {keep_and_forward,
                             ZebAFE_GetMMapBufferFromQueue,
                             ZebAFE_ReturnMMapBufferToQueue,
                             ZebAFE_GetHALFrameDataBufferFromQueue,
                             ZebAFE_ReturnHALFrameDataBufferToQueue,
                             ZebThread_AFE_data_to_ZEB_timg,
                             nullptr};
  afe_hal_register_cb(&cb, rig.h);
  {
    std::lock_guard<std::mutex> l(g_map_lock);
    g_records.clear();
  }
  ASSERT_TRUE(rig.start());
  ASSERT_TRUE(rig.wait_frames(3));
  // One record is copied out under the lock, because the receiver keeps appending and may move the
  // vector's storage during the checks.
  afe_hal_frame_data r{};
  {
    std::lock_guard<std::mutex> l(g_map_lock);
    ASSERT_FALSE(g_records.empty());
    r = g_records.back();
  }
  // The record's TX count takes in the background rows.
  const int R = r.numRx, B = r.numBkgndScan, T = r.numTx - B;
  ASSERT_EQ(r.bUseOffset, 1);
  // With no self-capacitance rows the sizes would be 0 and the offset checks would hardly tell the
  // parts apart.
  ASSERT_GT(r.numSelfRxScan, 0) << "the panel scans self-capacitance RX and TX rows";
  ASSERT_GT(r.numSelfTxScan, 0);
  const AfeOffsetSizeType& primary = r.dataOffsetSize.Region2D.PrimaryCapWithBackgroundNoise;
  const AfeOffsetSizeType& self_rx = r.dataOffsetSize.Region2D.ConcurrentSelfCapRx;
  const AfeOffsetSizeType& self_tx = r.dataOffsetSize.Region2D.ConcurrentSelfCapTx;
  // Sizes are in bytes, two per value. The primary part holds R values for each of the T panel
  // rows and B background rows. A self-capacitance RX row has R values, a TX row only T, without
  // the background rows.
  EXPECT_EQ(primary.offset, 0);
  EXPECT_EQ(primary.size, 2 * R * (T + B));
  EXPECT_EQ(self_rx.offset, primary.offset + primary.size);
  EXPECT_EQ(self_rx.size, 2 * r.numSelfRxScan * R);
  EXPECT_EQ(self_tx.offset, self_rx.offset + self_rx.size);
  EXPECT_EQ(self_tx.size, 2 * r.numSelfTxScan * T);
  EXPECT_TRUE(rig.down());
}

}  // namespace
