// The interface description against the skeleton: every call laid out from
// the description alone is taken, and one byte or one buffer less is refused,
// so the description and the skeleton's checks cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Vornic_Touch.h"
#include "Vornic_Touch_slim.h"

namespace {

const Vornic_Touch_slim_interface& slim() { return Vornic_Touch_slim; }

bool same_type(const Vornic_Touch_slim_type* a, const Vornic_Touch_slim_type* b);

bool same_record(const Vornic_Touch_slim_record* a, const Vornic_Touch_slim_record* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->memberCount != b->memberCount || a->packedSize != b->packedSize ||
      a->packedAlign != b->packedAlign)
    return false;
  for (uint32_t i = 0; i < a->memberCount; ++i) {
    if (a->members[i].packedSize != b->members[i].packedSize || !same_type(a->members[i].type, b->members[i].type))
      return false;
  }
  return true;
}

bool same_type(const Vornic_Touch_slim_type* a, const Vornic_Touch_slim_type* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->nativeSize == b->nativeSize && a->kind == b->kind && a->nativeAlign == b->nativeAlign &&
         a->primitive == b->primitive && a->length == b->length && same_type(a->element, b->element) &&
         same_record(a->record, b->record);
}

bool same_method(const Vornic_Touch_slim_method& a, const Vornic_Touch_slim_method& b) {
  if (a.scalars != b.scalars || a.primaryInSize != b.primaryInSize || a.primaryInAlign != b.primaryInAlign ||
      a.primaryOutSize != b.primaryOutSize || a.primaryOutAlign != b.primaryOutAlign || a.argCount != b.argCount)
    return false;
  for (uint32_t i = 0; i < a.argCount; ++i) {
    if (a.params[i]->direction != b.params[i]->direction || !same_type(a.params[i]->type, b.params[i]->type))
      return false;
  }
  return true;
}

std::vector<std::string> names_of(uint32_t method) {
  const Vornic_Touch_slim_names& n = slim().methodNames[method];
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n.count; ++i) out.emplace_back(slim().strings + slim().nameOffsets[n.first + i]);
  return out;
}

TEST(Slim, EveryMethodHasOneDescriptorAndIdenticalArgumentListsShareOne) {
  ASSERT_EQ(slim().methodCount, Vornic_Touch_METHOD_COUNT);
  EXPECT_EQ(slim().interfaceIdCount, 0u);
  EXPECT_EQ(slim().interfaceIds, nullptr);
  std::vector<const Vornic_Touch_slim_method*> distinct;
  for (uint32_t m = 0; m < slim().methodCount; ++m) {
    const Vornic_Touch_slim_method* d = slim().methods[m];
    ASSERT_NE(d, nullptr) << m;
    EXPECT_EQ(REMOTE_SCALARS_METHOD(d->scalars), 0u) << m;
    bool known = false;
    for (const Vornic_Touch_slim_method* e : distinct) {
      if (e == d) known = true;
      if (e != d) {
        EXPECT_FALSE(same_method(*e, *d)) << "method " << m << " repeats another descriptor";
      }
    }
    if (!known) distinct.push_back(d);
  }
  EXPECT_EQ(distinct.size(), 29u);
  // A 32-bit handle is not a 32-bit mask of another signedness: the log mask
  // (int32) and the touch-to-wake mask (uint32) take different lists.
  EXPECT_NE(slim().methods[8], slim().methods[16]);
  // Escaped methods share their argument lists with unescaped ones.
  EXPECT_EQ(slim().methods[5], slim().methods[31]);
  EXPECT_EQ(slim().methods[16], slim().methods[40]);
}

