#!/usr/bin/env python3
"""Writes song.mid, a short Standard MIDI File (format 1) for song.toml: a
tempo track with a change, a bass line on channel 1, chords on channel 2 with
the sustain pedal, and a melody on channel 3. Run it again to rewrite the file:

    python3 examples/make_song.py examples/song.mid
"""
import struct
import sys

DIVISION = 480  # ticks per quarter note


def vlq(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(groups))


def track(events):
    """events: (tick, bytes) in any order; written with delta times."""
    data = b""
    now = 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        data += vlq(tick - now) + message
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def note(events, channel, start, length, key, velocity):
    events.append((start, bytes([0x90 | (channel - 1), key, velocity])))
    events.append((start + length, bytes([0x80 | (channel - 1), key, 0])))


def tempo(bpm):
    return b"\xff\x51\x03" + struct.pack(">I", round(60_000_000 / bpm))[1:]


def main(path):
    beat = DIVISION
    bar = 4 * beat
    tempo_track = [(0, tempo(100)), (6 * bar, tempo(84))]
    bass, chords, melody = [], [], []
    progression = [(45, [57, 60, 64]), (41, [57, 60, 65]), (48, [55, 60, 64]), (43, [55, 59, 62])]
    for bar_index in range(8):
        root, chord = progression[bar_index % 4]
        start = bar_index * bar
        for step in range(4):
            note(bass, 1, start + step * beat, beat // 2, root if step % 2 == 0 else root + 12, 96)
        # The pedal holds each chord through the bar; it comes up just
        # before the next one.
        chords.append((start, bytes([0xB1, 64, 127])))
        for key in chord:
            note(chords, 2, start, beat, key, 70)
        chords.append((start + bar - 10, bytes([0xB1, 64, 0])))
    tune = [76, 74, 72, 71, 72, 74, 76, 79, 77, 76, 74, 72, 71, 72, 74, 72]
    for index, key in enumerate(tune):
        note(melody, 3, index * 2 * beat, 2 * beat - 60, key, 88)
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 4, DIVISION)
    with open(path, "wb") as out:
        out.write(header + track(tempo_track) + track(bass) + track(chords) + track(melody))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "song.mid")
