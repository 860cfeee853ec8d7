// Configuration packet -> TOML that builds back to the same bytes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "touchcfg.h"

namespace touchcfg {
namespace {

struct DumpError {
  std::string text;
};

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string hex(uint32_t v) {
  std::ostringstream os;
  os << "0x" << std::hex << std::uppercase << v;
  return os.str();
}

std::string floatText(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string stringText(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

class Dumper {
 public:
  Dumper(const std::string& file, const SubPacketKind& kind, size_t base) : file_(file), kind_(kind), base_(base) {}

  // One "key = value" line per entry of the payload, in packet order.
  std::vector<std::string> lines(const uint8_t* p, size_t n) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    level(p, n, TOOL_CFG_PARENT_TOP, "", out, seen);
    return out;
  }

 private:
  [[noreturn]] void fail(const uint8_t* at, const std::string& what) const {
    throw DumpError{file_ + ": byte " + std::to_string(base_ + static_cast<size_t>(at - origin_)) + ": [" +
                    kind_.table + "] " + what};
  }

  struct Entry {
    uint32_t id;
    uint8_t type;
    uint32_t size;
    const uint8_t* value;
  };

  Entry header(const uint8_t* p, size_t left) const {
    if (left < 8) fail(p, "truncated entry header");
    Entry e{static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16, p[3],
            get32(p + 4), p + 8};
    if (e.size < 8 || e.size > left) fail(p, "entry " + hex(e.id) + " has a bad size " + std::to_string(e.size));
    return e;
  }

  const cfgFieldName* nameOf(uint32_t id, uint32_t parent) const {
    for (const cfgFieldName& n : kind_.names)
      if (n.ID == id && n.parentID == parent) return &n;
    return nullptr;
  }

  void level(const uint8_t* p, size_t n, uint32_t parent, const std::string& prefix, std::vector<std::string>& out,
             std::set<std::string>& seen) {
    if (origin_ == nullptr) origin_ = p;
    if (++depth_ > TOOL_CFG_MAX_NESTING + 1) fail(p, "entries nest deeper than the engine walks");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    size_t off = 0;
    while (off < n) {
      const Entry e = header(p + off, n - off);
      const cfgFieldName* name = nameOf(e.id, parent);
      if (name == nullptr) fail(p + off, "entry " + hex(e.id) + " has no name at this place");
      const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), e.id);
      if (row == nullptr || row->entry_type != e.type)
        fail(p + off, "entry " + hex(e.id) + " ('" + name->key + "') does not carry the type of its row");
      if (e.size < row->min_size || e.size > row->max_size)
        fail(p + off, "entry " + hex(e.id) + " ('" + name->key + "') has a size its row refuses");
      if (row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP && name->key[0] == '\0') {
        level(e.value, e.size - 8, e.id, prefix, out, seen);
      } else {
        const std::string key = prefix + name->key;
        if (!seen.insert(key).second) fail(p + off, "entry '" + key + "' appears twice");
        if (row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP) {
          level(e.value, e.size - 8, e.id, key + ".", out, seen);
        } else {
          out.push_back(key + " = " + value(e, *row));
        }
      }
      off += e.size;
    }
  }

  std::string value(const Entry& e, const toolCfgEntryDefine_type& row) {
    const size_t len = e.size - 8;
    switch (row.entry_type) {
      case TOOL_CFG_ENTRY_TYPE_STRING:
        return stringText(e.value, len);
      case TOOL_CFG_ENTRY_TYPE_ARRAY: {
        std::string s = "[";
        size_t off = 0;
        bool first = true;
        while (off < len) {
          const Entry el = header(e.value + off, len - off);
          if (el.type != row.array_type) fail(e.value + off, "element of " + hex(e.id) + " has a foreign type");
          s += first ? "" : ", ";
          first = false;
          if (row.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
            std::vector<std::string> members;
            std::set<std::string> seen;
            level(el.value, el.size - 8, row.ID, "", members, seen);
            s += "{ ";
            for (size_t i = 0; i < members.size(); ++i) s += (i ? ", " : "") + members[i];
            s += members.empty() ? "}" : " }";
          } else {
            s += scalar(el, row.array_type, el.value);
          }
          off += el.size;
        }
        return s + "]";
      }
      default:
        return scalar(e, row.entry_type, e.value);
    }
  }

