// Integrity of config_entry_table and its name table: row count, unique ids,
// every field inside its record, sizes that match the field types, no two
// rows writing the same bytes, and ids on the fields the configuration names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kora_config_table.h"

namespace {

// Returns the address of the first row with this id, inside config_entry_table itself, or null
// when no row carries it. Callers subtract config_entry_table.data() from the result to get the
// row's index, which also selects the matching entry of config_entry_names.
const toolCfgEntryDefine_type* row_of(uint32_t id) {
  // The loop variable must stay a reference; with a copy the returned address would point to a
  // local that ends with the loop.
  for (const auto& r : config_entry_table)
    if (r.ID == id) return &r;
  return nullptr;
}

// Where a row's offset is measured from, as a byte range of kora_config_type
// (version rows: of the status record; members: of one element).
struct Frame {
  std::string space;  // "cfg", "status", or "elem:<parent id>"
  uint64_t origin;    // offset of the base inside the space
  uint64_t extent;    // bytes of the base
};

// The index i is used on both tables, so row i and name i must describe the same field;
// RowsIdsAndNames compares their ids.
Frame frame_of(size_t i) {
  const toolCfgEntryDefine_type& r = config_entry_table[i];
  const cfgFieldName& n = config_entry_names[i];
  // The parent is examined before the type because a member of an array of maps has the type of
  // its array. Row 0x1000d, for example, is an ENV_CFG row, but its offset counts from the start
  // of one threshold element and not from envGov.
  if (n.parentID != TOOL_CFG_PARENT_TOP && n.parentID != KORA_CONFIG_MAIN_MAP_ID) {
    const toolCfgEntryDefine_type* p = row_of(n.parentID);
    // An unknown parent gives an extent of 0, so a member with at least one byte fails the extent
    // check instead of dereferencing null.
    return {"elem:" + std::to_string(n.parentID), 0, p ? p->element_size : 0};
  }
  switch (r.type) {
    case TOOL_CFG_TYPE_VERSION: return {"status", 0, sizeof(cfgStatusStruct_type)};
    // Offsets of these rows count from envGov. The origin moves them onto the scale of the whole
    // record, so that the overlap check can compare them with main rows, while the extent still
    // confines them to the group.
    case TOOL_CFG_TYPE_ENV_CFG: return {"cfg", offsetof(kora_config_type, envGov), sizeof(env_config_type)};
    default: return {"cfg", 0, sizeof(kora_config_type)};
  }
}

// The callers take a width of 0 to mean that the type is no scalar and assert against it before
// they use the value.
uint32_t width(toolCfgEntryType_type t) { return toolCfgScalarWidth(t); }

TEST(ConfigTable, RowsIdsAndNames) {
  // The walker tests pass the same 446 as a literal row count, so adding or removing a row means
  // changing the number there as well.
  ASSERT_EQ(config_entry_table.size(), 446u);
  EXPECT_EQ(kora_get_config_entry_table_size(), 446u);
  std::set<uint32_t> ids;
  for (size_t i = 0; i < config_entry_table.size(); ++i) {
    const toolCfgEntryDefine_type& r = config_entry_table[i];
    // A repeated id would otherwise stay hidden, since row_of stops at the first match.
    EXPECT_TRUE(ids.insert(r.ID).second) << std::hex << r.ID;
    EXPECT_LT(r.ID, 1u << 24) << std::hex << r.ID;
    EXPECT_EQ(config_entry_names[i].ID, r.ID);
    // This has to be an assertion that ends the test: the next loop builds std::string objects
    // from the keys, which is undefined for a null pointer.
    ASSERT_NE(config_entry_names[i].key, nullptr);
  }
  std::set<std::string> keys;
  for (size_t i = 0; i < config_entry_table.size(); ++i) {
    const cfgFieldName& n = config_entry_names[i];
    const toolCfgEntryDefine_type& r = config_entry_table[i];
    // Keys are unique within their parent; only the main map has no key.
    EXPECT_TRUE(keys.insert(std::to_string(n.parentID) + "/" + n.key).second) << n.key;
    EXPECT_EQ(std::string(n.key).empty(), r.ID == KORA_CONFIG_MAIN_MAP_ID) << std::hex << r.ID;
    // A parent is the top, the main map, or an array of maps.
    if (n.parentID == TOOL_CFG_PARENT_TOP) {
      EXPECT_TRUE(r.type == TOOL_CFG_TYPE_VERSION || r.entry_type == TOOL_CFG_ENTRY_TYPE_MAP) << std::hex << r.ID;
    } else if (n.parentID != KORA_CONFIG_MAIN_MAP_ID) {
      // One step up is enough here. A member may be an array itself, as 0x532 is under 0x51a, but
      // its parent must be an array whose elements are maps.
      const toolCfgEntryDefine_type* p = row_of(n.parentID);
      ASSERT_NE(p, nullptr) << n.key;
      EXPECT_EQ(p->entry_type, TOOL_CFG_ENTRY_TYPE_ARRAY) << n.key;
      EXPECT_EQ(p->array_type, TOOL_CFG_ENTRY_TYPE_MAP) << n.key;
      EXPECT_EQ(r.type, p->type) << n.key;
    }
    // Owner classes: version rows 0x0/0x1, the gesture map 0x11, the envGov
    // group under 0x10000, everything else the main record.
    if (r.ID <= 1) {
      EXPECT_EQ(r.type, TOOL_CFG_TYPE_VERSION);
    } else if (r.ID == KORA_CONFIG_GESTURE_MAP_ID) {
      EXPECT_EQ(r.type, TOOL_CFG_TYPE_GESTURE_CFG);
    } else {
      EXPECT_EQ(r.type, r.ID >= 0x10000 ? TOOL_CFG_TYPE_ENV_CFG : TOOL_CFG_TYPE_CFG) << std::hex << r.ID;
    }
  }
}

// The first loop checks each row alone and collects two things on the way: the byte ranges written
// in each space, and the summed entry sizes of the members of each parent. The two loops after it
// need these collections complete.
TEST(ConfigTable, SizesMatchTheFieldTypesAndFieldsLieInsideTheirRecords) {
  // Half-open range [lo, hi), so a row may begin exactly where the one before it ends.
  struct Span {
    uint64_t lo, hi;
    uint32_t id;
  };
  std::map<std::string, std::vector<Span>> spans;
  std::map<uint32_t, uint32_t> memberEntryBytes;  // parent id -> sum of member max sizes

  for (size_t i = 0; i < config_entry_table.size(); ++i) {
    const toolCfgEntryDefine_type& r = config_entry_table[i];
    SCOPED_TRACE(std::string(config_entry_names[i].key) + " 0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%x", r.ID);
      return std::string(b);
    }());
    const Frame f = frame_of(i);
    // rfind with position 0 is a prefix test. The sum is taken ahead of the switch so that members
    // of each entry type count, arrays included.
    if (f.space.rfind("elem:", 0) == 0) memberEntryBytes[config_entry_names[i].parentID] += r.max_size;

