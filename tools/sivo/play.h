// Playing a patch in real time on an audio device, and listing the devices.
#ifndef SIVO_TOOLS_SIVO_PLAY_H
#define SIVO_TOOLS_SIVO_PLAY_H

#include <iosfwd>
#include <optional>
#include <string>

namespace sivo_tool {

struct PlayOptions {
    std::optional<int> device;        /* output device index; unset: the default */
    std::optional<double> latency;    /* suggested output latency in seconds */
    std::optional<double> duration;   /* seconds; overrides the patch's */
    bool strict = false;              /* any warning about the patch is an error */
    std::string midi;                 /* a MIDI file to play with the patch's instruments, or empty */
    std::string record;               /* a sound file to keep what the device played in, or empty */
    bool midiIn = false;              /* play the instruments from a MIDI input port until Ctrl-C */
    int voices = 0;                   /* most voices of live notes sounding at once; 0: no limit */
};

// `sivo play`: plays until the patch ends or Ctrl-C (with MIDI input, until
// Ctrl-C or the duration asked for). Returns the exit code.
int PlayCommand(const std::string &patchPath, const PlayOptions &options, std::ostream &out, std::ostream &err);

// `sivo devices`: the devices with their channels and default latencies.
int DevicesCommand(std::ostream &out, std::ostream &err);

}  // namespace sivo_tool

#endif
