// kora_init_config: the algorithm's own walk over its sub-packet, and the
// load-time refusals of values that later code uses as counts, sizes,
// indices or divisors.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kora_config_limits.h"
#include "kora_config_table.h"
#include "mmOSAL.h"
#include "vsl.h"

namespace {

// Nesting of maps inside maps (the main map in the payload, the gesture map
// beside it): deeper payloads are refused instead of recursing on.
constexpr int kMaxMapDepth = 4;

constexpr uint32_t kEntryHeader = TOOL_CFG_ENTRY_HEADER_SIZE;

// End of data counts as a clean end of a walk.
toolStatus_type clean_end(toolStatus_type s) {
  if (s == TOOL_STATUS_SUCCESS || s == TOOL_STATUS_END_OF_DATA) return TOOL_STATUS_SUCCESS;
  return TOOL_STATUS_FAILURE;
}

// Reads one entry header. A header that ends exactly at the end of the data
// is whole: its END_OF_DATA comes back with the values (the walk then judges
// the entry and ends). Any other read status is a failure.
toolStatus_type read_header(toolDataAccess_type* handle, uint32_t* id, toolCfgEntryType_type* type, uint32_t* size) {
  uint8_t h[kEntryHeader];
  const toolStatus_type st = ToolRead(handle, h, static_cast<int>(kEntryHeader));
  if (st != TOOL_STATUS_SUCCESS && st != TOOL_STATUS_END_OF_DATA) return TOOL_STATUS_FAILURE;
  *id = static_cast<uint32_t>(h[0]) | static_cast<uint32_t>(h[1]) << 8 | static_cast<uint32_t>(h[2]) << 16;
  *type = h[3] > TOOL_CFG_ENTRY_TYPE_INT8 ? TOOL_CFG_ENTRY_TYPE_UNKNOWN : static_cast<toolCfgEntryType_type>(h[3]);
  *size = static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 | static_cast<uint32_t>(h[6]) << 16 |
          static_cast<uint32_t>(h[7]) << 24;
  return st;
}

const toolCfgEntryDefine_type* find_row(const toolCfgEntryDefine_type* table, uint32_t rows, uint32_t id) {
  for (uint32_t i = 0; i < rows; ++i)
    if (table[i].ID == id) return &table[i];
  return nullptr;
}

toolStatus_type walk(toolDataAccess_type* handle, toolCfgType_type type, const toolCfgEntryDefine_type* cfg_info,
                     uint32_t cfg_size, cfgStatusStruct_type* version, cfgEntryStructures_type* cfg_entry,
                     uint32_t payload_size, ToolSubpktCkSm_type* cksm, int depth) {
  if (handle == nullptr || cfg_info == nullptr || cfg_size == 0 || cfg_entry == nullptr) return TOOL_STATUS_FAILURE;
  if (type != TOOL_CFG_TYPE_CFG && type != TOOL_CFG_TYPE_GESTURE_CFG) return TOOL_STATUS_FAILURE;
  if (cfg_entry->config == nullptr || cfg_entry->gesture_cfg == nullptr) return TOOL_STATUS_FAILURE;
  if (depth > kMaxMapDepth) {
    TOUCH_LOG(3, "ToolProcessCfgAlgoSubpkt: maps nested deeper than %d", kMaxMapDepth);
    return TOOL_STATUS_FAILURE;
  }

  kora_config_type* target = type == TOOL_CFG_TYPE_CFG ? cfg_entry->config : cfg_entry->gesture_cfg;

  if (payload_size == 0) return clean_end(ToolCfgSkipBytes(handle, 0, cksm));

  // 64 bits: the declared sizes of a hostile payload must not wrap the count.
  uint64_t consumed = 0;
  toolStatus_type result = TOOL_STATUS_SUCCESS;
  while (consumed < payload_size) {
    // An entry never reaches past its payload or map: its header and its
    // declared size must fit the bytes left there.
    const uint64_t left = payload_size - consumed;
    if (left < kEntryHeader) {
      TOUCH_LOG(3, "Overrun payload: %d, %d", static_cast<int>(payload_size),
                static_cast<int>(consumed + kEntryHeader));
      return TOOL_STATUS_FAILURE;
    }
    uint32_t id = 0;
    uint32_t size = 0;
    toolCfgEntryType_type etype = TOOL_CFG_ENTRY_TYPE_UNKNOWN;
    // An empty map or a value-less entry may close the data: its header read
    // ends the data and the entry still counts.
    result = read_header(handle, &id, &etype, &size);
    if (result == TOOL_STATUS_FAILURE) {
      TOUCH_LOG(3, "ToolProcessCfgAlgoSubpkt: entry header at %d of %d unreadable", static_cast<int>(consumed),
                static_cast<int>(payload_size));
      return TOOL_STATUS_FAILURE;
    }
    if (size < kEntryHeader) {
      TOUCH_LOG(3, "Unexpected size: %d\n", static_cast<int>(size));
      return TOOL_STATUS_FAILURE;
    }
    if (size > left) {
      const uint64_t end = consumed + size;
      TOUCH_LOG(3, "Overrun payload: %d, %d", static_cast<int>(payload_size),
                static_cast<int>(end > INT32_MAX ? INT32_MAX : end));
      return TOOL_STATUS_FAILURE;
    }
    consumed += size;

    const toolCfgEntryDefine_type* row = find_row(cfg_info, cfg_size, id);
    const bool accepted = row != nullptr && etype == row->entry_type && row->min_size <= size && size <= row->max_size;
    if (!accepted) {
      if (row != nullptr)
        TOUCH_LOG(3, "\t\tValue in config file rejected -- incorrect size.\n");
      else
        TOUCH_LOG(3, "\t\tUnrecognized entry -- Value in config file, not found in code.\n");
      result = ToolCfgSkipBytes(handle, size - kEntryHeader, cksm);
      if (result == TOOL_STATUS_SUCCESS) continue;
      break;
    }

    void* base = nullptr;
    size_t extent = 0;
    switch (row->type) {
      case TOOL_CFG_TYPE_VERSION:
        base = version;
        extent = sizeof(cfgStatusStruct_type);
        break;
      case TOOL_CFG_TYPE_CFG:
        base = target;
        extent = sizeof(kora_config_type);
        if (depth == 0 && version != nullptr) version->algo_cfg_present = 1;
        break;
      case TOOL_CFG_TYPE_ENV_CFG:
        base = &target->envGov;
        extent = sizeof(env_config_type);
        break;
      case TOOL_CFG_TYPE_GESTURE_CFG:
        std::memcpy(cfg_entry->gesture_cfg, cfg_entry->config, sizeof(kora_config_type));
        if (version != nullptr) version->gesture_cfg_present = 1;
        base = &cfg_entry->gesture_cfg->envGov;
        extent = sizeof(env_config_type);
        break;
      default: return TOOL_STATUS_FAILURE;
    }
    if (base == nullptr) {  // a version entry with no status record
      result = ToolCfgSkipBytes(handle, size - kEntryHeader, cksm);
      if (result == TOOL_STATUS_SUCCESS) continue;
      break;
    }

    toolCfgBounds_type bounds;
    ToolCfgInitBounds(&bounds, base, extent);
    void* field = static_cast<char*>(base) + row->value_offset;
    const uint32_t value_size = size - kEntryHeader;
    if (etype == TOOL_CFG_ENTRY_TYPE_ARRAY) {
      result = ToolProcessEntryArray(handle, cfg_info, cfg_size, row, value_size, field, &bounds, cksm);
    } else if (etype == TOOL_CFG_ENTRY_TYPE_MAP) {
      result = walk(handle, row->type, cfg_info, cfg_size, version, cfg_entry, value_size, cksm, depth + 1);
    } else {
      result = ToolProcessEntryPayload(handle, row, value_size, field, &bounds, cksm);
    }
    if (result != TOOL_STATUS_SUCCESS) break;
  }

  if (result != TOOL_STATUS_SUCCESS) return clean_end(result);
  return clean_end(ToolCfgSkipBytes(handle, static_cast<uint32_t>(payload_size - consumed), cksm));
}

// ---- load-time refusals ----

bool refuse_int(const char* field, int64_t v, int64_t lo, int64_t hi) {
  if (v >= lo && v <= hi) return false;
  TOUCH_LOG(3, "kora_init_config: %s = %lld refused, it must lie in %lld..%lld", field, static_cast<long long>(v),
            static_cast<long long>(lo), static_cast<long long>(hi));
  return true;
}

bool refuse_pitch(const char* field, float v) {
  if (std::isfinite(v) && v > 0.0f) return false;
  TOUCH_LOG(3, "kora_init_config: %s = %f refused, a configured panel needs a positive pitch", field,
            static_cast<double>(v));
  return true;
}

bool refuse_network(const char* group, const kora_config_neural_network_type& n) {
  char name[64];
  auto field = [&](const char* f) {
    std::snprintf(name, sizeof(name), "%s.%s", group, f);
    return name;
  };
  if (refuse_int(field("input_size"), n.input_size, 0, KORA_NN_MAX_INPUTS)) return true;
  if (refuse_int(field("num_included_indices"), n.num_included_indices, 0, KORA_NN_MAX_INPUTS)) return true;
  if (refuse_int(field("inputlayer_numinputs"), n.inputlayer_numinputs, 0, KORA_NN_MAX_INPUTS)) return true;
  if (refuse_int(field("layer_one_num_neurons"), n.layer_one_num_neurons, 0, KORA_NN_MAX_LAYER_ONE)) return true;
  if (refuse_int(field("output_layer_num_neurons"), n.output_layer_num_neurons, 0, KORA_NN_MAX_OUTPUTS)) return true;
  // With these, the weight rows (input_size wide per neuron, H wide per
  // output) stay inside g_w_layer_one and g_w_output_layer.
  static_assert(KORA_NN_MAX_INPUTS * KORA_NN_MAX_LAYER_ONE <= KORA_NN_MAX_W_LAYER_ONE);
  static_assert(KORA_NN_MAX_OUTPUTS * KORA_NN_MAX_LAYER_ONE <= KORA_NN_MAX_W_OUTPUT);
  // Every selected input names a position of the 400-value input image, 1-based.
  for (uint32_t k = 0; k < n.input_size; ++k) {
    if (n.g_included_indices[k] >= 1 && n.g_included_indices[k] <= KORA_NN_MAX_INPUTS) continue;
    std::snprintf(name, sizeof(name), "%s.g_included_indices[%u]", group, k);
    return refuse_int(name, n.g_included_indices[k], 1, KORA_NN_MAX_INPUTS);
  }
  return false;
}

}  // namespace

