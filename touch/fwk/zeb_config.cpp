// Framework and metadata entry tables, their payload readers and the shared
// sensor geometry.
#include "zeb_config.h"

#include <cstring>
#include <iterator>

#include "kora_config.h"
#include "vsl.h"
#include "zeb_debug_trace.h"

namespace {

// Trace file numbers of this module's error words.
constexpr uint8_t kTraceFileConfig = 5;
// Separate from kTraceFileConfig although both belong to this source, so the file number of a
// trace word already tells a null-handle refusal from a version mismatch.
constexpr uint8_t kTraceFileSharedConfig = 9;

// The bounds are 64-bit so that one signature can carry both -1 and 4294967295. Narrowing the
// offset loses nothing here, since the two records are only 104 and 116 bytes long.
constexpr toolCfgEntryDefine_type zebU32(uint32_t id, toolCfgType_type cls, size_t offset, int64_t lo, int64_t hi) {
  return toolCfgScalar(id, cls, TOOL_CFG_ENTRY_TYPE_UINT32, static_cast<uint32_t>(offset), lo, hi);
}
// Signed counterpart of zebU32, for the int32_t fields. nActiveIdleTime needs it because its range
// starts at -1.
constexpr toolCfgEntryDefine_type zebI32(uint32_t id, toolCfgType_type cls, size_t offset, int64_t lo, int64_t hi) {
  return toolCfgScalar(id, cls, TOOL_CFG_ENTRY_TYPE_INT32, static_cast<uint32_t>(offset), lo, hi);
}

// A macro because offsetof takes a member path, which a constexpr function cannot receive. The
// paths are nested: sPowerConfig.nMipsSleepState gives 20, after 8 bytes of version and 12 bytes
// of general settings.
#define ZEB_FIELD(path) offsetof(zebConfigParams, path)
constexpr toolCfgType_type kVer = TOOL_CFG_TYPE_VERSION;
constexpr toolCfgType_type kFwk = TOOL_CFG_TYPE_FRAMEWORK;
// Every row of both tables has this parent, so the tables stay flat lists.
constexpr uint32_t kTop = TOOL_CFG_PARENT_TOP;

// Single source of both the parser's rows and the field names: each element holds id, class, byte
// offset, range and dotted name, so a new setting is added in one place. The bEnabletImage rows
// give 0 to 1, yet the record can hold 2 after Zeb_Init, which writes 2 into all four when none is
// set. That 2 is an internal mark, not a value within the range given here.
constexpr toolCfgFieldSpec kZebConfigSpec[] = {
    {zebU32(0x000, kVer, ZEB_FIELD(sVersionInfo.majorVersion), 0, 512), kTop, "sVersionInfo.majorVersion"},
    {zebU32(0x001, kVer, ZEB_FIELD(sVersionInfo.minorVersion), 0, 512), kTop, "sVersionInfo.minorVersion"},
    {zebI32(0x100, kFwk, ZEB_FIELD(sGeneralConfig.nActiveIdleTime), -1, 4000), kTop, "sGeneralConfig.nActiveIdleTime"},
    {zebI32(0x101, kFwk, ZEB_FIELD(sGeneralConfig.nIonHeapId), 0, 1000), kTop, "sGeneralConfig.nIonHeapId"},
    {zebU32(0x102, kFwk, ZEB_FIELD(sGeneralConfig.bMultipleFWCapability), 0, 1), kTop,
     "sGeneralConfig.bMultipleFWCapability"},
    {zebU32(0x200, kFwk, ZEB_FIELD(sPowerConfig.nMipsSleepState), 0, 40), kTop, "sPowerConfig.nMipsSleepState"},
    {zebU32(0x201, kFwk, ZEB_FIELD(sPowerConfig.nBwSleepState), 0, 2000000), kTop, "sPowerConfig.nBwSleepState"},
    {zebU32(0x202, kFwk, ZEB_FIELD(sPowerConfig.nLatencySleepState), 0, 30000), kTop,
     "sPowerConfig.nLatencySleepState"},
    {zebU32(0x203, kFwk, ZEB_FIELD(sPowerConfig.nMipsActiveState), 0, 40), kTop, "sPowerConfig.nMipsActiveState"},
    {zebU32(0x204, kFwk, ZEB_FIELD(sPowerConfig.nBwActiveState), 0, 4000000), kTop, "sPowerConfig.nBwActiveState"},
    {zebU32(0x205, kFwk, ZEB_FIELD(sPowerConfig.nLatencyActiveState), 0, 5000), kTop,
     "sPowerConfig.nLatencyActiveState"},
    {zebU32(0x206, kFwk, ZEB_FIELD(sPowerConfig.nMipsIdleState), 0, 40), kTop, "sPowerConfig.nMipsIdleState"},
    {zebU32(0x207, kFwk, ZEB_FIELD(sPowerConfig.nBwIdleState), 0, 2000000), kTop, "sPowerConfig.nBwIdleState"},
    {zebU32(0x208, kFwk, ZEB_FIELD(sPowerConfig.nLatencyIdleState), 0, 30000), kTop, "sPowerConfig.nLatencyIdleState"},
    {zebU32(0x209, kFwk, ZEB_FIELD(sPowerConfig.nMipsTtwState), 0, 40), kTop, "sPowerConfig.nMipsTtwState"},
    {zebU32(0x20A, kFwk, ZEB_FIELD(sPowerConfig.nBwTtwState), 0, 2000000), kTop, "sPowerConfig.nBwTtwState"},
    {zebU32(0x20B, kFwk, ZEB_FIELD(sPowerConfig.nLatencyTtwState), 0, 30000), kTop, "sPowerConfig.nLatencyTtwState"},
    {zebU32(0x210, kFwk, ZEB_FIELD(sPowerConfig.bEnabletImageActive), 0, 1), kTop, "sPowerConfig.bEnabletImageActive"},
    {zebU32(0x211, kFwk, ZEB_FIELD(sPowerConfig.bEnabletImageIdle), 0, 1), kTop, "sPowerConfig.bEnabletImageIdle"},
    {zebU32(0x212, kFwk, ZEB_FIELD(sPowerConfig.bEnabletImageSuspend), 0, 1), kTop,
     "sPowerConfig.bEnabletImageSuspend"},
    {zebU32(0x213, kFwk, ZEB_FIELD(sPowerConfig.bEnabletImageTTW), 0, 1), kTop, "sPowerConfig.bEnabletImageTTW"},
    {zebU32(0x400, kFwk, ZEB_FIELD(sSensorConfig.bSensorAndRoiEnable), 0, 1), kTop,
     "sSensorConfig.bSensorAndRoiEnable"},
    {zebU32(0x401, kFwk, ZEB_FIELD(sSensorConfig.nSampFreq), 0, 1000000), kTop, "sSensorConfig.nSampFreq"},
    {zebU32(0x402, kFwk, ZEB_FIELD(sSensorConfig.nReportFreq), 0, 1000000), kTop, "sSensorConfig.nReportFreq"},
    {zebU32(0x403, kFwk, ZEB_FIELD(sSensorConfig.nSamplesPerReport), 0, 1000000), kTop,
     "sSensorConfig.nSamplesPerReport"},
    {zebU32(0x404, kFwk, ZEB_FIELD(sSensorConfig.nAccelBufferSize), 0, 1000000), kTop,
     "sSensorConfig.nAccelBufferSize"},
};
#undef ZEB_FIELD
// The header's constant sizes the exported arrays, so adding or removing a row must change it too;
// otherwise the build stops here.
static_assert(std::size(kZebConfigSpec) == ZEB_CONFIG_ENTRY_COUNT);
// A repeated id stops the build instead of leaving two fields competing for one entry.
static_assert(toolCfgIdsUnique(kZebConfigSpec));

// Same as ZEB_FIELD for the metadata record: sProjectInfo.project gives 20, and its 96 bytes end
// at 116, the size of the record.
#define META_FIELD(path) offsetof(metaConfigParams, path)
constexpr toolCfgType_type kMeta = TOOL_CFG_TYPE_META;

// The project numbers may use the whole uint32_t range (4294967295 is 2^32 - 1), while the format
// version keeps the 0 to 512 of the framework table. The name's size comes from the constant that
// also sizes the char array, so the two cannot differ.
constexpr toolCfgFieldSpec kMetaConfigSpec[] = {
    {zebU32(0x0, kVer, META_FIELD(sVersionInfo.majorVersion), 0, 512), kTop, "sVersionInfo.majorVersion"},
    {zebU32(0x1, kVer, META_FIELD(sVersionInfo.minorVersion), 0, 512), kTop, "sVersionInfo.minorVersion"},
    {zebU32(0x6, kMeta, META_FIELD(sProjectInfo.majorVersion), 0, 4294967295LL), kTop, "sProjectInfo.majorVersion"},
    {zebU32(0x7, kMeta, META_FIELD(sProjectInfo.minorVersion), 0, 4294967295LL), kTop, "sProjectInfo.minorVersion"},
    {zebU32(0x8, kMeta, META_FIELD(sProjectInfo.customVersion), 0, 4294967295LL), kTop, "sProjectInfo.customVersion"},
    {toolCfgString(0x9, kMeta, META_FIELD(sProjectInfo.project), META_PROJECT_NAME_SIZE, 1), kTop,
     "sProjectInfo.project"},
};
#undef META_FIELD
static_assert(std::size(kMetaConfigSpec) == META_CONFIG_ENTRY_COUNT);
static_assert(toolCfgIdsUnique(kMetaConfigSpec));

}  // namespace

