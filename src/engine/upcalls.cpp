// What the shared base and the device layer call in the layers above them,
// handed to them through the context (see SivoUpcalls).
#include "engine/upcalls.h"

#include "audio/audio.h"
#include "engine/batch.h"
#include "units/unit_types.h"

// A unit's circuit membership, its connections and what its type's
// termination frees; the record itself is the base's to release.
static int32_t ReleaseUnit(SivoContext *ctx, Thing *thing) {
    Unit *unit = reinterpret_cast<Unit *>(thing);
    int32_t result = SIVO_OK;
    if (unit->svu_IsCircuit) {
        SivoS_ClearCircuit(ctx, unit);
    }
    SivoF_DisconnectAllPorts(ctx, unit);
    if (unit->svu_Info != nullptr && unit->svu_Info->termFunction != nullptr) {
        result = unit->svu_Info->termFunction(ctx, unit);
    }
    return result;
}

static void StopUnit(SivoContext *ctx, Thing *thing) {
    SivoB_StopUnit(ctx, reinterpret_cast<Unit *>(thing));
}

void SivoS_RegisterUpcalls(SivoContext *ctx) {
    // The same functions every time: a later initialization stores nothing,
    // so a reader left from an earlier one never sees the field written.
    if (ctx->upcalls.runBatch != nullptr) {
        return;
    }
    ctx->upcalls.releaseUnit = ReleaseUnit;
    ctx->upcalls.stopUnit = StopUnit;
    ctx->upcalls.waitForBack = SVAudio_WaitForBack;
    ctx->upcalls.runBatch = SivoB_SynthesizeBatch;
}