  std::string scalar(const Entry& e, uint8_t t, const uint8_t* v) {
    const auto type = static_cast<toolCfgEntryType_type>(t);
    if (e.size - 8 != toolCfgScalarWidth(type)) fail(v - 8, "entry " + hex(e.id) + " has a value of the wrong width");
    switch (type) {
      case TOOL_CFG_ENTRY_TYPE_UINT32:
        return std::to_string(get32(v));
      case TOOL_CFG_ENTRY_TYPE_INT32:
        return std::to_string(static_cast<int32_t>(get32(v)));
      case TOOL_CFG_ENTRY_TYPE_UINT16:
        return std::to_string(static_cast<uint16_t>(v[0] | v[1] << 8));
      case TOOL_CFG_ENTRY_TYPE_INT16:
        return std::to_string(static_cast<int16_t>(static_cast<uint16_t>(v[0] | v[1] << 8)));
      case TOOL_CFG_ENTRY_TYPE_UINT8:
        return std::to_string(v[0]);
      case TOOL_CFG_ENTRY_TYPE_INT8:
        return std::to_string(static_cast<int8_t>(v[0]));
      case TOOL_CFG_ENTRY_TYPE_BOOL:
        if (v[0] > 1) fail(v - 8, "entry " + hex(e.id) + " holds a boolean of " + std::to_string(v[0]));
        return v[0] ? "true" : "false";
      case TOOL_CFG_ENTRY_TYPE_FLOAT: {
        const uint32_t bits = get32(v);
        float f;
        std::memcpy(&f, &bits, 4);
        return floatText(f);
      }
      default:
        fail(v - 8, "entry " + hex(e.id) + " has a type text cannot carry");
    }
  }

  const std::string& file_;
  const SubPacketKind& kind_;
  size_t base_;
  const uint8_t* origin_ = nullptr;
  int depth_ = 0;
};

}  // namespace

bool dumpPacket(std::span<const uint8_t> blob, const std::string& fileName, std::string& tomlText, std::string& error,
                std::span<const SubPacketKind> kinds) {
  tomlText.clear();
  std::vector<uint8_t> copy(blob.begin(), blob.end());
  void* h = nullptr;
  if (ParserCreateInstance(&h, copy.data(), copy.size()) != PARSER_STATUS_SUCCESS) {
    error = fileName + ": cannot read the packet";
    return false;
  }
  parserConfigSubPktTableType* table = nullptr;
  size_t rows = 0;
  const parserStatusType st = ParserGetSubPktTable(h, &table, &rows);
  if (st != PARSER_STATUS_SUCCESS) {
    ParserDestroyInstance(h);
    error = fileName + ": not a valid configuration packet (parser status " + std::to_string(st) + ")";
    return false;
  }
  std::ostringstream os;
  os << "# Dumped by touchcfg from " << fileName << "\n";
  try {
    for (size_t i = 0; i < rows; ++i) {
      const SubPacketKind* kind = findKindById(table[i].id, kinds);
      const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(table[i].config) - copy.data());
      if (kind == nullptr)
        throw DumpError{fileName + ": byte " + std::to_string(offset) + ": sub-packet " + hex(table[i].id) +
                        " has no registered table"};
      for (size_t j = 0; j < i; ++j)
        if (table[j].id == table[i].id)
          throw DumpError{fileName + ": byte " + std::to_string(offset) + ": sub-packet [" + kind->table +
                          "] appears twice"};
      Dumper d(fileName, *kind, offset);
      os << "\n[" << kind->table << "]\n";
      for (const std::string& line : d.lines(static_cast<const uint8_t*>(table[i].config), table[i].size))
        os << line << "\n";
    }
  } catch (const DumpError& e) {
    ParserDestroyInstance(h);
    error = e.text;
    return false;
  }
  ParserDestroyInstance(h);
  tomlText = os.str();
  return true;
}

}  // namespace touchcfg
