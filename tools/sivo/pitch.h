// Pitches as musicians write them: MIDI note numbers (60 is middle C, 69 the
// A at 440 Hz, fractions for microtones) and names such as "A4", "C#3" or
// "Bb2" (octaves from -1, so "C-1" is note 0 and "G9" note 127).
#ifndef SIVO_TOOLS_SIVO_PITCH_H
#define SIVO_TOOLS_SIVO_PITCH_H

#include <string>

namespace sivo_tool {

// The frequency in Hz of MIDI note number `key` in equal temperament.
double FrequencyOfKey(double key);

// The MIDI note number of a pitch name; false when `name` is not one or
// names a note outside 0 to 127.
bool PitchByName(const std::string &name, double &key);

}  // namespace sivo_tool

#endif
