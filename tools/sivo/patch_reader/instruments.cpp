// The [instruments] section: each instrument is a small patch of its own,
// copied for every note (its voice), with the ports a note writes to, the
// envelope each note plays, and how its voices reach the output.
#include "patch_reader/sections.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace sivo_tool::patch_reader {

namespace {

// Reads one instrument's body against the instrument's own unit names.
class InstrumentBody : public SectionReader {
  public:
    // The reader keeps its own reference to the state because ReadConnectionList takes the
    // ReadState itself, not the reader.
    explicit InstrumentBody(ReadState &state) : SectionReader(state), state_(state) {}

    // The state this reader was built with must already hold the instrument's units. Every
    // "unit.port" below resolves against them, not against the patch's own units.
    void Read(const toml::table &table, const std::string &section, InstrumentDesc &instrument) {
        CheckKeys(table, section, {"units", "connections", "pitch", "velocity", "envelope", "output", "gain", "pan",
                                   "params", "midi_channel", "bend_range", "cc"});
        const toml::node *output = table.get("output");
        // output is the one required key. Without it, reading stops before any connection or port
        // is looked at.
        if (output == nullptr) {
            Fail(instrument.where, "instrument " + Quoted(instrument.name) +
                                       " has no output; expected output = \"unit.port\", what its voices play");
        }
        if (const toml::node *list = table.get("connections")) {
            ReadConnectionList(state_, *list, instrument.connections);
        }
        ReadOutputs(*output, instrument);
        if (const toml::node *pitch = table.get("pitch")) {
            // pitch may be one "unit.port" or a list of them. Each entry must name an input or a
            // variable, and entries are kept in written order.
            for (auto &[text, item] : Names(*pitch, "pitch")) {
                instrument.pitch.push_back(Settable(*item, text, "the pitch"));
            }
        }
        if (const toml::node *velocity = table.get("velocity")) {
            instrument.velocity = Settable(*velocity, String(*velocity, "velocity"), "the velocity");
        }
        if (const toml::node *envelope = table.get("envelope")) instrument.envelope = Envelope(*envelope);
        if (const toml::node *gain = table.get("gain")) {
            instrument.gain = Double(*gain, "gain");
            if (instrument.gain < 0.0 || instrument.gain > 16.0) {
                Fail(At(*gain), "expected a gain from 0 to 16, found " + Number(instrument.gain));
            }
        }
        if (const toml::node *pan = table.get("pan")) {
            instrument.pan = Double(*pan, "pan");
            if (instrument.pan < -1.0 || instrument.pan > 1.0) {
                Fail(At(*pan), "expected a pan from -1 (left) to 1 (right), found " + Number(instrument.pan));
            }
        }
        if (const toml::node *params = table.get("params")) {
            for (auto [keyPointer, nodePointer] : Ordered(Table(*params, "params"))) {
                std::string name(keyPointer->str());
                CheckName(name, At(*keyPointer));
                // These two names are refused as params because the note fills those ports through
                // the pitch and velocity keys.
                if (name == "pitch" || name == "velocity") {
                    Fail(At(*keyPointer), "\"" + name + "\" is a note's own; name the port with " + name +
                                              " = \"unit.port\" instead");
                }
                instrument.params.push_back(
                    {name, Settable(*nodePointer, String(*nodePointer, "a parameter's port"), "a parameter")});
            }
        }
        if (const toml::node *channel = table.get("midi_channel")) {
            instrument.midiChannel = static_cast<int32_t>(Integer(*channel, "midi_channel", 1, 16));
        }
        if (const toml::node *range = table.get("bend_range")) {
            instrument.bendRange = Double(*range, "bend_range");
            if (instrument.bendRange < 0.0 || instrument.bendRange > 48.0) {
                Fail(At(*range), "expected a bend range from 0 to 48 semitones, found " + Number(instrument.bendRange));
            }
        }
        if (const toml::node *controls = table.get("cc")) {
            for (auto [keyPointer, nodePointer] : Ordered(Table(*controls, "cc"))) {
                std::string number(keyPointer->str());
                InstrumentDesc::Control control;
                // The key must be one to three decimal digits, which also keeps std::stoi from
                // overflowing. For example, "64" gives 64, "200" gives 200 and fails the range
                // check, and "-1" or "1000" become -1 and fail.
                bool digits = !number.empty() && number.size() <= 3 &&
                              std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
                control.number = digits ? std::stoi(number) : -1;
                if (control.number < 0 || control.number > 127) {
                    Fail(At(*keyPointer), "expected a MIDI controller number from 0 to 127, found " + Quoted(number));
                }
                const toml::table &mapping = Table(*nodePointer, "cc = { NUMBER = { port = \"unit.port\", min = X, max = Y } }");
                CheckKeys(mapping, "a controller", {"port", "min", "max"});
                const toml::node *port = mapping.get("port");
                if (port == nullptr) Fail(At(*nodePointer), "a controller needs port = \"unit.port\"");
                control.port = Settable(*port, String(*port, "port"), "a controller");
                // min and max are optional. Without them, the control keeps
                // InstrumentDesc::Control's own defaults.
                if (const toml::node *low = mapping.get("min")) control.min = Double(*low, "min");
                if (const toml::node *high = mapping.get("max")) control.max = Double(*high, "max");
                instrument.controls.push_back(control);
            }
        }
    }

