// The real-time capacity of the engine: the largest number of voices of a
// reference workload that plays on a real audio stream for a given time
// without a dropout. The stream is PortAudio's default output device, which
// on a machine without a sound card is a JACK server with its dummy driver
// (a real callback clock, named by JACK_DEFAULT_SERVER); the server's period
// decides the callback's deadline.
//
//   capacity_bench [--workload W1] [--voices MIN:MAX] [--seconds 30]
//                  [--probe 5] [--searches 1] [--jack-log FILE] [--fixed N]
//                  [--over-idle]
//
// The search bisects the voice count with short probes, then confirms the
// count it found with a full-length run, stepping down by 10 % (three times
// at most) until one passes. With --fixed N it plays N voices once for the
// full length instead. A run counts
// as having a dropout when any of these grew during it:
//   device   the callbacks in which PortAudio reported an underflow or
//            overflow (Sivo_GetDropouts SIVO_DROPOUTS_DEVICE)
//   capture  frames lost by the output capture (SIVO_DROPOUTS_CAPTURE; the
//            capture is off here, so this stays 0 unless the engine errs)
//   late     the cycles in which the JACK server found this program's client
//            unfinished when the next cycle began, read from the server's
//            log (--jack-log, as scripts/capacity.sh writes it)
//   stalled  the engine's clock fell behind the wall clock by more than the
//            lag the same server shows with no voices at all (measured
//            first), plus four periods
// The JACK server also reports the periods in which its own timer woke late
// (a server without real-time scheduling on a busy machine does that even
// with nothing to compute); these are printed as "xruns" for information but
// do not count, since they come from the driver and not from the engine.
// With a short period such a server drops out now and then with no voices at
// all, and no count plays clean; --over-idle then lets a run pass with up to
// twice the dropouts per second of a run without voices (measured before
// each search), plus two: the count the engine's own work does not make
// worse than the machine already is.
// Sivo_GetUsage, the stream's average load, is printed for information too.
#include <jack/jack.h>
#include <pa_jack.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/workloads.h"

namespace {

constexpr double kFrameRate = 44100.0;

struct Options {
    Workload workload = kW1;
    int32_t minVoices = 1;
    int32_t maxVoices = 4000;
    double seconds = 30.0;
    double probeSeconds = 5.0;
    int32_t searches = 1;
    int32_t fixedVoices = -1;
    std::string jackLog;
    bool overIdle = false;
};

// What one run measured.
struct RunResult {
    bool started = false;
    bool tableFull = false;  // the engine's object table could not hold the voices
    int32_t deviceDropouts = 0;
    int32_t captureDropouts = 0;
    int32_t lateCycles = 0;  // -1 without a server log
    int32_t serverXruns = 0;
    double lagFrames = 0.0;  // how far the engine's clock fell behind the wall clock
    bool stalled = false;
    double usageMean = 0.0;
    double usageMax = 0.0;
    double seconds = 0.0;
    int32_t Dropouts() const {
        return deviceDropouts + captureDropouts + std::max(lateCycles, 0) + (stalled ? 1 : 0);
    }
};

// What a search found: the voices of the confirming run and its dropouts.
struct Found {
    int32_t voices = 0;
    int32_t dropouts = 0;
};

// A JACK client of this program's own that counts the server's xrun
// notifications and tells the server's period.
class XrunWatcher {
public:
    XrunWatcher() {
        const std::string name = "capwatch-" + std::to_string(getpid());
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ != nullptr) {
            jack_set_xrun_callback(client_, OnXrun, this);
            jack_activate(client_);
        }
    }
    ~XrunWatcher() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    XrunWatcher(const XrunWatcher &) = delete;
    XrunWatcher &operator=(const XrunWatcher &) = delete;

    bool Connected() const { return client_ != nullptr; }
    int32_t Period() const { return client_ != nullptr ? static_cast<int32_t>(jack_get_buffer_size(client_)) : 0; }
    int32_t Xruns() const { return xruns_.load(std::memory_order_relaxed); }

private:
    static int OnXrun(void *self) {
        static_cast<XrunWatcher *>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    jack_client_t *client_ = nullptr;
    std::atomic<int32_t> xruns_{0};
};

// Counts the server's complaints about one client from a point of its log on:
// "client = NAME was not finished" and "client NAME finished after current
// callback" each mean a cycle whose deadline the client missed.
class ServerLog {
public:
    ServerLog(std::string path, std::string client) : path_(std::move(path)), client_(std::move(client)) {}
    bool Enabled() const { return !path_.empty(); }
    void Mark() { offset_ = Size(); }
    int32_t LateSinceMark() const {
        std::ifstream in(path_);
        if (!in) {
            return 0;
        }
        in.seekg(static_cast<std::streamoff>(offset_));
        const std::string unfinished = "client = " + client_ + " was not finished";
        const std::string afterwards = "client " + client_ + " finished after current callback";
        int32_t count = 0;
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(unfinished) != std::string::npos || line.find(afterwards) != std::string::npos) {
                count++;
            }
        }
        return count;
    }

