// Configuration entries: walks a sub-packet payload against an owner's entry
// table and copies every accepted value straight into its field.
//
// Every entry size is checked in 64-bit arithmetic against the bytes left in
// its container (payload, map or array) before it is used, and every write
// lies inside the extent of its own field: a map's member record, an array's
// slots, the record.
#include <climits>
#include <cstring>

#include "configParser.h"
#include "vsl.h"

#define PARSER_LOG_ERROR(...) TOUCH_LOG(3, __VA_ARGS__)

namespace {

// Chooses how an overrun is reported: BADINPUT for the payload itself, FAILURE inside a map or an
// array. Arrays also walk their elements with Map.
enum class Level { Top, Map };

// A null context and a null stats pointer both mean that nothing is counted, so every use tests
// the two.
struct WalkCtx {
  toolCfgWalkStats* stats;
};

// Extent [lo, hi) as addresses; never turned into a pointer unless a write
// lies inside it.
struct Extent {
  uintptr_t lo;
  uintptr_t hi;
};

// Fails for null bounds or a null base, and when base + size would wrap past the top of the
// address space. After success lo <= hi holds, and the subtractions in narrow and inside rely on
// that.
bool extentOf(const toolCfgBounds_type* b, Extent* e) {
  if (b == nullptr || b->base == nullptr) return false;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(b->base);
  if (b->size > UINTPTR_MAX - lo) return false;
  *e = {lo, lo + b->size};
  return true;
}

// [addr, addr + len) clipped to the enclosing bounds; an empty result when
// the area starts outside.
toolCfgBounds_type narrow(const toolCfgBounds_type* outer, uintptr_t addr, uint64_t len) {
  // With outer bounds [0x1000, 0x1100), addr 0x10F0 and len 0x40, room is 0x10, so the result is
  // cut to 0x10 bytes. An addr equal to hi gives size 0. Comparing len with the room avoids
  // computing addr + len, which could overflow; callers pass UINT64_MAX to ask for all that is
  // left.
  Extent e{};
  if (!extentOf(outer, &e) || addr < e.lo || addr > e.hi) return {outer ? outer->base : nullptr, 0};
  const uint64_t room = e.hi - addr;
  const uint64_t n = len < room ? len : room;
  return {reinterpret_cast<void*>(addr), static_cast<size_t>(n)};
}

// Unlike narrow, this never shortens: the whole length must fit or the answer is false. The test
// is written as len <= hi - addr so that a huge len cannot wrap around and pass.
bool inside(const toolCfgBounds_type* b, uintptr_t addr, uint64_t len) {
  Extent e{};
  if (!extentOf(b, &e)) return false;
  return addr >= e.lo && addr <= e.hi && len <= e.hi - addr;
}

void countSkipped(WalkCtx* ctx) {
  if (ctx && ctx->stats) ++ctx->stats->skipped;
}

// Range test of a value just stored; true when inside the row's range.
bool inRange(const toolCfgEntryDefine_type* row, toolCfgEntryType_type t, const void* field) {
  // Values are copied out with memcpy, so the test itself needs no alignment. The row's limits are
  // cast to the type of the field first: for UINT32 a max_value of -1 reads as 4294967295, while
  // for UINT8 a limit of 256 would become 0, so limits have to fit the field's type.
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_UINT32: {
      uint32_t v;
      std::memcpy(&v, field, 4);
      return static_cast<uint32_t>(row->min_value) <= v && v <= static_cast<uint32_t>(row->max_value);
    }
    case TOOL_CFG_ENTRY_TYPE_INT32: {
      int32_t v;
      std::memcpy(&v, field, 4);
      return row->min_value <= v && v <= row->max_value;
    }
    case TOOL_CFG_ENTRY_TYPE_UINT16: {
      uint16_t v;
      std::memcpy(&v, field, 2);
      return static_cast<uint16_t>(row->min_value) <= v && v <= static_cast<uint16_t>(row->max_value);
    }
    case TOOL_CFG_ENTRY_TYPE_INT16: {
      int16_t v;
      std::memcpy(&v, field, 2);
      return static_cast<int16_t>(row->min_value) <= v && v <= static_cast<int16_t>(row->max_value);
    }
    case TOOL_CFG_ENTRY_TYPE_FLOAT: {
      float v;
      std::memcpy(&v, field, 4);
      return !(row->min_float > v || v > row->max_float);  // a NaN passes
    }
    // The row's limits are not consulted for a BOOL; only the stored bytes 0 and 1 are in range.
    case TOOL_CFG_ENTRY_TYPE_BOOL: return *static_cast<const uint8_t*>(field) < 2;
    case TOOL_CFG_ENTRY_TYPE_UINT8: {
      const uint8_t v = *static_cast<const uint8_t*>(field);
      return static_cast<uint8_t>(row->min_value) <= v && v <= static_cast<uint8_t>(row->max_value);
    }
    case TOOL_CFG_ENTRY_TYPE_INT8: {
      int8_t v;
      std::memcpy(&v, field, 1);
      return static_cast<int8_t>(row->min_value) <= v && v <= static_cast<int8_t>(row->max_value);
    }
    default: return true;
  }
}