// The rows and the names below are derived from one spec, so they cannot drift apart through
// separate edits.
const std::array<toolCfgEntryDefine_type, ZEB_CONFIG_ENTRY_COUNT> sZebConfigEntryTable = toolCfgRowsOf(kZebConfigSpec);
const std::array<cfgFieldName, ZEB_CONFIG_ENTRY_COUNT> sZebConfigFieldNames = toolCfgNamesOf(kZebConfigSpec);
const std::array<toolCfgEntryDefine_type, META_CONFIG_ENTRY_COUNT> sMetaConfigEntryTable =
    toolCfgRowsOf(kMetaConfigSpec);
const std::array<cfgFieldName, META_CONFIG_ENTRY_COUNT> sMetaConfigFieldNames = toolCfgNamesOf(kMetaConfigSpec);

// A parse failure and a wrong version both return ZEB_S_EFAIL; only the version case logs and
// traces here. Because absent entries keep earlier values, a payload without version entries is
// judged by the version already in the record: it passes after an earlier 1.1 and fails on a
// zeroed record.
zebStatus Zeb_SetConfig(void* pConfig, size_t size, zebConfigParams* pFwkConfig) {
  if (pFwkConfig == nullptr) return ZEB_S_EFAIL;
  // Parse into a copy: absent entries keep their earlier values, and a payload
  // the parser refuses leaves the record as it was. A payload parsed whole
  // stays in the record even when its version is refused.
  zebConfigParams work = *pFwkConfig;
  const parserStatusType st = ParserGetConfigEntries(&work, sizeof(zebConfigParams), pConfig, size,
                                                     sZebConfigEntryTable.data(), sZebConfigEntryTable.size());
  if (st != PARSER_STATUS_SUCCESS) return ZEB_S_EFAIL;
  *pFwkConfig = work;
  // Both numbers must match exactly. The table's range of 0 to 512 is much wider, so 1.2 lies
  // within it and is refused at this point.
  if (work.sVersionInfo.majorVersion != 1 || work.sVersionInfo.minorVersion != 1) {
    TOUCH_LOG(3, "Config version mismatch! Expected %d.%d, got %d.%d", 1, 1,
              static_cast<int>(work.sVersionInfo.majorVersion), static_cast<int>(work.sVersionInfo.minorVersion));
    // The source line is the trace code, cut to 16 bits, so moving this statement changes the word
    // it leaves.
    ZebDebugTrace(ZEB_TRACE_AREA_FWK, kTraceFileConfig, static_cast<uint16_t>(__LINE__));
    return ZEB_S_EFAIL;
  }
  return ZEB_S_SUCCESS;
}

