// Filters computed side by side: on the AVX paths, runs of consecutive
// filters of one type (the biquads and the one- and two-pole sections) are
// computed up to 8 at a time, one lane per filter. Every patch here is
// rendered on the scalar reference path, which runs the units one by one,
// and on every other path this processor offers; each filter's output, on a
// channel of its own, must agree bit for bit. The patches are the ones where
// grouping could go wrong: groups that do not fill up, filters fed by an
// earlier or a later filter of the same run, controls fed by signals that
// change every block or by a filter of the run, controls changed between
// blocks, extreme controls and NaN inputs, mixed types, chains of other
// units between the filters, and connections changed while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"
#include "support/no_jack_server.h"
#include "unitgens/vector.h"

namespace {

constexpr int32_t kTicks = 40;
constexpr int32_t kChannels = 32;

enum class Family { kPass, kPeaking, kShelf, kOnePole, kOneZero, kOnePoleOneZero, kTwoPole, kTwoPoleTwoZero };

struct FilterType {
    uint32_t type;
    const char *name;
    Family family;
};

const FilterType kTypes[] = {
    {kTypeFilterLowPass, "LowPass", Family::kPass},
    {kTypeFilterHighPass, "HighPass", Family::kPass},
    {kTypeFilterBandPass, "BandPass", Family::kPass},
    {kTypeFilterBandStop, "BandStop", Family::kPass},
    {kTypeFilterPeakingEQ, "PeakingEQ", Family::kPeaking},
    {kTypeFilterLowShelf, "LowShelf", Family::kShelf},
    {kTypeFilterHighShelf, "HighShelf", Family::kShelf},
    {kTypeFilter1o1p, "Filter1o1p", Family::kOnePole},
    {kTypeFilter1o1z, "Filter1o1z", Family::kOneZero},
    {kTypeFilter1o1p1z, "Filter1o1p1z", Family::kOnePoleOneZero},
    {kTypeFilter2o2p, "Filter2o2p", Family::kTwoPole},
    {kTypeFilter2o2p2z, "Filter2o2p2z", Family::kTwoPoleTwoZero},
};

void PrintTo(const FilterType &t, std::ostream *os) { *os << t.name; }

Family FamilyOf(uint32_t type) {
    for (const FilterType &t : kTypes) {
        if (t.type == type) {
            return t.family;
        }
    }
    ADD_FAILURE() << "not a filter type";
    return Family::kPass;
}

bool IsBiquad(Family f) { return f == Family::kPass || f == Family::kPeaking || f == Family::kShelf; }

// The control port that takes a signal (not a variable), which the cases
// connect to other units: a biquad's frequency, a section's b1 or a1; 0 for
// the sections whose coefficients are all variables.
uint32_t SignalControl(Family f) {
    if (IsBiquad(f)) {
        return kPortFrequency;
    }
    return f == Family::kOnePole ? kPortB1 : f == Family::kOneZero ? kPortA1 : 0;
}

struct Patch {
    TestEngine &engine;
    uint32_t type;
    std::vector<int32_t> filters;
    std::vector<int32_t> sources; /* the source feeding each Voice()'s filter */
    std::vector<uint32_t> types;  /* the type of each filter */

