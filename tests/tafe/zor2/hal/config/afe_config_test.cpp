// The four AFE configuration blocks through afe_hal_set_config: a minimal
// configuration packet split by the engine's parser into its sub-packets
// fills the records, and a table of packets that are refused or clamped.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "afe_config_tables.h"
#include "afe_hal.h"
#include "configParser.h"
#include "log_capture.h"
#include "packet_builder.h"

namespace {

// Array elements carry key 0, so only their order decides where each one lands: u8s({3, 7}) under
// 0x50004 ends with 7 in button.rx_mapping[1].
EntryList u8s(std::initializer_list<uint8_t> v) {
  EntryList e;
  for (uint8_t x : v) e.u8(0, x);
  return e;
}
// The 16-bit counterpart, used for the gain arrays: u16s({4, 5}) under 0x30400 puts 5 in
// op_modes[0].mc.gain[1].
EntryList u16s(std::initializer_list<uint16_t> v) {
  EntryList e;
  for (uint16_t x : v) e.u16(0, x);
  return e;
}

// Pin entries have to sit inside the map of their own pin: 0x10000 gives the interrupt pin its
// number only within 0xA0000, and the pad settings sit one map deeper. A later row of the table
// shows what a pin number at the top level does instead. Two supplies are listed, which leaves the
// third slot of the record to prove that absent elements stay empty.
EntryList platform_minimal() {
  return EntryList()
      .u32(0x0, 2)
      .u32(0x1, 1)
      .map(0xA0000, EntryList().u32(0x10000, 11).map(0x90000, EntryList().u8(0x21001, 1).u8(0x21003, 2).u8(0x21004, 8)))
      .map(0xA0001, EntryList().u32(0x10001, 12).map(0x91001, EntryList().u8(0x32002, 1)))
      .map(0xA0005, EntryList().u32(0x10005, 45))
      .u32(0x40000, 2)
      .u32(0x50005, 8000000)
      .u32(0x60000, 3)
      .array(0x71000, EntryList()
                          .map(0, EntryList().u8(0x71001, 1).str(0x71002, "vdd_touch"))
                          .map(0, EntryList().u8(0x71001, 2).str(0x71002, "vio")))
      .map(0xA0006, EntryList().map(0x96002, EntryList().u8(0x47001, 1).u8(0x47002, 1)));
}

// The line counts agree with the lengths of the maps, 16 and 10, and the button count of 2 agrees
// with the two entries in each button array. Arrays whose last or middle element is checked later
// have distinct values, so a wrong stride shows up as a wrong number.
EntryList sensor_minimal() {
  return EntryList()
      .u32(0x0, 1)
      .u32(0x1, 0)
      .u16(0x10004, 16)
      .u16(0x10005, 10)
      .array(0x10007, u8s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}))
      .array(0x10008, u8s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}))
      .u16(0x1000b, 3)
      .u16(0x50000, 2)
      .array(0x50003, u8s({16, 16}))
      .array(0x50004, u8s({3, 7}))
      .u16(0x30000, 1000)
      .array(0x30103, u16s({1, 2, 3}))
      .array(0x40016, EntryList().f32(0, 1.5f).f32(0, -2.0f));
}

// The first operating mode mixes unsigned, signed and array entries, while the second sets its
// frequency alone. Together they show that entries inside an element are placed relative to that
// element, as 0x30108 gives 1000 in mode 0 and 2000 in mode 1.
EntryList tsc_minimal() {
  EntryList op0 = EntryList()
                      .u16(0x31000, 0)
                      .u16(0x30108, 1000)
                      .u16(0x30109, 16)
                      .array(0x30400, u16s({4, 5}))
                      .i16(0x30701, -20)
                      .array(0x40802, EntryList().i16(0, -100).i16(0, 100))
                      .u8(0x4086d + 5, 3);  // sc.tx_b.coarse (0x40872)
  // The class count under 0x11001 must be covered by the classes that follow in 0x11002: here it
  // is 1 with one class. The table below has a packet that claims 2 and lists none, and that one
  // is refused.
  return EntryList()
      .u32(0x0, 2)
      .u32(0x1, 0)
      .u16(0x10000, 2)
      .array(
          0x11000,
          EntryList().map(
              0,
              EntryList()
                  .u16(0x11001, 1)
                  .array(
                      0x11002,
                      EntryList().map(
                          0, EntryList().boolean(0x11006, 1).u16(0x11003, 8000).u16(0x11004, 120).u16(0x11005, 60)))))
      .u16(0x30101, 20)
      .u16(0x30102, 300)
      .u16(0x30106, 3)
      .array(0x100, EntryList().map(0, op0).map(0, EntryList().u16(0x30108, 2000)));
}

