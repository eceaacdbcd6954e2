// Unit instances: creation with port defaults, timed start and stop through
// events, the back's run-list changes, flattening, self-requested stops,
// priorities, and the generic delete that serves every kind of thing.
#include <atomic>
#include <optional>

#include "core/bridge.h"
#include "core/events.h"
#include "units/unit_types.h"

// Prepares the storage of every part of every port of a new unit.
static void InitPortStorage(SivoContext *ctx, Unit *unit) {
    const UnitInfo *info = unit->svu_Info;
    for (uint32_t i = 0; i < (info->numPorts & 0xFFFFu); i++) {
        const PortInfo *d = &info->ports[i];
        for (int32_t part = 0; part < d->numParts; part++) {
            switch (d->kind) {
                case kKindInput: {
                    InputPart *input = SivoS_GetInput(unit, d, part);
                    DLL_InitNode(&input->node);
                    // An unconnected input reads its own values; a connection repoints `values`
                    // through SetInputValues.
                    input->values = input->ownValues;
                    // Each part starts with the descriptor's signal type, which
                    // Sivo_SetPortSignalType can later change per part.
                    input->signalType = d->signalType;
                    break;
                }
                case kKindOutput:
                    DLL_InitList(&SivoS_GetOutput(unit, d, part)->targets);
                    break;
                case kKindVariable:
                    SivoS_GetVariable(unit, d, part)->signalType = d->signalType;
                    break;
                case kKindQueue: {
                    QueuePortState *queue = SivoS_GetQueuePort(unit, d, part);
                    queue->signalType = d->signalType;
                    // A queue descriptor's default holds the channel count; adding 0.1 before
                    // truncation makes a stored 1.9999999 give 2 rather than 1.
                    queue->channelsPerFrame = static_cast<uint8_t>(d->defaultValue + 0.1f);
                    DLL_InitList(&queue->waiting);
                    break;
                }
                case kKindBusInput: {
                    BusInputPart *busInput = SivoF_GetBusInput(unit, d, part);
                    DLL_InitList(&busInput->writers);
                    for (float &value : busInput->accumulator) {
                        value = 0.0f;
                    }
                    break;
                }
                case kKindBusOutput: {
                    BusOutputPart *busOutput = SivoF_GetBusOutput(unit, d, part);
                    DLL_InitNode(&busOutput->node);
                    busOutput->bus = nullptr;
                    // An unconnected bus output adds into the context's write-only bucket, so
                    // `sink` has a target from the start.
                    busOutput->sink = ctx->writeOnlySignalBucket;
                    break;
                }
                default:
                    break;
            }
        }
    }
}

// Looks the type up by ID, reserves a record, fills its header and ports, runs the creation
// defaults and the init function, and only then publishes it. It returns the non-negative token,
// or a negative code with the record discarded.
int32_t Sivo_CreateUnit(SivoContext *ctx, uint32_t typeID, int32_t rate, int32_t parameter) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    if (ctx->front.svf_InitCount <= 0) {
        return SIVO_ERR_HOST_INIT;  // no types are registered before initialization
    }
    const UnitInfo *info = ctx->unitTypes;
    // The registered types form a singly linked list from ctx->unitTypes; the first one with a
    // matching ID is used.
    while (info != nullptr && info->typeID != typeID) {
        info = info->link;
    }
    if (info == nullptr) {
        return SIVO_ERR_NOT_FOUND;
    }
    // The type is checked before the rate, so an unknown type with a bad rate reports
    // SIVO_ERR_NOT_FOUND.
    if (rate != 0) {
        return SIVO_ERR_INVALID_RATE;
    }
    // The unit is prepared before it is published, so a unit that fails its
    // preparation was never seen by another call or by the back, and goes
    // straight back to the heap without touching the bridge.
    Thing *thing = nullptr;
    int32_t token = SivoF_ReserveThing(ctx, info->instanceSize & 0xFFFFu, kThingUnit, &thing);
    if (token < 0) {
        return token;
    }
    Unit *unit = reinterpret_cast<Unit *>(thing);
    unit->svu_Rate = 0;
    // Priority 1 is the middle of 0..2; it picks which of ctx->audioUnits a later start appends
    // to.
    unit->svu_Priority = 1;
    unit->svu_Info = info;
    unit->svu_Function = info->unitFunction;
    unit->svu_Group = info->groupFunction;
    // Port storage is prepared first so that the defaults and the init function find input
    // pointers, lists and signal types in place.
    InitPortStorage(ctx, unit);
    int32_t result = SivoS_SetUnitPortDefaults(ctx, unit, kApplyAtCreation);
    if (result >= 0 && info->initFunction != nullptr) {
        result = info->initFunction(ctx, unit, parameter);
    }
    if (result < 0) {
        SivoF_DiscardThing(ctx, &unit->header);
        return result;
    }
    SivoF_PublishThing(ctx, &unit->header);
    return token;
}