    // Sets the controls of filter number `n`, of type `t`, to steady values
    // that differ from filter to filter and keep the recursion stable.
    void Configure(int32_t filter, int32_t n, uint32_t t) {
        const double k = n % 7;
        switch (FamilyOf(t)) {
            case Family::kPass:
                engine.Set(filter, kPortFrequency, 200.0 + 397.0 * n);
                engine.Set(filter, kPortQ, 0.5 + 0.3 * (n % 5));
                engine.Set(filter, kPortAmplitude, 0.5 + 0.1 * k);
                break;
            case Family::kPeaking:
                engine.Set(filter, kPortFrequency, 300.0 + 411.0 * n);
                engine.Set(filter, kPortQ, 0.7 + 0.2 * (n % 5));
                engine.Set(filter, kPortGain, 0.25 + 0.5 * k);
                engine.Set(filter, kPortAmplitude, 0.5 + 0.1 * k);
                break;
            case Family::kShelf:
                engine.Set(filter, kPortFrequency, 150.0 + 383.0 * n);
                engine.Set(filter, kPortGain, 0.25 + 0.5 * k);
                engine.Set(filter, kPortSlope, 0.5 + 0.1 * (n % 5));
                engine.Set(filter, kPortAmplitude, 0.5 + 0.1 * k);
                break;
            case Family::kOnePole:
                engine.Set(filter, kPortA0, 0.6 - 0.03 * k);
                engine.Set(filter, kPortB1, -0.3 - 0.08 * k);
                break;
            case Family::kOneZero:
                engine.Set(filter, kPortA0, 0.5 + 0.04 * k);
                engine.Set(filter, kPortA1, 0.5 - 0.11 * k);
                break;
            case Family::kOnePoleOneZero:
                engine.Set(filter, kPortA0, 0.5 - 0.02 * k);
                engine.Set(filter, kPortA1, 0.3 + 0.03 * k);
                engine.Set(filter, kPortB1, -0.6 + 0.05 * k);
                break;
            case Family::kTwoPole: {
                const double w = 0.05 + 0.1 * k;
                engine.Set(filter, kPortA0, 0.05);
                engine.Set(filter, kPortB1, -2.0 * 0.95 * std::cos(w));
                engine.Set(filter, kPortB2, 0.95 * 0.95);
                break;
            }
            case Family::kTwoPoleTwoZero: {
                // Half-scale coefficients: the section doubles its sum.
                const double w = 0.07 + 0.1 * k;
                engine.Set(filter, kPortA0, 0.1);
                engine.Set(filter, kPortA1, 0.05);
                engine.Set(filter, kPortA2, 0.02);
                engine.Set(filter, kPortB1, -0.93 * std::cos(w));
                engine.Set(filter, kPortB2, 0.93 * 0.93 / 2.0);
                break;
            }
        }
    }
    // A filter of type `t` (the patch's type by default) with its controls
    // set, not started; its output is probed on a channel of its own.
    int32_t Filter(int32_t n, uint32_t t = 0) {
        t = t == 0 ? type : t;
        int32_t filter = engine.Create(t);
        filters.push_back(filter);
        types.push_back(t);
        Configure(filter, n, t);
        engine.Probe(filter, kPortOutput, static_cast<int32_t>(filters.size() - 1) % kChannels);
        return filter;
    }
    // A sawtooth, run before every filter, of its own pitch.
    int32_t Source(int32_t n) {
        int32_t saw = engine.Create(kTypeSawtoothOscillator);
        engine.Set(saw, kPortFrequency, 90.0 + 53.0 * n);
        engine.Set(saw, kPortAmplitude, 0.5);
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), saw, 2), 0);
        engine.Start(saw);
        return saw;
    }
    // One voice: a source and the filter it feeds, started.
    int32_t Voice(int32_t n, uint32_t t = 0) {
        int32_t filter = Filter(n, t);
        sources.push_back(Source(n));
        engine.Connect(sources.back(), kPortOutput, filter, kPortInput);
        engine.Start(filter);
        return filter;
    }
};

struct Case {
    const char *name;
    std::function<void(Patch &)> build;
    // Applied halfway through the rendering, when the groups have been
    // collected block after block; may be empty.
    std::function<void(Patch &)> change = nullptr;
};

// Connects `source` to a port that may already be connected elsewhere.
void Rewire(Patch &p, int32_t source, int32_t dest, uint32_t port) {
    Sivo_DisconnectUnits(p.engine.ctx(), dest, port, 0);
    p.engine.Connect(source, kPortOutput, dest, port);
}

void NineteenVoices(Patch &p) {
    for (int32_t n = 0; n < 19; n++) {
        p.Voice(n);
    }
}

// A modulator run before the filters: a sawtooth of `amplitude` around 0.
int32_t Modulator(Patch &p, double hz, double amplitude) {
    int32_t modulator = p.engine.Create(kTypeSawtoothOscillator);
    p.engine.Set(modulator, kPortFrequency, hz);
    p.engine.Set(modulator, kPortAmplitude, amplitude);
    EXPECT_EQ(Sivo_SetPriority(p.engine.ctx(), modulator, 2), 0);
    p.engine.Start(modulator);
    return modulator;
}

