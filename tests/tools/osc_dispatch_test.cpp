// The OSC side of `sivo serve` without sockets: packets decoded into
// messages with their time tags (and refused when damaged), and a session on
// a device-less engine running messages at the ticks given, rendered here to
// see that each change lands on its tick and that everything made is freed.
#include "osc_dispatch.h"

#include <sivo/sivo.h>
#include <sivo/sivo_units.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "signal_checks.h"

using namespace sivo_tool;

namespace {

// Copies each character as one byte. A string built with an explicit length, such as the 8-byte
// "#bundle\0", keeps its embedded NUL.
std::vector<uint8_t> Bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Writes the value big-endian, most significant byte first. For example, 0x01020304 is appended as
// 01 02 03 04.
void Append32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Builds a bundle by hand: the 8 header bytes, then the 64-bit time tag as its high and low 32-bit
// halves, then each element behind a 32-bit byte count. An element may itself be a bundle, so
// calls nest to make nested bundles.
std::vector<uint8_t> Bundle(uint64_t timeTag, const std::vector<std::vector<uint8_t>> &elements) {
    // The explicit length of 8 is needed. Without it the literal would stop at its NUL and the
    // header would be one byte short.
    std::vector<uint8_t> out = Bytes(std::string("#bundle\0", 8));
    Append32(out, static_cast<uint32_t>(timeTag >> 32));
    Append32(out, static_cast<uint32_t>(timeTag));
    for (const std::vector<uint8_t> &element : elements) {
        Append32(out, static_cast<uint32_t>(element.size()));
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

// Encodes a message through the code under test. The damaged-packet cases start from a known-good
// encoding, so any refusal comes from the damage alone.
std::vector<uint8_t> Encoded(const std::string &path, std::vector<OscArg> args = {}) {
    return EncodeOscMessage(OscMessage{path, std::move(args)});
}

// One outer bundle holds two messages and two nested bundles. Decoding must flatten them into four
// messages in the order they appear in the packet.
TEST(OscPacket, MessagesAndBundlesKeepTheirOrderAndTimeTags) {
    uint64_t outer = OscTimeTagOf(1.0e9);
    // The inner bundle is half a second later than the outer one. This checks that a nested
    // bundle's own tag is kept rather than replaced by the outer tag.
    uint64_t inner = OscTimeTagOf(1.0e9 + 0.5);
    std::vector<uint8_t> packet =
        Bundle(outer, {Encoded("/a", {OscArg::String("left"), OscArg::Float(69.0), OscArg::Int(-3)}),
                       Bundle(inner, {Encoded("/b")}), Bundle(kOscImmediately, {Encoded("/c")}), Encoded("/d")});
    std::vector<OscTimedMessage> out;
    std::string problem;
    ASSERT_TRUE(DecodeOscPacket(packet.data(), packet.size(), out, problem)) << problem;
    ASSERT_EQ(out.size(), 4u);
    const char *paths[] = {"/a", "/b", "/c", "/d"};
    uint64_t tags[] = {outer, inner, outer, outer};  // "immediately" inside a bundle is the bundle's time
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(out[i].message.path, paths[i]);
        EXPECT_EQ(out[i].timeTag, tags[i]);
    }
    ASSERT_EQ(out[0].message.args.size(), 3u);
    EXPECT_EQ(out[0].message.args[0].type, 's');
    EXPECT_EQ(out[0].message.args[0].s, "left");
    EXPECT_EQ(out[0].message.args[1].type, 'f');
    EXPECT_EQ(out[0].message.args[1].f, 69.0);
    EXPECT_EQ(out[0].message.args[2].i, -3);

    // A message sent alone, outside any bundle, has no time tag of its own. It decodes with
    // kOscImmediately.
    std::vector<uint8_t> alone = Encoded("/sivo/status");
    out.clear();
    ASSERT_TRUE(DecodeOscPacket(alone.data(), alone.size(), out, problem));
    EXPECT_EQ(out[0].timeTag, kOscImmediately);
}

// 64-bit arguments 4 bytes into a message's data are read whole: the
// sanitized build catches a read made through a type that needs 8-byte
// alignment.
TEST(OscPacket, NumbersOfEveryTypeAndAlignmentKeepTheirValues) {
    // The value is built as a Float and retyped to 'd', so it is encoded as a 64-bit double. The
    // 32-bit int placed before it starts its 8 bytes at offset 4 of the argument data.
    OscArg wide = OscArg::Float(-1.25e300);
    wide.type = 'd';
    // -(2^40) - 3 does not fit in 32 bits, so a decoder that read only a 32-bit int for 'h' would
    // give a different value.
    OscArg big = OscArg::Int(-(int64_t{1} << 40) - 3);
    big.type = 'h';
    std::vector<uint8_t> packet = Encoded("/n", {OscArg::Int(7), wide, OscArg::Float(0.5), big, OscArg::String("x")});
    std::vector<OscTimedMessage> out;
    std::string problem;
    ASSERT_TRUE(DecodeOscPacket(packet.data(), packet.size(), out, problem)) << problem;
    const std::vector<OscArg> &args = out[0].message.args;
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0].i, 7);
    EXPECT_EQ(args[1].type, 'd');
    EXPECT_EQ(args[1].f, -1.25e300);
    EXPECT_EQ(args[2].f, 0.5);
    EXPECT_EQ(args[3].type, 'h');
    EXPECT_EQ(args[3].i, -(int64_t{1} << 40) - 3);
    EXPECT_EQ(args[4].s, "x");
}

