// The engine's configuration: one entry list that expands into the engine's
// entry table and touchcfg's names, and the parse of AUE sub-packets into
// the shared record (parsed into a copy, committed only when accepted).
#include "aueCfg.h"

#include <cstring>
#include <iterator>

#include "aueMainThread.h"
#include "vsl.h"
#include "zeb_power.h"

namespace {

// Describes each configuration entry once, by id, type, byte offset, accepted range and name, and
// applies received packets to the engine's record with that description. AueParseConfigParams
// opens a packet, picks out the AUE sub-packets and hands each to AueSetConfig, which parses it,
// checks the version and checks the thresholds of the paired models. Both work on a copy and write
// the caller's record as their last step, so a refusal at any stage leaves the record as it was.
constexpr toolCfgType_type kVer = TOOL_CFG_TYPE_VERSION;
constexpr toolCfgType_type kAue = TOOL_CFG_TYPE_AUE;
constexpr uint32_t kTop = TOOL_CFG_PARENT_TOP;
// The collector counts frames at the rate the framework hands touch reports.
constexpr int64_t kClientReportRate = ZEB_CLIENT_TOUCH_REPORT_RATE_HZ;

// Rows address the record by byte offset, so moving a member inside AueConfigParams needs no
// change to the table, while renaming one breaks the build here.
#define AUE_FIELD(path) static_cast<uint32_t>(offsetof(AueConfigParams, path))

// Takes the class as an argument because the version rows use kVer, while the other helpers fix
// kAue. Bounds are 64-bit so that one signature holds both the full unsigned 32-bit range, up to
// 4294967295, and negative limits.
constexpr toolCfgEntryDefine_type u32(uint32_t id, toolCfgType_type cls, uint32_t off, int64_t lo, int64_t hi) {
  return toolCfgScalar(id, cls, TOOL_CFG_ENTRY_TYPE_UINT32, off, lo, hi);
}
constexpr toolCfgEntryDefine_type i32(uint32_t id, uint32_t off, int64_t lo, int64_t hi) {
  return toolCfgScalar(id, kAue, TOOL_CFG_ENTRY_TYPE_INT32, off, lo, hi);
}
constexpr toolCfgEntryDefine_type u16(uint32_t id, uint32_t off, int64_t lo, int64_t hi) {
  return toolCfgScalar(id, kAue, TOOL_CFG_ENTRY_TYPE_UINT16, off, lo, hi);
}
constexpr toolCfgEntryDefine_type f32(uint32_t id, uint32_t off, float lo, float hi) {
  return toolCfgFloat(id, kAue, off, lo, hi);
}
// Arrays carry 1 to count elements of 12 bytes each.
constexpr toolCfgEntryDefine_type i32v(uint32_t id, uint32_t off, uint32_t count, int64_t lo, int64_t hi) {
  // The minimum size is overwritten to admit a single element after the entry header. A row with
  // count 12 thus describes 12 to 144 bytes of elements, and one with count 5 describes 12 to 60.
  toolCfgEntryDefine_type r = toolCfgArray(id, kAue, off, TOOL_CFG_ENTRY_TYPE_INT32, count, 4, lo, hi);
  r.min_size = TOOL_CFG_ENTRY_HEADER_SIZE + 12;
  return r;
}
constexpr toolCfgEntryDefine_type f32v(uint32_t id, uint32_t off, uint32_t count, float lo, float hi) {
  toolCfgEntryDefine_type r = toolCfgFloatArray(id, kAue, off, count, 4, lo, hi);
  r.min_size = TOOL_CFG_ENTRY_HEADER_SIZE + 12;
  return r;
}

// Short names for the long member paths in the table below; they are undefined again after it so
// that they do not leak into the rest of the source.
#define PRE(f) AUE_FIELD(sStrokeParams.sPreProcParams.f)
#define DT(f) AUE_FIELD(sStrokeParams.sDoubleTapParams.f)
#define CLS(f) AUE_FIELD(sStrokeParams.sClassifierParams.f)
#define HB(f) AUE_FIELD(sHbParams.sClassifierParams.f)

// Each row joins the entry's definition, its parent and its printed name. To add a setting, give
// it an unused id, point it at a member of the matching type and raise AUE_CFG_ENTRY_COUNT. The
// bounds are inclusive where both ends are the same constant, as for nReportRate, whose range
// holds exactly one value.
constexpr toolCfgFieldSpec kAueSpec[] = {
    {u32(0x000, kVer, AUE_FIELD(sAueVersion.majorVersion), 0, 512), kTop, "sAueVersion.majorVersion"},
    {u32(0x001, kVer, AUE_FIELD(sAueVersion.minorVersion), 0, 512), kTop, "sAueVersion.minorVersion"},
    {toolCfgBool(0x100, kAue, PRE(bInterpolationEnable)), kTop, "sPreProcParams.bInterpolationEnable"},
    {i32(0x101, PRE(nMaxStrokes), 1, 30), kTop, "sPreProcParams.nMaxStrokes"},
    {i32(0x102, PRE(nStrokeLenMaxMs), 1000, 5000), kTop, "sPreProcParams.nStrokeLenMaxMs"},
    {i32(0x103, PRE(nStrokeLenMinMs), 0, 1000), kTop, "sPreProcParams.nStrokeLenMinMs"},
    {i32(0x104, PRE(nMaxDeltaBetweenStrokesMs), 100, 500), kTop, "sPreProcParams.nMaxDeltaBetweenStrokesMs"},
    {i32(0x105, PRE(nReportRate), kClientReportRate, kClientReportRate), kTop, "sPreProcParams.nReportRate"},
    {i32(0x106, PRE(nPreprocFilterOrder), 1, 10), kTop, "sPreProcParams.nPreprocFilterOrder"},
    {f32(0x107, PRE(nPreprocFilterCutoff), 0.0f, 0.3f), kTop, "sPreProcParams.nPreprocFilterCutoff"},
    {f32(0x108, PRE(nPreprocFreqShiftRatioThreshold), 0.0f, 0.3f), kTop,
     "sPreProcParams.nPreprocFreqShiftRatioThreshold"},
    {f32(0x109, PRE(nPreprocMissingTouchRatioThreshold), 0.0f, 0.3f), kTop,
     "sPreProcParams.nPreprocMissingTouchRatioThreshold"},
    {i32(0x10a, DT(nDoubleTapMaxClusterLenMs), 100, 500), kTop, "sDoubleTapParams.nDoubleTapMaxClusterLenMs"},
    {f32(0x10b, DT(nDoubleTapMaxDistanceUm), 1000.0f, 3000.0f), kTop, "sDoubleTapParams.nDoubleTapMaxDistanceUm"},
    {f32(0x10c, DT(nPixelPitchRxUm), 0.0f, 100.0f), kTop, "sDoubleTapParams.nPixelPitchRxUm"},
    {f32(0x10d, DT(nPixelPitchTxUm), 0.0f, 100.0f), kTop, "sDoubleTapParams.nPixelPitchTxUm"},
    {i32(0x10e, CLS(nMaxGestures), 1, 10), kTop, "sClassifierParams.nMaxGestures"},
    {f32v(0x10f, CLS(sTestFixParams.vDistMax), 12, 0.01f, 0.1f), kTop, "sTestFixParams.vDistMax"},
    {i32v(0x110, CLS(sTestFixParams.vPathThresh), 12, 1, 12), kTop, "sTestFixParams.vPathThresh"},
    {i32v(0x111, CLS(sTestFixParams.vFlexibilityVar), 12, 0, 4), kTop, "sTestFixParams.vFlexibilityVar"},
#define TPUB(f) CLS(sTestCustomParams.sCustomSetPublicParams.f)
#define TPRV(f) CLS(sTestCustomParams.sCustomSetPrivateParams.f)
    {f32v(0x112, TPUB(vCustomSingle_DistMax), 5, 0.0f, 1.0f), kTop, "sTestCustomParams.vCustomSingle_DistMax"},
    {i32v(0x113, TPUB(vCustomSingle_PathThresh), 5, 0, 12), kTop, "sTestCustomParams.vCustomSingle_PathThresh"},
    {i32v(0x114, TPUB(vCustomSingle_FlexibilityVar), 5, 0, 4), kTop, "sTestCustomParams.vCustomSingle_FlexibilityVar"},
    {f32v(0x115, TPUB(vCustomMulti_DistMax), 5, 0.0f, 1.0f), kTop, "sTestCustomParams.vCustomMulti_DistMax"},
    {i32v(0x116, TPUB(vCustomMulti_PathThresh), 5, 0, 12), kTop, "sTestCustomParams.vCustomMulti_PathThresh"},
    {i32v(0x117, TPUB(vCustomMulti_FlexibilityVar), 5, 0, 4), kTop, "sTestCustomParams.vCustomMulti_FlexibilityVar"},
    {i32(0x118, TPRV(nAcceptAngleRange), 0, 180), kTop, "sTestCustomParams.nAcceptAngleRange"},
    {i32(0x119, TPRV(nFixSetPercentAcceptTotalTrajLength), 0, 100), kTop,
     "sTestCustomParams.nFixSetPercentAcceptTotalTrajLength"},
    {i32(0x11a, TPRV(nPercentMissStrokesAcceptThreshold), 0, 100), kTop,
     "sTestCustomParams.nPercentMissStrokesAcceptThreshold"},
    {i32(0x11b, TPRV(nPercentMissingDirectionControlAcceptThreshold), 0, 100), kTop,
     "sTestCustomParams.nPercentMissingDirectionControlAcceptThreshold"},
    {i32(0x11c, TPRV(nSingleStrokePercentAcceptTotalTrajLength), 0, 100), kTop,
     "sTestCustomParams.nSingleStrokePercentAcceptTotalTrajLength"},
    {i32(0x11d, TPRV(nMultiStrokePercentAcceptTotalTrajLength), 0, 100), kTop,
     "sTestCustomParams.nMultiStrokePercentAcceptTotalTrajLength"},
#define RPUB(f) CLS(sTrainingCustomParams.sCustomSetPublicParams.f)
#define RPRV(f) CLS(sTrainingCustomParams.sCustomSetPrivateParams.f)
    {f32v(0x11e, RPUB(vCustomSingle_DistMax), 5, 0.0f, 1.0f), kTop, "sTrainingCustomParams.vCustomSingle_DistMax"},
    {i32v(0x11f, RPUB(vCustomSingle_PathThresh), 5, 0, 12), kTop, "sTrainingCustomParams.vCustomSingle_PathThresh"},
    {i32v(0x120, RPUB(vCustomSingle_FlexibilityVar), 5, 0, 4), kTop,
     "sTrainingCustomParams.vCustomSingle_FlexibilityVar"},
    {f32v(0x121, RPUB(vCustomMulti_DistMax), 5, 0.0f, 1.0f), kTop, "sTrainingCustomParams.vCustomMulti_DistMax"},
    {i32v(0x122, RPUB(vCustomMulti_PathThresh), 5, 0, 12), kTop, "sTrainingCustomParams.vCustomMulti_PathThresh"},
    {i32v(0x123, RPUB(vCustomMulti_FlexibilityVar), 5, 0, 4), kTop,
     "sTrainingCustomParams.vCustomMulti_FlexibilityVar"},
    {i32(0x124, RPRV(nAcceptAngleRange), 0, 180), kTop, "sTrainingCustomParams.nAcceptAngleRange"},
    {i32(0x125, RPRV(nFixSetPercentAcceptTotalTrajLength), 0, 100), kTop,
     "sTrainingCustomParams.nFixSetPercentAcceptTotalTrajLength"},
    {i32(0x126, RPRV(nPercentMissStrokesAcceptThreshold), 0, 100), kTop,
     "sTrainingCustomParams.nPercentMissStrokesAcceptThreshold"},
    {i32(0x127, RPRV(nPercentMissingDirectionControlAcceptThreshold), 0, 100), kTop,
     "sTrainingCustomParams.nPercentMissingDirectionControlAcceptThreshold"},
    {i32(0x128, RPRV(nSingleStrokePercentAcceptTotalTrajLength), 0, 100), kTop,
     "sTrainingCustomParams.nSingleStrokePercentAcceptTotalTrajLength"},
    {i32(0x129, RPRV(nMultiStrokePercentAcceptTotalTrajLength), 0, 100), kTop,
     "sTrainingCustomParams.nMultiStrokePercentAcceptTotalTrajLength"},
    {toolCfgScalar(0x200, kAue, TOOL_CFG_ENTRY_TYPE_UINT8, HB(nFrmRate), 0, 255), kTop,
     "sHbParams.sClassifierParams.nFrmRate"},
    {u16(0x201, HB(nWidth), 0, 65535), kTop, "sHbParams.sClassifierParams.nWidth"},
    {u16(0x202, HB(nHeight), 0, 65535), kTop, "sHbParams.sClassifierParams.nHeight"},
    {u16(0x203, HB(nStableHandWaitPeriodInMs), 0, 65535), kTop,
     "sHbParams.sClassifierParams.nStableHandWaitPeriodInMs"},
    {u16(0x204, HB(nValidWaitPeriodInMs), 0, 65535), kTop, "sHbParams.sClassifierParams.nValidWaitPeriodInMs"},
    {toolCfgScalar(0x205, kAue, TOOL_CFG_ENTRY_TYPE_INT16, HB(nNoiseFlrLvl), -32768, 32767), kTop,
     "sHbParams.sClassifierParams.nNoiseFlrLvl"},
    {u32(0x206, kAue, HB(nSensorWidthInUm), 0, 4294967295LL), kTop, "sHbParams.sClassifierParams.nSensorWidthInUm"},
    {u32(0x207, kAue, HB(nSensorHeightInUm), 0, 4294967295LL), kTop, "sHbParams.sClassifierParams.nSensorHeightInUm"},
    {i32(0x208, HB(nHandThreshold), 0, 2147483647LL), kTop, "sHbParams.sClassifierParams.nHandThreshold"},
    {i32(0x209, HB(nStabilityThreshold), 0, 2147483647LL), kTop, "sHbParams.sClassifierParams.nStabilityThreshold"},
    {f32(0x20a, HB(nSimilarityThreshold), 0.0f, 1.0f), kTop, "sHbParams.sClassifierParams.nSimilarityThreshold"},
    {u16(0x20b, AUE_FIELD(sHbParams.sPostProcParams.nTimeOutInMs), 2000, 65535), kTop,
     "sHbParams.sPostProcParams.nTimeOutInMs"},
};
// The exported arrays take their length from this constant, so a row added or removed without
// changing it stops the build.
static_assert(std::size(kAueSpec) == AUE_CFG_ENTRY_COUNT);
// An entry is identified by its id, so two rows with the same id would be ambiguous; the build
// stops instead.
static_assert(toolCfgIdsUnique(kAueSpec));

#undef PRE
#undef DT
#undef CLS
#undef HB
#undef TPUB
#undef TPRV
#undef RPUB
#undef RPRV
#undef AUE_FIELD

constexpr const char* kParse = "AueParseConfigParams";

// Built-in models 9 to 11 are the second models of V, circle and W and
// take the thresholds of models 6 to 8; the recognizer never reads their own
// entries. A packet that sets one of them to another value is refused, so
// that no value is taken and then ignored.
template <typename T>
bool secondModelsFollow(const T (&now)[AUE_STROKE_FIX_MODELS], const T (&before)[AUE_STROKE_FIX_MODELS],
                        const char* name) {
  // Each second model is paired with the one three places before it: 9 with 6, 10 with 7 and 11
  // with 8.
  for (int k = 9; k < AUE_STROKE_FIX_MODELS; ++k) {
    // An entry passes if it is unchanged or equals its partner's new value. Say the record holds
    // 0.05 at entry 9 and a packet sets entry 6 to 0.04. Leaving entry 9 at 0.05 passes, setting
    // it to 0.04 passes, and setting it to 0.06 is refused. The comparison is exact, also for
    // floats, so the two values must be sent identically.
    if (now[k] == before[k] || now[k] == now[k - 3]) continue;
    // The template serves int and float arrays alike; converting both values to double lets one
    // format print either.
    AUE_LOG(3, "AUE Config: %s[%d] = %g differs from entry %d: models 9 to 11 take the thresholds of 6 to 8", name, k,
            static_cast<double>(now[k]), k - 3);
    return false;
  }
  return true;
}

// Takes the record after and before parsing, because a value can be judged as changed only against
// the earlier one. The checks stop at the first array that fails, so one refusal logs one
// mismatch.
bool fixedThresholdsConsistent(const AueConfigParams& now, const AueConfigParams& before) {
  const auto& n = now.sStrokeParams.sClassifierParams.sTestFixParams;
  const auto& b = before.sStrokeParams.sClassifierParams.sTestFixParams;
  return secondModelsFollow(n.vDistMax, b.vDistMax, "sTestFixParams.vDistMax") &&
         secondModelsFollow(n.vPathThresh, b.vPathThresh, "sTestFixParams.vPathThresh") &&
         secondModelsFollow(n.vFlexibilityVar, b.vFlexibilityVar, "sTestFixParams.vFlexibilityVar");
}

}  // namespace

