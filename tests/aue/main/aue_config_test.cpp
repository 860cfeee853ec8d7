// The engine's configuration sub-packet: the commit rule, the commands that
// carry packets, and the reference configuration through touchcfg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "aueCfg.h"
#include "aue_rig.h"
#include "log_capture.h"
#include "packet_builder.h"

namespace {

// The record is both input and output: the version it already holds counts when the packet carries
// none. The cast is needed because the packet struct takes a non-const pointer.
AueRet parse(const std::vector<uint8_t>& packet, AueConfigParams* rec) {
  AueCfgParamPkt pkt{const_cast<uint8_t*>(packet.data()), static_cast<int32_t>(packet.size())};
  return AueParseConfigParams(&pkt, rec);
}

// Compares raw bytes, padding included, which is why accepted() clears its record with memset
// before parsing.
bool same(const AueConfigParams& a, const AueConfigParams& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record after one good packet: entries 0 and 1 give version 1.0, and 0x101 sets nMaxStrokes to
// 10. Tests start from it when their packets leave the version out.
AueConfigParams accepted() {
  AueConfigParams rec{};
  std::memset(&rec, 0, sizeof rec);
  EXPECT_EQ(
      parse(PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().u32(0, 1).u32(1, 0).i32(0x101, 10)).build(), &rec),
      AUE_SUCCESS);
  return rec;
}

TEST(AueConfig, EntryTableHas56RowsAndVersionRowsFirst) {
  ASSERT_EQ(aueCfgEntryTable.size(), 56u);
  EXPECT_EQ(aueCfgEntryTable[0].type, TOOL_CFG_TYPE_VERSION);
  EXPECT_EQ(aueCfgEntryTable[1].type, TOOL_CFG_TYPE_VERSION);
  for (size_t i = 2; i < aueCfgEntryTable.size(); ++i) EXPECT_EQ(aueCfgEntryTable[i].type, TOOL_CFG_TYPE_AUE) << i;
  const toolCfgEntryDefine_type* dist = ToolCfgFindRow(aueCfgEntryTable.data(), aueCfgEntryTable.size(), 0x10f);
  ASSERT_NE(dist, nullptr);
  // Each further array element adds 12 bytes, so one element takes 20 and twelve take 20 + 11 * 12
  // = 152.
  EXPECT_EQ(dist->min_size, 20u);
  EXPECT_EQ(dist->max_size, 152u);
}

TEST(AueConfig, SubPacketsCommitOnlyWhenAllAreAccepted) {
  struct Case {
    const char* name;
    bool startAccepted;  // the record already holds version 1.0
    std::vector<uint8_t> packet;
    AueRet want;
    bool changes;
    const char* log;
  };
  // The fourth case is the one that shows the commit rule: its first sub-packet is fine by itself
  // and would set 0x101 to 20, but the second asks for minor version 3, so the record must keep
  // its 10.
  const std::vector<Case> cases = {
      {"no AUE sub-packet", true, PacketBuilder().subPacket(0x3D314216, EntryList().u32(0, 1)).build(), AUE_SUCCESS,
       false, nullptr},
      {"version 1.1", true,
       PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().u32(0, 1).u32(1, 1).i32(0x101, 20)).build(), AUE_EFAIL,
       false, "AUE Config version mismatch! Expected 1.0, got 1.1"},
      {"first sub-packet without version", false,
       PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().i32(0x101, 20)).build(), AUE_EFAIL, false,
       "AUE Config version mismatch! Expected 1.0, got 0.0"},
      {"second sub-packet refused", true,
       PacketBuilder()
           .subPacket(CFG_SUBPKT_AUE, EntryList().i32(0x101, 20))
           .subPacket(CFG_SUBPKT_AUE, EntryList().u32(1, 3))
           .build(),
       AUE_EFAIL, false, "loading configuration failed!"},
      {"truncated entry", true,
       PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().sized(0x101, TOOL_CFG_ENTRY_TYPE_INT32, 40, {})).build(),
       AUE_EFAIL, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AueConfigParams rec{};
    // Without this the record stays zeroed and its version reads 0.0, which is what the message
    // for the packet without a version reports.
    if (c.startAccepted) rec = accepted();
    const AueConfigParams before = rec;
    LogCapture log;
    EXPECT_EQ(parse(c.packet, &rec), c.want);
    EXPECT_EQ(!same(rec, before), c.changes);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << log.dump();
    }
  }
  EXPECT_EQ(AueParseConfigParams(nullptr, nullptr), AUE_EFAIL);
}

