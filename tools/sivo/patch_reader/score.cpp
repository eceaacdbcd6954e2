// The [[score]] entries: start, stop, set, queue and clear at a time, beat or
// tick. Tempo changes in entries are read beforehand, by the notes reader.
#include "patch_reader/sections.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace sivo_tool::patch_reader {

namespace {

class ScoreReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    // Each entry is placed at exactly one of time, beat or tick, converted to a tick, and turned
    // into a list of actions. The events are then stable-sorted by tick, so entries on the same
    // tick keep their written order.
    void ReadScore(const toml::node &node) {
        const toml::array &entries = Array(node, "the score ([[score]] entries)");
        for (const toml::node &entryNode : entries) {
            const toml::table &entry = Table(entryNode, "a score entry");
            CheckKeys(entry, "[[score]]", {"time", "tick", "beat", "tempo", "start", "stop", "set", "queue", "clear"});
            ScoreEvent event;
            event.where = At(entry);
            const toml::node *time = entry.get("time");
            const toml::node *tick = entry.get("tick");
            const toml::node *beat = entry.get("beat");
            // Each pointer test counts as 0 or 1, so the sum is the number of timing keys present.
            // It must be exactly one.
            if ((time != nullptr) + (tick != nullptr) + (beat != nullptr) != 1) {
                Fail(event.where, "a score entry needs one of time = SECONDS, beat = BEATS or tick = TICK");
            }
            if (beat != nullptr) {
                double at = Double(*beat, "beat");
                // A negative beat is mapped to -1 seconds, so the single range check below rejects
                // it without converting it through the tempo map.
                double seconds = at < 0.0 ? -1.0 : patch_.tempo.SecondsAt(at);
                if (seconds < 0.0 || seconds > 24 * 3600.0) Fail(At(*beat), "expected a beat from 0 to the end of a day");
                // The tick is the time in seconds times frames per second, divided by
                // kFramesPerTick and rounded to the nearest tick.
                event.tick = static_cast<int32_t>(std::llround(seconds * patch_.engine.frameRate / kFramesPerTick));
            } else if (time != nullptr) {
                double seconds = Double(*time, "time");
                if (seconds < 0.0 || seconds > 24 * 3600.0) Fail(At(*time), "expected a time from 0 to 86400 seconds");
                event.tick = static_cast<int32_t>(std::llround(seconds * patch_.engine.frameRate / kFramesPerTick));
            } else {
                // The largest tick allowed is the one a full day reaches at the engine's frame
                // rate, matching the limit for time and beat.
                int64_t lastTick = std::llround(24 * 3600.0 * patch_.engine.frameRate / kFramesPerTick);
                event.tick = static_cast<int32_t>(Integer(*tick, "tick", 0, lastTick));
            }
            // The actions run in this order at the tick.
            if (const toml::node *clear = entry.get("clear")) {
                // clear takes one port or a list. Each port must be a queue port, and each becomes
                // its own action in written order.
                for (auto &[text, item] : Names(*clear, "clear")) {
                    Action action;
                    action.kind = ActionKind::Clear;
                    action.port = QueuePort(*item, text);
                    action.where = At(*item);
                    event.actions.push_back(action);
                }
            }
            if (const toml::node *set = entry.get("set")) ReadSets(Table(*set, "set"), event);
            if (const toml::node *queue = entry.get("queue")) {
                if (queue->is_array()) {
                    for (const toml::node &item : *queue->as_array()) ReadQueue(item, event);
                } else {
                    ReadQueue(*queue, event);
                }
            }
            for (const char *key : {"start", "stop"}) {
                const toml::node *list = entry.get(key);
                if (list == nullptr) continue;
                for (auto &[name, item] : Names(*list, key)) {
                    // A name that is neither a known unit nor a circuit is passed to Unit, which
                    // leaves the lookup and any report to it.
                    if (units_.count(name) == 0 && circuits_.count(name) == 0) Unit(name, At(*item));
                    Action action;
                    // The third letter tells the two keys apart: it is 'a' in "start" and 'o' in
                    // "stop".
                    action.kind = key[2] == 'a' ? ActionKind::Start : ActionKind::Stop;
                    action.target = name;
                    action.where = At(*item);
                    event.actions.push_back(action);
                }
            }
            if (event.actions.empty()) {
                // A tempo change alone was read with the tempo map.
                if (entry.get("tempo") != nullptr) continue;
                Fail(event.where, "a score entry needs at least one of start, stop, set, queue, clear or tempo");
            }
            // Even alongside actions, a tempo change counts only when the entry is placed by beat.
            if (entry.get("tempo") != nullptr && beat == nullptr) {
                Fail(At(*entry.get("tempo")), "a tempo change is placed with beat = BEATS");
            }
            patch_.score.push_back(event);
        }
        std::stable_sort(patch_.score.begin(), patch_.score.end(),
                         [](const ScoreEvent &a, const ScoreEvent &b) { return a.tick < b.tick; });
    }

