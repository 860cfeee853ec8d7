// The keys of every registered table: type, range, unit and default, for
// people tuning a panel.
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "touchcfg.h"

namespace touchcfg {
namespace {

// Lists the keys that the registered tables accept, with type, range, unit and default as display
// text. listKeys runs a Lister over each kind, which follows the name table from parent to child,
// joins the names into dotted keys and appends one KeyInfo per value to a shared vector. The
// pattern is applied afterwards, to the finished keys. Everything comes from the tables; no packet
// is read.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* scalarType(toolCfgEntryType_type t) {
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_UINT32: return "uint32";
    case TOOL_CFG_ENTRY_TYPE_INT32: return "int32";
    case TOOL_CFG_ENTRY_TYPE_UINT16: return "uint16";
    case TOOL_CFG_ENTRY_TYPE_INT16: return "int16";
    case TOOL_CFG_ENTRY_TYPE_UINT8: return "uint8";
    case TOOL_CFG_ENTRY_TYPE_INT8: return "int8";
    case TOOL_CFG_ENTRY_TYPE_FLOAT: return "float";
    case TOOL_CFG_ENTRY_TYPE_BOOL: return "bool";
    case TOOL_CFG_ENTRY_TYPE_STRING: return "string";
    case TOOL_CFG_ENTRY_TYPE_MAP: return "table";
    default: return "blob";
  }
}

// Display text: unlike the dump's function of this name it adds no ".0", so a limit of 5 shows as
// "5".
std::string floatText(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

// Fills min and max. The integer limits are converted to the type's own width first, so a stored
// -1 shows as 65535 for uint16. Types without a range leave both empty, which the output functions
// take as "no range".
void range(const toolCfgEntryDefine_type& row, toolCfgEntryType_type t, KeyInfo& k) {
  auto ints = [&](int64_t lo, int64_t hi) {
    k.min = std::to_string(lo);
    k.max = std::to_string(hi);
  };
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_UINT32:
      return ints(static_cast<uint32_t>(row.min_value), static_cast<uint32_t>(row.max_value));
    case TOOL_CFG_ENTRY_TYPE_INT32: return ints(row.min_value, row.max_value);
    case TOOL_CFG_ENTRY_TYPE_UINT16:
      return ints(static_cast<uint16_t>(row.min_value), static_cast<uint16_t>(row.max_value));
    case TOOL_CFG_ENTRY_TYPE_INT16:
      return ints(static_cast<int16_t>(row.min_value), static_cast<int16_t>(row.max_value));
    case TOOL_CFG_ENTRY_TYPE_UINT8:
      return ints(static_cast<uint8_t>(row.min_value), static_cast<uint8_t>(row.max_value));
    case TOOL_CFG_ENTRY_TYPE_INT8: return ints(static_cast<int8_t>(row.min_value), static_cast<int8_t>(row.max_value));
    case TOOL_CFG_ENTRY_TYPE_FLOAT:
      k.min = floatText(row.min_float);
      k.max = floatText(row.max_float);
      return;
    case TOOL_CFG_ENTRY_TYPE_BOOL:
      k.min = "false";
      k.max = "true";
      return;
    case TOOL_CFG_ENTRY_TYPE_STRING:
      // For strings the range is a length: the row's sizes without the 8-byte header, so a
      // max_size of 40 shows as 32. Sizes of 8 or less give 0 rather than wrapping.
      k.min = std::to_string(row.min_size > 8 ? row.min_size - 8 : 0);
      k.max = std::to_string(row.max_size > 8 ? row.max_size - 8 : 0);
      return;
    default: return;
  }
}

// Depends on the type alone; the row is not consulted.
const char* defaultOf(toolCfgEntryType_type t) {
  switch (t) {
    case TOOL_CFG_ENTRY_TYPE_BOOL: return "false";
    case TOOL_CFG_ENTRY_TYPE_STRING: return "\"\"";
    case TOOL_CFG_ENTRY_TYPE_FLOAT: return "0.0";
    default: return "0";
  }
}

// Appends to a vector owned by the caller, so several Listers can fill one list in turn.
class Lister {
 public:
  Lister(const SubPacketKind& kind, std::vector<KeyInfo>& out) : kind_(kind), out_(out) {}

