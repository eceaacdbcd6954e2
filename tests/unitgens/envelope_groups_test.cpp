// EnvelopeLinear units side by side: on the AVX paths, runs of envelopes are
// computed several at a time in the blocks where they lie inside a segment.
// Every patch is rendered on the scalar reference path, which runs the units
// one by one, and on every other path this processor offers; each envelope's
// output, heard on its own channel, must agree bit for bit. The patches are
// the ones where a group could go wrong: segments ending inside a block,
// repeats, auto-stop blocks, idle units beside busy ones, rates that are
// negative, infinite, NaN or change every frame, an envelope reading its own
// or another envelope's output, levels held after the data ran out, and data
// queued, cleared and restarted while the groups run.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/every_path.h"
#include "support/no_jack_server.h"
#include "unitgens/vector.h"

namespace {

constexpr int32_t kEnvelopes = 11;  // a full group and a partial one
constexpr int32_t kTicks = 30;

struct Patch {
    TestEngine &engine;
    std::vector<int32_t> envelopes;
    std::vector<int32_t> data;

    int32_t Data(const std::vector<double> &pairs) {
        const uint32_t frames = static_cast<uint32_t>(pairs.size() / 2);
        int32_t token = Sivo_CreateEnvelope(engine.ctx(), frames);
        EXPECT_GT(token, 0);
        EXPECT_EQ(Sivo_WriteEnvelope(engine.ctx(), token, 0, pairs.data(), frames), 0);
        data.push_back(token);
        return token;
    }
    void Queue(int32_t env, int32_t token, uint32_t frames, int32_t flags) {
        EXPECT_EQ(Sivo_QueueData(engine.ctx(), env, kPortQueue, token, 0, frames, flags), 0);
    }
};

// Envelope n's breakpoints: segments of a few frames to a few hundred, so
// that segments end at every frame of a block.
std::vector<double> Shape(int32_t n) {
    const double frame = 1.0 / 44100.0;
    return {frame * (3 + n), 1.0, frame * (40 + 13 * n), 0.5 - 0.03 * n, frame * (200 + 7 * n), 0.1, frame * 5,
            0.2 + 0.01 * n};
}

struct Case {
    const char *name;
    // Sets up envelope n (created with its own amplitude, not started).
    std::function<void(Patch &, int32_t n)> setup;
    // Applied halfway through the rendering; may be empty.
    std::function<void(Patch &)> change = nullptr;
};

const Case kCases[] = {
    {"every envelope repeating its own shape",
     [](Patch &p, int32_t n) { p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT); }},
    {"some envelopes idle beside busy ones, some ending with an auto-stop block",
     [](Patch &p, int32_t n) {
         if (n % 3 == 0) {
             return;
         }
         p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, n % 3 == 1 ? QUEUE_AUTO_STOP : 0);
     }},
    {"rates of every kind: slow, fast, zero, negative, infinite, NaN",
     [](Patch &p, int32_t n) {
         const double kRates[] = {0.25, 3.0, 0.0, -1.0, INFINITY, NAN, 1.0, 1e30, 0.5, 2.0, 1.5};
         p.engine.Set(p.envelopes[n], kPortRate, kRates[n % 11]);
         p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT);
     }},
    {"rates read from a sine that goes negative, changing every frame",
     [](Patch &p, int32_t n) {
         int32_t lfo = p.engine.Create(kTypeSineOscillator);
         p.engine.Set(lfo, kPortFrequency, 300.0 + 50.0 * n);
         p.engine.Set(lfo, kPortAmplitude, n % 2 == 0 ? 1.5 : 0.5);
         p.engine.Start(lfo);
         p.engine.Connect(lfo, kPortOutput, p.envelopes[n], kPortRate);
         p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT);
     }},
    {"rates and amplitudes read from other envelopes of the run, before and after, and from their own outputs",
     [](Patch &p, int32_t n) {
         p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT);
         if (n == 0) {
             return;
         }
         if (n % 3 == 0) {
             p.engine.Connect(p.envelopes[n - 1], kPortOutput, p.envelopes[n], kPortRate);
         } else if (n % 3 == 1) {
             p.engine.Connect(p.envelopes[n], kPortOutput, p.envelopes[n], kPortRate);
         } else if (n + 1 < static_cast<int32_t>(p.envelopes.size())) {
             p.engine.Connect(p.envelopes[n + 1], kPortOutput, p.envelopes[n], kPortAmplitude);
         }
     }},
    // No envelope reads another, so the schedule vouches for the run and
    // the group looks at no connection: each lane must still notice that
    // its rate is its own output, read frame by frame. (Connected once the
    // levels have left 0, where such a rate would hold them.)
    {"rates of every other envelope read from its own output, and no other connection",
     [](Patch &p, int32_t n) { p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT); },
     [](Patch &p) {
         for (size_t n = 1; n < p.envelopes.size(); n += 2) {
             p.engine.Connect(p.envelopes[n], kPortOutput, p.envelopes[n], kPortRate);
         }
     }},
    {"each rate read from the envelope before it, a chain the schedule keeps side by side",
     [](Patch &p, int32_t n) {
         p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT);
         if (n > 0) {
             p.engine.Connect(p.envelopes[n - 1], kPortOutput, p.envelopes[n], kPortRate);
         }
     }},
    {"data queued, cleared and replaced while the groups run",
     [](Patch &p, int32_t n) { p.Queue(p.envelopes[n], p.Data(Shape(n)), 4, QUEUE_REPEAT); },
     [](Patch &p) {
         for (size_t n = 0; n < p.envelopes.size(); n++) {
             EXPECT_EQ(Sivo_ClearDataQueue(p.engine.ctx(), p.envelopes[n], kPortQueue), 0);
             if (n % 2 == 0) {
                 p.Queue(p.envelopes[n], p.data[(n + 3) % p.data.size()], 3, QUEUE_DROP_IF_FOLLOWED);
                 p.Queue(p.envelopes[n], p.data[n], 4, QUEUE_REPEAT);
             }
         }
     }},
};

std::vector<uint32_t> Render(const Case &c, int32_t path) {
    EXPECT_EQ(SivoS_SetVectorPath(path), SIVO_OK);
    std::vector<uint32_t> bits;
    {
        TestEngine engine(kEnvelopes, 0);
        Patch patch{engine, {}, {}};
        for (int32_t n = 0; n < kEnvelopes; n++) {
            int32_t env = engine.Create(kTypeEnvelopeLinear);
            engine.Set(env, kPortAmplitude, 0.5 + 0.05 * n);
            patch.envelopes.push_back(env);
        }
        for (int32_t n = 0; n < kEnvelopes; n++) {
            c.setup(patch, n);
        }
        for (int32_t n = 0; n < kEnvelopes; n++) {
            engine.Start(patch.envelopes[n]);
            engine.Probe(patch.envelopes[n], kPortOutput, n);
        }
        for (float f : engine.Render(kTicks / 2)) {
            bits.push_back(FloatBits(f));
        }
        if (c.change) {
            c.change(patch);
        }
        for (float f : engine.Render(kTicks - kTicks / 2)) {
            bits.push_back(FloatBits(f));
        }
    }
    SivoS_SetVectorPath(SivoS_BestVectorPath());
    return bits;
}

TEST(EnvelopeGroups, EveryPathMatchesTheUnitsRunOneByOne) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> heard =
            ExpectEveryPathMatchesReference([&c](int32_t path) { return Render(c, path); });
        EXPECT_GT(SoundingFrames(heard), heard.size() / 20) << "the envelopes should move";
    }
}

}  // namespace