const Case kCases[] = {
    {"one filter", [](Patch &p) { p.Voice(0); }},
    {"two filters", [](Patch &p) { p.Voice(0), p.Voice(1); }},
    {"nineteen filters: two full groups and a partial one", NineteenVoices},
    {"nine filters: a full group and one alone", [](Patch &p) {
         for (int32_t n = 0; n < 9; n++) {
             p.Voice(n);
         }
     }},
    {"each input fed by the filter before it", [](Patch &p) {
         int32_t previous = p.Source(0);
         for (int32_t n = 0; n < 11; n++) {
             int32_t filter = p.Filter(n);
             p.engine.Connect(previous, kPortOutput, filter, kPortInput);
             p.engine.Start(filter);
             previous = filter;
         }
     }},
    {"each input fed by the filter after it, which it hears a block late", [](Patch &p) {
         for (int32_t n = 0; n < 11; n++) {
             p.Filter(n);
         }
         p.engine.Connect(p.Source(0), kPortOutput, p.filters.back(), kPortInput);
         for (int32_t n = 0; n < 10; n++) {
             p.engine.Connect(p.filters[n + 1], kPortOutput, p.filters[n], kPortInput);
         }
         for (int32_t filter : p.filters) {
             p.engine.Start(filter);
         }
     }},
    {"every third input fed by the filter before it, the others by sources", [](Patch &p) {
         NineteenVoices(p);
         for (int32_t n = 2; n < 19; n += 3) {
             Rewire(p, p.filters[n - 1], p.filters[n], kPortInput);
         }
     }},
    {"a control fed by the filter before it", [](Patch &p) {
         NineteenVoices(p);
         const uint32_t control = SignalControl(FamilyOf(p.type));
         if (control == 0) {
             return;
         }
         for (int32_t n : {1, 5, 12}) {
             p.engine.Connect(p.filters[n - 1], kPortOutput, p.filters[n], control);
         }
     }},
    {"an amplitude or second control fed by the filter before it", [](Patch &p) {
         NineteenVoices(p);
         const Family f = FamilyOf(p.type);
         const uint32_t port = IsBiquad(f) ? kPortAmplitude : f == Family::kOnePole || f == Family::kOneZero ? kPortA0 : 0;
         if (port == 0) {
             return;
         }
         for (int32_t n : {3, 9, 10}) {
             p.engine.Connect(p.filters[n - 1], kPortOutput, p.filters[n], port);
         }
     }},
    {"a Q fed by the filter before it", [](Patch &p) {
         NineteenVoices(p);
         const Family f = FamilyOf(p.type);
         if (f != Family::kPass && f != Family::kPeaking) {
             return;
         }
         for (int32_t n : {4, 8, 16}) {
             p.engine.Connect(p.filters[n - 1], kPortOutput, p.filters[n], kPortQ);
         }
     }},
    {"controls modulated every frame from outside the run", [](Patch &p) {
         const Family f = FamilyOf(p.type);
         const uint32_t control = SignalControl(f);
         // A biquad's cut-off sweeps through the floor and past Nyquist;
         // a section's coefficient stays inside the stable range.
         const int32_t modulator = Modulator(p, 31.0, IsBiquad(f) ? 30000.0 : 0.9);
         const int32_t other = Modulator(p, 7.0, IsBiquad(f) ? 4.0 : 0.5);
         for (int32_t n = 0; n < 12; n++) {
             p.Voice(n);
             if (control != 0) {
                 p.engine.Connect(n % 2 ? modulator : other, kPortOutput, p.filters.back(), control);
             }
             if (f == Family::kPass || f == Family::kPeaking) {
                 p.engine.Connect(other, kPortOutput, p.filters.back(), kPortQ);
             }
             if (IsBiquad(f)) {
                 p.engine.Connect(modulator, kPortOutput, p.filters.back(), kPortAmplitude);
             }
         }
     }},
    {"controls changed between blocks", NineteenVoices,
     [](Patch &p) {
         for (size_t n = 0; n < p.filters.size(); n += 2) {
             p.Configure(p.filters[n], static_cast<int32_t>(n) + 5, p.types[n]);
         }
     }},
    {"only the controls after the frequency changed between blocks", NineteenVoices,
     [](Patch &p) {
         for (size_t n = 0; n < p.filters.size(); n += 2) {
             const double k = static_cast<double>(n % 5);
             switch (FamilyOf(p.types[n])) {
                 case Family::kPass:
                     p.engine.Set(p.filters[n], kPortQ, 3.0 + k);
                     break;
                 case Family::kPeaking:
                     p.engine.Set(p.filters[n], n % 4 ? kPortGain : kPortQ, 2.5 + k);
                     break;
                 case Family::kShelf:
                     p.engine.Set(p.filters[n], n % 4 ? kPortSlope : kPortGain, 0.3 + 0.1 * k);
                     break;
                 default:
                     p.engine.Set(p.filters[n], kPortA0, 0.2 + 0.05 * k);
                     break;
             }
         }
     }},
    {"only a control after the frequency modulated every frame from outside the run", [](Patch &p) {
         const Family f = FamilyOf(p.type);
         const int32_t modulator = Modulator(p, 5.0, 0.4);
         const uint32_t port = f == Family::kShelf ? kPortSlope : f == Family::kPeaking ? kPortGain : kPortQ;
         for (int32_t n = 0; n < 12; n++) {
             p.Voice(n);
             if (IsBiquad(f) && n % 3 != 1) {
                 p.engine.Connect(modulator, kPortOutput, p.filters.back(), port);
             }
         }
     }},
    {"extreme controls and NaN inputs", [](Patch &p) {
         const Family f = FamilyOf(p.type);
         const double kHertz[] = {0.0, -5.0, 22049.0, 30000.0, 1.0e9, 1.0e-30, 22050.0, 3.0e38, NAN};
         const double kQ[] = {1.0e-30, 1.0e30, 0.0, -3.0, 1.0e-5, 100.0, 3.0e38, NAN, 0.7};
         const double kCoefficients[] = {-1.0, 1.0, 1.0e30, -1.0e30, 0.0, -0.0, 2.0, NAN, 0.5};
         for (int32_t n = 0; n < 18; n++) {
             int32_t filter = n % 6 == 5 ? p.Filter(n) : p.Voice(n);
             if (n % 6 == 5) {
                 p.engine.SetRaw(filter, kPortInput, NAN);
                 p.engine.Start(filter);
             }
             const int32_t i = n % 9;
             switch (f) {
                 case Family::kPass:
                     p.engine.SetRaw(filter, kPortFrequency, kHertz[i]);
                     p.engine.SetRaw(filter, kPortQ, kQ[(i + n / 9) % 9]);
                     break;
                 case Family::kPeaking:
                     p.engine.SetRaw(filter, kPortFrequency, kHertz[i]);
                     p.engine.SetRaw(filter, kPortQ, kQ[(i + 2) % 9]);
                     p.engine.SetRaw(filter, kPortGain, kQ[(i + 4 + n / 9) % 9]);
                     break;
                 case Family::kShelf:
                     p.engine.SetRaw(filter, kPortFrequency, kHertz[i]);
                     p.engine.SetRaw(filter, kPortGain, kQ[(i + 1) % 9]);
                     p.engine.SetRaw(filter, kPortSlope, kQ[(i + 5 + n / 9) % 9]);
                     break;
                 case Family::kOnePole:
                 case Family::kOnePoleOneZero:
                 case Family::kTwoPole:
                 case Family::kTwoPoleTwoZero:
                     p.engine.SetRaw(filter, kPortB1, kCoefficients[i]);
                     break;
                 case Family::kOneZero:
                     p.engine.SetRaw(filter, kPortA1, kCoefficients[i]);
                     break;
             }
         }
     }},
    {"types mixed in one run", [](Patch &p) {
         const uint32_t kMixed[] = {0,
                                    kTypeFilterHighPass,
                                    0,
                                    0,
                                    kTypeFilter1o1p,
                                    kTypeFilterLowPass,
                                    0,
                                    kTypeFilterPeakingEQ,
                                    kTypeFilter2o2p2z,
                                    0};
         for (int32_t round = 0; round < 3; round++) {
             for (uint32_t t : kMixed) {
                 p.Voice(static_cast<int32_t>(p.filters.size()), t);
             }
         }
     }},
    {"voices in signal order: source, filter, product, ChannelOut", [](Patch &p) {
         for (int32_t n = 0; n < 10; n++) {
             int32_t saw = p.engine.Create(kTypeSawtoothOscillator);
             p.engine.Set(saw, kPortFrequency, 100.0 + 91.0 * n);
             p.engine.Set(saw, kPortAmplitude, 0.3);
             int32_t filter = p.engine.Create(p.type);
             p.filters.push_back(filter);
             p.types.push_back(p.type);
             p.Configure(filter, n, p.type);
             p.engine.Connect(saw, kPortOutput, filter, kPortInput);
             int32_t product = p.engine.Create(kTypeMultiply);
             p.engine.Connect(filter, kPortOutput, product, kPortOperandA);
             p.engine.Set(product, kPortOperandB, 0.5);
             int32_t out = p.engine.Create(kTypeChannelOut, n % kChannels);
             p.engine.Connect(product, kPortOutput, out, kPortInput);
             for (int32_t unit : {saw, filter, product, out}) {
                 p.engine.Start(unit);
             }
         }
     }},
    {"voices stage by stage: every source, every filter, every ChannelOut", [](Patch &p) {
         std::vector<int32_t> saws;
         for (int32_t n = 0; n < 20; n++) {
             int32_t saw = p.engine.Create(kTypeSawtoothOscillator);
             p.engine.Set(saw, kPortFrequency, 100.0 + 45.0 * n);
             p.engine.Set(saw, kPortAmplitude, 0.3);
             p.engine.Start(saw);
             saws.push_back(saw);
         }
         for (int32_t n = 0; n < 20; n++) {
             int32_t filter = p.engine.Create(p.type);
             p.filters.push_back(filter);
             p.types.push_back(p.type);
             p.Configure(filter, n, p.type);
             p.engine.Connect(saws[n], kPortOutput, filter, kPortInput);
             p.engine.Start(filter);
         }
         for (int32_t n = 0; n < 20; n++) {
             int32_t out = p.engine.Create(kTypeChannelOut, n % kChannels);
             p.engine.Connect(p.filters[n], kPortOutput, out, kPortInput);
             p.engine.Start(out);
         }
     }},
    {"an input connected to the filter before it while playing", NineteenVoices,
     [](Patch &p) {
         Rewire(p, p.filters[3], p.filters[4], kPortInput);
         Rewire(p, p.filters[15], p.filters[9], kPortInput);
         const uint32_t control = SignalControl(FamilyOf(p.type));
         if (control != 0) {
             p.engine.Connect(p.filters[9], kPortOutput, p.filters[10], control);
         }
     }},
    {"inputs disconnected while playing", NineteenVoices,
     [](Patch &p) {
         for (int32_t n : {0, 7, 8, 18}) {
             ASSERT_EQ(Sivo_DisconnectUnits(p.engine.ctx(), p.filters[n], kPortInput, 0), 0);
         }
     }},
    {"filters stopped and started again while playing", NineteenVoices,
     [](Patch &p) {
         ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.filters[5]), 0);
         ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.filters[12]), 0);
         p.engine.Start(p.filters[5]);
     }},
};

