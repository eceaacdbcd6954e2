// sivo: renders and plays patch files. This file holds the command line
// only; each command lives in its own file.
#include <sivo/sivo.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "play.h"
#include "render.h"
#include "serve.h"
#include "unit_catalog.h"

namespace {

using namespace sivo_tool;

// Exit status for every argument error, whether reported by CLI11 or by the checks in this file.
constexpr int kBadArguments = 2;

// A number from `low` to `high`. A NaN passes CLI11's own range check (every
// comparison with it is false); as a duration it would become a negative
// frame count, so every floating-point option is checked here.
CLI::Validator NumberFromTo(double low, double high) {
    std::ostringstream description;
    // This text is what the help output shows for each option using the validator.
    description << "FLOAT in [" << low << " - " << high << "]";
    return CLI::Validator(
        [low, high](std::string &input) {
            double value = 0.0;
            // CLI11 treats an empty string from a validator as success; a value that does not
            // parse, or falls outside the range, gets the message below.
            if (CLI::detail::lexical_cast(input, value) && value >= low && value <= high) return std::string();
            std::ostringstream problem;
            problem << "Value " << input << " is not a number from " << low << " to " << high;
            return problem.str();
        },
        description.str());
}

bool IsCommand(const std::string &word) {
    // Must list every subcommand added in main, since the check before parsing rejects any other
    // first word.
    return word == "render" || word == "play" || word == "devices" || word == "units" || word == "serve";
}

int UnitsCommand(const std::string &typeName) {
    // With no type name, lists every unit type.
    if (typeName.empty()) {
        WriteUnitList(std::cout);
        return 0;
    }
    const UnitTypeDescription *type = FindUnitType(typeName);
    if (type == nullptr) {
        std::string closest;
        // Suggests at most three known names close to the unknown one, joined with commas.
        for (const std::string &name : ClosestNames(typeName, UnitTypeNames(), 3)) {
            closest += (closest.empty() ? "" : ", ") + name;
        }
        std::cerr << "sivo: unknown unit type \"" << typeName << "\"; closest known types: " << closest << "\n";
        return kBadArguments;
    }
    WriteUnitType(std::cout, *type);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"sivo: renders and plays Sivo patch files"};
    app.require_subcommand(1);
    // The version number carries one decimal digit: 12 prints as 1.2.
    app.set_version_flag("--version", std::to_string(Sivo_GetVersion() / 10) + "." + std::to_string(Sivo_GetVersion() % 10));

    std::string patchPath;
    RenderOptions render;
    std::string format;
    double renderDuration = 0.0;
    CLI::App *renderCommand = app.add_subcommand("render", "Render a patch to a sound file as fast as possible");
    renderCommand->add_option("PATCH", patchPath, "Patch file (TOML)")->required()->check(CLI::ExistingFile);
    renderCommand
        ->add_option("-o,--output", render.output,
                     "Output sound file; its extension picks the type (.wav, .flac, .ogg, .aiff, .caf, .w64, .rf64, "
                     ".au); - writes a WAV stream to standard output")
        ->required();
    // Kept as an option pointer so main can tell whether --format was given and keep
    // RenderOptions' own default otherwise.
    CLI::Option *formatOption =
        renderCommand->add_option("--format", format, "Sample format of the file (default float; pcm24 for FLAC)")
            ->check(CLI::IsMember({"float", "pcm16", "pcm24"}));
    CLI::Option *renderDurationOption =
        renderCommand->add_option("--duration", renderDuration, "Seconds to render instead of the patch's duration")
            ->check(NumberFromTo(1e-6, 86400.0));

    renderCommand->add_flag("--strict", render.strict, "Treat every warning about the patch as an error");
    renderCommand->add_option("--midi", render.midi, "A MIDI file to play with the patch's instruments")
        ->check(CLI::ExistingFile);

    PlayOptions play;
    int device = -1;
    double latency = 0.0;
    double playDuration = 0.0;
    CLI::App *playCommand = app.add_subcommand("play", "Play a patch in real time on an audio device");
    playCommand->add_option("PATCH", patchPath, "Patch file (TOML)")->required()->check(CLI::ExistingFile);
    CLI::Option *deviceOption =
        playCommand->add_option("--device", device, "Output device index (see `sivo devices`)")->check(CLI::NonNegativeNumber);
    CLI::Option *latencyOption =
        playCommand->add_option("--latency", latency, "Suggested output latency in seconds")->check(NumberFromTo(0.0, 10.0));
    CLI::Option *playDurationOption =
        playCommand->add_option("--duration", playDuration, "Seconds to play instead of the patch's duration")
            ->check(NumberFromTo(1e-6, 86400.0));

