// The engine's configuration sub-packet (0x43152511) and its entry table.
#pragma once

#include <array>
#include <cstddef>

#include "aueTypes.h"
#include "configParser.h"

inline constexpr size_t AUE_CFG_ENTRY_COUNT = 56;
extern const std::array<toolCfgEntryDefine_type, AUE_CFG_ENTRY_COUNT> aueCfgEntryTable;
extern const std::array<cfgFieldName, AUE_CFG_ENTRY_COUNT> aueCfgFieldNames;

// Applies every AUE sub-packet of a whole packet; the record changes only
// when all of them are accepted. 0 or 1.
AueRet AueParseConfigParams(AueCfgParamPkt* pParamsIn, AueConfigParams* pParams);
// One AUE sub-packet payload; the record changes only when it is accepted
// (entries parsed and version 1.0). 0 or 1.
AueRet AueSetConfig(void* config, size_t size, AueConfigParams* pAueCfg);
