// Framework and metadata sub-packets: the two entry tables, their readers and
// the shared sensor geometry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kora_config.h"
#include "log_capture.h"
#include "packet_builder.h"
#include "zeb.h"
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
    0x09, 0x00, 0x00, 0x07, 0x11, 0x00, 0x00, 0x00, 'r',  'e',  'f',  '-',   // project, 9 characters
    '1',  '6',  'x',  '2',  '8',
};

// Decodes the hand-written payload into a record filled with 0xEE, so a field the reader doesn't
// write can't pass for a decoded one, not even where 0 is expected. The payload is copied to a
// vector because Zeb_SetConfig takes a non-const pointer.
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
  // Listed in id order, 0x200 to 0x20B and then 0x210 to 0x213, so the index printed on a failure
  // leads to the table row: index 4 is 0x204, nBwActiveState.
  const uint32_t power[] = {
      pw.nMipsSleepState,     pw.nBwSleepState,       pw.nLatencySleepState,   pw.nMipsActiveState,
      pw.nBwActiveState,      pw.nLatencyActiveState, pw.nMipsIdleState,       pw.nBwIdleState,
      pw.nLatencyIdleState,   pw.nMipsTtwState,       pw.nBwTtwState,          pw.nLatencyTtwState,
      pw.bEnabletImageActive, pw.bEnabletImageIdle,   pw.bEnabletImageSuspend, pw.bEnabletImageTTW};
  // The first twelve values all differ, so two swapped fields among them show up.
  const uint32_t expectPower[] = {10, 100000, 20000, 40, 3000000, 1000, 20, 200000, 10000, 5, 50000, 30000, 0, 1, 1, 0};
  for (size_t i = 0; i < std::size(power); ++i) EXPECT_EQ(power[i], expectPower[i]) << i;
  EXPECT_EQ(cfg.sSensorConfig.bSensorAndRoiEnable, 1u);
  EXPECT_EQ(cfg.sSensorConfig.nSampFreq, 1000u);
  EXPECT_EQ(cfg.sSensorConfig.nReportFreq, 120u);
  EXPECT_EQ(cfg.sSensorConfig.nSamplesPerReport, 8u);
  EXPECT_EQ(cfg.sSensorConfig.nAccelBufferSize, 64u);
}

// Runs the metadata payload into a 0xEE-filled record, then checks both the fields and the two
// lines Meta_SetConfig logs about them.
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
  // The largest uint32_t: printed as a signed number in the version line below, it would come out
  // as -1.
  EXPECT_EQ(meta.sProjectInfo.customVersion, 4294967295u);
  EXPECT_STREQ(meta.sProjectInfo.project, "ref-16x28");
  // The name fills indexes 0 to 8. From 9 on, the 0xEE fill must be gone from the whole field, not
  // just from the terminator.
  for (size_t i = 9; i < META_PROJECT_NAME_SIZE; ++i) EXPECT_EQ(meta.sProjectInfo.project[i], 0) << i;
  EXPECT_TRUE(log.contains("Config Version: 3.2.4294967295"));
  EXPECT_TRUE(log.contains("Project Name: ref-16x28"));
}

