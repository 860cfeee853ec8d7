// Entry walk: a payload against an entry table into a record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "configParser.h"
#include "log_capture.h"
#include "packet_builder.h"

namespace {

// Member record for both kinds of map: kInner fills the one at Rec::inner, kElems fills one per
// slot of Rec::elems. The member rows hold offsets into Elem, so the walk has to add the address
// of the current map field or slot before it assigns.
struct Elem {
  int16_t a;
  uint8_t b;
  float c;
};

// Target record of the walk. The order of the fields matters to the cases: elems follows inner
// directly, so a member written just past inner still lands inside Rec, and only a bound on the
// member record itself can refuse it.
struct Rec {
  uint32_t u32;
  int32_t i32;
  uint16_t u16;
  int16_t i16;
  float f;
  uint8_t flag;
  uint8_t u8;
  int8_t i8;
  char name[16];
  int16_t arr[4];
  Elem inner;
  Elem elems[2];
  uint16_t loose;
  uint32_t guard;
};

// Ids that payload entries carry and the table is searched for. They must be unique across all
// nesting levels, which the static_assert after the table enforces. The cases use 0x777 and 0x999
// as unknown ids, so neither value may be given to a row.
enum : uint32_t {
  kU32 = 0x001,
  kI32 = 0x002,
  kU16 = 0x003,
  kI16 = 0x004,
  kF = 0x005,
  kFlag = 0x006,
  kU8 = 0x007,
  kI8 = 0x008,
  kName = 0x009,
  kArr = 0x00A,
  kInner = 0x00B,
  kElemA = 0x00C,
  kElemB = 0x00D,
  kElemC = 0x00E,
  kElems = 0x00F,
  kLoose = 0x010,       // UINT16 row that accepts any entry size from 8 to 16
  kUnaligned = 0x011,   // UINT32 row at an odd offset
  kOutside = 0x012,     // UINT32 row beyond the record
  kWideMember = 0x013,  // map member whose offset leaves the member record
  kBlobArr = 0x014,     // array of BLOB elements
  kSelf = 0x015,        // map over the whole record: may nest in itself
};

constexpr uint32_t kTop = TOOL_CFG_PARENT_TOP;

// Each row pairs a field descriptor with the id of its enclosing map. The member rows name kInner
// as parent, yet the cases also use them inside the elements of kElems. The largest kElems element
// is 8 + 10 + 9 + 12 = 39 bytes: the map's own 8-byte header, then one INT16, one UINT8 and one
// float entry, each an 8-byte header plus its value. The upper limit of kU32 does not fit a signed
// 32-bit integer, so limits need a wider type.
constexpr toolCfgFieldSpec kSpec[] = {
    {toolCfgScalar(kU32, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT32, offsetof(Rec, u32), 10, 4000000000LL), kTop,
     "u32"},
    {toolCfgScalar(kI32, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_INT32, offsetof(Rec, i32), -1, 4000), kTop, "i32"},
    {toolCfgScalar(kU16, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT16, offsetof(Rec, u16), 0, 1000), kTop, "u16"},
    {toolCfgScalar(kI16, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_INT16, offsetof(Rec, i16), -100, 100), kTop, "i16"},
    {toolCfgFloat(kF, TOOL_CFG_TYPE_CFG, offsetof(Rec, f), -1.0f, 1.0f), kTop, "f"},
    {toolCfgBool(kFlag, TOOL_CFG_TYPE_CFG, offsetof(Rec, flag)), kTop, "flag"},
    {toolCfgScalar(kU8, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT8, offsetof(Rec, u8), 1, 200), kTop, "u8"},
    {toolCfgScalar(kI8, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_INT8, offsetof(Rec, i8), -5, 5), kTop, "i8"},
    {toolCfgString(kName, TOOL_CFG_TYPE_CFG, offsetof(Rec, name), 16, 1), kTop, "name"},
    {toolCfgArray(kArr, TOOL_CFG_TYPE_CFG, offsetof(Rec, arr), TOOL_CFG_ENTRY_TYPE_INT16, 4, 2, -1000, 1000), kTop,
     "arr"},
    {toolCfgMap(kInner, TOOL_CFG_TYPE_CFG, offsetof(Rec, inner), sizeof(Elem)), kTop, "inner"},
    {toolCfgScalar(kElemA, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_INT16, offsetof(Elem, a), -1000, 1000), kInner, "a"},
    {toolCfgScalar(kElemB, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT8, offsetof(Elem, b), 0, 255), kInner, "b"},
    {toolCfgFloat(kElemC, TOOL_CFG_TYPE_CFG, offsetof(Elem, c), 0.0f, 10.0f), kInner, "c"},
    {toolCfgMapArray(kElems, TOOL_CFG_TYPE_CFG, offsetof(Rec, elems), 2, sizeof(Elem), 8 + 10 + 9 + 12), kTop, "elems"},
    {{kLoose, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT16, 8, 16, TOOL_CFG_ENTRY_TYPE_BLOB, offsetof(Rec, loose), 2,
      0, 0, 0, 1000, 0.0f, 0.0f},
     kTop,
     "loose"},
    {toolCfgScalar(kUnaligned, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT32, offsetof(Rec, u16) + 1, 0, 1), kTop,
     "unaligned"},
    {toolCfgScalar(kOutside, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT32, sizeof(Rec), 0, 1), kTop, "outside"},
    {toolCfgScalar(kWideMember, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_UINT32, sizeof(Elem), 0, 1), kInner, "wide"},
    {{kBlobArr, TOOL_CFG_TYPE_CFG, TOOL_CFG_ENTRY_TYPE_ARRAY, 8, 8 + 2 * 12, TOOL_CFG_ENTRY_TYPE_BLOB,
      offsetof(Rec, guard), 4, 12, 12, 0, 0, 0.0f, 0.0f},
     kTop,
     "blobs"},
    {toolCfgMap(kSelf, TOOL_CFG_TYPE_CFG, 0, 0), kTop, ""},
};
static_assert(toolCfgIdsUnique(kSpec));
// Keeps the row order of kSpec. EntryLevelOperations picks rows by index, [2] for kU16 and [10]
// for kInner, so a row inserted before those would make it test the wrong fields; append new rows
// at the end.
const auto kTable = toolCfgRowsOf(kSpec);

// Fills padding as well as fields with 0x11, so an untouched 16-bit field reads 0x1111 and a
// 32-bit one 0x11111111. With a zero fill, a field that was cleared and a field that was never
// written would look the same.
Rec filledRecord() {
  Rec r;
  std::memset(&r, 0x11, sizeof r);
  r.guard = 0xC0FFEE00u;
  return r;
}

// One payload and what the walk must make of it: the returned status, the state of the record
// afterwards, and the messages. The record is checked for failing payloads too, because entries
// before the failure stay assigned.
struct EntryCase {
  const char* name;
  EntryList payload;
  parserStatusType status;
  std::function<void(const Rec&)> check;
  std::vector<const char*> logs;  // each must appear
  bool silent = false;            // no error message at all
};

std::string str16(char c) { return std::string(16, c); }

// Builds the table of cases that the first test runs. Payloads are put together with EntryList,
// whose sized() and bytes() allow headers and lengths that do not match the data behind them.
std::vector<EntryCase> entryCases() {
  std::vector<EntryCase> c;
  const Rec init = filledRecord();
  // Holds its own copy of the initial record, since the lambda outlives this function inside the
  // returned cases. Comparing whole records catches a stray write to any field, not just to the
  // one the entry named.
  auto unchanged = [init](const Rec& r) { EXPECT_EQ(std::memcmp(&r, &init, sizeof r), 0); };
  const uint8_t three[] = {1, 2, 3};

  // Most values sit exactly on a limit of their row, such as -1 for i32, 1000 for u16 and 200 for
  // u8. As the case must stay silent, this shows the limits are inclusive. 3000000000 also has its
  // top bit set, so it would turn negative if it were compared as a signed 32-bit value.
  c.push_back({"every scalar type",
               EntryList()
                   .u32(kU32, 3000000000u)
                   .i32(kI32, -1)
                   .u16(kU16, 1000)
                   .i16(kI16, -100)
                   .f32(kF, 0.5f)
                   .boolean(kFlag, 1)
                   .u8(kU8, 200)
                   .i8(kI8, -5),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.u32, 3000000000u);
                 EXPECT_EQ(r.i32, -1);
                 EXPECT_EQ(r.u16, 1000);
                 EXPECT_EQ(r.i16, -100);
                 EXPECT_EQ(r.f, 0.5f);
                 EXPECT_EQ(r.flag, 1);
                 EXPECT_EQ(r.u8, 200);
                 EXPECT_EQ(r.i8, -5);
               },
               {},
               true});
  // The entry is 8 + 3 = 11 bytes, inside the 8 to 16 that kLoose accepts, so the row matches and
  // the mismatch only shows when a 2-byte value is to be assigned. That ends the walk, unlike a
  // size the row itself rejects.
  c.push_back({"wrong width fails the payload with Size incorrect",
               EntryList().u32(kU32, 77).raw(kLoose, TOOL_CFG_ENTRY_TYPE_UINT16, three).i32(kI32, 5),
               PARSER_STATUS_FAILURE,
               [](const Rec& r) {
                 EXPECT_EQ(r.u32, 77u);         // assigned before the failure
                 EXPECT_EQ(r.i32, 0x11111111);  // never reached
               },
               {"\t\tSize incorrect\n"}});
  // The same three bytes as in the case before, but sent to kU16, whose row does not accept an
  // 11-byte entry. The row then does not match at all, the entry counts as unrecognized, and the
  // walk goes on to the next one.
  c.push_back({"size outside the row's limits is skipped",
               EntryList().raw(kU16, TOOL_CFG_ENTRY_TYPE_UINT16, three).i32(kI32, 9),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.u16, 0x1111);
                 EXPECT_EQ(r.i32, 9);
               },
               {"\t\tUnrecognized entry\n"}});
  // The middle entry has a known id but arrives as INT16 where the row says INT32. Id and type
  // must both match, so the 3 is passed over and only the 42 is stored.
  c.push_back({"unknown id and wrong type are skipped",
               EntryList().u32(0x777, 1).i16(kI32, 3).i32(kI32, 42),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) { EXPECT_EQ(r.i32, 42); },
               {"\t\tUnrecognized entry\n"}});
  // Range limits only report: each value lies just outside its range, for example 4001 against a
  // maximum of 4000 and 9 against a minimum of 10, and is stored all the same. Callers cannot take
  // a success status as proof that the values are in range.
  c.push_back({"out-of-range values are logged and kept",
               EntryList().i32(kI32, 4001).boolean(kFlag, 2).u32(kU32, 9).i8(kI8, 6).u16(kU16, 1001),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.i32, 4001);
                 EXPECT_EQ(r.flag, 2);
                 EXPECT_EQ(r.u32, 9u);
                 EXPECT_EQ(r.i8, 6);
                 EXPECT_EQ(r.u16, 1001);
               },
               {"\t\tOut of bounds\n"}});
  // Comparisons with NaN are false on both sides, so neither the lower nor the upper limit reports
  // it, and it reaches the field without a message.
  c.push_back({"NaN passes the float range",
               EntryList().f32(kF, std::numeric_limits<float>::quiet_NaN()),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) { EXPECT_TRUE(std::isnan(r.f)); },
               {},
               true});
  c.push_back({"duplicate entry: the later value stays",
               EntryList().i32(kI32, 1).i32(kI32, 2),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) { EXPECT_EQ(r.i32, 2); },
               {},
               true});
  // The 16 characters fill name completely, so the last byte has to become the terminator and 15
  // characters remain. Without it, reading name as a C string would run on into arr.
  c.push_back({"string filling its field keeps all but the last character",
               EntryList().str(kName, str16('x')),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) { EXPECT_EQ(std::string(r.name), std::string(15, 'x')); },
               {},
               true});
  // Bytes 2 to 15 must be zero, not the 0x11 of the initial fill, so nothing of an earlier, longer
  // value survives behind the new one.
  c.push_back({"short string is cleared behind",
               EntryList().str(kName, "ab"),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(std::string(r.name), "ab");
                 for (int i = 2; i < 16; ++i) EXPECT_EQ(r.name[i], 0) << i;
               },
               {},
               true});
  // The row asks for at least one character. An empty value therefore fails the size match and
  // leaves the old name in place, so a payload cannot clear the field this way.
  c.push_back({"empty string is below the minimum and skipped",
               EntryList().str(kName, "").u8(kU8, 3),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.name[0], 0x11);
                 EXPECT_EQ(r.u8, 3);
               },
               {"\t\tUnrecognized entry\n"}});
  // Checks that the offset of a member is added to the address of inner and not to that of the
  // record. The unknown member 0x999 is skipped within the map and does not spoil the members
  // before it.
  c.push_back({"map members resolve from the map's field",
               EntryList().map(kInner, EntryList().i16(kElemA, -7).u8(kElemB, 9).f32(kElemC, 2.5f).u32(0x999, 1)),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.inner.a, -7);
                 EXPECT_EQ(r.inner.b, 9);
                 EXPECT_EQ(r.inner.c, 2.5f);
                 EXPECT_EQ(r.elems[0].a, 0x1111);
               },
               {"Unrecognized entry\n"}});
  // The slot index moves only when an element is accepted: 1, 2 and 3 go to slots 0, 1 and 2
  // although the UINT8 element stands between them, and slot 3 keeps its fill. A stray element
  // raises no error message here, unlike an unknown entry at the top level.
  c.push_back({"INT16 array: a stray element is skipped and the next takes its slot",
               EntryList().array(kArr, EntryList().i16(0, 1).u8(0, 99).i16(0, 2).i16(0, 3)),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.arr[0], 1);
                 EXPECT_EQ(r.arr[1], 2);
                 EXPECT_EQ(r.arr[2], 3);
                 EXPECT_EQ(r.arr[3], 0x1111);
               },
               {},
               true});
  // Elements carry id 0, so their position in the array selects the slot. The second map lists its
  // members in reverse order, which must not matter. inner has to stay untouched although the
  // member rows name kInner as their parent.
  c.push_back({"array of maps: members resolve from the current slot",
               EntryList().array(kElems, EntryList()
                                             .map(0, EntryList().i16(kElemA, 5).f32(kElemC, 1.0f))
                                             .map(0, EntryList().u8(kElemB, 6).i16(kElemA, 8))),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.elems[0].a, 5);
                 EXPECT_EQ(r.elems[0].c, 1.0f);
                 EXPECT_EQ(r.elems[1].b, 6);
                 EXPECT_EQ(r.elems[1].a, 8);
                 EXPECT_EQ(r.inner.a, 0x1111);
               },
               {},
               true});
  // Three maps of 8 + 9 = 17 bytes take 51 bytes, less than two elements of the largest size, 2 *
  // 39 = 78. The total size therefore does not give the extra element away, and the bounds check
  // has to stop it at the third slot.
  c.push_back({"array longer than its slots cannot write past its field",
               EntryList().array(kElems, EntryList()
                                             .map(0, EntryList().u8(kElemB, 1))
                                             .map(0, EntryList().u8(kElemB, 2))
                                             .map(0, EntryList().u8(kElemB, 3))),
               PARSER_STATUS_FAILURE,
               [](const Rec& r) {
                 EXPECT_EQ(r.elems[1].b, 2);
                 EXPECT_EQ(r.loose, 0x1111);
                 EXPECT_EQ(r.guard, 0xC0FFEE00u);
               },
               {"BUG: Out of bounds! Skipping parameter!"}});
  // The offset of kWideMember equals sizeof(Elem), so from inner it points at elems[0], which is
  // valid memory of Rec. Only bounds narrowed to the current map can refuse it.
  c.push_back({"map member outside the member record is refused",
               EntryList().map(kInner, EntryList().u32(kWideMember, 1)),
               PARSER_STATUS_FAILURE,
               unchanged,
               {"BUG: Out of bounds! Skipping parameter!"}});
  // The offset equals sizeof(Rec), the first byte after the record, so this tests the exact edge
  // of the outer bound.
  c.push_back({"field outside the record is refused",
               EntryList().u32(kOutside, 1),
               PARSER_STATUS_FAILURE,
               unchanged,
               {"BUG: Out of bounds! Skipping parameter!"}});
  // The field starts one byte into u16 and lies well inside the record, so the bounds check passes
  // and the alignment check alone must refuse it.
  c.push_back({"unaligned field is refused",
               EntryList().u32(kUnaligned, 1),
               PARSER_STATUS_FAILURE,
               unchanged,
               {"BUG: un-aligned assignment request!"}});
  // The 4-byte element makes a 12-byte entry, which is the element size the row asks for. It is
  // thus accepted as an element and only fails when no assignment exists for its type.
  c.push_back({"BLOB elements are not assignable",
               EntryList().array(kBlobArr, EntryList().raw(0, TOOL_CFG_ENTRY_TYPE_BLOB, std::vector<uint8_t>(4, 1))),
               PARSER_STATUS_FAILURE,
               unchanged,
               {"\t\tUnknown entry\n"}});
  // The size includes the 8-byte header, so 7 cannot even cover that. Subtracting the header from
  // it would give a negative or huge value length, so the walk stops instead of skipping on, and
  // the valid u8 entry behind it is not applied.
  c.push_back({"entry size below 8",
               EntryList().sized(kU32, TOOL_CFG_ENTRY_TYPE_UINT32, 7, {}).u8(kU8, 1),
               PARSER_STATUS_FAILURE,
               unchanged,
               {"Unexpected size: 7"}});
  // The last entry is just a header of 8 bytes. The walk fails on it, but u32, which came before,
  // keeps its new value.
  c.push_back({"entry without a value as the last item fails",
               EntryList().u32(kU32, 12).raw(kI32, TOOL_CFG_ENTRY_TYPE_INT32, {}),
               PARSER_STATUS_FAILURE,
               [](const Rec& r) { EXPECT_EQ(r.u32, 12u); },
               {"Truncated entry"}});
  {
    // The last entry claims 12 bytes but the data ends after 2 of its 4.
    const uint8_t two[] = {0x34, 0x12};
    // The claimed length is compared with the remaining data before the copy, so u32 keeps its
    // whole fill pattern and never holds a mix of two new and two old bytes.
    c.push_back({"short last value is refused and leaves the field alone",
                 EntryList().u8(kU8, 4).sized(kU32, TOOL_CFG_ENTRY_TYPE_UINT32, 12, two),
                 PARSER_STATUS_BADINPUT,
                 [](const Rec& r) {
                   EXPECT_EQ(r.u8, 4);
                   EXPECT_EQ(r.u32, 0x11111111u);
                 },
                 {"Overrun payload"}});
  }
  // Three bytes are left after the u8 entry, too few for an 8-byte header. They must be reported,
  // not quietly taken as the end of the payload.
  c.push_back({"truncated entry header",
               EntryList().u8(kU8, 4).bytes(three),
               PARSER_STATUS_BADINPUT,
               [](const Rec& r) { EXPECT_EQ(r.u8, 4); },
               {"Overrun payload"}});
  // The i32 entry uses 12 bytes, and 12 + 0xFFFFFFFF wraps to 11 in 32 bits, which would look as
  // if it fitted the payload. The walk must compare without wrapping; the second i32 entry would
  // otherwise have a chance to replace the 1.
  c.push_back({"entry size that wraps the 32-bit count",
               EntryList().i32(kI32, 1).sized(kU32, TOOL_CFG_ENTRY_TYPE_UINT32, 0xFFFFFFFFu, {}).i32(kI32, 2),
               PARSER_STATUS_BADINPUT,
               [](const Rec& r) { EXPECT_EQ(r.i32, 1); },
               {"Overrun payload"}});
  // Without the 8-byte header, 0x80000000 bytes are left to skip, which is the most negative value
  // as a 32-bit int. The id is unknown so that the entry takes the skipping path and not the
  // assigning one.
  c.push_back({"entry size with the sign bit (a negative int seek)",
               EntryList().sized(0x777, TOOL_CFG_ENTRY_TYPE_UINT32, 0x80000008u, {}).i32(kI32, 2),
               PARSER_STATUS_BADINPUT,
               unchanged,
               {"Overrun payload"}});
  {
    EntryList inner;
    inner.i16(kElemA, 3).sized(kElemB, TOOL_CFG_ENTRY_TYPE_UINT8, 0xFFFFFFF0u, {});
    // An overrun inside a container yields FAILURE, while the same fault at the top level yields
    // BADINPUT. Members before it stay assigned, and the walk does not go on to the i32 entry
    // after the map.
    c.push_back({"map member overrunning its map",
                 EntryList().map(kInner, inner).i32(kI32, 5),
                 PARSER_STATUS_FAILURE,
                 [](const Rec& r) {
                   EXPECT_EQ(r.inner.a, 3);
                   EXPECT_EQ(r.i32, 0x11111111);
                 },
                 {"Overrun payload"}});
  }
  {
    EntryList elems;
    elems.i16(0, 1).sized(0, TOOL_CFG_ENTRY_TYPE_INT16, 0x7FFFFFFFu, {});
    // The array counterpart of the case before: 0x7FFFFFFF is the largest positive 32-bit int, so
    // this length goes wrong without any sign bit. Element 0 was already stored when the second
    // one is refused.
    c.push_back({"array element overrunning its array",
                 EntryList().array(kArr, elems).u8(kU8, 1),
                 PARSER_STATUS_FAILURE,
                 [](const Rec& r) { EXPECT_EQ(r.arr[0], 1); },
                 {"Overrun payload"}});
  }
  // Id and length both fit the kU32 row, so the type byte 200 is the only thing that keeps the
  // entry from matching. The entry can still be skipped by its size, which is why u8 is reached.
  c.push_back({"unknown type byte reads as UNKNOWN and is skipped",
               EntryList().raw(kU32, 200, std::vector<uint8_t>(4, 0)).u8(kU8, 9),
               PARSER_STATUS_SUCCESS,
               [](const Rec& r) {
                 EXPECT_EQ(r.u32, 0x11111111u);
                 EXPECT_EQ(r.u8, 9);
               },
               {"\t\tUnrecognized entry\n"}});
  {
    // The walk recurses per level: the packet must not choose the depth.
    auto nest = [](int levels) {
      EntryList e;
      e.u8(kU8, 7);
      for (int i = 0; i < levels; ++i) e = EntryList().map(kSelf, e);
      return e;
    };
    // The limit itself is still allowed: with exactly TOOL_CFG_MAX_NESTING maps the innermost u8
    // is written. One more map, as in the next case, must fail and leave the record as it was.
    c.push_back({"maps nested to the limit",
                 nest(TOOL_CFG_MAX_NESTING),
                 PARSER_STATUS_SUCCESS,
                 [](const Rec& r) { EXPECT_EQ(r.u8, 7); },
                 {},
                 true});
    c.push_back({"maps nested beyond the limit",
                 nest(TOOL_CFG_MAX_NESTING + 1),
                 PARSER_STATUS_FAILURE,
                 unchanged,
                 {"Nesting too deep"}});
    c.push_back({"a thousand nested maps", nest(1000), PARSER_STATUS_FAILURE, unchanged, {"Nesting too deep"}});
  }
  return c;
}

