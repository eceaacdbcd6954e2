// The [patch] section: connections "unit.port[part] -> unit.port[part]".
#include "patch_reader/sections.h"

#include <string>

namespace sivo_tool::patch_reader {

namespace {

class ConnectionsReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    // Only the connections key is allowed in [patch]; when it is absent the patch simply has no
    // connections and nothing fails.
    void ReadWiring(const toml::table &wiring) {
        CheckKeys(wiring, "[patch]", {"connections"});
        const toml::node *list = wiring.get("connections");
        if (list == nullptr) return;
        ReadList(*list, patch_.connections);
    }

    void ReadList(const toml::node &list, std::vector<ConnectionDesc> &connections) {
        for (const toml::node &item : Array(list, "connections")) {
            std::string text = String(item, "a connection");
            // Only the first "->" divides the text; anything after it, even another arrow, becomes
            // the destination text.
            size_t arrow = text.find("->");
            if (arrow == std::string::npos) {
                Fail(At(item), "expected a connection \"unit.port[part] -> unit.port[part]\", found " + Quoted(text));
            }
            // Strips spaces (not tabs) from both ends and reports where the kept text starts, so
            // mistakes point at the right column; for "a.out -> b.in" the arrow is at 6, giving
            // "a.out" at offset 0 and "b.in" at offset 9.
            auto trimmed = [&](size_t begin, size_t end, size_t &offset) {
                while (begin < end && text[begin] == ' ') begin++;
                while (end > begin && text[end - 1] == ' ') end--;
                offset = begin;
                return text.substr(begin, end - begin);
            };
            size_t fromOffset = 0;
            size_t toOffset = 0;
            std::string from = trimmed(0, arrow, fromOffset);
            std::string to = trimmed(arrow + 2, text.size(), toOffset);
            ConnectionDesc connection;
            connection.where = At(item);
            // PortAt checks the form, the unit, the port on its type and the part, and reports
            // each at its own column.
            connection.from = PortAt(item, from, fromOffset, "the source of a connection");
            connection.to = PortAt(item, to, toOffset, "the destination of a connection");
            connections.push_back(connection);
        }
    }
};

}  // namespace

void ReadConnectionsSection(ReadState &state, const toml::table &wiring) { ConnectionsReader(state).ReadWiring(wiring); }

// Reads a connections array that sits outside [patch], appending to the vector the caller gives.
void ReadConnectionList(ReadState &state, const toml::node &list, std::vector<ConnectionDesc> &connections) {
    ConnectionsReader(state).ReadList(list, connections);
}

}  // namespace sivo_tool::patch_reader