// One record is carried through all the payloads, so each step starts from what the last one left
// and their order matters. The steps separate two kinds of failure: a refused version leaves the
// parsed values in the record, while a payload that can't be parsed leaves the record as it was.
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
  // No version entries: the 1.1 already in the record is what gets checked, so this passes, and
  // nMipsActiveState goes from 30 to 7.
  third.u32(0x203, 7);
  ASSERT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(third.data().data()), third.size(), &cfg), ZEB_S_SUCCESS);
  EXPECT_EQ(cfg.sGeneralConfig.nActiveIdleTime, 5000);

  // Version 1.2: refused, and what was parsed stays in the record, the version
  // too; the fields the payload lacks keep their values.
  EntryList v12;
  // Only the minor number is off, so a matching major number isn't enough.
  v12.u32(0x000, 1).u32(0x001, 2).u32(0x401, 77);
  log.clear();
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(v12.data().data()), v12.size(), &cfg), ZEB_S_EFAIL);
  EXPECT_TRUE(log.contains("Config version mismatch! Expected 1.1, got 1.2")) << log.dump();
  EXPECT_EQ(cfg.sSensorConfig.nSampFreq, 77u);
  EXPECT_EQ(cfg.sVersionInfo.minorVersion, 2u);
  EXPECT_EQ(cfg.sGeneralConfig.nActiveIdleTime, 5000);
  // The 7 comes from the third payload, since this one has no 0x203 entry.
  EXPECT_EQ(cfg.sPowerConfig.nMipsActiveState, 7u);
  // A payload without version entries is then judged by the refused version.
  EntryList noVersion;
  noVersion.u32(0x401, 88);
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(noVersion.data().data()), noVersion.size(), &cfg), ZEB_S_EFAIL);
  // Refused again, yet the value is stored: a failed return doesn't mean an untouched record.
  EXPECT_EQ(cfg.sSensorConfig.nSampFreq, 88u);
  EntryList v11;
  // Puts 1.1 back; without it the payloads below would start from a record whose version is
  // refused.
  v11.u32(0x000, 1).u32(0x001, 1);
  ASSERT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(v11.data().data()), v11.size(), &cfg), ZEB_S_SUCCESS);

  // A payload that breaks off after a good entry changes nothing either.
  EntryList cut;
  // The last entry declares 12 bytes, 8 of header and 4 of value, but carries only 2 value bytes.
  // The good entry before it asks for nSampFreq 55.
  cut.u32(0x000, 1).u32(0x001, 1).u32(0x401, 55).sized(0x100, TOOL_CFG_ENTRY_TYPE_INT32, 12,
                                                       std::vector<uint8_t>{1, 2});
  // nSampFreq is 88 here, so writing entry by entry into the caller's record would show up as 55
  // in the comparison.
  const zebConfigParams before = cfg;
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(cut.data().data()), cut.size(), &cfg), ZEB_S_EFAIL);
  EXPECT_EQ(std::memcmp(&before, &cfg, sizeof(cfg)), 0);

  // A malformed payload fails without a message of Zeb_SetConfig's own.
  EntryList bad;
  // A declared size of 4 is smaller than the 8-byte entry header itself, and the good entry after
  // it doesn't rescue the payload.
  bad.sized(0x100, TOOL_CFG_ENTRY_TYPE_INT32, 4, {}).u32(0x000, 1);
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(bad.data().data()), bad.size(), &cfg), ZEB_S_EFAIL);
  EXPECT_EQ(Zeb_SetConfig(nullptr, 12, &cfg), ZEB_S_EFAIL);
  // The payload is a good one, so the null record alone causes the failure. Meta_SetConfig answers
  // the same case with ZEB_S_EBADPARAM instead.
  EXPECT_EQ(Zeb_SetConfig(const_cast<uint8_t*>(first.data().data()), first.size(), nullptr), ZEB_S_EFAIL);
}

// Unlike Zeb_SetConfig, a successful Meta_SetConfig keeps nothing of the record's earlier
// contents: what the payload lacks ends up zero. A payload that fails to parse still leaves the
// record alone.
TEST(ZebConfig, MetadataIsClearedFirstAndBoundsItsName) {
  metaConfigParams meta{};
  // Old contents to be cleared: the payload below sets neither the name nor the custom version.
  std::strcpy(meta.sProjectInfo.project, "old");
  meta.sProjectInfo.customVersion = 9;
  LogCapture log;
  EntryList noName;
  noName.u32(0x6, 1);
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(noName.data().data()), noName.size(), &meta), ZEB_S_SUCCESS);
  EXPECT_EQ(meta.sProjectInfo.project[0], '\0');
  EXPECT_EQ(meta.sProjectInfo.customVersion, 0u);
  // An empty name produces no name line in the log.
  EXPECT_FALSE(log.contains("Project Name"));

  // 96 characters fill the field: 95 survive with the terminator; 97 are
  // more than the row allows and the entry is skipped.
  EntryList full;
  // An entry of 8 + 96 = 104 bytes, exactly the row's max_size; the 96th character gives way to
  // the terminator.
  full.str(0x9, std::string(96, 'p'));
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(full.data().data()), full.size(), &meta), ZEB_S_SUCCESS);
  EXPECT_EQ(std::string(meta.sProjectInfo.project), std::string(95, 'p'));
  EntryList tooLong;
  // 8 + 97 = 105 bytes, one over the limit.
  tooLong.str(0x9, std::string(97, 'q'));
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(tooLong.data().data()), tooLong.size(), &meta), ZEB_S_SUCCESS);
  // Skipping an entry isn't a failure, so the call succeeds, and the 95 characters from the call
  // before are gone because the record was cleared.
  EXPECT_EQ(meta.sProjectInfo.project[0], '\0');

  // A parse failure is returned as the parser's status.
  ASSERT_EQ(Meta_SetConfig(const_cast<uint8_t*>(full.data().data()), full.size(), &meta), ZEB_S_SUCCESS);
  // The call above put the 95-character name back, so the refusal below has something to keep.
  log.clear();
  EntryList truncated;
  truncated.sized(0x6, TOOL_CFG_ENTRY_TYPE_UINT32, 12, std::vector<uint8_t>{1, 2});
  // The parser's status comes back through the zebStatus return type, so the two are compared as
  // plain integers.
  EXPECT_EQ(static_cast<int>(Meta_SetConfig(const_cast<uint8_t*>(truncated.data().data()), truncated.size(), &meta)),
            PARSER_STATUS_BADINPUT);
  EXPECT_TRUE(log.contains("Meta_SetConfig: Failed to parse metadata configuration!"));
  EXPECT_EQ(std::string(meta.sProjectInfo.project), std::string(95, 'p'))
      << "a refused payload keeps the record it had";
  EXPECT_EQ(static_cast<int>(Meta_SetConfig(nullptr, 0, &meta)), PARSER_STATUS_BADINPUT);
  EXPECT_EQ(Meta_SetConfig(const_cast<uint8_t*>(full.data().data()), full.size(), nullptr), ZEB_S_EBADPARAM);
}

