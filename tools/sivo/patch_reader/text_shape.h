// The shape of a patch text, checked before the TOML parser reads it: keys of
// too many parts and values nested too deep would overflow the parser's stack.
#ifndef SIVO_TOOLS_SIVO_PATCH_READER_TEXT_SHAPE_H
#define SIVO_TOOLS_SIVO_PATCH_READER_TEXT_SHAPE_H

#include <cstddef>
#include <string>

#include "patch.h"

namespace sivo_tool::patch_reader {

struct ShapeProblem {
    size_t offset = 0;  /* bytes into the text */
    std::string message;
};

// Walks the text as the parser will read it (keys, values, strings and
// comments) and counts the parts of every key and the nesting of every value.
// Text that is not valid TOML is walked as well as it goes; the parser reports it.
bool CheckShape(const std::string &text, ShapeProblem &problem);

// The line and column of a byte offset, columns counted in characters as the
// parser counts them.
Location PlaceOf(const std::string &text, size_t offset, const std::string &fileName);

}  // namespace sivo_tool::patch_reader

#endif