// Stores one string or scalar value; payload_size excludes the entry header. Type, alignment,
// size, null and bounds are tested in that order before a byte is read, so a refusal leaves both
// field and reader untouched. The walks treat such a refusal as the end of the walk, not as an
// entry to skip.
toolStatus_type assignValue(WalkCtx* ctx, toolDataAccess_type* handle, const toolCfgEntryDefine_type* row,
                            unsigned int payload_size, void* value, toolCfgBounds_type* bounds,
                            ToolSubpktCkSm_type* cksm) {
  (void)cksm;
  if (handle == nullptr || row == nullptr) return TOOL_STATUS_FAILURE;
  const toolCfgEntryType_type t = row->entry_type;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(value);
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_UINT32:
    case TOOL_CFG_ENTRY_TYPE_INT32:
    case TOOL_CFG_ENTRY_TYPE_FLOAT:
      // A null address passes this test, since 0 % 4 is 0, and is caught by the null check after
      // the size test.
      if (addr % 4 != 0) {
        PARSER_LOG_ERROR("BUG: un-aligned assignment request!");
        return TOOL_STATUS_FAILURE;
      }
      break;
    case TOOL_CFG_ENTRY_TYPE_UINT16:
    case TOOL_CFG_ENTRY_TYPE_INT16:
      if (addr % 2 != 0) {
        PARSER_LOG_ERROR("BUG: un-aligned assignment request!");
        return TOOL_STATUS_FAILURE;
      }
      break;
    case TOOL_CFG_ENTRY_TYPE_BOOL:
    case TOOL_CFG_ENTRY_TYPE_UINT8:
    case TOOL_CFG_ENTRY_TYPE_INT8:
    case TOOL_CFG_ENTRY_TYPE_STRING: break;
    case TOOL_CFG_ENTRY_TYPE_MAP:
    // Containers have no single value to store. The walks send them to walkArray or walkEntries,
    // so this is reached only when a row of a container type is handed in directly.
    case TOOL_CFG_ENTRY_TYPE_ARRAY: PARSER_LOG_ERROR("BUG: invalid type!"); return TOOL_STATUS_FAILURE;
    default: PARSER_LOG_ERROR("\t\tUnknown entry\n"); return TOOL_STATUS_FAILURE;
  }

  if (t == TOOL_CFG_ENTRY_TYPE_STRING) {
    // Value limits are the row's entry limits less the header; the field is
    // max_size - 8 bytes and always ends with a terminator.
    const int64_t lo = static_cast<int64_t>(row->min_size) - TOOL_CFG_ENTRY_HEADER_SIZE;
    const int64_t hi = static_cast<int64_t>(row->max_size) - TOOL_CFG_ENTRY_HEADER_SIZE;
    const int64_t len = payload_size;
    // With min_size 8 and max_size 24 the value may hold 0 to 16 bytes. Requiring hi >= 1 keeps
    // room for the terminator and keeps the index hi - 1 from going negative.
    if (hi < 1 || len < lo || len > hi) {
      PARSER_LOG_ERROR("\t\tSize incorrect\n");
      return TOOL_STATUS_FAILURE;
    }
    if (value == nullptr) return TOOL_STATUS_FAILURE;
    // The full field width is tested, not just len, because the memset below clears all hi bytes.
    if (!inside(bounds, addr, static_cast<uint64_t>(hi))) {
      PARSER_LOG_ERROR("BUG: Out of bounds! Skipping parameter!");
      return TOOL_STATUS_FAILURE;
    }
    char* field = static_cast<char*>(value);
    // Clearing first means a short string leaves no tail of an earlier, longer one in the field.
    std::memset(field, 0, static_cast<size_t>(hi));
    const toolStatus_type st = ToolRead(handle, field, static_cast<int>(len));
    // For a 16-byte field, a 5-byte value is terminated at index 5, while a 16-byte value gives up
    // its last byte to the terminator at index 15. This runs whatever the read returned, so the
    // field ends in a terminator even after a failed read.
    field[len < hi - 1 ? len : hi - 1] = '\0';
    if (st == TOOL_STATUS_SUCCESS || st == TOOL_STATUS_END_OF_DATA) {
      if (ctx && ctx->stats) ++ctx->stats->accepted;
    }
    return st;
  }

  const uint32_t width = toolCfgScalarWidth(t);
  // Scalars need an exact match: the read below takes width bytes, and a different payload size
  // would leave the reader out of step with the next header.
  if (payload_size != width) {
    PARSER_LOG_ERROR("\t\tSize incorrect\n");
    return TOOL_STATUS_FAILURE;
  }
  if (value == nullptr) return TOOL_STATUS_FAILURE;
  if (!inside(bounds, addr, width)) {
    PARSER_LOG_ERROR("BUG: Out of bounds! Skipping parameter!");
    return TOOL_STATUS_FAILURE;
  }
  const toolStatus_type st = ToolRead(handle, value, static_cast<int>(width));
  if (st != TOOL_STATUS_SUCCESS && st != TOOL_STATUS_END_OF_DATA) return st;
  if (ctx && ctx->stats) ++ctx->stats->accepted;
  // The value is already in the field and stays there; a range miss is only logged and counted.
  // Such a value therefore appears in both accepted and outOfRange, and the returned status does
  // not change.
  if (!inRange(row, t, value)) {
    PARSER_LOG_ERROR("\t\tOut of bounds\n");
    if (ctx && ctx->stats) ++ctx->stats->outOfRange;
  }
  return st;
}

