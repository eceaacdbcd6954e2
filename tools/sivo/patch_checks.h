// Checks of a read patch for what the engine accepts but a user would not
// mean: a sound that can never be heard, a line that changes nothing, a
// sample that is not what the file holds. Each finding is a warning placed
// where the patch says it; `--strict` makes any of them an error.
#ifndef SIVO_TOOLS_SIVO_PATCH_CHECKS_H
#define SIVO_TOOLS_SIVO_PATCH_CHECKS_H

#include <iosfwd>
#include <vector>

#include "patch.h"

namespace sivo_tool {

// The warnings of `patch` in file order of the checks: units that reach an
// output but are never started, output units past the engine's channels,
// score sets on inputs a connection drives, samples converted or reduced on
// loading. Never fails, whatever the patch holds.
std::vector<PatchError> CheckPatch(const PatchDesc &patch);

// Prints each warning as "file:line:column: warning: message" on `err`.
void PrintWarnings(const std::vector<PatchError> &warnings, std::ostream &err);

}  // namespace sivo_tool

#endif
