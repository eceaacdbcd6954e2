// Circuits: a group of existing units that runs as one, its subunits in the
// order the client gave. The circuit holds a reference on every subunit and
// releases them when it is freed.
#include "core/bridge.h"
#include "units/unit_types.h"

#include <vector>

UnitInfo CircuitUnitInfo = {
    .link = nullptr,
    .typeID = 0,
    .instanceSize = sizeof(Circuit),
    .numPorts = 0,
    .ports = nullptr,
    .initFunction = nullptr,
    .termFunction = nullptr,
    .unitFunction = Sivo_CircuitFunction,
    .groupFunction = nullptr,
    .ordinal = 0,
    .sharing = kSharesNothing,
    .groupTakesOutputs = 0,
};

void Sivo_CircuitFunction(SivoContext *ctx, Unit *circuit) {
    DLL_Node *head = &reinterpret_cast<Circuit *>(circuit)->svu_Subunits;
    DLL_Node *node = head->next;
    while (node != head) {
        DLL_Node *next = node->next;
        Unit *subunit = reinterpret_cast<Unit *>(node);
        subunit->svu_Function(ctx, subunit);
        node = next;
    }
}

void SivoS_ClearCircuit(SivoContext *ctx, Unit *circuit) {
    DLL_Node *head = &reinterpret_cast<Circuit *>(circuit)->svu_Subunits;
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(head)) != nullptr) {
        Unit *subunit = reinterpret_cast<Unit *>(node);
        SetParent(subunit, nullptr);
        ReleaseClaim(subunit);
        SivoF_DecrementReference(ctx, &subunit->header);
    }
}

// Checks every token in array order and finds the depth the new circuit will
// have; nothing is changed on failure. Members are compared as records, since
// two different token values may never name the same unit but a check on
// values alone would depend on that.
static int32_t CheckMembers(SivoContext *ctx, const int32_t *unitTokens, int32_t count, Thing **members,
                            int32_t *depth) {
    *depth = 1;
    for (int32_t i = 0; i < count; i++) {
        Thing *thing = nullptr;
        int32_t result = SivoF_ValidateThing(ctx, unitTokens[i], kThingUnit, &thing);
        if (result < 0) {
            return result;
        }
        Unit *unit = reinterpret_cast<Unit *>(thing);
        uint8_t claim = ClaimOf(unit);
        if (claim == kClaimRunList) {
            return SIVO_ERR_UNIT_STARTED;
        }
        if (claim == kClaimCircuit) {
            return SIVO_ERR_UNIT_IN_CIRCUIT;
        }
        if (unit->svu_IsCircuit) {
            int32_t memberDepth = reinterpret_cast<Circuit *>(unit)->svu_Depth;
            if (memberDepth + 1 > *depth) {
                *depth = memberDepth + 1;
            }
        }
        members[i] = thing;
    }
    for (int32_t i = 0; i < count; i++) {
        for (int32_t j = i + 1; j < count; j++) {
            if (members[i] == members[j]) {
                return SIVO_ERR_UNIT_TWICE;
            }
        }
    }
    return *depth > kMaxCircuitDepth ? SIVO_ERR_OUT_OF_RANGE : SIVO_OK;
}

// Claims every member for the circuit. A start the back executes meanwhile
// may take a member first: the claims made so far are then given up and the
// circuit is refused as if the check had seen the unit running.
static int32_t ClaimMembers(Thing **members, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (!ClaimUnit(reinterpret_cast<Unit *>(members[i]), kClaimCircuit)) {
            for (int32_t j = 0; j < i; j++) {
                ReleaseClaim(reinterpret_cast<Unit *>(members[j]));
            }
            return SIVO_ERR_UNIT_STARTED;
        }
    }
    return SIVO_OK;
}

int32_t Sivo_CreateCircuit(SivoContext *ctx, const int32_t *unitTokens, int32_t count, int32_t flags) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    if (count == 0) {
        return SIVO_ERR_EMPTY_CIRCUIT;
    }
    if (flags != 0) {
        return SIVO_ERR_INVALID_FLAG;
    }
    if (count < 0 || count > kMaxThings || unitTokens == nullptr) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    std::vector<Thing *> members(static_cast<size_t>(count));
    int32_t depth = 0;
    result = CheckMembers(ctx, unitTokens, count, members.data(), &depth);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    result = ClaimMembers(members.data(), count);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    int32_t token = SivoF_CreateThing(ctx, sizeof(Circuit), kThingUnit);
    if (token < 0) {
        for (int32_t i = 0; i < count; i++) {
            ReleaseClaim(reinterpret_cast<Unit *>(members[i]));
        }
        return SivoF_LeaveFront(ctx, token);
    }
    Circuit *circuit = reinterpret_cast<Circuit *>(SivoF_ThingInSlot(ctx, token & 0xFFF));
    circuit->unit.svu_IsCircuit = 1;
    circuit->unit.svu_Rate = 0;
    circuit->unit.svu_Priority = 1;
    circuit->unit.svu_Info = &CircuitUnitInfo;
    circuit->unit.svu_Function = CircuitUnitInfo.unitFunction;
    circuit->unit.svu_Group = nullptr;
    circuit->svu_Depth = depth;
    DLL_InitList(&circuit->svu_Subunits);
    for (int32_t i = 0; i < count; i++) {
        Unit *unit = reinterpret_cast<Unit *>(members[i]);
        DLL_InsertBefore(&circuit->svu_Subunits, &unit->header.svt_Node);
        SetParent(unit, &circuit->unit);
        SivoF_AddReference(&unit->header);
    }
    return SivoF_LeaveFront(ctx, token);
}
