// The check of a patch text's shape before the TOML parser reads it.
#include "patch_reader/text_shape.h"

#include <vector>

namespace sivo_tool::patch_reader {

namespace {

// The TOML parser descends once per part of a dotted key and once per array
// or inline table inside another, so a long enough chain of either overflows
// the stack. These limits, far above what any patch needs, are checked on the
// raw text before the parser sees it.
constexpr int kMaxKeyParts = 64;   // parts of one dotted key or table header
constexpr int kMaxBrackets = 64;   // arrays and inline tables inside one another
constexpr int kMaxNesting = 128;   // tables and arrays around a value: header, key parts and brackets

// The offset just past the string that opens at `begin` (a quote), or the end
// of its line when a one-line string is left open. Basic strings take
// backslash escapes; three quotes open a multi-line string.
size_t SkipString(const std::string &text, size_t begin) {
    char quote = text[begin];
    std::string three(3, quote);
    bool multiLine = text.compare(begin, 3, three) == 0;
    size_t i = begin + (multiLine ? 3 : 1);
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' && !multiLine) return i;
        if (c == '\\' && quote == '"') {
            i += (i + 1 < text.size() && text[i + 1] == '\n' && !multiLine) ? 1 : 2;
            continue;
        }
        if (c == quote && !multiLine) return i + 1;
        if (c == quote && text.compare(i, 3, three) == 0) {
            i += 3;
            // Up to two quotes before the closing three belong to the string.
            for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; extra++) i++;
            return i;
        }
        i++;
    }
    return text.size();
}

}  // namespace

bool CheckShape(const std::string &text, ShapeProblem &problem) {
    struct Open {
        char bracket;  /* '[' an array, '{' an inline table */
        int nesting;   /* of the values inside it */
    };
    std::vector<Open> open;
    bool inKey = true;      // a key is read: at a line's start, or in an inline table
    bool header = false;    // inside [table] or [[table]]
    bool partOpen = false;  // inside a part of the key
    int parts = 0;
    size_t keyBegin = 0;
    int headerParts = 0;    // the table the following lines belong to
    int valueNesting = 0;   // of the value being read
    auto fail = [&](size_t offset, std::string message) {
        problem = ShapeProblem{offset, std::move(message)};
        return false;
    };
    auto newKey = [&] {
        inKey = true;
        partOpen = false;
        parts = 0;
    };
    auto close = [&] {
        open.pop_back();
        if (!open.empty()) valueNesting = open.back().nesting;
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') i++;
            continue;
        }
        if (c == '\n' && open.empty()) {
            newKey();
            header = false;
        }
        if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        int base = open.empty() ? headerParts : open.back().nesting;
        if (inKey) {
            if (c == '[' && open.empty() && !header && parts == 0) {
                header = true;
                i += (i + 1 < text.size() && text[i + 1] == '[') ? 2 : 1;
                continue;
            }
            if (c == '=' || (c == ']' && header)) {
                if (header) headerParts = parts;
                valueNesting = base + parts;
                header = false;
                inKey = false;
                i++;
                continue;
            }
            if (c == '}' && !open.empty() && open.back().bracket == '{') {
                close();
                inKey = false;
                i++;
                continue;
            }
            if (c == '.' || c == ',') {
                partOpen = false;
                i++;
                continue;
            }
            if (!partOpen) {
                partOpen = true;
                if (parts == 0) keyBegin = i;
                parts++;
                if (parts > kMaxKeyParts) {
                    return fail(keyBegin, "a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts");
                }
                if (base + parts > kMaxNesting) {
                    return fail(keyBegin, "tables nested more than " + std::to_string(kMaxNesting) + " deep");
                }
            }
            i = (c == '"' || c == '\'') ? SkipString(text, i) : i + 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            i = SkipString(text, i);
            continue;
        }
        if (c == '[' || c == '{') {
            if (static_cast<int>(open.size()) == kMaxBrackets) {
                return fail(i, "arrays and inline tables nested more than " + std::to_string(kMaxBrackets) + " deep");
            }
            if (valueNesting + 1 > kMaxNesting) {
                return fail(i, "tables nested more than " + std::to_string(kMaxNesting) + " deep");
            }
            open.push_back(Open{c, ++valueNesting});
            if (c == '{') newKey();
        } else if ((c == ']' || c == '}') && !open.empty() && open.back().bracket == (c == ']' ? '[' : '{')) {
            close();
        } else if (c == ',' && !open.empty() && open.back().bracket == '{') {
            newKey();
        }
        i++;
    }
    return true;
}

Location PlaceOf(const std::string &text, size_t offset, const std::string &fileName) {
    Location where{fileName, 1, 1};
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            where.line++;
            where.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            where.column++;
        }
    }
    return where;
}

}  // namespace sivo_tool::patch_reader