// Both arrays are built from the same rows, so definitions and names cannot drift apart through
// separate edits.
const std::array<toolCfgEntryDefine_type, AUE_CFG_ENTRY_COUNT> aueCfgEntryTable = toolCfgRowsOf(kAueSpec);
const std::array<cfgFieldName, AUE_CFG_ENTRY_COUNT> aueCfgFieldNames = toolCfgNamesOf(kAueSpec);

// Parses one sub-packet into a local copy, then tests the result as a whole before storing it. The
// version and threshold tests need the parsed values, so they cannot come earlier.
AueRet AueSetConfig(void* config, size_t size, AueConfigParams* pAueCfg) {
  if (pAueCfg == nullptr) return AUE_EFAIL;
  // Starting from the present record means that whatever the parser does not write keeps its
  // current value, the version fields included.
  AueConfigParams work = *pAueCfg;
  if (ParserGetConfigEntries(&work, sizeof(AueConfigParams), config, size, aueCfgEntryTable.data(),
                             aueCfgEntryTable.size()) != PARSER_STATUS_SUCCESS) {
    return AUE_EFAIL;
  }
  // Both waits come after a successful parse, so a payload the parser refuses skips them, while a
  // packet with three accepted AUE sub-packets passes through them three times.
  Zeb_BusyWait(1000);
  Zeb_BusyWait(100);
  // The table's range lets version numbers from 0 to 512 through the parser, so the exact match is
  // made here: 1.1 parses and is then refused.
  if (work.sAueVersion.majorVersion != 1 || work.sAueVersion.minorVersion != 0) {
    AUE_LOG(3, "AUE Config version mismatch! Expected %d.%d, got %d.%d", 1, 0,
            static_cast<int>(work.sAueVersion.majorVersion), static_cast<int>(work.sAueVersion.minorVersion));
    return AUE_EFAIL;
  }
  // Has to run before the copy is stored. Afterwards both arguments would hold the same values and
  // each entry would count as unchanged.
  if (!fixedThresholdsConsistent(work, *pAueCfg)) return AUE_EFAIL;
  *pAueCfg = work;
  return AUE_SUCCESS;
}

