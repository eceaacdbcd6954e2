#!/usr/bin/python3
"""`sivo serve` driven by real OSC clients: oscsend from liblo-tools and
Python with python3-liblo, over UDP and TCP. The server renders without a
device and records what it plays; the recording is then read back and its
notes found at their pitches, on the frames they should start.

    serve_clients.py SIVO_BINARY            the client tests
    serve_clients.py SIVO_BINARY --soak S   several clients for S seconds
    serve_clients.py SIVO_BINARY --soak S --device
                                            the same on the audio device (the JACK
                                            server that JACK_DEFAULT_SERVER names)
"""
import math
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import liblo
except ImportError:
    print("python3-liblo is not installed; skipped")
    sys.exit(77)

SIVO = None

# Two instruments panned hard left and right, so that the onset of each is
# seen in a channel of its own, and a drone whose ports the clients set.
PATCH = """
[engine]
output_channels = 2

[instruments.left]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.005, decay = 0.05, sustain = 0.5, release = 0.05 }
output = "osc.output"
pan = -1.0
[instruments.left.units.osc]
type = "SineOscillator"

[instruments.right]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.005, decay = 0.05, sustain = 0.5, release = 0.05 }
output = "osc.output"
pan = 1.0
[instruments.right.units.osc]
type = "SineOscillator"

[units.drone]
type = "SineOscillator"
ports = { frequency = 220.0, amplitude = 0.0 }

[units.out]
type = "LineOut"

[patch]
connections = ["drone.output -> out.input[0]", "drone.output -> out.input[1]"]

[[score]]
time = 0.0
start = ["drone", "out"]
"""

OTHER_PATCH = """
[engine]
output_channels = 2

[instruments.other]
pitch = "osc.frequency"
output = "osc.output"
[instruments.other.units.osc]
type = "SquareOscillator"
"""


def frequency(key):
    return 440.0 * 2.0 ** ((key - 69.0) / 12.0)