// Every row of both tables: its id reaches the named field, with the class,
// the 12-byte entry size and the range the host documentation gives.
struct RangeRow {
  // The search key too: rows are looked up by id, not by position.
  uint32_t id;
  toolCfgType_type cls;
  // Picks the kind of entry to build and the integer limits the probes must stay within.
  bool isSigned;
  // Byte offset of the field in the record; four bytes are read there.
  size_t offset;
  // 64 bits wide, so that lo - 1, hi + 1 and 4294967295 are held without wrapping.
  int64_t lo;
  int64_t hi;
};

// Checks a table against a list written out separately, then feeds each row through the parser at
// its limits and just outside them. Since the counts must match and each listed id must be found,
// a row added to the table alone fails here. A failed ASSERT ends only this helper, not the
// calling test.
template <class Rec>
void checkRanges(const toolCfgEntryDefine_type* table, size_t rows, const RangeRow* spec, size_t n) {
  ASSERT_EQ(rows, n);
  for (size_t i = 0; i < n; ++i) {
    const RangeRow& r = spec[i];
    SCOPED_TRACE(testing::Message() << "entry 0x" << std::hex << r.id);
    const toolCfgEntryDefine_type* row = ToolCfgFindRow(table, rows, r.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, r.cls);
    // 8 bytes of header and 4 of value, with no other size allowed.
    EXPECT_EQ(row->min_size, 12u);
    EXPECT_EQ(row->max_size, 12u);
    // The limits are accepted silently, one step beyond them is logged and kept.
    struct Probe {
      int64_t v;
      bool inRange;
    };
    // For nActiveIdleTime, -1 to 4000, the probes are -1, 4000, 4001 and -2. For a version number,
    // 0 to 512, they are 0, 512 and 513, since -1 doesn't fit an unsigned entry.
    std::vector<Probe> probes = {{r.lo, true}, {r.hi, true}};
    // Left out when the limit is the type's own maximum, as no entry could hold a larger value. A
    // range of 0 to 4294967295 therefore gets just its two limits.
    if (r.hi < (r.isSigned ? INT32_MAX : UINT32_MAX)) probes.push_back({r.hi + 1, false});
    if (r.lo > (r.isSigned ? INT32_MIN : 0)) probes.push_back({r.lo - 1, false});
    for (const Probe& pr : probes) {
      EntryList e;
      if (r.isSigned) {
        e.i32(r.id, static_cast<int32_t>(pr.v));
      } else {
        e.u32(r.id, static_cast<uint32_t>(pr.v));
      }
      // Record and log capture are new for each probe, so no earlier value or message counts. The
      // 0xA5 fill matches none of the probed values.
      Rec rec;
      std::memset(&rec, 0xA5, sizeof rec);
      LogCapture log;
      ASSERT_EQ(ParserGetConfigEntries(&rec, sizeof rec, e.data().data(), e.size(), table, rows),
                PARSER_STATUS_SUCCESS);
      // Copied out as raw bits, which serves signed and unsigned fields alike: -1 is compared as
      // 4294967295 on both sides.
      uint32_t got;
      std::memcpy(&got, reinterpret_cast<const uint8_t*>(&rec) + r.offset, 4);
      EXPECT_EQ(got, static_cast<uint32_t>(pr.v)) << pr.v;
      EXPECT_EQ(log.count("\t\tOut of bounds\n"), pr.inRange ? 0 : 1) << pr.v << "\n" << log.dump();
    }
  }
}

