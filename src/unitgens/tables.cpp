// Table units: TableLookup, a waveshaper that maps its input in [-1, +1]
// through the bound table, and WaveOscillator, which runs a phase through
// [-1, +1) and reads the table there. Both interpolate linearly between
// neighbouring entries and fetch the table and its scale once per call; a
// unit without a table writes nothing.
#include <cstddef>

#include "data/tables.h"
#include "unitgens/loaders.h"
#include "unitgens/phase.h"
#include "units/port_ids.h"

namespace {

// Unit comes first, so the Unit pointer handed to TableLookup can be cast to this record; the port
// rows locate the other fields by their offsets.
struct TableLookupUnit {
    Unit unit;
    InputPart input;
    TablePortState table;
    InputPart amplitude;
    OutputPart output;
};

// The phase is a variable part, so it persists between blocks and stays in the signed range [-1,
// 1).
struct WaveOscillatorUnit {
    Unit unit;
    InputPart frequency;
    TablePortState table;
    InputPart amplitude;
    VariablePart phase;
    OutputPart output;
};

// ---- Port tables and descriptors ----

const PortInfo kTableLookupPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(TableLookupUnit, input)),
    PortRow(kPortTable, kKindTable, SIVO_SIGNAL_RAW, offsetof(TableLookupUnit, table)),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(TableLookupUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(TableLookupUnit, output)),
};

// Frequency defaults to 440 and amplitude to kDefaultAmplitude, both set when the unit is created;
// the table port has no default, so a new oscillator has no table bound.
const PortInfo kWaveOscillatorPorts[] = {
    PortRow(kPortFrequency, kKindInput, SIVO_SIGNAL_FREQUENCY, offsetof(WaveOscillatorUnit, frequency), 1, 440.0f,
            kApplyAtCreation),
    PortRow(kPortTable, kKindTable, SIVO_SIGNAL_RAW, offsetof(WaveOscillatorUnit, table)),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(WaveOscillatorUnit, amplitude), 1,
            kDefaultAmplitude, kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(WaveOscillatorUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(WaveOscillatorUnit, output)),
};

void TableLookup(SivoContext *ctx, Unit *unit);
void WaveOscillator_Gen(SivoContext *ctx, Unit *unit);

// Each record ties the unit type to its record size, port rows and per-block function; the loaders
// below hand out these records.
UnitInfo sTableLookupInfo = MakeUnitInfo(kTypeTableLookup, sizeof(TableLookupUnit), kTableLookupPorts, TableLookup);
UnitInfo sWaveOscillatorInfo =
    MakeUnitInfo(kTypeWaveOscillator, sizeof(WaveOscillatorUnit), kWaveOscillatorPorts, WaveOscillator_Gen);

// ---- Unit functions ----

void TableLookup(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    TableLookupUnit *lookup = reinterpret_cast<TableLookupUnit *>(unit);
    // The bound table is fetched once per block, so a table bound mid-block takes effect on the
    // next block.
    const Table *table = reinterpret_cast<const Table *>(lookup->table.boundTable);
    if (table == nullptr) {
        // With no table bound, the output keeps whatever values it already held.
        return;
    }
    const float *entries = static_cast<const float *>(table->dataBlock);
    // Highest index TableRead may use, e.g. 1023 for a 1024-entry table.
    const uint32_t lastIndex = table->numEntries - 1;
    const float scale = lookup->table.tableScale;
    const float *input = InputValues(lookup->input);
    const float *amplitude = InputValues(lookup->amplitude);
    float *output = lookup->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float p = input[i];
        // Clamping keeps the read inside the table; a NaN fails both tests and reaches TableRead
        // unchanged.
        if (p < -1.0f) {
            p = -1.0f;
        } else if (p > 1.0f) {
            p = 1.0f;
        }
        output[i] = TableRead(entries, lastIndex, scale, p) * amplitude[i];
    }
}

// The phase moves before each read, so a fresh unit first reads at one step.
void WaveOscillator_Gen(SivoContext *ctx, Unit *unit) {
    WaveOscillatorUnit *osc = reinterpret_cast<WaveOscillatorUnit *>(unit);
    const Table *table = reinterpret_cast<const Table *>(osc->table.boundTable);
    if (table == nullptr) {
        return;
    }
    const float *entries = static_cast<const float *>(table->dataBlock);
    const uint32_t lastIndex = table->numEntries - 1;
    const float scale = osc->table.tableScale;
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    // The phase lives in a local for the block and is stored back at the end, so the next block
    // continues the same waveform.
    float phase = osc->phase.value;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // Each frame has its own step, frequency times the context's phase scale, so frequency can
        // change within a block.
        float step = ClampPhaseIncrement(frequency[i] * ctx->phaseScale);
        bool wrapped;
        // The phase is stepped before the read and then wrapped, e.g. 0.9 + 0.2 = 1.1 becomes
        // -0.9.
        phase = WrapPhase(phase + step, wrapped);
        output[i] = TableRead(entries, lastIndex, scale, phase) * amplitude[i];
    }
    osc->phase.value = phase;
}

}  // namespace

// Each loader returns its static info record.
UnitInfo *SVU_LoadTableLookup(void) { return &sTableLookupInfo; }
UnitInfo *SVU_LoadWaveOscillator(void) { return &sWaveOscillatorInfo; }
