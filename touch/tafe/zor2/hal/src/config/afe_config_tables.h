// The entry tables of the four AFE configuration blocks and the readers that
// fill the blocks in force (afe_config.h) from their sub-packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "afe_config.h"
#include "configParser.h"

// Sub-packet ids of the four blocks.
inline constexpr uint32_t AFE_CFG_ID_PRECLASSIFIER = 0xD100u;
inline constexpr uint32_t AFE_CFG_ID_TSC = 0xE100u;
inline constexpr uint32_t AFE_CFG_ID_SENSOR = 0xF100u;
inline constexpr uint32_t AFE_CFG_ID_PLATFORM = 0x44313C20u;

// The version major each versioned block must carry, and the result of a
// block that carries another one.
inline constexpr uint32_t AFE_CFG_TSC_MAJOR = 2;
inline constexpr uint32_t AFE_CFG_PLATFORM_MAJOR = 2;
inline constexpr int8_t AFE_CFG_VERSION_MISMATCH = -3;

// Working records of the last sensor and controller parse.
extern sensor_t sensor;
extern tsc_t tsc;

// ---- entry tables (engine) and their touchcfg names ------------------------

inline constexpr size_t PRECLASSIFIER_CONFIG_ENTRY_COUNT = 25;
inline constexpr size_t PLATFORM_CONFIG_ENTRY_COUNT = 109;
inline constexpr size_t SENSOR_CONFIG_ENTRY_COUNT = 116;
inline constexpr size_t TSC_CONFIG_ENTRY_COUNT = 124;

extern const std::array<toolCfgEntryDefine_type, PRECLASSIFIER_CONFIG_ENTRY_COUNT> preClassifier_config_entry_table;
extern const std::array<cfgFieldName, PRECLASSIFIER_CONFIG_ENTRY_COUNT> preClassifier_config_entry_names;
extern const std::array<toolCfgEntryDefine_type, PLATFORM_CONFIG_ENTRY_COUNT> platform_config_entry_table;
extern const std::array<cfgFieldName, PLATFORM_CONFIG_ENTRY_COUNT> platform_config_entry_names;
extern const std::array<toolCfgEntryDefine_type, SENSOR_CONFIG_ENTRY_COUNT> sensor_config_entry_table;
extern const std::array<cfgFieldName, SENSOR_CONFIG_ENTRY_COUNT> sensor_config_entry_names;
extern const std::array<toolCfgEntryDefine_type, TSC_CONFIG_ENTRY_COUNT> tsc_config_entry_table;
extern const std::array<cfgFieldName, TSC_CONFIG_ENTRY_COUNT> tsc_config_entry_names;

// ---- readers: 0, a parser status, or -3 for a version mismatch -------------

parserStatusType preClassifier_set_config(const void* data, uint32_t size);
parserStatusType platform_set_config(const void* data, uint32_t size);
parserStatusType sensor_set_config(const void* data, uint32_t size);
parserStatusType tsc_set_config(const void* data, uint32_t size);

// The same readers over a caller's record, for the host tool's check: each
// does to `record` what its block reader does to the block in force, and
// returns what that reader returns. The working copy is the caller's too.
parserStatusType preClassifier_parse(preClassifer* record, const void* data, uint32_t size);
parserStatusType platform_parse(TouchHwCfg* record, const void* data, uint32_t size);
parserStatusType sensor_parse(sensor_t* work, sensor_t* record, const void* data, uint32_t size);
parserStatusType tsc_parse(tsc_t* work, tsc_t* record, const void* data, uint32_t size);
