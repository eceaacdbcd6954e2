// Host lock, bench timer and debug hook.
#include "core/host.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>

#include "core/context.h"

static std::atomic<int64_t> gBenchStartSeconds{0};

// The lock word lives in the context record, so a client that read its
// address just before a termination still takes or fails on live memory. Its
// address is published in `hostLock` while host services are initialized.
static int32_t *LockWord(SivoContext *ctx) {
    return std::atomic_ref<int32_t *>(ctx->hostLock).load(std::memory_order_acquire);
}
static void SetLockWord(SivoContext *ctx, int32_t *word) {
    std::atomic_ref<int32_t *>(ctx->hostLock).store(word, std::memory_order_release);
}
static std::atomic<int64_t> gBenchStartMicros{0};

int32_t SVHost_Initialize(SivoContext *ctx) {
    std::printf("Arvel for OS X,  Built on %s.\n", "Dec 23 2007");
    std::fflush(stdout);
    SetLockWord(ctx, &ctx->hostLockWord);
    return SIVO_OK;
}

int32_t SVHost_Terminate(SivoContext *ctx) {
    if (LockWord(ctx) == nullptr) {
        return SIVO_ERR_HOST_INIT;
    }
    SetLockWord(ctx, nullptr);
    return SIVO_OK;
}

int32_t SVHost_Claim(SivoContext *ctx) {
    int32_t expected = 0;
    bool taken = std::atomic_ref<int32_t>(ctx->hostLockWord)
                     .compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    return taken ? SIVO_OK : SIVO_ERR_HOST_MUTEX;
}

void SVHost_Unclaim(SivoContext *ctx) {
    std::atomic_ref<int32_t>(ctx->hostLockWord).store(0, std::memory_order_release);
}

int32_t SVHost_ForbidPeers(SivoContext *ctx) {
    if (LockWord(ctx) == nullptr) {
        return SIVO_ERR_HOST_INIT;
    }
    int32_t result = SVHost_Claim(ctx);
    if (result == SIVO_OK && LockWord(ctx) == nullptr) {
        // Host services ended between the look and the take (a termination
        // releases the word only after withdrawing it).
        SVHost_Unclaim(ctx);
        result = SIVO_ERR_HOST_INIT;
    }
    return result;
}

int32_t SVHost_PermitPeers(SivoContext *ctx) {
    if (LockWord(ctx) == nullptr) {
        return SIVO_ERR_HOST_INIT;
    }
    std::atomic_ref<int32_t> word(ctx->hostLockWord);
    if (word.load(std::memory_order_relaxed) == 0) {
        return SIVO_ERR_HOST_MUTEX;
    }
    word.store(0, std::memory_order_release);
    return SIVO_OK;
}

int32_t SVHost_StartBenchTimer(void) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    gBenchStartSeconds.store(now.tv_sec, std::memory_order_relaxed);
    gBenchStartMicros.store(now.tv_usec, std::memory_order_relaxed);
    return SIVO_OK;
}

int32_t SVHost_StopBenchTimer(void) {
    // The timer keeps running; a reading after a stop still measures from the start.
    return SIVO_OK;
}

double SVHost_ElapsedSeconds(int64_t startSeconds, int64_t startMicros, int64_t nowSeconds, int64_t nowMicros) {
    return static_cast<double>(nowSeconds - startSeconds) + static_cast<double>(nowMicros - startMicros) * 0.000001;
}

double SVHost_GetBenchTimer(void) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return SVHost_ElapsedSeconds(gBenchStartSeconds.load(std::memory_order_relaxed),
                                 gBenchStartMicros.load(std::memory_order_relaxed), now.tv_sec, now.tv_usec);
}

int32_t SVHost_Debug(SivoContext *ctx, int32_t request, int32_t argument) {
    (void)ctx;
    (void)argument;
    return request == 2 ? 0 : -1;
}
