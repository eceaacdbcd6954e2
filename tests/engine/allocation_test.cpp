// The synthesis side never touches the heap. This binary replaces the C
// allocator with one that counts the calls made on threads that opted in;
// one thread renders 10 000 ticks while another starts and stops units and
// sets ports, and the rendering thread must make no heap call at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"
#include "support/libc_heap.h"

#if SIVO_ALLOCATOR_REPLACEABLE
namespace {
thread_local bool tCounting = false;
std::atomic<long> gHeapCalls{0};

void Count() {
    if (tCounting) {
        gHeapCalls.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

extern "C" {
void *malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
    Count();
    return __libc_realloc(block, size);
}
void free(void *block) {
    if (block != nullptr) {
        Count();
    }
    __libc_free(block);
}
void *aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **result, size_t alignment, size_t size) {
    Count();
    *result = __libc_memalign(alignment, size);
    return *result == nullptr ? 12 : 0;
}
}
#endif

namespace {

TEST(Allocation, RenderingMakesNoHeapCalls) {
#if !SIVO_ALLOCATOR_REPLACEABLE
    GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#else
    TestEngine engine(2);
    SivoContext *ctx = engine.ctx();
    std::vector<int32_t> oscillators;
    const uint32_t types[] = {kTypeSineOscillator, kTypeSawtoothOscillatorDPW, kTypeSquareOscillator,
                              kTypeTriangleOscillator, kTypeImpulseOscillator, kTypeMassSpring};
    for (int32_t i = 0; i < 24; i++) {
        int32_t osc = engine.Create(types[i % 6]);
        engine.Probe(osc, kPortOutput, i % 2);
        oscillators.push_back(osc);
    }
    // The heap check itself must see calls: prove it on this thread first.
    tCounting = true;
    void *probe = std::malloc(16);
    std::free(probe);
    tCounting = false;
    ASSERT_EQ(gHeapCalls.load(), 2);
    gHeapCalls = 0;

    constexpr int32_t kTotalTicks = 10000;
    constexpr int32_t kChunk = 1;
    std::atomic<bool> done{false};
    std::atomic<int32_t> renderErrors{0};
    std::vector<float> buffer(static_cast<size_t>(kChunk) * 64 * 2);
    std::thread renderer([&] {
        tCounting = true;
        int32_t rendered = 0;
        while (rendered < kTotalTicks) {
            int32_t result = Sivo_RenderTicks(ctx, kChunk, nullptr, buffer.data());
            if (result == 0) {
                rendered += kChunk;
                std::this_thread::yield();  // leave the front room to work between ticks
            } else if (result != SIVO_ERR_HOST_MUTEX) {
                renderErrors++;
                break;
            }
        }
        tCounting = false;
        done = true;
    });
    int32_t calls = 0;
    int32_t refused = 0;
    for (uint32_t step = 0; !done; step++) {
        int32_t osc = oscillators[step % oscillators.size()];
        int32_t now = Sivo_GetTickCount(ctx);
        int32_t results[] = {
            Sivo_SetPort(ctx, osc, kPortAmplitude, 0, 0.25 + (step % 4) * 0.125),
            Sivo_SetPortAt(ctx, now + 3, osc, kPortAmplitude, 0, 0.5),
            (step % 3 == 0) ? Sivo_StopUnit(ctx, osc) : Sivo_StartUnitAt(ctx, now + 1, osc),
        };
        for (int32_t result : results) {
            calls++;
            refused += result == SIVO_ERR_HOST_MUTEX;
            ASSERT_TRUE(result == 0 || result == SIVO_ERR_HOST_MUTEX) << Sivo_ErrorCodeToText(result);
        }
        std::this_thread::yield();
    }
    renderer.join();
    EXPECT_EQ(renderErrors.load(), 0);
    EXPECT_GE(Sivo_GetTickCount(ctx), kTotalTicks);
    EXPECT_GT(calls - refused, 10) << "the front hardly got a word in";
    EXPECT_EQ(gHeapCalls.load(), 0) << "the rendering thread called the heap";
#endif
}

}  // namespace
