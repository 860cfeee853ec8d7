// Visualization packet: intermediate images of a frame (at most two stages,
// chosen by a host-set mask) with the frame's self-capacitance lines and key
// regions, followed by three small state records, in a caller-given buffer
// that the framework attaches to its log packets. Also the delta-frame copy
// into a caller buffer.
//
// Packet (little-endian, 4-byte aligned records):
//   header  u32 0xA600, u32 packet size
//   entries u32 id, u32 size (header included), payload
//   stage payload: sub-packets u32 type, u32 (n + 15) & ~3, u32 n + 4, n data bytes
//   filler  id 0xFFFFFFFF, size = bytes to the end of the packet
//
// The bookkeeping fields live in the pipeline context. The context's creator
// attaches them with kora_visualization_module_attach, together with its
// configuration copy and its governor handle; the module's operations take
// the context handle as everywhere in the algorithm and answer a handle that
// is not attached like a null handle.
#pragma once

#include <cstdint>

#include "env_gov.h"
#include "kora_config.h"
#include "kora_types.h"

enum kora_visualization_id_type : uint32_t {
  KORA_VISUALIZATION_ID_BASELINE = 1,
  KORA_VISUALIZATION_ID_AFTER_BASELINE = 2,
  KORA_VISUALIZATION_ID_AFTER_DISPLAY_NOISE_FILTER = 4,
  KORA_VISUALIZATION_ID_AFTER_CHARGER_NOISE_FILTER = 8,
  KORA_VISUALIZATION_ID_AFTER_PALM_REJECTION = 16,
  KORA_VISUALIZATION_ID_WATER_MAP_IMAGE = 32,
  KORA_VISUALIZATION_ID_AFTER_WATER_REJECTION_BLOB = 64,
  KORA_VISUALIZATION_ID_AFTER_WATER_REJECTION = 128,
  KORA_VISUALIZATION_ID_2D_DIFF_FOR_BASELINE = 256,
};

inline constexpr uint32_t KORA_VISUALIZATION_PACKET_ID = 0xA600;
inline constexpr uint32_t KORA_VISUALIZATION_PACKET_HEADER_BYTES = 8;
inline constexpr uint32_t KORA_VISUALIZATION_ENTRY_HEADER_BYTES = 8;
inline constexpr uint32_t KORA_VISUALIZATION_SUB_PACKET_HEADER_BYTES = 12;
inline constexpr uint32_t KORA_VISUALIZATION_MAX_STAGES_PER_FRAME = 2;
inline constexpr uint32_t KORA_STATE_LOGGING_ENTRY_ID_ENV_GOV = 0xFFFF0000u;
inline constexpr uint32_t KORA_STATE_LOGGING_ENTRY_ID_NOISE = 0xFFFF0001u;
inline constexpr uint32_t KORA_STATE_LOGGING_ENTRY_ID_WATER = 0xFFFF0002u;
inline constexpr uint32_t KORA_VISUALIZATION_ENTRY_ID_FILLER = 0xFFFFFFFFu;

// Sub-packet types of a stage, in the order they are written.
enum kora_visualization_sub_packet_type : int {
  KORA_VISUALIZATION_SUB_IMAGE = 1,
  KORA_VISUALIZATION_SUB_RX_SELF_CAP = 2,
  KORA_VISUALIZATION_SUB_TX_SELF_CAP = 3,
  KORA_VISUALIZATION_SUB_BUTTON = 5,
  KORA_VISUALIZATION_SUB_BUTTON_BACKGROUND_NOISE = 6,
  KORA_VISUALIZATION_SUB_BUTTON_SELF_CAP_RX = 7,
  KORA_VISUALIZATION_SUB_BUTTON_SELF_CAP_TX = 8,
};

