// Visualization packet and state logging.
#include "kora_visualization.h"

#include <cstring>

#include "kora_legacy.h"
#include "vsl.h"

// Builds a frame's visualization packet in the caller's buffer: a header, stage entries made of
// typed sub-packets, fixed-size state entries and a filler that closes the packet. After attach,
// the packet size has to be requested and the mask set; each frame then runs preprocess, the stage
// and state logging calls, and postprocess. One entry pointer in the attached state moves past
// each finished entry, and the room left is measured from it against the stored packet size. The
// single static binding ties the handle to its state, configuration and gov pointer.
const char* const STR_RAW_DATA_STAGES[KORA_NUM_RAW_DATA_STAGES] = {
    "REPORT_IMAGE_BEFORE_NOISE_PROCESSING",
    "REPORT_IMAGE_AFTER_NOISE_PROCESSING",
    "REPORT_IMAGE_BEFORE_MEDIAN_FILTERING",
    "REPORT_IMAGE_AFTER_MEDIAN_FILTERING",
    "REPORT_IMAGE_AFTER_PALM_REJECTION",
    "REPORT_IMAGE_AFTER_THRESHOLDING",
    "REPORT_IMAGE_AFTER_FINGER_SEPARATION",
    "REPORT_IMAGE_AFTER_BLOB_SEARCH",
    "REPORT_BLOB_AFTER_WATER_REJECTION",
    "REPORT_IMAGE_AFTER_WATER_REJECTION",
    "REPORT_WATER_MAP_IMAGE",
    "REPORT_2D_DIFF_FOR_BASELINE",
};

namespace {

constexpr int kStateEntriesBytes = 48;
// Each size covers an 8-byte entry header and the fields kora_state_logging writes, rounded up to
// a multiple of 4: 8 + 10 = 18 becomes 20 here. The packet size reserves their sum, so a new field
// has to change these constants as well.
constexpr uint32_t kEnvGovEntryBytes = 20;
constexpr uint32_t kNoiseEntryBytes = 16;
constexpr uint32_t kWaterEntryBytes = 12;
static_assert(kEnvGovEntryBytes + kNoiseEntryBytes + kWaterEntryBytes == kStateEntriesBytes);

// The attached context.
struct Binding {
  kora_handle_type handle;
  kora_visualization_state_type* state;
  const kora_config_type* config;
  // Address of the handle, not the handle itself: it is read anew at each kora_state_logging call
  // and may be null by then.
  const env_handle_type* gov;
};
Binding s_bound = {};

// The handle is compared, not dereferenced. A handle other than the attached one yields null,
// which the callers treat as failure.
kora_visualization_state_type* state_of(kora_handle_type handle) {
  if (handle == nullptr || handle != s_bound.handle) return nullptr;
  return s_bound.state;
}

// Low byte first whatever the host order, and one byte at a time so that p needs no alignment.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void put_16(uint8_t* p, int32_t v) {
  const uint16_t u = static_cast<uint16_t>(static_cast<uint32_t>(v));
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// Twelve header bytes plus the payload, rounded up to a multiple of 4: 10 payload bytes give 25 &
// ~3 = 24.
uint32_t sub_packet_bytes(uint32_t n) { return (n + 15u) & ~3u; }

// Panel geometry of the configuration, or false when it is not usable.
struct Geometry {
  uint32_t T, R, G, B;
  Bool Et, Er;
};
bool geometry_of(const kora_config_type* c, Geometry* g) {
  if (c == nullptr) return false;
  const int32_t T = c->lcd.numTxLine, R = c->lcd.numRxLine, G = c->lcd.numBackgroundScanLine;
  // The product is formed in 64 bits so that large line counts cannot overflow and slip under the
  // pixel limit.
  if (T <= 0 || R <= 0 || G < 0 || G > KORA_MAX_SENSOR_LINES || static_cast<int64_t>(T) * R > KORA_MAX_PIXELS)
    return false;
  g->T = static_cast<uint32_t>(T);
  g->R = static_cast<uint32_t>(R);
  g->G = static_cast<uint32_t>(G);
  g->B = c->buttonDetection.NumofButton;
  // Reduced to 0 or 1 because the packet size multiplies by these flags.
  g->Et = c->selfcapProc.TxSelfCapProcEnabled != 0;
  g->Er = c->selfcapProc.RxSelfCapProcEnabled != 0;
  return true;
}

// Bytes from the entry pointer to the end of the packet.
uint32_t room_left(const kora_visualization_state_type* s) {
  // Needs both pointers set, so callers test the packet header pointer first. A used count past
  // the size gives 0 below, where a plain subtraction would wrap to a huge room.
  const uintptr_t used = static_cast<uintptr_t>(s->visualizationEntryHeaderPtr - s->visualizationSubpktHeaderPtr);
  return used >= s->visualizationSubpktSize ? 0u : static_cast<uint32_t>(s->visualizationSubpktSize - used);
}

}  // namespace