// Walks the packet's sub-packet table and gathers the result of all AUE sub-packets in one copy. A
// failure to open the packet, to get its table or to apply a sub-packet returns AUE_EFAIL without
// touching pParams.
AueRet AueParseConfigParams(AueCfgParamPkt* pParamsIn, AueConfigParams* pParams) {
  AUE_LOG(2, "%s() : E", kParse);
  if (pParamsIn == nullptr || pParams == nullptr) {
    AUE_LOG(3, "%s() : AUE Params pkt is NULL", kParse);
    return AUE_EFAIL;
  }
  // The size is signed, so it is tested before the conversion to size_t below, where -1 would turn
  // into a huge length.
  if (pParamsIn->pConfigPkt == nullptr || pParamsIn->nConfigPktSize <= 0) {
    AUE_LOG(3, "%s() : cannot create parser instance!\n", kParse);
    return AUE_EFAIL;
  }
  void* parser = nullptr;
  // From here on the parser instance exists, and each way out of the function has to destroy it.
  if (ParserCreateInstance(&parser, pParamsIn->pConfigPkt, static_cast<size_t>(pParamsIn->nConfigPktSize)) !=
      PARSER_STATUS_SUCCESS) {
    AUE_LOG(3, "%s() : cannot create parser instance!\n", kParse);
    return AUE_EFAIL;
  }
  parserConfigSubPktTableType* table = nullptr;
  size_t rows = 0;
  if (ParserGetSubPktTable(parser, &table, &rows) != PARSER_STATUS_SUCCESS) {
    AUE_LOG(3, "%s() : cannot get sub-packet table!\n", kParse);
    ParserDestroyInstance(parser);
    return AUE_EFAIL;
  }
  // A table without rows is refused even though the call that fetched it succeeded.
  if (table == nullptr || rows == 0) {
    AUE_LOG(3, "%s() : invalid sub-packet table!\n", kParse);
    ParserDestroyInstance(parser);
    return AUE_EFAIL;
  }
  // Every AUE sub-packet goes into one copy; the record takes it only when
  // all were accepted.
  AueConfigParams work = *pParams;
  bool ok = true;
  // The loop ends at the first refused sub-packet, and the changes of those accepted before it are
  // dropped together with the copy.
  for (size_t i = 0; i < rows && ok; ++i) {
    // Other kinds of sub-packet are passed over without an error, so a packet with no AUE
    // sub-packet succeeds and leaves the values as they were.
    if (table[i].id != CFG_SUBPKT_AUE) continue;
    // Each sub-packet builds on the result of the one before: if two set the same entry, the later
    // one wins, and its paired thresholds are compared with what the earlier one left.
    ok = AueSetConfig(table[i].config, table[i].size, &work) == AUE_SUCCESS;
  }
  // Comes after the last use of the table, whose rows were obtained through this instance, and
  // before the result is tested, so success and failure share one release.
  ParserDestroyInstance(parser);
  if (!ok) {
    AUE_LOG(3, "%s() : loading configuration failed!", kParse);
    return AUE_EFAIL;
  }
  *pParams = work;
  AUE_LOG(2, "%s(): configuration loaded succesfully.", kParse);
  AUE_LOG(2, "%s() : X", kParse);
  return AUE_SUCCESS;
}
