// Comparing a rendering on every code path: the scalar reference path runs
// each unit alone in run order; every other path this processor offers must
// give the very same output bits.
#ifndef SIVO_TESTS_SUPPORT_EVERY_PATH_H
#define SIVO_TESTS_SUPPORT_EVERY_PATH_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unitgens/vector.h"

// Renders with `render(path)` (the bits of the output frames) on the
// reference path and then on every other path, expecting the same bits;
// returns the reference rendering for checks of its own.
template <typename Render>
std::vector<uint32_t> ExpectEveryPathMatchesReference(Render render) {
    const std::vector<uint32_t> expected = render(kVectorReference);
    for (int32_t path = kVectorBaseline; path <= SivoS_BestVectorPath(); path++) {
        SCOPED_TRACE("path " + std::to_string(path));
        const std::vector<uint32_t> actual = render(path);
        EXPECT_EQ(actual.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < expected.size() && i < actual.size(); i++) {
            differing += actual[i] != expected[i];
        }
        EXPECT_EQ(differing, 0u) << "output frames differ";
    }
    return expected;
}

// How many of the frames are not zero (either sign).
inline size_t SoundingFrames(const std::vector<uint32_t> &bits) {
    size_t sounding = 0;
    for (uint32_t b : bits) {
        sounding += (b & 0x7FFFFFFFu) != 0;
    }
    return sounding;
}

#endif