// Runs every case on a fresh record, so no case depends on the one before. The log capture starts
// only after the data is set up and covers the walk and its checks.
TEST(ParserEntries, WalksTheCasesOfTheEntryFormat) {
  for (const EntryCase& tc : entryCases()) {
    SCOPED_TRACE(tc.name);
    // The payload in an allocation of exactly its size.
    const std::vector<uint8_t>& bytes = tc.payload.data();
    // An exact-size heap block has no spare bytes behind the payload, so a memory checker can
    // notice a read that goes even one byte too far.
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::memcpy(data.get(), bytes.data(), bytes.size());
    Rec rec = filledRecord();
    LogCapture log;
    EXPECT_EQ(ParserGetConfigEntries(&rec, sizeof rec, data.get(), bytes.size(), kTable.data(), kTable.size()),
              tc.status)
        << log.dump();
    tc.check(rec);
    for (const char* m : tc.logs) EXPECT_TRUE(log.contains(m)) << m << "\n" << log.dump();
    if (tc.silent) {
      EXPECT_EQ(log.count_at_level(3), 0) << log.dump();
    }
    // Applies to all cases with this status, whether or not they list a message: rejected input
    // must leave at least one error in the log.
    if (tc.status == PARSER_STATUS_BADINPUT) {
      EXPECT_GE(log.count_at_level(3), 1);
    }
  }
}