// Lists the integer rows with their fields and ranges and hands the lists to checkRanges. A new
// row or a changed limit in either table has to be entered here as well.
TEST(ZebConfig, EveryTableRowHasItsFieldClassSizeAndRange) {
  constexpr toolCfgType_type V = TOOL_CFG_TYPE_VERSION;
  constexpr toolCfgType_type F = TOOL_CFG_TYPE_FRAMEWORK;
  constexpr toolCfgType_type M = TOOL_CFG_TYPE_META;
#define FW(f) offsetof(zebConfigParams, f)
  // 26 rows, as many as the hand-written payload has entries.
  const RangeRow fw[] = {
      {0x000, V, false, FW(sVersionInfo.majorVersion), 0, 512},
      {0x001, V, false, FW(sVersionInfo.minorVersion), 0, 512},
      {0x100, F, true, FW(sGeneralConfig.nActiveIdleTime), -1, 4000},
      {0x101, F, true, FW(sGeneralConfig.nIonHeapId), 0, 1000},
      {0x102, F, false, FW(sGeneralConfig.bMultipleFWCapability), 0, 1},
      {0x200, F, false, FW(sPowerConfig.nMipsSleepState), 0, 40},
      {0x201, F, false, FW(sPowerConfig.nBwSleepState), 0, 2000000},
      {0x202, F, false, FW(sPowerConfig.nLatencySleepState), 0, 30000},
      {0x203, F, false, FW(sPowerConfig.nMipsActiveState), 0, 40},
      {0x204, F, false, FW(sPowerConfig.nBwActiveState), 0, 4000000},
      {0x205, F, false, FW(sPowerConfig.nLatencyActiveState), 0, 5000},
      {0x206, F, false, FW(sPowerConfig.nMipsIdleState), 0, 40},
      {0x207, F, false, FW(sPowerConfig.nBwIdleState), 0, 2000000},
      {0x208, F, false, FW(sPowerConfig.nLatencyIdleState), 0, 30000},
      {0x209, F, false, FW(sPowerConfig.nMipsTtwState), 0, 40},
      {0x20A, F, false, FW(sPowerConfig.nBwTtwState), 0, 2000000},
      {0x20B, F, false, FW(sPowerConfig.nLatencyTtwState), 0, 30000},
      {0x210, F, false, FW(sPowerConfig.bEnabletImageActive), 0, 1},
      {0x211, F, false, FW(sPowerConfig.bEnabletImageIdle), 0, 1},
      {0x212, F, false, FW(sPowerConfig.bEnabletImageSuspend), 0, 1},
      {0x213, F, false, FW(sPowerConfig.bEnabletImageTTW), 0, 1},
      {0x400, F, false, FW(sSensorConfig.bSensorAndRoiEnable), 0, 1},
      {0x401, F, false, FW(sSensorConfig.nSampFreq), 0, 1000000},
      {0x402, F, false, FW(sSensorConfig.nReportFreq), 0, 1000000},
      {0x403, F, false, FW(sSensorConfig.nSamplesPerReport), 0, 1000000},
      {0x404, F, false, FW(sSensorConfig.nAccelBufferSize), 0, 1000000},
  };
#undef FW
  checkRanges<zebConfigParams>(sZebConfigEntryTable.data(), sZebConfigEntryTable.size(), fw, std::size(fw));

#define MT(f) offsetof(metaConfigParams, f)
  // The three project numbers take the full uint32_t range, so no value is out of bounds for them.
  const RangeRow meta[] = {
      {0x0, V, false, MT(sVersionInfo.majorVersion), 0, 512},
      {0x1, V, false, MT(sVersionInfo.minorVersion), 0, 512},
      {0x6, M, false, MT(sProjectInfo.majorVersion), 0, 4294967295LL},
      {0x7, M, false, MT(sProjectInfo.minorVersion), 0, 4294967295LL},
      {0x8, M, false, MT(sProjectInfo.customVersion), 0, 4294967295LL},
  };
#undef MT
  // The sixth row, the project name: 1 to 96 characters into a 96-byte field.
  checkRanges<metaConfigParams>(sMetaConfigEntryTable.data(), sMetaConfigEntryTable.size() - 1, meta, std::size(meta));
  // The name needs checks of its own, as checkRanges builds only 4-byte integer entries. The "- 1"
  // above leaves out the last row, so the name has to stay last in the table: if it moved, an
  // integer row would drop out and its lookup would fail.
  const toolCfgEntryDefine_type* name = ToolCfgFindRow(sMetaConfigEntryTable.data(), sMetaConfigEntryTable.size(), 0x9);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->type, M);
  EXPECT_EQ(name->entry_type, TOOL_CFG_ENTRY_TYPE_STRING);
  // Entry sizes include the 8-byte header: 8 + 1 = 9 for one character, 8 + 96 = 104 for the
  // longest name.
  EXPECT_EQ(name->min_size, 9u);
  EXPECT_EQ(name->max_size, 104u);
  EXPECT_EQ(name->value_offset, offsetof(metaConfigParams, sProjectInfo.project));
}