    uint64_t span = 0;
    switch (r.entry_type) {
      case TOOL_CFG_ENTRY_TYPE_MAP:
        // The range 1 to 0xFFFFFFFF lets a map have whatever length the payload gives it. A map
        // writes no bytes of its own, so it adds no span; with one it would overlap its own
        // members.
        EXPECT_EQ(r.min_size, 1u);
        EXPECT_EQ(r.max_size, 0xFFFFFFFFu);
        continue;
      case TOOL_CFG_ENTRY_TYPE_ARRAY: {
        // element_max_size is the divisor in the next two steps, so a zero has to stop the test
        // here.
        ASSERT_GT(r.element_max_size, TOOL_CFG_ENTRY_HEADER_SIZE);
        ASSERT_EQ((r.max_size - TOOL_CFG_ENTRY_HEADER_SIZE) % r.element_max_size, 0u);
        // For 0x112 the largest entry is 8 + 52 * 12 = 632 bytes, so (632 - 8) / 12 gives 52
        // slots.
        const uint64_t slots = (r.max_size - TOOL_CFG_ENTRY_HEADER_SIZE) / r.element_max_size;
        EXPECT_GT(slots, 0u);
        if (r.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
          // The smallest element is a bare header, because an empty map is a valid element.
          EXPECT_EQ(r.element_min_size, TOOL_CFG_ENTRY_HEADER_SIZE);
          EXPECT_GT(r.element_size, 0u);
        } else {
          const uint32_t w = width(r.array_type);
          ASSERT_NE(w, 0u);
          EXPECT_EQ(r.element_size, w);
          EXPECT_EQ(r.element_min_size, TOOL_CFG_ENTRY_HEADER_SIZE + w);
          EXPECT_EQ(r.element_max_size, TOOL_CFG_ENTRY_HEADER_SIZE + w);
          if (w > 1) {
            EXPECT_EQ((f.origin + r.value_offset) % w, 0u);
          }
        }
        // The span counts bytes in the record, without entry headers: the 52 slots of 0x112 take
        // 52 * 4 = 208 bytes there, against 632 in the payload.
        span = slots * r.element_size;
        break;
      }
      default: {
        const uint32_t w = width(r.entry_type);
        ASSERT_NE(w, 0u);
        EXPECT_EQ(r.min_size, TOOL_CFG_ENTRY_HEADER_SIZE + w);
        EXPECT_EQ(r.max_size, TOOL_CFG_ENTRY_HEADER_SIZE + w);
        if (w > 1) {
          // The origin is added so that the alignment holds within the whole record, not just
          // relative to the group.
          EXPECT_EQ((f.origin + r.value_offset) % w, 0u);
        }
        if (r.entry_type == TOOL_CFG_ENTRY_TYPE_FLOAT) {
          EXPECT_LE(r.min_float, r.max_float);
        } else if (r.entry_type != TOOL_CFG_ENTRY_TYPE_UINT32) {
          EXPECT_LE(r.min_value, r.max_value);
        }
        span = w;
      }
    }
    // Offset and extent are both relative to the frame's base, so the origin stays out of this
    // comparison; the span stored next does include it.
    EXPECT_LE(r.value_offset + span, f.extent);
    spans[f.space].push_back({f.origin + r.value_offset, f.origin + r.value_offset + span, r.ID});
  }

  // An array of maps holds one entry of each member per element.
  for (const auto& r : config_entry_table) {
    // This runs after the first loop because the sum is complete only when all rows have been
    // seen. For 0x51a the members add up to 20808 + 10 + 20808 = 41626, and the element's own
    // header makes it 41634.
    if (r.entry_type == TOOL_CFG_ENTRY_TYPE_ARRAY && r.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
      EXPECT_EQ(r.element_max_size, TOOL_CFG_ENTRY_HEADER_SIZE + memberEntryBytes[r.ID]) << std::hex << r.ID;
      // A sum of 0 means that no row names this array as its parent, since operator[] creates a
      // missing entry as 0.
      EXPECT_GT(memberEntryBytes[r.ID], 0u) << std::hex << r.ID;
    }
  }

  // No two rows write the same byte: a row wider than its field would run
  // into the next one.
  for (auto& [space, list] : spans) {
    // Once the ranges are sorted by start, comparing neighbours finds an overlap if there is one.
    // Two rows on the same field have equal starts and fail as well.
    std::sort(list.begin(), list.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    for (size_t k = 1; k < list.size(); ++k)
      EXPECT_LE(list[k - 1].hi, list[k].lo)
          << space << ": 0x" << std::hex << list[k - 1].id << " overlaps 0x" << list[k].id;
  }
}