TEST(AueConfig, OneEntryChangesOneFieldAndLaterSubPacketsWin) {
  AueConfigParams rec = accepted();
  AueConfigParams want = rec;
  ASSERT_EQ(parse(PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().i32(0x101, 25)).build(), &rec), AUE_SUCCESS);
  // The same change is made by hand on a copy, so comparing whole records shows that the parser
  // touched nothing else.
  want.sStrokeParams.sPreProcParams.nMaxStrokes = 25;
  EXPECT_TRUE(same(rec, want)) << "only nMaxStrokes changed";

  ASSERT_EQ(parse(PacketBuilder()
                      .subPacket(CFG_SUBPKT_AUE, EntryList().i32(0x101, 5).i32(0x102, 2000))
                      .subPacket(CFG_SUBPKT_AUE, EntryList().i32(0x101, 7))
                      .build(),
                  &rec),
            AUE_SUCCESS);
  // Entry 0x101 appears in both sub-packets and the later 7 replaces the 5, while 0x102 appears
  // just in the first and is kept.
  EXPECT_EQ(rec.sStrokeParams.sPreProcParams.nMaxStrokes, 7);
  EXPECT_EQ(rec.sStrokeParams.sPreProcParams.nStrokeLenMaxMs, 2000);

  // An array carries 1 to 12 elements from the first on.
  ASSERT_EQ(parse(PacketBuilder()
                      .subPacket(CFG_SUBPKT_AUE,
                                 EntryList().array(0x110, EntryList().i32(0, 3).i32(0, 4).i32(0, 5)).f32(0x20a, 0.5f))
                      .build(),
                  &rec),
            AUE_SUCCESS);
  const auto& fix = rec.sStrokeParams.sClassifierParams.sTestFixParams;
  // Three elements were sent, so indexes 0 to 2 are set and index 3 keeps the 0 it had before.
  EXPECT_EQ(fix.vPathThresh[0], 3);
  EXPECT_EQ(fix.vPathThresh[2], 5);
  EXPECT_EQ(fix.vPathThresh[3], 0);
  EXPECT_FLOAT_EQ(rec.sHbParams.sClassifierParams.nSimilarityThreshold, 0.5f);
}

TEST(AueConfig, RefusedPacketsFailInitAndSetParamAndChangeNothing) {
  AueRig rig;
  ASSERT_TRUE(rig.up());
  // Minor version 1 does not match the expected 1.0, so the packet is refused although its 0x101
  // entry is valid.
  std::vector<uint8_t> bad =
      PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().u32(0, 1).u32(1, 1).i32(0x101, 9)).build();
  AueCfgParamPkt badPkt{bad.data(), static_cast<int32_t>(bad.size())};
  AueUcHandle blob = nullptr;
  LogCapture log;
  EXPECT_EQ(AueUcInit(AUE_UC_BLOB, rig.h, &badPkt, &blob), AUE_EFAIL);
  EXPECT_TRUE(log.contains("AueUcInit: Failed to process INIT cmd"));
  EXPECT_EQ(blob, nullptr);
  // The packet is checked before the use case's own init is called, so the stub must not have
  // counted a call.
  EXPECT_EQ(gStubs.inits.load(), 0);

  blob = rig.ucInit(AUE_UC_BLOB);
  ASSERT_NE(blob, nullptr);
  // A copy taken before the refused packet, to show that a failed AueUcSetParam leaves the
  // engine's record as it was.
  const AueConfigParams before = rig.h->pBImgCtxt->sConfigParams;
  EXPECT_EQ(AueUcSetParam(blob, &badPkt), AUE_EFAIL);
  EXPECT_EQ(gStubs.setParams.load(), 0);
  EXPECT_TRUE(same(rig.h->pBImgCtxt->sConfigParams, before));
  // Carries no version, so it is accepted on the strength of the version already in the engine's
  // record.
  std::vector<uint8_t> good = PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().i32(0x101, 9)).build();
  AueCfgParamPkt goodPkt{good.data(), static_cast<int32_t>(good.size())};
  EXPECT_EQ(AueUcSetParam(blob, &goodPkt), 0);
  EXPECT_EQ(gStubs.setParams.load(), 1);
  EXPECT_EQ(rig.h->pBImgCtxt->sConfigParams.sStrokeParams.sPreProcParams.nMaxStrokes, 9);
}

// The reference thresholds of the twelve built-in models with one entry
// changed (index -1: none), n of them carried.
EntryList floats12(int changed, float value, int n = 12) {
  const float ref[12] = {0.01f, 0.01f, 0.01f, 0.015f, 0.07f, 0.04f, 0.03f, 0.015f, 0.03f, 0.03f, 0.015f, 0.03f};
  EntryList l;
  // The last three reference values repeat those at 6 to 8 (0.03, 0.015, 0.03), so an unchanged
  // list passes the rule on second models. With n = 9 the second models are left out of the packet
  // altogether.
  for (int i = 0; i < n; ++i) l.f32(0, i == changed ? value : ref[i]);
  return l;
}
// The integer counterpart, used for both the path thresholds (0x110) and the flexibility (0x111).
// Entries 9 to 11 again repeat 6 to 8, here 2, 1, 3.
EntryList ints12(int changed, int32_t value) {
  const int32_t ref[12] = {1, 5, 5, 4, 1, 3, 2, 1, 3, 2, 1, 3};
  EntryList l;
  for (int i = 0; i < 12; ++i) l.i32(0, i == changed ? value : ref[i]);
  return l;
}

