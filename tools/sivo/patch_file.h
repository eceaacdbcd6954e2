// Reading a patch file: TOML text to a patch description. Every mistake is
// reported with the file, line and column where it was written and what was
// expected there.
#ifndef SIVO_TOOLS_SIVO_PATCH_FILE_H
#define SIVO_TOOLS_SIVO_PATCH_FILE_H

#include <string>

#include "patch.h"

namespace sivo_tool {

// Reads and checks the patch file at `path`. Sound files named by samples are
// read too, relative to the patch file's folder. Returns false and fills
// `error` on the first mistake.
bool ReadPatchFile(const std::string &path, PatchDesc &patch, PatchError &error);

// The same for text already in memory; `fileName` names it in messages and
// gives the folder that sound files are relative to.
bool ReadPatchText(const std::string &text, const std::string &fileName, PatchDesc &patch, PatchError &error);

// Parses "unit.port" or "unit.port[part]"; false when the text has another form.
bool ParsePortRef(const std::string &text, PortRef &ref);

}  // namespace sivo_tool

#endif