// The signed -5 is there for its bit pattern, which the first test reads back from an unsigned
// field.
EntryList pre_minimal() {
  return EntryList().u32(0x0, 1).u32(0x1, 0).u16(0x10000, 300).i16(0x30000, -5).u16(0x40000, 9);
}

// The configuration records are globals, so values would carry over from one test to the next.
// Clearing on both sides means a test starts from zeros and leaves none of its settings, such as a
// touch_platform pin number, for others.
class AfeConfig : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Zero is the baseline the checks depend on: a field that a packet omits, such as
  // op_modes[2].mc.frequency, is expected to read 0 afterwards.
  static void clear() {
    std::memset(&preClassifier_cfg, 0, sizeof preClassifier_cfg);
    std::memset(&touch_platform, 0, sizeof touch_platform);
    std::memset(&sensor_config, 0, sizeof sensor_config);
    std::memset(&tsc_config, 0, sizeof tsc_config);
  }
  // Hands one block's payload straight to the loader, without the packet header or the parser that
  // the first test goes through. The bytes are held in a local vector so that the pointer stays
  // valid for the whole call.
  static afe_hal_err set(uint32_t id, const EntryList& e) {
    std::vector<uint8_t> payload = e.data();
    return afe_hal_set_config(id, payload.data(), payload.size());
  }
};