// Moves the reader past n bytes without storing them. A non-null cksm selects reading byte by byte
// instead of seeking; the bytes are dropped in both cases.
toolStatus_type skipBytes(toolDataAccess_type* handle, uint64_t n, ToolSubpktCkSm_type* cksm) {
  if (handle == nullptr) return TOOL_STATUS_FAILURE;
  if (cksm != nullptr) {
    toolStatus_type st = TOOL_STATUS_SUCCESS;
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t b;
      st = ToolRead(handle, &b, 1);
      if (st != TOOL_STATUS_SUCCESS) break;
    }
    return st;
  }
  // The reader seeks by int: large skips go in steps.
  toolStatus_type st = TOOL_STATUS_SUCCESS;
  // The loop body runs at least once, so n == 0 still issues a seek of 0 and returns its status. A
  // skip of 3000000000 bytes becomes two seeks, of 2147483647 and 852516353.
  do {
    const uint64_t step = n < static_cast<uint64_t>(INT32_MAX) ? n : static_cast<uint64_t>(INT32_MAX);
    st = ToolSeek(handle, static_cast<int>(step));
    n -= step;
  } while (n > 0 && st == TOOL_STATUS_SUCCESS);
  return st;
}

// Reads one entry header and checks its size against the bytes left in its
// container. Returns SUCCESS with the header, or the status that ends the walk.
toolStatus_type nextEntry(toolDataAccess_type* handle, Level level, unsigned int payload_size, uint64_t consumed,
                          uint32_t* id, toolCfgEntryType_type* type, uint32_t* size, ToolSubpktCkSm_type* cksm) {
  // The caller must keep consumed <= payload_size, or this unsigned subtraction wraps. Both walks
  // do so, because they add only sizes that have passed the checks below.
  const uint64_t left = payload_size - consumed;
  if (left < TOOL_CFG_ENTRY_HEADER_SIZE) {
    PARSER_LOG_ERROR("Overrun payload: %d, %d", static_cast<int>(payload_size),
                     static_cast<int>(consumed + TOOL_CFG_ENTRY_HEADER_SIZE));
    return level == Level::Top ? TOOL_STATUS_BADINPUT : TOOL_STATUS_FAILURE;
  }
  const toolStatus_type st = ToolGetEntry(handle, id, type, size, cksm);
  if (st != TOOL_STATUS_SUCCESS) {
    // Also a header that ends the data: an entry needs bytes after it.
    PARSER_LOG_ERROR("Truncated entry: header read ended with %d", static_cast<int>(st));
    return st == TOOL_STATUS_BADINPUT ? TOOL_STATUS_BADINPUT : TOOL_STATUS_FAILURE;
  }
  // The size field counts the header too, so 8 means an empty value. Anything smaller would make
  // the callers' size - TOOL_CFG_ENTRY_HEADER_SIZE wrap to a huge length.
  if (*size < TOOL_CFG_ENTRY_HEADER_SIZE) {
    PARSER_LOG_ERROR("Unexpected size: %d\n", static_cast<int>(*size));
    return TOOL_STATUS_FAILURE;
  }
  // With a payload of 40 and 24 bytes consumed, 16 are left: an entry of size 16 fits exactly and
  // one of 17 is refused. For a nested container this stops an entry from reaching into its
  // parent's data.
  if (*size > left) {
    PARSER_LOG_ERROR("Overrun payload: %d, %d", static_cast<int>(payload_size),
                     static_cast<int>(consumed + *size > INT_MAX ? INT_MAX : consumed + *size));
    return level == Level::Top ? TOOL_STATUS_BADINPUT : TOOL_STATUS_FAILURE;
  }
  return TOOL_STATUS_SUCCESS;
}