def read_wav(path):
    """Channels of a float WAV as lists, and its frame rate."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    at = 12
    channels = rate = bits = None
    samples = None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    assert bits == 32 and samples is not None, "expected 32-bit float samples"
    values = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    return [list(values[c::channels]) for c in range(channels)], rate


def magnitude(signal, begin, end, hz, rate):
    """Amplitude of a sine at `hz` in signal[begin:end] (one bin of a DFT)."""
    re_part = im_part = 0.0
    step = 2.0 * math.pi * hz / rate
    for i in range(begin, end):
        re_part += signal[i] * math.cos(step * (i - begin))
        im_part += signal[i] * math.sin(step * (i - begin))
    return 2.0 * math.hypot(re_part, im_part) / (end - begin)


def first_sound(signal, start=0, threshold=1e-4):
    for i in range(start, len(signal)):
        if abs(signal[i]) > threshold:
            return i
    return None


class Server:
    """A `sivo serve --no-device --record` on a free port."""

    def __init__(self, folder, patch_text=PATCH, extra=(), device=False):
        self.folder = folder
        self.patch = os.path.join(folder, "patch.toml")
        with open(self.patch, "w") as f:
            f.write(patch_text)
        self.record = os.path.join(folder, "played.wav")
        env = dict(os.environ, JACK_NO_START_SERVER="1")
        self.proc = subprocess.Popen(
            [SIVO, "serve", self.patch, *([] if device else ["--no-device"]), "--record", self.record, "--port", "0",
             *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        match = re.search(r"port (\d+)", line)
        if not match:
            self.proc.kill()
            raise AssertionError("serve did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(match.group(1))

    def quit(self, client):
        client.send("/sivo/quit")
        client.wait_for(1)
        out, err = self.proc.communicate(timeout=20)
        return self.proc.returncode, out, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


class Client:
    """A Python liblo client with a reply server of its own."""

    def __init__(self, port, proto=liblo.UDP):
        self.server = liblo.Server(proto=proto) if proto == liblo.TCP else liblo.Server()
        self.address = liblo.Address("127.0.0.1", port, proto)
        self.replies = []
        self.server.add_method(None, None, self._got)

    def _got(self, path, args, types):
        self.replies.append((path, args, types))

    def send(self, path, *args):
        self.server.send(self.address, liblo.Message(path, *args))

    def send_bundle(self, when, *messages):
        """`when`: seconds from now, or None for immediately."""
        bundle = liblo.Bundle(*messages) if when is None else liblo.Bundle(liblo.time() + when, *messages)
        self.server.send(self.address, bundle)

    def wait_for(self, count, timeout=10.0):
        deadline = time.time() + timeout
        while len(self.replies) < count and time.time() < deadline:
            self.server.recv(20)
        return self.replies

    def take(self, count, timeout=10.0):
        self.wait_for(count, timeout)
        got, self.replies = self.replies[:count], self.replies[count:]
        return got

    def free(self):
        self.server.free()


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.server = Server(self.folder.name)
        self.client = Client(self.server.port)

    def tearDown(self):
        self.server.kill()
        self.client.free()
        self.folder.cleanup()

    def finish(self):
        code, _, err = self.server.quit(self.client)
        self.assertEqual(code, 0, err)
        return read_wav(self.server.record)

    def oscsend(self, *words):
        subprocess.run(["oscsend", "localhost", str(self.server.port), *words], check=True, timeout=10)

    def test_notes_play_at_their_pitches(self):
        # One note from Python, one from oscsend, each in its own channel.
        self.client.send("/sivo/note", "left", 69.0, 1.0, 0.4)
        self.assertEqual(self.client.take(1), [("/sivo/done", ["/sivo/note"], "s")])
        time.sleep(0.6)
        self.oscsend("/sivo/note", "sfff", "right", "60", "1", "0.4")
        time.sleep(0.6)
        (left, right), rate = self.finish()
        for channel, other, key in ((left, right, 69), (right, left, 60)):
            onset = first_sound(channel)
            self.assertIsNotNone(onset, "note %d not heard" % key)
            begin, end = onset + 2205, onset + 2205 + 8192
            hz = frequency(key)
            self.assertAlmostEqual(magnitude(channel, begin, end, hz, rate), 0.5, delta=0.05)
            # Not a semitone off, and alone in its channel.
            self.assertLess(magnitude(channel, begin, end, hz * 2 ** (1 / 12), rate), 0.05)
            self.assertLess(max(abs(x) for x in other[begin:end]), 1e-6)
            # It ends: silent a little after its length and release.
            stop = onset + int(0.4 * rate) + int(0.05 * rate) + 256
            self.assertLess(max(abs(x) for x in channel[stop:stop + 2000]), 1e-6)

    def test_set_changes_the_sound(self):
        time.sleep(0.2)
        self.client.send_bundle(None, liblo.Message("/sivo/set", "drone.frequency", 330.0),
                                liblo.Message("/sivo/set", "drone.amplitude", 0.25))
        self.assertEqual([r[0] for r in self.client.take(2)], ["/sivo/done", "/sivo/done"])
        time.sleep(0.5)
        (left, right), rate = self.finish()
        onset = first_sound(left)
        self.assertIsNotNone(onset)
        self.assertGreater(onset, 64)  # silent until the set
        for channel in (left, right):
            self.assertAlmostEqual(magnitude(channel, onset + 64, onset + 64 + 8192, 330.0, rate), 0.25, delta=0.01)
            self.assertLess(magnitude(channel, onset + 64, onset + 64 + 8192, 220.0, rate), 0.01)

    def test_a_bundle_starts_two_notes_on_the_same_frame(self):
        time.sleep(0.2)
        self.client.send_bundle(0.25, liblo.Message("/sivo/note", "left", 69.0, 1.0, 0.2),
                                liblo.Message("/sivo/note", "right", 76.0, 1.0, 0.2))
        self.assertEqual([r[0] for r in self.client.take(2)], ["/sivo/done", "/sivo/done"])
        time.sleep(0.5)
        (left, right), rate = self.finish()
        onsets = [first_sound(left), first_sound(right)]
        self.assertIsNotNone(onsets[0])
        self.assertEqual(onsets[0], onsets[1])

    def test_status_is_answered_over_udp_and_tcp(self):
        self.client.send("/sivo/status")
        first = self.client.take(1)[0]
        self.assertEqual((first[0], first[2]), ("/sivo/status", "ifii"))
        tcp = Client(self.server.port, liblo.TCP)
        try:
            time.sleep(0.1)
            tcp.send("/sivo/status")
            second = tcp.take(1)[0]
            self.assertEqual((second[0], second[2]), ("/sivo/status", "ifii"))
            self.assertGreater(second[1][0], first[1][0])  # the clock runs
            self.assertEqual(second[1][3], first[1][3])  # nothing was made
        finally:
            tcp.free()
        self.finish()

    def test_every_error_is_answered_with_fail(self):
        nan = float("nan")
        cases = [
            (("/sivo/nothing",), 1),
            (("/sivo/note", 5, 69.0, 1.0), 2),
            (("/sivo/note", "left", 69.0), 2),
            (("/sivo/note", "left", 69.0, 1.0, 0.5, 1.0), 2),
            (("/sivo/note", "nobody", 69.0, 1.0), 3),
            (("/sivo/note", "left", 200.0, 1.0), 4),
            (("/sivo/note", "left", nan, 1.0), 4),
            (("/sivo/note", "left", 69.0, -1.0), 4),
            (("/sivo/note", "left", 69.0, 1.0, 0.0), 4),
            (("/sivo/note/off", "nobody", 69.0), 3),
            (("/sivo/set", "drone", 1.0), 2),
            (("/sivo/set", "nobody.frequency", 1.0), 3),
            (("/sivo/set", "drone.nothing", 1.0), 3),
            (("/sivo/set", "drone.frequency", nan), 4),
            (("/sivo/set", "drone.frequency", float("inf")), 4),
            (("/sivo/set", "drone.frequency[7]", 1.0), -96),
            (("/sivo/set", "out.output", 1.0), -87),
            (("/sivo/start", "nobody"), 3),
            (("/sivo/stop", 3), 2),
            (("/sivo/unit/new", "x", "NoSuchType"), 3),
            (("/sivo/unit/new", "drone", "SineOscillator"), 7),
            (("/sivo/unit/new", "bad.name", "SineOscillator"), 2),
            (("/sivo/unit/delete", "drone"), 8),
            (("/sivo/unit/delete", "nobody"), 3),
            (("/sivo/connect", "drone.output", "nobody.input"), 3),
            (("/sivo/connect", "drone.output", "drone.frequency[3]"), -96),
            (("/sivo/disconnect", "drone.output"), 2),
            (("/sivo/load", "/nonexistent/patch.toml"), 6),
            (("/sivo/status", 1), 2),
        ]
        for message, _ in cases:
            self.client.send(*message)
        replies = self.client.take(len(cases))
        self.assertEqual(len(replies), len(cases))
        for (message, code), (path, args, types) in zip(cases, replies):
            with self.subTest(message=message):
                self.assertEqual((path, types), ("/sivo/fail", "sis"))
                self.assertEqual(args[0], message[0])
                self.assertEqual(args[1], code, args[2])
        # A time tag more than an hour ahead.
        self.client.send_bundle(7200, liblo.Message("/sivo/status"))
        self.assertEqual(self.client.take(1)[0][1][:2], ["/sivo/status", 4])
        # Malformed packets, from a plain socket and from oscsend, get no
        # reply and do no harm; the server answers the next message.
        raw = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for packet in (b"", b"abc", b"/sivo/status\0\0\0\0", b"#bundle\0" + b"\0" * 7 + b"\1\0\0\1\0",
                       b"/sivo/note\0\0,sff\0\0\0\0left\0\0\0\0\x42\x8a", os.urandom(64)):
            raw.sendto(packet, ("127.0.0.1", self.server.port))
        raw.close()
        self.oscsend("/sivo/note", "i", "5")
        self.client.send("/sivo/status")
        self.assertEqual(self.client.take(1)[0][0], "/sivo/status")
        code, _, err = self.server.quit(self.client)
        self.assertEqual(code, 0)
        self.assertIn("malformed packets dropped", err)

    def test_replies_read_as_osc_by_oscdump(self):
        # A plain socket takes the replies as bytes and hands them on to
        # oscdump, which prints each message it can read.
        raw = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        raw.settimeout(10)
        dump_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        dump_socket.bind(("127.0.0.1", 0))
        dump_port = dump_socket.getsockname()[1]
        dump_socket.close()
        dump = subprocess.Popen(["oscdump", "-L", str(dump_port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            time.sleep(0.3)
            for words in (["/sivo/status"], ["/sivo/nothing"], ["/sivo/set", "sf", "drone.frequency", "300"]):
                # oscsend writes the message's bytes to standard output.
                message_bytes = subprocess.run(["oscsend", "-", *words], capture_output=True, check=True,
                                               timeout=10).stdout
                raw.sendto(message_bytes, ("127.0.0.1", self.server.port))
                reply, _ = raw.recvfrom(65536)
                raw.sendto(reply, ("127.0.0.1", dump_port))
            lines = [dump.stdout.readline().split(" ", 1)[1].strip() for _ in range(3)]
        finally:
            dump.kill()
            dump.communicate()
            raw.close()
        self.assertRegex(lines[0], r'^/sivo/status ifii \d+ [\d.e-]+ 0 \d+$')
        self.assertEqual(lines[1], '/sivo/fail sis "/sivo/nothing" 1 "no such address"')
        self.assertEqual(lines[2], '/sivo/done s "/sivo/set"')
        self.finish()

    def test_units_made_by_messages_sound_and_go(self):
        self.client.send("/sivo/status")
        objects = self.client.take(1)[0][1][3]
        steps = [
            ("/sivo/unit/new", "tone", "SineOscillator"),
            ("/sivo/set", "tone.frequency", 550.0),
            ("/sivo/set", "tone.amplitude", 0.2),
            ("/sivo/connect", "tone.output", "out.input[1]"),
            ("/sivo/start", "tone"),
        ]
        for step in steps:
            self.client.send(*step)
        self.assertEqual([r[0] for r in self.client.take(len(steps))], ["/sivo/done"] * len(steps))
        time.sleep(0.4)
        for step in (("/sivo/stop", "tone"), ("/sivo/disconnect", "tone.output", "out.input[1]"),
                     ("/sivo/unit/delete", "tone")):
            self.client.send(*step)
        self.assertEqual([r[0] for r in self.client.take(3)], ["/sivo/done"] * 3)
        # Deleted things are freed within a few ticks of the engine's time.
        deadline = time.time() + 10
        while True:
            time.sleep(0.1)
            self.client.send("/sivo/status")
            now = self.client.take(1)[0][1][3]
            if now == objects or time.time() > deadline:
                break
        self.assertEqual(now, objects)
        (left, right), rate = self.finish()
        onset = first_sound(right)
        self.assertIsNotNone(onset)
        self.assertAlmostEqual(magnitude(right, onset + 64, onset + 64 + 8192, 550.0, rate), 0.2, delta=0.01)
        self.assertIsNone(first_sound(left))

    def test_load_replaces_the_patch(self):
        other = os.path.join(self.folder.name, "other.toml")
        with open(other, "w") as f:
            f.write(OTHER_PATCH)
        broken = os.path.join(self.folder.name, "broken.toml")
        with open(broken, "w") as f:
            f.write("[units.a]\ntype = \"NoSuchType\"\n")
        self.client.send("/sivo/load", other)
        self.client.send("/sivo/note", "left", 69.0, 1.0, 0.1)
        self.client.send("/sivo/note", "other", 69.0, 1.0, 0.1)
        self.client.send("/sivo/load", broken)
        self.client.send("/sivo/status")
        replies = self.client.take(5)
        self.assertEqual([r[0] for r in replies], ["/sivo/done", "/sivo/fail", "/sivo/done", "/sivo/fail",
                                                   "/sivo/status"])
        self.assertEqual(replies[1][1][1], 3)
        self.assertEqual(replies[3][1][1], 6)
        self.assertIn("broken.toml", replies[3][1][2])
        self.finish()

    def test_a_flood_is_answered_message_by_message(self):
        tcp = Client(self.server.port, liblo.TCP)
        try:
            count = 12000
            for i in range(count):
                tcp.send("/sivo/set", "drone.frequency", 200.0 + i % 100)
            replies = tcp.wait_for(count, timeout=60)
            self.assertEqual(len(replies), count)
            paths = {r[0] for r in replies}
            self.assertLessEqual(paths, {"/sivo/done", "/sivo/fail"})
            for path, args, _ in replies:
                if path == "/sivo/fail":
                    self.assertEqual(args[1], 5)  # busy
        finally:
            tcp.free()
        self.finish()


def soak(seconds, device=False):
    """Several clients, UDP and TCP, send a mix of valid and invalid messages
    for `seconds`; every message must be answered, and once the notes have
    ended the engine holds the patch's own objects again."""
    folder = tempfile.TemporaryDirectory()
    server = Server(folder.name, extra=("--voices", "16"), device=device)
    failures = []
    totals = []
    try:
        probe = Client(server.port)
        probe.send("/sivo/status")
        own = probe.take(1)[0][1][3]

        def run(number, proto):
            client = Client(server.port, proto)
            rng = random.Random(number)
            sent = 0
            made = 0
            deadline = time.time() + seconds
            while time.time() < deadline:
                choice = rng.random()
                if choice < 0.35:
                    client.send("/sivo/note", rng.choice(["left", "right"]), float(rng.randint(48, 84)), 0.3,
                                rng.uniform(0.01, 0.3))
                elif choice < 0.45:
                    key = float(rng.randint(48, 84))
                    client.send("/sivo/note", "left", key, 0.3)
                    client.send("/sivo/note/off", "left", key)
                    sent += 1
                elif choice < 0.6:
                    client.send("/sivo/set", "drone.frequency", rng.uniform(100, 400))
                elif choice < 0.7:
                    name = "u%d_%d" % (number, made)
                    made += 1
                    client.send("/sivo/unit/new", name, "SineOscillator")
                    client.send("/sivo/connect", name + ".output", "drone.amplitude")
                    client.send("/sivo/unit/delete", name)
                    sent += 2
                elif choice < 0.8:
                    client.send("/sivo/status")
                else:
                    bad = rng.choice([("/sivo/nothing",), ("/sivo/note", "left", float("nan"), 1.0),
                                      ("/sivo/set", "nobody.x", 1.0), ("/sivo/note", 1, 2, 3),
                                      ("/sivo/unit/delete", "drone")])
                    client.send(*bad)
                sent += 1
                # A window of messages in flight, as a client that reads its
                # replies keeps.
                client.wait_for(sent - 8, timeout=10)
                time.sleep(rng.uniform(0.0, 0.01))
            got = client.wait_for(sent, timeout=20)
            totals.append(sent)
            if len(got) != sent:
                failures.append("client %d: %d replies to %d messages" % (number, len(got), sent))
            client.free()

        threads = [threading.Thread(target=run, args=(n, liblo.UDP if n % 2 else liblo.TCP)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        # The last notes end and their voices go, within a second of the
        # engine's time, which a loaded machine may let fall behind.
        deadline = time.time() + 10
        while True:
            time.sleep(0.5)
            probe.send("/sivo/status")
            status = probe.take(1)[0][1]
            if (status[2] == 0 and status[3] == own) or time.time() > deadline:
                break
        if status[2] != 0 or status[3] != own:
            failures.append("after the soak: %d voices, %d objects (the patch's own: %d)" % (status[2], status[3], own))
        code, _, err = server.quit(probe)
        if code != 0:
            failures.append("serve ended with %d: %s" % (code, err))
        probe.free()
    finally:
        server.kill()
        folder.cleanup()
    for failure in failures:
        print(failure)
    print("soak of %g s%s: %d messages sent and %s" % (seconds, " on the device" if device else "", sum(totals),
                                                       "not all answered" if failures else "every one answered"))
    print("soak of %g s: %s" % (seconds, "failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    SIVO = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--soak":
        sys.exit(soak(float(sys.argv[3]), device="--device" in sys.argv[4:]))
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
