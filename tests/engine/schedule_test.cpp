// The schedule: on the paths that compute several voices at once, a block
// runs the units in an order that brings independent like units together.
// Every patch here is rendered on the scalar reference path, which runs the
// run order as it stands, and on every other path; the output frames must
// agree bit for bit. The patches are built so that a reordering that broke
// the rule (a reader moved past the unit it reads, sums into one output or
// draws from the one random generator taken in another order, a unit moved
// past a bus) would change bits. Where the best path groups voices, the
// schedule itself is checked to bring like units together where it may.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "engine/schedule.h"
#include "support/engine_fixture.h"
#include "support/every_path.h"
#include "support/no_jack_server.h"
#include "unitgens/vector.h"
#include "units/unit_types.h"

namespace {

constexpr int32_t kTicks = 12;

struct Patch {
    TestEngine &engine;
    std::vector<int32_t> kept; /* units a case's change works on */
    std::vector<uint32_t> heard; /* what a case's change rendered */

    void Play(int32_t ticks) {
        for (float f : engine.Render(ticks)) {
            heard.push_back(FloatBits(f));
        }
    }

    int32_t Sine(double hz, double amplitude) {
        int32_t osc = engine.Create(kTypeSineOscillator);
        engine.Set(osc, kPortFrequency, hz);
        engine.Set(osc, kPortAmplitude, amplitude);
        return osc;
    }
    // A unit whose output is a + b, here a constant when nothing is connected.
    int32_t Constant(double value) {
        int32_t add = engine.Create(kTypeAdd);
        engine.Set(add, kPortOperandA, value);
        engine.Set(add, kPortOperandB, 0.0);
        return add;
    }
    int32_t Out(int32_t source, int32_t channel = 0) {
        int32_t out = engine.Create(kTypeChannelOut, channel);
        engine.Connect(source, kPortOutput, out, kPortInput);
        return out;
    }
    // A bus writer adding `source` into `bus` (a BusRead), not started.
    int32_t Writer(int32_t source, int32_t bus) {
        int32_t writer = engine.Create(kTypeBusWrite);
        engine.Connect(source, kPortOutput, writer, kPortInput);
        engine.Connect(writer, kPortBusOutput, bus, kPortBusInput);
        return writer;
    }
    // A two-point envelope of `seconds` repeating on a new EnvelopeLinear.
    int32_t Envelope(double seconds) {
        const double frames[] = {seconds / 2, 1.0, seconds / 2, 0.0};
        int32_t data = Sivo_CreateEnvelope(engine.ctx(), 2);
        EXPECT_GT(data, 0);
        EXPECT_EQ(Sivo_WriteEnvelope(engine.ctx(), data, 0, frames, 2), 0);
        int32_t envelope = engine.Create(kTypeEnvelopeLinear);
        EXPECT_EQ(Sivo_QueueData(engine.ctx(), envelope, kPortQueue, data, 0, 2, QUEUE_REPEAT), 0);
        return envelope;
    }
    int32_t Circuit(const std::vector<int32_t> &members) {
        int32_t circuit = Sivo_CreateCircuit(engine.ctx(), members.data(), static_cast<int32_t>(members.size()), 0);
        EXPECT_GT(circuit, 0);
        return circuit;
    }
    // Voice n of a subtractive patch: saw -> low-pass -> times an envelope -> out.
    struct Voice {
        int32_t saw, envelope, filter, product, out;
    };
    Voice Subtractive(int32_t n) {
        Voice v;
        v.saw = engine.Create(kTypeSawtoothOscillatorBL);
        engine.Set(v.saw, kPortFrequency, 100.0 + 83.0 * n);
        engine.Set(v.saw, kPortAmplitude, 0.05);
        v.envelope = Envelope(0.01 + 0.003 * n);
        v.filter = engine.Create(kTypeFilterLowPass);
        engine.Set(v.filter, kPortFrequency, 500.0 + 311.0 * n);
        engine.Set(v.filter, kPortQ, 2.0);
        engine.Connect(v.saw, kPortOutput, v.filter, kPortInput);
        v.product = engine.Create(kTypeMultiply);
        engine.Connect(v.filter, kPortOutput, v.product, kPortOperandA);
        engine.Connect(v.envelope, kPortOutput, v.product, kPortOperandB);
        v.out = Out(v.product);
        return v;
    }
};

struct Case {
    const char *name;
    std::function<void(Patch &)> build;
    // Applied between two renders, once the schedule has been taken and used.
    std::function<void(Patch &)> change = nullptr;
};

const Case kCases[] = {
    {"subtractive voices started unit by unit",
     [](Patch &p) {
         for (int32_t n = 0; n < 19; n++) {
             Patch::Voice v = p.Subtractive(n);
             for (int32_t unit : {v.saw, v.envelope, v.filter, v.product, v.out}) {
                 p.engine.Start(unit);
             }
         }
     }},
    {"every source first, then every output",
     [](Patch &p) {
         std::vector<int32_t> outs;
         for (int32_t n = 0; n < 13; n++) {
             int32_t osc = p.Sine(200.0 + 37.0 * n, 0.03);
             p.engine.Start(osc);
             outs.push_back(p.Out(osc, n % 2));
         }
         for (int32_t out : outs) {
             p.engine.Start(out);
         }
     }},
    {"each source's frequency read from the source started before it",
     [](Patch &p) {
         std::vector<int32_t> outs;
         int32_t previous = 0;
         for (int32_t n = 0; n < 12; n++) {
             int32_t osc = p.Sine(n == 0 ? 300.0 : 0.0, n == 0 ? 900.0 : 0.02);
             if (previous > 0) {
                 p.engine.Connect(previous, kPortOutput, osc, kPortFrequency);
             }
             p.engine.Start(osc);
             outs.push_back(p.Out(osc));
             previous = osc;
         }
         for (int32_t out : outs) {
             p.engine.Start(out);
         }
     }},
    {"each source's amplitude read from the source started after it (last block's values)",
     [](Patch &p) {
         std::vector<int32_t> oscs;
         for (int32_t n = 0; n < 12; n++) {
             oscs.push_back(p.Sine(150.0 + 29.0 * n, 0.5));
         }
         for (int32_t n = 0; n + 1 < 12; n++) {
             p.engine.Connect(oscs[n + 1], kPortOutput, oscs[n], kPortAmplitude);
         }
         for (int32_t osc : oscs) {
             p.engine.Start(osc);
             p.engine.Start(p.Out(osc));
         }
     }},
    // Bringing the sines together would run the later sine before the
    // product that reads its last block.
    {"a product reads the last block of a sine started after it, between two sines",
     [](Patch &p) {
         for (int32_t n = 0; n < 6; n++) {
             int32_t first = p.Sine(100.0 + 30.0 * n, 0.2);
             p.engine.Start(first);
             int32_t product = p.engine.Create(kTypeMultiply);
             p.engine.Set(product, kPortOperandB, 0.5);
             p.engine.Start(product);
             int32_t later = p.Sine(700.0 + 30.0 * n, 0.9);
             p.engine.Connect(later, kPortOutput, product, kPortOperandA);
             p.engine.Start(later);
             p.engine.Start(p.Out(first));
             p.engine.Start(p.Out(product, 1));
         }
     }},
    {"a unit started between a source and its filter reads the filter's last block",
     [](Patch &p) {
         for (int32_t n = 0; n < 10; n++) {
             int32_t saw = p.engine.Create(kTypeSawtoothOscillatorBL);
             p.engine.Set(saw, kPortFrequency, 220.0 + 50.0 * n);
             p.engine.Set(saw, kPortAmplitude, 0.3);
             int32_t filter = p.engine.Create(kTypeFilterLowPass);
             p.engine.Set(filter, kPortFrequency, 900.0 + 100.0 * n);
             p.engine.Connect(saw, kPortOutput, filter, kPortInput);
             int32_t product = p.engine.Create(kTypeMultiply);
             p.engine.Connect(filter, kPortOutput, product, kPortOperandA);
             p.engine.Connect(saw, kPortOutput, product, kPortOperandB);
             p.engine.Start(saw);
             p.engine.Start(product);
             p.engine.Start(filter);
             p.engine.Start(p.Out(product));
         }
     }},
    // 1e8 - 1e8 + 1 is 1, but 1e8 + 1 - 1e8 is 0 in single precision: the
    // sums into channel 0 must keep their order. The sources are of two
    // types, so bringing like sources together tempts moving the outputs.
    {"outputs summing into one channel in a known order",
     [](Patch &p) {
         const double kValues[] = {1.0e8, -1.0e8, 1.0, 3.0e8, -3.0e8, 5.0, 2.0e8, -2.0e8, 0.25};
         std::vector<int32_t> outs;
         for (int32_t n = 0; n < 9; n++) {
             int32_t source = n % 3 == 1 ? p.engine.Create(kTypeMultiply) : p.Constant(kValues[n]);
             if (n % 3 == 1) {
                 p.engine.Set(source, kPortOperandA, kValues[n]);
                 p.engine.Set(source, kPortOperandB, 1.0);
             }
             p.engine.Start(source);
             outs.push_back(p.Out(source));
         }
         for (int32_t out : outs) {
             p.engine.Start(out);
         }
     }},
    // The writers' sources alternate between two types, so bringing like
    // sources together makes the writers ready out of their order: 1e8 + 1
    // - 1e8 + 0.5 is 0.5, but 1e8 - 1e8 + 1 + 0.5 is 1.5.
    {"bus writers summing into one bus in a known order, between like voices",
     [](Patch &p) {
         int32_t bus = p.engine.Create(kTypeBusRead);
         const double kValues[] = {1.0e8, 1.0, -1.0e8, 0.5, 3.0e8, 2.0, -3.0e8, 0.25};
         for (int32_t n = 0; n < 8; n++) {
             int32_t osc = p.Sine(300.0 + 10.0 * n, 0.1);
             p.engine.Start(osc);
             int32_t source = p.Constant(kValues[n]);
             if (n % 2 == 0) {
                 source = p.engine.Create(kTypeMultiply);
                 p.engine.Set(source, kPortOperandA, kValues[n]);
                 p.engine.Set(source, kPortOperandB, 1.0);
             }
             p.engine.Start(source);
             int32_t writer = p.Writer(source, bus);
             p.engine.Start(writer);
             p.engine.Start(p.Out(osc));
         }
         p.engine.Start(bus);
         p.engine.Start(p.Out(bus, 1));
     }},
    // Writers started one after the other run side by side: each bus's sum
    // must still be taken in the writers' order, as the two buses take turns
    // and a writer changes bus while it plays.
    {"bus writers of two buses taking turns in one run, each sum in its order",
     [](Patch &p) {
         int32_t buses[2] = {p.engine.Create(kTypeBusRead), p.engine.Create(kTypeBusRead)};
         const double kValues[] = {1.0e8, 3.0e8, 1.0, 2.0, -1.0e8, 0.5, -3.0e8, 0.75, 0.25, 7.0, 1.0e8, -1.0e8};
         std::vector<int32_t> writers;
         for (int32_t n = 0; n < 12; n++) {
             int32_t source = p.Constant(kValues[n]);
             p.engine.Start(source);
             int32_t writer = p.Writer(source, buses[(n / 2) % 2]);
             writers.push_back(writer);
         }
         for (int32_t writer : writers) {
             p.engine.Start(writer);
         }
         for (int32_t c = 0; c < 2; c++) {
             p.engine.Start(buses[c]);
             p.engine.Start(p.Out(buses[c], c));
         }
         p.kept = {buses[0], buses[1], writers[2], writers[9]};
     },
     [](Patch &p) {
         for (size_t w = 2; w < 4; w++) {
             ASSERT_EQ(Sivo_DisconnectUnits(p.engine.ctx(), p.kept[w], kPortBusOutput, 0), 0);
         }
         p.engine.Connect(p.kept[2], kPortBusOutput, p.kept[1], kPortBusInput);
         p.engine.Connect(p.kept[3], kPortBusOutput, p.kept[0], kPortBusInput);
     }},
    {"noise units of two types draw from the one generator in run order",
     [](Patch &p) {
         for (int32_t n = 0; n < 12; n++) {
             int32_t noise = p.engine.Create(n % 3 == 1 ? kTypePinkNoise : kTypeWhiteNoise);
             p.engine.Start(noise);
             int32_t osc = p.Sine(400.0 + 20.0 * n, 0.1);
             p.engine.Start(osc);
             p.engine.Start(p.Out(noise, n % 2));
             p.engine.Start(p.Out(osc, n % 2));
         }
     }},
    {"voices in circuits, some nested, with units of every priority",
     [](Patch &p) {
         std::vector<int32_t> circuits;
         for (int32_t n = 0; n < 11; n++) {
             int32_t osc = p.Sine(120.0 + 61.0 * n, 0.04);
             int32_t out = p.Out(osc, n % 2);
             circuits.push_back(p.Circuit({osc, out}));
         }
         p.engine.Start(p.Circuit({circuits[0], circuits[1], circuits[2]}));
         for (size_t n = 3; n < circuits.size(); n++) {
             ASSERT_EQ(Sivo_SetPriority(p.engine.ctx(), circuits[n], static_cast<int32_t>(n % 3)), 0);
             p.engine.Start(circuits[n]);
         }
     }},
    // Voices start and stop while it plays: the schedule is brought up to
    // date, not worked out again, and must still keep every rule.
    {"voices started and stopped while playing, with a bus and noise among them",
     [](Patch &p) {
         int32_t bus = p.engine.Create(kTypeBusRead);
         p.engine.Start(bus);
         p.engine.Start(p.Out(bus, 1));
         for (int32_t n = 0; n < 12; n++) {
             Patch::Voice v = p.Subtractive(n);
             for (int32_t unit : {v.saw, v.envelope, v.filter, v.product, v.out}) {
                 p.engine.Start(unit);
             }
             int32_t writer = p.Writer(v.filter, bus);
             p.engine.Start(writer);
             if (n % 4 == 0) {
                 p.engine.Start(p.engine.Create(kTypeWhiteNoise));
             }
             p.kept.push_back(v.saw);
             p.kept.push_back(writer);
         }
         p.kept.push_back(bus);
     },
     [](Patch &p) {
         for (size_t n = 0; n + 1 < p.kept.size(); n += 6) {
             ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.kept[n]), 0);
             ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.kept[n + 1]), 0);
         }
         p.Play(1);
         for (int32_t n = 20; n < 26; n++) {
             Patch::Voice v = p.Subtractive(n);
             for (int32_t unit : {v.out, v.product, v.filter, v.envelope, v.saw}) {
                 p.engine.Start(unit);
             }
             int32_t writer = p.Writer(v.product, p.kept.back());
             p.engine.Start(writer);
             p.Play(1);
         }
         for (size_t n = 0; n + 1 < p.kept.size(); n += 6) {
             p.engine.Start(p.kept[n]);
         }
     }},
    // As the program plays notes: each note a circuit of its own (a sine
    // whose amplitude an envelope drives, a low-pass, a bus writer), wired
    // before it starts, started and stopped at chosen ticks, new notes
    // created while others play, all mixed through one bus.
    {"notes as circuits started and stopped at ticks, mixed through a bus",
     [](Patch &p) {
         int32_t bus = p.engine.Create(kTypeBusRead);
         p.engine.Start(bus);
         p.engine.Start(p.Out(bus));
         p.kept.push_back(bus);
     },
     [](Patch &p) {
         const int32_t bus = p.kept[0];
         for (int32_t n = 0; n < 30; n++) {
             int32_t osc = p.Sine(110.0 * (1 + n % 7), 0.0);
             int32_t envelope = p.Envelope(0.02 + 0.001 * n);
             p.engine.Connect(envelope, kPortOutput, osc, kPortAmplitude);
             int32_t filter = p.engine.Create(kTypeFilterLowPass);
             p.engine.Set(filter, kPortFrequency, 800.0 + 100.0 * n);
             p.engine.Connect(osc, kPortOutput, filter, kPortInput);
             int32_t writer = p.Writer(filter, bus);
             int32_t circuit = p.Circuit({osc, envelope, filter, writer});
             const int32_t now = Sivo_GetTickCount(p.engine.ctx());
             ASSERT_EQ(Sivo_StartUnitAt(p.engine.ctx(), now + 1 + n % 3, circuit), 0);
             ASSERT_EQ(Sivo_StopUnitAt(p.engine.ctx(), now + 6 + n % 5, circuit), 0);
             p.Play(1);
         }
         p.Play(4);
     }},
    // A patch large enough that units added a few ticks running make a
    // tail longer than is worked out again on each change: the tail joins
    // the body, units leave the body, and new units start a tail again, each
    // of them reading a sine started before it.
    {"a large patch growing tick by tick past the longest tail, units leaving as it grows",
     [](Patch &p) {
         for (int32_t n = 0; n < 560; n++) {
             int32_t sine = p.Sine(100.0 + 3.0 * n, 0.002);
             p.engine.Start(sine);
             p.engine.Start(p.Out(sine, n % 2));
             p.kept.push_back(sine);
         }
     },
     [](Patch &p) {
         for (int32_t tick = 0; tick < 9; tick++) {
             for (int32_t n = 0; n < 12; n++) {
                 int32_t sine = p.Sine(300.0 + 5.0 * n, 0.0);
                 p.engine.Connect(p.kept[static_cast<size_t>(tick * 12 + n) % p.kept.size()], kPortOutput, sine,
                                  kPortAmplitude);
                 p.engine.Start(sine);
                 p.engine.Start(p.Out(sine, (tick + n) % 2));
                 p.kept.push_back(sine);
             }
             ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.kept[static_cast<size_t>(7 * tick + 3)]), 0);
             p.Play(1);
         }
     }},
    // Eight sines fill a group; a ninth reads the first and lands past a
    // product in the schedule. When the product and seven sines stop, the
    // first and the ninth stand side by side, and the ninth must still read
    // the first one's current block.
    {"a run joined when the units between two like voices stop",
     [](Patch &p) {
         for (int32_t n = 0; n < 8; n++) {
             int32_t sine = p.Sine(200.0 + 30.0 * n, n == 0 ? 300.0 : 0.05);
             p.engine.Start(sine);
             int32_t out = p.Out(sine, 1);
             p.engine.Start(out);
             if (n == 0) {
                 p.kept.push_back(sine);
             } else {
                 p.kept.insert(p.kept.end(), {sine, out});
             }
         }
         int32_t product = p.engine.Create(kTypeMultiply);
         p.engine.Set(product, kPortOperandA, 0.25);
         p.engine.Set(product, kPortOperandB, 0.5);
         p.engine.Start(product);
         int32_t productOut = p.Out(product, 1);
         p.engine.Start(productOut);
         p.kept.insert(p.kept.end(), {product, productOut});
         int32_t ninth = p.Sine(0.0, 0.1);
         p.engine.Connect(p.kept[0], kPortOutput, ninth, kPortFrequency);
         p.engine.Start(ninth);
         p.engine.Start(p.Out(ninth));
     },
     [](Patch &p) {
         for (size_t n = 1; n < p.kept.size(); n++) {
             ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.kept[n]), 0);
         }
     }},
    // Sines play; a sine started later reads the first of them. Added at
    // the schedule's end, it carries on their run, and must still hear the
    // first one's current block.
    {"a voice started while playing reads a like voice of the run it joins",
     [](Patch &p) {
         for (int32_t n = 0; n < 3; n++) {
             p.kept.push_back(p.Sine(250.0 + 40.0 * n, n == 0 ? 200.0 : 0.05));
             p.engine.Start(p.kept.back());
             p.engine.Start(p.Out(p.kept.back(), 1));
         }
     },
     [](Patch &p) {
         int32_t late = p.Sine(0.0, 0.1);
         p.engine.Connect(p.kept[0], kPortOutput, late, kPortFrequency);
         p.engine.Start(late);
         p.engine.Start(p.Out(late));
         p.Play(1);
     }},
    // The schedule runs the sines side by side ahead of the product; once
    // the product feeds the last sine's frequency, it must run before it.
    {"a connection made while playing joins units the schedule had reordered",
     [](Patch &p) {
         int32_t lfo = p.Sine(3.0, 200.0);
         p.engine.Start(lfo);
         for (int32_t n = 0; n < 9; n++) {
             int32_t osc = p.Sine(200.0 + 40.0 * n, 0.05);
             p.engine.Start(osc);
             p.engine.Start(p.Out(osc));
         }
         int32_t product = p.engine.Create(kTypeMultiply);
         p.engine.Connect(lfo, kPortOutput, product, kPortOperandA);
         p.engine.Set(product, kPortOperandB, 2.0);
         p.engine.Start(product);
         int32_t last = p.Sine(500.0, 0.05);
         p.engine.Start(last);
         p.engine.Start(p.Out(last, 1));
         p.kept = {product, last};
     },
     [](Patch &p) { p.engine.Connect(p.kept[0], kPortOutput, p.kept[1], kPortFrequency); }},
};

