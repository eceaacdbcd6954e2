// The readers of a patch file's sections, one a file: engine.cpp reads
// [engine], units.cpp [units], connections.cpp [patch], circuits.cpp
// [circuits], buses.cpp [buses], data.cpp [data] and score.cpp [[score]].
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
void ReadBusesSection(ReadState &state, const toml::table &buses);
void ReadScoreSection(ReadState &state, const toml::node &score);

}  // namespace sivo_tool::patch_reader

#endif
