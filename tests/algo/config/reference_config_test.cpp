// From configuration text to the algorithm's record: `touchcfg build` turns
// a TOML file into a packet, the packet's algorithm sub-packet goes through
// kora_init_config, and every value of the text must sit in its field of the
// record (everything else zero).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <toml++/toml.h>
#include <unistd.h>
#include <vector>

#include "configParser.h"
#include "kora_config_table.h"

namespace {

const std::string kTool = std::string(TOUCH_BINARY_DIR) + "/tools/touchcfg/touchcfg";

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// `touchcfg build TOML -o BIN`; the packet bytes, empty on failure.
std::vector<uint8_t> touchcfg_build(const std::string& toml, const std::string& name) {
  // One name per process: the plain and the sanitizer builds may run at once.
  const std::string out = ::testing::TempDir() + name + "_" + std::to_string(getpid()) + ".bin";
  std::remove(out.c_str());
  const std::string cmd = "\"" + kTool + "\" build \"" + toml + "\" -o \"" + out + "\"";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd << " (build the touchcfg target first)";
  std::vector<uint8_t> bytes = rc == 0 ? read_all(out) : std::vector<uint8_t>{};
  std::remove(out.c_str());
  return bytes;
}

// The algorithm sub-packet's payload of a packet.
std::vector<uint8_t> algorithm_payload(std::vector<uint8_t>& packet) {
  void* parser = nullptr;
  EXPECT_EQ(ParserCreateInstance(&parser, packet.data(), packet.size()), PARSER_STATUS_SUCCESS);
  parserConfigSubPktTableType* rows = nullptr;
  size_t n = 0;
  EXPECT_EQ(ParserGetSubPktTable(parser, &rows, &n), PARSER_STATUS_SUCCESS);
  std::vector<uint8_t> payload;
  int found = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].id != KORA_CONFIG_SUBPKT_ID) continue;
    const uint8_t* p = static_cast<const uint8_t*>(rows[i].config);
    payload.assign(p, p + rows[i].size);
    ++found;
  }
  ParserDestroyInstance(parser);
  EXPECT_EQ(found, 1);
  return payload;
}

const toolCfgEntryDefine_type& row_of(const cfgFieldName& n) {
  return config_entry_table[static_cast<size_t>(&n - config_entry_names.data())];
}

// Compares every value of a TOML table with the record bytes the names
// place it at, and marks those bytes as covered.
class RecordCompare {
 public:
  explicit RecordCompare(const kora_config_type& rec)
      : base_(reinterpret_cast<const uint8_t*>(&rec)), covered_(sizeof(rec), 0) {}

  void level(const toml::table& t, uint32_t parent, const uint8_t* cfgBase, const uint8_t* envBase,
             const std::string& where) {
    for (const cfgFieldName& n : config_entry_names) {
      if (n.parentID != parent || n.key[0] == '\0') continue;
      const toolCfgEntryDefine_type& r = row_of(n);
      if (r.type == TOOL_CFG_TYPE_VERSION || r.entry_type == TOOL_CFG_ENTRY_TYPE_MAP) continue;
      const toml::node* node = t.at_path(n.key).node();
      if (node == nullptr) continue;
      const uint8_t* field = (r.type == TOOL_CFG_TYPE_ENV_CFG ? envBase : cfgBase) + r.value_offset;
      const std::string key = where + n.key;
      if (r.entry_type != TOOL_CFG_ENTRY_TYPE_ARRAY) {
        scalar(*node, r.entry_type, field, key);
        continue;
      }
      const toml::array* arr = node->as_array();
      ASSERT_NE(arr, nullptr) << key;
      for (size_t i = 0; i < arr->size(); ++i) {
        const uint8_t* slot = field + i * r.element_size;
        const std::string el = key + "[" + std::to_string(i) + "]";
        if (r.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
          ASSERT_TRUE(arr->get(i)->is_table()) << el;
          // Members are measured from the element in both owner classes.
          level(*arr->get(i)->as_table(), r.ID, slot, slot, el + ".");
        } else {
          scalar(*arr->get(i), r.array_type, slot, el);
        }
      }
      ++values_;
    }
  }

