// The sub-packets touchcfg knows: TOML table -> sub-packet id -> the owner's
// entry table and name table (both expanded from the owner's one entry list).
//
// An owner plugs in with one line in kKinds below:
//   {"table", SUBPKT_ID, std::span(ownerEntryTable), std::span(ownerFieldNames),
//    sizeof(ownerRecord), ownerHandler or nullptr, ownerCount or nullptr},
// and an include of the owner's header. The handler is what the engine runs on
// the payload (check reports its verdict); the count hook is needed only when
// the generic walk over the rows cannot stand in for the owner's own walk.
#include <cmath>
#include <cstdio>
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

bool powerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What the algorithm relies on without checking it.
void algorithmCrossCheck(const void* record, std::vector<CrossCheckError>& out) {
  const kora_config_type& c = *static_cast<const kora_config_type*>(record);
  const kora_config_lcd_type& l = c.lcd;
  // A noise-sensing scan is one row over all Rx lines.
  if (l.numRxLineNoiseSensing != l.numRxLine)
    out.push_back({"lcd.numRxLineNoiseSensing", "= " + std::to_string(l.numRxLineNoiseSensing) +
                                                    " must equal lcd.numRxLine (" + std::to_string(l.numRxLine) +
                                                    "): the noise-sensing scan covers every Rx line"});
  // The screen and the sensor lines cover the same area, to within one
  // sensor pitch (the position tables place the lines themselves).
  if (!l.sensorPositionTablesEnabled) {
    const auto span = [&](const char* key, const char* pixelsKey, int32_t pixels, float pixelPitch, int32_t lines,
                          float sensorPitch) {
      const double screen = static_cast<double>(pixels) * pixelPitch;
      const double sensors = static_cast<double>(lines) * sensorPitch;
      if (sensorPitch > 0 && std::fabs(screen - sensors) > sensorPitch) {
        char b[200];
        std::snprintf(b, sizeof b, "x %s: a screen of %.0f um does not match %d lines x %.0f um = %.0f um", key, screen,
                      lines, static_cast<double>(sensorPitch), sensors);
        out.push_back({pixelsKey, b});
      }
    };
    span("lcd.pixelPitchTxUm", "lcd.numTxPixel", l.numTxPixel, l.pixelPitchTxUm, l.numTxLine, l.sensorPitchTxUm);
    span("lcd.pixelPitchRxUm", "lcd.numRxPixel", l.numRxPixel, l.pixelPitchRxUm, l.numRxLine, l.sensorPitchRxUm);
  }
  // Tick counts are tested as frame & (count - 1): regular only for powers of two.
  const auto tick = [&](const char* key, uint32_t v) {
    if (v != 0 && !powerOfTwo(v))
      out.push_back({key, "= " + std::to_string(v) + " must be a power of two (or 0): its ticks are frame & (" +
                              std::to_string(v) + " - 1) == 0"});
  };
  tick("baselineProcess.updateFrameCount", c.baselineProcess.updateFrameCount);
  tick("baselineProcess.recoveryFrameCount", c.baselineProcess.recoveryFrameCount);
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
     nullptr, algorithmCrossCheck},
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