// Writes the defaults of each port whose DefaultMask bits meet `mask`. A circuit passes the call
// to each subunit in execution order and stops at the first failure, so earlier subunits stay
// changed.
int32_t SivoS_SetUnitPortDefaults(SivoContext *ctx, Unit *unit, int32_t mask) {
    if (unit->svu_IsCircuit) {
        Circuit *circuit = reinterpret_cast<Circuit *>(unit);
        for (DLL_Node *n = circuit->svu_Subunits.next; n != &circuit->svu_Subunits; n = n->next) {
            int32_t result = SivoS_SetUnitPortDefaults(ctx, reinterpret_cast<Unit *>(n), mask);
            if (result < 0) {
                return result;
            }
        }
        return SIVO_OK;
    }
    const UnitInfo *info = unit->svu_Info;
    for (uint32_t i = 0; i < (info->numPorts & 0xFFFFu); i++) {
        const PortInfo *d = &info->ports[i];
        if ((d->defaultMask & mask) == 0) {
            continue;
        }
        // Queue, table and bus ports take no default here; a queue descriptor's default is its
        // channel count.
        if (d->kind != kKindInput && d->kind != kKindOutput && d->kind != kKindVariable) {
            continue;
        }
        float value = 0.0f;
        // Converted once with the descriptor's signal type, not a part's current one, then copied
        // to every part; with SIGNED a default of 1.5 becomes 1.0. A failure keeps ports already
        // written.
        int32_t result = SivoS_ConvertSignalToNative(ctx, d->signalType, unit->svu_Rate, d->defaultValue, &value);
        if (result < 0) {
            return result;
        }
        for (int32_t part = 0; part < d->numParts; part++) {
            if (d->kind == kKindInput) {
                // An input's default goes into ownValues, so a connected input keeps reading its
                // source.
                for (float &own : SivoS_GetInput(unit, d, part)->ownValues) {
                    own = value;
                }
            } else if (d->kind == kKindOutput) {
                for (float &out : SivoS_GetOutput(unit, d, part)->values) {
                    out = value;
                }
            } else {
                SivoS_GetVariable(unit, d, part)->value = value;
            }
        }
    }
    return SIVO_OK;
}

// Sivo_SetPriority may store the byte from the front at any time, so it is read as one atomic
// byte.
static uint8_t PriorityOf(Unit *unit) {
    return std::atomic_ref<uint8_t>(unit->svu_Priority).load(std::memory_order_relaxed);
}

int32_t SivoB_StartUnit(SivoContext *ctx, Unit *unit) {
    // A unit that joined a circuit (even after this start was sent) runs only
    // through its circuit; a running one is left as it is.
    if (!ClaimUnit(unit, kClaimRunList)) {
        return SIVO_OK;
    }
    // Start defaults are applied only once the claim is held. If they fail, the claim is dropped
    // so that the unit can be started again or join a circuit; the call still returns SIVO_OK.
    if (SivoS_SetUnitPortDefaults(ctx, unit, kApplyAtStart) >= 0) {
        // Appended at the tail of the list for the priority in force now; the list is chosen here,
        // at the start.
        DLL_InsertBefore(&ctx->audioUnits[PriorityOf(unit)], &unit->header.svt_Node);
        unit->svu_State = kUnitRunning;
        // The serial keeps the low 16 bits of the change count, so the 65537th change gives 1.
        ctx->runListChanges++;
        unit->svu_RunSerial = static_cast<uint16_t>(ctx->runListChanges);
    } else {
        ReleaseClaim(unit);
    }
    return SIVO_OK;
}