// Every case must fail with a non-empty reason and leave the output untouched, even when part of
// the packet was good.
TEST(OscPacket, DamagedPacketsAreRefusedWholeWithAReason) {
    std::vector<uint8_t> good = Encoded("/sivo/note", {OscArg::String("x"), OscArg::Float(1.0)});
    // Cutting off the last 4 bytes removes the float argument's bytes. The type tags still promise
    // that argument.
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    std::vector<uint8_t> longElement = Bundle(kOscImmediately, {good});
    // Bytes 0 to 7 hold "#bundle\0" and 8 to 15 hold the time tag. Bytes 16 to 19 hold the first
    // element's big-endian size, so byte 19 is its low byte. Adding 8 claims 8 bytes more than the
    // bundle holds.
    longElement[19] += 8;  // the element's length runs past the bundle
    std::vector<uint8_t> deep = good;
    // The loop runs kOscMaxBundleDepth + 1 times, so the message ends up one level deeper than the
    // limit allows.
    for (int i = 0; i <= kOscMaxBundleDepth; i++) deep = Bundle(kOscImmediately, {deep});
    // The first element is valid and the second is not. The whole bundle must still be refused,
    // and no message from it may be added.
    std::vector<uint8_t> halfBad = Bundle(kOscImmediately, {good, Bytes(std::string("abc\0", 4))});
    std::vector<uint8_t> huge(kOscMaxPacket + 4, 0);
    // The string argument is exactly one character past kOscMaxStringArg.
    std::vector<uint8_t> longString = Encoded("/s", {OscArg::String(std::string(kOscMaxStringArg + 1, 'a'))});
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a multiple of 4", Bytes("/ab")},
        {"no type tags and no end", Bytes("/abc")},
        {"cut short", cut},
        {"a '#' that is no bundle", Bytes(std::string("#bund\0\0\0", 8))},
        {"a bundle without its time tag", Bytes(std::string("#bundle\0", 8))},
        {"an element longer than its bundle", longElement},
        {"an empty element", Bundle(kOscImmediately, {{}})},
        {"bundles nested too deep", deep},
        {"one bad message in a bundle", halfBad},
        {"over the size limit", huge},
        {"a string argument over the limit", longString},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with one element. Checking that its size is still 1 afterwards shows a
        // failed decode neither appends nor clears.
        std::vector<OscTimedMessage> out(1);
        std::string problem;
        EXPECT_FALSE(DecodeOscPacket(c.bytes.data(), c.bytes.size(), out, problem));
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(out.size(), 1u);  // nothing added, not even the good part of a bundle
    }
}

TEST(OscPacket, TimeTagsConvertBothWays) {
    // Zero Unix seconds maps to 2208988800 in the high 32 bits, which is the NTP-format seconds
    // count OSC time tags use. The fraction word is zero.
    EXPECT_EQ(OscTimeTagOf(0.0), uint64_t{2208988800} << 32);
    for (double seconds : {0.0, 1.5, 1.7e9 + 0.123456}) {
        // The round trip must hold within a microsecond. The last value checks that the fractional
        // part survives at a seconds count of around 1.7e9.
        EXPECT_NEAR(OscTimeTagSeconds(OscTimeTagOf(seconds)), seconds, 1e-6);
    }
}

