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

// A rule across fields that the engine relies on but does not check,
// broken in a decoded record: the key it is about and what is wrong.
struct CrossCheckError {
  std::string key;  // the record's field path ("lcd.numRxLineNoiseSensing")
  std::string message;
};
using CrossCheckFn = void (*)(const void* record, std::vector<CrossCheckError>& out);

// One kind of sub-packet the tool knows (see touchcfg_registry.cpp).
struct SubPacketKind {
  const char* table;  // TOML table path, dots for nesting: "meta", "afe.platform"
  uint32_t subPacketId;
  std::span<const toolCfgEntryDefine_type> rows;
  std::span<const cfgFieldName> names;
  size_t recordSize;                  // the owner's record (scratch record of the check)
  HandlerFn handler;                  // may be null
  CountFn count;                      // may be null
  CrossCheckFn crossCheck = nullptr;  // run on the record the handler filled
};

std::span<const SubPacketKind> subPacketKinds();
const SubPacketKind* findKindById(uint32_t id, std::span<const SubPacketKind> kinds = subPacketKinds());

// TOML text -> packet. false with every error, one "FILE:LINE: what" per
// line in the order of the file, when the text has any: unknown tables and
// keys (with the nearest known key), wrong types, values outside their
// entries' ranges, NaN, strings with a NUL, what the owner's own reader
// refuses, and the kind's checks across fields.
// Each call takes the kinds it knows (normally subPacketKinds()).
bool buildPacket(std::string_view tomlText, const std::string& fileName, std::vector<uint8_t>& packet,
                 std::string& error, std::span<const SubPacketKind> kinds = subPacketKinds());
// True when the text is TOML (whatever its tables hold).
bool parsesAsToml(std::string_view text);
// Packet -> TOML text that builds back to the same bytes.
bool dumpPacket(std::span<const uint8_t> blob, const std::string& fileName, std::string& tomlText, std::string& error,
                std::span<const SubPacketKind> kinds = subPacketKinds());

// Whether dump can carry one payload of the kind as text that builds back to
// the same bytes; false with the reason.
bool dumpPayload(const SubPacketKind& kind, std::span<const uint8_t> payload, std::string& error);

// One key a table takes, for `touchcfg keys`.
struct KeyInfo {
  std::string key;          // "algorithm.lcd.numTxLine"; members of an array of tables as "a.b[].c"
  std::string type;         // "int32", "float[52]", "bool", "string (characters)"
  std::string min, max;     // the range the build accepts (for a string: its length); empty when none
  std::string unit;         // from the key's name ("um", "us", "ms", "Hz", ...); empty when it has none
  std::string defaultText;  // what the owner's record holds when the key is absent (records start zeroed)
};
// Every key of the kinds; with a pattern, the keys that contain it (any
// case) or, when it has * ? or [, that match it as a glob.
std::vector<KeyInfo> listKeys(std::string_view pattern, std::span<const SubPacketKind> kinds = subPacketKinds());
std::string formatKeyText(const KeyInfo& k);
std::string unitOf(std::string_view key);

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
  bool duplicate = false;  // a second sub-packet of the same kind
  std::string textError;   // why dump cannot carry it; empty when it can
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
