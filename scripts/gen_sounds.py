#!/usr/bin/env python3
"""Writes the program's two notification sounds as 16-bit mono WAV files.

  gen_sounds.py [<folder>]   (default: assets/sounds beside this script's folder)

zentrove-ring-modern.wav  a rising three-note figure played twice, then a pause; it loops
zentrove-crystal.wav      one short bright chime
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.45 * 32767


def note(freq: float, seconds: float, decay: float, overtone: float = 0.0) -> list[float]:
    count = int(RATE * seconds)
    attack = int(RATE * 0.004)  # no click at the start
    out = []
    for i in range(count):
        t = i / RATE
        envelope = math.exp(-decay * t) * min(1.0, i / attack if attack else 1.0)
        # Fade the tail so that notes and loops join without a click.
        envelope *= min(1.0, (count - i) / (RATE * 0.01))
        value = math.sin(2 * math.pi * freq * t) + overtone * math.sin(2 * math.pi * 2 * freq * t)
        out.append(envelope * value / (1 + overtone))
    return out


def silence(seconds: float) -> list[float]:
    return [0.0] * int(RATE * seconds)


def write(path: str, samples: list[float]) -> None:
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(b"".join(struct.pack("<h", int(PEAK * s)) for s in samples))


def ringtone() -> list[float]:
    figure = []
    for freq in (659.25, 783.99, 1046.50):  # E5 G5 C6
        figure += note(freq, 0.16, 9.0, overtone=0.3)
    return figure + silence(0.12) + figure + silence(0.9)


def chime() -> list[float]:
    a = note(1318.51, 0.45, 7.0, overtone=0.2)  # E6
    b = note(1975.53, 0.45, 9.0)  # B6
    delay = int(RATE * 0.06)
    b = [0.0] * delay + b[: len(a) - delay]
    return [(x + 0.7 * y) / 1.7 for x, y in zip(a, b)]


def main() -> int:
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "assets", "sounds")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "zentrove-ring-modern.wav"), ringtone())
    write(os.path.join(folder, "zentrove-crystal.wav"), chime())
    return 0


if __name__ == "__main__":
    sys.exit(main())
