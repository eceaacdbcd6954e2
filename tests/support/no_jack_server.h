// For test binaries that need no device: keeps PortAudio away from any JACK
// server by naming one that does not exist, before main and so before any
// engine starts. Every engine's initialization then finds no JACK server at
// once, instead of opening and closing a client of the server that the
// device tests use (binaries that create hundreds of engines would otherwise
// make that server churn through as many clients). Include it in one source
// of the binary.
#ifndef SIVO_TESTS_SUPPORT_NO_JACK_SERVER_H
#define SIVO_TESTS_SUPPORT_NO_JACK_SERVER_H

#include <cstdlib>

namespace {
[[maybe_unused]] const bool gNoJackServer = [] {
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", "sivo-test-without-a-server", 1);
    return true;
}();
}  // namespace

#endif