std::vector<uint32_t> Render(const Case &c, uint32_t type, int32_t path) {
    EXPECT_EQ(SivoS_SetVectorPath(path), SIVO_OK);
    std::vector<uint32_t> frames;
    {
        TestEngine engine(kChannels, 0);
        Patch patch{engine, type, {}, {}, {}};
        c.build(patch);
        for (float f : engine.Render(kTicks / 2)) {
            frames.push_back(FloatBits(f));
        }
        if (c.change) {
            c.change(patch);
        }
        for (float f : engine.Render(kTicks - kTicks / 2)) {
            frames.push_back(FloatBits(f));
        }
    }
    SivoS_SetVectorPath(SivoS_BestVectorPath());
    return frames;
}

class FilterGroups : public testing::TestWithParam<FilterType> {};

TEST_P(FilterGroups, EveryPathMatchesTheUnitsRunOneByOne) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> expected = Render(c, GetParam().type, kVectorReference);
        for (int32_t path = kVectorBaseline; path <= SivoS_BestVectorPath(); path++) {
            SCOPED_TRACE("path " + std::to_string(path));
            const std::vector<uint32_t> actual = Render(c, GetParam().type, path);
            ASSERT_EQ(actual.size(), expected.size());
            size_t differing = 0;
            size_t first = actual.size();
            for (size_t i = 0; i < expected.size(); i++) {
                if (actual[i] != expected[i]) {
                    differing++;
                    first = std::min(first, i);
                }
            }
            EXPECT_EQ(differing, 0u) << "output frames differ, first at frame " << first / kChannels << " channel "
                                     << first % kChannels;
        }
    }
}

