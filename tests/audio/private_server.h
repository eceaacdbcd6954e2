// A JACK server with its dummy driver that belongs to one test alone, for the
// tests that freeze or end the device under a running engine: the server the
// test script shares among the device tests must never see that. Also the
// process helpers those tests use: the program under test, or a client of a
// server that went away (it cannot close its stream), runs in a process of
// its own, and a process that does not end in time fails the test rather
// than hang it.
#ifndef SIVO_TESTS_AUDIO_PRIVATE_SERVER_H
#define SIVO_TESTS_AUDIO_PRIVATE_SERVER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace sivo_test {

// Starts a program with `arguments` (the first is the program, looked up on
// the PATH), its standard output and error going to `log` (or /dev/null) and
// its standard input from /dev/null, with the extra `environment` entries
// ("NAME=value") in front of this process's. The process id, or -1.
inline pid_t Spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment = {},
                   const std::string &log = "/dev/null") {
    std::vector<char *> argv;
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
    // An entry given here replaces this process's entry of the same name
    // rather than standing beside it: a shell keeps the last of two entries
    // of one name, so the test script's JACK_DEFAULT_SERVER would otherwise
    // send the program to the shared server instead of the private one.
    auto overridden = [&](const char *entry) {
        for (const std::string &e : environment) {
            size_t equals = e.find('=');
            if (equals != std::string::npos && std::strncmp(entry, e.c_str(), equals + 1) == 0) return true;
        }
        return false;
    };
    for (char **e = environ; *e != nullptr; e++) {
        if (!overridden(*e)) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to `seconds` for `pid` to end. Its wait status, or -1 when it
// still runs then (it is left running).
inline int WaitFor(pid_t pid, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends `pid` for good: it is continued (in case it was frozen) and asked to
// end, then killed when it does not within `seconds`. Its wait status.
inline int EndProcess(pid_t pid, double seconds) {
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    int status = WaitFor(pid, seconds);
    if (status == -1) {
        kill(pid, SIGKILL);
        status = WaitFor(pid, 10.0);
    }
    return status;
}

class PrivateJackServer {
  public:
    // `jackd -n NAME --no-realtime -t 5000 -d dummy -r 44100 -p 256 -C 2 -P 2`
    // with a name of this process and `tag`; Up() tells whether it answers.
    // Keep the tag short: JACK builds names of semaphores from the server's
    // name and a client's, and a client whose names grow too long aborts.
    explicit PrivateJackServer(const std::string &tag)
        : name_("sivo-" + tag + "-" + std::to_string(getpid())) {
        pid_ = Start(&up_);
    }
    ~PrivateJackServer() {
        if (pid_ > 0 && !WIFEXITED(EndProcess(pid_, 3.0))) {
            // A server that was killed (by a test, or here when it would not
            // end, as one that was frozen under a client can take a minute)
            // keeps its entry in JACK's registry of servers, which has
            // room for eight: one of the same name reclaims the entry and
            // gives it back as it ends.
            bool up = false;
            pid_t again = Start(&up);
            if (again > 0) EndProcess(again, 10.0);
        }
        // A server or client that was killed leaves its sockets and
        // semaphores behind; they carry the server's name.
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            std::string file = entry.path().filename().string();
            if (file.find("_" + name_ + "_") != std::string::npos) std::filesystem::remove(entry.path(), ignored);
        }
    }
    PrivateJackServer(const PrivateJackServer &) = delete;
    PrivateJackServer &operator=(const PrivateJackServer &) = delete;

    static bool Installed() { return std::system("command -v jackd >/dev/null 2>&1") == 0; }
    bool Up() const { return up_; }
    const std::string &Name() const { return name_; }
    pid_t Pid() const { return pid_; }
    // Freezes (SIGSTOP), continues (SIGCONT), ends (SIGTERM) or kills (SIGKILL) the server.
    void Signal(int signal) const { kill(pid_, signal); }

  private:
    // Starts the server and waits up to 10 s for it to answer with the
    // ports of its device (a server may answer before its driver has them,
    // and the audio library then sees no device).
    pid_t Start(bool *up) const {
        pid_t pid = Spawn({"jackd", "-n", name_, "--no-realtime", "-t", "5000", "-d", "dummy", "-r", "44100", "-p",
                           "256", "-C", "2", "-P", "2"},
                          {"JACK_NO_START_SERVER=1"});
        std::string check = "JACK_NO_START_SERVER=1 jack_lsp -s '" + name_ +
                            "' 2>/dev/null | grep -qx 'system:playback_2'";
        for (int i = 0; pid > 0 && i < 50 && !*up; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            *up = std::system(check.c_str()) == 0;
        }
        return pid;
    }

    std::string name_;
    pid_t pid_ = -1;
    bool up_ = false;
};

}  // namespace sivo_test

#endif