// Two instruments panned apart and a unit to set, on a device-less engine.
const char *kPatch = R"(
[engine]
output_channels = 2
[instruments.left]
pitch = "osc.frequency"
output = "osc.output"
pan = -1.0
[instruments.left.units.osc]
type = "SineOscillator"
[instruments.right]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.001, decay = 0.01, sustain = 1.0, release = 0.01 }
output = "osc.output"
pan = 1.0
[instruments.right.units.osc]
type = "SineOscillator"
[units.drone]
type = "SineOscillator"
ports = { frequency = 220.0, amplitude = 0.0 }
[units.out]
type = "LineOut"
[patch]
connections = ["drone.output -> out.input[0]"]
[[score]]
time = 0.0
start = ["drone", "out"]
)";

// The temporary ofstream is destroyed at the end of the statement. This flushes and closes the
// file before the returned path is opened.
std::string WriteFile(const std::string &name, const std::string &text) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Each test opens the session on kPatch and renders 16 ticks. It then records the engine's object
// count as a baseline, so later checks can show that voices and units were freed. TearDown
// requires Close to return 0.
class ServeSession : public ::testing::Test {
  protected:
    void SetUp() override {
        PatchError error;
        ASSERT_TRUE(session.Open(WriteFile("osc_session.toml", kPatch), error)) << error.Text();
        Render(16);  // the score starts the drone
        // The baseline is taken after the score has started the drone. Objects made by the patch
        // itself are therefore already counted.
        objects = Sivo_GetObjectCount(session.Context());
    }
    void TearDown() override { EXPECT_EQ(session.Close(), 0); }

    // Renders `ticks` ticks into `audio`, advancing the session as serve does.
    void Render(int32_t ticks) {
        // One tick is 64 frames, and the session is stereo, so one block holds 128 interleaved
        // samples.
        std::vector<float> block(static_cast<size_t>(64 * 2));
        for (int32_t i = 0; i < ticks; i++) {
            PatchError error;
            // Advance runs before each tick is rendered. Messages dispatched for that tick are
            // applied before its frames are made, which is what lets a change land exactly on its
            // tick's first frame.
            ASSERT_TRUE(session.Advance(Now(), 2, error)) << error.Text();
            ASSERT_EQ(Sivo_RenderTicks(session.Context(), 1, nullptr, block.data()), 0);
            audio.samples.insert(audio.samples.end(), block.begin(), block.end());
        }
    }
    // The engine's own tick count serves as the session clock. Render moves it forward by one per
    // rendered tick.
    int32_t Now() const { return Sivo_GetTickCount(session.Context()); }
    // A tick of 0 means "now". A test therefore cannot schedule for tick 0 explicitly; it always
    // becomes Now().
    OscMessage Run(const std::string &path, std::vector<OscArg> args, int32_t tick = 0) {
        return session.Dispatch(OscMessage{path, std::move(args)}, tick == 0 ? Now() : tick);
    }
    static void ExpectDone(const OscMessage &reply, const std::string &path) {
        // When the reply is not /sivo/done, the assertion message prints the third argument. That
        // is the reason text a /sivo/fail reply carries.
        ASSERT_EQ(reply.path, "/sivo/done") << (reply.args.size() > 2 ? reply.args[2].s : "");
        // The first argument of /sivo/done echoes the address that was run.
        EXPECT_EQ(reply.args[0].s, path);
    }

    OscSession session{OscSession::Options{}};
    // The Audio has two channels at 44100 Hz, matching output_channels = 2 and the 64-frame stereo
    // blocks that Render appends.
    sivo_test::Audio audio{{}, 2, 44100.0};
    int32_t objects = 0;
};

using S = OscArg;

TEST_F(ServeSession, NotesStartOnTheirTickAndNotesOfOneTickOnTheSameFrame) {
    // The notes are due 10 ticks ahead. Frame is the first frame of that tick in the captured
    // audio. After SetUp's 16 ticks, that is 16 × 64 + 640 = 1664.
    int32_t start = Now() + 10;
    int64_t frame = static_cast<int64_t>(audio.Frames()) + 10 * 64;
    // Arguments are the instrument, the note number, a level and a length in seconds. Both notes
    // share one tick.
    ExpectDone(Run("/sivo/note", {S::String("left"), S::Float(69), S::Float(1), S::Float(0.1)}, start), "/sivo/note");
    ExpectDone(Run("/sivo/note", {S::String("right"), S::Float(76), S::Float(1), S::Float(0.1)}, start), "/sivo/note");
    Render(40);
    // Left is panned to channel 0 and right to channel 1, so each channel shows one note. Both
    // must be silent up to the due frame and sound within two frames of it.
    for (int channel : {0, 1}) {
        EXPECT_TRUE(sivo_test::Silent(audio, channel, 0, frame));
        int64_t first = sivo_test::FirstSound(audio, channel, frame);
        EXPECT_GE(first, frame);
        EXPECT_LE(first, frame + 2);
    }
    // Both voices are still sounding 40 ticks in, which is about 0.06 s. That is within their 0.1
    // s length.
    EXPECT_EQ(session.Sounding(Now()), 2);
    // The notes end by their length; their voices go.
    Render(200);
    EXPECT_EQ(session.Sounding(Now()), 0);
    // Back at the baseline count means the ended voices left no objects behind.
    EXPECT_EQ(Sivo_GetObjectCount(session.Context()), objects);
}