// Takes the full route: four payloads are built into one packet, the parser splits it into a table
// of sub-packets, and each row's id selects the block its bytes fill. The values checked
// afterwards are the ones written in the minimal payload builders above, so a change there needs a
// matching change here.
TEST_F(AfeConfig, AMinimalPacketFillsTheFourBlocks) {
  std::vector<uint8_t> blob = PacketBuilder()
                                  .subPacket(AFE_CFG_ID_PLATFORM, platform_minimal())
                                  .subPacket(AFE_CFG_ID_PRECLASSIFIER, pre_minimal())
                                  .subPacket(AFE_CFG_ID_SENSOR, sensor_minimal())
                                  .subPacket(AFE_CFG_ID_TSC, tsc_minimal())
                                  .build();
  void* h = nullptr;
  // The parser steps and the row count are asserted because the loop below dereferences the rows.
  // The loads themselves use EXPECT, so one refused block does not hide the results of the others.
  ASSERT_EQ(ParserCreateInstance(&h, blob.data(), blob.size()), PARSER_STATUS_SUCCESS);
  parserConfigSubPktTableType* rows = nullptr;
  size_t n = 0;
  ASSERT_EQ(ParserGetSubPktTable(h, &rows, &n), PARSER_STATUS_SUCCESS);
  ASSERT_EQ(n, 4u);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(afe_hal_set_config(rows[i].id, rows[i].config, rows[i].size), AFE_HAL_OK);
  // The rows are used only while the instance exists. The checks from here on read the global
  // records and need nothing from the parser.
  ParserDestroyInstance(h);

  const TouchHwCfg& p = touch_platform;
  EXPECT_EQ(p.VersionMajor, 2u);
  EXPECT_EQ(p.VersionMinor, 1u);
  EXPECT_EQ(p.sIrqCfg.GpioNum, 11u);
  EXPECT_EQ(p.sIrqCfg.Active.Function, 1);
  EXPECT_EQ(p.sIrqCfg.Active.Pull, 2);
  EXPECT_EQ(p.sIrqCfg.Active.DriveStrength, 8);
  EXPECT_EQ(p.sResetCfg.GpioNum, 12u);
  EXPECT_EQ(p.sResetCfg.Suspend.Direction, 1);
  EXPECT_EQ(p.sTouchSpiCfg.sSpiClkCfg.GpioNum, 45u);
  EXPECT_EQ(p.IrqTrigger, 2u);
  EXPECT_EQ(p.sTouchSpiCfg.u32MaxSlaveFrequencyHz, 8000000u);
  EXPECT_EQ(p.sTouchSpiCfg.SpiDevice, 3u);
  EXPECT_EQ(p.sTouchPowerCfg[0].id, 1);
  EXPECT_STREQ(p.sTouchPowerCfg[0].name, "vdd_touch");
  EXPECT_STREQ(p.sTouchPowerCfg[1].name, "vio");
  // The packet lists two supplies, so the third slot must still have the empty name left by the
  // clearing.
  EXPECT_EQ(p.sTouchPowerCfg[2].name[0], '\0');
  // Only one bit-bang group is in the packet. Checking its neighbour as well catches a group
  // written at the wrong offset.
  EXPECT_EQ(p.sSpiSuspendBitBang.SpiCsBitBang.enable, 1);
  EXPECT_EQ(p.sSpiSuspendBitBang.SpiMosiBitBang.enable, 0);

  EXPECT_EQ(preClassifier_cfg.dt.tap_delay, 300);
  // -5 in 16 bits is 65536 - 5 = 65531, or 0xFFFB. The bits are copied unchanged into an unsigned
  // field, with no clamping to 0.
  EXPECT_EQ(preClassifier_cfg.hb.col_count_thd, 0xFFFB) << "the INT16 entry's 16 bits";
  EXPECT_EQ(preClassifier_cfg.algo.tracking_thd, 9);

  const sensor_t& s = sensor_config;
  EXPECT_EQ(s.info.tx_count, 16);
  EXPECT_EQ(s.info.rx_count, 10);
  EXPECT_EQ(s.info.tx_mapping[15], 15);
  EXPECT_EQ(s.info.rx_mapping[9], 9);
  EXPECT_EQ(s.info.bscan_pulses, 3);
  EXPECT_EQ(s.button.count, 2);
  EXPECT_EQ(s.button.rx_mapping[1], 7);
  EXPECT_EQ(s.op_mode.mc.frequency, 1000);
  EXPECT_EQ(s.op_mode.sc.rx.gain[2], 3);
  EXPECT_FLOAT_EQ(s.production_test.pixel_avg_image[1], -2.0f);

  const tsc_t& t = tsc_config;
  EXPECT_EQ(t.version.major, 2u);
  EXPECT_EQ(t.scan.active.mode, 2);
  EXPECT_EQ(t.scan.active.integration_mode[0].class_cnt, 1);
  EXPECT_EQ(t.scan.active.integration_mode[0].class_[0].idle_disabled, 1);
  EXPECT_EQ(t.scan.active.integration_mode[0].class_[0].max_integration_time_us, 8000);
  EXPECT_EQ(t.scan.active.integration_mode[0].class_[0].frame_rate, 120);
  EXPECT_EQ(t.scan.active.integration_mode[0].class_[0].idle_to_active_frame_rate, 60);
  EXPECT_EQ(t.mc.cdc, 20);
  EXPECT_EQ(t.mc.fsdc, 300);
  EXPECT_EQ(t.mc.pts.count, 3);
  EXPECT_EQ(t.op_modes[0].mc.frequency, 1000);
  EXPECT_EQ(t.op_modes[0].mc.cycle, 16);
  EXPECT_EQ(t.op_modes[0].mc.gain[1], 5);
  // Unlike the pre-classifier threshold above, this field is signed, so the negative value reads
  // back as -20.
  EXPECT_EQ(t.op_modes[0].mc.idle.pthd, -20);
  EXPECT_EQ(t.op_modes[0].sc.rx.calib_offset[1], 100);
  EXPECT_EQ(t.op_modes[0].sc.tx_b.coarse, 3);
  EXPECT_EQ(t.op_modes[1].mc.frequency, 2000);
  // The packet holds two operating modes; the third must be untouched by the array load.
  EXPECT_EQ(t.op_modes[2].mc.frequency, 0);
}

// Each mode gets its own frequency, from 250 for k = 0 to 1150 for k = 9, so a mode that is
// dropped, repeated or stored out of order fails at its index. The test shows that ten fit and
// says nothing about an eleventh.
TEST_F(AfeConfig, TenOperatingModesFit) {
  EntryList ops;
  for (uint16_t k = 0; k < 10; ++k) ops.map(0, EntryList().u16(0x30108, static_cast<uint16_t>(250 + 100 * k)));
  ASSERT_EQ(set(AFE_CFG_ID_TSC, EntryList().u32(0x0, 2).array(0x100, ops)), AFE_HAL_OK);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(tsc_config.op_modes[k].mc.frequency, 250 + 100 * k) << k;
}