// Acts only on a unit that the run list holds. The claim is released last, after the node is off
// the list and the outputs are flattened, so the front cannot claim a node that is still linked.
int32_t SivoB_StopUnit(SivoContext *ctx, Unit *unit) {
    if (ClaimOf(unit) == kClaimRunList) {
        DLL_Remove(&unit->header.svt_Node);
        ctx->runListChanges++;
        unit->svu_State = kUnitStopped;
        SVLL_FlattenOutputs(unit);
        ReleaseClaim(unit);
    }
    return SIVO_OK;
}

// Holds every output at its last value: frames 0..kFramesPerBlock-2 take the final frame's value,
// so with frame 7 at 0.3 the whole block reads 0.3. A circuit does this for each subunit.
int32_t SVLL_FlattenOutputs(Unit *unit) {
    if (unit->svu_IsCircuit) {
        Circuit *circuit = reinterpret_cast<Circuit *>(unit);
        for (DLL_Node *n = circuit->svu_Subunits.next; n != &circuit->svu_Subunits; n = n->next) {
            SVLL_FlattenOutputs(reinterpret_cast<Unit *>(n));
        }
        return SIVO_OK;
    }
    const UnitInfo *info = unit->svu_Info;
    for (uint32_t i = 0; i < (info->numPorts & 0xFFFFu); i++) {
        const PortInfo *d = &info->ports[i];
        if (d->kind != kKindOutput) {
            continue;
        }
        for (int32_t part = 0; part < d->numParts; part++) {
            float *values = SivoS_GetOutput(unit, d, part)->values;
            for (int32_t f = 0; f < kFramesPerBlock - 1; f++) {
                values[f] = values[kFramesPerBlock - 1];
            }
        }
    }
    return SIVO_OK;
}

// Counts the stop requests of every context; a batch compares it with the
// count it saw at its last sweep and visits its running units only when the
// count moved (another context's request costs a sweep that finds nothing).
// A request made by a unit function is counted, on the batch's own thread,
// before that batch's sweep looks.
static std::atomic<uint32_t> gStopRequests{0};

Unit *SVLL_AutoStopUnit(Unit *unit) {
    // The stop is marked on the outermost circuit, since subunits run only through it; a unit with
    // no parent marks itself.
    while (ParentOf(unit) != nullptr) {
        unit = ParentOf(unit);
    }
    unit->svu_Flags |= kUnitStopRequested;
    gStopRequests.fetch_add(1, std::memory_order_relaxed);
    return unit;
}

// Reports any change of the global count since this context last looked. With 5 seen and a count
// of 7 it returns true and records 7; the next call returns false until another request comes.
bool SivoB_TakeStopRequests(SivoContext *ctx) {
    uint32_t count = gStopRequests.load(std::memory_order_relaxed);
    if (count == ctx->stopRequestsSeen) {
        return false;
    }
    ctx->stopRequestsSeen = count;
    return true;
}