  // Bytes of the record that no value covers and that are not zero.
  size_t stray_bytes(std::string& first) const {
    size_t n = 0;
    for (size_t i = 0; i < covered_.size(); ++i) {
      if (covered_[i] || base_[i] == 0) continue;
      if (n++ == 0) first = "offset " + std::to_string(i);
    }
    return n;
  }
  int values() const { return values_; }

 private:
  template <typename T>
  T read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    for (size_t i = 0; i < sizeof v; ++i) covered_[static_cast<size_t>(p - base_) + i] = 1;
    return v;
  }

  void scalar(const toml::node& node, toolCfgEntryType_type t, const uint8_t* p, const std::string& key) {
    ASSERT_GE(p, base_) << key;
    ASSERT_LE(p + toolCfgScalarWidth(t), base_ + covered_.size()) << key;
    ++values_;
    switch (t) {
      case TOOL_CFG_ENTRY_TYPE_BOOL: EXPECT_EQ(read<uint8_t>(p), node.value<bool>().value() ? 1 : 0) << key; return;
      case TOOL_CFG_ENTRY_TYPE_FLOAT:
        EXPECT_EQ(read<float>(p), static_cast<float>(node.value<double>().value())) << key;
        return;
      default: break;
    }
    const int64_t want = node.value<int64_t>().value();
    int64_t got = 0;
    switch (t) {
      case TOOL_CFG_ENTRY_TYPE_UINT32: got = read<uint32_t>(p); break;
      case TOOL_CFG_ENTRY_TYPE_INT32: got = read<int32_t>(p); break;
      case TOOL_CFG_ENTRY_TYPE_UINT16: got = read<uint16_t>(p); break;
      case TOOL_CFG_ENTRY_TYPE_INT16: got = read<int16_t>(p); break;
      case TOOL_CFG_ENTRY_TYPE_UINT8: got = read<uint8_t>(p); break;
      case TOOL_CFG_ENTRY_TYPE_INT8: got = read<int8_t>(p); break;
      default: ADD_FAILURE() << key << ": unexpected type " << static_cast<int>(t);
    }
    EXPECT_EQ(got, want) << key;
  }

  const uint8_t* base_;
  std::vector<uint8_t> covered_;
  int values_ = 0;
};

// Parses TOML text with the algorithm section, builds it with the tool,
// loads it and compares the record with the text.
void check_road(const std::string& tomlPath, const std::string& name, kora_config_type& rec) {
  std::vector<uint8_t> packet = touchcfg_build(tomlPath, name);
  ASSERT_FALSE(packet.empty());
  const std::vector<uint8_t> payload = algorithm_payload(packet);
  ASSERT_FALSE(payload.empty());
  ASSERT_EQ(kora_init_config(&rec, payload.data(), static_cast<uint32_t>(payload.size())), 0);

  const toml::table doc = toml::parse_file(tomlPath);
  const toml::table* alg = doc["algorithm"].as_table();
  ASSERT_NE(alg, nullptr);
  RecordCompare cmp(rec);
  cmp.level(*alg, KORA_CONFIG_MAIN_MAP_ID, reinterpret_cast<const uint8_t*>(&rec),
            reinterpret_cast<const uint8_t*>(&rec.envGov), "algorithm.");
  EXPECT_GT(cmp.values(), 0);
  std::string first;
  EXPECT_EQ(cmp.stray_bytes(first), 0u) << "record bytes set without a value in the text, first at " << first;
}

