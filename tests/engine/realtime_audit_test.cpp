// The synthesis batch never allocates, frees, locks or waits. This binary
// replaces the heap functions, operator new and delete, the pthread lock and
// wait calls, the semaphore waits, the sleeps and the futex system call with
// versions that forward to the real ones and, on a thread that is inside a
// batch, count the call and keep the first few call stacks.
//
// "Inside a batch" is exact: the link wraps SivoB_SynthesizeBatch and
// SivoS_CalcUntilTick (see tests/CMakeLists.txt), and the wrappers raise a
// thread-local flag around the real functions. Everything the client-thread
// rendering does around them (the host lock, the drain of the return list,
// the front calls) is not counted; the commands, the due events and every
// unit function are. The shipped library has no hook for this.
//
// Under AddressSanitizer and ThreadSanitizer the sanitizer owns the heap, so
// only the lock, wait and sleep calls are watched there.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <malloc.h>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"
#include "support/libc_heap.h"
#include "support/no_jack_server.h"
#include "support/test_unit.h"
#include "unitgens/vector.h"
#include "units/unit_types.h"


namespace {

// ---- What is watched ----

enum Watched : int32_t {
    kMalloc,
    kCalloc,
    kRealloc,
    kFree,
    kAlignedAlloc,
    kPosixMemalign,
    kMemalign,
    kValloc,
    kPvalloc,
    kOperatorNew,
    kOperatorNewArray,
    kOperatorDelete,
    kOperatorDeleteArray,
    kMutexLock,
    kMutexTrylock,
    kMutexTimedlock,
    kMutexClocklock,
    kCondWait,
    kCondTimedwait,
    kCondClockwait,
    kRwlockRdlock,
    kRwlockTryrdlock,
    kRwlockTimedrdlock,
    kRwlockClockrdlock,
    kRwlockWrlock,
    kRwlockTrywrlock,
    kRwlockTimedwrlock,
    kRwlockClockwrlock,
    kSpinLock,
    kSpinTrylock,
    kSemWait,
    kSemTimedwait,
    kSemClockwait,
    kNanosleep,
    kClockNanosleep,
    kUsleep,
    kSleep,
    kSchedYield,
    kFutexWait,
    kNumWatched
};

constexpr const char *kWatchedNames[kNumWatched] = {
    "malloc",
    "calloc",
    "realloc",
    "free",
    "aligned_alloc",
    "posix_memalign",
    "memalign",
    "valloc",
    "pvalloc",
    "operator new",
    "operator new[]",
    "operator delete",
    "operator delete[]",
    "pthread_mutex_lock",
    "pthread_mutex_trylock",
    "pthread_mutex_timedlock",
    "pthread_mutex_clocklock",
    "pthread_cond_wait",
    "pthread_cond_timedwait",
    "pthread_cond_clockwait",
    "pthread_rwlock_rdlock",
    "pthread_rwlock_tryrdlock",
    "pthread_rwlock_timedrdlock",
    "pthread_rwlock_clockrdlock",
    "pthread_rwlock_wrlock",
    "pthread_rwlock_trywrlock",
    "pthread_rwlock_timedwrlock",
    "pthread_rwlock_clockwrlock",
    "pthread_spin_lock",
    "pthread_spin_trylock",
    "sem_wait",
    "sem_timedwait",
    "sem_clockwait",
    "nanosleep",
    "clock_nanosleep",
    "usleep",
    "sleep",
    "sched_yield",
    "futex wait",
};

constexpr bool IsHeapCall(int32_t call) {
    return call <= kOperatorDeleteArray;
}

// ---- Counting, with the first call stacks of each watched call ----

constexpr int32_t kStacksPerCall = 3;
constexpr int32_t kFramesPerStack = 14;

struct Stack {
    void *frames[kFramesPerStack];
    int32_t depth;
};

std::atomic<long> gCounts[kNumWatched];
std::atomic<int32_t> gStacksTaken[kNumWatched];
Stack gStacks[kNumWatched][kStacksPerCall];
std::atomic<long> gBatches{0};

// Set while this thread runs a batch (or a test's own watched scope).
thread_local bool tInBatch = false;
// Set while this thread records a call, so the recording itself is not counted.
thread_local bool tRecording = false;

// Not inlined, so that the frames to skip are always Note and the replacement.
[[gnu::noinline]] void Note(Watched call) {
    if (!tInBatch || tRecording) {
        return;
    }
    tRecording = true;
    gCounts[call].fetch_add(1, std::memory_order_relaxed);
    int32_t slot = gStacksTaken[call].fetch_add(1, std::memory_order_relaxed);
    if (slot < kStacksPerCall) {
        gStacks[call][slot].depth = backtrace(gStacks[call][slot].frames, kFramesPerStack);
    }
    tRecording = false;
}

// Brackets a watched scope; scopes nest (a batch run inside a sleep).
class WatchedScope {
public:
    WatchedScope() : outer_(tInBatch) { tInBatch = true; }
    ~WatchedScope() { tInBatch = outer_; }
    WatchedScope(const WatchedScope &) = delete;
    WatchedScope &operator=(const WatchedScope &) = delete;

private:
    bool outer_;
};

void ResetCounts() {
    for (int32_t i = 0; i < kNumWatched; i++) {
        gCounts[i] = 0;
        gStacksTaken[i] = 0;
    }
    gBatches = 0;
}

long CountOf(Watched call) {
    return gCounts[call].load();
}

std::string Symbolize(const Stack &stack) {
    std::ostringstream text;
    char **symbols = backtrace_symbols(stack.frames, stack.depth);
    // Frame 0 is Note, frame 1 the replacement; start at the caller.
    for (int32_t i = 2; i < stack.depth; i++) {
        std::string line = symbols != nullptr ? symbols[i] : "?";
        size_t open = line.find('(');
        size_t plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            char *demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && demangled != nullptr) {
                line = line.substr(0, open + 1) + demangled + line.substr(plus);
            }
            std::free(demangled);
        }
        text << "      " << line << "\n";
    }
    std::free(symbols);
    return text.str();
}

// Every watched call made inside a batch, with counts and call stacks; empty
// when there was none.
std::string Violations() {
    std::ostringstream text;
    bool any = false;
    for (int32_t i = 0; i < kNumWatched; i++) {
        long count = gCounts[i].load();
        if (count == 0) {
            continue;
        }
        text << kWatchedNames[i] << " inside the batch: " << count << (count == 1 ? " time" : " times") << "\n";
        int32_t stacks = std::min(gStacksTaken[i].load(), kStacksPerCall);
        for (int32_t s = 0; s < stacks; s++) {
            text << "    call stack " << (s + 1) << ":\n" << Symbolize(gStacks[i][s]);
        }
        any = true;
    }
    if (any) {
        text << "(a frame shown as (+0x...) is a local function: addr2line -Cfe <test binary> 0x...)\n";
    }
    return text.str();
}

