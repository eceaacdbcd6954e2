// The readers of a patch file's sections, one a file: engine.cpp reads
// [engine], units.cpp [units], connections.cpp [patch], circuits.cpp
// [circuits], buses.cpp [buses], data.cpp [data], score.cpp [[score]],
// instruments.cpp [instruments] and notes.cpp [[notes]].
// patch_file.cpp calls them in an order in which every name a section uses
// has been defined by a section before it (data before units, units before
// everything that refers to them). A new section is a new file with its
// reader declared here and one call there.
#ifndef SIVO_TOOLS_SIVO_PATCH_READER_SECTIONS_H
#define SIVO_TOOLS_SIVO_PATCH_READER_SECTIONS_H

#include <toml++/toml.h>

#include "patch_reader/core.h"

namespace sivo_tool::patch_reader {

void ReadEngineSection(ReadState &state, const toml::table &engine);
void ReadDataSection(ReadState &state, const toml::table &data);
void ReadUnitsSection(ReadState &state, const toml::table &units);
void ReadCircuitsSection(ReadState &state, const toml::table &circuits);
void ReadConnectionsSection(ReadState &state, const toml::table &wiring);
// An array of "unit.port[part] -> unit.port[part]" strings, into `connections`.
void ReadConnectionList(ReadState &state, const toml::node &list, std::vector<ConnectionDesc> &connections);
void ReadInstrumentsSection(ReadState &state, const toml::table &instruments);
// Tempo changes given in score entries ({ beat = B, tempo = BPM }); read
// before the score and the notes, which may count in beats.
void ReadTempoChanges(ReadState &state, const toml::node &score);
void ReadNotesSection(ReadState &state, const toml::node &notes);
void ReadBusesSection(ReadState &state, const toml::table &buses);
void ReadScoreSection(ReadState &state, const toml::node &score);

}  // namespace sivo_tool::patch_reader

#endif
