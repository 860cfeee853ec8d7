// Configuration packet parser: the container walk (magic, packets, sub-packets)
// and the entry walk that fills an owner's record through its entry table.
//
// ---------------------------------------------------------------------------
// How an owner adds its configuration table (engine table + touchcfg names)
// ---------------------------------------------------------------------------
// Each owner writes its entry list ONCE, as a constexpr array of
// toolCfgFieldSpec (engine row + parent + TOML key), and derives both the
// engine's entry table and the tool's name table from it:
//
//   // my_config_table.cpp (engine folder of the owner)
//   #include "configParser.h"
//   namespace {
//   constexpr toolCfgFieldSpec kMySpec[] = {
//     {toolCfgScalar(0x000, TOOL_CFG_TYPE_VERSION, TOOL_CFG_ENTRY_TYPE_UINT32,
//                    offsetof(myRecord, version.major), 0, 512),
//      TOOL_CFG_PARENT_TOP, "version.major"},
//     {toolCfgFloat(0x104, TOOL_CFG_TYPE_CFG, offsetof(myRecord, lcd.pitchUm), 0.0f, 100.0f),
//      TOOL_CFG_PARENT_TOP, "lcd.pitchUm"},
//     // array of maps: the ARRAY row, then its members with parentID = the
//     // ARRAY row's id and offsets relative to one element record
//     {toolCfgMapArray(0xb08, TOOL_CFG_TYPE_CFG, offsetof(myRecord, spec), 16,
//                      sizeof(mySpecElem), 8 + 12 + 12),
//      TOOL_CFG_PARENT_TOP, "filterSpec"},
//     {toolCfgFloat(0xb09, TOOL_CFG_TYPE_CFG, offsetof(mySpecElem, sigma), 0.0f, 10.0f),
//      0xb08, "sigma"},
//     ...
//   };
//   }  // namespace
//   const std::array<toolCfgEntryDefine_type, std::size(kMySpec)> myEntryTable =
//       toolCfgRowsOf(kMySpec);
//   const std::array<cfgFieldName, std::size(kMySpec)> myFieldNames =
//       toolCfgNamesOf(kMySpec);
//
// The header of the owner declares both arrays (extern const std::array<...,N>).
// The engine passes myEntryTable.data(), myEntryTable.size() to the walk;
// the tool registers the pair in tools/touchcfg/touchcfg_registry.cpp: one
// line {TOML table name, sub-packet id, rows, names, record size, check hook}.
//
// Keys and nesting, as the tool reads them:
// - key is the TOML key of the field relative to its parent; dots make nested
//   TOML tables ("lcd.numTxLine" under [algorithm] is algorithm.lcd.numTxLine).
// - parentID TOOL_CFG_PARENT_TOP: the entry sits directly in the sub-packet
//   payload. Otherwise the entry is carried inside the MAP entry (or inside
//   each element map of the ARRAY-of-MAP entry) whose row has that id.
// - A MAP row with an empty key is transparent: its members' keys sit in the
//   parent's TOML table and the tool wraps them into that MAP entry.
// - ARRAY rows of scalars are TOML arrays; ARRAY-of-MAP rows are arrays of
//   tables; STRING rows are TOML strings; BOOL rows are TOML booleans.
//   The tool gives array elements entry id 0 (the walk ignores element ids).
// - Rows may also be written as raw toolCfgEntryDefine_type initialisers
//   in the field list when the helpers below do not fit.
// - BOOL fields are uint8_t: a value of 2 is logged and kept, which a C++
//   bool cannot hold.
//
// Extents: a MAP row's element_size is the size of its member record (0: the
// map's entries are bounded only by the enclosing extent); an ARRAY row has
// (max_size - 8) / element_max_size slots of element_size bytes. Entries are
// written only inside the extent of their own field.
// ---------------------------------------------------------------------------
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- reader and container (packet, sub-packet) -----------------------------