toolStatus_type ToolProcessCfgAlgoSubpkt(toolDataAccess_type* handle, toolCfgType_type type,
                                         const toolCfgEntryDefine_type* cfg_info, uint32_t cfg_size,
                                         cfgStatusStruct_type* version, cfgEntryStructures_type* cfg_entry,
                                         uint32_t payload_size, ToolSubpktCkSm_type* cksm) {
  return walk(handle, type, cfg_info, cfg_size, version, cfg_entry, payload_size, cksm, 0);
}

int kora_config_check(const kora_config_type* config) {
  if (config == nullptr) return -1;
  const kora_config_lcd_type& lcd = config->lcd;

  // The single values: the engine's limits table, shared with the tools.
  for (const kora_config_limit_type& l : kora_config_limits)
    if (refuse_int(l.field, l.value(*config), l.lo, l.hi)) return -1;
  // The mutual and noise-sensing images fit the per-pixel tables.
  if (refuse_int("lcd.numTxLine * lcd.numRxLine", static_cast<int64_t>(lcd.numTxLine) * lcd.numRxLine, 0,
                 KORA_MAX_PIXELS))
    return -1;
  if (refuse_int("lcd.numTxLineNoiseSensing * lcd.numRxLineNoiseSensing",
                 static_cast<int64_t>(lcd.numTxLineNoiseSensing) * lcd.numRxLineNoiseSensing, 0, KORA_MAX_PIXELS))
    return -1;
  // Pitches divide every conversion between sensors, pixels and micrometres.
  if (lcd.numTxLine != 0 || lcd.numRxLine != 0) {
    if (refuse_pitch("lcd.pixelPitchTxUm", lcd.pixelPitchTxUm)) return -1;
    if (refuse_pitch("lcd.pixelPitchRxUm", lcd.pixelPitchRxUm)) return -1;
    if (refuse_pitch("lcd.sensorPitchTxUm", lcd.sensorPitchTxUm)) return -1;
    if (refuse_pitch("lcd.sensorPitchRxUm", lcd.sensorPitchRxUm)) return -1;
  }

  if (refuse_network("neural", config->neural)) return -1;
  if (refuse_network("neural_lgt", config->neural_lgt)) return -1;

  // Keys: the gain divides the baseline adaptation.
  const kora_config_button_type& keys = config->buttonDetection;
  if (keys.NumofButton != 0 && refuse_int("buttonDetection.buttonGain", keys.buttonGain, 1, UINT16_MAX)) return -1;
  return 0;
}