// An empty payload, null data, a null table and an empty table are all BADINPUT, while a null
// record is FAILURE. In the last call only 3 bytes of the record are declared, too few for the
// 4-byte u32 at offset 0, so the field must not be touched.
TEST(ParserEntries, ArgumentChecks) {
  Rec rec = filledRecord();
  const std::vector<uint8_t> p = EntryList().u32(kU32, 20).data();
  EXPECT_EQ(ParserGetConfigEntries(&rec, sizeof rec, p.data(), 0, kTable.data(), kTable.size()),
            PARSER_STATUS_BADINPUT);
  EXPECT_EQ(ParserGetConfigEntries(&rec, sizeof rec, nullptr, p.size(), kTable.data(), kTable.size()),
            PARSER_STATUS_BADINPUT);
  EXPECT_EQ(ParserGetConfigEntries(&rec, sizeof rec, p.data(), p.size(), nullptr, kTable.size()),
            PARSER_STATUS_BADINPUT);
  EXPECT_EQ(ParserGetConfigEntries(&rec, sizeof rec, p.data(), p.size(), kTable.data(), 0), PARSER_STATUS_BADINPUT);
  EXPECT_EQ(ParserGetConfigEntries(nullptr, sizeof rec, p.data(), p.size(), kTable.data(), kTable.size()),
            PARSER_STATUS_FAILURE);
  // A record too small for the field: the bounds hold.
  EXPECT_EQ(ParserGetConfigEntries(&rec, 3, p.data(), p.size(), kTable.data(), kTable.size()), PARSER_STATUS_FAILURE);
  EXPECT_EQ(rec.u32, 0x11111111u);
}