// One row of the table. The payload is a function, so its entries are built when the test runs and
// not during static initialisation of the table. A null log, before or check skips that step.
struct Case {
  const char* name;
  uint32_t id;
  std::function<EntryList()> payload;
  afe_hal_err result;
  const char* log;                          // a line that must be logged, or null
  std::function<void()> before;             // state in force before the packet
  // Checks report by appending text, so a row can list several broken conditions at once; an
  // untouched string means success.
  std::function<void(std::string&)> check;  // appends what is wrong
};

class AfeConfigCases : public AfeConfig, public ::testing::WithParamInterface<Case> {};

// The fixture clears the records first, then the row sets its prior state, and only then is the
// packet loaded. That order lets a row tell a block left in force from one that was reset to zero.
TEST_P(AfeConfigCases, PacketsAreAcceptedClampedOrRefusedWhole) {
  const Case& c = GetParam();
  if (c.before) c.before();
  // Capture starts after the prior state is set and before the load, so the lines searched come
  // from the load.
  LogCapture log;
  EXPECT_EQ(set(c.id, c.payload()), c.result);
  if (c.log) {
    EXPECT_TRUE(log.contains(c.log)) << log.dump();
  }
  // Whatever the specific reason, a refusal must also log this general failure line.
  if (c.result != AFE_HAL_OK) {
    EXPECT_TRUE(log.contains("[TouchAFE] afe_hal_set_config() failed!"));
  }
  std::string wrong;
  if (c.check) c.check(wrong);
  EXPECT_EQ(wrong, "");
}

// Needs a std::string named w in scope, which is the parameter of each check. The condition's own
// text becomes the message, and the do/while wrapper makes the macro a single statement.
#define CHECK(cond)               \
  do {                            \
    if (!(cond)) w += #cond "; "; \
  } while (0)