// Payloads of the state entries (written byte by byte in this order; the
// trailing padding is not written).
struct kora_state_logging_entry_env_gov_type {
  uint32_t timeLastFreqSearchTriggered;
  uint32_t timeLastFreqSearchOrDefaultOpPtAttempted;
  int16_t envGovState;
};
struct kora_state_logging_entry_noise_type {
  uint16_t refNoiseStrength;
  int16_t curNoiseEstFromCnsl_bReliable;
  int16_t bRefNoiseStrengthReliable;
  int16_t curNoiseCat;
};
struct kora_state_logging_entry_water_type {
  int16_t water_flag;
};
static_assert(sizeof(kora_state_logging_entry_env_gov_type) == 12);
static_assert(sizeof(kora_state_logging_entry_noise_type) == 8);
static_assert(sizeof(kora_state_logging_entry_water_type) == 2);

// The context's visualization bookkeeping, fields in the context's order.
struct kora_visualization_state_type {
  uint32_t visualizationEntryCount;       // stage entries written this frame
  uint32_t visualizationSubpktSize;       // packet size in bytes
  uint32_t visualizationMask;             // stage mask
  uint8_t* visualizationSubpktHeaderPtr;  // this frame's packet, null when none is built
  uint8_t* visualizationEntryHeaderPtr;   // where the next entry goes
  int16_t* visualizationDeltaFramePtr;    // this frame's delta-frame buffer, or null
  Bool visualizationHasGetPacketSize;     // packets are built only once the size was asked for
  Bool visualizationHasSetMask;
};

// Stage names kept for the host tools; nothing in the library reads them.
inline constexpr int KORA_NUM_RAW_DATA_STAGES = 12;
extern const char* const STR_RAW_DATA_STAGES[KORA_NUM_RAW_DATA_STAGES];

// Binds a context: its bookkeeping (cleared here), its configuration copy and
// the place where it keeps its governor handle (read at each state logging).
// 0, or -1 for a null argument. One context is attached at a time; attaching
// another replaces it.
int kora_visualization_module_attach(kora_handle_type handle, kora_visualization_state_type* state,
                                     const kora_config_type* config, const env_handle_type* gov);
// Unbinds the context (nothing when it is not the attached one); 0.
int kora_visualization_module_detach(kora_handle_type handle);

// Packet size from the configuration's geometry; -1 for a null handle or a
// geometry that gives no valid size.
int kora_visualization_module_get_packet_size(kora_handle_type handle);
int kora_visualization_module_set_mask(kora_handle_type handle, unsigned mask);
// Opens this frame's packet (when io gives a buffer and the size was asked
// for) and takes io's delta-frame buffer (cleared). -1 for a null handle.
int kora_visualization_module_preprocess(kora_handle_type handle, kora_input_output_data_type* io);
// Copies numTxLine x numRxLine samples into the delta-frame buffer if any.
int kora_visualization_module_set_delta_frame(kora_handle_type handle, const int16_t* image);
// Appends one stage entry. -2 null handle; 1 no image (nothing written); -1
// stage not in the mask, no packet, two stages already written, or the entry
// does not fit in the room left; 0 written.
int kora_visualization_module_set_visualization_stage(kora_handle_type handle, const int16_t* image,
                                                      const int16_t* txSelfCap, const int16_t* rxSelfCap,
                                                      const int16_t* button,
                                                      const signal_conditioning_output_type* sc_output,
                                                      kora_visualization_id_type stageID);
// Whether a stage entry with an image would be considered this frame: the
// stage is in the mask, a packet is open and fewer than two stages are
// written. Work done only to feed a stage can be skipped when it is not.
Bool kora_visualization_module_stage_wanted(kora_handle_type handle, kora_visualization_id_type stageID);
// Writes one sub-packet of payload_bytes at output_entry (samples halved when
// shift is set), adds its size to *total_bytes and returns the position after
// it.
uint8_t* populate_sub_packet(const void* payload, uint8_t* output_entry, uint32_t payload_bytes, uint32_t* total_bytes,
                             Bool shift, int sub_entry_id);
// Closes the packet: a filler entry over the rest when 8 or more bytes
// remain. The frame's buffers are released afterwards. -1 for a null handle.
int kora_visualization_module_postprocess(kora_handle_type handle);

// Bytes of the three state entries: 48.
int kora_state_logging_get_entries_size(void);
// Appends the governor, noise and water state entries. -2 null handle, -1 no
// packet or not enough room, 0 written.
int kora_state_logging(kora_handle_type handle);
