// Row helpers shared by the four AFE entry tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "configParser.h"

// Element count and element size of an array field at any depth of a record.
#define AFE_CFG_STRIDE(T, f) static_cast<uint32_t>(sizeof(std::declval<T&>().f[0]))
#define AFE_CFG_COUNT(T, f) static_cast<uint32_t>(sizeof(std::declval<T&>().f) / sizeof(std::declval<T&>().f[0]))

namespace afe_cfg {

inline constexpr uint32_t kTop = TOOL_CFG_PARENT_TOP;
inline constexpr toolCfgEntryType_type U8 = TOOL_CFG_ENTRY_TYPE_UINT8;
inline constexpr toolCfgEntryType_type U16 = TOOL_CFG_ENTRY_TYPE_UINT16;
inline constexpr toolCfgEntryType_type I16 = TOOL_CFG_ENTRY_TYPE_INT16;
inline constexpr toolCfgEntryType_type U32 = TOOL_CFG_ENTRY_TYPE_UINT32;

constexpr uint32_t off(size_t o) { return static_cast<uint32_t>(o); }

// A map entry of minSize..maxSize bytes over a member record.
constexpr toolCfgEntryDefine_type mapRow(uint32_t id, toolCfgType_type cls, size_t offset, size_t recordSize,
                                         uint32_t minSize, uint32_t maxSize) {
  return {id,
          cls,
          TOOL_CFG_ENTRY_TYPE_MAP,
          minSize,
          maxSize,
          TOOL_CFG_ENTRY_TYPE_BLOB,
          off(offset),
          off(recordSize),
          0,
          0,
          0,
          0,
          0.0f,
          0.0f};
}

// An array of element maps of elemMin..elemMax bytes each, stride bytes
// apart in the record; the entry is minSize..maxSize bytes, and the parser
// fills (maxSize - 8) / elemMax elements at most.
constexpr toolCfgEntryDefine_type mapArrayRow(uint32_t id, toolCfgType_type cls, size_t offset, size_t stride,
                                              uint32_t minSize, uint32_t maxSize, uint32_t elemMin, uint32_t elemMax) {
  return {id,          cls,         TOOL_CFG_ENTRY_TYPE_ARRAY,
          minSize,     maxSize,     TOOL_CFG_ENTRY_TYPE_MAP,
          off(offset), off(stride), elemMin,
          elemMax,     0,           0,
          0.0f,        0.0f};
}

// Bytes of a full scalar entry and of a full array of count scalar entries.
constexpr uint32_t scalarBytes(toolCfgEntryType_type t) { return TOOL_CFG_ENTRY_HEADER_SIZE + toolCfgScalarWidth(t); }
constexpr uint32_t arrayBytes(toolCfgEntryType_type t, uint32_t count) {
  return TOOL_CFG_ENTRY_HEADER_SIZE + count * scalarBytes(t);
}

}  // namespace afe_cfg
