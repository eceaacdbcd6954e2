// A sleep on a device whose clock stopped under a running engine: its JACK
// server froze (SIGSTOP) or went away. The sleep gives up with -83 instead of
// waiting for a tick that never comes. Each case runs a private server and
// the engine in a child process; a child that does not end in time is killed
// and fails the case, so a sleep that waits for ever cannot hang the suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "audio/private_server.h"
#include "sivo/sivo.h"

namespace {

using sivo_test::PrivateJackServer;
using sivo_test::WaitFor;

// Runs `body` in a child process and returns its result (the child's exit
// code), or -1 when the child still runs after `seconds` (it is killed).
int RunInChild(const std::function<int()> &body, double seconds) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::_Exit(body());
    }
    int status = WaitFor(pid, seconds);
    if (status == -1) {
        kill(pid, SIGKILL);
        WaitFor(pid, 10.0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A started engine on the server's device, its clock seen running; null on failure.
// A server that has just come up may not show its device to the audio
// library yet on a loaded machine, so a failed start is tried again a few
// times with a fresh initialization.
SivoContext *StartOn(const PrivateJackServer &server) {
    setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
    for (int attempt = 0; attempt < 5; attempt++) {
        SivoContext *ctx = Sivo_CreateContext();
        int32_t initialized = ctx == nullptr ? SIVO_ERR_NO_MEMORY : Sivo_Initialize(ctx);
        int32_t started = initialized == 0 ? Sivo_Start(ctx, 0, 44100.0) : 1;
        int32_t slept = started == 0 ? Sivo_SleepForTicks(ctx, 20) : 1;
        if (slept == 0) {
            return ctx;
        }
        std::fprintf(stderr, "the engine did not start on the private server: %d %d %d\n", initialized, started,
                     slept);
        if (ctx != nullptr) {
            Sivo_DeleteContext(ctx);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return nullptr;
}

const int32_t kFarAway = 100000;  // ticks: about 145 s

struct GoneCase {
    const char *what;
    int signal;
    const char *tag;  // each case has a server of its own name, so none meets what the last one left
};
const GoneCase kGone[] = {
    {"the server ends", SIGTERM, "sgone"},
    {"the server is killed", SIGKILL, "skill"},
};

// The stream learns at once that its server is gone: the sleep ends well
// before the clock would count as stalled. The engine is left started (its
// stream can no longer be closed in reasonable time) as the child ends.
TEST(DeviceStall, ASleepEndsWhenTheServerGoesAway) {
    if (!PrivateJackServer::Installed()) GTEST_SKIP() << "jackd is not installed";
    for (const GoneCase &c : kGone) {
        SCOPED_TRACE(c.what);
        PrivateJackServer server(c.tag);
        ASSERT_TRUE(server.Up()) << "the private JACK server did not come up";
        int result = RunInChild(
            [&] {
                SivoContext *ctx = StartOn(server);
                if (ctx == nullptr) return 2;
                server.Signal(c.signal);
                auto start = std::chrono::steady_clock::now();
                int32_t slept = Sivo_SleepForTicks(ctx, kFarAway);
                double seconds = SecondsSince(start);
                std::fprintf(stderr, "the sleep returned %d after %.3f s\n", slept, seconds);
                if (slept != SIVO_ERR_HOST_INIT) return 3;
                return seconds < 1.0 ? 0 : 4;
            },
            30.0);
        EXPECT_NE(result, -1) << "the sleep still waited after 30 s";
        EXPECT_NE(result, 3) << "the sleep did not return -83";
        EXPECT_NE(result, 4) << "the sleep took a second or more";
        EXPECT_EQ(result, 0);
    }
}

// A frozen server gives no sign but a clock that stands: the sleep gives up
// after two seconds of it. A sleep longer than that on a running clock is
// not cut short, and once the server runs again so does the engine, which
// stops as usual.
TEST(DeviceStall, ASleepEndsWhenTheClockStandsAndTheEngineStaysStarted) {
    if (!PrivateJackServer::Installed()) GTEST_SKIP() << "jackd is not installed";
    PrivateJackServer server("sfrozen");
    ASSERT_TRUE(server.Up()) << "the private JACK server did not come up";
    int result = RunInChild(
        [&] {
            SivoContext *ctx = StartOn(server);
            if (ctx == nullptr) return 2;
            int32_t slept = Sivo_SleepForTicks(ctx, 2100);  // about 3 s
            if (slept != 0) {
                std::fprintf(stderr, "a 3 s sleep on a running clock returned %d\n", slept);
                return 3;
            }
            server.Signal(SIGSTOP);
            auto start = std::chrono::steady_clock::now();
            slept = Sivo_SleepForTicks(ctx, kFarAway);
            double seconds = SecondsSince(start);
            server.Signal(SIGCONT);
            std::fprintf(stderr, "the sleep returned %d after %.3f s\n", slept, seconds);
            if (slept != SIVO_ERR_HOST_INIT) return 4;
            if (seconds < 1.9 || seconds > 4.0) return 5;
            slept = Sivo_SleepForTicks(ctx, 20);
            if (slept != 0) {
                std::fprintf(stderr, "after the server went on, the sleep returned %d\n", slept);
                return 6;
            }
            if (Sivo_Stop(ctx) != 0 || Sivo_Terminate(ctx) != 0) return 7;
            Sivo_DeleteContext(ctx);
            return 0;
        },
        60.0);
    EXPECT_NE(result, -1) << "the sleep still waited after 60 s";
    EXPECT_EQ(result, 0) << "see the child's messages above";
}

}  // namespace