  // Depth-first, in the order of the name table: it picks the names whose parentID is the given
  // parent and calls itself for maps and arrays of maps.
  void level(uint32_t parent, const std::string& prefix, int depth) {
    // Ends the recursion quietly even if parent ids in a name table form a loop.
    if (depth > TOOL_CFG_MAX_NESTING + 1) return;
    for (const cfgFieldName& name : kind_.names) {
      if (name.parentID != parent) continue;
      const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), name.ID);
      if (row == nullptr) continue;
      const std::string key = prefix + name.key;
      if (row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP) {
        // A map without a key passes its own prefix on, so its members seem to belong to the level
        // above. With prefix "meta." a map "a" gives "meta.a.".
        level(name.ID, name.key[0] == '\0' ? prefix : key + ".", depth + 1);
        continue;
      }
      KeyInfo k;
      k.key = key;
      k.unit = unitOf(name.key);
      if (row->entry_type == TOOL_CFG_ENTRY_TYPE_ARRAY) {
        // Element capacity without the array's header: max_size 72 and element_max_size 16 give 4.
        const uint64_t slots = row->element_max_size != 0 && row->max_size > 8
                                   ? (static_cast<uint64_t>(row->max_size) - 8) / row->element_max_size
                                   : 0;
        if (row->array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
          // An array of tables: its members, each with the array's bound.
          const size_t before = out_.size();
          level(name.ID, key + "[].", depth + 1);
          for (size_t i = before; i < out_.size(); ++i) out_[i].type += " (in up to " + std::to_string(slots) + ")";
          continue;
        }
        k.type = std::string(scalarType(row->array_type)) + "[" + std::to_string(slots) + "]";
        // The row's limits apply to the single elements, not to the array.
        range(*row, row->array_type, k);
        k.defaultText = "[]";
      } else {
        k.type = scalarType(row->entry_type);
        range(*row, row->entry_type, k);
        k.defaultText = defaultOf(row->entry_type);
        if (row->entry_type == TOOL_CFG_ENTRY_TYPE_STRING) k.type = "string (characters)";
      }
      out_.push_back(k);
    }
  }

 private:
  const SubPacketKind& kind_;
  std::vector<KeyInfo>& out_;
};

}  // namespace

// Derives the unit from the end of the name, with case respected: pixelPitchTxUm gives "um",
// numTxLine gives "lines". A new suffix that is the tail of another must be tested after the
// longer one.
std::string unitOf(std::string_view key) {
  const auto ends = [&](std::string_view s) {
    // The length test keeps the subtraction from wrapping, which would make substr throw.
    return key.size() >= s.size() && key.substr(key.size() - s.size()) == s;
  };
  if (ends("Mmsq")) return "mm^2";
  if (ends("Um")) return "um";
  if (ends("Mm")) return "mm";
  if (ends("Us")) return "us";
  if (ends("Ms")) return "ms";
  if (ends("Hz") || ends("ReportRate") || ends("reportRate")) return "Hz";
  if (ends("Percent")) return "%";
  if (ends("Pixel")) return "pixels";
  if (ends("Line")) return "lines";
  return "";
}

std::vector<KeyInfo> listKeys(std::string_view pattern, std::span<const SubPacketKind> kinds) {
  std::vector<KeyInfo> all;
  for (const SubPacketKind& kind : kinds) {
    Lister l(kind, all);
    l.level(TOOL_CFG_PARENT_TOP, std::string(kind.table) + ".", 0);
  }
  if (pattern.empty()) return all;
  const std::string p(pattern);
  // With * ? or [ the pattern must match the whole key and case counts, so "*Um" finds keys ending
  // in Um. Otherwise it may sit anywhere in the key, in any case.
  const bool glob = p.find_first_of("*?[") != std::string::npos;
  std::vector<KeyInfo> out;
  for (KeyInfo& k : all) {
    const bool match =
        glob ? ::fnmatch(p.c_str(), k.key.c_str(), 0) == 0 : lower(k.key).find(lower(p)) != std::string::npos;
    if (match) out.push_back(std::move(k));
  }
  return out;
}

// One line, columns two spaces apart, with "-" for a missing range or unit, such as "meta.a  uint8
// 0 .. 10  -  default 0".
std::string formatKeyText(const KeyInfo& k) {
  std::string range = k.min.empty() ? "-" : k.min + " .. " + k.max;
  return k.key + "  " + k.type + "  " + range + "  " + (k.unit.empty() ? "-" : k.unit) + "  default " + k.defaultText;
}

}  // namespace touchcfg
