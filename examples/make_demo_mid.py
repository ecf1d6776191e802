#!/usr/bin/env python3
"""Writes demo.mid: about 8 seconds of music on MIDI channel 1 for rendering through Grumlet.

Four bars at 120 bpm (A minor, F, C, G): held chords, an eighth-note bass line, a held lead
note, and a pitch bend up and back on the final chord. Standard MIDI File format 0, 480 ticks
per quarter note. Plain Python 3, no third-party modules.

With --sysex the file also carries, at the start of bar 3, Grumlet's SysEx parameter message
that turns the first delay's wet level up (Delay1.Wet to 0.35, the parameter named by its
identifier, the value as a single-precision number): the last two bars echo.

Usage: examples/make_demo_mid.py [--sysex] [output.mid]
       (default: demo.mid, with --sysex demo-sysex.mid, beside this script)
"""
import os
import struct
import sys

TPQ = 480
BAR = 4 * TPQ
CHANNEL = 0  # MIDI channel 1


def vlq(value):
    """Variable-length quantity of the file format."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def sysex_parameter(identifier, value):
    """Grumlet's SysEx parameter message for channel 1: F0 'Q' 'B' channel, the identifier ended
    by a 0 byte, 'S' and the bits of a single-precision value seven at a time (least
    significant first), F7."""
    bits = struct.unpack("<I", struct.pack("<f", value))[0]
    word = bytes((bits >> shift) & 0x7F for shift in (0, 7, 14, 21, 28))
    return b"\xF0QB" + bytes([CHANNEL]) + identifier.encode("ascii") + b"\x00S" + word + b"\xF7"


def build_events(sysex=False):
    """(tick, order, bytes) for every event; order keeps note-offs before note-ons at one tick."""
    events = []

    def note(start, length, key, velocity):
        events.append((start, 1, bytes([0x90 | CHANNEL, key, velocity])))
        events.append((start + length, 0, bytes([0x80 | CHANNEL, key, 0])))

    chords = [
        (57, [69, 72, 76]),  # A minor
        (53, [65, 69, 72]),  # F
        (48, [64, 67, 72]),  # C
        (55, [67, 71, 74]),  # G
    ]
    for bar, (bass, chord) in enumerate(chords):
        start = bar * BAR
        # Held chord: the whole bar, the last one rings a little longer.
        length = BAR - 10 if bar < 3 else BAR + TPQ
        for key in chord:
            note(start, length, key, 70)
        # Bass: eighth notes, octave jump on the off-beats of beats 2 and 4.
        for step in range(8):
            key = bass - 12 + (12 if step in (3, 7) else 0)
            note(start + step * TPQ // 2, TPQ // 2 - 20, key, 96 if step % 2 == 0 else 80)
    # Lead: a held note over bars 2 and 3, then a short answer.
    note(BAR + TPQ, 2 * BAR - TPQ, 81, 90)
    note(3 * BAR, TPQ, 79, 85)
    note(3 * BAR + TPQ, 2 * TPQ, 83, 85)
    # Pitch bend on the final chord: up a whole tone (with the usual +-2 semitone range) and
    # back, in 16 steps each way.
    bend_start = 3 * BAR + 2 * TPQ
    steps = 16
    for i in range(steps + 1):
        value = 8192 + (8191 * i) // steps
        events.append((bend_start + i * TPQ // steps, 2, bytes([0xE0 | CHANNEL, value & 0x7F, value >> 7])))
    for i in range(steps + 1):
        value = 16383 - (8191 * i) // steps
        events.append((bend_start + TPQ + i * TPQ // steps, 2, bytes([0xE0 | CHANNEL, value & 0x7F, value >> 7])))
    # Modulation wheel swell over the last bar, then reset controllers' state for the next player.
    for i in range(9):
        events.append((3 * BAR + i * TPQ // 2, 2, bytes([0xB0 | CHANNEL, 1, min(127, i * 16)])))
    events.append((4 * BAR + TPQ, 3, bytes([0xB0 | CHANNEL, 1, 0])))
    if sysex:
        events.append((2 * BAR, 0, sysex_parameter("Delay1.Wet", 0.35)))
    return sorted(events, key=lambda e: (e[0], e[1]))


def build_file(sysex=False):
    track = bytearray()
    # Track name, tempo 120 bpm (500000 microseconds per quarter), 4/4.
    track += vlq(0) + b"\xFF\x03" + vlq(4) + b"Demo"
    track += vlq(0) + b"\xFF\x51\x03" + (500000).to_bytes(3, "big")
    track += vlq(0) + b"\xFF\x58\x04\x04\x02\x18\x08"
    last = 0
    for tick, _, data in build_events(sysex):
        if data[0] == 0xF0:  # in a file, a SysEx event is F0, the length, the bytes after F0
            data = b"\xF0" + vlq(len(data) - 1) + data[1:]
        track += vlq(tick - last) + data
        last = tick
    track += vlq(0) + b"\xFF\x2F\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    sysex = "--sysex" in args
    args = [a for a in args if a != "--sysex"]
    path = args[0] if args else os.path.join(here, "demo-sysex.mid" if sysex else "demo.mid")
    with open(path, "wb") as f:
        f.write(build_file(sysex))


if __name__ == "__main__":
    main()