// A framework handle and context of its own: the two functions reach only
// mConfigParams and mSharedConfig.
struct SharedConfigCtx {
  // Context and handle start zeroed, so a non-zero value in the shared block must have been
  // written by the call under test.
  SharedConfigCtx() : ctx(std::make_unique<ZebCtxt_bImg>()) {
    std::memset(ctx.get(), 0, sizeof(ZebCtxt_bImg));
    std::memset(&handle, 0, sizeof(handle));
    // The handle only borrows the context, which is freed with this object.
    handle.pBImgCtxt = ctx.get();
  }
  std::unique_ptr<ZebCtxt_bImg> ctx;
  zeb handle;
};

// Fills the panel block, derives the shared geometry from it and compares the two field by field,
// then repeats the derivation to show that the block is updated in place.
TEST(ZebConfig, SharedGeometryIsACopyOfThePanelBlock) {
  SharedConfigCtx fx;
  ZebCtxt_bImg* ctx = fx.ctx.get();
  kora_config_lcd_type& lcd = ctx->mConfigParams.lcd;
  // Each Tx value below differs from its Rx partner, and the two flips differ as well, so a
  // crossed copy fails.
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
  // 1792 / 28 = 64 pixels of 62.25 um would make 3984 um, so getting 3990 back shows that the
  // pitch is copied, not worked out from the others.
  lcd.sensorPitchRxUm = 3990.0f;
  lcd.sensorFlipX = 1;
  lcd.sensorFlipY = 0;
  lcd.coordSwapXY = 1;
  lcd.panel_ID = 7;
  zeb* h = &fx.handle;

  ASSERT_EQ(zeb_set_shared_config(h), ZEB_S_SUCCESS);
  zeb_shared_config* shared = nullptr;
  ASSERT_EQ(zeb_get_shared_config(h, &shared), ZEB_S_SUCCESS);
  // The getter hands out the address of the block inside the context, not a copy: the caller has
  // nothing to free, and the pointer is good only as long as the context.
  EXPECT_EQ(shared, &ctx->mSharedConfig);
  EXPECT_EQ(shared->numTxLine, 16);
  EXPECT_EQ(shared->numRxLine, 28);
  EXPECT_EQ(shared->numTxLineNoiseSensing, 2);
  EXPECT_EQ(shared->numRxLineNoiseSensing, 3);
  EXPECT_EQ(shared->numBackgroundScanLine, 1);
  EXPECT_EQ(shared->numTxPixel, 1024);
  EXPECT_EQ(shared->numRxPixel, 1792);
  // Exact comparison works because the values are copied without arithmetic.
  EXPECT_EQ(shared->pixelPitchTxUm, 62.5f);
  EXPECT_EQ(shared->pixelPitchRxUm, 62.25f);
  EXPECT_EQ(shared->sensorPitchTxUm, 4000.0f);
  EXPECT_EQ(shared->sensorPitchRxUm, 3990.0f);
  EXPECT_EQ(shared->sensorFlipX, 1);
  EXPECT_EQ(shared->sensorFlipY, 0);
  EXPECT_EQ(shared->coordSwapXY, 1);

  // The address stays; the contents follow the next derivation.
  lcd.numTxLine = 20;
  ASSERT_EQ(zeb_set_shared_config(h), ZEB_S_SUCCESS);
  zeb_shared_config* again = nullptr;
  ASSERT_EQ(zeb_get_shared_config(h, &again), ZEB_S_SUCCESS);
  // Both pointers name one block, so a holder of the first one sees the 20 too.
  EXPECT_EQ(again, shared);
  EXPECT_EQ(again->numTxLine, 20);

  LogCapture log;
  // With a null handle there is no context to reach, so both calls must return before following
  // it.
  EXPECT_EQ(zeb_set_shared_config(nullptr), ZEB_S_EBADPARAM);
  EXPECT_EQ(zeb_get_shared_config(nullptr, &again), ZEB_S_EBADPARAM);
  EXPECT_TRUE(log.contains("zeb_set_shared_config: Error zeb handle is null"));
  EXPECT_TRUE(log.contains("zeb_get_shared_config: Error zeb handle is null!"));
}

}  // namespace
