// Framework and metadata sub-packets: the two entry tables, their readers and
// the shared sensor geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kora_config.h"
#include "log_capture.h"
#include "packet_builder.h"
#include "zeb_config.h"

namespace {

// A framework payload written out by hand: 26 entries of 12 bytes, id (3
// bytes, low first), type, size 12, value.
const uint8_t kFrameworkPayload[] = {
    0x00, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // majorVersion 1
    0x01, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // minorVersion 1
    0x00, 0x01, 0x00, 0x02, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // nActiveIdleTime -1
    0x01, 0x01, 0x00, 0x02, 0x0C, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00,  // nIonHeapId 25
    0x02, 0x01, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // bMultipleFWCapability 1
    0x00, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  // nMipsSleepState 10
    0x01, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xA0, 0x86, 0x01, 0x00,  // nBwSleepState 100000
    0x02, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x20, 0x4E, 0x00, 0x00,  // nLatencySleepState 20000
    0x03, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,  // nMipsActiveState 40
    0x04, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xC0, 0xC6, 0x2D, 0x00,  // nBwActiveState 3000000
    0x05, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,  // nLatencyActiveState 1000
    0x06, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,  // nMipsIdleState 20
    0x07, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x40, 0x0D, 0x03, 0x00,  // nBwIdleState 200000
    0x08, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x10, 0x27, 0x00, 0x00,  // nLatencyIdleState 10000
    0x09, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // nMipsTtwState 5
    0x0A, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x50, 0xC3, 0x00, 0x00,  // nBwTtwState 50000
    0x0B, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x30, 0x75, 0x00, 0x00,  // nLatencyTtwState 30000
    0x10, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // bEnabletImageActive 0
    0x11, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // bEnabletImageIdle 1
    0x12, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // bEnabletImageSuspend 1
    0x13, 0x02, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // bEnabletImageTTW 0
    0x00, 0x04, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // bSensorAndRoiEnable 1
    0x01, 0x04, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,  // nSampFreq 1000
    0x02, 0x04, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00,  // nReportFreq 120
    0x03, 0x04, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // nSamplesPerReport 8
    0x04, 0x04, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,  // nAccelBufferSize 64
};

// A metadata payload: format 1.0, project 3.2.7 "ref-16x28".
const uint8_t kMetaPayload[] = {
    0x00, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // format major 1
    0x01, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // format minor 0
    0x06, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // project major 3
    0x07, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // project minor 2
    0x08, 0x00, 0x00, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // custom 4294967295
    0x09, 0x00, 0x00, 0x07, 0x11, 0x00, 0x00, 0x00, 'r',  'e',  'f',  '-',  // project, 9 characters
    '1',  '6',  'x',  '2',  '8',
};

TEST(ZebConfig, DecodesTheFrameworkPayloadByteForByte) {
  zebConfigParams cfg;
  std::memset(&cfg, 0xEE, sizeof cfg);
  std::vector<uint8_t> p(std::begin(kFrameworkPayload), std::end(kFrameworkPayload));
  LogCapture log;
  ASSERT_EQ(Zeb_SetConfig(p.data(), p.size(), &cfg), ZEB_S_SUCCESS) << log.dump();
  EXPECT_EQ(log.count_at_level(3), 0) << log.dump();

  EXPECT_EQ(cfg.sVersionInfo.majorVersion, 1u);
  EXPECT_EQ(cfg.sVersionInfo.minorVersion, 1u);
  EXPECT_EQ(cfg.sGeneralConfig.nActiveIdleTime, -1);
  EXPECT_EQ(cfg.sGeneralConfig.nIonHeapId, 25);
  EXPECT_EQ(cfg.sGeneralConfig.bMultipleFWCapability, 1u);
  const zebConfigPower& pw = cfg.sPowerConfig;
  const uint32_t power[] = {pw.nMipsSleepState,   pw.nBwSleepState,     pw.nLatencySleepState, pw.nMipsActiveState,
                            pw.nBwActiveState,    pw.nLatencyActiveState, pw.nMipsIdleState,   pw.nBwIdleState,
                            pw.nLatencyIdleState, pw.nMipsTtwState,     pw.nBwTtwState,        pw.nLatencyTtwState,
                            pw.bEnabletImageActive, pw.bEnabletImageIdle, pw.bEnabletImageSuspend,
                            pw.bEnabletImageTTW};
  const uint32_t expectPower[] = {10, 100000, 20000, 40, 3000000, 1000, 20, 200000, 10000, 5, 50000, 30000, 0, 1, 1, 0};
  for (size_t i = 0; i < std::size(power); ++i) EXPECT_EQ(power[i], expectPower[i]) << i;
  EXPECT_EQ(cfg.sSensorConfig.bSensorAndRoiEnable, 1u);
  EXPECT_EQ(cfg.sSensorConfig.nSampFreq, 1000u);
  EXPECT_EQ(cfg.sSensorConfig.nReportFreq, 120u);
  EXPECT_EQ(cfg.sSensorConfig.nSamplesPerReport, 8u);
  EXPECT_EQ(cfg.sSensorConfig.nAccelBufferSize, 64u);
}

TEST(ZebConfig, DecodesTheMetadataPayloadByteForByte) {
  metaConfigParams meta;
  std::memset(&meta, 0xEE, sizeof meta);
  std::vector<uint8_t> p(std::begin(kMetaPayload), std::end(kMetaPayload));
  LogCapture log;
  ASSERT_EQ(Meta_SetConfig(p.data(), p.size(), &meta), ZEB_S_SUCCESS) << log.dump();
  EXPECT_EQ(meta.sVersionInfo.majorVersion, 1u);
  EXPECT_EQ(meta.sVersionInfo.minorVersion, 0u);
  EXPECT_EQ(meta.sProjectInfo.majorVersion, 3u);
  EXPECT_EQ(meta.sProjectInfo.minorVersion, 2u);
  EXPECT_EQ(meta.sProjectInfo.customVersion, 4294967295u);
  EXPECT_STREQ(meta.sProjectInfo.project, "ref-16x28");
  for (size_t i = 9; i < META_PROJECT_NAME_SIZE; ++i) EXPECT_EQ(meta.sProjectInfo.project[i], 0) << i;
  EXPECT_TRUE(log.contains("Config Version: 3.2.4294967295"));
  EXPECT_TRUE(log.contains("Project Name: ref-16x28"));
}

TEST(ZebConfig, FrameworkVersionAndKeptValues) {
  zebConfigParams cfg{};
  LogCapture log;
  // A first payload sets the idle time; a later one without it keeps it.
  EntryList first;
  first.u32(0x000, 1).u32(0x001, 1).i32(0x100, 3000);
  ASSERT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(first.data().data()), first.size(), &cfg), ZEB_S_SUCCESS);
  EntryList second;
  second.u32(0x000, 1).u32(0x001, 1).u32(0x203, 30).i32(0x100, 5000);  // 5000 is above 4000: kept, logged
  ASSERT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(second.data().data()), second.size(), &cfg), ZEB_S_SUCCESS);
  EXPECT_EQ(cfg.sGeneralConfig.nActiveIdleTime, 5000);
  EXPECT_EQ(cfg.sPowerConfig.nMipsActiveState, 30u);
  EXPECT_TRUE(log.contains("\t\tOut of bounds\n"));

  EntryList third;
  third.u32(0x203, 7);
  ASSERT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(third.data().data()), third.size(), &cfg), ZEB_S_SUCCESS);
  EXPECT_EQ(cfg.sGeneralConfig.nActiveIdleTime, 5000);

  // Version 1.2: refused, and nothing of the payload reaches the record.
  EntryList v12;
  v12.u32(0x000, 1).u32(0x001, 2).u32(0x401, 77);
  log.clear();
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(v12.data().data()), v12.size(), &cfg), ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("Config version mismatch! Expected 1.1, got 1.2")) << log.dump();
  EXPECT_NE(cfg.sSensorConfig.nSampFreq, 77u);
  EXPECT_EQ(cfg.sVersionInfo.minorVersion, 1u);

  // A payload that breaks off after a good entry changes nothing either.
  EntryList cut;
  cut.u32(0x000, 1).u32(0x001, 1).u32(0x401, 55).sized(0x100, TOOL_CFG_ENTRY_TYPE_INT32, 12, std::vector<uint8_t>{1, 2});
  const zebConfigParams before = cfg;
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(cut.data().data()), cut.size(), &cfg), ZEB_S_EFAIL);
  EXPECT_EQ(std::memcmp(&before, &cfg, sizeof(cfg)), 0);

  // A malformed payload fails without a message of Zeb_SetConfig's own.
  EntryList bad;
  bad.sized(0x100, TOOL_CFG_ENTRY_TYPE_INT32, 4, {}).u32(0x000, 1);
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(bad.data().data()), bad.size(), &cfg), ZEB_S_EFAIL);
  EXPECT_EQ(Zeb_SetConfig(nullptr, 12, &cfg), ZEB_S_EFAIL);
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(first.data().data()), first.size(), nullptr), ZEB_S_EFAIL);
}

