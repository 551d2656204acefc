#!/usr/bin/env python3
"""Writes stream.bin, the raw capture that golden_test replays (see ../README.md)."""
import os

FF = b'\xff'


def image(kind, values, check=None, lower=False, sep=1):
    assert len(values) == 448
    xor = 0
    data = b''
    for v in values:
        xor ^= v
        data += bytes([v >> 8, v & 0xFF])
    field = ('%04x' if lower else '%04X') % (xor if check is None else check)
    return FF * 6 + bytes([ord(kind), 0x1C, 0x10]) + FF * sep + data + FF * 2 + field.encode()


def status(text):
    xor = 0
    for b in text:
        xor ^= b
    return FF * 6 + b'STAT' + FF + text + FF * 2 + ('%04X' % xor).encode()


ramp = [(i * 37) % 4000 for i in range(448)]
first = [0x0102, 0x0304] + [0] * 446
ff_low = [0x00FF, 0x01FF] + [(i * 5) % 300 for i in range(445)] + [0x02FF]
s = b'noise before the first sync'
s += image('A', first)
s += image('B', ramp, sep=3)
s += status(b'OK')
s += image('A', ramp, check=0x1234)
s += image('A', ff_low, lower=True)
s += FF * 6 + b'A' + FF + bytes(20)
s += image('A', [0] * 448)
s += image('A', [7] * 448)
s += status(b'Ende der Aufnahme')
s += FF
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'stream.bin'), 'wb') as f:
    f.write(s)
