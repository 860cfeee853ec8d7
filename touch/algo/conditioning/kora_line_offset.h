// Removal of a whole panel line's offset: a charger couples counts into
// single sense lines, ragged along the line and often more than the display
// filter's bounds let into a line's median. Such a line stands apart from the
// lines beside it along its whole length, which a touch, a palm, a slope over
// the panel or a drift of the whole panel does not.
#pragma once

#include <cstdint>

// A line is looked at when its mean lies at least this far from the means of
// the lines it is measured against: most frames pay for no median.
inline constexpr int16_t KORA_LINE_OFFSET_GATE = 20;
// A line offset below this stays: it reaches no segmentation level alone.
inline constexpr int16_t KORA_LINE_OFFSET_MIN = 15;

// For each row (direction 0 or 1), then each column (direction 0 or 2) of the
// rows x cols image, in place. A line is measured against its two neighbours,
// a line at the panel's edge against the two lines inside it, and each line
// of a pair side by side against the lines beyond the pair. When the line
// stands apart from both the same way, its offset is the lower median, over
// its samples, of how far each lies beyond the nearer of the two samples
// beside it (0 where it lies between them); an offset of KORA_LINE_OFFSET_MIN
// or more that four in five of its samples reach half of is subtracted
// (saturating). A touch covers too few samples of a line to move that median.
// Images of fewer than 2 or more than 255 lines a side and other directions
// are left alone. Returns the number of lines changed.
int remove_line_offsets(int16_t* image, uint16_t rows, uint16_t cols, uint8_t direction);