enum toolStatus_type : uint8_t {
  TOOL_STATUS_SUCCESS = 0,
  TOOL_STATUS_FAILURE = 1,
  TOOL_STATUS_END_OF_DATA = 2,
  // The data ends inside a header or a value, or a seek would leave the data:
  // truncated input. Always a failure (never a clean end).
  TOOL_STATUS_BADINPUT = 3,
};

enum parserStatusType : int8_t {
  PARSER_STATUS_MEM = -4,
  PARSER_STATUS_BADINPUT = -3,
  PARSER_STATUS_INVHANDLE = -2,
  PARSER_STATUS_FAILURE = -1,
  PARSER_STATUS_SUCCESS = 0,
  PARSER_STATUS_BUFFULL = 1,
};

enum toolSubpktID_type : uint8_t {
  TOOL_SUBPKT_COMMON = 0,
  TOOL_SUBPKT_AFE = 1,
  TOOL_SUBPKT_ALGO = 2,
  TOOL_SUBPKT_TOOL = 3,
  TOOL_SUBPKT_CFG = 4,
  TOOL_SUBPKT_CFG_ALGO = 5,
  TOOL_SUBPKT_CFG_AFE = 6,
  TOOL_SUBPKT_CFG_DAEMON = 7,
  TOOL_SUBPKT_CFG_SRE = 8,
  TOOL_SUBPKT_CFG_CKSM = 9,
  TOOL_SUBPKT_UNKNOWN = 10,
};

// Container constants.
inline constexpr uint32_t PARSER_BLOB_MAGIC = 0x63546D49u;  // bytes 49 6D 54 63
inline constexpr uint32_t PARSER_PKT_ID_CFG = 0x50676643u;  // bytes 43 66 67 50
inline constexpr uint32_t PARSER_PKT_ID_LEGACY = 0xA000u;
inline constexpr uint32_t PARSER_INSTANCE_MAGIC = 0x43666750u;
inline constexpr uint32_t PARSER_PKT_HEADER_SIZE = 12;
inline constexpr uint32_t PARSER_SUBPKT_HEADER_SIZE = 8;
inline constexpr size_t PARSER_MAX_SUBPKTS = 50;

typedef toolStatus_type (*toolReadFnPtr_type)(void* buffer, int size, void* handle);
typedef toolStatus_type (*toolWriteFnPtr_type)(void* buffer, int size, void* handle);
typedef toolStatus_type (*toolSeekFnPtr_type)(int offset, void* handle);

struct toolDataAccess_type {
  toolReadFnPtr_type read_fn;
  toolWriteFnPtr_type write_fn;  // never used by the parser; null
  toolSeekFnPtr_type seek_fn;
  void* handle;
};

// Memory reader state: a blob in memory (not owned).
struct toolDataMem_type {
  uint32_t filesize;
  const char* buffer;
  int32_t position;
};

struct toolPktHeader_type {
  uint32_t id;
  uint32_t pkt_number;
  uint32_t pkt_size;
};
static_assert(sizeof(toolPktHeader_type) == PARSER_PKT_HEADER_SIZE);

// One row of the sub-packet table: config points at the first payload byte
// inside the caller's blob; size excludes the 8-byte sub-packet header.
struct parserConfigSubPktTableType {
  uint32_t id;
  void* config;
  size_t size;
};

struct parserHandleType {
  uint32_t magic;
  toolDataAccess_type toolHandle;
  size_t configSubPktTableSize;
  parserConfigSubPktTableType* configSubPktTable;
};

// Instance: create, get the table once, use the rows, destroy. The blob must
// stay untouched while the rows are used.
parserStatusType ParserCreateInstance(void** iHandle, void* config, size_t configSize);
parserStatusType ParserGetSubPktTable(void* iHandle, parserConfigSubPktTableType** configSubPktTable,
                                      size_t* configSubPktTableSize);