// Models 9 to 11 take the thresholds of models 6 to 8: a packet that sets
// one of their own entries to another value is refused with the entry named,
// rather than taken and never read.
TEST(AueConfig, ASecondModelThresholdOtherThanItsFirstModelsIsRefused) {
  struct Case {
    const char* name;
    EntryList entries;
    AueRet want;
    const char* log;
  };
  // A second model is compared with the entry three places before it: 11 with 8, 9 with 6, 10 with
  // 7. The last case changes entry 8 but sends just nine values, so there is no second-model entry
  // in the packet that could disagree.
  const Case cases[] = {
      {"all twelve as the reference", EntryList().array(0x10f, floats12(-1, 0)).array(0x110, ints12(-1, 0)),
       AUE_SUCCESS, nullptr},
      {"distance of model 11", EntryList().array(0x10f, floats12(11, 0.05f)), AUE_EFAIL,
       "sTestFixParams.vDistMax[11] = 0.05 differs from entry 8"},
      {"path threshold of model 9", EntryList().array(0x110, ints12(9, 7)), AUE_EFAIL,
       "sTestFixParams.vPathThresh[9] = 7 differs from entry 6"},
      {"flexibility of model 10", EntryList().array(0x111, ints12(10, 4)), AUE_EFAIL,
       "sTestFixParams.vFlexibilityVar[10] = 4 differs from entry 7"},
      {"a changed first model, its second left out", EntryList().array(0x10f, floats12(8, 0.05f, 9)), AUE_SUCCESS,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AueConfigParams rec = accepted();
    // Puts the twelve reference distances into the record first. In the last case entry 11
    // therefore holds 0.03 from this packet when entry 8 arrives as 0.05, and that difference
    // alone must not cause a refusal.
    ASSERT_EQ(parse(PacketBuilder().subPacket(CFG_SUBPKT_AUE, EntryList().array(0x10f, floats12(-1, 0))).build(), &rec),
              AUE_SUCCESS);
    const AueConfigParams before = rec;
    // The case's entries are appended as ready-made bytes behind the version entries, in one
    // sub-packet.
    EntryList e = EntryList().u32(0, 1).u32(1, 0);
    LogCapture log;
    EXPECT_EQ(parse(PacketBuilder().subPacket(CFG_SUBPKT_AUE, e.bytes(c.entries.data())).build(), &rec), c.want);
    if (c.want != AUE_SUCCESS) {
      EXPECT_TRUE(same(rec, before)) << "a refused packet changes nothing";
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << log.dump();
    }
  }
}

// A file that cannot be opened gives an empty vector and no error. Two empty results would compare
// equal, but the version check on the parsed record would then fail, as that record starts out
// zeroed.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(AueConfig, ReferenceFileBuildsDumpsBackToTheSameBytesAndIsAccepted) {
  const std::string path = std::string(TOUCH_BINARY_DIR) + "/tools/touchcfg/touchcfg";
  // The tool is a separate build target, so the test is skipped where it does not exist or cannot
  // be run.
  if (access(path.c_str(), X_OK) != 0) GTEST_SKIP() << "touchcfg is not built in this configuration";
  const std::string tool = "\"" + path + "\"";
  const std::string toml = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";
  // The process id keeps test runs going on at the same time from overwriting each other's files.
  const std::string base = ::testing::TempDir() + "aue_ref_" + std::to_string(getpid());
  // Text to binary, binary back to text, and that text to binary again. Comparing the two binaries
  // instead of the two texts leaves comments and layout of the reference file out of it. Paths are
  // quoted because the commands go through a shell.
  ASSERT_EQ(std::system((tool + " build \"" + toml + "\" -o \"" + base + ".bin\"").c_str()), 0);
  ASSERT_EQ(std::system((tool + " dump \"" + base + ".bin\" -o \"" + base + ".toml\"").c_str()), 0);
  ASSERT_EQ(std::system((tool + " build \"" + base + ".toml\" -o \"" + base + "2.bin\"").c_str()), 0);
  ASSERT_EQ(std::system((tool + " check \"" + base + ".bin\" > /dev/null").c_str()), 0);
  std::vector<uint8_t> first = readAll(base + ".bin");
  EXPECT_EQ(first, readAll(base + "2.bin"));
  for (const char* ext : {".bin", ".toml", "2.bin"}) std::remove((base + ext).c_str());

  // Starts from a zeroed record, so the reference configuration has to bring its own version 1.0
  // to be accepted.
  AueConfigParams rec{};
  ASSERT_EQ(parse(first, &rec), AUE_SUCCESS);
  EXPECT_EQ(rec.sAueVersion.majorVersion, 1u);
  EXPECT_EQ(rec.sAueVersion.minorVersion, 0u);
  EXPECT_EQ(rec.sStrokeParams.sPreProcParams.nReportRate, 30);
  EXPECT_EQ(rec.sStrokeParams.sPreProcParams.bInterpolationEnable, 1);
  EXPECT_EQ(rec.sHbParams.sPostProcParams.nTimeOutInMs, 5000);
}

}  // namespace
