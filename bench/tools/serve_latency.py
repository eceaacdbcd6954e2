#!/usr/bin/python3
"""How fast `sivo serve` answers: the latency from an OSC message's arrival
to its sound in the recording, and the largest rate of messages it keeps up
with. Runs `sivo serve --no-device --record` (rendering in real time without
a device) and a Python liblo client (Debian's python3-liblo):

    bench/tools/serve_latency.py SIVO_BINARY [NOTES]

Latency. Each probe asks /sivo/status (the reply gives the engine tick T it
ran at) and, as soon as the reply is in, sends a plain /sivo/note; the note
sounds from tick O in the recording. The note arrived at most (S - W) after
tick T, where W is when the reply came and S when the note left, so its
latency is at most (O - T) / tick rate - (S - W): an upper bound, as the
reply's own trip is counted in. The recording's first frame is placed on the
engine's clock by a bundle of a status and a note, which run at one tick.

Rate. /sivo/status messages are sent evenly for a second at rising rates;
the largest rate at which every one was answered is the rate kept up with
(beyond it the server answers "busy" or UDP drops what no one reads in time).
"""
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import liblo

PATCH = """
[engine]
output_channels = 1
[instruments.beep]
pitch = "osc.frequency"
output = "osc.output"
[instruments.beep.units.osc]
type = "SquareOscillator"
ports = { amplitude = 0.5 }
"""


def read_recording(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    return struct.unpack("<%df" % (len(raw) // 4), raw)


def onsets(samples, frames_per_tick=64):
    """Frames where sound starts after at least a tick of silence."""
    found, quiet = [], frames_per_tick
    for i, x in enumerate(samples):
        if x != 0.0:
            if quiet >= frames_per_tick:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


def main():
    sivo = sys.argv[1]
    probes = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    folder = tempfile.mkdtemp()
    patch = os.path.join(folder, "patch.toml")
    record = os.path.join(folder, "played.wav")
    with open(patch, "w") as f:
        f.write(PATCH)
    proc = subprocess.Popen([sivo, "serve", patch, "--no-device", "--record", record, "--port", "0", "--latency", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, JACK_NO_START_SERVER="1"))
    port = int(re.search(r"port (\d+)", proc.stdout.readline()).group(1))
    server = liblo.Server()
    address = liblo.Address("127.0.0.1", port, liblo.UDP)
    replies = []
    server.add_method(None, None, lambda path, args: replies.append((time.time(), path, args)))

    def wait(count, timeout=5.0):
        deadline = time.time() + timeout
        while len(replies) < count and time.time() < deadline:
            server.recv(1)

    # The anchor: a status and a note in one bundle run at one tick.
    server.send(address, liblo.Bundle(liblo.Message("/sivo/status"), liblo.Message("/sivo/note", "beep", 69.0, 1.0, 0.02)))
    wait(2)
    anchor_tick = next(args[0] for _, path, args in replies if path == "/sivo/status")
    time.sleep(0.2)
    probes_sent = []
    for _ in range(probes):
        replies.clear()
        server.send(address, "/sivo/status")
        wait(1)
        got, _, args = replies[0]
        sent = time.time()
        server.send(address, liblo.Message("/sivo/note", "beep", 69.0, 1.0, 0.02))
        probes_sent.append((args[0], sent - got))
        wait(2)
        time.sleep(0.1)

    # The rate: messages sent evenly at a rising rate for a second each; the
    # largest rate at which every message was answered.
    kept_up = 0
    for rate in (500, 1000, 2000, 5000, 10000, 20000, 50000):
        replies.clear()
        count = rate
        begin = time.time()
        for i in range(count):
            while time.time() < begin + i / rate:
                server.recv(0)
            server.send(address, "/sivo/status")
        wait(count, timeout=5.0)
        answered = sum(1 for _, path, _ in replies if path == "/sivo/status")
        print("rate %6d messages/s: %d of %d answered with a status" % (rate, answered, count))
        if answered < count:
            break
        kept_up = rate
    server.send(address, "/sivo/quit")
    proc.communicate(timeout=20)
    samples = read_recording(record)
    heard = onsets(samples)
    tick_rate = 44100.0 / 64.0
    first_tick = anchor_tick - heard[0] / 64.0  # the engine tick of the recording's first frame
    latencies = []
    for (tick, gap), onset in zip(probes_sent, heard[1:]):
        onset_tick = first_tick + onset / 64.0
        latencies.append((onset_tick - tick) / tick_rate - gap)
    latencies_ms = sorted(1000.0 * x for x in latencies)
    print("probes: %d of %d heard" % (len(heard) - 1, probes))
    print("latency from arrival to sound, at most: median %.2f ms, 90th percentile %.2f ms, largest %.2f ms"
          % (statistics.median(latencies_ms), latencies_ms[int(0.9 * (len(latencies_ms) - 1))], latencies_ms[-1]))
    print("one tick is %.2f ms; the server renders up to 2 ticks ahead of the wall clock" % (1000.0 / tick_rate))
    print("largest rate kept up with: %d messages per second" % kept_up)


if __name__ == "__main__":
    main()
