// Tables: engine-owned arrays of single-precision values for waveshaping and
// wavetable oscillation, bound to the table ports of the table units.
#ifndef SIVO_DATA_TABLES_H
#define SIVO_DATA_TABLES_H

#include <cstdint>

#include "core/context.h"
#include "units/unit_types.h"

// A thing of kind 3; the data block comes right after the header.
struct Table {
    Thing header;
    void *dataBlock;      /* numEntries floats; owned */
    uint32_t numEntries;  /* fixed at creation; never 0 */
};

extern "C" {

// Front: stores `count` values from `source` (room for `sourceBytes`), doubles
// when `isDouble` is non-zero, else 16-bit values divided by 32768.
// 0, or -63, -80, -84, -98, -62, -100.
int32_t SivoF_WriteTable(SivoContext *ctx, int32_t token, uint32_t startIndex, uint32_t count, const void *source,
                         uint32_t sourceBytes, int32_t isDouble);
// Back: binds `table` (null unbinds) to a table port, with the scale computed
// on the front; the port's previous table is given back. The table's
// reference passes to the port.
void SivoB_BindTable(SivoContext *ctx, TablePortState *port, Thing *table, float tableScale);

}  // extern "C"

// The lookup scale of a table of `numEntries` entries: position -1 maps to
// entry 0 and +1 to the last entry.
inline float TableScaleOf(uint32_t numEntries) {
    return static_cast<float>((static_cast<double>(numEntries) - 1.0) * 0.5 * 0.999999999999);
}

// Reads the table at position p in [-1, +1], interpolating linearly. An index
// at or past the last entry (position +1, a one-entry table, or a scale that
// rounded up) yields the last entry, and the entry after it is never read.
inline float TableRead(const float *entries, uint32_t lastIndex, float tableScale, float p) {
    const double scale = static_cast<double>(tableScale);
    const double x = scale * static_cast<double>(p) + scale;
    if (!(x < static_cast<double>(lastIndex))) {
        return entries[lastIndex];  // also a NaN position
    }
    if (!(x > 0.0)) {
        return entries[0];
    }
    const uint32_t j = static_cast<uint32_t>(x);
    const float w = static_cast<float>(x - static_cast<double>(j));
    return entries[j] + w * (entries[j + 1] - entries[j]);
}

#endif