// backtrace() loads its unwinder on first use, which allocates: do that
// before any batch runs.
const bool gUnwinderLoaded = [] {
    void *frames[4];
    return backtrace(frames, 4) > 0;
}();

// Keeps the compiler from removing an allocation whose result is unused.
template <typename T>
void Keep(T *pointer) {
    asm volatile("" : : "r"(pointer) : "memory");
}

// The next definition of a function, past this executable: the C library,
// or a sanitizer's interceptor in front of it. A name with several versions
// (the condition calls) yields its current version.
template <typename Function>
Function NextDefinition(const char *name) {
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

// ---- The batch, bracketed through the linker's --wrap ----

extern "C" {
int32_t __real_SivoB_SynthesizeBatch(SivoContext *ctx, const float *input, float *output);
int32_t __real_SivoS_CalcUntilTick(SivoContext *ctx, int32_t tick);

int32_t __wrap_SivoB_SynthesizeBatch(SivoContext *ctx, const float *input, float *output) {
    gBatches.fetch_add(1, std::memory_order_relaxed);
    WatchedScope scope;
    return __real_SivoB_SynthesizeBatch(ctx, input, output);
}

// Runs batches from inside batch.cpp, where the wrap does not reach: the loop
// around them only compares ticks, so the whole call is watched.
int32_t __wrap_SivoS_CalcUntilTick(SivoContext *ctx, int32_t tick) {
    int32_t before = ctx->tickCount.load(std::memory_order_relaxed);
    WatchedScope scope;
    int32_t result = __real_SivoS_CalcUntilTick(ctx, tick);
    gBatches.fetch_add(TickDifference(ctx->tickCount.load(std::memory_order_relaxed), before),
                       std::memory_order_relaxed);
    return result;
}
}

// ---- The heap ----

#if SIVO_ALLOCATOR_REPLACEABLE
extern "C" {
void *malloc(size_t size) noexcept {
    Note(kMalloc);
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) noexcept {
    Note(kCalloc);
    return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) noexcept {
    Note(kRealloc);
    return __libc_realloc(block, size);
}
void free(void *block) noexcept {
    if (block != nullptr) {
        Note(kFree);
    }
    __libc_free(block);
}
void *aligned_alloc(size_t alignment, size_t size) noexcept {
    Note(kAlignedAlloc);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **result, size_t alignment, size_t size) noexcept {
    Note(kPosixMemalign);
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}
void *memalign(size_t alignment, size_t size) noexcept {
    Note(kMemalign);
    return __libc_memalign(alignment, size);
}
void *valloc(size_t size) noexcept {
    Note(kValloc);
    return __libc_valloc(size);
}
void *pvalloc(size_t size) noexcept {
    Note(kPvalloc);
    return __libc_pvalloc(size);
}
}

namespace {
void *NewBlock(Watched call, size_t size, size_t alignment) {
    Note(call);
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        void *block = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size) : __libc_malloc(size);
        if (block != nullptr) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}
void *NewBlockNoThrow(Watched call, size_t size, size_t alignment) noexcept {
    try {
        return NewBlock(call, size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void DeleteBlock(Watched call, void *block) noexcept {
    if (block != nullptr) {
        Note(call);
    }
    __libc_free(block);
}
}  // namespace

void *operator new(size_t size) {
    return NewBlock(kOperatorNew, size, 0);
}
void *operator new[](size_t size) {
    return NewBlock(kOperatorNewArray, size, 0);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return NewBlockNoThrow(kOperatorNew, size, 0);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return NewBlockNoThrow(kOperatorNewArray, size, 0);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return NewBlock(kOperatorNew, size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return NewBlock(kOperatorNewArray, size, static_cast<size_t>(alignment));
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return NewBlockNoThrow(kOperatorNew, size, static_cast<size_t>(alignment));
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return NewBlockNoThrow(kOperatorNewArray, size, static_cast<size_t>(alignment));
}
void operator delete(void *block) noexcept {
    DeleteBlock(kOperatorDelete, block);
}
void operator delete[](void *block) noexcept {
    DeleteBlock(kOperatorDeleteArray, block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    DeleteBlock(kOperatorDelete, block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    DeleteBlock(kOperatorDeleteArray, block);
}
void operator delete(void *block, size_t) noexcept {
    DeleteBlock(kOperatorDelete, block);
}
void operator delete[](void *block, size_t) noexcept {
    DeleteBlock(kOperatorDeleteArray, block);
}
void operator delete(void *block, std::align_val_t) noexcept {
    DeleteBlock(kOperatorDelete, block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    DeleteBlock(kOperatorDeleteArray, block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    DeleteBlock(kOperatorDelete, block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    DeleteBlock(kOperatorDeleteArray, block);
}
void operator delete(void *block, size_t, std::align_val_t) noexcept {
    DeleteBlock(kOperatorDelete, block);
}
void operator delete[](void *block, size_t, std::align_val_t) noexcept {
    DeleteBlock(kOperatorDeleteArray, block);
}
#endif  // SIVO_ALLOCATOR_REPLACEABLE

// ---- Locks, waits and sleeps ----

// The next definition of each replaced function, looked up before main runs
// (a lookup may allocate) and again on a call that comes earlier than that.
template <typename Function>
Function Resolve(std::atomic<Function> &slot, const char *name) {
    Function next = slot.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = NextDefinition<Function>(name);
        slot.store(next, std::memory_order_release);
    }
    return next;
}

// Defines `name` to note `call` and forward to the next definition.
#define SIVO_FORWARD(call, result, name, params, args, except)                          \
    namespace {                                                                                  \
    std::atomic<result(*) params> gNext_##name{nullptr};                                         \
    [[maybe_unused]] const bool gResolved_##name = Resolve(gNext_##name, #name) != nullptr; \
    }                                                                                            \
    extern "C" result name params except {                                                       \
        Note(call);                                                                              \
        return Resolve(gNext_##name, #name) args;                                       \
    }

SIVO_FORWARD(kMutexLock, int, pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)
SIVO_FORWARD(kMutexTrylock, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m), noexcept)
SIVO_FORWARD(kMutexTimedlock, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec *t), (m, t),
             noexcept)
SIVO_FORWARD(kMutexClocklock, int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const timespec *t),
             (m, c, t), noexcept)
SIVO_FORWARD(kCondWait, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t *m), (c, m), )
SIVO_FORWARD(kCondTimedwait, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t *m, const timespec *t),
             (c, m, t), )
SIVO_FORWARD(kCondClockwait, int, pthread_cond_clockwait,
             (pthread_cond_t * c, pthread_mutex_t *m, clockid_t k, const timespec *t), (c, m, k, t), )
SIVO_FORWARD(kRwlockRdlock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), noexcept)
SIVO_FORWARD(kRwlockTryrdlock, int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l), noexcept)
SIVO_FORWARD(kRwlockTimedrdlock, int, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec *t), (l, t),
             noexcept)
SIVO_FORWARD(kRwlockClockrdlock, int, pthread_rwlock_clockrdlock,
             (pthread_rwlock_t * l, clockid_t c, const timespec *t), (l, c, t), noexcept)
SIVO_FORWARD(kRwlockWrlock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), noexcept)
SIVO_FORWARD(kRwlockTrywrlock, int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l), noexcept)
SIVO_FORWARD(kRwlockTimedwrlock, int, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec *t), (l, t),
             noexcept)
