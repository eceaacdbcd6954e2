// What `sivo serve` does with an OSC message, apart from any socket: packets
// decoded into messages with their time tags, and a session that owns the
// engine, the loaded patch and its voices, runs each message on the engine
// and says how it went in a reply for the sender. Everything here runs on
// the one thread that makes the engine calls; the network side only decodes
// packets and hands the messages over.
//
// Replies: "/sivo/done s" with the address of the message, or
// "/sivo/fail s i s" with the address, an error code and a text. A negative
// code is the engine's own; a positive one is one of OscFailure.
#ifndef SIVO_TOOLS_SIVO_OSC_DISPATCH_H
#define SIVO_TOOLS_SIVO_OSC_DISPATCH_H

#include <sivo/sivo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "patch.h"

namespace sivo_tool {

enum OscFailure : int32_t {
    kOscUnknownAddress = 1,
    kOscBadArguments = 2,    /* wrong count or types */
    kOscUnknownName = 3,     /* no such instrument, unit, port or unit type */
    kOscOutOfRange = 4,      /* NaN, infinite, or outside what the address takes */
    kOscBusy = 5,            /* more messages than the server takes at once */
    kOscPatchRefused = 6,    /* a patch file that cannot be read or built */
    kOscNameTaken = 7,
    kOscNotAllowed = 8,      /* e.g. deleting a unit of the loaded patch */
};

struct OscArg {
    char type = 'i';  /* 'i', 'h', 'f', 'd', 's', 'S', 'T', 'F', 'N', ... as sent */
    int64_t i = 0;
    double f = 0.0;
    std::string s;

    static OscArg Int(int64_t value);
    static OscArg Float(double value);
    static OscArg String(std::string value);
};

struct OscMessage {
    std::string path;
    std::vector<OscArg> args;
};

// The time tag that means "now" in OSC.
constexpr uint64_t kOscImmediately = 1;

// A message of a packet, with the time tag of its bundle (kOscImmediately
// for a message sent alone).
struct OscTimedMessage {
    OscMessage message;
    uint64_t timeTag = kOscImmediately;
};

// Limits on what one packet may hold.
constexpr size_t kOscMaxPacket = 65536;
constexpr int kOscMaxBundleDepth = 8;
constexpr size_t kOscMaxStringArg = 1024;

// Decodes an OSC packet: one message or a bundle, nested bundles included;
// each message keeps its order and its bundle's time tag (a nested bundle
// that says "immediately" takes its outer bundle's). False with `problem`
// for a packet that is not well formed; then `out` is left as it was.
bool DecodeOscPacket(const uint8_t *data, size_t size, std::vector<OscTimedMessage> &out, std::string &problem);

// The bytes of `message` as one OSC message.
std::vector<uint8_t> EncodeOscMessage(const OscMessage &message);

// Seconds since 1970 of an OSC (NTP) time tag, and back.
double OscTimeTagSeconds(uint64_t timeTag);
uint64_t OscTimeTagOf(double unixSeconds);

class Voices;
class LiveNotes;
class NotePlayer;
struct BuiltPatch;

// The engine with the patch it plays, driven by messages.
class OscSession {
  public:
    struct Options {
        bool noDevice = true;     /* rendered by the caller with Sivo_RenderTicks */
        int32_t maxVoices = 0;    /* 0: no limit but the engine's */
        int32_t maxUnits = 256;   /* units made by /sivo/unit/new at once */
        std::optional<int32_t> device;  /* output device; unset: the default */
        std::optional<double> deviceLatency;
        bool capture = false;     /* on a device: keep what it plays (Sivo_CaptureOutput) */
    };
    // Frames of the capture ring on a device: about 1.5 s at 44.1 kHz.
    static constexpr int32_t kCaptureFrames = 65536;

    explicit OscSession(const Options &options);
    ~OscSession();
    OscSession(const OscSession &) = delete;
    OscSession &operator=(const OscSession &) = delete;

    // Starts an engine for the patch file at `path` (empty: a patch with no
    // units, stereo at 44100 Hz), builds it and schedules its score from a
    // little after the current tick. In place of any engine running: the old
    // one is stopped and deleted first. False with `error`; then no engine
    // runs.
    bool Open(const std::string &path, PatchError &error);
    // The same for a patch already read.
    bool Open(std::unique_ptr<PatchDesc> patch, PatchError &error);

    // Runs `message` for engine tick `tick` (a tick already past means the
    // next one) and returns the reply for its sender.
    OscMessage Dispatch(const OscMessage &message, int32_t tick);

    // Sends the score and the patch's notes due before `now` + `ahead`
    // ticks, the ends of notes given a length, and deletes the voices that
    // have ended. Call it once every few ticks. False with `error` when the
    // engine refuses.
    bool Advance(int32_t now, int32_t ahead, PatchError &error);

    // Stops and deletes the engine; returns Sivo_StopEngine's result, 0 when
    // nothing was left allocated.
    int32_t Close();

    SivoContext *Context() const { return ctx_; }
    const PatchDesc &Patch() const { return *patch_; }
    bool QuitAsked() const { return quit_; }
    // Counts the engines started: it changes with each /sivo/load, whose new
    // engine has a clock of its own.
    int32_t Starts() const { return starts_; }
    // Voices sounding at `tick`, and units made by /sivo/unit/new.
    int32_t Sounding(int32_t tick) const;
    int32_t MadeUnits() const { return static_cast<int32_t>(made_.size()); }
    // The load /sivo/status reports when the caller renders the ticks (the
    // engine measures only a device's callback): time spent rendering over
    // the time the rendered frames last.
    void SetRenderLoad(double load) { renderLoad_ = load; }

  private:
    struct Loaded;
    struct PendingEnd {
        int32_t tick;
        int32_t voice;
        uint64_t serial;
        bool operator>(const PendingEnd &other) const { return tick - other.tick > 0; }
    };

    OscMessage Run(const OscMessage &message, int32_t tick);
    OscMessage Note(const OscMessage &message, int32_t tick);
    OscMessage NoteOff(const OscMessage &message, int32_t tick);
    OscMessage Set(const OscMessage &message, int32_t tick);
    OscMessage StartStop(const OscMessage &message, int32_t tick, bool start);
    OscMessage NewUnit(const OscMessage &message);
    OscMessage DeleteUnit(const OscMessage &message);
    OscMessage Connect(const OscMessage &message, bool connect);
    OscMessage Load(const OscMessage &message);
    OscMessage Status(int32_t tick);
    // The token of a unit or circuit of the patch, or of a unit made here; 0 when none.
    int32_t TokenOf(const std::string &name) const;
    bool StartEngine(const EngineSettings &settings, PatchError &error);
    void StopEngine();

    Options options_;
    SivoContext *ctx_ = nullptr;
    std::unique_ptr<PatchDesc> patch_;
    std::unique_ptr<Loaded> loaded_;
    std::map<std::string, int32_t> made_;  /* units made by /sivo/unit/new */
    std::priority_queue<PendingEnd, std::vector<PendingEnd>, std::greater<PendingEnd>> ends_;
    std::vector<uint64_t> serials_;  /* by voice: the serial of the last note started on it here */
    uint64_t nextSerial_ = 1;
    int32_t nudges_ = 0;
    bool quit_ = false;
    int32_t starts_ = 0;
    std::optional<double> renderLoad_;
};

}  // namespace sivo_tool

#endif
