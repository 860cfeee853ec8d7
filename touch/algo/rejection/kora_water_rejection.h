// Water rejection, the last stage of the older finger-extraction module:
// while water is flagged (tr.water_flag) only finger-like blobs of the
// conditioned image survive, each cut to its pixels in a 7 x 7 window around
// its peak. Also the older one-pass blob search used by water detection.
//
// Geometry and per-blob records come from the legacy runtime record tr
// (tr.Row x tr.Col pixels, at most KORA_MAX_PIXELS).
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_legacy.h"
#include "kora_types.h"

// Water measure of every pixel; rewritten only on frames with water flagged.
extern int16_t water_map[KORA_MAX_PIXELS];

// Clears water_map. Call once per algorithm lifetime, before the first frame.
void kora_water_rejection_init(void);

// The stage: clears the legacy blob records, rejects water when flagged,
// publishes visualization stages 64 and 128, and copies the image (tr.Row x
// tr.Col samples) into sc_output->output_image. image is changed in place;
// scratch is not used. Always 0.
int16_t Panel_data_process_G(kora_handle_type handle, signal_conditioning_output_type* sc_output, int16_t* image,
                             int16_t* scratch, const kora_config_type* config);

// Fills water_map from the image; may set image pixels to 0.
void generate_water_map(int16_t* image, int16_t noise_threshold, int16_t pixel_thd, const kora_config_type* config);

// Rewrites the blob map bimg (labels 1..bcount) into the keep mask (1 on the
// kept blobs' pixels near their peaks, 0 elsewhere). A blob without a
// positive image value has no peak and is never kept.
void blob_based_water_rejection(const int16_t* iptr, const int16_t* wmap, uint8_t* bimg, int16_t bcount,
                                const kora_config_type* config);

// Per-blob peak, peak location, pixel count and fringe ratios into tr.
void calc_water_blob_properties(const int16_t* Image, const uint8_t* Blob_Image, const int16_t* wmap);

// One-pass labelling of the non-zero pixels of a tr.Row x tr.Col image. The
// caller passes Blob_Image and BlobTrackID (KORA_LEGACY_MAX_BLOBS entries)
// cleared. Out: provisional labels 1..n in Blob_Image, BlobTrackID[k] the
// merged id of label k + 1. Returns n (at most 40; the pixel that takes label
// 40 ends the search).
int16_t Blob_Search(const int16_t* Image, uint8_t* Blob_Image, uint8_t* BlobTrackID, uint8_t option);
