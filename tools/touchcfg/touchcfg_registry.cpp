// The sub-packets touchcfg knows: TOML table -> sub-packet id -> the owner's
// entry table and name table (both expanded from the owner's one entry list).
//
// An owner plugs in with one line in kKinds below:
//   {"table", SUBPKT_ID, std::span(ownerEntryTable), std::span(ownerFieldNames),
//    sizeof(ownerRecord), ownerHandler or nullptr, ownerCount or nullptr},
// and an include of the owner's header. The handler is what the engine runs on
// the payload (check reports its verdict); the count hook is needed only when
// the generic walk over the rows cannot stand in for the owner's own walk.
#include <cstring>

#include "afe_config_tables.h"
#include "aueCfg.h"
#include "kora_config_table.h"
#include "touchcfg.h"
#include "zeb_config.h"

namespace touchcfg {
namespace {

int frameworkHandler(const void* payload, size_t size, void* record) {
  return Zeb_SetConfig(const_cast<void*>(payload), size, static_cast<zebConfigParams*>(record));
}

int metaHandler(const void* payload, size_t size, void* record) {
  return Meta_SetConfig(const_cast<void*>(payload), size, static_cast<metaConfigParams*>(record));
}

// The AFE blocks' readers over the check's scratch record (the working copy
// of the two large blocks is the engine's own).
int afePlatformHandler(const void* p, size_t n, void* r) {
  return platform_parse(static_cast<TouchHwCfg*>(r), p, static_cast<uint32_t>(n));
}
int afePreClassifierHandler(const void* p, size_t n, void* r) {
  return preClassifier_parse(static_cast<preClassifer*>(r), p, static_cast<uint32_t>(n));
}
int afeSensorHandler(const void* p, size_t n, void* r) {
  return sensor_parse(&sensor, static_cast<sensor_t*>(r), p, static_cast<uint32_t>(n));
}
int afeControllerHandler(const void* p, size_t n, void* r) {
  return tsc_parse(&tsc, static_cast<tsc_t*>(r), p, static_cast<uint32_t>(n));
}

const SubPacketKind kKinds[] = {
    {"meta", ZEB_SUBPKT_ID_META, std::span(sMetaConfigEntryTable), std::span(sMetaConfigFieldNames),
     sizeof(metaConfigParams), metaHandler, nullptr},
    {"framework", ZEB_SUBPKT_ID_FRAMEWORK, std::span(sZebConfigEntryTable), std::span(sZebConfigFieldNames),
     sizeof(zebConfigParams), frameworkHandler, nullptr},
    {"algorithm", ZEB_SUBPKT_ID_ALGO, std::span(config_entry_table), std::span(config_entry_names),
     sizeof(kora_config_type),
     [](const void* p, size_t n, void* r) {
       return kora_init_config(static_cast<kora_config_type*>(r), p, static_cast<uint32_t>(n));
     },
     nullptr},
    {"afe.platform", AFE_CFG_ID_PLATFORM, std::span(platform_config_entry_table),
     std::span(platform_config_entry_names), sizeof(TouchHwCfg), afePlatformHandler, nullptr},
    {"afe.preclassifier", AFE_CFG_ID_PRECLASSIFIER, std::span(preClassifier_config_entry_table),
     std::span(preClassifier_config_entry_names), sizeof(preClassifer), afePreClassifierHandler, nullptr},
    {"afe.sensor", AFE_CFG_ID_SENSOR, std::span(sensor_config_entry_table), std::span(sensor_config_entry_names),
     sizeof(sensor_t), afeSensorHandler, nullptr},
    {"afe.controller", AFE_CFG_ID_TSC, std::span(tsc_config_entry_table), std::span(tsc_config_entry_names),
     sizeof(tsc_t), afeControllerHandler, nullptr},
    {"aue", CFG_SUBPKT_AUE, std::span(aueCfgEntryTable), std::span(aueCfgFieldNames), sizeof(AueConfigParams),
     [](const void* p, size_t n, void* r) {
       return static_cast<int>(AueSetConfig(const_cast<void*>(p), n, static_cast<AueConfigParams*>(r)));
     },
     nullptr},
};

}  // namespace

std::span<const SubPacketKind> subPacketKinds() { return kKinds; }

const SubPacketKind* findKindById(uint32_t id, std::span<const SubPacketKind> kinds) {
  for (const SubPacketKind& k : kinds)
    if (k.subPacketId == id) return &k;
  return nullptr;
}

}  // namespace touchcfg