TEST_F(ServeSession, AHeldNoteSoundsUntilItsOffAndALengthEndsOnlyItsOwnNote) {
    // A note without a fourth argument has no length, so it sounds until a matching /sivo/note/off
    // arrives.
    ExpectDone(Run("/sivo/note", {S::String("right"), S::Float(60), S::Float(1)}), "/sivo/note");
    ExpectDone(Run("/sivo/note", {S::String("right"), S::Float(64), S::Float(1), S::Float(0.05)}), "/sivo/note");
    // 400 ticks is 25600 frames, about 0.58 s. Only the 0.05 s note may end in that time; the held
    // note at 60 keeps sounding.
    Render(400);  // many times the short note's length
    EXPECT_EQ(session.Sounding(Now()), 1);
    // The off names the instrument and the note number. Here 60 is sent as an Int; the status test
    // sends it as a Float.
    ExpectDone(Run("/sivo/note/off", {S::String("right"), S::Int(60)}), "/sivo/note/off");
    Render(100);
    EXPECT_EQ(session.Sounding(Now()), 0);
    EXPECT_EQ(Sivo_GetObjectCount(session.Context()), objects);
}

TEST_F(ServeSession, ASetChangesThePortAtItsTick) {
    // The drone's amplitude starts at 0, so the channel is silent until the set lands 5 ticks
    // ahead. That is 320 frames past the current end of the audio.
    int32_t at = Now() + 5;
    ExpectDone(Run("/sivo/set", {S::String("drone.amplitude"), S::Float(0.5)}, at), "/sivo/set");
    int64_t frame = static_cast<int64_t>(audio.Frames()) + 5 * 64;
    Render(20);
    EXPECT_TRUE(sivo_test::Silent(audio, 0, 0, frame));
    EXPECT_LE(sivo_test::FirstSound(audio, 0, frame), frame + 2);
    // The drone runs at 220 Hz, so 20 ticks (1280 frames) cover several periods. That is enough
    // for the peak to reach the new amplitude.
    EXPECT_NEAR(sivo_test::Peak(audio, 0, frame, audio.Frames()), 0.5, 0.01);
}