// Unlike Zeb_SetConfig this makes no demand on the version it reads. The parser's status is passed
// on by a cast, so callers should test for ZEB_S_SUCCESS and not expect a particular zebStatus
// value on failure.
zebStatus Meta_SetConfig(void* pConfig, size_t size, metaConfigParams* pMetaConfig) {
  if (pMetaConfig == nullptr) {
    TOUCH_LOG(3, "%s: Failed to parse metadata configuration!", "Meta_SetConfig");
    return ZEB_S_EBADPARAM;
  }
  // The record is rebuilt from nothing; a refused payload leaves the old one.
  metaConfigParams work;
  // Entries absent from the payload therefore read as 0, and an absent project name is an empty
  // string, which skips the name log below.
  std::memset(&work, 0, sizeof(work));
  const parserStatusType st = ParserGetConfigEntries(&work, sizeof(metaConfigParams), pConfig, size,
                                                     sMetaConfigEntryTable.data(), sMetaConfigEntryTable.size());
  if (st != PARSER_STATUS_SUCCESS) {
    TOUCH_LOG(3, "%s: Failed to parse metadata configuration!", "Meta_SetConfig");
    return static_cast<zebStatus>(st);
  }
  *pMetaConfig = work;
  const metaConfigVersion& p = pMetaConfig->sProjectInfo;
  TOUCH_LOG(2, "Config Version: %u.%u.%u", p.majorVersion, p.minorVersion, p.customVersion);
  if (p.project[0] != '\0') TOUCH_LOG(2, "Project Name: %s", p.project);
  return ZEB_S_SUCCESS;
}