void ParserDestroyInstance(void* iHandle);

// Reader primitives.
toolStatus_type ToolRead(toolDataAccess_type* handle, void* buffer, int size);
toolStatus_type ToolWrite(toolDataAccess_type* handle, void* buffer, int size);
toolStatus_type ToolSeek(toolDataAccess_type* handle, int offset);
toolStatus_type ToolPeekID(toolDataAccess_type* handle, uint32_t* ID);
toolStatus_type ToolGetPktHeader(toolDataAccess_type* handle, toolPktHeader_type* pkt_header);
toolStatus_type ToolGetID(toolDataAccess_type* handle, uint32_t* id, uint32_t* size);
toolStatus_type ToolGetSubpkt(toolDataAccess_type* handle, toolSubpktID_type* subpktID, uint32_t* size);

// Memory reader. A read that cannot be satisfied in full, or a seek that
// would leave [0, filesize], is refused with TOOL_STATUS_BADINPUT and moves
// nothing. END_OF_DATA: the read or seek ended exactly at the end.
toolStatus_type ToolDataReadMem(void* buffer, int size, void* handle);
toolStatus_type ToolDataSeekMem(int size, void* handle);
// Sets up a memory reader over a blob (read_fn/seek_fn of the memory reader,
// write_fn null, handle = mem). Blobs above INT32_MAX bytes: FAILURE.
toolStatus_type ToolDataInitMem(toolDataAccess_type* access, toolDataMem_type* mem, const void* data, size_t size);
// File reader slots: this system has none; each returns FAILURE.
toolStatus_type ToolDataRead(void* buffer, int size, void* handle);
toolStatus_type ToolDataWrite(void* buffer, int size, void* handle);
toolStatus_type ToolDataSeek(int size, void* handle);

// ---- entries and entry tables ----------------------------------------------

enum toolCfgEntryType_type : uint8_t {
  TOOL_CFG_ENTRY_TYPE_BLOB = 0,
  TOOL_CFG_ENTRY_TYPE_UINT32 = 1,
  TOOL_CFG_ENTRY_TYPE_INT32 = 2,
  TOOL_CFG_ENTRY_TYPE_UINT16 = 3,
  TOOL_CFG_ENTRY_TYPE_INT16 = 4,
  TOOL_CFG_ENTRY_TYPE_FLOAT = 5,
  TOOL_CFG_ENTRY_TYPE_BOOL = 6,
  TOOL_CFG_ENTRY_TYPE_STRING = 7,
  TOOL_CFG_ENTRY_TYPE_MAP = 8,
  TOOL_CFG_ENTRY_TYPE_ARRAY = 9,
  TOOL_CFG_ENTRY_TYPE_UINT8 = 10,
  TOOL_CFG_ENTRY_TYPE_INT8 = 11,
  TOOL_CFG_ENTRY_TYPE_UNKNOWN = 12,
};

enum toolCfgType_type : uint8_t {
  TOOL_CFG_TYPE_VERSION = 0,
  TOOL_CFG_TYPE_CFG = 1,
  TOOL_CFG_TYPE_ENV_CFG = 2,
  TOOL_CFG_TYPE_GESTURE_CFG = 3,
  TOOL_CFG_TYPE_SRE_CFG = 4,
  TOOL_CFG_TYPE_AUE = 5,
  TOOL_CFG_TYPE_PRECLASSIFIER = 6,
  TOOL_CFG_TYPE_TSC = 7,
  TOOL_CFG_TYPE_SENSOR = 8,
  TOOL_CFG_TYPE_PLATFORM = 9,
  TOOL_CFG_TYPE_FRAMEWORK = 10,
  TOOL_CFG_TYPE_META = 11,
};

inline constexpr uint32_t TOOL_CFG_ENTRY_HEADER_SIZE = 8;
// Maps and arrays nested inside each other deeper than this are refused
// (FAILURE): the walk recurses once per level and the stack is small.
// Walkers of their own (recursing through ToolProcessEntryMap/Array or
// themselves) keep the same limit.
inline constexpr int TOOL_CFG_MAX_NESTING = 8;