// The row with a frequency entry outside its operating mode expects major version 65536002. The
// entry's offset is relative to a mode, so at the top level its 1000 lands in the upper half of
// the 32-bit version already holding 2: 1000 * 65536 + 2 = 65536002. The version check then
// refuses the packet.
const Case kCases[] = {
    {"TscCdcAndFsdcAreClamped", AFE_CFG_ID_TSC,
     [] { return EntryList().u32(0x0, 2).u16(0x30101, 300).u16(0x30102, 5000); }, AFE_HAL_OK, nullptr, nullptr,
     [](std::string& w) {
       // Values above the limit are held at it and do not wrap: 300 gives 255 and not 44, and 5000
       // gives 4095 and not 904.
       CHECK(tsc_config.mc.cdc == 255);
       CHECK(tsc_config.mc.fsdc == 4095);
     }},
    {"TscOfAnotherVersionLeavesTheBlockInForce", AFE_CFG_ID_TSC, [] { return EntryList().u32(0x0, 1).u16(0x30101, 9); },
     AFE_HAL_EINVAL, "TSC version mismatch! Expecting 2 got 1",
     [] {
       // The prior cdc of 7 differs both from the packet's 9 and from zero, so the check can tell
       // a kept block from an overwritten or a cleared one.
       tsc_config.version.major = 2;
       tsc_config.mc.cdc = 7;
     },
     [](std::string& w) {
       CHECK(tsc_config.mc.cdc == 7);
       CHECK(tsc_config.version.major == 2);
     }},
    {"TscWithAClassCountBeyondItsClassesIsRefused", AFE_CFG_ID_TSC,
     [] { return EntryList().u32(0x0, 2).array(0x11000, EntryList().map(0, EntryList().u16(0x11001, 2))); },
     AFE_HAL_EINVAL, "class_cnt 2 out of range", nullptr, [](std::string& w) { CHECK(tsc_config.version.major == 0); }},
    {"TscWithAnIntegrationModeBeyondTheTwoIsRefused", AFE_CFG_ID_TSC,
     [] { return EntryList().u32(0x0, 2).array(0x100, EntryList().map(0, EntryList().u16(0x31000, 2))); },
     AFE_HAL_EINVAL, "op_modes.integration_mode 2 out of range", nullptr, nullptr},
    {"TscOperatingModeEntriesOutsideTheirElementLandAtTheRecordsStart", AFE_CFG_ID_TSC,
     [] { return EntryList().u32(0x0, 2).u16(0x30108, 1000); }, AFE_HAL_EINVAL,
     "TSC version mismatch! Expecting 2 got 65536002", nullptr,
     [](std::string& w) { CHECK(tsc_config.op_modes[0].mc.frequency == 0); }},
    {"PlatformOfAnotherVersionLeavesTheWiringInForce", AFE_CFG_ID_PLATFORM,
     [] { return EntryList().u32(0x0, 3).u32(0x40000, 5); }, AFE_HAL_EINVAL,
     "Touch Platform version mismatch! Expecting 2 got 3",
     [] {
       // The refused packet carries trigger 5, so finding 1 afterwards proves that nothing from it
       // reached the record.
       touch_platform.VersionMajor = 2;
       touch_platform.IrqTrigger = 1;
     },
     [](std::string& w) {
       CHECK(touch_platform.IrqTrigger == 1);
       CHECK(touch_platform.VersionMajor == 2);
     }},
    {"PlatformPinEntriesOutsideTheirGroupMissTheirFields", AFE_CFG_ID_PLATFORM,
     [] { return EntryList().u32(0x0, 2).u32(0x10000, 2); }, AFE_HAL_OK, nullptr, nullptr,
     [](std::string& w) {
       // The stray pin number lands on the major version. It is 2, the same as the expected
       // version, so the packet is still accepted while the interrupt pin stays 0.
       CHECK(touch_platform.sIrqCfg.GpioNum == 0);
       CHECK(touch_platform.VersionMajor == 2);  // landed at the record's start
     }},
    {"PlatformIsReplacedWholeByEachPacket", AFE_CFG_ID_PLATFORM, [] { return EntryList().u32(0x0, 2); }, AFE_HAL_OK,
     nullptr, [] { touch_platform.IrqTrigger = 4; }, [](std::string& w) { CHECK(touch_platform.IrqTrigger == 0); }},
    {"SensorThatFailsToParseLeavesTheSensorInForce", AFE_CFG_ID_SENSOR,
     [] {
       // The loose bytes follow valid entries, one of which sets the TX count to 20. The count in
       // force must remain 12, so entries read before the failure may not show in the record.
       const uint8_t junk[] = {0x04, 0x00, 0x01};
       return EntryList().u32(0x0, 1).u16(0x10004, 20).bytes(junk);
     },
     AFE_HAL_EINVAL, nullptr, [] { sensor_config.info.tx_count = 12; },
     [](std::string& w) { CHECK(sensor_config.info.tx_count == 12); }},
    {"SensorWithoutAButtonCountHasNoButtons", AFE_CFG_ID_SENSOR, [] { return EntryList().u32(0x0, 1); }, AFE_HAL_OK,
     nullptr, [] { sensor_config.button.count = 3; }, [](std::string& w) { CHECK(sensor_config.button.count == 0); }},
    {"SensorWithMoreButtonsThanItsMapsIsRefused", AFE_CFG_ID_SENSOR, [] { return EntryList().u16(0x50000, 5); },
     AFE_HAL_EINVAL, "button.count out of range", nullptr, nullptr},
    {"SensorWithAKeyLineBeyondTheChipsLinesIsRefused", AFE_CFG_ID_SENSOR,
     [] { return EntryList().u16(0x50000, 1).array(0x50004, u8s({40})); }, AFE_HAL_EINVAL,
     "button.rx_mapping out of range", nullptr, [](std::string& w) { CHECK(sensor_config.button.count == 0); }},
    {"SensorWithAPanelLineBeyondTheChipsLinesIsRefused", AFE_CFG_ID_SENSOR,
     [] {
       // The bad line is the third element, after two valid ones, so checking only the start of
       // the map would not be enough.
       return EntryList().array(0x10007, u8s({0, 1, 70}));
     },
     AFE_HAL_EINVAL, "info.tx_mapping out of range", nullptr, nullptr},
    {"SensorWithAReportRateMapBeyondItsEntriesIsRefused", AFE_CFG_ID_SENSOR,
     [] {
       // Again the last element is the one out of range: 0 and 1 are acceptable here, 4 is not.
       return EntryList().array(0x10011, u8s({0, 1, 4}));
     },
     AFE_HAL_EINVAL, "info.ddic_trcrq_map out of range", nullptr, nullptr},
    {"SensorUnusedLinesAreAccepted", AFE_CFG_ID_SENSOR,
     [] {
       return EntryList().u16(0x50000, 1).array(0x50003, u8s({0xFF})).array(0x10008, u8s({31, 0xFF}));
     },
     AFE_HAL_OK, nullptr, nullptr, [](std::string& w) { CHECK(sensor_config.info.rx_mapping[1] == 0xFF); }},
    {"PreClassifierKeepsTheFieldsAPacketOmits", AFE_CFG_ID_PRECLASSIFIER, [] { return EntryList().u16(0x10000, 50); },
     AFE_HAL_OK, nullptr,
     [] {
       // This block is merged and not replaced: fields missing from the packet keep their values.
       // The platform and sensor rows above show the opposite, where omitted fields fall back to
       // 0.
       preClassifier_cfg.dt.lift_delay = 7;
       preClassifier_cfg.strk.gesture_timeout = 8;
     },
     [](std::string& w) {
       CHECK(preClassifier_cfg.dt.tap_delay == 50);
       CHECK(preClassifier_cfg.dt.lift_delay == 7);
       CHECK(preClassifier_cfg.strk.gesture_timeout == 8);
     }},
    {"PreClassifierThatFailsToParseChangesNothing", AFE_CFG_ID_PRECLASSIFIER,
     [] {
       // Both delays come before the loose bytes, yet neither 50 nor 60 may appear. Merging must
       // therefore not leave a half-applied packet behind.
       const uint8_t junk[] = {0x01, 0x00};
       return EntryList().u16(0x10000, 50).u16(0x10001, 60).bytes(junk);
     },
     AFE_HAL_EINVAL, nullptr, [] { preClassifier_cfg.dt.tap_delay = 7; },
     [](std::string& w) {
       CHECK(preClassifier_cfg.dt.tap_delay == 7);
       CHECK(preClassifier_cfg.dt.lift_delay == 0);
     }},
    {"AlgorithmSubPacketIsNotAnAfeBlock", 0xC100u, [] { return EntryList().u32(0x0, 1); }, AFE_HAL_EINVAL,
     "[TouchAFE] afe_hal_set_config() un-recognized type", nullptr, nullptr},
};
#undef CHECK