SIVO_FORWARD(kRwlockClockwrlock, int, pthread_rwlock_clockwrlock,
             (pthread_rwlock_t * l, clockid_t c, const timespec *t), (l, c, t), noexcept)
SIVO_FORWARD(kSpinLock, int, pthread_spin_lock, (pthread_spinlock_t * l), (l), noexcept)
SIVO_FORWARD(kSpinTrylock, int, pthread_spin_trylock, (pthread_spinlock_t * l), (l), noexcept)
SIVO_FORWARD(kSemWait, int, sem_wait, (sem_t * s), (s), )
SIVO_FORWARD(kSemTimedwait, int, sem_timedwait, (sem_t * s, const timespec *t), (s, t), )
SIVO_FORWARD(kSemClockwait, int, sem_clockwait, (sem_t * s, clockid_t c, const timespec *t), (s, c, t), )
SIVO_FORWARD(kNanosleep, int, nanosleep, (const timespec *t, timespec *r), (t, r), )
SIVO_FORWARD(kClockNanosleep, int, clock_nanosleep, (clockid_t c, int f, const timespec *t, timespec *r),
             (c, f, t, r), )
SIVO_FORWARD(kUsleep, int, usleep, (useconds_t u), (u), )
SIVO_FORWARD(kSleep, unsigned int, sleep, (unsigned int s), (s), )
SIVO_FORWARD(kSchedYield, int, sched_yield, (void), (), noexcept)

// The futex waits behind C++20 atomic waits and other hand-made locks. The
// system call takes at most six arguments, all passed as words.
//
// The C library declares syscall() as throwing nothing, so a thread cancelled
// inside it (JACK's client threads are, when PortAudio lets go of a server)
// cannot unwind through this replacement and the process aborts. The audit
// needs no device, and support/no_jack_server.h keeps PortAudio away from any
// JACK server.
namespace {
std::atomic<long (*)(long, ...)> gNextSyscall{nullptr};
[[maybe_unused]] const bool gResolvedSyscall = Resolve(gNextSyscall, "syscall") != nullptr;
}  // namespace

extern "C" long syscall(long number, ...) noexcept {
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &word : a) {
        word = va_arg(list, long);
    }
    va_end(list);
    if (number == SYS_futex) {
        int op = static_cast<int>(a[1]) & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET || op == FUTEX_LOCK_PI || op == FUTEX_WAIT_REQUEUE_PI ||
            op == FUTEX_TRYLOCK_PI) {
            Note(kFutexWait);
        }
    }
    return Resolve(gNextSyscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

// ---- Proof that the replacements count ----

timespec PastDeadline() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec -= 1;
    return t;
}

// Makes every watched call once inside a watched scope; none of them blocks.
void CallEveryWatchedFunction() {
    WatchedScope scope;
#if SIVO_ALLOCATOR_REPLACEABLE
    void *block = std::malloc(16);
    Keep(block);
    block = std::realloc(block, 64);
    Keep(block);
    std::free(block);
    block = std::calloc(4, 4);
    Keep(block);
    std::free(block);
    block = aligned_alloc(64, 64);
    Keep(block);
    std::free(block);
    block = nullptr;
    if (posix_memalign(&block, 64, 64) == 0) {
        Keep(block);
        std::free(block);
    }
    block = memalign(64, 64);
    Keep(block);
    std::free(block);
    block = valloc(64);
    Keep(block);
    std::free(block);
    block = pvalloc(64);
    Keep(block);
    std::free(block);
    int *one = new int(1);
    Keep(one);
    delete one;
    int *many = new int[4];
    Keep(many);
    delete[] many;
#endif
    // The try and timed forms are made on locks this thread holds already, so
    // they give up at once and never take a lock (a sanitizer that does not
    // know a newer call then sees nothing it could misread).
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    timespec past = PastDeadline();
    pthread_mutex_lock(&mutex);
    pthread_mutex_trylock(&mutex);
    pthread_mutex_timedlock(&mutex, &past);
    pthread_mutex_clocklock(&mutex, CLOCK_REALTIME, &past);
    pthread_mutex_unlock(&mutex);
    {
        std::mutex standard;  // the C++ mutex locks through pthread_mutex_lock
        std::lock_guard<std::mutex> guard(standard);
    }
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_cond_timedwait(&condition, &mutex, &past);
    pthread_cond_clockwait(&condition, &mutex, CLOCK_REALTIME, &past);
    pthread_mutex_unlock(&mutex);
    pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
    pthread_rwlock_rdlock(&rwlock);
    pthread_rwlock_unlock(&rwlock);
    pthread_rwlock_wrlock(&rwlock);
    pthread_rwlock_tryrdlock(&rwlock);
    pthread_rwlock_timedrdlock(&rwlock, &past);
    pthread_rwlock_clockrdlock(&rwlock, CLOCK_REALTIME, &past);
    pthread_rwlock_trywrlock(&rwlock);
    pthread_rwlock_timedwrlock(&rwlock, &past);
    pthread_rwlock_clockwrlock(&rwlock, CLOCK_REALTIME, &past);
    pthread_rwlock_unlock(&rwlock);
    pthread_spinlock_t spin;
    pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);
    pthread_spin_lock(&spin);
    pthread_spin_trylock(&spin);
    pthread_spin_unlock(&spin);
    pthread_spin_destroy(&spin);
    sem_t semaphore;
    sem_init(&semaphore, 0, 3);
    sem_wait(&semaphore);
    sem_timedwait(&semaphore, &past);
    sem_clockwait(&semaphore, CLOCK_REALTIME, &past);
    sem_destroy(&semaphore);
    timespec zero{};
    nanosleep(&zero, nullptr);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &zero, nullptr);
    usleep(0);
    sleep(0);
    std::this_thread::yield();  // sched_yield
    int word = 0;
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);  // the value differs: returns at once
}

