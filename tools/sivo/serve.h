// `sivo serve`: runs the engine with a patch and takes OSC messages over UDP
// and TCP, so that other programs play notes, set ports, build units and
// load patches while it sounds.
#ifndef SIVO_TOOLS_SIVO_SERVE_H
#define SIVO_TOOLS_SIVO_SERVE_H

#include <cstdint>
#include <iosfwd>
#include <string>

namespace sivo_tool {

struct ServeOptions {
    std::string patch;                 /* empty: start with no patch but an empty stereo one */
    int port = 57120;                  /* UDP and TCP; 0 picks a free one (printed) */
    std::string bind = "127.0.0.1";    /* IPv4 address to listen on */
    bool noDevice = false;             /* render in real time without a device */
    std::string record;                /* a sound file of what was played, or empty */
    double latency = 0.05;             /* seconds between a bundle's time tag and its tick */
    int32_t voices = 0;                /* most voices at once; 0: no limit */
};

// Serves until /sivo/quit, SIGINT or SIGTERM. Writes "serving on ..." with
// the port to `out` once the sockets listen. Returns the exit code: 0; 2 for
// options that cannot work (a port in use, an unwritable recording); 1 for
// a patch or an engine that fails.
int ServeCommand(const ServeOptions &options, std::ostream &out, std::ostream &err);

}  // namespace sivo_tool

#endif