int kora_visualization_module_attach(kora_handle_type handle, kora_visualization_state_type* state,
                                     const kora_config_type* config, const env_handle_type* gov) {
  if (handle == nullptr || state == nullptr || config == nullptr || gov == nullptr) {
    TOUCH_LOG(3, "%s: null argument", "kora_visualization_module_attach");
    return -1;
  }
  // Wiping the state also clears the mask and the size flag, so both have to be set up again after
  // each attach. A further attach replaces the binding; state, config and gov are held by pointer
  // and must stay valid until detach.
  std::memset(state, 0, sizeof(*state));
  s_bound = Binding{handle, state, config, gov};
  return 0;
}

int kora_visualization_module_detach(kora_handle_type handle) {
  // A handle that is not the bound one changes nothing and still returns 0.
  if (handle != nullptr && handle == s_bound.handle) s_bound = Binding{};
  return 0;
}

int kora_visualization_module_get_packet_size(kora_handle_type handle) {
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr) return -1;
  Geometry g{};
  if (!geometry_of(s_bound.config, &g)) {
    TOUCH_LOG(3, "%s: panel geometry gives no packet", "kora_visualization_module_get_packet_size");
    return -1;
  }
  // S counts 16-bit samples, with the image taken at T + G rows. The first part of the size takes
  // the G rows off again, as they are sent for the baseline stage alone. T = 30, R = 20, G = 2,
  // both self-capacitance flags 1 and no buttons give S = 690 and 1472 + 1560 + 48 = 3080 bytes.
  const uint32_t S = (g.Er + g.G + g.T) * g.R + g.B * g.G + g.Et * g.T + 2u * g.B;
  const uint32_t size = ((173u + 2u * S - 2u * g.R * g.G) & ~3u) + ((181u + 2u * S) & ~3u) + kStateEntriesBytes;
  // Becomes the limit for room_left and is written into the packet header, so the buffer given to
  // preprocess must hold at least this many bytes.
  s->visualizationSubpktSize = size;
  s->visualizationHasGetPacketSize = 1;
  return static_cast<int>(size);
}

int kora_visualization_module_set_mask(kora_handle_type handle, unsigned mask) {
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr) return -1;
  // Stage ids are tested as bits: a stage passes when its id shares a bit with this mask.
  s->visualizationMask = mask;
  s->visualizationHasSetMask = 1;
  return 0;
}

int kora_visualization_module_preprocess(kora_handle_type handle, kora_input_output_data_type* io) {
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr) return -1;
  // Cleared before io is looked at, so a frame without buffers cannot write through the previous
  // frame's pointers.
  s->visualizationSubpktHeaderPtr = nullptr;
  s->visualizationEntryHeaderPtr = nullptr;
  s->visualizationDeltaFramePtr = nullptr;
  s->visualizationEntryCount = 0;
  if (io == nullptr) return 0;
  const kora_config_type* c = s_bound.config;
  Geometry g{};
  if (io->deltaFrame != nullptr && geometry_of(c, &g)) {
    s->visualizationDeltaFramePtr = io->deltaFrame;
    // The caller reads zeros if no delta image is set during this frame.
    std::memset(io->deltaFrame, 0, static_cast<size_t>(g.T) * g.R * sizeof(int16_t));
  }
  // Without a size request there is no limit to check writes against, so the packet is skipped and
  // stage calls return -1 for this frame.
  if (io->visualizationPacket != nullptr && s->visualizationHasGetPacketSize &&
      s->visualizationSubpktSize >= KORA_VISUALIZATION_PACKET_HEADER_BYTES) {
    uint8_t* p = static_cast<uint8_t*>(io->visualizationPacket);
    put_u32(p, KORA_VISUALIZATION_PACKET_ID);
    put_u32(p + 4, s->visualizationSubpktSize);
    s->visualizationSubpktHeaderPtr = p;
    s->visualizationEntryHeaderPtr = p + KORA_VISUALIZATION_PACKET_HEADER_BYTES;
  }
  return 0;
}