int kora_init_config(kora_config_type* config, const void* data, uint32_t size) {
  if (config == nullptr || data == nullptr || size == 0) return -1;

  toolDataAccess_type access;
  toolDataMem_type mem;
  if (ToolDataInitMem(&access, &mem, data, size) != TOOL_STATUS_SUCCESS) return -1;

  // Two work copies of the whole record: far too large for the stack.
  kora_config_type* main_copy = static_cast<kora_config_type*>(MM_MALLOC(sizeof(kora_config_type)));
  if (main_copy == nullptr) {
    TOUCH_LOG(3, "insufficient memory!");
    return -1;
  }
  kora_config_type* gesture_copy = static_cast<kora_config_type*>(MM_MALLOC(sizeof(kora_config_type)));
  if (gesture_copy == nullptr) {
    TOUCH_LOG(3, "insufficient memory!");
    MM_FREE(main_copy);
    return -1;
  }
  std::memset(main_copy, 0, sizeof(kora_config_type));
  std::memset(gesture_copy, 0, sizeof(kora_config_type));

  cfgStatusStruct_type status;
  std::memset(&status, 0, sizeof(status));
  status.cfg_present = 1;
  status.parse_status = TOOL_STATUS_FAILURE;
  cfgEntryStructures_type entries = {main_copy, gesture_copy, nullptr};

  status.parse_status =
      ToolProcessCfgAlgoSubpkt(&access, TOOL_CFG_TYPE_CFG, config_entry_table.data(),
                               static_cast<uint32_t>(config_entry_table.size()), &status, &entries, size, nullptr);
  int rc = -1;
  if (status.parse_status == TOOL_STATUS_SUCCESS && kora_config_check(main_copy) == 0) {
    std::memcpy(config, main_copy, sizeof(kora_config_type));
    rc = 0;
  }
  MM_FREE(gesture_copy);
  MM_FREE(main_copy);
  return rc;
}

uint32_t kora_get_config_entry_table_size(void) { return static_cast<uint32_t>(config_entry_table.size()); }

void ToolPrintCfg(const kora_config_type* cfg) { (void)cfg; }

void ToolPrintEnvCfg(const env_config_type* cfg) { (void)cfg; }
