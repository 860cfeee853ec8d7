// The engine's limits table (kora_config_limits.h) is the one source of the
// values the engine refuses: each row names a real entry and reads its
// field, kora_init_config's check refuses just outside [lo, hi] with a line
// naming the key, and kora_init refuses just below initLo.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kora.h"
#include "kora_config_limits.h"
#include "kora_config_table.h"
#include "log_capture.h"
#include "reference_config.h"

namespace {

const toolCfgEntryDefine_type* entry_of(const char* key) {
  for (size_t i = 0; i < config_entry_names.size(); ++i)
    if (config_entry_names[i].key != nullptr && std::string(config_entry_names[i].key) == key)
      return &config_entry_table[i];
  return nullptr;
}

// Writes v into the entry's field as its scalar type stores it; false when v
// does not fit that type.
bool write_field(kora_config_type& c, const toolCfgEntryDefine_type& e, int64_t v) {
  uint8_t* at = reinterpret_cast<uint8_t*>(&c) + e.value_offset;
  switch (e.entry_type) {
    case TOOL_CFG_ENTRY_TYPE_INT32:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      {
        const int32_t x = static_cast<int32_t>(v);
        std::memcpy(at, &x, sizeof(x));
      }
      return true;
    case TOOL_CFG_ENTRY_TYPE_UINT16:
      if (v < 0 || v > UINT16_MAX) return false;
      {
        const uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(at, &x, sizeof(x));
      }
      return true;
    case TOOL_CFG_ENTRY_TYPE_UINT8:
      if (v < 0 || v > UINT8_MAX) return false;
      *at = static_cast<uint8_t>(v);
      return true;
    default: ADD_FAILURE() << "limit on an entry of type " << static_cast<int>(e.entry_type); return false;
  }
}

TEST(ConfigLimits, EveryRowNamesAnEntryAndReadsItsField) {
  auto c = std::make_unique<kora_config_type>();
  for (const kora_config_limit_type& l : kora_config_limits) {
    SCOPED_TRACE(l.field);
    const toolCfgEntryDefine_type* e = entry_of(l.field);
    ASSERT_NE(e, nullptr) << "no entry of that name";
    std::memset(c.get(), 0, sizeof(*c));
    ASSERT_TRUE(write_field(*c, *e, 3));
    EXPECT_EQ(l.value(*c), 3) << "the row reads another field than its entry";
    EXPECT_EQ(kora_config_limit_find(l.field), &l);
  }
  EXPECT_EQ(kora_config_limit_find("lcd.numTxPixel"), nullptr);
}

TEST(ConfigLimits, LoadRefusesJustOutsideTheLimitsAndNamesTheKey) {
  const std::unique_ptr<kora_config_type> ref = load_reference_config();
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(kora_config_check(ref.get()), 0);
  auto c = std::make_unique<kora_config_type>();
  for (const kora_config_limit_type& l : kora_config_limits) {
    const toolCfgEntryDefine_type* e = entry_of(l.field);
    ASSERT_NE(e, nullptr) << l.field;
    for (const int64_t v : {l.lo - 1, l.hi + 1}) {
      SCOPED_TRACE(std::string(l.field) + " = " + std::to_string(v));
      std::memcpy(c.get(), ref.get(), sizeof(*c));
      if (!write_field(*c, *e, v)) continue;  // the field cannot hold the value at all
      LogCapture log;
      EXPECT_EQ(kora_config_check(c.get()), -1);
      EXPECT_TRUE(log.contains(std::string(l.field) + " = " + std::to_string(v) + " refused")) << log.dump();
    }
  }
}

TEST(ConfigLimits, InitRefusesBelowItsOwnLowerLimits) {
  const std::unique_ptr<kora_config_type> ref = load_reference_config();
  ASSERT_NE(ref, nullptr);
  auto c = std::make_unique<kora_config_type>();
  int rows = 0;
  for (const kora_config_limit_type& l : kora_config_limits) {
    if (l.initLo <= l.lo) continue;
    SCOPED_TRACE(l.field);
    ++rows;
    std::memcpy(c.get(), ref.get(), sizeof(*c));
    ASSERT_TRUE(write_field(*c, *entry_of(l.field), l.initLo - 1));
    EXPECT_EQ(kora_config_check(c.get()), 0) << "a packet may still carry it";
    kora_handle_type h = nullptr;
    EXPECT_EQ(kora_init(c.get(), &h), -1);
    EXPECT_EQ(h, nullptr);
    std::memcpy(c.get(), ref.get(), sizeof(*c));
    ASSERT_TRUE(write_field(*c, *entry_of(l.field), l.initLo));
    if (l.value(*ref) == l.initLo) {
      ASSERT_EQ(kora_init(c.get(), &h), 0);
      kora_destroy(h);
    }
  }
  EXPECT_GE(rows, 3);  // the line counts and the report rate
}

}  // namespace