// Waits once on a condition inside a watched scope: the signalling thread
// needs the mutex that the wait releases, so the wait is entered first.
void WaitForOneSignal() {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    bool signalled = false;
    pthread_mutex_lock(&mutex);
    std::thread signaller([&] {
        pthread_mutex_lock(&mutex);
        signalled = true;
        pthread_cond_signal(&condition);
        pthread_mutex_unlock(&mutex);
    });
    {
        WatchedScope scope;
        while (!signalled) {
            pthread_cond_wait(&condition, &mutex);
        }
    }
    pthread_mutex_unlock(&mutex);
    signaller.join();
}

TEST(RealtimeAudit, EveryReplacementCountsInsideAWatchedScopeOnly) {
    ResetCounts();
    CallEveryWatchedFunction();
    WaitForOneSignal();
    for (int32_t i = 0; i < kNumWatched; i++) {
        if (!SIVO_ALLOCATOR_REPLACEABLE && IsHeapCall(i)) {
            EXPECT_EQ(CountOf(static_cast<Watched>(i)), 0) << kWatchedNames[i];
            continue;
        }
        EXPECT_GE(CountOf(static_cast<Watched>(i)), 1) << kWatchedNames[i] << " was not seen";
    }
#if SIVO_ALLOCATOR_REPLACEABLE
    EXPECT_EQ(CountOf(kMalloc), 1);
    EXPECT_EQ(CountOf(kFree), 7);
#endif
    EXPECT_EQ(CountOf(kMutexLock), 3);  // two direct, one through std::mutex
#if SIVO_ALLOCATOR_REPLACEABLE
    // Without a sanitizer in between, the condition calls reach the C
    // library's current version, not the old one kept for old binaries.
    EXPECT_EQ(dlsym(RTLD_NEXT, "pthread_cond_wait"), dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    EXPECT_EQ(dlsym(RTLD_NEXT, "pthread_cond_timedwait"), dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
#endif
    std::string report = Violations();
    EXPECT_NE(report.find("pthread_mutex_lock inside the batch: 3 times"), std::string::npos) << report;
    EXPECT_NE(report.find("call stack 1:"), std::string::npos) << report;

    // The same calls outside a watched scope, on this thread and another, count nothing.
    ResetCounts();
    std::vector<int> outside(100, 1);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    std::thread other([] {
        std::vector<int> there(100, 1);
        std::mutex m;
        std::lock_guard<std::mutex> guard(m);
    });
    other.join();
    EXPECT_EQ(Violations(), "");
}

// The C library and the C++ library allocate through the replacements too.
TEST(RealtimeAudit, HeapCallsMadeInsideTheSharedLibrariesAreSeen) {
#if !SIVO_ALLOCATOR_REPLACEABLE
    GTEST_SKIP() << "the sanitizer owns the allocator in this build: only locks, waits and sleeps are watched";
#else
    ResetCounts();
    {
        WatchedScope scope;
        char *copy = strdup("a copy made by the C library");
        Keep(copy);
        std::free(copy);
        std::string text(200, 'x');  // grown by the C++ library
        Keep(text.data());
    }
    EXPECT_EQ(CountOf(kMalloc), 1);
    EXPECT_EQ(CountOf(kFree), 1);
    EXPECT_EQ(CountOf(kOperatorNew), 1);
    EXPECT_EQ(CountOf(kOperatorDelete), 1);
    ResetCounts();
#endif
}

// ---- Proof that the batch is watched, through the client's rendering calls ----

// A unit whose function allocates and locks, as a careless unit might.
struct CarelessUnit {
    Unit unit;
    OutputPart output;
};
pthread_mutex_t gCarelessMutex = PTHREAD_MUTEX_INITIALIZER;

void CarelessFunction(SivoContext *, Unit *unit) {
    void *scratch = std::malloc(32);
    Keep(scratch);
    std::free(scratch);
    pthread_mutex_lock(&gCarelessMutex);
    reinterpret_cast<CarelessUnit *>(unit)->output.values[0] = 0.5f;
    pthread_mutex_unlock(&gCarelessMutex);
}

constexpr uint32_t kTypeCareless = 0x7E570A11;
const PortInfo kCarelessPorts[] = {
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(CarelessUnit, output)),
};
const UnitInfo kCarelessInfo = MakeUnitInfo(kTypeCareless, sizeof(CarelessUnit), kCarelessPorts, CarelessFunction);

TEST(RealtimeAudit, AUnitFunctionThatAllocatesOrLocksIsCaughtInsideTheBatch) {
    TestEngine engine(2);
    SivoContext *ctx = engine.ctx();
    InstallUnitType(ctx, &kCarelessInfo);
    int32_t unit = engine.Create(kTypeCareless);
    ResetCounts();
    // Creating and starting on the front takes the host lock and allocates: none of it counts.
    int32_t probe = engine.Probe(unit);
    engine.Render(1);
    EXPECT_EQ(Violations(), "") << "front work was counted";
    EXPECT_EQ(gBatches.load(), 1);

    engine.Start(unit);
    engine.Render(2);  // the start is taken in by the first batch: 2 x 8 blocks
    EXPECT_EQ(gBatches.load(), 3);
    EXPECT_EQ(CountOf(kMutexLock), 16);
#if SIVO_ALLOCATOR_REPLACEABLE
    EXPECT_EQ(CountOf(kMalloc), 16);
    EXPECT_EQ(CountOf(kFree), 16);
#endif
    std::string report = Violations();
    EXPECT_NE(report.find("pthread_mutex_lock inside the batch: 16 times"), std::string::npos) << report;
    EXPECT_NE(report.find("SivoB_SynthesizeBatch"), std::string::npos) << "the stack names the batch:\n" << report;

    // The device-less sleep runs its batches inside batch.cpp; they are watched too.
    ResetCounts();
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 2), 0);
    EXPECT_EQ(gBatches.load(), 2);
    EXPECT_EQ(CountOf(kMutexLock), 16);
    ASSERT_EQ(Sivo_StopUnit(ctx, unit), 0);
    ASSERT_EQ(Sivo_Delete(ctx, probe), 0);
    engine.Render(1);
    ResetCounts();
}

// ---- The audit ----