int kora_visualization_module_set_delta_frame(kora_handle_type handle, const int16_t* image) {
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr || image == nullptr) return -1;
  Geometry g{};
  // image must hold T x R samples. Without a delta buffer nothing is copied and the result is
  // still 0.
  if (s->visualizationDeltaFramePtr != nullptr && geometry_of(s_bound.config, &g))
    std::memcpy(s->visualizationDeltaFramePtr, image, static_cast<size_t>(g.T) * g.R * sizeof(int16_t));
  return 0;
}

// Returns where the next sub-packet begins and adds the same padded size to *total_bytes. A null
// argument returns output_entry unmoved and adds nothing. The output is not bounds-checked here,
// so the caller has to measure the room first.
uint8_t* populate_sub_packet(const void* payload, uint8_t* output_entry, uint32_t payload_bytes, uint32_t* total_bytes,
                             Bool shift, int sub_entry_id) {
  if (payload == nullptr || output_entry == nullptr || total_bytes == nullptr) return output_entry;
  const uint32_t size = sub_packet_bytes(payload_bytes);
  put_u32(output_entry, static_cast<uint32_t>(sub_entry_id));
  put_u32(output_entry + 4, size);
  // Holds the unpadded payload size plus 4, while the word before it holds the padded total: 10
  // payload bytes give 14 here and 24 there.
  put_u32(output_entry + 8, payload_bytes + 4u);
  uint8_t* data = output_entry + KORA_VISUALIZATION_SUB_PACKET_HEADER_BYTES;
  if (shift) {
    // Samples at twice the raw scale, written halved.
    const uint8_t* src = static_cast<const uint8_t*>(payload);
    // Reading through memcpy allows an unaligned payload. The shift rounds down, so 7 becomes 3
    // and -3 becomes -2; an odd last byte is not written.
    for (uint32_t i = 0; i + 1 < payload_bytes; i += 2) {
      int16_t v;
      std::memcpy(&v, src + i, sizeof(v));
      put_16(data + i, v >> 1);
    }
  } else {
    std::memcpy(data, payload, payload_bytes);
  }
  *total_bytes += size;
  return output_entry + size;
}

// Applies the mask, packet and count tests of the stage call, so a caller can ask before preparing
// data. It does not look at the room left, so the stage call can still return -1.
Bool kora_visualization_module_stage_wanted(kora_handle_type handle, kora_visualization_id_type stageID) {
  const kora_visualization_state_type* s = state_of(handle);
  return s != nullptr && (s->visualizationMask & stageID) != 0 && s->visualizationSubpktHeaderPtr != nullptr &&
                 s->visualizationEntryCount < KORA_VISUALIZATION_MAX_STAGES_PER_FRAME
             ? 1
             : 0;
}

