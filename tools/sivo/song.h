// A Standard MIDI File played with a patch's instruments: MIDI channel N goes
// to the instrument that says midi_channel = N, any other channel to the
// patch's first instrument; each note becomes a note of the patch.
#ifndef SIVO_TOOLS_SIVO_SONG_H
#define SIVO_TOOLS_SIVO_SONG_H

#include <string>

#include "patch.h"

namespace sivo_tool {

// Reads the MIDI file at `path` and adds its notes to `patch`. False with
// `error` for a file that cannot be read or is damaged (the message gives
// the byte offset) and for a patch without instruments.
bool AddMidiNotes(const std::string &path, PatchDesc &patch, PatchError &error);

}  // namespace sivo_tool

#endif
