// The interface definition of Vornic_Touch, written once: its types, the
// records with their packed layout, one parameter list per distinct argument
// list and the methods in index order with their names. The description the
// remote-call framework looks up (Vornic_Touch_slim) and the skeleton's
// buffer checks are both computed from it, so the two cannot drift apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Vornic_Touch.h"
#include "Vornic_Touch_slim.h"

// Each unit that includes it has its own copy: the description is data for
// compile-time use, and the exported one is built in one unit.
namespace vt_desc {
namespace {

using Type = Vornic_Touch_slim_type;
using Member = Vornic_Touch_slim_member;
using Record = Vornic_Touch_slim_record;
using Param = Vornic_Touch_slim_param;
using Method = Vornic_Touch_slim_method;

// The implementation's view of a string or a sequence: pointer and count.
struct SeqView {
  // Only the size and alignment of this pair are used, as the native footprint of sequences whose
  // real pointers have other element types.
  const void* data;
  int count;
};

constexpr uint8_t IN = Vornic_Touch_SLIM_IN;
constexpr uint8_t OUT = Vornic_Touch_SLIM_OUT;

// ---- types ----
constexpr Type prim(uint32_t size, uint8_t what) {
  // The size doubles as the alignment, which holds for the 1, 2, 4 and 8 byte scalars built here.
  return {size, Vornic_Touch_SLIM_PRIMITIVE, static_cast<uint8_t>(size), what, nullptr, 0, nullptr};
}
// The native size is that of the pointer and count pair, never of the elements, whose number is
// known only at call time.
constexpr Type seq(uint8_t kind, const Type* element) {
  return {sizeof(SeqView), kind, alignof(SeqView), 0, element, 0, nullptr};
}
// A plain product is enough because the native size of a C++ type is already a multiple of its
// alignment, so neighbouring elements have no gap between them.
constexpr Type array(const Type* element, uint32_t n) {
  return {element->nativeSize * n, Vornic_Touch_SLIM_ARRAY, element->nativeAlign, 0, element, n, nullptr};
}

// Differs from kU8 only in the tag that tells a boolean from an unsigned number; both take one
// byte.
constexpr Type kBool = prim(1, Vornic_Touch_SLIM_BOOLEAN);
constexpr Type kChar = prim(1, Vornic_Touch_SLIM_CHAR);
constexpr Type kU8 = prim(1, Vornic_Touch_SLIM_UNSIGNED);
constexpr Type kU16 = prim(2, Vornic_Touch_SLIM_UNSIGNED);
constexpr Type kI16 = prim(2, Vornic_Touch_SLIM_SIGNED);
constexpr Type kU32 = prim(4, Vornic_Touch_SLIM_UNSIGNED);
constexpr Type kI32 = prim(4, Vornic_Touch_SLIM_SIGNED);
constexpr Type kU64 = prim(8, Vornic_Touch_SLIM_UNSIGNED);
// Fits the interface's enums because each has int32_t as its base. An enum with another base would
// need its own entry.
constexpr Type kEnum = {4, Vornic_Touch_SLIM_ENUM, 4, 0, nullptr, 0, nullptr};
constexpr Type kHandle = {
    sizeof(remote_handle64), Vornic_Touch_SLIM_HANDLE, alignof(remote_handle64), 0, nullptr, 0, nullptr};
// Same element and footprint as kSeqChar; only the kind tells a string from a counted run of
// characters.
constexpr Type kString = seq(Vornic_Touch_SLIM_STRING, &kChar);
constexpr Type kSeqU8 = seq(Vornic_Touch_SLIM_SEQUENCE, &kU8);
constexpr Type kSeqChar = seq(Vornic_Touch_SLIM_SEQUENCE, &kChar);
constexpr Type kSeqU16 = seq(Vornic_Touch_SLIM_SEQUENCE, &kU16);
constexpr Type kSeqI32 = seq(Vornic_Touch_SLIM_SEQUENCE, &kI32);

// Bytes and alignment in the call's buffers: scalars their own size, a
// sequence or string its 32-bit count, a record its packed layout.
constexpr uint32_t wire_size(const Type& t) {
  // Arrays recurse into their element: the ten points give 10 * 36 = 360. This relies on record
  // sizes already including their trailing padding, as record_of ensures.
  switch (t.kind) {
    case Vornic_Touch_SLIM_RECORD: return t.record->packedSize;
    case Vornic_Touch_SLIM_ARRAY: return wire_size(*t.element) * t.length;
    case Vornic_Touch_SLIM_STRING:
    case Vornic_Touch_SLIM_SEQUENCE:
    case Vornic_Touch_SLIM_RECORD_SEQUENCE: return 4;
    // A handle has its own entry in the call's argument list, so it takes no bytes in either
    // primary buffer.
    case Vornic_Touch_SLIM_HANDLE: return 0;
    default: return t.nativeSize;
  }
}
// Must stay in step with wire_size, since layouts combine the two. An array is aligned like its
// element and not like its total size: 144 samples of 16 bits need only 2.
constexpr uint8_t wire_align(const Type& t) {
  switch (t.kind) {
    case Vornic_Touch_SLIM_RECORD: return t.record->packedAlign;
    case Vornic_Touch_SLIM_ARRAY: return wire_align(*t.element);
    case Vornic_Touch_SLIM_STRING:
    case Vornic_Touch_SLIM_SEQUENCE:
    case Vornic_Touch_SLIM_RECORD_SEQUENCE: return 4;
    // 1 is the neutral value, which can never cause padding.
    case Vornic_Touch_SLIM_HANDLE: return 1;
    default: return static_cast<uint8_t>(t.nativeSize);
  }
}
// Integer division drops the remainder, so a value already on a boundary is unchanged: for a = 8,
// 2420 gives 2427 / 8 * 8 = 2424, and 2424 gives 2424. The divisor must not be zero.
constexpr uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Whether a parameter travels as a count in the primary input and its
// elements in a buffer of their own.
constexpr bool counted(const Type& t) {
  return t.kind == Vornic_Touch_SLIM_STRING || t.kind == Vornic_Touch_SLIM_SEQUENCE ||
         t.kind == Vornic_Touch_SLIM_RECORD_SEQUENCE;
}

// Bytes of one element of a counted parameter (a record holding a sequence:
// of its sequence).
constexpr uint32_t element_size(const Type& t) {
  // A record type has no element pointer of its own, so the way leads through its first member,
  // which therefore must be the sequence. Call this only for types that counted accepts; for a
  // scalar the element pointer is null.
  return t.kind == Vornic_Touch_SLIM_RECORD_SEQUENCE ? t.record->members[0].type->element->nativeSize
                                                     : t.element->nativeSize;
}

// ---- records ----
constexpr Member mem(const Type& t) { return {&t, wire_size(t)}; }

// Lays the members out in order as a C compiler would: pad to the member's alignment, add its
// size, and finally pad the total to the strictest alignment seen. For the frame record the
// position runs 1, 2, 8, 368, 369 and is then rounded to 372.
template <size_t N>
constexpr Record record_of(const Member (&m)[N]) {
  uint32_t at = 0;
  uint8_t align = 1;
  for (const Member& x : m) {
    const uint8_t a = wire_align(*x.type);
    // The padding goes in before the member, so it depends on the order of the list. Reordering
    // the members can change the total even though the set is the same.
    at = round_up(at, a) + x.packedSize;
    align = std::max(align, a);
  }
  // The result keeps a pointer to the member array, so that array must live at namespace scope
  // like those below. The final rounding is what lets records stand back to back in an array.
  return {static_cast<uint32_t>(N), m, round_up(at, align), align};
}
// Joins two views of a record: native size and alignment come from the C++ struct T, the wire
// layout from r. The address of r is stored, so r must be a lasting object and never a temporary.
template <typename T>
constexpr Type rec(const Record& r, uint8_t kind = Vornic_Touch_SLIM_RECORD) {
  return {sizeof(T), kind, alignof(T), 0, nullptr, 0, &r};
}

// The list must follow the struct's declaration order, member for member, and the same holds for
// each list below. The size checks further down catch a missing member but not two swapped ones of
// equal size.
constexpr Member kPointMembers[] = {mem(kI32), mem(kI32), mem(kI32), mem(kI32), mem(kI32),
                                    mem(kI32), mem(kI32), mem(kI32), mem(kI32)};
constexpr Record kPointRec = record_of(kPointMembers);
constexpr Type kPoint = rec<Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT>(kPointRec);
constexpr Type kPoints = array(&kPoint, 10);
// buttonStatus is described as a number and the first two bytes as booleans, although all three
// are uint8_t in the struct.
constexpr Member kFrameMembers[] = {mem(kBool), mem(kBool), mem(kI32), mem(kPoints), mem(kU8)};
constexpr Record kFrameRec = record_of(kFrameMembers);
constexpr Type kFrame = rec<Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME>(kFrameRec);
constexpr Type kFrames = array(&kFrame, 5);
constexpr Member kOutputMembers[] = {mem(kI32), mem(kFrames)};
constexpr Record kOutputRec = record_of(kOutputMembers);
constexpr Type kOutput = rec<Vornic_Touch_ZEB_TOUCH_OUTPUT>(kOutputRec);
constexpr Member kTouchInfoMembers[] = {mem(kU32), mem(kOutput)};
constexpr Record kTouchInfoRec = record_of(kTouchInfoMembers);
constexpr Type kTouchInfo = rec<Vornic_Touch_ZEB_TOUCH_INFO>(kTouchInfoRec);
constexpr Type kRoi = array(&kI16, 144);
constexpr Type kAccel = array(&kI16, 128);
constexpr Member kSensorMembers[] = {mem(kRoi), mem(kAccel)};
constexpr Record kSensorRec = record_of(kSensorMembers);
constexpr Type kSensor = rec<Vornic_Touch_ZEB_SENSOR_DATA>(kSensorRec);
// The position runs 1, then 4 + 1868 = 1872, then 1873, then 1874 + 544 = 2418, which rounds to
// 2420.
constexpr Member kEventMembers[] = {mem(kBool), mem(kTouchInfo), mem(kBool), mem(kSensor)};
constexpr Record kEventRec = record_of(kEventMembers);
constexpr Type kEvent = rec<Vornic_Touch_ZEB_EVENT>(kEventRec);
constexpr Member kLogInfoMembers[] = {mem(kU64), mem(kU32)};
constexpr Record kLogInfoRec = record_of(kLogInfoMembers);
constexpr Type kLogInfo = rec<Vornic_Touch_ZEB_LOG_INFO>(kLogInfoRec);
constexpr Member kInputEventMembers[] = {mem(kEnum), mem(kEnum), mem(kEnum)};
constexpr Record kInputEventRec = record_of(kInputEventMembers);
constexpr Type kInputEvent = rec<Vornic_Touch_ZEB_INPUT_EVENT>(kInputEventRec);
// One member list serves two records here. The records themselves must stay separate objects,
// because names_of finds a record by its address.
constexpr Member kDummyMembers[] = {mem(kI32)};
constexpr Record kOpenParamsRec = record_of(kDummyMembers);
constexpr Type kOpenParams = rec<Vornic_Touch_ZEB_OPEN_PARAMS>(kOpenParamsRec);
constexpr Record kZebInitRec = record_of(kDummyMembers);
constexpr Type kZebInit = rec<Vornic_Touch_ZEB_INIT_PARAMS>(kZebInitRec);
constexpr Member kTwoI32Members[] = {mem(kI32), mem(kI32)};
constexpr Record kAueVerRec = record_of(kTwoI32Members);
constexpr Type kAueVer = rec<Vornic_Touch_AUE_INTERFACE_VER>(kAueVerRec);
constexpr Record kAueInitRec = record_of(kTwoI32Members);
constexpr Type kAueInit = rec<Vornic_Touch_AUE_INIT_PARAMS>(kAueInitRec);
constexpr Member kBufInfoMembers[] = {mem(kU64), mem(kU32)};
constexpr Record kBufInfoRec = record_of(kBufInfoMembers);
constexpr Type kBufInfo = rec<Vornic_Touch_AUE_BUFFER_INFO>(kBufInfoRec);
// The three records built on this list differ in name only, and the member name is pLog in one and
// pConfigPkt in the others.
constexpr Member kBytesMembers[] = {mem(kSeqU8)};
constexpr Record kZebConfigRec = record_of(kBytesMembers);
// The kind marks this as a record that is sent like a bare sequence: it adds a four-byte count to
// the primary input, and its bytes go to a separate buffer.
constexpr Type kZebConfig = rec<Vornic_Touch_ZEB_CONFIG_PARAMS>(kZebConfigRec, Vornic_Touch_SLIM_RECORD_SEQUENCE);
constexpr Record kLogFlushRec = record_of(kBytesMembers);
constexpr Type kLogFlush = rec<Vornic_Touch_ZEB_LOG_FLUSH_INFO>(kLogFlushRec, Vornic_Touch_SLIM_RECORD_SEQUENCE);
constexpr Record kAueConfigRec = record_of(kBytesMembers);
constexpr Type kAueConfig = rec<Vornic_Touch_AUE_CONFIG_PARAMS>(kAueConfigRec, Vornic_Touch_SLIM_RECORD_SEQUENCE);

// The packed layouts are the wire records of the interface header.
static_assert(kPointRec.packedSize == sizeof(Vornic_Touch_ZEB_TOUCH_OUTPUT_POINT));
// A mismatch here means that a member list and its struct have parted. Without the check the
// computed primary sizes would no longer fit the records the implementations read and write.
static_assert(kFrameRec.packedSize == sizeof(Vornic_Touch_ZEB_TOUCH_OUTPUT_FRAME));
static_assert(kOutputRec.packedSize == sizeof(Vornic_Touch_ZEB_TOUCH_OUTPUT));
static_assert(kTouchInfoRec.packedSize == sizeof(Vornic_Touch_ZEB_TOUCH_INFO));
static_assert(kSensorRec.packedSize == sizeof(Vornic_Touch_ZEB_SENSOR_DATA));
static_assert(kEventRec.packedSize == sizeof(Vornic_Touch_ZEB_EVENT) && kEventRec.packedSize == 2420);
static_assert(kLogInfoRec.packedSize == 16 && kLogInfoRec.packedAlign == 8);
static_assert(kBufInfoRec.packedSize == 16 && kBufInfoRec.packedAlign == 8);
static_assert(kInputEventRec.packedSize == sizeof(Vornic_Touch_ZEB_INPUT_EVENT));
static_assert(kAueVerRec.packedSize == sizeof(Vornic_Touch_AUE_INTERFACE_VER));
static_assert(kAueInitRec.packedSize == sizeof(Vornic_Touch_AUE_INIT_PARAMS));

// Member names of each record, in declaration order.
struct RecordNames {
  // Identifies the row: lookups compare this pointer, not the contents.
  const Record* record;
  const char* const* names;
  size_t count;
};
// Position n names member n of the matching member list, so the two lists must be edited together.
constexpr const char* kPointNames[] = {"id",  "x", "y", "bStylus", "major", "minor", "orientation", "hasOrientation",
                                       "area"};
constexpr const char* kFrameNames[] = {"isDropFrame", "hasTouch", "numTouch", "pt", "buttonStatus"};
constexpr const char* kOutputNames[] = {"numFrame", "frame"};
constexpr const char* kTouchInfoNames[] = {"frameID", "sTouchOutput"};
constexpr const char* kSensorNames[] = {"ROI", "accelBuffer"};
constexpr const char* kEventNames[] = {"sLogInfoPresent", "sTouchEvent", "sSensorDataPresent", "sSensorData"};
constexpr const char* kLogInfoNames[] = {"nLogBufferAppsAddr", "nLogBufferSize"};
constexpr const char* kInputEventNames[] = {"eventId", "usbState", "hdmiState"};
constexpr const char* kDummyNames[] = {"dummy"};
constexpr const char* kVerNames[] = {"major", "minor"};
constexpr const char* kAueInitNames[] = {"numTxLine", "numRxLine"};
constexpr const char* kBufInfoNames[] = {"nBufferAppsAddr", "nBufferSize"};
constexpr const char* kConfigNames[] = {"pConfigPkt"};
constexpr const char* kLogFlushNames[] = {"pLog"};

// Taking the names by array reference lets the compiler supply the count, so it cannot disagree
// with the list.
template <size_t N>
constexpr RecordNames named(const Record& r, const char* const (&names)[N]) {
  return {&r, names, N};
}
// A new record needs a row here, or names_of returns null for it. Records with equal member names
// share a list, as the two dummy records do.
constexpr RecordNames kRecordNames[] = {
    named(kPointRec, kPointNames),       named(kFrameRec, kFrameNames),
    named(kOutputRec, kOutputNames),     named(kTouchInfoRec, kTouchInfoNames),
    named(kSensorRec, kSensorNames),     named(kEventRec, kEventNames),
    named(kLogInfoRec, kLogInfoNames),   named(kInputEventRec, kInputEventNames),
    named(kOpenParamsRec, kDummyNames),  named(kZebInitRec, kDummyNames),
    named(kAueVerRec, kVerNames),        named(kAueInitRec, kAueInitNames),
    named(kBufInfoRec, kBufInfoNames),   named(kZebConfigRec, kConfigNames),
    named(kLogFlushRec, kLogFlushNames), named(kAueConfigRec, kConfigNames),
};

// A linear search by address; a copy of a record with the same contents is not found. The result
// is null when no row matches, so a caller has to allow for that.
constexpr const RecordNames* names_of(const Record* r) {
  for (const RecordNames& n : kRecordNames) {
    if (n.record == r) return &n;
  }
  return nullptr;
}

// Compares the number of names with the number of members in each row of the table. It does not
// notice a record that has no row at all, nor names in the wrong order.
constexpr bool every_record_named() {
  for (const RecordNames& n : kRecordNames) {
    if (n.count != n.record->memberCount) return false;
  }
  return true;
}
static_assert(every_record_named());

// ---- parameters ----
constexpr Param pHandleIn{&kHandle, IN}, pHandleOut{&kHandle, OUT}, pStringIn{&kString, IN};
// A parameter is just a type and a direction. It carries no name, which is why one object can
// appear in many argument lists and even twice in the same one.
constexpr Param pU32In{&kU32, IN}, pU32Out{&kU32, OUT}, pI32In{&kI32, IN}, pI32Out{&kI32, OUT};
constexpr Param pU16In{&kU16, IN}, pU8In{&kU8, IN}, pBoolIn{&kBool, IN}, pU64Out{&kU64, OUT};
constexpr Param pEnumIn{&kEnum, IN}, pEnumOut{&kEnum, OUT};
constexpr Param pBytesIn{&kSeqU8, IN}, pBytesOut{&kSeqU8, OUT}, pCharsIn{&kSeqChar, IN}, pCharsOut{&kSeqChar, OUT};
constexpr Param pI32sIn{&kSeqI32, IN}, pU16sIn{&kSeqU16, IN}, pU16sOut{&kSeqU16, OUT};
// Output direction, so these two records are laid out in the primary output and add nothing to the
// input.
constexpr Param pOpenParamsOut{&kOpenParams, OUT}, pZebInitOut{&kZebInit, OUT};
constexpr Param pZebConfigIn{&kZebConfig, IN}, pZebConfigOut{&kZebConfig, OUT}, pLogFlushOut{&kLogFlush, OUT};
constexpr Param pEventOut{&kEvent, OUT}, pLogInfoOut{&kLogInfo, OUT}, pInputEventIn{&kInputEvent, IN};
constexpr Param pAueVerIn{&kAueVer, IN}, pAueInitIn{&kAueInit, IN}, pAueConfigIn{&kAueConfig, IN};
constexpr Param pBufInfoOut{&kBufInfo, OUT};

// ---- method descriptors: one per distinct argument list ----
template <size_t N>
constexpr Method method_of(const Param* const (&p)[N]) {
  // The running lengths of the two primary buffers. They grow separately, each with its own
  // alignment, as the parameters are visited in order.
  uint32_t in = 0, out = 0;
  uint8_t inAlign = 1, outAlign = 1;
  uint32_t inBufs = 0, outBufs = 0, inHandles = 0, outHandles = 0;
  for (const Param* x : p) {
    const Type& t = *x->type;
    const bool isIn = x->direction == IN;
    // Handles are only counted. Skipping the rest keeps them out of both primaries, so close,
    // whose sole argument is a handle, has no buffers at all.
    if (t.kind == Vornic_Touch_SLIM_HANDLE) {
      (isIn ? inHandles : outHandles)++;
      continue;
    }
    // A sequence's count travels in the primary input whatever its
    // direction; its elements in a buffer of their own.
    if (counted(t)) (isIn ? inBufs : outBufs)++;
    // This is why an output sequence still lengthens the input: the other side must learn how much
    // room the caller offers before it can fill the buffer.
    const bool inPrimary = counted(t) || isIn;
    uint32_t& at = inPrimary ? in : out;
    uint8_t& align = inPrimary ? inAlign : outAlign;
    const uint8_t a = wire_align(t);
    // In the touch event method the event ends at 2420, the log info is moved up to 2424, and the
    // output comes to 2440 with alignment 8.
    at = round_up(at, a) + wire_size(t);
    align = std::max(align, a);
  }
  // A primary buffer counts as one more buffer, but only if something was put in it.
  // AUE_FlushBuffer has a single output argument and still gets a primary input, for its four-byte
  // count.
  inBufs += in > 0 ? 1 : 0;
  outBufs += out > 0 ? 1 : 0;
  // The method index is left at 0 because several methods share one descriptor. Unlike record
  // sizes, the primary lengths are not rounded up at the end: SendCommand's input stays at 17
  // bytes.
  return {REMOTE_SCALARS_MAKEX(0, inBufs, outBufs, inHandles, outHandles),
          in,
          inAlign,
          out,
          outAlign,
          static_cast<uint32_t>(N),
          p};
}

// The string is counted and its length forms the primary input, so this gives two input buffers
// and one output handle, scalars 0x00020001.
constexpr const Param* kOpenArgs[] = {&pStringIn, &pHandleOut};
constexpr const Param* kCloseArgs[] = {&pHandleIn};
constexpr const Param* kZebOpenArgs[] = {&pOpenParamsOut, &pU32Out};
constexpr const Param* kZebInitArgs[] = {&pU32In, &pZebInitOut};
constexpr const Param* kHandleArgs[] = {&pU32In};
constexpr const Param* kU32ToI32Args[] = {&pU32In, &pI32Out};
constexpr const Param* kU32I32Args[] = {&pU32In, &pI32In};
// The boolean follows the handle directly, for a primary input of 5 bytes.
constexpr const Param* kU32BoolArgs[] = {&pU32In, &pBoolIn};
constexpr const Param* kGetConfigArgs[] = {&pU32In, &pZebConfigOut, &pEnumOut};
constexpr const Param* kSetParamsArgs[] = {&pU32In, &pZebConfigIn, &pU32Out};
// One input buffer of 4 bytes and one output buffer, scalars 0x00010100. Both records go into that
// single output.
constexpr const Param* kTouchEventArgs[] = {&pU32In, &pEventOut, &pLogInfoOut};
constexpr const Param* kFlushLogArgs[] = {&pU32In, &pLogFlushOut};
constexpr const Param* kBytesInArgs[] = {&pU32In, &pBytesIn};
constexpr const Param* kU32U32Args[] = {&pU32In, &pU32In};
// The two 16-bit values fill 4 to 8, so the count lands at 8 without padding and the input is 12
// bytes. The only output buffer is the one for the elements; there is no primary output.
constexpr const Param* kRegReadArgs[] = {&pU32In, &pU16In, &pU16In, &pU16sOut};
constexpr const Param* kRegWriteArgs[] = {&pU32In, &pU16In, &pU16In, &pU16sIn};
// The input holds the handle, three counts and the access level: 4 + 12 + 1 = 17 bytes. With the
// command and the arguments that makes three input buffers. The output is two words, 8 bytes, plus
// the buffer for the text, so the scalars are 0x00030200.
constexpr const Param* kCommandArgs[] = {&pU32In, &pI32Out, &pCharsIn, &pI32sIn, &pU32Out, &pCharsOut, &pU8In};
constexpr const Param* kInputEventArgs[] = {&pU32In, &pInputEventIn};
constexpr const Param* kAueOpenArgs[] = {&pAueVerIn, &pU32In, &pU32Out};
constexpr const Param* kAueInitArgs[] = {&pU32In, &pAueInitIn};
// The input is handle, id and count, 12 bytes. In the output the id takes 4 and the buffer info is
// moved to 8, for 24 bytes in all.
constexpr const Param* kGetEventArgs[] = {&pU32In, &pEnumIn, &pU32Out, &pBytesOut, &pBufInfoOut};
constexpr const Param* kFlushBufferArgs[] = {&pBytesOut};
constexpr const Param* kUcInitArgs[] = {&pEnumIn, &pU32In, &pAueConfigIn, &pU32Out};
// The two 32-bit results fill the first 8 bytes, so the 64-bit one needs no padding and the output
// is 16 bytes.
constexpr const Param* kModelInfoArgs[] = {&pU32In, &pU32Out, &pU32Out, &pU64Out};
constexpr const Param* kSetModelArgs[] = {&pU32In, &pBytesIn, &pU32In};
constexpr const Param* kUcSetParamArgs[] = {&pU32In, &pAueConfigIn};
// Both sequences put their counts in the input, after the handle, which makes 12 bytes; the symbol
// id alone forms the 4-byte primary output. Scalars 0x00020200.
constexpr const Param* kAddSymbolArgs[] = {&pU32In, &pBytesIn, &pU32Out, &pBytesOut};
constexpr const Param* kDelSymbolArgs[] = {&pU32In, &pU32In, &pBytesOut};
constexpr const Param* kTrySymbolArgs[] = {&pU32In, &pBytesIn, &pU32Out};

constexpr Method kOpen = method_of(kOpenArgs);
constexpr Method kClose = method_of(kCloseArgs);
constexpr Method kZebOpen = method_of(kZebOpenArgs);
// The closing M keeps the descriptor apart from the record type kZebInit, as it does for
// kInputEventM and kAueInitM.
constexpr Method kZebInitM = method_of(kZebInitArgs);
// Shared by the methods that take nothing but a 32-bit handle. Giving one of them another argument
// means a new list and descriptor, not a change to this one.
constexpr Method kHandleOnly = method_of(kHandleArgs);
constexpr Method kU32ToI32 = method_of(kU32ToI32Args);
constexpr Method kU32I32 = method_of(kU32I32Args);
constexpr Method kU32Bool = method_of(kU32BoolArgs);
constexpr Method kGetConfig = method_of(kGetConfigArgs);
constexpr Method kSetParams = method_of(kSetParamsArgs);
constexpr Method kTouchEventM = method_of(kTouchEventArgs);
constexpr Method kFlushLog = method_of(kFlushLogArgs);
constexpr Method kBytesIn = method_of(kBytesInArgs);
constexpr Method kU32U32 = method_of(kU32U32Args);
constexpr Method kRegRead = method_of(kRegReadArgs);
constexpr Method kRegWrite = method_of(kRegWriteArgs);
constexpr Method kCommand = method_of(kCommandArgs);
constexpr Method kInputEventM = method_of(kInputEventArgs);
constexpr Method kAueOpen = method_of(kAueOpenArgs);
constexpr Method kAueInitM = method_of(kAueInitArgs);
constexpr Method kGetEvent = method_of(kGetEventArgs);
constexpr Method kFlushBuffer = method_of(kFlushBufferArgs);
constexpr Method kUcInit = method_of(kUcInitArgs);
constexpr Method kModelInfo = method_of(kModelInfoArgs);
constexpr Method kSetModel = method_of(kSetModelArgs);
constexpr Method kUcSetParam = method_of(kUcSetParamArgs);
constexpr Method kAddSymbol = method_of(kAddSymbolArgs);
constexpr Method kDelSymbol = method_of(kDelSymbolArgs);
constexpr Method kTrySymbol = method_of(kTrySymbolArgs);

// ---- the methods, in index order, with their names ----
struct MethodDef {
  // Points to a descriptor that other rows may share, so it cannot tell one method from another;
  // the row's position and names do.
  const Method* desc;
  const char* const* names;  // the method's, then its parameters'
  // Includes the method's own name, so it is one more than the descriptor's parameter count: 4 for
  // ZEB_GetTouchEvent, which has three parameters.
  size_t count;
};
// Keeps the address of m and of the names, so both must be namespace-scope objects.
template <size_t N>
constexpr MethodDef def(const Method& m, const char* const (&names)[N]) {
  return {&m, names, N};
}

// A string or sequence has one name here, although the implementation receives it as two
// arguments, pointer and length.
constexpr const char* n0[] = {"open", "uri", "h"};
constexpr const char* n1[] = {"close", "h"};
// The parameter names are those of the description and differ in places from the prototypes in the
// interface header, such as ppDtf for ppZeb. Nothing in the build compares them.
constexpr const char* n2[] = {"ZEB_OpenSys", "pOpenParam", "ppDtf"};
constexpr const char* n3[] = {"ZEB_Init", "pDtf", "pInitParam"};
constexpr const char* n4[] = {"ZEB_DeInit", "pDtf"};
constexpr const char* n5[] = {"ZEB_Start", "pDtf"};
constexpr const char* n6[] = {"ZEB_Stop", "pDtf"};
constexpr const char* n7[] = {"ZEB_GetLogBufSize", "pDtf", "pBufSizeTotal"};
constexpr const char* n8[] = {"ZEB_SetLogMask", "pZeb", "nLogMask"};
constexpr const char* n9[] = {"ZEB_ToggleLogging", "pDtf", "enableLogging"};
constexpr const char* n10[] = {"ZEB_GetConfigProperty", "pDtf", "pConfigProp", "ret"};
constexpr const char* n11[] = {"ZEB_SetParams", "pDtf", "pConfigProp", "nSubPktErrorBitmap"};
constexpr const char* n12[] = {"ZEB_GetTouchEvent", "pDtf", "pTouchEvent", "pLogInfo"};
constexpr const char* n13[] = {"ZEB_CloseSys", "pDtf"};
constexpr const char* n14[] = {"ZEB_FlushLog", "pZeb", "pLogInfo"};
constexpr const char* n15[] = {"ZEB_DownloadFirmware", "pZeb", "fw_image"};
constexpr const char* n16[] = {"ZEB_SetTTW", "pDtf", "AUE_TTW_MASK"};
constexpr const char* n17[] = {"ZEB_Debug_ReadAfeReg", "pZeb", "nReadStartAddr", "nReadSize", "readBuffer"};
constexpr const char* n18[] = {"ZEB_Debug_WriteAfeReg", "pZeb", "nWriteStartAddr", "nWriteSize", "writeBuffer"};
// Seven parameters in the order of kCommandArgs; the three lengths of the prototype have no entry.
constexpr const char* n19[] = {"ZEB_SendCommand", "pZEB",   "result",     "command", "args",
                               "outputUsed",      "output", "accessLevel"};
constexpr const char* n20[] = {"ZEB_SetInputEvent", "pZEB", "pInputEvent"};
constexpr const char* n21[] = {"AUE_OpenSys", "sAueInfVer", "zebHdl", "aueHdl"};
constexpr const char* n22[] = {"AUE_CloseSys", "aueHdl"};
constexpr const char* n23[] = {"AUE_Init", "aueHdl", "pParams"};
constexpr const char* n24[] = {"AUE_DeInit", "aueHdl"};
constexpr const char* n25[] = {"AUE_GetEvent", "aueHdl", "nUcId", "pUcId", "pAueEvent", "pBufInfo"};
constexpr const char* n26[] = {"AUE_FlushBuffer", "pBuf"};
constexpr const char* n27[] = {"AUE_UcInit", "nUcId", "aueHdl", "pParams", "ppUcHdl"};
constexpr const char* n28[] = {"AUE_UcDeInit", "ucHdl"};
constexpr const char* n29[] = {"AUE_UcGetModelInfo", "ucHdl", "modelSize", "modelCnt", "modelBufferAddr"};
constexpr const char* n30[] = {"AUE_UcSetModel", "ucHdl", "pModelBuffer", "modelCnt"};
constexpr const char* n31[] = {"AUE_UcStartDetect", "ucHdl"};
constexpr const char* n32[] = {"AUE_UcStopDetect", "ucHdl"};
constexpr const char* n33[] = {"AUE_UcSetParam", "ucHdl", "pParams"};
constexpr const char* n34[] = {"AUE_UcAddSymbol", "ucHdl", "pTrngData", "pSymbolId", "pModelBuffer"};
constexpr const char* n35[] = {"AUE_UcStartTrng", "ucHdl"};
constexpr const char* n36[] = {"AUE_UcStopTrng", "ucHdl"};
constexpr const char* n37[] = {"AUE_UcResetTrng", "ucHdl"};
constexpr const char* n38[] = {"AUE_UcDelSymbol", "ucHdl", "nSymbolId", "pModelBuffer"};
constexpr const char* n39[] = {"AUE_UcDisableSymbol", "ucHdl", "nSymbolId"};
constexpr const char* n40[] = {"AUE_UcEnableSymbol", "ucHdl", "nSymbolId"};
constexpr const char* n41[] = {"AUE_UcTrySymbol", "ucHdl", "pDetectData", "pSymbolId"};

// The position in this array is the method index, so a row inserted in the middle renumbers every
// method after it and breaks callers built with the old numbers. Add new methods at the end and
// raise the count: an extra row fails to compile, but a missing one leaves a null descriptor at
// the end. Rows from 31, AUE_UcStartDetect, onwards have indexes beyond what the scalars word can
// carry directly, as 31 itself is the escape value.
constexpr MethodDef kDefs[Vornic_Touch_METHOD_COUNT] = {
    def(kOpen, n0),         def(kClose, n1),       def(kZebOpen, n2),      def(kZebInitM, n3),
    def(kHandleOnly, n4),   def(kHandleOnly, n5),  def(kHandleOnly, n6),   def(kU32ToI32, n7),
    def(kU32I32, n8),       def(kU32Bool, n9),     def(kGetConfig, n10),   def(kSetParams, n11),
    def(kTouchEventM, n12), def(kHandleOnly, n13), def(kFlushLog, n14),    def(kBytesIn, n15),
    def(kU32U32, n16),      def(kRegRead, n17),    def(kRegWrite, n18),    def(kCommand, n19),
    def(kInputEventM, n20), def(kAueOpen, n21),    def(kHandleOnly, n22),  def(kAueInitM, n23),
    def(kHandleOnly, n24),  def(kGetEvent, n25),   def(kFlushBuffer, n26), def(kUcInit, n27),
    def(kHandleOnly, n28),  def(kModelInfo, n29),  def(kSetModel, n30),    def(kHandleOnly, n31),
    def(kHandleOnly, n32),  def(kUcSetParam, n33), def(kAddSymbol, n34),   def(kHandleOnly, n35),
    def(kHandleOnly, n36),  def(kHandleOnly, n37), def(kDelSymbol, n38),   def(kU32U32, n39),
    def(kU32U32, n40),      def(kTrySymbol, n41),
};

}  // namespace
}  // namespace vt_desc
