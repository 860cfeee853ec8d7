// libFuzzer target: the packet container walk, then every sub-packet through
// the framework and metadata tables and a table with maps and arrays; the
// whole input also goes straight to the entry walk as one payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "configParser.h"
#include "zeb_config.h"

namespace {

struct Elem {
  int16_t a;
  uint8_t b;
  float c;
};

struct Nested {
  uint32_t u32;
  int8_t i8;
  char name[12];
  int16_t arr[6];
  Elem inner;
  Elem elems[3];
  uint8_t flag;
};

constexpr uint32_t kTop = TOOL_CFG_PARENT_TOP;
constexpr toolCfgType_type kC = TOOL_CFG_TYPE_CFG;

// Ids overlap the framework's and the metadata's on purpose: the same bytes
// exercise all three tables.
constexpr toolCfgFieldSpec kNestedSpec[] = {
    {toolCfgScalar(0x000, kC, TOOL_CFG_ENTRY_TYPE_UINT32, offsetof(Nested, u32), 0, 512), kTop, "u32"},
    {toolCfgScalar(0x001, kC, TOOL_CFG_ENTRY_TYPE_INT8, offsetof(Nested, i8), -5, 5), kTop, "i8"},
    {toolCfgString(0x009, kC, offsetof(Nested, name), 12, 1), kTop, "name"},
    {toolCfgArray(0x100, kC, offsetof(Nested, arr), TOOL_CFG_ENTRY_TYPE_INT16, 6, 2, -100, 100), kTop, "arr"},
    {toolCfgMap(0x101, kC, offsetof(Nested, inner), sizeof(Elem)), kTop, "inner"},
    {toolCfgScalar(0x102, kC, TOOL_CFG_ENTRY_TYPE_INT16, offsetof(Elem, a), -10, 10), 0x101, "a"},
    {toolCfgScalar(0x103, kC, TOOL_CFG_ENTRY_TYPE_UINT8, offsetof(Elem, b), 0, 9), 0x101, "b"},
    {toolCfgFloat(0x104, kC, offsetof(Elem, c), -1.0f, 1.0f), 0x101, "c"},
    {toolCfgMapArray(0x200, kC, offsetof(Nested, elems), 3, sizeof(Elem), 8 + 10 + 9 + 12), kTop, "elems"},
    {toolCfgBool(0x201, kC, offsetof(Nested, flag)), kTop, "flag"},
    // A map that nests the whole record again: maps inside maps.
    {toolCfgMap(0x10, kC, 0, 0), kTop, ""},
};
const auto kNestedRows = toolCfgRowsOf(kNestedSpec);

void walkPayload(const void* payload, size_t size) {
  zebConfigParams fwk{};
  (void)Zeb_SetConfig(const_cast<void*>(payload), size, &fwk);
  metaConfigParams meta{};
  (void)Meta_SetConfig(const_cast<void*>(payload), size, &meta);
  Nested nested{};
  toolCfgWalkStats stats{};
  (void)ParserCheckConfigEntries(&nested, sizeof nested, payload, size, kNestedRows.data(), kNestedRows.size(), &stats);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser logs every refusal; keep the run quiet unless asked.
  setenv("TOUCH_LOG_LEVEL", "99", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly the input's size.
  std::vector<uint8_t> blob(data, data + size);
  void* h = nullptr;
  if (ParserCreateInstance(&h, blob.data(), blob.size()) == PARSER_STATUS_SUCCESS) {
    parserConfigSubPktTableType* table = nullptr;
    size_t rows = 0;
    const parserStatusType st = ParserGetSubPktTable(h, &table, &rows);
    if ((st == PARSER_STATUS_SUCCESS || st == PARSER_STATUS_BUFFULL) && table != nullptr) {
      for (size_t i = 0; i < rows; ++i) {
        const uint8_t* begin = static_cast<const uint8_t*>(table[i].config);
        if (begin < blob.data() || table[i].size > static_cast<size_t>(blob.data() + blob.size() - begin)) abort();
        // Each payload on its own, in an allocation of its exact size.
        std::vector<uint8_t> payload(begin, begin + table[i].size);
        walkPayload(payload.data(), payload.size());
      }
    }
    ParserDestroyInstance(h);
  }
  if (size > 0) walkPayload(blob.data(), blob.size());
  return 0;
}