constexpr uint32_t kQueueFlagSets[] = {
    0,
    QUEUE_REPEAT,
    QUEUE_AUTO_STOP,
    QUEUE_DROP_IF_FOLLOWED,
    QUEUE_REPEAT | QUEUE_DROP_IF_FOLLOWED,
    QUEUE_AUTO_STOP | QUEUE_DROP_IF_FOLLOWED,
    QUEUE_REPEAT | QUEUE_AUTO_STOP,
    QUEUE_REPEAT | QUEUE_AUTO_STOP | QUEUE_DROP_IF_FOLLOWED,
};

// Values sent to inputs and variables: ordinary, zero, negative, tiny, huge.
constexpr double kPortValues[] = {0.25, 440.0, 0.0, -0.75, 1.0e-30, 3.0e5, 1.0, -1.0e6, 0.999, 20000.0};

struct PortRef {
    int32_t unit;
    uint32_t port;
    int32_t part;
};

struct QueueRef {
    int32_t unit;
    uint32_t port;
    int32_t channels;
    bool takesSamples;
};

// Builds and works a patch of every registered unit type on a device-less
// engine, from the front and through the public calls only, while every
// batch is watched. Every call may be made while another thread renders: a
// call refused because the host lock is taken is repeated.
class AuditedPatch {
public:
    static constexpr int32_t kChannels = 4;

    AuditedPatch() : engine_(kChannels, kChannels), random_(20261212) {}

    SivoContext *ctx() const { return engine_.ctx(); }
    TestEngine &engine() { return engine_; }

    // Repeats a front call refused by a held host lock.
    template <typename Call>
    int32_t Front(Call call) {
        for (;;) {
            int32_t result = call();
            if (result != SIVO_ERR_HOST_MUTEX) {
                return result;
            }
            std::this_thread::yield();
        }
    }

    int32_t Now() { return Sivo_GetTickCount(ctx()); }

    // Two units of every registered type, their ports catalogued.
    void CreateEveryType() {
        for (const UnitInfo *info = SivoS_RegisterUnitTypes(); info != nullptr; info = info->link) {
            types_.push_back(info);
        }
        ASSERT_EQ(types_.size(), 72u);
        for (int32_t copy = 0; copy < 2; copy++) {
            for (const UnitInfo *info : types_) {
                AddUnit(info, copy == 0 ? 1 : 3);
            }
        }
    }

    // Ten voices of every type that runs its voices side by side, each an
    // oscillator followed by the ChannelOut that plays it, so that the
    // batches run them in groups.
    void CreateVoices() {
        const uint32_t kVoiceTypes[] = {kTypeSineOscillator,     kTypeSawtoothOscillator, kTypeSquareOscillator,
                                        kTypeTriangleOscillator, kTypeImpulseOscillator,  kTypeSawtoothOscillatorBL};
        auto infoOf = [](uint32_t typeID) {
            const UnitInfo *info = SivoS_RegisterUnitTypes();
            while (info != nullptr && info->typeID != typeID) {
                info = info->link;
            }
            return info;
        };
        for (uint32_t type : kVoiceTypes) {
            for (int32_t n = 0; n < 10; n++) {
                int32_t osc = AddUnit(infoOf(type), 0);
                int32_t out = AddUnit(infoOf(kTypeChannelOut), n % kChannels);
                Connect(PortRef{osc, kPortOutput, 0}, PortRef{out, kPortInput, 0});
            }
        }
    }

    int32_t AddUnit(const UnitInfo *info, int32_t parameter) {
        int32_t token = Front([&] { return Sivo_CreateUnit(ctx(), info->typeID, 0, parameter); });
        EXPECT_GT(token, 0) << "type 0x" << std::hex << info->typeID << ": " << Sivo_ErrorCodeToText(token);
        if (token <= 0) {
            return token;
        }
        units_.push_back(token);
        for (uint32_t i = 0; i < info->numPorts; i++) {
            const PortInfo &port = info->ports[i];
            for (int32_t part = 0; part < port.numParts; part++) {
                PortRef ref{token, port.portID, part};
                switch (port.kind) {
                    case kKindInput:
                        inputs_.push_back(ref);
                        settable_.push_back(ref);
                        break;
                    case kKindVariable:
                        settable_.push_back(ref);
                        break;
                    case kKindOutput:
                        outputs_.push_back(ref);
                        break;
                    case kKindBusInput:
                        busInputs_.push_back(ref);
                        break;
                    case kKindBusOutput:
                        busOutputs_.push_back(ref);
                        break;
                    case kKindQueue:
                        if (part == 0) {
                            queues_.push_back(QueueRef{token, port.portID, static_cast<int32_t>(port.defaultValue),
                                                       info->typeID != kTypeEnvelopeLinear});
                        }
                        break;
                    case kKindTable:
                        tables_.push_back(ref);
                        break;
                    default:
                        break;
                }
            }
        }
        return token;
    }

    // Every input part takes a signal from another unit's output; every bus
    // writer writes to a bus reader.
    void ConnectEverything() {
        ASSERT_FALSE(outputs_.empty());
        size_t next = 0;
        for (const PortRef &input : inputs_) {
            const PortRef *source = nullptr;
            do {
                source = &outputs_[(next++ * 7) % outputs_.size()];
            } while (source->unit == input.unit);
            Connect(*source, input);
        }
        ASSERT_FALSE(busInputs_.empty());
        for (size_t i = 0; i < busOutputs_.size(); i++) {
            ConnectBus(busOutputs_[i], busInputs_[i % busInputs_.size()]);
        }
    }

    void Connect(const PortRef &source, const PortRef &dest) {
        int32_t result = Front([&] {
            return Sivo_ConnectUnits(ctx(), source.unit, source.port, source.part, dest.unit, dest.port, dest.part);
        });
        EXPECT_TRUE(result == 0 || result == SIVO_WARN_ALREADY_CONNECTED) << Sivo_ErrorCodeToText(result);
    }

    void ConnectBus(const PortRef &writer, const PortRef &reader) { Connect(writer, reader); }

    // Samples of one and two channels, envelopes and tables, with contents.
    void CreateData() {
        for (int32_t channels = 1; channels <= 2; channels++) {
            for (int32_t i = 0; i < 2; i++) {
                samples_[channels - 1].push_back(NewSample(channels, 100 + 37 * i));
            }
        }
        for (int32_t i = 0; i < 2; i++) {
            envelopes_.push_back(NewEnvelope(6 + i));
            tablesData_.push_back(NewTable(i == 0 ? 1 : 257));
        }
    }

