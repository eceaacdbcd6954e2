// The [engine] section: frame rate, channels, duration and tempo.
#include "patch_reader/sections.h"

namespace sivo_tool::patch_reader {

namespace {

// Fills patch_.engine from the [engine] table. Every key is optional, so a key that is left out
// keeps the setting it already had.
class EngineReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    void ReadEngine(const toml::table &engine) {
        // Any key outside these five fails here, before anything is read, so a misspelled key is
        // reported instead of being ignored.
        CheckKeys(engine, "[engine]", {"frame_rate", "output_channels", "input_channels", "duration", "tempo"});
        EngineSettings &settings = patch_.engine;
        // The table's position is kept in the settings. The tempo reader uses it as the place of
        // the 120 BPM default tempo when [engine] gives no tempo.
        settings.where = At(engine);
        if (const toml::node *rate = engine.get("frame_rate")) {
            settings.frameRate = Double(*rate, "frame_rate");
            // Both ends are inclusive: 1000 and 768000 are accepted, and 999.5 fails.
            if (settings.frameRate < 1000.0 || settings.frameRate > 768000.0) {
                Fail(At(*rate), "expected a frame rate from 1000 to 768000 frames per second, found " +
                                    Number(settings.frameRate));
            }
        }
        if (const toml::node *channels = engine.get("output_channels")) {
            settings.outputChannels = static_cast<int32_t>(Integer(*channels, "output_channels", 1, 64));
        }
        if (const toml::node *channels = engine.get("input_channels")) {
            settings.inputChannels = static_cast<int32_t>(Integer(*channels, "input_channels", 0, 64));
        }
        if (const toml::node *duration = engine.get("duration")) {
            double seconds = Double(*duration, "duration");
            // Zero is rejected, but exactly 86400 seconds, one day, is accepted.
            if (seconds <= 0.0 || seconds > 24 * 3600.0) {
                Fail(At(*duration), "expected a duration in seconds above 0 and at most 86400, found " +
                                        Number(seconds));
            }
            settings.duration = seconds;
        }
        if (const toml::node *tempo = engine.get("tempo")) {
            // The tempo is kept twice. It goes into the settings, which decides whether note rows
            // count in beats, and into the tempo map as a change at beat 0, which any later
            // beat-to-second conversion starts from.
            settings.tempo = Bpm(*tempo);
            patch_.tempo.Add(TempoChange{0.0, *settings.tempo, At(*tempo)});
        }
    }
};

}  // namespace

void ReadEngineSection(ReadState &state, const toml::table &engine) { EngineReader(state).ReadEngine(engine); }

}  // namespace sivo_tool::patch_reader