toolStatus_type walkArray(WalkCtx* ctx, int depth, toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                          unsigned int cfg_size, const toolCfgEntryDefine_type* array_info, unsigned int payload_size,
                          void* head, toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm);

// Maps and arrays recurse; a packet must not choose the stack depth.
bool tooDeep(int depth) {
  // The top walk is depth 0 and each map or array adds one, so an array of maps uses two levels.
  if (depth <= TOOL_CFG_MAX_NESTING) return false;
  PARSER_LOG_ERROR("Nesting too deep: more than %d levels", TOOL_CFG_MAX_NESTING);
  return true;
}

// Entry walk of a payload (Top) or of one map value (Map).
toolStatus_type walkEntries(WalkCtx* ctx, int depth, Level level, toolDataAccess_type* handle,
                            const toolCfgEntryDefine_type* cfg_info, unsigned int cfg_size, unsigned int payload_size,
                            void* base, toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm) {
  // Each round reads a header, finds the row for its ID and then passes the value to a handler
  // that must use up exactly valueSize bytes, or the next header is read from the wrong place.
  // Fields written before a failure keep their new values; there is no rollback.
  if (tooDeep(depth)) return TOOL_STATUS_FAILURE;
  uint64_t consumed = 0;
  while (consumed < payload_size) {
    uint32_t id = 0;
    toolCfgEntryType_type type = TOOL_CFG_ENTRY_TYPE_UNKNOWN;
    uint32_t size = 0;
    toolStatus_type st = nextEntry(handle, level, payload_size, consumed, &id, &type, &size, cksm);
    if (st != TOOL_STATUS_SUCCESS) return st;
    consumed += size;
    const unsigned int valueSize = size - TOOL_CFG_ENTRY_HEADER_SIZE;

    const toolCfgEntryDefine_type* row = ToolCfgFindRow(cfg_info, cfg_size, id);
    // ID, type and size must all agree with the row. A mismatch is not an error: the value is
    // skipped and the walk goes on, so entries without a row in the table are tolerated.
    const bool accept = row != nullptr && row->entry_type == type && row->min_size <= size && size <= row->max_size;
    if (accept) {
      // The offset counts from base, which inside a map is the start of that map's record and not
      // of the whole struct. Nested entries are looked up in the same table as top-level ones. An
      // ID that occurs twice at one level writes the same field again, so the later value wins.
      const uintptr_t dest = reinterpret_cast<uintptr_t>(base) + row->value_offset;
      void* destPtr = reinterpret_cast<void*>(dest);
      if (type == TOOL_CFG_ENTRY_TYPE_ARRAY) {
        st = walkArray(ctx, depth + 1, handle, cfg_info, cfg_size, row, valueSize, destPtr, bounds, cksm);
      } else if (type == TOOL_CFG_ENTRY_TYPE_MAP) {
        // The map's entries stay inside its member record.
        toolCfgBounds_type mapBounds =
            row->element_size != 0 ? narrow(bounds, dest, row->element_size) : narrow(bounds, dest, UINT64_MAX);
        // If 64 bytes are in bounds and a map with element_size 24 starts at offset 48, its record
        // is cut to the remaining 16 bytes. With element_size 0 the map may use everything up to
        // the end of the enclosing bounds. Only a record with no room at all is refused here;
        // assignValue checks each member later.
        if (mapBounds.size == 0 && valueSize != 0) {
          PARSER_LOG_ERROR("BUG: Out of bounds! Skipping parameter!");
          return TOOL_STATUS_FAILURE;
        }
        st = walkEntries(ctx, depth + 1, Level::Map, handle, cfg_info, cfg_size, valueSize, destPtr, &mapBounds, cksm);
      } else {
        st = assignValue(ctx, handle, row, valueSize, destPtr, bounds, cksm);
      }
    } else {
      PARSER_LOG_ERROR(level == Level::Top ? "\t\tUnrecognized entry\n" : "Unrecognized entry\n");
      countSkipped(ctx);
      st = skipBytes(handle, valueSize, cksm);
    }
    // END_OF_DATA also leaves the loop here, and from nested walks it passes up through each
    // level. It is how a walk normally finishes when the last value uses up the data, and
    // getConfigEntries turns it into success.
    if (st != TOOL_STATUS_SUCCESS) return st;
  }
  // nextEntry never lets consumed pass payload_size, so zero bytes remain here and the call only
  // supplies the final status.
  return skipBytes(handle, payload_size - consumed, cksm);
}