private:
    size_t Size() const {
        std::ifstream in(path_, std::ios::ate);
        return in ? static_cast<size_t>(in.tellg()) : 0;
    }
    std::string path_;
    std::string client_;
    size_t offset_ = 0;
};

// Sivo_Initialize with the engine's version line kept off the table.
int32_t QuietInitialize(SivoContext *ctx) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) {
        dup2(null, STDOUT_FILENO);
    }
    const int32_t result = Sivo_Initialize(ctx);
    std::fflush(stdout);
    if (saved >= 0 && null >= 0) {
        dup2(saved, STDOUT_FILENO);
    }
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
    return result;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The engine's frame counter wraps in 32 bits; the distance it moved.
int64_t FramesBetween(int32_t from, int32_t to) {
    return static_cast<int64_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

class Bench {
public:
    Bench(const Options &options, XrunWatcher &watcher, ServerLog &log)
        : options_(options), watcher_(watcher), log_(log) {}

    // Plays `voices` voices for `seconds` on the default output device.
    RunResult Run(int32_t voices, double seconds) {
        RunResult r;
        SivoContext *ctx = Sivo_CreateContext();
        if (ctx == nullptr || QuietInitialize(ctx) != 0) {
            std::printf("cannot initialize the engine\n");
            if (ctx != nullptr) Sivo_DeleteContext(ctx);
            return r;
        }
        int32_t result = Sivo_Start(ctx, 0, kFrameRate);
        if (result == 0 && voices > 0) {
            result = BuildWorkload(ctx, options_.workload, voices);
        }
        if (result != 0) {
            r.tableFull = result == SIVO_ERR_TOO_MANY_TOKENS;
            if (!r.tableFull) {
                std::printf("cannot play %d voices of %s: %s\n", voices, WorkloadOf(options_.workload).name,
                            Sivo_ErrorCodeToText(result));
            }
            Sivo_StopEngine(ctx);
            Sivo_DeleteContext(ctx);
            return r;
        }
        // Let the voices start and the stream settle before counting.
        Sivo_SleepForTicks(ctx, static_cast<int32_t>(0.5 * kFrameRate / 64));
        r.started = true;
        const int32_t device0 = Sivo_GetDropouts(ctx, SIVO_DROPOUTS_DEVICE);
        const int32_t capture0 = Sivo_GetDropouts(ctx, SIVO_DROPOUTS_CAPTURE);
        const int32_t xruns0 = watcher_.Xruns();
        log_.Mark();
        const int32_t frames0 = Sivo_GetFrameCount(ctx);
        const double start = Now();
        double usageSum = 0.0;
        int32_t samples = 0;
        // Sample the load every 100 ms by the wall clock, so that a stalled
        // engine clock does not stretch the run.
        while (Now() - start < seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double usage = Sivo_GetUsage(ctx);
            usageSum += usage;
            r.usageMax = std::max(r.usageMax, usage);
            samples++;
        }
        const int32_t frames1 = Sivo_GetFrameCount(ctx);
        r.seconds = Now() - start;
        r.deviceDropouts = Sivo_GetDropouts(ctx, SIVO_DROPOUTS_DEVICE) - device0;
        r.captureDropouts = Sivo_GetDropouts(ctx, SIVO_DROPOUTS_CAPTURE) - capture0;
        r.serverXruns = watcher_.Xruns() - xruns0;
        r.lateCycles = log_.Enabled() ? log_.LateSinceMark() : -1;
        r.usageMean = samples > 0 ? usageSum / samples : 0.0;
        r.lagFrames = r.seconds * kFrameRate - static_cast<double>(FramesBetween(frames0, frames1));
        r.stalled = r.lagFrames > allowedLag_ + r.seconds * lagPerSecond_;
        Sivo_StopEngine(ctx);
        Sivo_DeleteContext(ctx);
        return r;
    }

    // Plays no voices for `seconds` to learn how far the server's own clock
    // falls behind the wall clock on this machine now; later runs may lag by
    // as much, plus four periods.
    // With --over-idle it also sets how many dropouts a run may have: twice
    // as many per second as this run had, plus two.
    RunResult MeasureIdle(double seconds, int32_t period) {
        allowedLag_ = 1e30;
        allowedPerSecond_ = 0.0;
        RunResult idle = Run(0, seconds);
        lagPerSecond_ = idle.seconds > 0 ? std::max(idle.lagFrames, 0.0) / idle.seconds : 0.0;
        allowedLag_ = 4.0 * period;
        idle.stalled = false;
        if (options_.overIdle && idle.seconds > 0) {
            allowedPerSecond_ = 2.0 * idle.Dropouts() / idle.seconds;
        }
        Print("idle", 0, idle);
        return idle;
    }

    // The dropouts a run of `seconds` may have and still pass.
    int32_t Allowed(double seconds) const {
        return options_.overIdle ? static_cast<int32_t>(std::ceil(allowedPerSecond_ * seconds)) + 2 : 0;
    }
    bool Passes(const RunResult &r) const { return r.started && r.Dropouts() <= Allowed(r.seconds); }

    void Print(const char *what, int32_t voices, const RunResult &r) const {
        char late[16];
        if (r.lateCycles < 0) {
            std::snprintf(late, sizeof(late), "-");
        } else {
            std::snprintf(late, sizeof(late), "%d", r.lateCycles);
        }
        std::printf("# %-7s %5d voices %5.1f s: device %d capture %d late %s lag %.0f%s xruns %d usage %.2f/%.2f "
                    "-> %s\n",
                    what, voices, r.seconds, r.deviceDropouts, r.captureDropouts, late, r.lagFrames,
                    r.stalled ? " (stalled)" : "", r.serverXruns, r.usageMean, r.usageMax,
                    r.tableFull      ? "more than the object table holds"
                    : !r.started     ? "not started"
                    : r.Dropouts() == 0 ? "clean"
                    : Passes(r)      ? "no more than idle"
                                     : "dropout");
        std::fflush(stdout);
    }

    bool Clean(int32_t voices, double seconds, const char *what, int32_t *dropouts = nullptr) {
        RunResult r = Run(voices, seconds);
        Print(what, voices, r);
        if (r.tableFull) {
            smallestUnbuildable_ = std::min(smallestUnbuildable_, voices);
        }
        if (dropouts != nullptr) {
            *dropouts = r.Dropouts();
        }
        return Passes(r);
    }

    // True when `voices` is the most voices the object table was seen to hold.
    bool AtTableLimit(int32_t voices) const { return voices + 1 == smallestUnbuildable_; }

    // Bisects with probes for the largest clean count in [min, max], then
    // confirms it at full length, stepping down by 10 % up to three times
    // until a run is clean. The count, or 0 when none was confirmed.
    Found Search() {
        int32_t good = 0;
        int32_t low = options_.minVoices;
        int32_t high = options_.maxVoices;
        while (low <= high) {
            const int32_t mid = low + (high - low) / 2;
            if (Clean(mid, options_.probeSeconds, "probe")) {
                good = mid;
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        // On a busy machine a full-length run can fail at any count; four
        // tries, 10 % apart, bound the time a search takes.
        for (int32_t tries = 0; tries < 4 && good >= options_.minVoices; tries++) {
            int32_t dropouts = 0;
            if (Clean(good, options_.seconds, "confirm", &dropouts)) {
                return Found{good, dropouts};
            }
            good = std::min(good - 1, static_cast<int32_t>(good * 0.9));
        }
        return Found{};
    }

private:
    const Options &options_;
    XrunWatcher &watcher_;
    ServerLog &log_;
    int32_t smallestUnbuildable_ = INT32_MAX;
    double allowedLag_ = 0.0;
    double allowedPerSecond_ = 0.0;
    double lagPerSecond_ = 0.0;
};

bool ParseRange(const char *text, int32_t *low, int32_t *high) {
    char *end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != ':') {
        return false;
    }
    const char *second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || a < 0 || b < a || b > 1000000) {
        return false;
    }
    *low = static_cast<int32_t>(a);
    *high = static_cast<int32_t>(b);
    return true;
}

// A whole number from `low` to `high`, the whole text.
bool ParseCount(const char *text, int32_t low, int32_t high, int32_t *value) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

bool ParsePositive(const char *text, double *value) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v > 0.0) || v > 86400.0) {
        return false;
    }
    *value = v;
    return true;
}

int Usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [--workload W1|W2|W3|W3n|W5|W1s|W3s|W1c|W3c] [--voices MIN:MAX] [--seconds S]\n"
                 "       [--probe S] [--searches N] [--jack-log FILE] [--fixed N] [--over-idle]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--over-idle") {
            options.overIdle = true;
            continue;
        }
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            return Usage(argv[0]);
        }
        i++;
        if (arg == "--workload") {
            int32_t w = 0;
            while (w < kNumWorkloads && std::strcmp(WorkloadOf(static_cast<Workload>(w)).name, value) != 0) {
                w++;
            }
            if (w >= kNumWorkloads) {
                std::fprintf(stderr, "unknown workload %s\n", value);
                return 2;
            }
            options.workload = static_cast<Workload>(w);
        } else if (arg == "--voices") {
            if (!ParseRange(value, &options.minVoices, &options.maxVoices) || options.minVoices < 1) {
                std::fprintf(stderr, "bad voice range %s (MIN:MAX, 1 <= MIN <= MAX)\n", value);
                return 2;
            }
        } else if (arg == "--seconds") {
            if (!ParsePositive(value, &options.seconds)) return Usage(argv[0]);
        } else if (arg == "--probe") {
            if (!ParsePositive(value, &options.probeSeconds)) return Usage(argv[0]);
        } else if (arg == "--searches") {
            if (!ParseCount(value, 1, 99, &options.searches)) return Usage(argv[0]);
        } else if (arg == "--fixed") {
            if (!ParseCount(value, 0, 1000000, &options.fixedVoices)) return Usage(argv[0]);
        } else if (arg == "--jack-log") {
            options.jackLog = value;
        } else {
            return Usage(argv[0]);
        }
    }

    if (!options.jackLog.empty() && !std::ifstream(options.jackLog)) {
        std::fprintf(stderr, "cannot read the server's log %s\n", options.jackLog.c_str());
        return 2;
    }
    // The server's log names the client, so give it a name of this process.
    static const std::string clientName = "capacity-" + std::to_string(getpid());
    PaJack_SetClientName(clientName.c_str());
    XrunWatcher watcher;
    if (!watcher.Connected()) {
        std::printf("no JACK server answers (set JACK_DEFAULT_SERVER to a running server's name)\n");
        return 1;
    }
    const int32_t period = watcher.Period();
    ServerLog log(options.jackLog, clientName);
    Bench bench(options, watcher, log);
    const char *name = WorkloadOf(options.workload).name;
    std::printf("# %s on a JACK server with a period of %d frames at %.0f frames/s\n", name, period, kFrameRate);
    std::printf("# a dropout is a callback with an underflow reported by PortAudio, a frame lost by the capture,\n"
                "# %s, or the engine's clock falling\n"
                "# behind the wall clock by 4 periods more than with no voices\n",
                log.Enabled() ? "a cycle the server found the engine's client late for"
                              : "(no server log given: late cycles are not read)");
    // With --over-idle the machine's own rate of dropouts is measured again
    // before each search, over twice the probe's length, as it changes with
    // the load.
    const double idleSeconds = options.overIdle ? std::min(2.0 * options.probeSeconds, 20.0)
                                                : std::min(options.probeSeconds, 5.0);
    const RunResult idle = bench.MeasureIdle(idleSeconds, period);
    if (idle.Dropouts() > 0 && !options.overIdle) {
        std::printf("# the stream drops out with no voices at all: the server or this program is not\n"
                    "# scheduled in time on this machine now, so no voice count can play clean\n"
                    "# (--over-idle compares with this rate instead)\n");
    }

    if (options.fixedVoices >= 0) {
        RunResult r = bench.Run(options.fixedVoices, options.seconds);
        bench.Print("fixed", options.fixedVoices, r);
        std::printf("%-8s %6s %7s %7s %8s  %s\n", "workload", "period", "voices", "seconds", "dropouts", "note");
        std::printf("%-8s %6d %7d %7.0f %8d  %s\n", name, period, options.fixedVoices, r.seconds, r.Dropouts(),
                    r.tableFull ? "more than the object table holds" : "");
        return r.started ? 0 : 1;
    }
    std::vector<Found> found;
    for (int32_t s = 0; s < options.searches; s++) {
        if (s > 0 && options.overIdle) {
            bench.MeasureIdle(idleSeconds, period);
        }
        found.push_back(bench.Search());
        std::printf("# search %d: %d voices%s\n", s + 1, found.back().voices,
                    bench.AtTableLimit(found.back().voices) ? " (all the object table holds)" : "");
    }
    std::vector<Found> sorted = found;
    std::sort(sorted.begin(), sorted.end(), [](const Found &a, const Found &b) { return a.voices < b.voices; });
    const Found median = sorted[sorted.size() / 2];
    std::string note;
    if (options.searches > 1) {
        note = "median of";
        for (const Found &f : found) note += " " + std::to_string(f.voices);
    }
    if (bench.AtTableLimit(median.voices)) {
        note += note.empty() ? "" : "; ";
        note += "all the object table holds";
    }
    if (options.overIdle) {
        note += note.empty() ? "" : "; ";
        note += "dropouts up to twice the idle rate";
    }
    std::printf("%-8s %6s %7s %7s %8s  %s\n", "workload", "period", "voices", "seconds", "dropouts", "note");
    std::printf("%-8s %6d %7d %7.0f %8d  %s\n", name, period, median.voices, options.seconds, median.dropouts,
                note.c_str());
    return 0;
}