TEST(Slim, TheStringTableNamesEachMethodItsParametersAndTheirRecordMembers) {
  std::set<std::string> methods;
  for (uint32_t m = 0; m < slim().methodCount; ++m) {
    const Vornic_Touch_slim_names& n = slim().methodNames[m];
    ASSERT_GE(n.count, 1 + slim().methods[m]->argCount) << m;
    for (uint32_t i = 0; i < n.count; ++i) {
      const uint32_t off = slim().nameOffsets[n.first + i];
      ASSERT_LT(off, slim().stringsSize);
      ASSERT_NE(memchr(slim().strings + off, '\0', slim().stringsSize - off), nullptr);
      EXPECT_NE(slim().strings[off], '\0') << "method " << m << " name " << i;
    }
    EXPECT_TRUE(methods.insert(names_of(m)[0]).second) << names_of(m)[0];
  }
  EXPECT_EQ(names_of(0), (std::vector<std::string>{"open", "uri", "h"}));
  EXPECT_EQ(names_of(19), (std::vector<std::string>{"ZEB_SendCommand", "pZEB", "result", "command", "args",
                                                    "outputUsed", "output", "accessLevel"}));
  EXPECT_EQ(names_of(11),
            (std::vector<std::string>{"ZEB_SetParams", "pDtf", "pConfigProp", "pConfigPkt", "nSubPktErrorBitmap"}));
  const std::vector<std::string> ev = names_of(12);
  ASSERT_GE(ev.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 10),
            (std::vector<std::string>{"ZEB_GetTouchEvent", "pDtf", "pTouchEvent", "sLogInfoPresent", "sTouchEvent",
                                      "frameID", "sTouchOutput", "numFrame", "frame", "isDropFrame"}));
  EXPECT_EQ(std::vector<std::string>(ev.end() - 6, ev.end()),
            (std::vector<std::string>{"sSensorData", "ROI", "accelBuffer", "pLogInfo", "nLogBufferAppsAddr",
                                      "nLogBufferSize"}));
  EXPECT_EQ(names_of(41)[0], "AUE_UcTrySymbol");
}

// ---- calls laid out from the description ----

uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

bool counted(uint8_t kind) {
  return kind == Vornic_Touch_SLIM_STRING || kind == Vornic_Touch_SLIM_SEQUENCE ||
         kind == Vornic_Touch_SLIM_RECORD_SEQUENCE;
}

uint32_t element_size(const Vornic_Touch_slim_type& t) {
  if (t.kind == Vornic_Touch_SLIM_RECORD_SEQUENCE) return t.record->members[0].type->element->nativeSize;
  return t.element->nativeSize;
}

// One call of a method: its buffers as the description lays them out, the
// method's sequences 3, 5 and 7 elements long in parameter order (a string:
// "a"s and its zero), each buffer exactly that long. Counts that differ make
// a count read from another sequence's place meet a buffer of another
// length, even where the two elements are of one size.
struct Call {
  uint32_t method;
  std::vector<uint8_t> in, out;
  std::vector<std::vector<uint8_t>> inSeqs, outSeqs;
  uint32_t inHandles = 0, outHandles = 0;
  remote_arg args[12] = {};

  explicit Call(uint32_t m) : method(m) {
    const Vornic_Touch_slim_method& d = *slim().methods[m];
    const uint32_t escape = m >= Vornic_Touch_METHOD_ESCAPE ? 4u : 0u;
    in.assign(d.primaryInSize + escape, 0);
    out.assign(d.primaryOutSize, 0);
    if (escape != 0) memcpy(in.data(), &m, 4);
    uint32_t at = escape;
    uint32_t outAt = 0;
    for (uint32_t i = 0; i < d.argCount; ++i) {
      const Vornic_Touch_slim_type& t = *d.params[i]->type;
      const bool isIn = d.params[i]->direction == Vornic_Touch_SLIM_IN;
      if (t.kind == Vornic_Touch_SLIM_HANDLE) {
        (isIn ? inHandles : outHandles)++;
      } else if (counted(t.kind)) {
        at = round_up(at, 4);
        const uint32_t n = 3 + 2 * static_cast<uint32_t>(inSeqs.size() + outSeqs.size());
        memcpy(in.data() + at, &n, 4);
        at += 4;
        std::vector<uint8_t> elements(n * element_size(t), 0);
        if (t.kind == Vornic_Touch_SLIM_STRING) std::fill(elements.begin(), elements.end() - 1, 'a');
        (isIn ? inSeqs : outSeqs).push_back(elements);
      } else {
        const bool rec = t.kind == Vornic_Touch_SLIM_RECORD;
        const uint32_t align = rec ? t.record->packedAlign : t.nativeSize;
        const uint32_t size = rec ? t.record->packedSize : t.nativeSize;
        uint32_t& pos = isIn ? at : outAt;
        pos = round_up(pos, align) + size;
      }
    }
    EXPECT_EQ(at, in.size()) << "method " << m << ": primary input";
    EXPECT_EQ(outAt, out.size()) << "method " << m << ": primary output";
  }

