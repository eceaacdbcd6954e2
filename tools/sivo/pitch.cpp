/*
 * Turns pitch names into MIDI note numbers, and note numbers into equal-tempered frequencies
 * anchored at note 69 = 440 Hz.
 */
#include "pitch.h"

#include <cmath>

namespace sivo_tool {

// Each semitone multiplies by the twelfth root of two, so key 81 gives 440 * 2^1 = 880 Hz.
double FrequencyOfKey(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

bool PitchByName(const std::string &name, double &key) {
    static const int kSteps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G above C
    size_t at = 0;
    if (name.empty()) return false;
    char letter = name[at++];
    if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G') return false;
    int step = kSteps[letter - 'A'];
    if (at < name.size() && (name[at] == '#' || name[at] == 'b')) {
        step += name[at] == '#' ? 1 : -1;
        at++;
    }
    bool negative = at < name.size() && name[at] == '-';
    if (negative) at++;
    // Exactly one octave digit must end the name; with the sign rule below, "C#4" gives step 1,
    // octave 4 and (4 + 1) * 12 + 1 = 61.
    if (at + 1 != name.size() || name[at] < '0' || name[at] > '9') return false;
    int octave = (name[at] - '0') * (negative ? -1 : 1);
    if (negative && octave != -1) return false;
    int number = (octave + 1) * 12 + step;
    if (number < 0 || number > 127) return false;
    key = number;
    return true;
}

}  // namespace sivo_tool