TEST(ReferenceConfig, TouchcfgBuildGivesTheReferenceRecord) {
  auto rec = std::make_unique<kora_config_type>();
  check_road(std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml", "reference", *rec);
  // The reference panel itself.
  EXPECT_EQ(rec->lcd.numTxLine, 16);
  EXPECT_EQ(rec->lcd.numRxLine, 28);
  EXPECT_EQ(rec->lcd.sensorPitchTxUm, 4000.0f);
  EXPECT_EQ(rec->lcd.sensorPitchRxUm, 4000.0f);
  EXPECT_EQ(rec->lcd.pixelPitchTxUm, 62.5f);
  EXPECT_EQ(rec->lcd.pixelPitchRxUm, 62.5f);
  EXPECT_EQ(rec->maxReportRate, 120);
  EXPECT_EQ(rec->maxTouch, 10);
  // Classifier off: neither the mixture model nor a network is enabled.
  EXPECT_EQ(rec->fingerSeparation.gmm.gmmEnableFromCfg, 0);
  EXPECT_EQ(rec->neural.NeuralNet_Enable, 0);
  EXPECT_EQ(rec->neural_lgt.NeuralNet_Enable, 0);
  // A finger of a few hundred counts clears the detection thresholds.
  EXPECT_GT(rec->touchDetection.fingerDetectionThreshold, rec->touchDetection.noiseFloorThreshold);
  EXPECT_LE(rec->touchDetection.fingerDetectionThreshold, 200);
  EXPECT_EQ(rec->envGov.afeOpPtThresholds[1].fwNoiseRecoveryThresh, 0.12f);
  EXPECT_EQ(rec->envGov.currAfeSetting.reportRate, 120);
  EXPECT_EQ(kora_config_check(rec.get()), 0);
}

// One value for every field path: 1 where the range allows it (true, 1.0),
// else the range's lower end; arrays of one element; arrays of maps of one
// element holding every member.
std::string value_for(const toolCfgEntryDefine_type& r, toolCfgEntryType_type t) {
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_BOOL: return "true";
    case TOOL_CFG_ENTRY_TYPE_FLOAT:
      return (r.min_float <= 1.0f && 1.0f <= r.max_float) ? "1.0" : std::to_string(r.min_float);
    case TOOL_CFG_ENTRY_TYPE_UINT32: return "1";
    default: return (r.min_value <= 1 && 1 <= r.max_value) ? "1" : std::to_string(r.min_value);
  }
}

std::string inline_members(uint32_t parent) {
  std::string s = "{ ";
  bool first = true;
  for (const cfgFieldName& n : config_entry_names) {
    if (n.parentID != parent) continue;
    const toolCfgEntryDefine_type& r = row_of(n);
    if (!first) s += ", ";
    first = false;
    s += n.key;
    s += " = ";
    s +=
        r.entry_type == TOOL_CFG_ENTRY_TYPE_ARRAY ? "[" + value_for(r, r.array_type) + "]" : value_for(r, r.entry_type);
  }
  return s + " }";
}

TEST(ReferenceConfig, EveryFieldPathIsAcceptedAndLandsInItsField) {
  std::ostringstream text;
  text << "[algorithm]\n";
  int paths = 0;
  for (const cfgFieldName& n : config_entry_names) {
    if (n.parentID != KORA_CONFIG_MAIN_MAP_ID && n.parentID != TOOL_CFG_PARENT_TOP) continue;
    const toolCfgEntryDefine_type& r = row_of(n);
    if (r.entry_type == TOOL_CFG_ENTRY_TYPE_MAP) continue;
    text << n.key << " = ";
    if (r.entry_type != TOOL_CFG_ENTRY_TYPE_ARRAY) {
      text << value_for(r, r.entry_type);
    } else if (r.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
      text << "[" << inline_members(r.ID) << "]";
    } else {
      text << "[" << value_for(r, r.array_type) << "]";
    }
    text << "\n";
    ++paths;
  }
  EXPECT_EQ(paths, 446 - 2 - 19);  // all but the two maps and the 19 members of arrays of maps
  const std::string path = ::testing::TempDir() + "every_path_" + std::to_string(getpid()) + ".toml";
  {
    std::ofstream f(path);
    f << text.str();
  }
  auto rec = std::make_unique<kora_config_type>();
  check_road(path, "every_path", *rec);
  std::remove(path.c_str());
  // A value of 1 everywhere is a consistent panel: the load-time checks pass.
  EXPECT_EQ(rec->lcd.numTxLine, 1);
  EXPECT_EQ(rec->envGov.afeOpPtThresholds[0].hwNoiseMitigationThresh, 1);
  EXPECT_EQ(rec->imageNormalizationOpPt[0].signalPeaks[0], 1);
  EXPECT_EQ(rec->baselineProcess.commonModeFilterThreshold, 5);
}

}  // namespace