std::vector<uint32_t> Render(const Case &c, int32_t path) {
    EXPECT_EQ(SivoS_SetVectorPath(path), SIVO_OK);
    std::vector<uint32_t> bits;
    {
        TestEngine engine(2, 0);
        Patch patch{engine, {}, {}};
        c.build(patch);
        for (float f : engine.Render(kTicks / 2)) {
            bits.push_back(FloatBits(f));
        }
        if (c.change) {
            c.change(patch);
        }
        bits.insert(bits.end(), patch.heard.begin(), patch.heard.end());
        for (float f : engine.Render(kTicks - kTicks / 2)) {
            bits.push_back(FloatBits(f));
        }
    }
    SivoS_SetVectorPath(SivoS_BestVectorPath());
    return bits;
}

TEST(Schedule, EveryPathMatchesTheRunOrder) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> heard =
            ExpectEveryPathMatchesReference([&c](int32_t path) { return Render(c, path); });
        EXPECT_GT(SoundingFrames(heard), heard.size() / 4) << "the patch should sound";
    }
}

// The types of the units in the order the schedule runs them, taken after
// a tick has run (the engine renders on this thread, so nothing runs now).
std::vector<uint32_t> ScheduledTypes(TestEngine &engine) {
    engine.Render(1);
    const RunSchedule &schedule = SivoB_CurrentSchedule(engine.ctx());
    std::vector<uint32_t> types;
    for (int32_t i = 0; i < schedule.count; i++) {
        types.push_back(schedule.order[i]->svu_Info->typeID);
    }
    return types;
}

