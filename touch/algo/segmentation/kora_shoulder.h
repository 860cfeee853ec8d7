// Lighter fingers that lean on a firm one's flank: close beside a firm
// finger a light one adds no summit of its own, only a shoulder, and the two
// are one blob at every level.
#pragma once
#include <cstdint>

#include "kora_centroid.h"
#include "kora_mlev.h"

// Appends to the map being filled (cc's current map) one element for each
// shoulder found on the flank of the finger elements from slot first on;
// returns the elements appended (0 when the map is full or nothing leans).
// image holds the samples (Q4) the blobs were labelled on, noise the frame's
// noise deviation (Q4) and floor the least peak a finger reports (Q4).
int32_t kora_shoulder_contacts(kora_centroid_conncomp* cc, const mlev_t* ml, const int32_t* image, int32_t first,
                               int32_t noise, int32_t floor);