// Each wrong message must be answered with /sivo/fail carrying the address, a numeric code and a
// non-empty reason. Where the engine itself refused, the code is the engine's error, as for the
// part [9] and the reversed connect.
TEST_F(ServeSession, EveryMistakeIsAnsweredWithItsCode) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string path;
        std::vector<OscArg> args;
        int32_t code;
    } cases[] = {
        {"/sivo/nothing", {}, kOscUnknownAddress},
        {"", {}, kOscUnknownAddress},
        {"/sivo/note", {S::Int(1), S::Float(60), S::Float(1)}, kOscBadArguments},
        {"/sivo/note", {S::String("left"), S::Float(60)}, kOscBadArguments},
        {"/sivo/note", {S::String("left"), S::String("60"), S::Float(1)}, kOscBadArguments},
        {"/sivo/note", {S::String("left"), S::Float(60), S::Float(1), S::Float(1), S::Float(1)}, kOscBadArguments},
        {"/sivo/note", {S::String("nobody"), S::Float(60), S::Float(1)}, kOscUnknownName},
        {"/sivo/note", {S::String("left"), S::Float(nan), S::Float(1)}, kOscOutOfRange},
        {"/sivo/note", {S::String("left"), S::Float(-1), S::Float(1)}, kOscOutOfRange},
        {"/sivo/note", {S::String("left"), S::Float(128), S::Float(1)}, kOscOutOfRange},
        {"/sivo/note", {S::String("left"), S::Float(60), S::Float(inf)}, kOscOutOfRange},
        {"/sivo/note", {S::String("left"), S::Float(60), S::Float(1.5)}, kOscOutOfRange},
        {"/sivo/note", {S::String("left"), S::Float(60), S::Float(1), S::Float(-1)}, kOscOutOfRange},
        {"/sivo/note", {S::String("left"), S::Float(60), S::Float(1), S::Float(1e9)}, kOscOutOfRange},
        {"/sivo/note/off", {S::String("nobody"), S::Float(60)}, kOscUnknownName},
        {"/sivo/set", {S::String("drone"), S::Float(1)}, kOscBadArguments},
        {"/sivo/set", {S::String("drone.frequency[x]"), S::Float(1)}, kOscBadArguments},
        {"/sivo/set", {S::String("nobody.frequency"), S::Float(1)}, kOscUnknownName},
        {"/sivo/set", {S::String("drone.nothing"), S::Float(1)}, kOscUnknownName},
        {"/sivo/set", {S::String("drone.frequency"), S::Float(nan)}, kOscOutOfRange},
        {"/sivo/set", {S::String("drone.frequency[9]"), S::Float(1)}, SIVO_ERR_INVALID_PART},
        {"/sivo/start", {S::String("nobody")}, kOscUnknownName},
        {"/sivo/stop", {}, kOscBadArguments},
        {"/sivo/unit/new", {S::String("x"), S::String("Nothing")}, kOscUnknownName},
        {"/sivo/unit/new", {S::String("drone"), S::String("SineOscillator")}, kOscNameTaken},
        {"/sivo/unit/new", {S::String(""), S::String("SineOscillator")}, kOscBadArguments},
        {"/sivo/unit/new", {S::String(std::string(65, 'a')), S::String("SineOscillator")}, kOscBadArguments},
        {"/sivo/unit/delete", {S::String("drone")}, kOscNotAllowed},
        {"/sivo/unit/delete", {S::String("nobody")}, kOscUnknownName},
        {"/sivo/connect", {S::String("drone.output"), S::String("nobody.input")}, kOscUnknownName},
        {"/sivo/connect", {S::String("drone.output"), S::String("out.nothing")}, kOscUnknownName},
        {"/sivo/connect", {S::String("out.input"), S::String("drone.output")}, SIVO_ERR_INVALID_PORT_TYPE},
        {"/sivo/disconnect", {S::String("drone.output")}, kOscBadArguments},
        {"/sivo/load", {S::String("/nonexistent/patch.toml")}, kOscPatchRefused},
        {"/sivo/status", {S::Int(1)}, kOscBadArguments},
        {"/sivo/quit", {S::String("now")}, kOscBadArguments},
    };
    // All cases run on one session. The object-count check after the loop therefore also shows
    // that none of the refused messages left anything behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.args.size()));
        OscMessage reply = Run(c.path, c.args);
        ASSERT_EQ(reply.path, "/sivo/fail");
        ASSERT_EQ(reply.args.size(), 3u);
        EXPECT_EQ(reply.args[0].s, c.path);
        EXPECT_EQ(reply.args[1].i, c.code) << reply.args[2].s;
        EXPECT_FALSE(reply.args[2].s.empty());
    }
    // None of the refused messages, not even the /sivo/quit with a stray argument, may set the
    // quit flag.
    Render(4);
    EXPECT_FALSE(session.QuitAsked());
    EXPECT_EQ(Sivo_GetObjectCount(session.Context()), objects);
}

TEST_F(ServeSession, UnitsMadeByMessagesAreConnectedAndDeleted) {
    // A unit is made by message, given an amplitude of 0.25, wired to the second output channel
    // and started. Each step must answer /sivo/done.
    const std::vector<std::pair<std::string, std::vector<OscArg>>> steps = {
        {"/sivo/unit/new", {S::String("tone"), S::String("SineOscillator")}},
        {"/sivo/set", {S::String("tone.amplitude"), S::Float(0.25)}},
        {"/sivo/connect", {S::String("tone.output"), S::String("out.input[1]")}},
        {"/sivo/start", {S::String("tone")}},
    };
    for (const auto &[path, args] : steps) ExpectDone(Run(path, args), path);
    // MadeUnits counts only units made by /sivo/unit/new. The patch's drone and out are not
    // included.
    EXPECT_EQ(session.MadeUnits(), 1);
    int64_t from = audio.Frames();
    Render(20);
    // The peak is measured from 256 frames (four ticks) after rendering resumed, over the
    // remaining 16 ticks.
    EXPECT_NEAR(sivo_test::Peak(audio, 1, from + 256, audio.Frames()), 0.25, 0.01);
    ExpectDone(Run("/sivo/disconnect", {S::String("tone.output"), S::String("out.input[1]")}), "/sivo/disconnect");
    // The connection is removed before the delete. After 8 more ticks, both the made-unit count
    // and the object count must be back at the baseline.
    ExpectDone(Run("/sivo/unit/delete", {S::String("tone")}), "/sivo/unit/delete");
    Render(8);
    EXPECT_EQ(session.MadeUnits(), 0);
    EXPECT_EQ(Sivo_GetObjectCount(session.Context()), objects);
}