toolStatus_type walkArray(WalkCtx* ctx, int depth, toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                          unsigned int cfg_size, const toolCfgEntryDefine_type* array_info, unsigned int payload_size,
                          void* head, toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm) {
  if (tooDeep(depth)) return TOOL_STATUS_FAILURE;
  if (handle == nullptr || cfg_info == nullptr || cfg_size == 0) return TOOL_STATUS_FAILURE;
  // With nowhere to store the elements, the value is still passed over so that the reader stands
  // at the next entry. This does not count as a skipped entry.
  if (head == nullptr || array_info == nullptr || payload_size == 0) return skipBytes(handle, payload_size, cksm);

  // The array's own extent: as many slots as its maximum size allows.
  const uint64_t slots = array_info->element_max_size != 0
                             ? (static_cast<uint64_t>(array_info->max_size) > TOOL_CFG_ENTRY_HEADER_SIZE
                                    ? (array_info->max_size - TOOL_CFG_ENTRY_HEADER_SIZE) / array_info->element_max_size
                                    : 0)
                             : 0;
  const uintptr_t headAddr = reinterpret_cast<uintptr_t>(head);
  // With max_size 88, element_max_size 20 and element_size 12, the array has (88 - 8) / 20 = 4
  // slots and spans 48 bytes, clipped to the enclosing bounds. Small elements could fit more than
  // four times into 80 bytes; the fifth would start at offset 48, get empty bounds and fail
  // instead of running into the next field.
  toolCfgBounds_type arrayBounds = narrow(bounds, headAddr, slots * array_info->element_size);

  uintptr_t slot = headAddr;
  uint64_t consumed = 0;
  while (consumed < payload_size) {
    uint32_t id = 0;
    toolCfgEntryType_type type = TOOL_CFG_ENTRY_TYPE_UNKNOWN;
    uint32_t size = 0;
    toolStatus_type st = nextEntry(handle, Level::Map, payload_size, consumed, &id, &type, &size, cksm);
    if (st != TOOL_STATUS_SUCCESS) return st;
    consumed += size;
    const unsigned int valueSize = size - TOOL_CFG_ENTRY_HEADER_SIZE;

    // Elements are matched by type and size only; their ID is read but not used, so position in
    // the payload decides the slot.
    const bool accept =
        type == array_info->array_type && array_info->element_min_size <= size && size <= array_info->element_max_size;
    if (accept) {
      toolCfgBounds_type slotBounds =
          array_info->element_size != 0 ? narrow(&arrayBounds, slot, array_info->element_size) : arrayBounds;
      void* slotPtr = reinterpret_cast<void*>(slot);
      if (type == TOOL_CFG_ENTRY_TYPE_MAP || type == TOOL_CFG_ENTRY_TYPE_ARRAY) {
        if (slotBounds.size == 0 && valueSize != 0) {
          PARSER_LOG_ERROR("BUG: Out of bounds! Skipping parameter!");
          return TOOL_STATUS_FAILURE;
        }
        // Members are looked up by ID in the full table, with offsets relative to this slot. An
        // element of type ARRAY takes this path as well and is walked as entries with IDs.
        st = walkEntries(ctx, depth + 1, Level::Map, handle, cfg_info, cfg_size, valueSize, slotPtr, &slotBounds, cksm);
      } else {
        // assignValue expects a row that describes the value itself, so a local copy of the
        // array's row gets the element's type and size limits. The other fields carry over, which
        // means the array row's value range applies to each element.
        toolCfgEntryDefine_type element = *array_info;
        element.entry_type = type;
        element.min_size = array_info->element_min_size;
        element.max_size = array_info->element_max_size;
        st = assignValue(ctx, handle, &element, valueSize, slotPtr, &slotBounds, cksm);
      }
      // Only accepted elements advance the slot, so stored elements stay packed: if the second of
      // three is skipped, the third lands in slot 1. Slots beyond the last stored element are not
      // cleared.
      slot += array_info->element_size;
    } else {
      countSkipped(ctx);
      st = skipBytes(handle, valueSize, cksm);
    }
    if (st != TOOL_STATUS_SUCCESS) return st;
  }
  return skipBytes(handle, payload_size - consumed, cksm);
}