  private:
    // Parses a "unit.port" reference and accepts it only if that port of the unit's type is a
    // queue port.
    PortRef QueuePort(const toml::node &node, const std::string &text) {
        PortRef ref = PortAt(node, text, 0, "a queue port");
        const UnitTypeDescription &type = *FindUnitTypeByID(Unit(ref.unit, ref.where).typeID);
        if (FindPort(type, ref.port)->kind != PortKind::Queue) {
            Fail(ref.where, "port " + Quoted(ref.port) + " of " + type.name + " is not a queue port");
        }
        return ref;
    }

    void ReadSets(const toml::table &sets, ScoreEvent &event) {
        // Each key is itself a port reference with an optional part. The part is checked against
        // the port, and the value must be a number.
        for (auto [keyPointer, nodePointer] : Ordered(sets)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            Action action;
        action.kind = ActionKind::Set;
            std::string text(key.str());
            PortRef ref;
            if (!ParsePortRef(text, ref)) {
                Fail(At(key), "expected \"unit.port\" or \"unit.port[part]\" as the key of a set, found " + Quoted(text));
            }
            ref.where = At(key);
            const UnitDesc &unit = Unit(ref.unit, ref.where);
            const UnitTypeDescription &type = *FindUnitTypeByID(unit.typeID);
            const PortDescription &port = Port(type, ref.port, ref.where);
            CheckPart(port, type, ref.part, ref.where);
            if (port.kind != PortKind::Input && port.kind != PortKind::Variable) {
                Fail(ref.where, "port " + Quoted(port.name) + " of " + type.name +
                                    " cannot be set; values can be given only to inputs and variables");
            }
            action.port = ref;
            action.value = Double(node, "the value of " + Quoted(text));
            action.where = At(key);
            event.actions.push_back(action);
        }
    }

    // Takes a table naming a queue port and a sample data item. The optional start and frames must
    // fit inside that sample.
    void ReadQueue(const toml::node &node, ScoreEvent &event) {
        const toml::table &table = Table(node, "a queue action { port = \"unit.queue\", data = \"NAME\" }");
        CheckKeys(table, "a queue action", {"port", "data", "start", "frames", "flags"});
        Action action;
        action.kind = ActionKind::Queue;
        action.where = At(node);
        const toml::node *port = table.get("port");
        const toml::node *data = table.get("data");
        if (port == nullptr || data == nullptr) {
            Fail(action.where, "a queue action needs port = \"unit.queue\" and data = \"NAME\"");
        }
        action.port = QueuePort(*port, String(*port, "port"));
        action.data = String(*data, "data");
        CheckData(action.data, At(*data), DataKind::Sample, "a queue action");
        const DataDesc &item = *data_.at(action.data);
        if (const toml::node *start = table.get("start")) {
            // The start must leave at least one frame of the sample. For a 1000-frame sample, it
            // ranges from 0 to 999.
            action.startFrame = Integer(*start, "start", 0, item.frames - 1);
        }
        if (const toml::node *frames = table.get("frames")) {
            // The upper bound is the frames left after the start. For example, with 1000 frames
            // and start = 200, frames may be 1 to 800; when start is absent, it uses whatever
            // startFrame already holds.
            action.numFrames = Integer(*frames, "frames", 1, item.frames - action.startFrame);
        }
        if (const toml::node *flags = table.get("flags")) action.flags = Flags(*flags);
        event.actions.push_back(action);
    }

    uint32_t Flags(const toml::node &node) {
        // An integer is taken as a raw bit mask. Any other value must be one flag name or a list
        // of them, which are ORed together, so a repeated name has no further effect.
        if (node.is_integer()) return static_cast<uint32_t>(Integer(node, "flags", 0, UINT32_MAX));
        uint32_t flags = 0;
        for (auto &[name, item] : Names(node, "flags")) {
            if (name == "repeat") {
                flags |= kQueueRepeat;
            } else if (name == "auto_stop") {
                flags |= kQueueAutoStop;
            } else if (name == "drop_if_followed") {
                flags |= kQueueDropIfFollowed;
            } else {
                Fail(At(*item), "unknown queue flag " + Quoted(name) + "; expected repeat, auto_stop or drop_if_followed");
            }
        }
        return flags;
    }
};

}  // namespace

void ReadScoreSection(ReadState &state, const toml::node &node) { ScoreReader(state).ReadScore(node); }

}  // namespace sivo_tool::patch_reader