TEST_F(ServeSession, ALoadReplacesThePatchAndARefusedOneChangesNothing) {
    std::string other = WriteFile("osc_other.toml", R"(
[engine]
output_channels = 2
[instruments.other]
pitch = "osc.frequency"
output = "osc.output"
[instruments.other.units.osc]
type = "SquareOscillator"
)");
    // Starts counts accepted loads. It must go up by one for the good load and stay put for both
    // refused loads.
    int32_t starts = session.Starts();
    ExpectDone(Run("/sivo/load", {S::String(other)}), "/sivo/load");
    EXPECT_EQ(session.Starts(), starts + 1);
    // After the load the old patch's instruments are gone, so "left" is an unknown name.
    EXPECT_EQ(Run("/sivo/note", {S::String("left"), S::Float(60), S::Float(1)}).args[1].i, kOscUnknownName);
    ExpectDone(Run("/sivo/note", {S::String("other"), S::Float(60), S::Float(1), S::Float(0.01)}), "/sivo/note");
    Render(4);

    std::string mono = WriteFile("osc_mono.toml", "[engine]\noutput_channels = 1\n[units.a]\ntype = \"SineOscillator\"\n");
    OscMessage refused = Run("/sivo/load", {S::String(mono)});
    // The mono patch is refused, with a reason that mentions channels. The running engine was
    // opened with two output channels.
    EXPECT_EQ(refused.args[1].i, kOscPatchRefused);
    EXPECT_NE(refused.args[2].s.find("channels"), std::string::npos) << refused.args[2].s;

    std::string broken = WriteFile("osc_broken.toml",
                                   "[units.a]\ntype = \"SineOscillator\"\n[units.b]\ntype = \"LineOut\"\n"
                                   "[patch]\nconnections = [\"a.output -> b.input[5]\"]\n");
    OscMessage failed = Run("/sivo/load", {S::String(broken)});
    ASSERT_EQ(failed.path, "/sivo/fail");
    EXPECT_EQ(failed.args[1].i, kOscPatchRefused);
    EXPECT_NE(failed.args[2].s.find("osc_broken.toml:6:"), std::string::npos) << failed.args[2].s;
    EXPECT_EQ(session.Starts(), starts + 1);
    // The patch loaded earlier still plays after both refusals. The short note on "other" ends
    // within 100 ticks.
    ExpectDone(Run("/sivo/note", {S::String("other"), S::Float(62), S::Float(1), S::Float(0.01)}), "/sivo/note");
    Render(100);
    EXPECT_EQ(session.Sounding(Now()), 0);
}

TEST_F(ServeSession, StatusTellsTheClockTheVoicesAndTheObjects) {
    ExpectDone(Run("/sivo/note", {S::String("left"), S::Float(60), S::Float(1)}), "/sivo/note");
    Render(2);
    // Status carries the current tick as an int, a float, the number of sounding voices and the
    // object count.
    OscMessage status = Run("/sivo/status", {});
    ASSERT_EQ(status.path, "/sivo/status");
    ASSERT_EQ(status.args.size(), 4u);
    EXPECT_EQ(status.args[0].type, 'i');
    EXPECT_EQ(status.args[0].i, Now());
    EXPECT_EQ(status.args[1].type, 'f');
    EXPECT_EQ(status.args[2].i, 1);
    // The held note's voice adds objects, so the count is above the baseline while the note
    // sounds.
    EXPECT_GT(status.args[3].i, objects);
    ExpectDone(Run("/sivo/quit", {}), "/sivo/quit");
    // Quit only raises a flag. The session still answers the /sivo/note/off that follows, and the
    // voice is freed as usual.
    EXPECT_TRUE(session.QuitAsked());
    ExpectDone(Run("/sivo/note/off", {S::String("left"), S::Float(60)}), "/sivo/note/off");
    Render(8);
    EXPECT_EQ(Sivo_GetObjectCount(session.Context()), objects);
}

}  // namespace