TEST(ZebConfig, MetadataIsClearedFirstAndBoundsItsName) {
  metaConfigParams meta{};
  std::strcpy(meta.sProjectInfo.project, "old");
  meta.sProjectInfo.customVersion = 9;
  LogCapture log;
  EntryList noName;
  noName.u32(0x6, 1);
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(noName.data().data()), noName.size(), &meta), ZEB_S_SUCCESS);
  EXPECT_EQ(meta.sProjectInfo.project[0], '\0');
  EXPECT_EQ(meta.sProjectInfo.customVersion, 0u);
  EXPECT_FALSE(log.contains("Project Name"));

  // 96 characters fill the field: 95 survive with the terminator; 97 are
  // more than the row allows and the entry is skipped.
  EntryList full;
  full.str(0x9, std::string(96, 'p'));
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(full.data().data()), full.size(), &meta), ZEB_S_SUCCESS);
  EXPECT_EQ(std::string(meta.sProjectInfo.project), std::string(95, 'p'));
  EntryList tooLong;
  tooLong.str(0x9, std::string(97, 'q'));
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(tooLong.data().data()), tooLong.size(), &meta), ZEB_S_SUCCESS);
  EXPECT_EQ(meta.sProjectInfo.project[0], '\0');

  // A parse failure is returned as the parser's status.
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(full.data().data()), full.size(), &meta), ZEB_S_SUCCESS);
  log.clear();
  EntryList truncated;
  truncated.sized(0x6, TOOL_CFG_ENTRY_TYPE_UINT32, 12, std::vector<uint8_t>{1, 2});
  EXPECT_EQ(static_cast<int>(Meta_SetConfig(const_cast<uint8_t*>(truncated.data().data()), truncated.size(), &meta)),
            PARSER_STATUS_BADINPUT);
  EXPECT_TRUE(log.contains("Meta_SetConfig: Failed to parse metadata configuration!"));
  EXPECT_EQ(std::string(meta.sProjectInfo.project), std::string(95, 'p')) << "a refused payload keeps the record it had";
  EXPECT_EQ(static_cast<int>(Meta_SetConfig(nullptr, 0, &meta)), PARSER_STATUS_BADINPUT);
  EXPECT_EQ(Meta_SetConfig(const_cast<uint8_t*>(full.data().data()), full.size(), nullptr), ZEB_S_EBADPARAM);
}