    int32_t NewSample(int32_t channels, uint32_t frames) {
        int32_t token = Front([&] { return Sivo_CreateSample(ctx(), frames, channels); });
        EXPECT_GT(token, 0) << Sivo_ErrorCodeToText(token);
        std::vector<int16_t> data(frames * static_cast<uint32_t>(channels));
        for (size_t i = 0; i < data.size(); i++) {
            data[i] = static_cast<int16_t>((i * 977) % 65536 - 32768);
        }
        EXPECT_EQ(Front([&] { return Sivo_WriteSample(ctx(), token, 0, data.data(), frames); }), 0);
        return token;
    }

    int32_t NewEnvelope(uint32_t frames) {
        int32_t token = Front([&] { return Sivo_CreateEnvelope(ctx(), frames); });
        EXPECT_GT(token, 0) << Sivo_ErrorCodeToText(token);
        std::vector<double> data;
        for (uint32_t i = 0; i < frames; i++) {
            data.push_back(i % 3 == 0 ? 0.0 : 0.001 * i);  // zero durations too
            data.push_back(i % 2 == 0 ? 1.0 : -0.5);
        }
        EXPECT_EQ(Front([&] { return Sivo_WriteEnvelope(ctx(), token, 0, data.data(), frames); }), 0);
        return token;
    }

    int32_t NewTable(uint32_t entries) {
        int32_t token = Front([&] { return Sivo_CreateTable(ctx(), entries); });
        EXPECT_GT(token, 0) << Sivo_ErrorCodeToText(token);
        std::vector<double> data;
        for (uint32_t i = 0; i < entries; i++) {
            data.push_back(std::sin(0.1 * i));
        }
        EXPECT_EQ(Front([&] { return Sivo_WriteTableDoubles(ctx(), token, 0, data.data(), entries); }), 0);
        return token;
    }

    template <typename T>
    const T &Pick(const std::vector<T> &from) {
        return from[random_() % from.size()];
    }

    void Expect(int32_t result, const char *what) {
        EXPECT_GE(result, 0) << what << ": " << Sivo_ErrorCodeToText(result);
        calls_++;
    }

    // One data block of `queue`: any range of a fitting sample or envelope.
    void QueueOne(const QueueRef &queue, int32_t tick, uint32_t flags) {
        bool useEnvelope = !queue.takesSamples || random_() % 4 == 0;  // a sample player may play an envelope
        int32_t data = useEnvelope ? Pick(envelopes_) : Pick(samples_[queue.channels - 1]);
        uint32_t start = random_() % 3;
        uint32_t frames = 1 + random_() % 4;
        int32_t result =
            Front([&] { return Sivo_QueueDataAt(ctx(), tick, queue.unit, queue.port, data, start, frames, flags); });
        EXPECT_EQ(result, 0) << "queueing frames " << start << ".." << start + frames << " of " << data << " ("
                             << (useEnvelope ? "envelope" : "sample") << ") on a port of " << queue.channels
                             << " channels: " << Sivo_ErrorCodeToText(result);
        calls_++;
    }

    void QueueEveryFlagSet() {
        for (const QueueRef &queue : queues_) {
            for (uint32_t flags : kQueueFlagSets) {
                QueueOne(queue, Now() + static_cast<int32_t>(random_() % 3), flags);
            }
        }
    }

    void BindTables() {
        for (const PortRef &port : tables_) {
            Expect(Front([&] { return Sivo_UseTable(ctx(), port.unit, port.port, 0, Pick(tablesData_)); }),
                   "use table");
        }
    }

    void StartAll() {
        for (int32_t unit : units_) {
            Expect(Front([&] { return Sivo_StartUnit(ctx(), unit); }), "start");
        }
    }

    // One round of changes to a running patch: every kind of command and event.
    void Churn(int32_t round) {
        int32_t now = Now();
        for (int32_t i = 0; i < 24; i++) {
            const PortRef &port = Pick(settable_);
            double value = kPortValues[random_() % std::size(kPortValues)];
            if (i % 2 == 0) {
                Expect(Front([&] { return Sivo_SetPort(ctx(), port.unit, port.port, port.part, value); }), "set port");
            } else {
                int32_t tick = now + static_cast<int32_t>(random_() % 4);
                Expect(Front([&] { return Sivo_SetPortAt(ctx(), tick, port.unit, port.port, port.part, value); }),
                       "set port at");
            }
        }
        // Every signal type's conversion runs on the back when a set arrives.
        for (int32_t i = 0; i < 3; i++) {
            const PortRef &port = Pick(settable_);
            int32_t type = static_cast<int32_t>(random_() % 8);
            Expect(Front([&] { return Sivo_SetPortSignalType(ctx(), port.unit, port.port, port.part, type); }),
                   "signal type");
        }
        for (int32_t i = 0; i < 6; i++) {
            int32_t unit = Pick(units_);
            int32_t tick = now + static_cast<int32_t>(random_() % 3);
            switch (random_() % 4) {
                case 0:
                    Expect(Front([&] { return Sivo_StopUnit(ctx(), unit); }), "stop");
                    break;
                case 1:
                    Expect(Front([&] { return Sivo_StopUnitAt(ctx(), tick, unit); }), "stop at");
                    Expect(Front([&] { return Sivo_StartUnitAt(ctx(), tick + 1, unit); }), "start at");
                    break;
                case 2:
                    Expect(Front([&] { return Sivo_StartUnitAt(ctx(), tick, unit); }), "start at");
                    break;
                default:
                    Expect(Front([&] { return Sivo_SetPriority(ctx(), unit, static_cast<int32_t>(random_() % 3)); }),
                           "priority");
                    Expect(Front([&] { return Sivo_StartUnit(ctx(), unit); }), "start");
                    break;
            }
        }
        // Rewire: disconnect some inputs, reconnect others to new sources.
        for (int32_t i = 0; i < 8; i++) {
            const PortRef &input = Pick(inputs_);
            if (i % 3 == 0) {
                Expect(Front([&] { return Sivo_DisconnectUnits(ctx(), input.unit, input.port, input.part); }),
                       "disconnect input");
            } else {
                Connect(Pick(outputs_), input);
            }
        }
        if (round % 3 == 0) {
            const PortRef &output = Pick(outputs_);
            Expect(Front([&] { return Sivo_DisconnectUnits(ctx(), output.unit, output.port, output.part); }),
                   "disconnect output");
        }
        if (busOutputs_.empty() || busInputs_.empty() || queues_.empty() || tables_.empty()) {
            return;  // the deletions took every unit of a kind
        }
        const PortRef &writer = Pick(busOutputs_);
        if (round % 2 == 0) {
            Expect(Front([&] { return Sivo_DisconnectUnits(ctx(), writer.unit, writer.port, writer.part); }),
                   "disconnect bus writer");
        } else {
            ConnectBus(writer, Pick(busInputs_));
        }
        if (round % 5 == 0) {
            const PortRef &reader = Pick(busInputs_);
            Expect(Front([&] { return Sivo_DisconnectUnits(ctx(), reader.unit, reader.port, reader.part); }),
                   "disconnect bus reader");
        }
        // Queues: blocks with flag sets, replacements, clears now and later.
        for (int32_t i = 0; i < 6; i++) {
            const QueueRef &queue = Pick(queues_);
            uint32_t flags = kQueueFlagSets[random_() % std::size(kQueueFlagSets)];
            QueueOne(queue, now + static_cast<int32_t>(random_() % 3), flags);
            if (flags & QUEUE_DROP_IF_FOLLOWED) {
                QueueOne(queue, now + 1, 0);  // replaces the block while it waits
            }
        }
        const QueueRef &cleared = Pick(queues_);
        if (round % 2 == 0) {
            Expect(Front([&] { return Sivo_ClearDataQueue(ctx(), cleared.unit, cleared.port); }), "clear queue");
        } else {
            Expect(Front([&] { return Sivo_ClearDataQueueAt(ctx(), now + 2, cleared.unit, cleared.port); }),
                   "clear queue at");
        }
        // Tables: rebind, unbind, rebind.
        const PortRef &table = Pick(tables_);
        int32_t tableToken = round % 4 == 3 ? 0 : Pick(tablesData_);
        Expect(Front([&] { return Sivo_UseTable(ctx(), table.unit, table.port, 0, tableToken); }), "use table");
    }