// The filters really are heard: a sanity check that the patches above make
// sound on most channels they use, so that agreeing on silence cannot pass
// for agreeing on the filters.
TEST_P(FilterGroups, ThePatchesMakeSound) {
    for (const Case &c : kCases) {
        const std::vector<uint32_t> frames = Render(c, GetParam().type, SivoS_BestVectorPath());
        size_t nonzero = 0;
        for (uint32_t bits : frames) {
            nonzero += (bits & 0x7FFFFFFFu) != 0;
        }
        EXPECT_GE(nonzero, frames.size() / kChannels) << c.name;
    }
}

// Patching the filters while another thread renders: inputs and controls
// connected to other filters of the run (earlier or later), disconnected,
// controls set, starts and stops, all racing the groups being collected and
// computed. Under ThreadSanitizer this shows that a group reads what the
// front changes only as the units run one by one do; everywhere, that every
// call gives a documented result and that nothing is left when the engine
// terminates.
TEST(FilterGroupsConcurrency, PatchingTheFiltersWhileAnotherThreadRenders) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    Patch patch{engine, kTypeFilterLowPass, {}, {}, {}};
    const uint32_t kRunTypes[] = {kTypeFilterLowPass, kTypeFilterPeakingEQ, kTypeFilter1o1p};
    for (int32_t n = 0; n < 24; n++) {
        patch.Voice(n, kRunTypes[n / 8]);
    }
    const std::vector<int32_t> &filters = patch.filters;

    std::atomic<bool> done{false};
    std::atomic<int32_t> rendered{0};
    std::atomic<int32_t> renderOther{0};
    std::thread renderer([&]() {
        std::vector<float> out(64);
        while (!done.load()) {
            int32_t result = Sivo_RenderTicks(ctx, 1, nullptr, out.data());
            if (result == 0) {
                rendered.fetch_add(1);
            } else if (result != SIVO_ERR_HOST_MUTEX) {
                renderOther.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });

    std::mt19937 random(17);
    auto pick = [&random](const std::vector<int32_t> &from) { return from[random() % from.size()]; };
    // Ports that every type of the run has as signal inputs, or that some have.
    const uint32_t kInputs[] = {kPortInput, kPortFrequency, kPortAmplitude, kPortB1, kPortA0, kPortQ};
    std::set<int32_t> unexpected;
    int32_t accepted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (accepted < 5000 || rendered.load() < 2000) {
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        int32_t result;
        switch (random() % 7) {
            case 0:
            case 1:  // a filter fed by another, possibly an earlier one of its run
                result = Sivo_ConnectUnits(ctx, pick(filters), kPortOutput, 0, pick(filters), kInputs[random() % 6], 0);
                break;
            case 2:
                result = Sivo_DisconnectUnits(ctx, pick(filters), kInputs[random() % 6], 0);
                break;
            case 3:  // back to a source of its own
                result = Sivo_ConnectUnits(ctx, pick(patch.sources), kPortOutput, 0, pick(filters), kPortInput, 0);
                break;
            case 4:
                result = Sivo_SetPort(ctx, pick(filters), kPortFrequency, 0, 50.0 + random() % 5000);
                break;
            case 5:
                result = Sivo_StopUnitAt(ctx, Sivo_GetTickCount(ctx) + static_cast<int32_t>(random() % 3),
                                         pick(filters));
                break;
            default:
                result = Sivo_StartUnit(ctx, pick(filters));
                break;
        }
        if (result >= 0) {
            accepted++;
        } else if (result == SIVO_ERR_HOST_MUTEX) {
            std::this_thread::yield();  // the renderer holds the host lock
        } else if (result != SIVO_ERR_NOT_FOUND) {
            unexpected.insert(result);  // a type without the port picked refuses it
        }
    }
    done.store(true);
    renderer.join();
    EXPECT_TRUE(unexpected.empty()) << "first unexpected result " << *unexpected.begin();
    EXPECT_EQ(renderOther.load(), 0);
    EXPECT_GE(accepted, 5000) << "the patching hardly ever got the host lock";
    EXPECT_GT(rendered.load(), 0);
    engine.Render(4);
}

std::string TypeName(const testing::TestParamInfo<FilterType> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Types, FilterGroups, testing::ValuesIn(kTypes), TypeName);

}  // namespace