// Ids, keys and types of fields across every group, as the configuration
// defines them; the offset is checked against the named field itself.
TEST(ConfigTable, IdsSitOnTheirNamedFields) {
  // Static storage keeps this large record off the stack: neural_lgt.g_w_layer_one alone has 40000
  // elements. Just addresses inside it are used, not its contents.
  static kora_config_type c;
  const char* base = reinterpret_cast<const char*>(&c);
  const char* env = reinterpret_cast<const char*>(&c.envGov);
  struct Case {
    uint32_t id;
    const char* key;
    uint32_t parent;
    toolCfgEntryType_type type;
    uint64_t offset;  // from the row's base
    // Counted as in the payload, with the 8-byte entry header: 12 for a four-byte value, 10 for
    // two bytes and 9 for one.
    uint32_t maxSize;
    int64_t lo, hi;  // integer range when nonzero
  };
  // The pointer and the base must belong to the same object. Rows of the envGov group therefore
  // pass env, and the others in the main record pass base.
  auto at = [&](const void* p, const char* b) { return static_cast<uint64_t>(static_cast<const char*>(p) - b); };
  // Members of an array of maps are measured from the start of their element, so their offsets are
  // taken in a standalone element.
  const kora_config_normalization_type e{};
  const char* eb = reinterpret_cast<const char*>(&e);
  const env_afe_op_pt_thresholds_type t{};
  const char* tb = reinterpret_cast<const char*>(&t);
  const Case cases[] = {
      {0x100, "lcd.numTxLine", 0x10, TOOL_CFG_ENTRY_TYPE_INT32, at(&c.lcd.numTxLine, base), 12, 1, 64},
      {0x10f, "lcd.numBackgroundScanLine", 0x10, TOOL_CFG_ENTRY_TYPE_INT32, at(&c.lcd.numBackgroundScanLine, base), 12,
       1, 4},
      {0x116, "lcd.panel_ID", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16, at(&c.lcd.panel_ID, base), 10, 0, 100},
      {0x112, "lcd.sensorPositionTableRxUm", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY, at(c.lcd.sensorPositionTableRxUm, base),
       8 + 52 * 12, 0, 0},
      {0x307, "maxTouch", 0x10, TOOL_CFG_ENTRY_TYPE_INT32, at(&c.maxTouch, base), 12, 1, 10},
      {0x200, "maxReportRate", 0x10, TOOL_CFG_ENTRY_TYPE_INT32, at(&c.maxReportRate, base), 12, 0, 120},
      {0x203, "userConfig.sensitivityHighThd", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.userConfig.sensitivityHighThd, base), 10, 0, 1000},
      {0x704, "upsampling.factor", 0x10, TOOL_CFG_ENTRY_TYPE_INT32, at(&c.upsampling.factor, base), 12, 0, 0},
      {0xb09, "sigma", 0xb08, TOOL_CFG_ENTRY_TYPE_FLOAT, 0, 12, 0, 0},
      {0x101a, "displayFilter.median.direction", 0x10, TOOL_CFG_ENTRY_TYPE_UINT8,
       at(&c.displayFilter.median.direction, base), 9, 0, 0},
      {0x1012, "displayFilter.polynomialFit.colClipThreshold.low", 0x10, TOOL_CFG_ENTRY_TYPE_INT16,
       at(&c.displayFilter.polynomialFit.colClipThreshold.low, base), 10, 0, 0},
      {0x31e, "pk", 0x31c, TOOL_CFG_ENTRY_TYPE_INT16, 2, 10, 0, 0},
      {0x1107, "fingerSeparation.gmm.classifer_meanOne", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY,
       at(c.fingerSeparation.gmm.classifer_meanOne, base), 25508, 0, 0},
      {0x1114, "fingerSeparation.gmm.classifer_centersFour", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY,
       at(c.fingerSeparation.gmm.classifer_centersFour, base), 8 + 240 * 9, 0, 0},
      {0x40d, "debounce.dropFramesAfterIdle", 0x10, TOOL_CFG_ENTRY_TYPE_UINT8,
       at(&c.debounce.dropFramesAfterIdle, base), 9, 0, 0},
      {0xd31, "areaRejection.palm.floating.totalPixelCountMax", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.areaRejection.palm.floating.totalPixelCountMax, base), 10, 0, 0},
      {0xd30, "areaRejection.grip.virtualRegion", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.areaRejection.grip.virtualRegion, base), 10, 0, 0},
      {0xa16, "edgeAccuracy.stylusY.lut", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY, at(c.edgeAccuracy.stylusY.lut, base),
       8 + 13 * 9, 0, 0},
      {0x607, "avgWindowWidth", 0x601, TOOL_CFG_ENTRY_TYPE_UINT16, 10, 10, 0, 0},
      {0x507, "baselineProcess.mode", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16, at(&c.baselineProcess.mode, base), 10, 0,
       49151},
      {0x528, "baselineProcess.negativeTouchThd_nonEdge", 0x10, TOOL_CFG_ENTRY_TYPE_INT16,
       at(&c.baselineProcess.negativeTouchThd_nonEdge, base), 10, -2000, 2000},
      {0x51a, "imageNormalizationOpPt", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY, at(c.imageNormalizationOpPt, base),
       8 + 10 * (8 + 20808 + 10 + 20808), 0, 0},
      {0x532, "signalPeaks", 0x51a, TOOL_CFG_ENTRY_TYPE_ARRAY, at(e.signalPeaks, eb), 8 + 2080 * 10, 0, 0},
      {0x808, "dejitter.movementConsiderStaticUm", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.dejitter.movementConsiderStaticUm, base), 10, 0, 0},
      {0x10012, "envGov.currAfeSetting.opPtIndex", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.envGov.currAfeSetting.opPtIndex, env), 10, 0, 0},
      {0x1002b, "envGov.noTouchThresh", 0x10, TOOL_CFG_ENTRY_TYPE_UINT32, at(&c.envGov.noTouchThresh, env), 12, 0, 0},
      {0x1000b, "envGov.afeOpPtThresholds", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY, at(c.envGov.afeOpPtThresholds, env),
       8 + 32 * 56, 0, 0},
      {0x1000d, "fwNoiseRecoveryThresh", 0x1000b, TOOL_CFG_ENTRY_TYPE_FLOAT, at(&t.fwNoiseRecoveryThresh, tb), 12, 0,
       0},
      {0x1401, "multi_hyp_select.lowNoiseLevScoreThre", 0x10, TOOL_CFG_ENTRY_TYPE_INT32,
       at(&c.multi_hyp_select.lowNoiseLevScoreThre, base), 12, 0, 0},
      {0x111f, "neural.g_b_layer_one", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY, at(c.neural.g_b_layer_one, base), 8 + 100 * 12,
       0, 0},
      {0x1139, "neural_lgt.g_w_layer_one", 0x10, TOOL_CFG_ENTRY_TYPE_ARRAY, at(c.neural_lgt.g_w_layer_one, base),
       8 + 40000 * 12, 0, 0},
      {0x1609, "buttonDetection.buttonGain", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16, at(&c.buttonDetection.buttonGain, base),
       10, 0, 200},
      {0x1500, "grip_gsr.gsr_left_edge_size", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.grip_gsr.gsr_left_edge_size, base), 10, 0, 0},
      {0x1706, "tempshock.TempShock_Cnt_Thd", 0x10, TOOL_CFG_ENTRY_TYPE_UINT16,
       at(&c.tempshock.TempShock_Cnt_Thd, base), 10, 0, 20},
      {0x180e, "selfcapProc.RxSelfCapProcEnabled", 0x10, TOOL_CFG_ENTRY_TYPE_UINT8,
       at(&c.selfcapProc.RxSelfCapProcEnabled, base), 9, 0, 4},
      {0x0, "major_version", TOOL_CFG_PARENT_TOP, TOOL_CFG_ENTRY_TYPE_UINT32,
       offsetof(cfgStatusStruct_type, major_version), 12, 0, 512},
      {0x11, "gesture", TOOL_CFG_PARENT_TOP, TOOL_CFG_ENTRY_TYPE_MAP, 0, 0xFFFFFFFFu, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    const toolCfgEntryDefine_type* r = row_of(k.id);
    ASSERT_NE(r, nullptr);
    // The pointer difference is the row's index, which picks the name entry of the same field.
    const size_t i = static_cast<size_t>(r - config_entry_table.data());
    EXPECT_STREQ(config_entry_names[i].key, k.key);
    EXPECT_EQ(config_entry_names[i].parentID, k.parent);
    EXPECT_EQ(r->entry_type, k.type);
    EXPECT_EQ(r->value_offset, k.offset);
    EXPECT_EQ(r->max_size, k.maxSize);
    // A pair of zeros means that the range is not compared, as for 0x704; it does not claim a
    // range of 0 to 0.
    if (k.lo != 0 || k.hi != 0) {
      EXPECT_EQ(r->min_value, k.lo);
      EXPECT_EQ(r->max_value, k.hi);
    }
  }
  // Float ranges where the panel group gives them.
  const toolCfgEntryDefine_type* off = row_of(0x108);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->min_float, -100000.0f);
  EXPECT_EQ(off->max_float, 100000.0f);
  // The first table row of each id wins: the order follows the groups, with
  // maxTouch among the touch-detection rows.
  auto index_of = [](uint32_t id) { return row_of(id) - config_entry_table.data(); };
  EXPECT_LT(index_of(0x306), index_of(0x307));
  EXPECT_LT(index_of(0x307), index_of(0x308));
  // Ids are not in numeric order in the table: 0xb10 comes before 0x704, so sorting the rows by id
  // would break this order.
  EXPECT_LT(index_of(0xb10), index_of(0x704));
  EXPECT_LT(index_of(0x704), index_of(0x101b));
}

}  // namespace