// Returns 0 once the entry is written, -2 when the handle is not the attached one, 1 for a null
// image, and -1 when the stage is masked out, over the count or too large. The image is tested
// before the mask, so a null image gives 1 even for an unwanted stage.
int kora_visualization_module_set_visualization_stage(kora_handle_type handle, const int16_t* image,
                                                      const int16_t* txSelfCap, const int16_t* rxSelfCap,
                                                      const int16_t* button,
                                                      const signal_conditioning_output_type* sc_output,
                                                      kora_visualization_id_type stageID) {
  if (handle == nullptr) return -2;
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr) return -2;
  if (image == nullptr) return 1;
  if ((s->visualizationMask & stageID) == 0 || s->visualizationSubpktHeaderPtr == nullptr ||
      s->visualizationEntryCount >= KORA_VISUALIZATION_MAX_STAGES_PER_FRAME)
    return -1;
  Geometry g{};
  if (!geometry_of(s_bound.config, &g)) return -1;

  // The sub-packets of this stage, in their order.
  struct Sub {
    const void* data;
    uint32_t bytes;
    Bool shift;
    int type;
  };
  // Seven is the exact maximum: Rx, Tx, button, three from sc_output and the image. A further kind
  // needs a larger array.
  Sub subs[7];
  int nsub = 0;
  if (rxSelfCap != nullptr && g.Er) subs[nsub++] = {rxSelfCap, 2u * g.R, 0, KORA_VISUALIZATION_SUB_RX_SELF_CAP};
  if (txSelfCap != nullptr && g.Et) subs[nsub++] = {txSelfCap, 2u * g.T, 0, KORA_VISUALIZATION_SUB_TX_SELF_CAP};
  if (button != nullptr && g.B > 0) subs[nsub++] = {button, 2u * g.B, 0, KORA_VISUALIZATION_SUB_BUTTON};
  if (sc_output != nullptr && g.B > 0) {
    // The sc_output sizes are used as byte counts, unlike the line counts above, which are
    // doubled.
    if (sc_output->buttonBackgroundNoiseSize != 0 && sc_output->buttonBackgroundNoise != nullptr)
      subs[nsub++] = {sc_output->buttonBackgroundNoise, sc_output->buttonBackgroundNoiseSize, 0,
                      KORA_VISUALIZATION_SUB_BUTTON_BACKGROUND_NOISE};
    if (sc_output->buttonConcurrentSelfCapTxSize != 0 && sc_output->buttonConcurrentSelfCapTx != nullptr)
      subs[nsub++] = {sc_output->buttonConcurrentSelfCapTx, sc_output->buttonConcurrentSelfCapTxSize, 0,
                      KORA_VISUALIZATION_SUB_BUTTON_SELF_CAP_TX};
    if (sc_output->buttonConcurrentSelfCapRxSize != 0 && sc_output->buttonConcurrentSelfCapRx != nullptr)
      subs[nsub++] = {sc_output->buttonConcurrentSelfCapRx, sc_output->buttonConcurrentSelfCapRxSize, 0,
                      KORA_VISUALIZATION_SUB_BUTTON_SELF_CAP_RX};
  }
  const bool isBaseline = stageID == KORA_VISUALIZATION_ID_BASELINE;
  // For the baseline stage the image must hold G more rows than usual, and its samples go out
  // halved.
  const uint32_t imageRows = isBaseline ? g.T + g.G : g.T;
  subs[nsub++] = {image, 2u * imageRows * g.R, isBaseline ? Bool{1} : Bool{0}, KORA_VISUALIZATION_SUB_IMAGE};

  // The entry is measured in full before the first write, so a stage that does not fit leaves the
  // packet as it was. With T = 30 and R = 20 the image takes 1212 bytes, an Rx line adds 52 and
  // the entry header 8, giving 1272.
  uint32_t entryBytes = KORA_VISUALIZATION_ENTRY_HEADER_BYTES;
  for (int k = 0; k < nsub; ++k) entryBytes += sub_packet_bytes(subs[k].bytes);
  if (entryBytes > room_left(s)) {
    TOUCH_LOG(3, "%s: stage %u of %u bytes does not fit in %u bytes left",
              "kora_visualization_module_set_visualization_stage", static_cast<unsigned>(stageID), entryBytes,
              room_left(s));
    return -1;
  }

  uint8_t* entry = s->visualizationEntryHeaderPtr;
  uint8_t* p = entry + KORA_VISUALIZATION_ENTRY_HEADER_BYTES;
  uint32_t total = KORA_VISUALIZATION_ENTRY_HEADER_BYTES;
  for (int k = 0; k < nsub; ++k)
    p = populate_sub_packet(subs[k].data, p, subs[k].bytes, &total, subs[k].shift, subs[k].type);
  put_u32(entry, static_cast<uint32_t>(stageID));
  put_u32(entry + 4, total);
  // total was summed with the same rounding as entryBytes, so the pointer stays within the room
  // checked above.
  s->visualizationEntryHeaderPtr = entry + total;
  ++s->visualizationEntryCount;
  return 0;
}

