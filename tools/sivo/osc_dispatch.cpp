// Packets are decoded with liblo's message reader; bundles are taken apart
// here, since liblo reads them only inside its own server. The session keeps
// every engine call on the caller's thread and answers each message, so a
// client always learns what became of what it sent.
#include "osc_dispatch.h"

#include <lo/lo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "live_notes.h"
#include "patch_builder.h"
#include "patch_file.h"
#include "quiet.h"
#include "unit_catalog.h"
#include "voices.h"

namespace sivo_tool {

// Each factory sets the type letter and the single field that letter uses. EncodeOscMessage
// chooses liblo's add call by this letter, and any letter other than i, h, f or d is sent as a
// string.
OscArg OscArg::Int(int64_t value) {
    OscArg arg;
    arg.type = 'i';
    arg.i = value;
    return arg;
}

OscArg OscArg::Float(double value) {
    OscArg arg;
    arg.type = 'f';
    arg.f = value;
    return arg;
}

OscArg OscArg::String(std::string value) {
    OscArg arg;
    arg.type = 's';
    arg.s = std::move(value);
    return arg;
}

namespace {

// Reads 4 bytes most significant first, the order OSC uses for integers, lengths and time tags: 00
// 00 00 10 gives 16.
uint32_t BigEndian32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Decodes one message through liblo and copies each argument into an OscArg by its type letter.
// The message is appended to `out` only when every argument is accepted, so a failure leaves `out`
// unchanged.
bool DecodeMessage(const uint8_t *data, size_t size, uint64_t timeTag, std::vector<OscTimedMessage> &out,
                   std::string &problem) {
    // liblo reads from a buffer it may not write, but takes it without const.
    std::vector<uint8_t> copy(data, data + size);
    // Receives liblo's error code, which is quoted in `problem` when decoding fails.
    int result = 0;
    lo_message message = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (message == nullptr) {
        problem = "a malformed OSC message (liblo error " + std::to_string(result) + ")";
        return false;
    }
    OscTimedMessage timed;
    timed.timeTag = timeTag;
    // The address is the first string, which liblo has checked is ended
    // within the packet.
    timed.message.path.assign(reinterpret_cast<const char *>(copy.data()), strnlen(reinterpret_cast<const char *>(copy.data()), size));
    const char *types = lo_message_get_types(message);
    int count = lo_message_get_argc(message);
    lo_arg **argv = lo_message_get_argv(message);
    bool fine = true;
    // The arguments lie in the packet 4 bytes apart, in the machine's byte
    // order once decoded: read by copying, as a 64-bit one may be misaligned
    // for the union liblo types them with.
    auto copy32 = [&](int i, auto &to) { std::memcpy(&to, argv[i], 4); };
    auto copy64 = [&](int i, auto &to) { std::memcpy(&to, argv[i], 8); };
    for (int i = 0; i < count && fine; i++) {
        OscArg arg;
        // The OSC type letter is kept as it stands: 'i' and 'h' fill `i`, 'f' and 'd' fill `f`,
        // and 's' and 'S' fill `s`.
        arg.type = types[i];
        const char *raw = reinterpret_cast<const char *>(argv[i]);
        int32_t i32 = 0;
        int64_t i64 = 0;
        float f32 = 0.0f;
        double f64 = 0.0;
        switch (types[i]) {
        case LO_INT32: copy32(i, i32); arg.i = i32; break;
        case LO_INT64: copy64(i, i64); arg.i = i64; break;
        case LO_FLOAT: copy32(i, f32); arg.f = f32; break;
        case LO_DOUBLE: copy64(i, f64); arg.f = f64; break;
        case LO_STRING:
        case LO_SYMBOL:
            // A string longer than kOscMaxStringArg rejects the whole message, including the
            // arguments already read before it.
            arg.s = raw;
            if (arg.s.size() > kOscMaxStringArg) {
                problem = "a string argument longer than " + std::to_string(kOscMaxStringArg) + " bytes";
                fine = false;
            }
            break;
        default: break;  // kept by type only: no address here takes it
        }
        timed.message.args.push_back(std::move(arg));
    }
    // The liblo message is freed on both the accepted path and the rejected path.
    lo_message_free(message);
    if (fine) out.push_back(std::move(timed));
    return fine;
}

// Decodes a packet recursively. Anything that does not start with '#' is handed to liblo as a
// message. A bundle is "#bundle\0", then an 8-byte time tag, then elements, each with a 4-byte
// length in front. Nesting deeper than kOscMaxBundleDepth is refused.
bool DecodeElement(const uint8_t *data, size_t size, uint64_t timeTag, int depth, std::vector<OscTimedMessage> &out,
                   std::string &problem) {
    static const char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (size == 0 || size % 4 != 0) {
        problem = "an OSC packet whose size is not a positive multiple of 4";
        return false;
    }
    if (data[0] != '#') return DecodeMessage(data, size, timeTag, out, problem);
    // 16 bytes hold the identifier and the time tag. A bundle of exactly 16 bytes is valid and
    // yields no messages.
    if (size < 16 || std::memcmp(data, kBundle, 8) != 0) {
        problem = "a packet that starts with '#' but is no bundle";
        return false;
    }
    if (depth >= kOscMaxBundleDepth) {
        problem = "bundles nested more than " + std::to_string(kOscMaxBundleDepth) + " deep";
        return false;
    }
    // The high 32 bits of the time tag are NTP seconds and the low 32 bits are the fraction.
    uint64_t own = (uint64_t{BigEndian32(data + 8)} << 32) | BigEndian32(data + 12);
    // A bundle tagged "immediately" inherits the tag of its enclosing bundle, so a nested bundle
    // keeps the outer time. The top level starts from kOscImmediately.
    uint64_t tag = own == kOscImmediately ? timeTag : own;
    size_t at = 16;
    while (at < size) {
        if (size - at < 4) {
            problem = "a bundle element cut short";
            return false;
        }
        uint32_t length = BigEndian32(data + at);
        at += 4;
        // The test is written as length > size - at, so at + length cannot overflow. With size 32
        // and at 20 after the length word, a length of 16 fails because 16 > 12.
        if (length > size - at) {
            problem = "a bundle element longer than its bundle";
            return false;
        }
        // An element whose size is not a multiple of 4 is refused by the first check of the
        // recursive call. Any failure stops the whole packet.
        if (!DecodeElement(data + at, length, tag, depth + 1, out, problem)) return false;
        at += length;
    }
    return true;
}

// A number argument of any numeric type.
bool NumberArg(const OscArg &arg, double &value) {
    switch (arg.type) {
    case 'i':
    // The int64 value is converted to double, which is exact only up to 2^53.
    case 'h': value = static_cast<double>(arg.i); return true;
    case 'f':
    case 'd': value = arg.f; return true;
    default: return false;
    }
}

bool StringArg(const OscArg &arg) {
    return arg.type == 's' || arg.type == 'S';
}

// Whether `message` has the arguments `shape` describes: 's' a string, 'n'
// a number, and after a '|' those that may be left out.
bool Shaped(const OscMessage &message, const std::string &shape) {
    // For the shape "snn|n", required is 3 and kinds is "snnn", so 3 or 4 arguments fit. The shape
    // "" allows none, and "sn" needs exactly 2.
    size_t required = shape.find('|');
    std::string kinds = shape;
    if (required != std::string::npos) kinds.erase(required, 1);
    if (required == std::string::npos) required = kinds.size();
    if (message.args.size() < required || message.args.size() > kinds.size()) return false;
    for (size_t i = 0; i < message.args.size(); i++) {
        double unused = 0.0;
        // Any letter in the shape other than 's' asks for a number.
        bool fits = kinds[i] == 's' ? StringArg(message.args[i]) : NumberArg(message.args[i], unused);
        if (!fits) return false;
    }
    return true;
}

// Callers pass only arguments that Shaped has already checked. A non-number would read as 0.
double Number(const OscArg &arg) {
    double value = 0.0;
    NumberArg(arg, value);
    return value;
}

// A success reply carries the address it answers.
OscMessage Done(const std::string &path) {
    return OscMessage{"/sivo/done", {OscArg::String(path)}};
}

// A failure reply carries the address, a code the client can test and a text for people.
OscMessage Fail(const std::string &path, int32_t code, const std::string &text) {
    return OscMessage{"/sivo/fail", {OscArg::String(path), OscArg::Int(code), OscArg::String(text)}};
}

// Adds the engine's own text for its negative result code to `what`.
OscMessage EngineFail(const std::string &path, int32_t code, const std::string &what) {
    return Fail(path, code, what + ": " + Sivo_ErrorCodeToText(code));
}

// Names a client may give a unit: what a patch file allows, kept short.
bool GoodUnitName(const std::string &name) {
    // This is the only name check that /sivo/unit/new makes.
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// Ticks the score is sent ahead of the clock after a start, so that its
// first events are not late.
constexpr int32_t kScoreLead = 8;
// A note's length in seconds: up to an hour.
constexpr double kMaxNoteSeconds = 3600.0;
// 16 MiB, the largest file /sivo/load will read.
constexpr uintmax_t kMaxPatchBytes = 16u << 20;

}  // namespace

// Decodes into a local vector and appends to `out` only when the whole packet decoded. A bad
// element late in a bundle therefore adds none of the messages read before it.
bool DecodeOscPacket(const uint8_t *data, size_t size, std::vector<OscTimedMessage> &out, std::string &problem) {
    if (size > kOscMaxPacket) {
        problem = "an OSC packet over " + std::to_string(kOscMaxPacket) + " bytes";
        return false;
    }
    std::vector<OscTimedMessage> decoded;
    if (!DecodeElement(data, size, kOscImmediately, 0, decoded, problem)) return false;
    for (OscTimedMessage &message : decoded) out.push_back(std::move(message));
    return true;
}

// If liblo fails to serialise, the result is an empty vector. Because no buffer is passed in,
// liblo allocates the serialised bytes itself and they are released with free. 'i' values are cut
// to 32 bits and 'f' values to float.
std::vector<uint8_t> EncodeOscMessage(const OscMessage &message) {
    lo_message built = lo_message_new();
    for (const OscArg &arg : message.args) {
        switch (arg.type) {
        case 'i': lo_message_add_int32(built, static_cast<int32_t>(arg.i)); break;
        case 'h': lo_message_add_int64(built, arg.i); break;
        case 'f': lo_message_add_float(built, static_cast<float>(arg.f)); break;
        case 'd': lo_message_add_double(built, arg.f); break;
        default: lo_message_add_string(built, arg.s.c_str()); break;
        }
    }
    size_t length = 0;
    void *bytes = lo_message_serialise(built, message.path.c_str(), nullptr, &length);
    std::vector<uint8_t> out;
    if (bytes != nullptr) {
        out.assign(static_cast<uint8_t *>(bytes), static_cast<uint8_t *>(bytes) + length);
        free(bytes);
    }
    lo_message_free(built);
    return out;
}

// NTP time counts from 1900; 70 years with 17 leap days lie between.
constexpr double kNtpToUnix = 2208988800.0;

double OscTimeTagSeconds(uint64_t timeTag) {
    // The tag (2208988800 << 32) | 0x80000000 gives 0.5 Unix seconds.
    return static_cast<double>(timeTag >> 32) - kNtpToUnix + static_cast<double>(timeTag & 0xFFFFFFFFu) / 4294967296.0;
}

// This is the inverse: 1.25 Unix seconds gives NTP seconds 2208988801 and fraction 0x40000000. The
// fraction is capped so that rounding cannot carry into the seconds.
uint64_t OscTimeTagOf(double unixSeconds) {
    double ntp = unixSeconds + kNtpToUnix;
    double whole = std::floor(ntp);
    uint64_t fraction = static_cast<uint64_t>((ntp - whole) * 4294967296.0);
    return (static_cast<uint64_t>(whole) << 32) | std::min<uint64_t>(fraction, 0xFFFFFFFFu);
}

// ---- the session ----

struct OscSession::Loaded {
    // Everything built for one patch. Members are destroyed in reverse order, so notes and live go
    // before voices, and voices before built. nextEvent indexes the next score event to schedule.
    BuiltPatch built;
    std::unique_ptr<Voices> voices;
    std::unique_ptr<LiveNotes> live;
    std::unique_ptr<NotePlayer> notes;
    size_t nextEvent = 0;
    int32_t base = 0;  /* engine tick of the patch's tick 0 */
};

// patch_ starts as an empty PatchDesc, so it is never null even before the first Open.
OscSession::OscSession(const Options &options) : options_(options), patch_(std::make_unique<PatchDesc>()) {}

OscSession::~OscSession() {
    Close();
}

bool OscSession::StartEngine(const EngineSettings &settings, PatchError &error) {
    ctx_ = Sivo_CreateContext();
    // Starting from SIVO_ERR_NO_MEMORY means a failed Sivo_CreateContext is reported as that
    // error. Every negative result is a failure.
    int32_t result = SIVO_ERR_NO_MEMORY;
    if (ctx_ != nullptr) {
        QuietOutput quiet;
        result = Sivo_Initialize(ctx_);
        if (result >= 0) {
            if (options_.noDevice) {
                result = Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, settings.frameRate, -1, settings.inputChannels,
                                           -1, settings.outputChannels);
            } else {
                if (options_.deviceLatency) Sivo_SetSuggestedOutputLatency(ctx_, *options_.deviceLatency);
                // The system's default output serves the common stereo
                // patch; others take the first device with the channels.
                auto firstWith = [](int32_t channels, bool inputs) {
                    // Device indices are probed upward from 0 until the engine answers
                    // SIVO_ERR_INVALID_DEVICE.
                    for (int32_t i = 0; Sivo_GetMaxOutputChannels(i) != SIVO_ERR_INVALID_DEVICE; i++) {
                        if ((inputs ? Sivo_GetMaxInputChannels(i) : Sivo_GetMaxOutputChannels(i)) >= channels) return i;
                    }
                    return -1;
                };
                // What the device plays is kept for a recording.
                if (options_.capture) Sivo_CaptureOutput(ctx_, kCaptureFrames);
                bool plain = !options_.device && settings.outputChannels == 2 && settings.inputChannels == 0;
                // The argument of value_or is evaluated before the call, so firstWith runs even
                // when a device was given.
                int32_t output = options_.device.value_or(firstWith(settings.outputChannels, false));
                int32_t input = settings.inputChannels > 0 ? firstWith(settings.inputChannels, true) : -1;
                if (plain) {
                    result = Sivo_Start(ctx_, 0, settings.frameRate);
                } else if (output < 0 || (settings.inputChannels > 0 && input < 0)) {
                    result = SIVO_ERR_INVALID_DEVICE;
                } else {
                    result = Sivo_StartDevices(ctx_, 0, settings.frameRate, input, settings.inputChannels, output,
                                               settings.outputChannels);
                }
            }
        }
    }
    if (result < 0) {
        error = PatchError{settings.where, "cannot start the engine: " + EngineText(result)};
        // StopEngine deletes whatever context was made, so ctx_ is null after any failure.
        StopEngine();
        return false;
    }
    starts_++;
    return true;
}

void OscSession::StopEngine() {
    // Loaded is released before the context is stopped and deleted, so what it holds is destroyed
    // while the context still exists.
    loaded_.reset();
    made_.clear();
    // The priority queue has no clear(), so it is replaced by an empty one.
    ends_ = {};
    serials_.clear();
    if (ctx_ == nullptr) return;
    QuietOutput quiet;
    Sivo_StopEngine(ctx_);
    Sivo_DeleteContext(ctx_);
    ctx_ = nullptr;
}

// Clears the same state as StopEngine, except serials_, and returns what Sivo_StopEngine answered
// (0 when no engine ran).
int32_t OscSession::Close() {
    loaded_.reset();
    made_.clear();
    ends_ = {};
    if (ctx_ == nullptr) return 0;
    int32_t result = 0;
    {
        QuietOutput quiet;
        result = Sivo_StopEngine(ctx_);
        Sivo_DeleteContext(ctx_);
    }
    ctx_ = nullptr;
    return result;
}

bool OscSession::Open(const std::string &path, PatchError &error) {
    auto patch = std::make_unique<PatchDesc>();
    // An empty path loads an empty patch.
    if (!path.empty() && !ReadPatchFile(path, *patch, error)) return false;
    return Open(std::move(patch), error);
}

bool OscSession::Open(std::unique_ptr<PatchDesc> patch, PatchError &error) {
    // The running engine is stopped before the new patch is tried. After any failure below, ctx_
    // is null and Dispatch answers that no patch is loaded.
    StopEngine();
    patch_ = std::move(patch);
    if (!StartEngine(patch_->engine, error)) return false;
    auto loaded = std::make_unique<Loaded>();
    if (!BuildPatch(ctx_, *patch_, loaded->built, error)) {
        StopEngine();
        return false;
    }
    loaded->voices = std::make_unique<Voices>(ctx_, *patch_, loaded->built);
    if (!loaded->voices->Prepare(error)) {
        StopEngine();
        return false;
    }
    loaded->live = std::make_unique<LiveNotes>(*loaded->voices, *patch_, options_.maxVoices);
    loaded->notes = std::make_unique<NotePlayer>(*loaded->voices, *patch_);
    // base is set kScoreLead ticks after the current tick, so the score's tick 0 has not already
    // passed when it is scheduled.
    loaded->base = Sivo_GetTickCount(ctx_) + kScoreLead;
    loaded_ = std::move(loaded);
    return true;
}

int32_t OscSession::Sounding(int32_t tick) const {
    return loaded_ ? loaded_->voices->Sounding(tick) : 0;
}

// Runs ahead of the clock by `ahead` ticks: it schedules the score events in the window, advances
// the NotePlayer, releases timed notes that are due and nudges the voices. Ticks are compared by
// difference, so wrapping is tolerated.
bool OscSession::Advance(int32_t now, int32_t ahead, PatchError &error) {
    if (!loaded_) return true;
    Loaded &loaded = *loaded_;
    while (loaded.nextEvent < patch_->score.size() &&
           loaded.base + patch_->score[loaded.nextEvent].tick - now <= ahead) {
        const ScoreEvent &event = patch_->score[loaded.nextEvent];
        loaded.nextEvent++;
        if (!ScheduleEvent(ctx_, *patch_, loaded.built, event, loaded.base + event.tick, error)) return false;
    }
    int32_t liveBefore = loaded.voices->Live();
    // The second argument is patch-relative and one past the window: 1000 - 995 + 8 + 1 = 14 in
    // the same example.
    if (!loaded.notes->Advance(loaded.base, static_cast<int64_t>(now - loaded.base) + ahead + 1, now, error)) {
        return false;
    }
    while (!ends_.empty() && ends_.top().tick - now <= ahead) {
        PendingEnd end = ends_.top();
        ends_.pop();
        // Each timed note writes a new serial into its voice's slot. An end whose serial no longer
        // matches belongs to an earlier timed note on that voice and is skipped.
        if (serials_[static_cast<size_t>(end.voice)] != end.serial) continue;  // the voice plays another note now
        if (!loaded.live->Release(end.voice, end.tick, error)) return false;
    }
    // A deleted voice is freed once something follows it through the engine.
    if (loaded.voices->Live() < liveBefore) nudges_ = 4;
    if (nudges_ > 0) {
        nudges_--;
        loaded.voices->Nudge();
    }
    return true;
}

// Units made by messages are looked up before the patch's own units. A token of 0 means no such
// name.
int32_t OscSession::TokenOf(const std::string &name) const {
    auto made = made_.find(name);
    if (made != made_.end()) return made->second;
    if (!loaded_) return 0;
    auto unit = loaded_->built.units.find(name);
    return unit != loaded_->built.units.end() ? unit->second : 0;
}

OscMessage OscSession::Dispatch(const OscMessage &message, int32_t tick) {
    // ctx_ is null before the first Open and after an Open that failed.
    if (ctx_ == nullptr) return Fail(message.path, kOscPatchRefused, "no patch is loaded; send /sivo/load");
    return Run(message, tick);
}

OscMessage OscSession::Run(const OscMessage &message, int32_t tick) {
    const std::string &path = message.path;
    struct Address {
        const char *path;
        const char *shape;
    };
    static const Address kAddresses[] = {
        {"/sivo/note", "snn|n"}, {"/sivo/note/off", "sn"},  {"/sivo/set", "sn"},         {"/sivo/start", "s"},
        {"/sivo/stop", "s"},     {"/sivo/unit/new", "ss"},  {"/sivo/unit/delete", "s"}, {"/sivo/connect", "ss"},
        {"/sivo/disconnect", "ss"}, {"/sivo/load", "s"},    {"/sivo/status", ""},       {"/sivo/quit", ""},
    };
    const Address *address = nullptr;
    for (const Address &known : kAddresses) {
        // There is no break, so the last matching entry wins. All the paths in the table are
        // different.
        if (path == known.path) address = &known;
    }
    if (address == nullptr) return Fail(path, kOscUnknownAddress, "no such address");
    if (!Shaped(message, address->shape)) {
        std::string expected;
        for (const char *c = address->shape; *c != '\0'; c++) {
            // The shape "snn|n" is shown to the client as "sff [f]".
            expected += *c == 's' ? "s" : *c == 'n' ? "f" : " [";
        }
        if (std::strchr(address->shape, '|') != nullptr) expected += "]";
        return Fail(path, kOscBadArguments,
                    "expects arguments \"" + expected + "\" (s a string, f a number)");
    }
    if (path == "/sivo/note") return Note(message, tick);
    if (path == "/sivo/note/off") return NoteOff(message, tick);
    if (path == "/sivo/set") return Set(message, tick);
    if (path == "/sivo/start" || path == "/sivo/stop") return StartStop(message, tick, path == "/sivo/start");
    if (path == "/sivo/unit/new") return NewUnit(message);
    if (path == "/sivo/unit/delete") return DeleteUnit(message);
    if (path == "/sivo/connect" || path == "/sivo/disconnect") return Connect(message, path == "/sivo/connect");
    if (path == "/sivo/load") return Load(message);
    if (path == "/sivo/status") return Status(tick);
    // Only /sivo/quit reaches this point, because every other known address has returned above.
    // The quit is acknowledged like any other message.
    quit_ = true;
    return Done(path);
}

namespace {

// Returns the first instrument with that name, or -1 when there is none.
int32_t InstrumentIndex(const PatchDesc &patch, const std::string &name) {
    for (size_t i = 0; i < patch.instruments.size(); i++) {
        if (patch.instruments[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

OscMessage OscSession::Note(const OscMessage &message, int32_t tick) {
    const std::string &path = message.path;
    int32_t instrument = InstrumentIndex(*patch_, message.args[0].s);
    if (instrument < 0) return Fail(path, kOscUnknownName, "no instrument \"" + message.args[0].s + "\"");
    double key = Number(message.args[1]);
    double velocity = Number(message.args[2]);
    // Written as negated ranges so that NaN is refused too, since every comparison with NaN is
    // false. A fractional pitch passes on to On unchanged.
    if (!(key >= 0.0 && key <= 127.0)) return Fail(path, kOscOutOfRange, "the pitch must be from 0 to 127");
    if (!(velocity >= 0.0 && velocity <= 1.0)) return Fail(path, kOscOutOfRange, "the velocity must be from 0 to 1");
    std::optional<double> seconds;
    if (message.args.size() > 3) {
        seconds = Number(message.args[3]);
        if (!(*seconds > 0.0 && *seconds <= kMaxNoteSeconds)) {
            return Fail(path, kOscOutOfRange, "the duration must be above 0 and at most 3600 seconds");
        }
    }
    PatchError error;
    if (!loaded_->live->On(instrument, key, velocity, {}, tick, error)) {
        return Fail(path, kOscPatchRefused, error.message);
    }
    if (seconds) {
        // LastVoice is the voice that the On call just above used.
        int32_t voice = loaded_->live->LastVoice();
        // serials_ grows to cover the voice's index, and new slots start at 0.
        if (serials_.size() <= static_cast<size_t>(voice)) serials_.resize(static_cast<size_t>(voice) + 1, 0);
        uint64_t serial = nextSerial_++;
        serials_[static_cast<size_t>(voice)] = serial;
        // A tick already past stands for the next one, where the note starts.
        int32_t start = tick - Sivo_GetTickCount(ctx_) > 0 ? tick : Sivo_GetTickCount(ctx_) + 1;
        // The note lasts at least one tick, so even a tiny duration ends after the note begins.
        double ticks = std::max(1.0, std::round(*seconds * Sivo_GetTickRate(ctx_)));
        ends_.push(PendingEnd{start + static_cast<int32_t>(ticks), voice, serial});
    }
    return Done(path);
}

OscMessage OscSession::NoteOff(const OscMessage &message, int32_t tick) {
    const std::string &path = message.path;
    int32_t instrument = InstrumentIndex(*patch_, message.args[0].s);
    if (instrument < 0) return Fail(path, kOscUnknownName, "no instrument \"" + message.args[0].s + "\"");
    double key = Number(message.args[1]);
    if (!(key >= 0.0 && key <= 127.0)) return Fail(path, kOscOutOfRange, "the pitch must be from 0 to 127");
    PatchError error;
    if (!loaded_->live->Off(instrument, key, tick, error)) return Fail(path, kOscPatchRefused, error.message);
    return Done(path);
}

OscMessage OscSession::Set(const OscMessage &message, int32_t tick) {
    const std::string &path = message.path;
    PortRef port;
    // A reference must parse as unit.port[part]. A port ID of 0 means the name is unknown.
    if (!ParsePortRef(message.args[0].s, port)) {
        return Fail(path, kOscBadArguments, "\"" + message.args[0].s + "\" is not of the form unit.port[part]");
    }
    int32_t token = TokenOf(port.unit);
    if (token == 0) return Fail(path, kOscUnknownName, "no unit \"" + port.unit + "\"");
    uint32_t portID = PortIDByName(port.port);
    if (portID == 0) return Fail(path, kOscUnknownName, "no port \"" + port.port + "\"");
    double value = Number(message.args[1]);
    // Infinite values are refused here along with NaN.
    if (!std::isfinite(value)) return Fail(path, kOscOutOfRange, "the value must be a finite number");
    int32_t result = Sivo_SetPortAt(ctx_, tick, token, portID, port.part, value);
    if (result < 0) return EngineFail(path, result, "cannot set " + message.args[0].s);
    return Done(path);
}

OscMessage OscSession::StartStop(const OscMessage &message, int32_t tick, bool start) {
    const std::string &path = message.path;
    int32_t token = TokenOf(message.args[0].s);
    // A circuit name is looked up through TokenOf in the same way as a unit name.
    if (token == 0) return Fail(path, kOscUnknownName, "no unit or circuit \"" + message.args[0].s + "\"");
    int32_t result = start ? Sivo_StartUnitAt(ctx_, tick, token) : Sivo_StopUnitAt(ctx_, tick, token);
    if (result < 0) return EngineFail(path, result, std::string("cannot ") + (start ? "start " : "stop ") + message.args[0].s);
    return Done(path);
}

OscMessage OscSession::NewUnit(const OscMessage &message) {
    const std::string &path = message.path;
    const std::string &name = message.args[0].s;
    // The checks run in this order: the name's form, that the name is free, that the type exists,
    // then the limit. The first one that fails gives the reply.
    if (!GoodUnitName(name)) {
        return Fail(path, kOscBadArguments, "a unit name is 1 to 64 letters, digits, '_' or '-'");
    }
    if (TokenOf(name) != 0) return Fail(path, kOscNameTaken, "there is a unit or circuit \"" + name + "\" already");
    const UnitTypeDescription *type = FindUnitType(message.args[1].s);
    if (type == nullptr) return Fail(path, kOscUnknownName, "no unit type \"" + message.args[1].s + "\"");
    if (MadeUnits() >= options_.maxUnits) {
        return Fail(path, kOscNotAllowed, "at most " + std::to_string(options_.maxUnits) + " units made by messages");
    }
    int32_t token = Sivo_CreateUnit(ctx_, type->id, 0, 0);
    if (token < 0) return EngineFail(path, token, "cannot create " + name);
    // The name is recorded only after the engine has created the unit.
    made_[name] = token;
    return Done(path);
}

OscMessage OscSession::DeleteUnit(const OscMessage &message) {
    const std::string &path = message.path;
    const std::string &name = message.args[0].s;
    auto made = made_.find(name);
    if (made == made_.end()) {
        if (TokenOf(name) != 0) {
            return Fail(path, kOscNotAllowed, "\"" + name + "\" belongs to the loaded patch; only units made by "
                                              "/sivo/unit/new can be deleted");
        }
        return Fail(path, kOscUnknownName, "no unit \"" + name + "\"");
    }
    int32_t result = Sivo_Delete(ctx_, made->second);
    // The name is forgotten even when the engine refuses the deletion, so it can be used again.
    made_.erase(made);
    if (result < 0) return EngineFail(path, result, "cannot delete " + name);
    // Freed once something follows it through the engine.
    nudges_ = 4;
    return Done(path);
}

OscMessage OscSession::Connect(const OscMessage &message, bool connect) {
    const std::string &path = message.path;
    PortRef refs[2];
    // Both references are checked before the engine is called. The tokens and port IDs are then
    // looked up again for the call itself.
    for (int i = 0; i < 2; i++) {
        const std::string &text = message.args[static_cast<size_t>(i)].s;
        if (!ParsePortRef(text, refs[i])) {
            return Fail(path, kOscBadArguments, "\"" + text + "\" is not of the form unit.port[part]");
        }
        if (TokenOf(refs[i].unit) == 0) return Fail(path, kOscUnknownName, "no unit \"" + refs[i].unit + "\"");
        if (PortIDByName(refs[i].port) == 0) return Fail(path, kOscUnknownName, "no port \"" + refs[i].port + "\"");
    }
    int32_t result = connect ? Sivo_ConnectUnits(ctx_, TokenOf(refs[0].unit), PortIDByName(refs[0].port), refs[0].part,
                                                 TokenOf(refs[1].unit), PortIDByName(refs[1].port), refs[1].part)
                             // The input is disconnected from whatever feeds it.
                             : Sivo_DisconnectUnits(ctx_, TokenOf(refs[1].unit), PortIDByName(refs[1].port), refs[1].part);
    if (result < 0) {
        return EngineFail(path, result, std::string("cannot ") + (connect ? "connect " : "disconnect ") +
                                            message.args[0].s + " and " + message.args[1].s);
    }
    return Done(path);
}

OscMessage OscSession::Load(const OscMessage &message) {
    const std::string &path = message.path;
    // Only a regular file of a patch's size is read: a device or a pipe
    // would hold the engine's thread.
    std::error_code failure;
    std::filesystem::path file(message.args[0].s);
    // The error_code overloads do not throw. A missing or unreadable path is reported as no such
    // patch file.
    if (!std::filesystem::is_regular_file(file, failure)) {
        return Fail(path, kOscPatchRefused, message.args[0].s + ": no such patch file");
    }
    // After an error, file_size returns the largest uintmax_t value, which is also over the limit.
    // The error is tested as well.
    if (std::filesystem::file_size(file, failure) > kMaxPatchBytes || failure) {
        return Fail(path, kOscPatchRefused, message.args[0].s + ": over " + std::to_string(kMaxPatchBytes >> 20) +
                                                " MiB, too large for a patch file");
    }
    auto next = std::make_unique<PatchDesc>();
    PatchError error;
    if (!ReadPatchFile(message.args[0].s, *next, error)) return Fail(path, kOscPatchRefused, error.Text());
    // The recording and the device keep their rate and channels.
    EngineSettings running = patch_->engine;
    // A patch whose frame rate or channel counts differ is refused before the running engine is
    // touched.
    if (next->engine.frameRate != running.frameRate || next->engine.outputChannels != running.outputChannels ||
        next->engine.inputChannels != running.inputChannels) {
        return Fail(path, kOscPatchRefused, "the patch's frame rate or channels differ from the running engine's");
    }
    // Open has already stopped the old engine, so the old patch is gone whether or not the new one
    // builds.
    if (!Open(std::move(next), error)) {
        // No engine runs after a failed build: an empty patch of the same
        // rate and channels keeps the server answering.
        auto empty = std::make_unique<PatchDesc>();
        empty->engine = running;
        PatchError ignored;
        // The result of this Open is not checked. If it fails as well, ctx_ stays null and later
        // messages are answered that no patch is loaded.
        Open(std::move(empty), ignored);
        return Fail(path, kOscPatchRefused, error.Text());
    }
    return Done(path);
}

OscMessage OscSession::Status(int32_t tick) {
    (void)tick;
    // The message's tick is not used: the reply gives the engine's tick at the time of the call,
    // then renderLoad_ when it is set (otherwise the engine's usage), the voices sounding and the
    // object count.
    int32_t now = Sivo_GetTickCount(ctx_);
    return OscMessage{"/sivo/status",
                      {OscArg::Int(now), OscArg::Float(renderLoad_.value_or(Sivo_GetUsage(ctx_))),
                       OscArg::Int(Sounding(now)),
                       OscArg::Int(Sivo_GetObjectCount(ctx_))}};
}

}  // namespace sivo_tool
