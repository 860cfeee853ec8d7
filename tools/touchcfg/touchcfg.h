// touchcfg: configuration text (TOML) to configuration packets and back, and
// a check of packets with the engine's own parser and entry tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configParser.h"

namespace touchcfg {

// The owner's own reader of one payload, as the engine runs it (e.g.
// Zeb_SetConfig); 0 when the owner accepts the payload.
using HandlerFn = int (*)(const void* payload, size_t size, void* record);
// Counts for the check report; null means ParserCheckConfigEntries over the
// kind's rows into a zeroed record of recordSize bytes.
using CountFn = parserStatusType (*)(const void* payload, size_t size, void* record, toolCfgWalkStats* stats);

// One kind of sub-packet the tool knows (see touchcfg_registry.cpp).
struct SubPacketKind {
  const char* table;  // TOML table path, dots for nesting: "meta", "afe.platform"
  uint32_t subPacketId;
  std::span<const toolCfgEntryDefine_type> rows;
  std::span<const cfgFieldName> names;
  size_t recordSize;  // the owner's record (scratch record of the check)
  HandlerFn handler;  // may be null
  CountFn count;      // may be null
};

std::span<const SubPacketKind> subPacketKinds();
const SubPacketKind* findKindById(uint32_t id, std::span<const SubPacketKind> kinds = subPacketKinds());

// TOML text -> packet. false with a message "FILE:LINE: what" on error.
// Each call takes the kinds it knows (normally subPacketKinds()).
bool buildPacket(std::string_view tomlText, const std::string& fileName, std::vector<uint8_t>& packet,
                 std::string& error, std::span<const SubPacketKind> kinds = subPacketKinds());
// True when the text is TOML (whatever its tables hold).
bool parsesAsToml(std::string_view text);
// Packet -> TOML text that builds back to the same bytes.
bool dumpPacket(std::span<const uint8_t> blob, const std::string& fileName, std::string& tomlText, std::string& error,
                std::span<const SubPacketKind> kinds = subPacketKinds());

// Per sub-packet result of a check.
struct CheckRow {
  uint32_t subPacketId;
  std::string table;  // empty when no kind is registered for the id
  size_t payloadSize;
  bool known;
  parserStatusType parse;  // of the entry walk
  toolCfgWalkStats stats;
  int handler;  // the owner's verdict (0 accepted), when it has a handler
  bool hasHandler;
};
struct CheckReport {
  parserStatusType container;  // of the sub-packet table walk
  std::vector<CheckRow> rows;
  bool ok() const;  // container walked and every known sub-packet accepted
};
CheckReport checkPacket(std::span<const uint8_t> blob, std::span<const SubPacketKind> kinds = subPacketKinds());
std::string formatCheckText(const CheckReport& report, const std::string& fileName);
std::string formatCheckJson(const CheckReport& report, const std::string& fileName);

// Files: whole reads of regular files (or standard input, "-") up to
// touchtools::kMaxConfigBytes; writes go through a new file beside the
// target and a rename, so that nothing is left behind on failure and only a
// regular file is ever replaced.
bool readFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string& error);

}  // namespace touchcfg