parserStatusType getConfigEntries(WalkCtx* ctx, void* configStruct, size_t configStructSize, const void* config,
                                  size_t configSize, const toolCfgEntryDefine_type* table, size_t tableSize) {
  if (config == nullptr || configSize == 0 || table == nullptr || tableSize == 0) return PARSER_STATUS_BADINPUT;
  // Sizes become unsigned int for the walk and the reader works with int, so anything larger is
  // refused before the casts below could cut it short.
  if (configSize > static_cast<size_t>(INT32_MAX) || tableSize > UINT_MAX) {
    PARSER_LOG_ERROR("ParserGetConfigEntries: payload of %zu bytes or table of %zu rows refused", configSize,
                     tableSize);
    return PARSER_STATUS_BADINPUT;
  }
  toolDataMem_type mem{};
  toolDataAccess_type access{};
  if (ToolDataInitMem(&access, &mem, config, configSize) != TOOL_STATUS_SUCCESS) return PARSER_STATUS_BADINPUT;
  // Tested after the input checks, so a bad payload is reported as BADINPUT even when the struct
  // is null too.
  if (configStruct == nullptr) return PARSER_STATUS_FAILURE;
  toolCfgBounds_type bounds{};
  ToolCfgInitBounds(&bounds, configStruct, configStructSize);
  // Passing no cksm makes skipped values use seeks rather than single-byte reads.
  const toolStatus_type st = walkEntries(ctx, 0, Level::Top, &access, table, static_cast<unsigned int>(tableSize),
                                         static_cast<unsigned int>(configSize), configStruct, &bounds, nullptr);
  if (st == TOOL_STATUS_SUCCESS || st == TOOL_STATUS_END_OF_DATA) return PARSER_STATUS_SUCCESS;
  return st == TOOL_STATUS_BADINPUT ? PARSER_STATUS_BADINPUT : PARSER_STATUS_FAILURE;
}

}  // namespace