// Copies field by field, so the two structs need not share a layout. A null argument returns
// silently and leaves the destination unchanged. No lock is taken: the caller must keep both
// blocks stable during the copy.
void zeb_copy_shared_config(const kora_config_lcd_type* lcd, zeb_shared_config* shared) {
  if (lcd == nullptr || shared == nullptr) return;
  shared->numTxLine = lcd->numTxLine;
  shared->numRxLine = lcd->numRxLine;
  shared->numTxLineNoiseSensing = lcd->numTxLineNoiseSensing;
  shared->numRxLineNoiseSensing = lcd->numRxLineNoiseSensing;
  shared->numBackgroundScanLine = lcd->numBackgroundScanLine;
  shared->numTxPixel = lcd->numTxPixel;
  shared->numRxPixel = lcd->numRxPixel;
  shared->pixelPitchTxUm = lcd->pixelPitchTxUm;
  shared->pixelPitchRxUm = lcd->pixelPitchRxUm;
  shared->sensorPitchTxUm = lcd->sensorPitchTxUm;
  shared->sensorPitchRxUm = lcd->sensorPitchRxUm;
  shared->sensorFlipX = lcd->sensorFlipX;
  shared->sensorFlipY = lcd->sensorFlipY;
  shared->coordSwapXY = lcd->coordSwapXY;
}

// The flag only chooses the log text; the status is the same for get and set.
zebStatus zeb_shared_config_null_handle(bool get) {
  if (get) {
    TOUCH_LOG(3, "zeb_get_shared_config: Error zeb handle is null!");
  } else {
    TOUCH_LOG(3, "zeb_set_shared_config: Error zeb handle is null");
  }
  // Both cases share this call and hence its line code, so the trace word cannot tell get from
  // set; the log text can.
  ZebDebugTrace(ZEB_TRACE_AREA_FWK, kTraceFileSharedConfig, static_cast<uint16_t>(__LINE__));
  return ZEB_S_EBADPARAM;
}
