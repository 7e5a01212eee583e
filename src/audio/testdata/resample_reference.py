#!/usr/bin/env python3
"""Writes resample_reference.txt: expected 16 kHz outputs of the 49-tap windowed-sinc
resampler, computed here straight from its definition (64-bit floats, standard floor, ceil,
sin and cos), independently of the C++ code. Run it again only when the definition changes:

    python3 resample_reference.py > resample_reference.txt

Each case is three lines: "case RATE N", "in" + N float32 bit patterns (hex), "out" + the
expected float32 bit patterns (hex).
"""
import math
import struct

PI = 3.141592653589793


def to_f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def resample(x, rate):
    if rate == 16000:
        return list(x)
    n = len(x)
    g = rate / 16000.0
    m = 0 if n == 0 else math.ceil(n / g)
    c = 0.9 * min(1.0, 1.0 / g)
    out = []
    for i in range(m):
        t = float(i) * g
        base = math.floor(t)
        acc = 0.0
        wsum = 0.0
        for j in range(-24, 25):
            k = base + j
            if k < 0 or k >= n:
                continue
            d = (float(k) - t) * PI
            a = c * d
            s = 1.0 if abs(a) < 1e-8 else math.sin(a) / a
            w = (math.cos(d / 25.0) * 0.5 + 0.5) * s
            acc = acc + float(x[k]) * w
            wsum = wsum + w
        out.append(to_f32(acc / (wsum if wsum > 1e-9 else 1e-9)))
    return out


def noise(count, seed):
    # A fixed linear congruential sequence, so the inputs are the same everywhere.
    state = seed
    values = []
    for _ in range(count):
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        values.append(to_f32(((state >> 40) / float(1 << 24)) * 2.0 - 1.0))
    return values


def main():
    cases = [(8000, 120), (11025, 150), (22050, 200), (44100, 300), (48000, 300),
             (96000, 500), (192000, 900), (47999, 300), (44100, 1)]
    for index, (rate, n) in enumerate(cases):
        x = noise(n, index + 1)
        y = resample(x, rate)
        print("case %d %d" % (rate, n))
        print("in " + " ".join("%08x" % f32_bits(v) for v in x))
        print("out " + " ".join("%08x" % f32_bits(v) for v in y))


if __name__ == "__main__":
    main()
