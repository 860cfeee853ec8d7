// The framework's own configuration: the framework settings and metadata
// records, their entry tables, and the sensor geometry shared with the AFE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "configParser.h"
#include "zeb_status.h"

struct kora_config_lcd_type;

// ---- sub-packet ids of the configuration packet ----
inline constexpr uint32_t ZEB_SUBPKT_ID_META = 0x6174656Du;
inline constexpr uint32_t ZEB_SUBPKT_ID_FRAMEWORK = 0x3D314216u;
inline constexpr uint32_t ZEB_SUBPKT_ID_AFE_PLATFORM = 0x44313C20u;
inline constexpr uint32_t ZEB_SUBPKT_ID_ALGO = 0xC100u;
inline constexpr uint32_t ZEB_SUBPKT_ID_AFE_PRECLASSIFIER = 0xD100u;
inline constexpr uint32_t ZEB_SUBPKT_ID_AFE_SENSOR = 0xF100u;
inline constexpr uint32_t ZEB_SUBPKT_ID_AFE_CONTROLLER = 0xE100u;
inline constexpr uint32_t ZEB_SUBPKT_ID_AUE = 0x43152511u;
inline constexpr uint32_t ZEB_SUBPKT_ID_RETIRED = 0x73455253u;

// ---- framework settings (sFwkConfig) ----
struct zebConfigVersion {
  uint32_t majorVersion;
  uint32_t minorVersion;
};

struct zebConfigGeneral {
  int32_t nActiveIdleTime;  // ms without touch before active idle; -1 never
  int32_t nIonHeapId;
  uint32_t bMultipleFWCapability;
};

struct zebConfigPower {
  uint32_t nMipsSleepState;
  uint32_t nBwSleepState;
  uint32_t nLatencySleepState;
  uint32_t nMipsActiveState;
  uint32_t nBwActiveState;
  uint32_t nLatencyActiveState;
  uint32_t nMipsIdleState;
  uint32_t nBwIdleState;
  uint32_t nLatencyIdleState;
  uint32_t nMipsTtwState;
  uint32_t nBwTtwState;
  uint32_t nLatencyTtwState;
  uint32_t bEnabletImageActive;
  uint32_t bEnabletImageIdle;
  uint32_t bEnabletImageSuspend;
  uint32_t bEnabletImageTTW;
};

struct zebConfigSensor {
  uint32_t bSensorAndRoiEnable;
  uint32_t nSampFreq;
  uint32_t nReportFreq;
  uint32_t nSamplesPerReport;
  uint32_t nAccelBufferSize;
};

struct zebConfigParams {
  zebConfigVersion sVersionInfo;
  zebConfigGeneral sGeneralConfig;
  zebConfigPower sPowerConfig;
  zebConfigSensor sSensorConfig;
};
static_assert(sizeof(zebConfigParams) == 104);
static_assert(offsetof(zebConfigParams, sPowerConfig) == 20);

// ---- metadata (sMetaConfig) ----
inline constexpr uint32_t META_PROJECT_NAME_SIZE = 96;

struct metaFormatVersion {
  uint32_t majorVersion;
  uint32_t minorVersion;
};

struct metaConfigVersion {
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t customVersion;
  char project[META_PROJECT_NAME_SIZE];  // zero-terminated
};

struct metaConfigParams {
  metaFormatVersion sVersionInfo;
  metaConfigVersion sProjectInfo;
};
static_assert(sizeof(metaConfigParams) == 116);

// ---- sensor geometry shared with the AFE (mSharedConfig) ----
// Every field is a copy of the same field of the algorithm's panel block.
struct zeb_shared_config {
  int32_t numTxLine;
  int32_t numRxLine;
  int32_t numTxLineNoiseSensing;
  int32_t numRxLineNoiseSensing;
  int32_t numBackgroundScanLine;
  int32_t numTxPixel;
  int32_t numRxPixel;
  float pixelPitchTxUm;
  float pixelPitchRxUm;
  float sensorPitchTxUm;
  float sensorPitchRxUm;
  uint8_t sensorFlipX;
  uint8_t sensorFlipY;
  uint8_t coordSwapXY;
};

// ---- entry tables (engine) and their names (touchcfg) ----
inline constexpr size_t ZEB_CONFIG_ENTRY_COUNT = 26;
inline constexpr size_t META_CONFIG_ENTRY_COUNT = 6;

extern const std::array<toolCfgEntryDefine_type, ZEB_CONFIG_ENTRY_COUNT> sZebConfigEntryTable;
extern const std::array<cfgFieldName, ZEB_CONFIG_ENTRY_COUNT> sZebConfigFieldNames;
extern const std::array<toolCfgEntryDefine_type, META_CONFIG_ENTRY_COUNT> sMetaConfigEntryTable;
extern const std::array<cfgFieldName, META_CONFIG_ENTRY_COUNT> sMetaConfigFieldNames;

// Fills the framework settings from one framework payload; the record is not
// cleared first. The version must be 1.1.
zebStatus Zeb_SetConfig(void* pConfig, size_t size, zebConfigParams* pFwkConfig);
// Clears the metadata record and fills it from one metadata payload. A parse
// failure returns the parser's (nonzero) status.
zebStatus Meta_SetConfig(void* pConfig, size_t size, metaConfigParams* pMetaConfig);

// Copies the 14 shared fields out of the algorithm's panel block.
void zeb_copy_shared_config(const kora_config_lcd_type* lcd, zeb_shared_config* shared);
// Logs the null-handle failure of the two functions below; returns
// ZEB_S_EBADPARAM.
zebStatus zeb_shared_config_null_handle(bool get);

// zeb_set_shared_config and zeb_get_shared_config work on the framework
// context and are declared in zeb.h.
