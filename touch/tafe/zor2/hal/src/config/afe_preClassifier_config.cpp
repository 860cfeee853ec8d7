// The touch-to-wake pre-classifier block (sub-packet 0xD100): 25 entries into
// preClassifier_cfg. The block is not cleared before a parse, so a packet
// that sets a few fields keeps the others; a refused packet changes nothing.
#include <cstring>
#include <iterator>

#include "afe_config_tables.h"
#include "afe_config_rows.h"

using namespace afe_cfg;

namespace {

// Builds one field list and derives two parallel tables from it: the rows the parser follows and
// the names of the same fields, at the same index. preClassifier_set_config hands the block in
// force to preClassifier_parse, which lets the parser write over a private copy and stores it back
// on success. The version fields are stored like the others and are not compared with an expected
// major here.
constexpr toolCfgType_type kVer = TOOL_CFG_TYPE_VERSION;
constexpr toolCfgType_type kPre = TOOL_CFG_TYPE_PRECLASSIFIER;
#define PRE(f) off(offsetof(preClassifer, f))
// Accepts the full range of a U16; hb.col_count_thd is signed, so its row is written out instead.
#define PRE_U16(id, f) \
  { toolCfgScalar(id, kPre, U16, PRE(f), 0, 65535), kTop, #f }

constexpr toolCfgFieldSpec kPreClassifierSpec[] = {
    {toolCfgScalar(0x0, kVer, U32, PRE(major_version), 0, 512), kTop, "major_version"},
    {toolCfgScalar(0x1, kVer, U32, PRE(minor_version), 0, 512), kTop, "minor_version"},
    PRE_U16(0x10000, dt.tap_delay),
    PRE_U16(0x10001, dt.lift_delay),
    PRE_U16(0x10002, dt.max_jitter),
    PRE_U16(0x10003, dt.dist_bw_tap),
    PRE_U16(0x10004, dt.num_of_frames),
    PRE_U16(0x10005, dt.disqualify_timeout),
    PRE_U16(0x20000, strk.num_of_strokes),
    PRE_U16(0x20001, strk.num_of_frames_in_stroke),
    PRE_U16(0x20002, strk.stroke_timeout),
    PRE_U16(0x20003, strk.stroke_x_boundary),
    PRE_U16(0x20004, strk.stroke_y_boundary),
    PRE_U16(0x20005, strk.gesture_num_of_frame),
    PRE_U16(0x20006, strk.gesture_x_boundary),
    PRE_U16(0x20007, strk.gesture_y_boundary),
    PRE_U16(0x20008, strk.gesture_timeout),
    PRE_U16(0x20009, strk.stroke_SpX_boundary),
    PRE_U16(0x2000a, strk.stroke_SpY_boundary),
    {toolCfgScalar(0x30000, kPre, I16, PRE(hb.col_count_thd), -32768, 32767), kTop, "hb.col_count_thd"},
    PRE_U16(0x30001, hb.sum_thd),
    PRE_U16(0x30002, hb.var_thd),
    PRE_U16(0x30003, hb.sum_jdg),
    PRE_U16(0x30004, hb.var_jdg),
    PRE_U16(0x40000, algo.tracking_thd),
};
#undef PRE_U16
#undef PRE
static_assert(std::size(kPreClassifierSpec) == PRECLASSIFIER_CONFIG_ENTRY_COUNT);
static_assert(toolCfgIdsUnique(kPreClassifierSpec));

}  // namespace

// A const at namespace scope has internal linkage by default; the extern declaration in
// afe_config_tables.h makes this table visible to other sources.
const std::array<toolCfgEntryDefine_type, PRECLASSIFIER_CONFIG_ENTRY_COUNT> preClassifier_config_entry_table =
    toolCfgRowsOf(kPreClassifierSpec);
const std::array<cfgFieldName, PRECLASSIFIER_CONFIG_ENTRY_COUNT> preClassifier_config_entry_names =
    toolCfgNamesOf(kPreClassifierSpec);

// The record is read before it is written, so a caller must fill it first: with tap_delay 10 and
// lift_delay 20, a packet carrying only tap_delay 12 leaves 12 and 20.
parserStatusType preClassifier_parse(preClassifer* record, const void* data, uint32_t size) {
  if (record == nullptr) return PARSER_STATUS_BADINPUT;
  // Parsed over a copy of the block in force, committed only when accepted.
  preClassifer work = *record;
  const parserStatusType st =
      ParserGetConfigEntries(&work, sizeof(preClassifer), data, size, preClassifier_config_entry_table.data(),
                             preClassifier_config_entry_table.size());
  if (st != PARSER_STATUS_SUCCESS) return st;
  *record = work;
  return PARSER_STATUS_SUCCESS;
}

parserStatusType preClassifier_set_config(const void* data, uint32_t size) {
  return preClassifier_parse(&preClassifier_cfg, data, size);
}