// Stand-ins for the framework's handle and context: the functions reach
// only these members.
struct FakeCtx {
  kora_config_type mConfigParams;
  zeb_shared_config mSharedConfig;
};
struct FakeZeb {
  FakeCtx* pBImgCtxt;
};

TEST(ZebConfig, SharedGeometryIsACopyOfThePanelBlock) {
  auto ctx = std::make_unique<FakeCtx>();
  std::memset(ctx.get(), 0, sizeof(FakeCtx));
  kora_config_lcd_type& lcd = ctx->mConfigParams.lcd;
  lcd.numTxLine = 16;
  lcd.numRxLine = 28;
  lcd.numTxLineNoiseSensing = 2;
  lcd.numRxLineNoiseSensing = 3;
  lcd.numBackgroundScanLine = 1;
  lcd.numTxPixel = 1024;
  lcd.numRxPixel = 1792;
  lcd.pixelPitchTxUm = 62.5f;
  lcd.pixelPitchRxUm = 62.25f;
  lcd.sensorPitchTxUm = 4000.0f;
  lcd.sensorPitchRxUm = 3990.0f;
  lcd.sensorFlipX = 1;
  lcd.sensorFlipY = 0;
  lcd.coordSwapXY = 1;
  lcd.panel_ID = 7;
  FakeZeb zeb{ctx.get()};

  ASSERT_EQ(zeb_set_shared_config(&zeb), ZEB_S_SUCCESS);
  zeb_shared_config* shared = nullptr;
  ASSERT_EQ(zeb_get_shared_config(&zeb, &shared), ZEB_S_SUCCESS);
  EXPECT_EQ(shared, &ctx->mSharedConfig);
  EXPECT_EQ(shared->numTxLine, 16);
  EXPECT_EQ(shared->numRxLine, 28);
  EXPECT_EQ(shared->numTxLineNoiseSensing, 2);
  EXPECT_EQ(shared->numRxLineNoiseSensing, 3);
  EXPECT_EQ(shared->numBackgroundScanLine, 1);
  EXPECT_EQ(shared->numTxPixel, 1024);
  EXPECT_EQ(shared->numRxPixel, 1792);
  EXPECT_EQ(shared->pixelPitchTxUm, 62.5f);
  EXPECT_EQ(shared->pixelPitchRxUm, 62.25f);
  EXPECT_EQ(shared->sensorPitchTxUm, 4000.0f);
  EXPECT_EQ(shared->sensorPitchRxUm, 3990.0f);
  EXPECT_EQ(shared->sensorFlipX, 1);
  EXPECT_EQ(shared->sensorFlipY, 0);
  EXPECT_EQ(shared->coordSwapXY, 1);

  // The address stays; the contents follow the next derivation.
  lcd.numTxLine = 20;
  ASSERT_EQ(zeb_set_shared_config(&zeb), ZEB_S_SUCCESS);
  zeb_shared_config* again = nullptr;
  ASSERT_EQ(zeb_get_shared_config(&zeb, &again), ZEB_S_SUCCESS);
  EXPECT_EQ(again, shared);
  EXPECT_EQ(again->numTxLine, 20);

  LogCapture log;
  EXPECT_EQ(zeb_set_shared_config(nullptr), ZEB_S_EBADPARAM);
  EXPECT_EQ(zeb_get_shared_config(static_cast<FakeZeb*>(nullptr), &again), ZEB_S_EBADPARAM);
  EXPECT_TRUE(log.contains("zeb_set_shared_config: Error zeb handle is null"));
  EXPECT_TRUE(log.contains("zeb_get_shared_config: Error zeb handle is null!"));
}

}  // namespace