// An out-of-range value is counted twice, as accepted and as out of range, which matches the walk
// storing it. Accepted is therefore 1 for u32, 2 for the array and 2 for the map, 5 in total; the
// array and map entries themselves add nothing. Out of range are the 5 and the 2000.
TEST(ParserEntries, CheckCountsAcceptedSkippedAndOutOfRange) {
  const EntryList p = EntryList()
                          .u32(kU32, 5)                                              // out of range
                          .u32(0x777, 1)                                             // skipped
                          .array(kArr, EntryList().i16(0, 1).u8(0, 1).i16(0, 2000))  // 2 accepted, 1 out, 1 skipped
                          .map(kInner, EntryList().i16(kElemA, 1).u8(kElemB, 2));    // 2 accepted
  Rec rec = filledRecord();
  // The nonzero start values show that the call sets the counters afresh and does not add to what
  // the caller passed in.
  toolCfgWalkStats stats{9, 9, 9};
  EXPECT_EQ(ParserCheckConfigEntries(&rec, sizeof rec, p.data().data(), p.size(), kTable.data(), kTable.size(), &stats),
            PARSER_STATUS_SUCCESS);
  EXPECT_EQ(stats.accepted, 5u);
  EXPECT_EQ(stats.skipped, 2u);
  EXPECT_EQ(stats.outOfRange, 2u);
}

