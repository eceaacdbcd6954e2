// Explanations appended to the engine's refusals of a patch: why a
// connection or a queue was refused and what would work, in the names of the
// patch's own units.
#ifndef SIVO_TOOLS_SIVO_REFUSAL_HINTS_H
#define SIVO_TOOLS_SIVO_REFUSAL_HINTS_H

#include <string>

#include "patch.h"
#include "patch_builder.h"

namespace sivo_tool {

// Why `from` cannot be connected to `to` (ConnectionHint of the catalogue
// for the two units' types); empty when the two ports pair or a unit or port
// is not one of the patch's.
std::string ConnectionHintIn(const PatchDesc &patch, const PortRef &from, const PortRef &to);
// The hint for the first source of `feed` that cannot feed its input.
std::string FeedHintIn(const PatchDesc &patch, const InputFeed &feed);
// Why the engine answered `result` to the queue action: for a channel count
// that the queue port does not take, the type that takes it. Empty otherwise.
std::string QueueHintIn(const PatchDesc &patch, const Action &action, int32_t result);
// Appends "; " and `hint` to the message of `error` when there is a hint.
// Returns false, so that a refusal can `return WithHint(...)`.
bool WithHint(PatchError &error, const std::string &hint);

}  // namespace sivo_tool

#endif