// One row of an owner's static entry table. Sizes include the 8-byte entry
// header; min_value/max_value are read as unsigned for unsigned types.
struct toolCfgEntryDefine_type {
  uint32_t ID;
  toolCfgType_type type;
  toolCfgEntryType_type entry_type;
  uint32_t min_size;
  uint32_t max_size;
  toolCfgEntryType_type array_type;
  uint32_t value_offset;
  uint32_t element_size;
  uint32_t element_min_size;
  uint32_t element_max_size;
  int32_t min_value;
  int32_t max_value;
  float min_float;
  float max_float;
};
static_assert(offsetof(toolCfgEntryDefine_type, value_offset) == 20);
static_assert(sizeof(toolCfgEntryDefine_type) == 52);

// The area every assignment must lie in.
struct toolCfgBounds_type {
  void* base;
  size_t size;
};

// Payload checksum state; every caller passes null.
struct ToolSubpktCkSm_type {
  ToolSubpktCkSm_type* next;
  int subpkt_id;
};

// Fills configStruct from a sub-packet payload through the table. The record
// is not cleared first; values assigned before a failure stay.
// SUCCESS; BADINPUT for missing arguments or truncated data; FAILURE else.
parserStatusType ParserGetConfigEntries(void* configStruct, size_t configStructSize, const void* config,
                                        size_t configSize, const toolCfgEntryDefine_type* cfgEntryIDTable,
                                        size_t cfgEntryIDTableSize);

// What one entry walk did: values assigned (out-of-range ones included),
// entries and array elements skipped, values kept although out of range.
struct toolCfgWalkStats {
  uint32_t accepted;
  uint32_t skipped;
  uint32_t outOfRange;
};
// ParserGetConfigEntries that also counts (for the host tool's check).
parserStatusType ParserCheckConfigEntries(void* configStruct, size_t configStructSize, const void* config,
                                          size_t configSize, const toolCfgEntryDefine_type* cfgEntryIDTable,
                                          size_t cfgEntryIDTableSize, toolCfgWalkStats* stats);

toolStatus_type ToolProcessSubPkt(toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                                  unsigned int cfg_size, unsigned int payload_size, void* cfgStruct,
                                  toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm);
toolStatus_type ToolProcessEntryMap(toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                                    unsigned int cfg_size, unsigned int payload_size, void* value,
                                    toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm);
toolStatus_type ToolProcessEntryArray(toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                                      unsigned int cfg_size, const toolCfgEntryDefine_type* array_info,
                                      unsigned int payload_size, void* head, toolCfgBounds_type* bounds,
                                      ToolSubpktCkSm_type* cksm);
toolStatus_type ToolProcessEntryPayload(toolDataAccess_type* handle, const toolCfgEntryDefine_type* entry_info,
                                        unsigned int payload_size, void* value, toolCfgBounds_type* bounds,
                                        ToolSubpktCkSm_type* cksm);
toolStatus_type ToolGetEntry(toolDataAccess_type* handle, uint32_t* ID, toolCfgEntryType_type* type, uint32_t* size,
                             ToolSubpktCkSm_type* cksm);
toolStatus_type ToolCfgSkipBytes(toolDataAccess_type* handle, uint32_t n, ToolSubpktCkSm_type* cksm);
void ToolCfgInitBounds(toolCfgBounds_type* bounds, void* base, size_t size);

// Checksum hooks (nothing calls them).
ToolSubpktCkSm_type* ToolCfgSubpktFindCksm(int subpkt_ID);
ToolSubpktCkSm_type* ToolCfgSubpktInitCksm(int subpkt_ID, unsigned int size);
void ToolCfgCksmUpdate(ToolSubpktCkSm_type* cksm, void* data, unsigned int size);
void ToolCfgCksmFinal(ToolSubpktCkSm_type* cksm);