    // Fresh units of random types, not started: members for a circuit.
    std::vector<int32_t> FreshMembers(int32_t count) {
        std::vector<int32_t> members;
        for (int32_t i = 0; i < count; i++) {
            members.push_back(AddUnit(types_[random_() % types_.size()], 2));
            units_.pop_back();  // members run only through their circuit
        }
        return members;
    }

    int32_t NewCircuit(const std::vector<int32_t> &members) {
        int32_t circuit = Front([&] {
            return Sivo_CreateCircuit(ctx(), members.data(), static_cast<int32_t>(members.size()), 0);
        });
        EXPECT_GT(circuit, 0) << Sivo_ErrorCodeToText(circuit);
        return circuit;
    }

    // A circuit of fresh units (with a circuit inside when `nested`), started
    // at priority 2; a member's own start is ignored, its stop is an event
    // all the same.
    int32_t StartCircuit(int32_t size, bool nested) {
        std::vector<int32_t> members = FreshMembers(size);
        if (nested) {
            members.push_back(NewCircuit(FreshMembers(2)));
        }
        int32_t circuit = NewCircuit(members);
        Expect(Front([&] { return Sivo_SetPriority(ctx(), circuit, 2); }), "circuit priority");
        Expect(Front([&] { return Sivo_StartUnit(ctx(), circuit); }), "start circuit");
        Expect(Front([&] { return Sivo_StartUnit(ctx(), members[0]); }), "start member");
        Expect(Front([&] { return Sivo_StopUnitAt(ctx(), Now() + 50, members[0]); }), "stop member at");
        return circuit;
    }

    // Deletes things in use: running units, a circuit, queued samples and
    // envelopes, bound tables; and puts new ones in their place.
    void DeleteInUse(int32_t round) {
        int32_t victim = units_[random_() % units_.size()];
        units_.erase(std::find(units_.begin(), units_.end(), victim));
        Forget(victim);
        Expect(Front([&] { return Sivo_Delete(ctx(), victim); }), "delete unit");
        // A replacement of a random type, wired and started.
        const UnitInfo *info = types_[random_() % types_.size()];
        int32_t fresh = AddUnit(info, 1);
        for (const PortRef &input : inputs_) {
            if (input.unit == fresh) {
                Connect(Pick(outputs_), input);
            }
        }
        for (const QueueRef &queue : queues_) {
            if (queue.unit == fresh) {
                QueueOne(queue, Now(), QUEUE_REPEAT);
            }
        }
        for (const PortRef &port : tables_) {
            if (port.unit == fresh) {
                Expect(Front([&] { return Sivo_UseTable(ctx(), port.unit, port.port, 0, Pick(tablesData_)); }),
                       "use table");
            }
        }
        Expect(Front([&] { return Sivo_StartUnit(ctx(), fresh); }), "start");

        // Data in use goes and comes back.
        switch (round % 3) {
            case 0: {
                int32_t channels = 1 + static_cast<int32_t>(random_() % 2);
                std::vector<int32_t> &pool = samples_[channels - 1];
                Expect(Front([&] { return Sivo_Delete(ctx(), pool[0]); }), "delete sample");
                pool[0] = NewSample(channels, 64 + random_() % 64);
                break;
            }
            case 1:
                Expect(Front([&] { return Sivo_Delete(ctx(), envelopes_[0]); }), "delete envelope");
                envelopes_[0] = NewEnvelope(6 + random_() % 5);  // room for every queued range
                break;
            default:
                Expect(Front([&] { return Sivo_Delete(ctx(), tablesData_[0]); }), "delete table");
                tablesData_[0] = NewTable(2 + random_() % 100);
                BindTables();
                break;
        }
    }

    void DeleteCircuit(int32_t circuit) { Expect(Front([&] { return Sivo_Delete(ctx(), circuit); }), "delete circuit"); }

    // Renders on this thread: through Sivo_RenderTicks with device frames, or
    // through the device-less sleep.
    void Render(int32_t ticks, bool sleep) {
        if (sleep) {
            Expect(Front([&] { return Sivo_SleepForTicks(ctx(), ticks); }), "sleep");
            return;
        }
        input_.resize(static_cast<size_t>(ticks) * 64 * kChannels);
        for (size_t i = 0; i < input_.size(); i++) {
            input_[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i + inputPosition_)));
        }
        inputPosition_ += input_.size();
        output_.resize(input_.size());
        Expect(Front([&] { return Sivo_RenderTicks(ctx(), ticks, input_.data(), output_.data()); }), "render");
    }

    // Units on the run lists right now (circuits count as one).
    int32_t RunningUnits() const {
        int32_t count = 0;
        for (const DLL_Node &head : ctx()->audioUnits) {
            count += DLL_CountNodes(&head);
        }
        return count;
    }

    // Frames the queue ports have played so far, all ports together.
    int64_t FramesPlayed() {
        int64_t total = 0;
        for (const QueueRef &queue : queues_) {
            int32_t count = 0;
            if (Sivo_ReadPortFrames(ctx(), queue.unit, queue.port, 0, &count) == 0) {
                total += count;
            }
        }
        return total;
    }

    bool OutputHasSound() const {
        return std::any_of(output_.begin(), output_.end(), [](float v) { return v != 0.0f; });
    }

    int32_t calls() const { return calls_; }
    size_t inputCount() const { return inputs_.size(); }
    size_t queueCount() const { return queues_.size(); }
    size_t tableCount() const { return tables_.size(); }