// Start and stop share the front half: check the unit, queue a timed event.
static int32_t QueueRunEvent(SivoContext *ctx, int32_t tick, int32_t unitToken, int8_t kind) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    Thing *thing = nullptr;
    result = SivoF_ValidateThing(ctx, unitToken, kThingUnit, &thing);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    Unit *unit = reinterpret_cast<Unit *>(thing);
    // A stop is queued for any unit, inside a circuit or not; SivoB_StopUnit then ignores a unit
    // that the run list does not hold.
    if (kind == kEventStopUnit) {
        return SivoF_LeaveFront(ctx, SivoF_RequestUnitStop(ctx, tick, unit));
    }
    // Starting a subunit returns SIVO_OK without an event; a unit that joins a circuit after the
    // event is sent is caught by the claim in SivoB_StartUnit.
    if (ParentOf(unit) != nullptr) {
        return SivoF_LeaveFront(ctx, SIVO_OK);  // subunits run only through their circuit
    }
    EventNode *node = SivoF_AllocateEventNode(ctx);
    if (node == nullptr) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_NO_MEMORY);
    }
    return SivoF_LeaveFront(ctx, SivoF_SendEvent(ctx, node, kEventStartUnit, tick, thing));
}

int32_t Sivo_StartUnitAt(SivoContext *ctx, int32_t tick, int32_t unitToken) {
    return QueueRunEvent(ctx, tick, unitToken, kEventStartUnit);
}

int32_t Sivo_StartUnit(SivoContext *ctx, int32_t unitToken) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return Sivo_StartUnitAt(ctx, ctx->tickCount.load(std::memory_order_acquire), unitToken);
}

int32_t Sivo_StopUnitAt(SivoContext *ctx, int32_t tick, int32_t unitToken) {
    return QueueRunEvent(ctx, tick, unitToken, kEventStopUnit);
}

int32_t Sivo_StopUnit(SivoContext *ctx, int32_t unitToken) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return Sivo_StopUnitAt(ctx, ctx->tickCount.load(std::memory_order_acquire), unitToken);
}

// Shared checks of the priority calls; no lock is needed for the single byte.
static int32_t PriorityCall(SivoContext *ctx, int32_t unitToken, int32_t priority, bool set) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // When EnterFrontOptional leaves `locked` false, an UnlockedRead guard covers the lookup
    // instead.
    bool locked = false;
    int32_t result = SivoF_EnterFrontOptional(ctx, &locked);
    if (result < 0) {
        return result;
    }
    std::optional<UnlockedRead> guard;
    if (!locked) {
        guard.emplace(ctx);
    }
    Thing *thing = nullptr;
    result = SivoF_ValidateThing(ctx, unitToken, kThingUnit, &thing);
    if (result >= 0) {
        Unit *unit = reinterpret_cast<Unit *>(thing);
        if (!set) {
            result = PriorityOf(unit);
        } else if (static_cast<uint32_t>(priority) > 2u) {
            result = SIVO_ERR_INVALID_PRIORITY;
        } else {
            // A unit's list is chosen when it starts, so a new priority applies from its next
            // start.
            std::atomic_ref<uint8_t>(unit->svu_Priority).store(static_cast<uint8_t>(priority),
                                                               std::memory_order_relaxed);
        }
    }
    return SivoF_LeaveFrontOptional(ctx, locked, result);
}

int32_t Sivo_SetPriority(SivoContext *ctx, int32_t unitToken, int32_t priority) {
    return PriorityCall(ctx, unitToken, priority, true);
}

int32_t Sivo_GetPriority(SivoContext *ctx, int32_t unitToken) {
    return PriorityCall(ctx, unitToken, 0, false);
}

// Validates the token for any kind of thing, not only units, and hands it to SivoF_DeleteThing
// under the front lock.
int32_t Sivo_Delete(SivoContext *ctx, int32_t token) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    Thing *thing = nullptr;
    result = SivoF_ValidateToken(ctx, token, &thing);
    if (result >= 0) {
        result = SivoF_DeleteThing(ctx, thing);
    }
    return SivoF_LeaveFront(ctx, result);
}

// Takes no pin and does not enter the front itself; QueueRunEvent calls it after entering the
// front.
int32_t SivoF_RequestUnitStop(SivoContext *ctx, int32_t tick, Unit *unit) {
    EventNode *node = SivoF_AllocateEventNode(ctx);
    if (node == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    return SivoF_SendEvent(ctx, node, kEventStopUnit, tick, &unit->header);
}