TEST(Schedule, LikeUnitsOfIndependentVoicesComeTogether) {
    if (SivoS_BestVectorPath() < kVectorAvx2) {
        GTEST_SKIP() << "this processor has no path that groups voices";
    }
    {
        // Voices started unit by unit run stage by stage, eight voices a
        // stage, the outputs last.
        TestEngine engine(1, 0);
        Patch p{engine, {}, {}};
        for (int32_t n = 0; n < 16; n++) {
            Patch::Voice v = p.Subtractive(n);
            for (int32_t unit : {v.saw, v.envelope, v.filter, v.product, v.out}) {
                engine.Start(unit);
            }
        }
        const std::vector<uint32_t> types = ScheduledTypes(engine);
        ASSERT_EQ(types.size(), 80u);
        for (int32_t half = 0; half < 2; half++) {
            const size_t at = static_cast<size_t>(half) * 40;
            for (size_t i = 0; i < 8; i++) {
                EXPECT_EQ(types[at + i], kTypeSawtoothOscillatorBL) << at + i;
                EXPECT_EQ(types[at + 8 + i], kTypeEnvelopeLinear) << at + 8 + i;
                EXPECT_EQ(types[at + 16 + i], kTypeFilterLowPass) << at + 16 + i;
                EXPECT_EQ(types[at + 24 + i], kTypeMultiply) << at + 24 + i;
                EXPECT_EQ(types[at + 32 + i], kTypeChannelOut) << at + 32 + i;
            }
        }
    }
    {
        // Oscillators started before all their outputs run oscillator,
        // output, ..., as their groups take them.
        TestEngine engine(1, 0);
        Patch p{engine, {}, {}};
        std::vector<int32_t> outs;
        for (int32_t n = 0; n < 20; n++) {
            int32_t osc = p.Sine(200.0 + 10.0 * n, 0.01);
            engine.Start(osc);
            outs.push_back(p.Out(osc));
        }
        for (int32_t out : outs) {
            engine.Start(out);
        }
        const std::vector<uint32_t> types = ScheduledTypes(engine);
        ASSERT_EQ(types.size(), 40u);
        for (size_t i = 0; i < types.size(); i++) {
            EXPECT_EQ(types[i], i % 2 == 0 ? kTypeSineOscillator : kTypeChannelOut) << i;
        }
    }
    {
        // Bus writers keep their order on their bus, and the sines between
        // them come together, up to the sample recorder, a fence nothing
        // moves past.
        TestEngine engine(1, 0);
        Patch p{engine, {}, {}};
        int32_t bus = engine.Create(kTypeBusRead);
        for (int32_t n = 0; n < 3; n++) {
            engine.Start(p.Sine(300.0, 0.1));
            int32_t writer = engine.Create(kTypeBusWrite);
            engine.Connect(writer, kPortBusOutput, bus, kPortBusInput);
            engine.Start(writer);
        }
        for (int32_t n = 0; n < 2; n++) {
            engine.Start(p.Sine(300.0, 0.1));
            engine.Start(engine.Create(kTypeSampleWrite16F1));
        }
        engine.Start(p.Sine(300.0, 0.1));
        const std::vector<uint32_t> types = ScheduledTypes(engine);
        const std::vector<uint32_t> expected = {
            kTypeSineOscillator, kTypeSineOscillator, kTypeSineOscillator,  kTypeSineOscillator,
            kTypeBusWrite,       kTypeBusWrite,       kTypeBusWrite,        kTypeSampleWrite16F1,
            kTypeSineOscillator, kTypeSampleWrite16F1, kTypeSineOscillator};
        EXPECT_EQ(types, expected);
    }
    {
        // Voices started while it plays are added at the end of the schedule,
        // stage by stage among themselves; once the run order stands still
        // for two ticks, they are brought together with the others.
        TestEngine engine(1, 0);
        Patch p{engine, {}, {}};
        auto startVoices = [&](int32_t voices) {
            for (int32_t n = 0; n < voices; n++) {
                Patch::Voice v = p.Subtractive(n);
                for (int32_t unit : {v.saw, v.envelope, v.filter, v.product, v.out}) {
                    engine.Start(unit);
                }
            }
        };
        const uint32_t kStages[] = {kTypeSawtoothOscillatorBL, kTypeEnvelopeLinear, kTypeFilterLowPass,
                                    kTypeMultiply, kTypeChannelOut};
        startVoices(5);
        ScheduledTypes(engine);
        startVoices(2);
        std::vector<uint32_t> types = ScheduledTypes(engine);
        ASSERT_EQ(types.size(), 35u);
        for (size_t i = 0; i < 25; i++) {
            EXPECT_EQ(types[i], kStages[i / 5]) << i;
        }
        for (size_t i = 25; i < 35; i++) {
            EXPECT_EQ(types[i], kStages[(i - 25) / 2]) << i;
        }
        engine.Render(2);
        types = ScheduledTypes(engine);
        ASSERT_EQ(types.size(), 35u);
        for (size_t i = 0; i < 35; i++) {
            EXPECT_EQ(types[i], kStages[i / 7]) << i;
        }
        // Voices started one a tick, as notes start, join one another at
        // the end: the units added since it was worked out in full are
        // worked out again among themselves each time.
        for (int32_t tick = 0; tick < 3; tick++) {
            startVoices(1);
            types = ScheduledTypes(engine);
        }
        ASSERT_EQ(types.size(), 50u);
        for (size_t i = 0; i < 35; i++) {
            EXPECT_EQ(types[i], kStages[i / 7]) << i;
        }
        for (size_t i = 35; i < 50; i++) {
            EXPECT_EQ(types[i], kStages[(i - 35) / 3]) << i;
        }
    }
}

}  // namespace
