// Vornic_Touch_slim, generated at compile time from the interface definition
// (Vornic_Touch_desc.h): the method table, checks of the sizes against the
// interface's own figures, and the string table.
#include "Vornic_Touch_slim.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "Vornic_Touch.h"
#include "Vornic_Touch_desc.h"

namespace {

using namespace vt_desc;

// names[0] is the method's own name, hence one more than the arguments. each_name relies on this
// when it reads names[i + 1].
constexpr bool names_match_arguments() {
  for (const MethodDef& d : kDefs) {
    if (d.count != 1 + d.desc->argCount) return false;
  }
  return true;
}
static_assert(names_match_arguments());

// Counts a method only if no earlier one points to the same descriptor. It compares addresses, not
// contents, so two equal but separate descriptors count twice. With 42 methods and 29 descriptors,
// 13 methods reuse an earlier one.
constexpr size_t distinct_descriptors() {
  size_t n = 0;
  for (size_t i = 0; i < Vornic_Touch_METHOD_COUNT; ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || kDefs[j].desc == kDefs[i].desc;
    n += seen ? 0 : 1;
  }
  return n;
}
static_assert(distinct_descriptors() == 29);

// Primary buffer sizes of the interface, escaped methods with their index word.
constexpr uint16_t kPrimaryIn[Vornic_Touch_METHOD_COUNT] = {4, 0, 0,  4,  4,  4,  4,  4,  8, 5,  8,  8,  4,  4,
                                                            8, 8, 8,  12, 12, 17, 16, 12, 4, 12, 4,  12, 4,  12,
                                                            4, 4, 12, 8,  8,  12, 16, 8,  8, 8,  16, 12, 12, 12};
constexpr uint16_t kPrimaryOut[Vornic_Touch_METHOD_COUNT] = {0, 0,  8, 4, 0, 0, 0, 4, 0, 0, 4, 4,  2440, 0,
                                                             0, 0,  0, 0, 0, 8, 0, 4, 0, 0, 0, 24, 0,    4,
                                                             0, 16, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0,  0,    4};
// Compares computed sizes with the figures written out above, so a changed argument list stops the
// build until both agree. Method 34 has 12 bytes of arguments and 4 of index word, which gives the
// listed 16.
constexpr bool sizes_match() {
  for (uint32_t i = 0; i < Vornic_Touch_METHOD_COUNT; ++i) {
    const uint32_t escape = i >= Vornic_Touch_METHOD_ESCAPE ? 4 : 0;
    if (kDefs[i].desc->primaryInSize + escape != kPrimaryIn[i]) return false;
    if (kDefs[i].desc->primaryOutSize != kPrimaryOut[i]) return false;
  }
  return true;
}
static_assert(sizes_match());

// ---- the string table ----
template <typename F>
constexpr void member_names(const Type& t, F& f) {
  // Arrays, nested ones too, are peeled down to their element, so an array of records lists its
  // members' names once and not per element.
  const Type* u = &t;
  while (u->kind == Vornic_Touch_SLIM_ARRAY) u = u->element;
  if (u->kind != Vornic_Touch_SLIM_RECORD && u->kind != Vornic_Touch_SLIM_RECORD_SEQUENCE) return;
  const RecordNames* rn = names_of(u->record);
  for (uint32_t j = 0; j < u->record->memberCount; ++j) {
    f(rn->names[j]);
    member_names(*u->record->members[j].type, f);
  }
}
// The counting passes and the filling pass all use this walk, which is what keeps the array sizes
// and the contents in step.
template <typename F>
constexpr void each_name(const MethodDef& d, F& f) {
  f(d.names[0]);
  for (uint32_t i = 0; i < d.desc->argCount; ++i) {
    f(d.names[i + 1]);
    member_names(*d.desc->params[i]->type, f);
  }
}

// Names are counted per use: methods sharing a descriptor still bring their own, and repeated
// names are not merged.
constexpr size_t kNameCount = [] {
  size_t n = 0;
  auto count = [&](const char*) { ++n; };
  for (const MethodDef& d : kDefs) each_name(d, count);
  return n;
}();
// The extra byte per name is its terminator.
constexpr size_t kStringBytes = [] {
  size_t n = 0;
  auto count = [&](const char* s) { n += std::string_view(s).size() + 1; };
  for (const MethodDef& d : kDefs) each_name(d, count);
  return n;
}();

struct Table {
  std::array<char, kStringBytes> strings;
  std::array<uint32_t, kNameCount> offsets;
  std::array<Vornic_Touch_slim_names, Vornic_Touch_METHOD_COUNT> methods;
};
constexpr Table kTable = [] {
  Table t{};
  uint32_t at = 0;
  uint32_t k = 0;
  // Notes where the name starts, then appends it with its terminator. The names "ab" and "c" get
  // offsets 0 and 3 and fill 5 bytes.
  auto put = [&](const char* s) {
    t.offsets[k++] = at;
    for (const char c : std::string_view(s)) t.strings[at++] = c;
    t.strings[at++] = '\0';
  };
  for (uint32_t i = 0; i < Vornic_Touch_METHOD_COUNT; ++i) {
    t.methods[i].first = k;
    each_name(kDefs[i], put);
    t.methods[i].count = k - t.methods[i].first;
  }
  return t;
}();

// Methods with identical argument lists hold the same pointer here.
constexpr std::array<const Method*, Vornic_Touch_METHOD_COUNT> kMethodTable = [] {
  std::array<const Method*, Vornic_Touch_METHOD_COUNT> m{};
  for (uint32_t i = 0; i < Vornic_Touch_METHOD_COUNT; ++i) m[i] = kDefs[i].desc;
  return m;
}();

}  // namespace

// The pointers refer to constant tables in this library, so they stay valid as long as it is
// loaded. The interface id count is 0, which goes with the null list.
extern "C" const Vornic_Touch_slim_interface Vornic_Touch_slim = {
    Vornic_Touch_METHOD_COUNT,
    kMethodTable.data(),
    0,
    nullptr,
    kTable.methods.data(),
    kTable.offsets.data(),
    kTable.strings.data(),
    static_cast<uint32_t>(kStringBytes),
};