  private:
    ReadState &state_;

    // Looks up the unit by name through Unit, which fails on an unknown name. It then finds the
    // port on that unit's type.
    const PortDescription &PortOf(const PortRef &ref) {
        return *FindPort(*FindUnitTypeByID(Unit(ref.unit, ref.where).typeID), ref.port);
    }

    // Parses the text as a port reference and accepts it only if the port is an input or a
    // variable. The what argument only shapes the error message.
    PortRef Settable(const toml::node &node, const std::string &text, const std::string &what) {
        PortRef ref = PortAt(node, text, 0, what);
        const PortDescription &port = PortOf(ref);
        if (port.kind != PortKind::Input && port.kind != PortKind::Variable) {
            Fail(ref.where, "port " + Quoted(port.name) + " is " + Article(PortKindName(port.kind)) + "; " + what +
                                " needs an input or a variable");
        }
        return ref;
    }

    // Accepts one or two output ports. With one name, a two-part output port can still stand for a
    // stereo pair.
    void ReadOutputs(const toml::node &node, InstrumentDesc &instrument) {
        auto names = Names(node, "output");
        if (names.empty() || names.size() > 2) {
            Fail(At(node), "expected output = \"unit.port\" or [\"left.port\", \"right.port\"]");
        }
        for (auto &[text, item] : names) {
            PortRef ref = PortAt(*item, text, 0, "the output");
            const PortDescription &port = PortOf(ref);
            if (port.kind != PortKind::Output) {
                Fail(ref.where, "port " + Quoted(port.name) + " is " + Article(PortKindName(port.kind)) +
                                    "; an instrument's output must be an output port");
            }
            // The pair is expanded only for a single name with no explicit part and a two-part
            // port. For example, "pan.out" becomes parts 0 and 1, while "pan.out[0]" and ["a.out",
            // "b.out"] are kept as written.
            bool wholePort = names.size() == 1 && text.find('[') == std::string::npos && port.parts == 2;
            instrument.outputs.push_back(ref);
            if (wholePort) {
                // A two-part output such as Pan's plays left and right.
                ref.part = 1;
                instrument.outputs.push_back(ref);
            }
        }
    }

    // Returns the fallback unchanged when the key is missing. Otherwise the value must lie from 0
    // to 3600 seconds inclusive.
    double Seconds(const toml::table &table, const char *key, double fallback) {
        const toml::node *node = table.get(key);
        if (node == nullptr) return fallback;
        double seconds = Double(*node, key);
        if (seconds < 0.0 || seconds > 3600.0) {
            Fail(At(*node), std::string("expected the envelope's ") + key + " from 0 to 3600 seconds, found " +
                                Number(seconds));
        }
        return seconds;
    }