// First row with that id, or null.
const toolCfgEntryDefine_type* ToolCfgFindRow(const toolCfgEntryDefine_type* table, size_t rows, uint32_t id);
// Bytes of a scalar value of that type (1, 2 or 4), 0 for the others.
constexpr uint32_t toolCfgScalarWidth(toolCfgEntryType_type t) {
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_UINT32:
    case TOOL_CFG_ENTRY_TYPE_INT32:
    case TOOL_CFG_ENTRY_TYPE_FLOAT: return 4;
    case TOOL_CFG_ENTRY_TYPE_UINT16:
    case TOOL_CFG_ENTRY_TYPE_INT16: return 2;
    case TOOL_CFG_ENTRY_TYPE_BOOL:
    case TOOL_CFG_ENTRY_TYPE_UINT8:
    case TOOL_CFG_ENTRY_TYPE_INT8: return 1;
    default: return 0;
  }
}

// ---- single source: entry list -> engine table + tool name table -----------

inline constexpr uint32_t TOOL_CFG_PARENT_TOP = 0xFFFFFFFFu;

// The tool's name for one row: TOML key relative to the parent (see top).
struct cfgFieldName {
  uint32_t ID;
  uint32_t parentID;
  const char* key;
};

struct toolCfgFieldSpec {
  toolCfgEntryDefine_type row;
  uint32_t parentID;
  const char* key;
};