// Linear search; if an ID occurs in several rows, the first one wins. The result points into the
// caller's table, so it is valid only as long as the table is.
const toolCfgEntryDefine_type* ToolCfgFindRow(const toolCfgEntryDefine_type* table, size_t rows, uint32_t id) {
  if (table == nullptr) return nullptr;
  for (size_t i = 0; i < rows; ++i)
    if (table[i].ID == id) return &table[i];
  return nullptr;
}

parserStatusType ParserGetConfigEntries(void* configStruct, size_t configStructSize, const void* config,
                                        size_t configSize, const toolCfgEntryDefine_type* cfgEntryIDTable,
                                        size_t cfgEntryIDTableSize) {
  return getConfigEntries(nullptr, configStruct, configStructSize, config, configSize, cfgEntryIDTable,
                          cfgEntryIDTableSize);
}

// Writes into configStruct just as ParserGetConfigEntries does, and in addition fills stats. The
// counters are reset before any check, so refused input leaves them at zero; stats may be null.
parserStatusType ParserCheckConfigEntries(void* configStruct, size_t configStructSize, const void* config,
                                          size_t configSize, const toolCfgEntryDefine_type* cfgEntryIDTable,
                                          size_t cfgEntryIDTableSize, toolCfgWalkStats* stats) {
  if (stats != nullptr) *stats = {};
  WalkCtx ctx{stats};
  return getConfigEntries(&ctx, configStruct, configStructSize, config, configSize, cfgEntryIDTable,
                          cfgEntryIDTableSize);
}

toolStatus_type ToolProcessSubPkt(toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                                  unsigned int cfg_size, unsigned int payload_size, void* cfgStruct,
                                  toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm) {
  // Null bounds are refused up front here, whereas the map and array entry points leave that to
  // extentOf, which makes every store fail.
  if (handle == nullptr || cfg_info == nullptr || cfg_size == 0 || cfgStruct == nullptr || bounds == nullptr)
    return TOOL_STATUS_FAILURE;
  return walkEntries(nullptr, 0, Level::Top, handle, cfg_info, cfg_size, payload_size, cfgStruct, bounds, cksm);
}