    // Unlike Settable, the envelope port must be an input; a variable is rejected.
    EnvelopeShape Envelope(const toml::node &node) {
        const toml::table &table = Table(node, "envelope = { port = \"unit.port\", attack = S, decay = S, "
                                               "sustain = LEVEL, release = S }");
        CheckKeys(table, "the envelope", {"port", "attack", "decay", "sustain", "release"});
        EnvelopeShape shape;
        shape.where = At(node);
        const toml::node *port = table.get("port");
        if (port == nullptr) Fail(shape.where, "the envelope needs port = \"unit.port\", the input it drives");
        shape.port = PortAt(*port, String(*port, "port"), 0, "the envelope's port");
        if (PortOf(shape.port).kind != PortKind::Input) {
            Fail(shape.port.where, "the envelope drives an input; port " + Quoted(shape.port.port) + " is " +
                                       Article(PortKindName(PortOf(shape.port).kind)));
        }
        // The shape's own initial values serve as the defaults, so each missing stage keeps the
        // time the shape was built with.
        shape.attack = Seconds(table, "attack", shape.attack);
        shape.decay = Seconds(table, "decay", shape.decay);
        shape.release = Seconds(table, "release", shape.release);
        if (const toml::node *sustain = table.get("sustain")) {
            shape.sustain = Double(*sustain, "sustain");
            if (shape.sustain < 0.0 || shape.sustain > 1.0) {
                Fail(At(*sustain), "expected a sustain level from 0 to 1, found " + Number(shape.sustain));
            }
        }
        return shape;
    }
};

// Units in an order where every unit comes after the units it reads from,
// so that a voice computes a whole chain in one block; units in a loop keep
// the order they were written in.
std::vector<UnitDesc> SourcesFirst(const std::vector<UnitDesc> &units, const std::vector<ConnectionDesc> &connections) {
    // Maps each unit name to its written position. A connection naming a unit outside this list
    // makes at() throw.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < units.size(); i++) index[units[i].name] = i;
    std::vector<std::vector<size_t>> readers(units.size());
    std::vector<int> sources(units.size(), 0);
    for (const ConnectionDesc &connection : connections) {
        size_t from = index.at(connection.from.unit);
        size_t to = index.at(connection.to.unit);
        // A unit feeding itself is skipped so that it does not count as its own source and block
        // its own placement.
        if (from == to) continue;
        readers[from].push_back(to);
        // sources counts each connection into a unit separately, so a duplicate connection adds
        // two. Placing the source then subtracts two, so the count still reaches zero.
        sources[to]++;
    }
    std::vector<UnitDesc> ordered;
    std::vector<bool> placed(units.size(), false);
    while (ordered.size() < units.size()) {
        size_t next = units.size();
        // The unit chosen is the earliest written one whose sources are all placed. For example,
        // units a, b, c with the single connection c to a come out as b, c, a.
        for (size_t i = 0; i < units.size() && next == units.size(); i++) {
            if (!placed[i] && sources[i] == 0) next = i;
        }
        // Only units in a loop remain. The earliest written one is forced in, and decrementing its
        // readers can free the rest of the loop.
        if (next == units.size()) {
            for (size_t i = 0; i < units.size() && next == units.size(); i++) {
                if (!placed[i]) next = i;
            }
        }
        placed[next] = true;
        ordered.push_back(units[next]);
        for (size_t reader : readers[next]) sources[reader]--;
    }
    return ordered;
}

class InstrumentsReader : public SectionReader {
  public:
    explicit InstrumentsReader(ReadState &state) : SectionReader(state), state_(state) {}

    // Reads each instrument in written order. Each instrument's units go into a separate voice
    // patch, and its body is then read against that patch. Finally the units are reordered by its
    // connections.
    void ReadInstruments(const toml::table &instruments) {
        for (auto [keyPointer, nodePointer] : Ordered(instruments)) {
            InstrumentDesc instrument;
            instrument.name = std::string(keyPointer->str());
            instrument.where = At(*keyPointer);
            CheckName(instrument.name, instrument.where);
            std::string section = "[instruments." + instrument.name + "]";
            const toml::table &table = Table(*nodePointer, section);
            const toml::node *units = table.get("units");
            if (units == nullptr) {
                Fail(instrument.where, "instrument " + Quoted(instrument.name) +
                                           " has no units; expected [instruments." + instrument.name +
                                           ".units.NAME] sections");
            }
            // The instrument's units have names of their own, apart from
            // the patch's.
            PatchDesc voice;
            // The voice patch starts with the outer engine settings, so reads against it see the
            // same frame rate and channels as the patch.
            voice.engine = patch_.engine;
            ReadState local(fileName_, voice);
            // The data table is shared, so an instrument's units can refer to the patch's data by
            // name.
            local.data = state_.data;
            local.unitsSection = "instruments." + instrument.name + ".units";
            ReadUnitsSection(local, Table(*units, section + " units"));
            if (voice.units.empty()) {
                Fail(At(*units), "instrument " + Quoted(instrument.name) + " has no units");
            }
            for (const UnitDesc &unit : voice.units) {
                // Unit priorities are refused inside an instrument, because a voice's unit order
                // comes from SourcesFirst alone.
                if (unit.priority) {
                    Fail(unit.where, "unit " + Quoted(unit.name) + " of an instrument has a priority; a voice runs its "
                                     "units in the order of their connections, so priority belongs to the patch's "
                                     "own units only");
                }
            }
            // The body is read with the local state, so its port names resolve against this
            // instrument's units.
            InstrumentBody(local).Read(table, section, instrument);
            // The order can only be fixed here, after the body has read the connections that
            // decide it.
            instrument.units = SourcesFirst(voice.units, instrument.connections);
            patch_.instruments.push_back(std::move(instrument));
        }
    }

  private:
    ReadState &state_;
};

}  // namespace

void ReadInstrumentsSection(ReadState &state, const toml::table &instruments) {
    InstrumentsReader(state).ReadInstruments(instruments);
}

}  // namespace sivo_tool::patch_reader