// The entry-level operations that other walkers call directly.
TEST(ParserEntries, EntryLevelOperations) {
  // The id needs three bytes, so it proves that the id is read in full and apart from the type
  // that shares the header with it.
  const EntryList p = EntryList().u16(0x123456, 7);
  toolDataMem_type mem{};
  toolDataAccess_type acc{};
  ASSERT_EQ(ToolDataInitMem(&acc, &mem, p.data().data(), p.size()), TOOL_STATUS_SUCCESS);
  uint32_t id = 0;
  toolCfgEntryType_type type = TOOL_CFG_ENTRY_TYPE_BLOB;
  uint32_t size = 0;
  ASSERT_EQ(ToolGetEntry(&acc, &id, &type, &size, nullptr), TOOL_STATUS_SUCCESS);
  EXPECT_EQ(id, 0x123456u);
  EXPECT_EQ(type, TOOL_CFG_ENTRY_TYPE_UINT16);
  // The reported size covers the whole entry, 8 bytes of header and 2 of value. A caller has to
  // subtract the header to get the value length it passes on, as the 2 below.
  EXPECT_EQ(size, 10u);

  Rec rec = filledRecord();
  toolCfgBounds_type bounds{};
  ToolCfgInitBounds(&bounds, &rec, sizeof rec);
  ToolCfgInitBounds(nullptr, &rec, sizeof rec);
  // ToolGetEntry has left the read position at the value, so this call must come after it.
  // END_OF_DATA is no error here: it says the data is used up after this value, and u16 has been
  // assigned.
  EXPECT_EQ(ToolProcessEntryPayload(&acc, &kTable[2], 2, &rec.u16, &bounds, nullptr), TOOL_STATUS_END_OF_DATA);
  EXPECT_EQ(rec.u16, 7);
  EXPECT_EQ(ToolProcessEntryPayload(&acc, nullptr, 2, &rec.u16, &bounds, nullptr), TOOL_STATUS_FAILURE);
  LogCapture log;
  // Row 10 describes a map. This function assigns single values only, so a walker has to handle
  // containers before it calls here.
  EXPECT_EQ(ToolProcessEntryPayload(&acc, &kTable[10], 2, &rec.inner, &bounds, nullptr), TOOL_STATUS_FAILURE);
  EXPECT_TRUE(log.contains("BUG: invalid type!"));

  // Skipping with a checksum state goes byte by byte and stops at the end.
  mem.position = 0;
  // acc reads through mem, so setting the position back to 0 rewinds the reader. The entry is 10
  // bytes long: skipping 4 stops at 4, and asking for 100 more stops at 10, not beyond it.
  ToolSubpktCkSm_type cksm{nullptr, 0};
  EXPECT_EQ(ToolCfgSkipBytes(&acc, 4, &cksm), TOOL_STATUS_SUCCESS);
  EXPECT_EQ(mem.position, 4);
  EXPECT_EQ(ToolCfgSkipBytes(&acc, 100, &cksm), TOOL_STATUS_END_OF_DATA);
  EXPECT_EQ(mem.position, 10);
  EXPECT_EQ(ToolCfgSkipBytes(nullptr, 1, nullptr), TOOL_STATUS_FAILURE);
  EXPECT_EQ(ToolCfgSubpktFindCksm(1), nullptr);
  EXPECT_EQ(ToolCfgSubpktInitCksm(1, 4), nullptr);
}

}  // namespace
