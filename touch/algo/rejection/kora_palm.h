// Palm rejection of the older finger-extraction module: a connected-component
// search over the conditioned image, per-blob size features, a debounced palm
// event state machine that blanks the image while a palm rests on the panel,
// and the pixel counters that signal conditioning uses.
//
// Geometry comes from the legacy runtime record (tr.Row rows of tr.Col
// samples, at most KORA_MAX_PIXELS); the state lives in tr.palm_state and in
// this module's statics.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_legacy.h"

// Blobs a search reports; the pixels of further blobs are cleared.
inline constexpr unsigned KORA_PALM_MAX_BLOBS = KORA_LEGACY_MAX_BLOBS;
inline constexpr int KORA_PALM_NUM_MAPS = 4;

// Clears the module's statics (stamp, possible-palm maps and their index) and
// returns tr.palm_state to NO_EVENT. Call once per algorithm lifetime, before
// the first frame.
void kora_palm_module_init(void);

// One frame: blob search, features, palm decision, possible-palm maps and
// the event state machine. Returns 1 to keep the frame, 0 to drop it; may
// zero the whole tr.Row x tr.Col image. A geometry that does not fit the
// tables keeps the frame untouched (logged).
Bool palm_rejection(int16_t* image, int16_t noise_threshold, const kora_config_type* config);

// tr.palm_state = NO_EVENT; the stamp and the maps stay.
void kora_palm_rejection_reset(void);

// Two-pass connected-component labelling of row x col pixels. A pixel is on
// when its value is above floor or below bottom. Option 1 uses 8-connectivity,
// any other value 4-connectivity. Out: blob_map (labels 1..40, 0 elsewhere;
// pixels of blobs beyond 40 are 0), blob_id[k] = k + 1 for each blob,
// blob_pc[k] = pixel count of blob k + 1 (both arrays KORA_PALM_MAX_BLOBS
// entries). Returns the number of blobs, 0 to 40. Blobs are numbered in the
// order of their first pixel in row-major order. A geometry above
// KORA_MAX_PIXELS returns 0 with blob_map untouched (logged).
unsigned blob_search(const int16_t* image, uint8_t* blob_map, uint8_t* blob_id, uint16_t* blob_pc, uint16_t row,
                     uint16_t col, int16_t floor, int16_t bottom, uint8_t option);

// Fills holes inside blobs of a tr.Row x tr.Col label map, rows then columns.
void fill_donut_hole(uint8_t* blob_map);

// Rotating maps of large-blob pixels (three) and their intersection (fourth).
void fillUpPossiblePalmMap(Bool maps[KORA_PALM_NUM_MAPS][KORA_MAX_PIXELS], uint8_t* index, const uint16_t* blobPixels,
                           const uint8_t* blobMap, uint8_t numBlobs, uint16_t maxRow, uint16_t maxCol);

// Number of the n samples strictly above (below) thd.
uint16_t PixelCountAboveThd(const int16_t* array, uint16_t n, int16_t thd);
uint16_t PixelCountBelowThd(const int16_t* array, uint16_t n, int16_t thd);