toolStatus_type ToolProcessEntryMap(toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                                    unsigned int cfg_size, unsigned int payload_size, void* value,
                                    toolCfgBounds_type* bounds, ToolSubpktCkSm_type* cksm) {
  if (handle == nullptr || cfg_info == nullptr || cfg_size == 0) return TOOL_STATUS_FAILURE;
  // A null target or an empty map still moves the reader past the value, so the caller can go on
  // with the next entry.
  if (value == nullptr || payload_size == 0) return skipBytes(handle, payload_size, cksm);
  // Starts at depth 1, as if called from a top walk, and reports overruns as FAILURE. The given
  // bounds are used as they are, without narrowing to a member record.
  return walkEntries(nullptr, 1, Level::Map, handle, cfg_info, cfg_size, payload_size, value, bounds, cksm);
}

toolStatus_type ToolProcessEntryArray(toolDataAccess_type* handle, const toolCfgEntryDefine_type* cfg_info,
                                      unsigned int cfg_size, const toolCfgEntryDefine_type* array_info,
                                      unsigned int payload_size, void* head, toolCfgBounds_type* bounds,
                                      ToolSubpktCkSm_type* cksm) {
  return walkArray(nullptr, 1, handle, cfg_info, cfg_size, array_info, payload_size, head, bounds, cksm);
}

toolStatus_type ToolProcessEntryPayload(toolDataAccess_type* handle, const toolCfgEntryDefine_type* entry_info,
                                        unsigned int payload_size, void* value, toolCfgBounds_type* bounds,
                                        ToolSubpktCkSm_type* cksm) {
  return assignValue(nullptr, handle, entry_info, payload_size, value, bounds, cksm);
}

// Reads the 8-byte header: a 3-byte little-endian ID, a type byte and a 4-byte size stored in host
// byte order. ID bytes 34 12 01 in hex give 0x011234. Only ID is cleared at the start, so after a
// failed read type and size may still hold the caller's values.
toolStatus_type ToolGetEntry(toolDataAccess_type* handle, uint32_t* ID, toolCfgEntryType_type* type, uint32_t* size,
                             ToolSubpktCkSm_type* cksm) {
  (void)cksm;
  if (handle == nullptr || ID == nullptr || type == nullptr || size == nullptr) return TOOL_STATUS_FAILURE;
  *ID = 0;
  uint8_t header[4];
  toolStatus_type st = ToolRead(handle, header, 3);
  if (st == TOOL_STATUS_SUCCESS) {
    *ID = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
          static_cast<uint32_t>(header[2]) << 16;
    st = ToolRead(handle, &header[3], 1);
  }
  if (st == TOOL_STATUS_SUCCESS) {
    *type = header[3] > TOOL_CFG_ENTRY_TYPE_INT8 ? TOOL_CFG_ENTRY_TYPE_UNKNOWN
                                                 : static_cast<toolCfgEntryType_type>(header[3]);
    st = ToolRead(handle, size, 4);
  }
  if (st == TOOL_STATUS_SUCCESS) return TOOL_STATUS_SUCCESS;
  // END_OF_DATA becomes FAILURE here, so a header whose last byte is also the last byte of the
  // data is rejected, even for an entry with an empty value.
  return st == TOOL_STATUS_BADINPUT ? TOOL_STATUS_BADINPUT : TOOL_STATUS_FAILURE;
}

toolStatus_type ToolCfgSkipBytes(toolDataAccess_type* handle, uint32_t n, ToolSubpktCkSm_type* cksm) {
  return skipBytes(handle, n, cksm);
}

// Stores the pair unchecked; a null base or a size that wraps is only detected when extentOf looks
// at the bounds.
void ToolCfgInitBounds(toolCfgBounds_type* bounds, void* base, size_t size) {
  if (bounds == nullptr) return;
  bounds->base = base;
  bounds->size = size;
}

// No checksum state is created in this file: find and init return null, and update and final do
// nothing.
ToolSubpktCkSm_type* ToolCfgSubpktFindCksm(int) { return nullptr; }
ToolSubpktCkSm_type* ToolCfgSubpktInitCksm(int, unsigned int) { return nullptr; }
void ToolCfgCksmUpdate(ToolSubpktCkSm_type*, void*, unsigned int) {}
void ToolCfgCksmFinal(ToolSubpktCkSm_type*) {}
