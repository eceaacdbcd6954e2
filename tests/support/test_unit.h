// A test-only unit type that makes the batch observable: every call records
// which unit ran, in which block, and which device block pointers it saw, and
// it can ask to be stopped on a chosen call. It is linked in front of a
// context's registered types, so Sivo_CreateUnit finds it like any other.
#ifndef SIVO_TESTS_SUPPORT_TEST_UNIT_H
#define SIVO_TESTS_SUPPORT_TEST_UNIT_H

#include <cstdint>
#include <vector>

#include "units/unit_types.h"

constexpr uint32_t kTypeRecorder = 0x7E570001;

struct RecorderCall {
    int32_t token;       /* the unit's token */
    int32_t frameCount;  /* the context's frame count at the call */
    const float *inputFrame;
    float *outputFrame;
};

struct RecorderUnit {
    Unit unit;
    InputPart input;
    OutputPart output;
    int32_t calls;          /* blocks computed so far */
    int32_t stopAtCall;     /* asks for its stop on this call (1-based); 0 never */
};

// The calls of every recorder, in order. Reserve room before rendering so the
// audio path itself never allocates.
std::vector<RecorderCall> &RecorderLog();

// Makes the recorder type creatable in `ctx`.
void InstallRecorderType(SivoContext *ctx);

RecorderUnit *RecorderOf(SivoContext *ctx, int32_t token);

// Makes a type that the engine does not register creatable in `ctx`, through
// a copy of its descriptor linked in front of the context's types.
void InstallUnitType(SivoContext *ctx, const UnitInfo *info);

// The record of a live unit or circuit, for tests that look inside.
Unit *UnitOf(SivoContext *ctx, int32_t token);

#endif
