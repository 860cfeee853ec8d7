// The algorithm's entry table config_entry_table (446 rows) with the
// parallel name table that touchcfg reads, and the walker that fills
// kora_config_type from the algorithm sub-packet through it.
#pragma once

#include <array>
#include <cstdint>

#include "configParser.h"
#include "kora_config.h"

inline constexpr uint32_t KORA_CONFIG_SUBPKT_ID = 0xC100;
inline constexpr size_t KORA_CONFIG_ENTRY_TABLE_SIZE = 446;
inline constexpr uint32_t KORA_CONFIG_MAIN_MAP_ID = 0x10;
inline constexpr uint32_t KORA_CONFIG_GESTURE_MAP_ID = 0x11;

// The rows and their touchcfg keys, written once in kora_config_table.cpp.
extern const std::array<toolCfgEntryDefine_type, KORA_CONFIG_ENTRY_TABLE_SIZE> config_entry_table;
extern const std::array<cfgFieldName, KORA_CONFIG_ENTRY_TABLE_SIZE> config_entry_names;

// Status record of one walk (the version rows write it).
struct cfgStatusStruct_type {
  Bool cfg_present;
  Bool algo_cfg_present;
  Bool gesture_cfg_present;
  Bool sre_cfg_present;
  toolStatus_type parse_status;
  uint32_t major_version;
  uint32_t minor_version;
};
static_assert(sizeof(toolStatus_type) == 1);

// Target records of one walk.
struct cfgEntryStructures_type {
  kora_config_type* config;       // the main work copy
  kora_config_type* gesture_cfg;  // the gesture work copy
  void* sre_cfg;                  // always null
};

// Walks the entries of one payload or map into the records of cfg_entry.
// TOOL_STATUS_SUCCESS or TOOL_STATUS_FAILURE; cksm is not read.
toolStatus_type ToolProcessCfgAlgoSubpkt(toolDataAccess_type* handle, toolCfgType_type type,
                                         const toolCfgEntryDefine_type* cfg_info, uint32_t cfg_size,
                                         cfgStatusStruct_type* version, cfgEntryStructures_type* cfg_entry,
                                         uint32_t payload_size, ToolSubpktCkSm_type* cksm);

// Load-time refusals: every value that later code uses as a count, size,
// index or divisor must fit what it indexes. 0, or -1 after a log line that
// names the field.
int kora_config_check(const kora_config_type* config);
