// The interface description of Vornic_Touch that the remote-call framework
// looks up by name (Vornic_Touch_slim): its methods, each method's arguments
// with their types and directions, the records that cross the interface, and
// every name as an offset into one string table.
//
// A method descriptor describes an argument list: methods whose lists are
// identical share one (the 42 methods have 29). Its sizes are those of the
// method's own arguments; a method whose index travels escaped (31 and on)
// has its index word in front of them in the primary input.
#pragma once

#include <cstdint>

extern "C" {

// Type kinds.
inline constexpr uint8_t Vornic_Touch_SLIM_HANDLE = 0;
inline constexpr uint8_t Vornic_Touch_SLIM_PRIMITIVE = 2;
inline constexpr uint8_t Vornic_Touch_SLIM_ENUM = 3;
inline constexpr uint8_t Vornic_Touch_SLIM_STRING = 4;
inline constexpr uint8_t Vornic_Touch_SLIM_RECORD = 6;
inline constexpr uint8_t Vornic_Touch_SLIM_ARRAY = 8;
inline constexpr uint8_t Vornic_Touch_SLIM_SEQUENCE = 9;
inline constexpr uint8_t Vornic_Touch_SLIM_RECORD_SEQUENCE = 22;  // a record holding a sequence

// What a primitive holds (its width is the native size).
inline constexpr uint8_t Vornic_Touch_SLIM_UNSIGNED = 1;
inline constexpr uint8_t Vornic_Touch_SLIM_SIGNED = 2;
inline constexpr uint8_t Vornic_Touch_SLIM_CHAR = 3;
inline constexpr uint8_t Vornic_Touch_SLIM_BOOLEAN = 4;

// Directions.
inline constexpr uint8_t Vornic_Touch_SLIM_IN = 0;
inline constexpr uint8_t Vornic_Touch_SLIM_OUT = 3;

struct Vornic_Touch_slim_record;

struct Vornic_Touch_slim_type {
  uint32_t nativeSize;  // bytes in the implementation's view
  uint8_t kind;
  uint8_t nativeAlign;
  uint8_t primitive;                       // primitives: what they hold; else 0
  const Vornic_Touch_slim_type* element;   // arrays and sequences
  uint32_t length;                         // arrays: elements
  const Vornic_Touch_slim_record* record;  // records (both kinds)
};

struct Vornic_Touch_slim_member {
  const Vornic_Touch_slim_type* type;
  uint32_t packedSize;  // bytes in the call's buffers (a sequence: its count)
};

struct Vornic_Touch_slim_record {
  uint32_t memberCount;
  const Vornic_Touch_slim_member* members;
  uint32_t packedSize;  // with the padding the members' alignment asks for
  uint8_t packedAlign;
};

struct Vornic_Touch_slim_param {
  const Vornic_Touch_slim_type* type;  // native size, kind, native alignment
  uint8_t direction;
};

struct Vornic_Touch_slim_method {
  uint32_t scalars;  // buffers and handles the method expects; index bits clear
  uint32_t primaryInSize;
  uint8_t primaryInAlign;
  uint32_t primaryOutSize;
  uint8_t primaryOutAlign;
  uint32_t argCount;
  const Vornic_Touch_slim_param* const* params;
};

// One method's names in the string table: its own, then its parameters' and
// their record members' (depth first), in declaration order.
struct Vornic_Touch_slim_names {
  uint32_t first;  // index into nameOffsets
  uint32_t count;
};

struct Vornic_Touch_slim_interface {
  uint32_t methodCount;
  const Vornic_Touch_slim_method* const* methods;  // by method index
  uint32_t interfaceIdCount;
  const uint32_t* interfaceIds;
  const Vornic_Touch_slim_names* methodNames;  // by method index
  const uint32_t* nameOffsets;                 // offsets into strings
  const char* strings;
  uint32_t stringsSize;
};

extern const Vornic_Touch_slim_interface Vornic_Touch_slim;

}  // extern "C"
