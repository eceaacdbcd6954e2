// `sivo play` when its device stops under it: the JACK server freezes
// (SIGSTOP) or goes away mid-play. The play ends with a message and a
// non-zero exit, and Ctrl-C ends it within a fraction of a second even while
// the clock stands. Each case plays on a private server; a play that does not
// end in time is killed and fails the case instead of hanging the suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../audio/private_server.h"

namespace {

namespace fs = std::filesystem;
using sivo_test::PrivateJackServer;

const char *kLongPatch = "[engine]\nduration = 60\noutput_channels = 2\n"
                         "[units.osc]\ntype = \"SineOscillator\"\nports = { amplitude = 0.1 }\n"
                         "[units.out]\ntype = \"LineOut\"\n"
                         "[patch]\nconnections = [\"osc.output -> out.input\"]\n"
                         "[[score]]\ntime = 0\nstart = [\"osc\", \"out\"]\n";

std::string Slurp(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class PlayStall : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateJackServer::Installed()) GTEST_SKIP() << "jackd is not installed";
        folder_ = fs::temp_directory_path() / ("sivo-play-stall-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "long.toml") << kLongPatch;
    }
    void TearDown() override {
        if (play_ > 0) sivo_test::EndProcess(play_, 5.0);
        fs::remove_all(folder_);
    }

    // Starts `sivo play long.toml` on the server and waits until its stream
    // is connected and it has played a moment. False when it did not get there.
    // A server that has just come up may not show its device to the audio
    // library yet on a loaded machine: a play that ends at once for want of a
    // device is started again, a few times.
    bool StartPlay(const PrivateJackServer &server) {
        std::string connected = "JACK_NO_START_SERVER=1 jack_lsp -s '" + server.Name() +
                                "' 2>/dev/null | grep -q '^PortAudio:out'";
        for (int attempt = 0; attempt < 4; attempt++) {
            play_ = sivo_test::Spawn({"sh", "-c", "exec '" + std::string(SIVO_BINARY_DIR) + "/sivo' play '" +
                                                      (folder_ / "long.toml").string() + "' 2>'" +
                                                      (folder_ / "err.txt").string() + "'"},
                                     {"JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=" + server.Name()},
                                     (folder_ / "out.txt").string());
            for (int i = 0; play_ > 0 && i < 150; i++) {
                if (std::system(connected.c_str()) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    return true;
                }
                int status = 0;
                if (waitpid(play_, &status, WNOHANG) == play_) {
                    play_ = -1;  // ended without a stream: try again
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (play_ > 0) {
                return false;  // still running after 15 s without a stream
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    struct Ending {
        bool ended = false;
        double seconds = 0.0;  // from the start of the wait
        int exitCode = -1;     // -1 unless it exited normally
        std::string out, err;
    };

    // Waits up to `limit` seconds for the play to end.
    Ending WaitForPlay(double limit) {
        auto start = std::chrono::steady_clock::now();
        int status = sivo_test::WaitFor(play_, limit);
        Ending ending;
        ending.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ending.ended = status != -1;
        if (ending.ended) {
            play_ = -1;
            ending.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ending.out = Slurp(folder_ / "out.txt");
        ending.err = Slurp(folder_ / "err.txt");
        return ending;
    }

    fs::path folder_;
    pid_t play_ = -1;
};

struct GoneCase {
    const char *what;
    int signal;
    const char *tag;  // each case has a server of its own name, so none meets what the last one left
};
const GoneCase kGone[] = {
    {"the server ends", SIGTERM, "pgone"},
    {"the server is killed", SIGKILL, "pkill"},
};

// The stream reports its server gone at once; closing it cannot finish, so
// the play leaves without it a second later.
TEST_F(PlayStall, AServerThatGoesAwayEndsThePlayWithAMessage) {
    for (const GoneCase &c : kGone) {
        SCOPED_TRACE(c.what);
        PrivateJackServer server(c.tag);
        ASSERT_TRUE(server.Up()) << "the private JACK server did not come up";
        ASSERT_TRUE(StartPlay(server)) << Slurp(folder_ / "err.txt");
        server.Signal(c.signal);
        Ending ending = WaitForPlay(20.0);
        ASSERT_TRUE(ending.ended) << "sivo play still ran 20 s after its server went away";
        EXPECT_LT(ending.seconds, 4.0);
        EXPECT_EQ(ending.exitCode, 1);
        EXPECT_NE(ending.err.find("sivo: the audio device stopped playing after"), std::string::npos) << ending.err;
        EXPECT_EQ(ending.out.find("done"), std::string::npos) << ending.out;
    }
}

// A frozen server gives no sign but a clock that stands: the play ends after
// the engine's two seconds of it and the second it allows the engine to close.
TEST_F(PlayStall, AFrozenClockEndsThePlayWithAMessage) {
    PrivateJackServer server("pfrozen");
    ASSERT_TRUE(server.Up()) << "the private JACK server did not come up";
    ASSERT_TRUE(StartPlay(server)) << Slurp(folder_ / "err.txt");
    server.Signal(SIGSTOP);
    Ending ending = WaitForPlay(20.0);
    server.Signal(SIGCONT);
    ASSERT_TRUE(ending.ended) << "sivo play still ran 20 s after its server froze";
    EXPECT_GT(ending.seconds, 1.9);
    EXPECT_LT(ending.seconds, 6.0);
    EXPECT_EQ(ending.exitCode, 1);
    EXPECT_NE(ending.err.find("(its server went away or hangs)"), std::string::npos) << ending.err;
}

// Ctrl-C while the clock stands: the play reports "stopped" and ends at once,
// though the engine's sleep and the closing of the stream would both wait.
TEST_F(PlayStall, CtrlCEndsAFrozenPlayWithinAFractionOfASecond) {
    PrivateJackServer server("pctrlc");
    ASSERT_TRUE(server.Up()) << "the private JACK server did not come up";
    ASSERT_TRUE(StartPlay(server)) << Slurp(folder_ / "err.txt");
    server.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(play_, SIGINT);
    Ending ending = WaitForPlay(20.0);
    server.Signal(SIGCONT);
    ASSERT_TRUE(ending.ended) << "sivo play still ran 20 s after Ctrl-C";
    EXPECT_LT(ending.seconds, 0.75);
    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_NE(ending.out.find("stopped"), std::string::npos) << ending.out;
}

}  // namespace