// The row's name becomes the test's suffix, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AfeConfigCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The size is a plausible 10, so the refusal has to come from the null pointer and not from an
// empty length.
TEST_F(AfeConfig, AMissingPayloadIsRefused) {
  for (uint32_t id : {AFE_CFG_ID_PRECLASSIFIER, AFE_CFG_ID_PLATFORM, AFE_CFG_ID_SENSOR, AFE_CFG_ID_TSC})
    EXPECT_EQ(afe_hal_set_config(id, nullptr, 10), AFE_HAL_EINVAL) << std::hex << id;
}

// Every row of a block's own record lies inside it.
template <size_t N>
void expect_rows_inside(const std::array<toolCfgEntryDefine_type, N>& rows, const std::array<cfgFieldName, N>& names,
                        size_t record) {
  // Rows and names are parallel arrays read by the same index, and the shared N makes tables of
  // different lengths fail to compile.
  for (size_t i = 0; i < N; ++i) {
    // Offsets of nested rows are relative to their enclosing group or element, so comparing them
    // with the size of the whole record would prove nothing.
    if (names[i].parentID != TOOL_CFG_PARENT_TOP) continue;
    const toolCfgEntryDefine_type& r = rows[i];
    // For an array, the number of elements comes from its maximum encoded size less 8, divided by
    // the maximum size of one element. With a max_size of 40 and an element_max_size of 8 that is
    // 4 elements, so 2-byte elements would span 8 bytes of the record.
    size_t extent = r.element_size;
    if (r.entry_type == TOOL_CFG_ENTRY_TYPE_ARRAY)
      extent = static_cast<size_t>(r.element_size) * ((r.max_size - 8) / r.element_max_size);
    // Equality is allowed, since a field may end exactly on the record's last byte.
    EXPECT_LE(r.value_offset + extent, record) << names[i].key;
  }
}

// Checks the tables alone, without loading a packet, so it needs no fixture. Each table must be
// paired with the record it fills, because the size passed here is the only bound used.
TEST(AfeConfigTables, TopLevelRowsLieInsideTheirRecords) {
  expect_rows_inside(preClassifier_config_entry_table, preClassifier_config_entry_names, sizeof(preClassifer));
  expect_rows_inside(platform_config_entry_table, platform_config_entry_names, sizeof(TouchHwCfg));
  expect_rows_inside(sensor_config_entry_table, sensor_config_entry_names, sizeof(sensor_t));
  expect_rows_inside(tsc_config_entry_table, tsc_config_entry_names, sizeof(tsc_t));
}

}  // namespace