int kora_visualization_module_postprocess(kora_handle_type handle) {
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr) return -1;
  if (s->visualizationSubpktHeaderPtr != nullptr) {
    const uint32_t left = room_left(s);
    // A filler needs its 8-byte header; a smaller rest stays unwritten.
    if (left >= KORA_VISUALIZATION_ENTRY_HEADER_BYTES) {
      // The filler's size covers its header and all the bytes left, so a reader stepping by entry
      // sizes lands on the packet's end. Its body is not written.
      put_u32(s->visualizationEntryHeaderPtr, KORA_VISUALIZATION_ENTRY_ID_FILLER);
      put_u32(s->visualizationEntryHeaderPtr + 4, left);
      s->visualizationEntryHeaderPtr += left;
    }
  }
  // The buffers belong to the caller only for this frame.
  s->visualizationSubpktHeaderPtr = nullptr;
  s->visualizationEntryHeaderPtr = nullptr;
  s->visualizationDeltaFramePtr = nullptr;
  return 0;
}

// The packet size already includes these bytes.
int kora_state_logging_get_entries_size(void) { return kStateEntriesBytes; }

int kora_state_logging(kora_handle_type handle) {
  if (handle == nullptr) return -2;
  kora_visualization_state_type* s = state_of(handle);
  if (s == nullptr) return -2;
  if (s->visualizationSubpktHeaderPtr == nullptr) return -1;
  // The three entries go in together or not at all. They ignore the mask and do not raise the
  // stage count.
  if (room_left(s) < static_cast<uint32_t>(kStateEntriesBytes)) {
    TOUCH_LOG(3, "%s: %u bytes left, the state entries need %d", "kora_state_logging", room_left(s),
              kStateEntriesBytes);
    return -1;
  }
  const env_gov_type* gov = s_bound.gov != nullptr ? *s_bound.gov : nullptr;
  kora_state_logging_entry_env_gov_type eg{};
  kora_state_logging_entry_noise_type ns{};
  // With a null gov the first two entries are still written, as zeros, so the packet layout stays
  // the same.
  if (gov != nullptr) {
    eg.timeLastFreqSearchTriggered = gov->timeLastFreqSearchTriggered;
    eg.timeLastFreqSearchOrDefaultOpPtAttempted = gov->timeLastFreqSearchOrDefaultOpPtAttempted;
    eg.envGovState = static_cast<int16_t>(gov->state);
    ns.refNoiseStrength = gov->refNoiseStrength;
    ns.curNoiseEstFromCnsl_bReliable = static_cast<int16_t>(gov->curLtNoiseEstFromCnsl.bReliable);
    ns.bRefNoiseStrengthReliable = static_cast<int16_t>(gov->bRefNoiseStrengthReliable);
    ns.curNoiseCat = static_cast<int16_t>(gov->curNoiseCat);
  }
  const kora_state_logging_entry_water_type wt{static_cast<int16_t>(tr.water_flag)};

  uint8_t* p = s->visualizationEntryHeaderPtr;
  put_u32(p, KORA_STATE_LOGGING_ENTRY_ID_ENV_GOV);
  put_u32(p + 4, kEnvGovEntryBytes);
  put_u32(p + 8, eg.timeLastFreqSearchTriggered);
  put_u32(p + 12, eg.timeLastFreqSearchOrDefaultOpPtAttempted);
  put_16(p + 16, eg.envGovState);
  // Steps by the padded size, two bytes past the last field written.
  p += kEnvGovEntryBytes;

  put_u32(p, KORA_STATE_LOGGING_ENTRY_ID_NOISE);
  put_u32(p + 4, kNoiseEntryBytes);
  put_16(p + 8, ns.refNoiseStrength);
  put_16(p + 10, ns.curNoiseEstFromCnsl_bReliable);
  put_16(p + 12, ns.bRefNoiseStrengthReliable);
  put_16(p + 14, ns.curNoiseCat);
  p += kNoiseEntryBytes;

  put_u32(p, KORA_STATE_LOGGING_ENTRY_ID_WATER);
  put_u32(p + 4, kWaterEntryBytes);
  put_16(p + 8, wt.water_flag);
  p += kWaterEntryBytes;

  s->visualizationEntryHeaderPtr = p;
  return 0;
}