  uint32_t nIn() const { return (in.empty() ? 0u : 1u) + static_cast<uint32_t>(inSeqs.size()); }
  uint32_t nOut() const { return (out.empty() ? 0u : 1u) + static_cast<uint32_t>(outSeqs.size()); }

  // Enters the skeleton with the buffer list; `shortBuffer` (index into the
  // list) is one byte shorter than laid out.
  int invoke(int shortBuffer = -1, uint32_t lessIn = 0, uint32_t lessOut = 0, uint32_t lessHin = 0,
             uint32_t lessHout = 0) {
    std::vector<remote_buf> list;
    if (!in.empty()) list.push_back({in.data(), in.size()});
    for (auto& s : inSeqs) list.push_back({s.data(), s.size()});
    if (!out.empty()) list.push_back({out.data(), out.size()});
    for (auto& s : outSeqs) list.push_back({s.data(), s.size()});
    for (size_t i = 0; i < list.size(); ++i) {
      args[i].buf = list[i];
      if (static_cast<int>(i) == shortBuffer) args[i].buf.nLen -= 1;
    }
    for (uint32_t i = 0; i < inHandles + outHandles; ++i) args[list.size() + i].h64 = 0;
    const uint32_t field = method >= Vornic_Touch_METHOD_ESCAPE ? Vornic_Touch_METHOD_ESCAPE : method;
    return Vornic_Touch_skel_handle_invoke(
        0, REMOTE_SCALARS_MAKEX(field, nIn() - lessIn, nOut() - lessOut, inHandles - lessHin, outHandles - lessHout),
        args);
  }
};

TEST(Slim, TheSkeletonTakesEveryCallLaidOutFromTheDescriptionAndNothingShorter) {
  for (uint32_t m = 0; m < slim().methodCount; ++m) {
    SCOPED_TRACE(testing::Message() << "method " << m);
    const Vornic_Touch_slim_method& d = *slim().methods[m];
    Call c(m);
    EXPECT_EQ(REMOTE_SCALARS_INBUFS(d.scalars), c.nIn());
    EXPECT_EQ(REMOTE_SCALARS_OUTBUFS(d.scalars), c.nOut());
    EXPECT_EQ(REMOTE_SCALARS_INHANDLES(d.scalars), c.inHandles);
    EXPECT_EQ(REMOTE_SCALARS_OUTHANDLES(d.scalars), c.outHandles);
    // Laid out in full: the implementation runs (with no live handle, most
    // refuse the call themselves).
    const int full = c.invoke();
    EXPECT_NE(full, Vornic_Touch_EBADCALL);
    EXPECT_NE(full, Vornic_Touch_EBADMETHOD);
    if (m == 2) {
      // ZEB_OpenSys opened a framework: close it again.
      ASSERT_EQ(full, 0);
      Call close(13);
      memcpy(close.in.data(), c.out.data() + 4, 4);
      EXPECT_EQ(close.invoke(), 0);
    }
    // Every buffer one byte short, and one buffer or handle too few.
    const uint32_t buffers = c.nIn() + c.nOut();
    for (uint32_t b = 0; b < buffers; ++b) EXPECT_EQ(c.invoke(static_cast<int>(b)), Vornic_Touch_EBADCALL) << b;
    const uint32_t fewer[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const uint32_t have[4] = {c.nIn(), c.nOut(), c.inHandles, c.outHandles};
    for (int k = 0; k < 4; ++k) {
      if (have[k] == 0) continue;
      EXPECT_EQ(c.invoke(-1, fewer[k][0], fewer[k][1], fewer[k][2], fewer[k][3]), Vornic_Touch_EBADCALL) << k;
    }
  }
}

}  // namespace
