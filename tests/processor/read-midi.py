#!/usr/bin/python3
"""Reads a Standard MIDI File with mido, a reader that shares no code with JUCE, and prints
what it holds as JSON: format, ticks per quarter note, tempos, markers, notes (start, end,
key, channel 0..15, velocity) and where the first track ends. A key sounds once per channel,
as on a synthesizer: a note-on of a sounding key ends it and starts it again, and a note-off
ends it. Exits 77 when mido is not installed."""
import json
import sys

try:
    import mido
except ImportError:
    print("python3-mido is not installed (bash scripts/install-deps.sh installs it)")
    sys.exit(77)


def main(path):
    midi = mido.MidiFile(path)
    tempos, markers, notes, sounding = [], [], [], {}
    end = None
    for track in midi.tracks[:1]:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                tempos.append(message.tempo)
            elif message.type == "marker":
                markers.append([tick, message.text])
            elif message.type == "end_of_track":
                end = tick
            elif message.type in ("note_on", "note_off"):
                key = (message.channel, message.note)
                if key in sounding:
                    start, velocity = sounding.pop(key)
                    notes.append([start, tick, message.note, message.channel, velocity])
                elif message.type == "note_off" or message.velocity == 0:
                    notes.append([-1, tick, message.note, message.channel, 0])
                if message.type == "note_on" and message.velocity > 0:
                    sounding[key] = (tick, message.velocity)
    unended = [[start, -1, key[1], key[0], velocity] for key, (start, velocity) in sounding.items()]
    notes = sorted(notes + unended)
    print(json.dumps({"format": midi.type, "ticksPerQuarterNote": midi.ticks_per_beat, "tracks": len(midi.tracks),
                      "tempos": tempos, "markers": markers, "notes": notes, "end": end}))


if __name__ == "__main__":
    main(sys.argv[1])
