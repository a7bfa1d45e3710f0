#!/usr/bin/env python3
"""Joins single-face OpenType files into one font collection (TTC).

usage: make_ttc.py out.ttc face1.otb [face2.otb ...]

Each face is copied unchanged into the collection; only the offsets of its table
records are moved by the place where the face lands. One file with several
bitmap strikes or styles of a family this way shows every strike to the font
database, which reads only the first pixel size of a single face.
"""
import struct
import sys


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out, faces = argv[1], [open(p, "rb").read() for p in argv[2:]]
    header_size = 12 + 4 * len(faces)
    blobs, offsets, place = [], [], (header_size + 3) & ~3
    for data in faces:
        if data[:4] not in (b"\x00\x01\x00\x00", b"OTTO", b"true"):
            sys.stderr.write("make_ttc.py: not a single OpenType face\n")
            return 1
        num_tables = struct.unpack(">H", data[4:6])[0]
        face = bytearray(data)
        for i in range(num_tables):
            rec = 12 + 16 * i
            (offset,) = struct.unpack(">I", face[rec + 8:rec + 12])
            face[rec + 8:rec + 12] = struct.pack(">I", offset + place)
        offsets.append(place)
        blobs.append(bytes(face))
        place = (place + len(face) + 3) & ~3
    with open(out, "wb") as f:
        f.write(b"ttcf" + struct.pack(">II", 0x00010000, len(faces)))
        for o in offsets:
            f.write(struct.pack(">I", o))
        for o, blob in zip(offsets, blobs):
            f.write(b"\x00" * (o - f.tell()))
            f.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