private:
    // Drops a deleted unit's ports from the catalogue.
    void Forget(int32_t unit) {
        auto drop = [unit](auto &list) {
            list.erase(std::remove_if(list.begin(), list.end(), [unit](const auto &ref) { return ref.unit == unit; }),
                       list.end());
        };
        drop(inputs_);
        drop(settable_);
        drop(outputs_);
        drop(busInputs_);
        drop(busOutputs_);
        drop(queues_);
        drop(tables_);
    }

    TestEngine engine_;
    std::mt19937 random_;
    std::vector<const UnitInfo *> types_;
    std::vector<int32_t> units_;
    std::vector<PortRef> inputs_, settable_, outputs_, busInputs_, busOutputs_, tables_;
    std::vector<QueueRef> queues_;
    std::vector<int32_t> samples_[2], envelopes_, tablesData_;
    std::vector<float> input_, output_;
    size_t inputPosition_ = 0;
    int32_t calls_ = 0;
};

TEST(RealtimeAudit, EveryUnitTypeWithConnectionsQueuesAndTablesRunsCleanBatches) {
    AuditedPatch patch;
    patch.CreateEveryType();
    patch.CreateData();
    ASSERT_NO_FATAL_FAILURE(patch.ConnectEverything());
    ASSERT_GE(patch.queueCount(), 8u);
    ASSERT_GE(patch.tableCount(), 4u);
    patch.BindTables();
    patch.QueueEveryFlagSet();
    ResetCounts();

    patch.StartAll();
    patch.Render(2, false);
    // The audit means something only if the units run and the players play.
    EXPECT_GT(patch.RunningUnits(), 120);  // of 144: players whose auto-stop block ended have stopped
    EXPECT_LT(patch.RunningUnits(), 144);
    EXPECT_GT(patch.FramesPlayed(), 0);
    EXPECT_TRUE(patch.OutputHasSound());
    int32_t circuit = patch.StartCircuit(5, false);
    int32_t nested = 0;
    for (int32_t round = 0; round < 60; round++) {
        patch.Churn(round);
        if (round % 4 == 1) {
            patch.DeleteInUse(round);
        }
        if (round % 6 == 0) {
            patch.QueueEveryFlagSet();
        }
        if (round == 20) {
            patch.DeleteCircuit(circuit);  // deleted while it runs
            circuit = patch.StartCircuit(4, true);
        }
        if (round == 30) {
            nested = patch.StartCircuit(3, true);
            ASSERT_EQ(Sivo_StopUnitAt(patch.ctx(), patch.Now() + 5, nested), 0);
        }
        patch.Render(1 + round % 3, round % 5 == 4);
    }
    patch.DeleteCircuit(circuit);
    patch.DeleteCircuit(nested);
    patch.Render(4, false);
    EXPECT_GT(patch.RunningUnits(), 50);  // the churn stops units as well as starting them
    EXPECT_GE(gBatches.load(), 100);
    EXPECT_GT(patch.calls(), 2000);
    EXPECT_EQ(Violations(), "") << "the synthesis batch allocated, freed, locked or waited";
    ResetCounts();
}

// Voices run side by side in groups, while the churn sets, rewires, starts,
// stops and moves them between priorities.
TEST(RealtimeAudit, VoiceGroupsRunCleanBatches) {
    AuditedPatch patch;
    patch.CreateVoices();
    ResetCounts();
    patch.StartAll();
    patch.Render(2, false);
    // The audit means something only if the voices ran in groups, which
    // they do on the AVX paths.
    if (SivoS_BestVectorPath() >= kVectorAvx2) {
        EXPECT_NE(std::count_if(patch.ctx()->runOrderNotes, patch.ctx()->runOrderNotes + patch.ctx()->runOrderCount,
                                [](uint32_t note) { return note != 0; }),
                  0)
            << "no voice group was formed";
    }
    EXPECT_TRUE(patch.OutputHasSound());
    for (int32_t round = 0; round < 40; round++) {
        patch.Churn(round);
        patch.Render(1 + round % 3, false);
    }
    EXPECT_GE(gBatches.load(), 60);
    EXPECT_EQ(Violations(), "") << "the synthesis batch allocated, freed, locked or waited";
    ResetCounts();
}

// The same work while another thread renders, as a device's callback would:
// commands arrive between and during batches.
TEST(RealtimeAudit, BatchesStayCleanWhileTheFrontWorksOnAnotherThread) {
    AuditedPatch patch;
    patch.CreateEveryType();
    patch.CreateData();
    ASSERT_NO_FATAL_FAILURE(patch.ConnectEverything());
    patch.BindTables();
    patch.QueueEveryFlagSet();
    patch.StartAll();
    ResetCounts();

    std::atomic<bool> stop{false};
    std::atomic<int32_t> renderErrors{0};
    std::thread renderer([&] {
        std::vector<float> input(64 * AuditedPatch::kChannels, 0.25f);
        std::vector<float> output(input.size());
        while (!stop.load()) {
            int32_t result = Sivo_RenderTicks(patch.ctx(), 1, input.data(), output.data());
            if (result != 0 && result != SIVO_ERR_HOST_MUTEX) {
                renderErrors++;
            }
            std::this_thread::yield();
        }
    });
    int32_t circuit = patch.StartCircuit(4, true);
    for (int32_t round = 0; round < 40; round++) {
        patch.Churn(round);
        if (round % 4 == 1) {
            patch.DeleteInUse(round);
        }
        if (round == 20) {
            patch.DeleteCircuit(circuit);
        }
    }
    // Let the last commands and events reach the batch.
    int32_t until = patch.Now() + 8;
    while (TickDifference(until, patch.Now()) > 0 && renderErrors.load() == 0) {
        std::this_thread::yield();
    }
    stop = true;
    renderer.join();
    EXPECT_EQ(renderErrors.load(), 0);
    EXPECT_GE(gBatches.load(), 8);
    EXPECT_EQ(Violations(), "") << "the synthesis batch allocated, freed, locked or waited";
    ResetCounts();
}

}  // namespace