// Integer ranges are given as int64 so that unsigned limits up to 4294967295
// can be written as they are; they are stored in the row's int32 fields
// bit for bit.
constexpr int32_t toolCfgLimit(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Scalar of any integer type (UINT32 ... INT8, BOOL): entry size 8 + width.
constexpr toolCfgEntryDefine_type toolCfgScalar(uint32_t id, toolCfgType_type cls, toolCfgEntryType_type t,
                                                uint32_t offset, int64_t minV, int64_t maxV) {
  const uint32_t size = TOOL_CFG_ENTRY_HEADER_SIZE + toolCfgScalarWidth(t);
  return {id,
          cls,
          t,
          size,
          size,
          TOOL_CFG_ENTRY_TYPE_BLOB,
          offset,
          toolCfgScalarWidth(t),
          0,
          0,
          toolCfgLimit(minV),
          toolCfgLimit(maxV),
          0.0f,
          0.0f};
}
constexpr toolCfgEntryDefine_type toolCfgBool(uint32_t id, toolCfgType_type cls, uint32_t offset) {
  return toolCfgScalar(id, cls, TOOL_CFG_ENTRY_TYPE_BOOL, offset, 0, 1);
}
constexpr toolCfgEntryDefine_type toolCfgFloat(uint32_t id, toolCfgType_type cls, uint32_t offset, float minF,
                                               float maxF) {
  return {id, cls, TOOL_CFG_ENTRY_TYPE_FLOAT, 12, 12, TOOL_CFG_ENTRY_TYPE_BLOB, offset, 4, 0, 0, 0, 0, minF, maxF};
}
// String of minChars..fieldLen characters into a char[fieldLen] field (the
// last byte always holds the terminator, so fieldLen-1 characters survive).
constexpr toolCfgEntryDefine_type toolCfgString(uint32_t id, toolCfgType_type cls, uint32_t offset, uint32_t fieldLen,
                                                uint32_t minChars = 1) {
  return {id,
          cls,
          TOOL_CFG_ENTRY_TYPE_STRING,
          TOOL_CFG_ENTRY_HEADER_SIZE + minChars,
          TOOL_CFG_ENTRY_HEADER_SIZE + fieldLen,
          TOOL_CFG_ENTRY_TYPE_BLOB,
          offset,
          fieldLen,
          0,
          0,
          0,
          0,
          0.0f,
          0.0f};
}
// Array of up to count scalar elements, stride bytes apart in the record.
constexpr toolCfgEntryDefine_type toolCfgArray(uint32_t id, toolCfgType_type cls, uint32_t offset,
                                               toolCfgEntryType_type elemType, uint32_t count, uint32_t stride,
                                               int64_t minV, int64_t maxV) {
  const uint32_t e = TOOL_CFG_ENTRY_HEADER_SIZE + toolCfgScalarWidth(elemType);
  return {id,
          cls,
          TOOL_CFG_ENTRY_TYPE_ARRAY,
          TOOL_CFG_ENTRY_HEADER_SIZE,
          TOOL_CFG_ENTRY_HEADER_SIZE + count * e,
          elemType,
          offset,
          stride,
          e,
          e,
          toolCfgLimit(minV),
          toolCfgLimit(maxV),
          0.0f,
          0.0f};
}
constexpr toolCfgEntryDefine_type toolCfgFloatArray(uint32_t id, toolCfgType_type cls, uint32_t offset, uint32_t count,
                                                    uint32_t stride, float minF, float maxF) {
  return {id,
          cls,
          TOOL_CFG_ENTRY_TYPE_ARRAY,
          TOOL_CFG_ENTRY_HEADER_SIZE,
          TOOL_CFG_ENTRY_HEADER_SIZE + count * 12,
          TOOL_CFG_ENTRY_TYPE_FLOAT,
          offset,
          stride,
          12,
          12,
          0,
          0,
          minF,
          maxF};
}
// Map over a member record of recordSize bytes (0: bounded by the enclosing
// extent only).
constexpr toolCfgEntryDefine_type toolCfgMap(uint32_t id, toolCfgType_type cls, uint32_t offset, uint32_t recordSize) {
  return {id,
          cls,
          TOOL_CFG_ENTRY_TYPE_MAP,
          TOOL_CFG_ENTRY_HEADER_SIZE,
          0xFFFFFFFFu,
          TOOL_CFG_ENTRY_TYPE_BLOB,
          offset,
          recordSize,
          0,
          0,
          0,
          0,
          0.0f,
          0.0f};
}
// Array of up to count element maps; elemMaxSize is the size of a full element
// map entry (8 + the sizes of its member entries).
constexpr toolCfgEntryDefine_type toolCfgMapArray(uint32_t id, toolCfgType_type cls, uint32_t offset, uint32_t count,
                                                  uint32_t stride, uint32_t elemMaxSize) {
  return {id,
          cls,
          TOOL_CFG_ENTRY_TYPE_ARRAY,
          TOOL_CFG_ENTRY_HEADER_SIZE,
          TOOL_CFG_ENTRY_HEADER_SIZE + count * elemMaxSize,
          TOOL_CFG_ENTRY_TYPE_MAP,
          offset,
          stride,
          TOOL_CFG_ENTRY_HEADER_SIZE,
          elemMaxSize,
          0,
          0,
          0.0f,
          0.0f};
}

template <size_t N>
constexpr std::array<toolCfgEntryDefine_type, N> toolCfgRowsOf(const toolCfgFieldSpec (&spec)[N]) {
  std::array<toolCfgEntryDefine_type, N> rows{};
  for (size_t i = 0; i < N; ++i) rows[i] = spec[i].row;
  return rows;
}
template <size_t N>
constexpr std::array<cfgFieldName, N> toolCfgNamesOf(const toolCfgFieldSpec (&spec)[N]) {
  std::array<cfgFieldName, N> names{};
  for (size_t i = 0; i < N; ++i) names[i] = {spec[i].row.ID, spec[i].parentID, spec[i].key};
  return names;
}
// Compile-time check that ids are unique (use in a static_assert).
template <size_t N>
constexpr bool toolCfgIdsUnique(const toolCfgFieldSpec (&spec)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (spec[i].row.ID == spec[j].row.ID) return false;
  return true;
}