    playCommand->add_flag("--strict", play.strict, "Treat every warning about the patch as an error");
    playCommand->add_option("--midi", play.midi, "A MIDI file to play with the patch's instruments")
        ->check(CLI::ExistingFile);
    playCommand->add_option("--record", play.record, "Keep what the device plays in a WAV file");
    // The --voices option below needs this flag, so CLI11 rejects --voices without --midi-in.
    CLI::Option *midiInOption = playCommand->add_flag(
        "--midi-in", play.midiIn,
        "Play the patch's instruments from a MIDI input port (sivo:midi_in on JACK, else on ALSA) until Ctrl-C");
    playCommand->add_option("--voices", play.voices, "With --midi-in: most live notes sounding at once")
        ->check(CLI::Range(1, 4096))
        ->needs(midiInOption);

    ServeOptions serve;
    CLI::App *serveCommand =
        app.add_subcommand("serve", "Run the engine and take OSC messages over UDP and TCP from other programs");
    serveCommand->add_option("PATCH", serve.patch, "Patch file (TOML) to start with")->check(CLI::ExistingFile);
    // capture_default_str shows the value already in ServeOptions as the default in the help text.
    serveCommand->add_option("--port", serve.port, "UDP and TCP port (0 picks a free one)")->capture_default_str()
        ->check(CLI::Range(0, 65535));
    serveCommand->add_option("--bind", serve.bind, "IPv4 address to listen on; 0.0.0.0 opens it to the network")->capture_default_str();
    serveCommand->add_flag("--no-device", serve.noDevice, "Render in real time without an audio device");
    serveCommand->add_option("--record", serve.record, "Write what is played to this sound file");
    serveCommand->add_option("--latency", serve.latency, "Seconds from a bundle's time tag to its tick")->capture_default_str()
        ->check(NumberFromTo(0.0, 10.0));
    serveCommand->add_option("--voices", serve.voices, "Most voices sounding at once (0: no limit)")->capture_default_str()
        ->check(CLI::Range(0, 4096));

    app.add_subcommand("devices", "List the audio devices with their channels and default latencies");

    std::string typeName;
    CLI::App *unitsCommand = app.add_subcommand("units", "List the unit types, or the ports of one type");
    unitsCommand->add_option("TYPE", typeName, "A unit type name, e.g. SineOscillator");

    // A first word that is neither an option nor a known command gets this message instead of
    // CLI11's, which would not name the expected commands.
    if (argc > 1 && argv[1][0] != '-' && !IsCommand(argv[1])) {
        std::cerr << "sivo: unknown command \"" << argv[1] << "\"; expected render, play, serve, devices or units\n"
                  << "Run `sivo --help` for usage.\n";
        return kBadArguments;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &request) {
        // app.exit prints the requested help and returns its exit status.
        return app.exit(request);
    } catch (const CLI::CallForAllHelp &request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion &) {
        // The version is printed here directly, in the same major.minor form as the flag's text.
        std::cout << Sivo_GetVersion() / 10 << "." << Sivo_GetVersion() % 10 << "\n";
        return 0;
    } catch (const CLI::ParseError &failure) {
        std::cerr << "sivo: " << failure.what() << "\nRun `sivo --help` (or `sivo COMMAND --help`) for usage.\n";
        return kBadArguments;
    }

    if (renderCommand->parsed()) {
        if (*formatOption) {
            // pcm16 and pcm24 map to their formats; any other accepted value, which can only be
            // float, maps to Float.
            render.format = format == "pcm16" ? SampleFormat::Pcm16 : format == "pcm24" ? SampleFormat::Pcm24 : SampleFormat::Float;
        }
        // Only a given --duration overrides, so without it the patch's own duration is kept.
        if (*renderDurationOption) render.duration = renderDuration;
        return RenderCommand(patchPath, render, std::cout, std::cerr);
    }
    if (playCommand->parsed()) {
        if (*deviceOption) play.device = device;
        if (*latencyOption) play.latency = latency;
        if (*playDurationOption) play.duration = playDuration;
        return PlayCommand(patchPath, play, std::cout, std::cerr);
    }
    if (unitsCommand->parsed()) return UnitsCommand(typeName);
    if (serveCommand->parsed()) return ServeCommand(serve, std::cout, std::cerr);
    // require_subcommand(1) guarantees one subcommand was parsed, so reaching this line means it
    // was devices.
    return DevicesCommand(std::cout, std::cerr);
}
