#!/usr/bin/env python3
"""Edits the glyphs of a BDF bitmap font.

usage: edit_bdf.py metrics in.bdf out.bdf
       edit_bdf.py bold in.bdf out.bdf
       edit_bdf.py dots in.bdf out.bdf

bold: makes the bold strike by doubling every stroke: each set pixel also sets
  the pixel to its right, as bold bitmap faces are drawn, unless that would close
  a one-pixel gap (the dense strokes of a small kanji stay apart). The advance of
  every glyph stays as it is; a stroke that would grow past the glyph's cell is
  cut at the cell's right edge.
metrics: only gives the font the FONT_ASCENT and FONT_DESCENT properties of its
  bounding box where the BDF lacks them (fontforge's BDF has none), so that the
  face keeps its pixel size and line height; bold and dots do this too.
dots: draws the dots of the full stop, colon, semicolon and half-width katakana
  middle dot as 2 x 2 squares where the face draws them as small crosses, which
  read as "+" in a row of full stops.
"""
import sys

DOTTED = {0x2E, 0x3A, 0x3B, 0xFF65}


def to_grid(width, rows):
    bits = (width + 7) // 8 * 8
    return [[(int(r, 16) >> (bits - 1 - k)) & 1 if r else 0 for k in range(width)] for r in rows]


def from_grid(width, grid):
    bits = (width + 7) // 8 * 8
    out = []
    for row in grid:
        v = 0
        for k, b in enumerate(row):
            v |= b << (bits - 1 - k)
        out.append("%0*X" % (bits // 4, v))
    return out


def embolden(width, x, dwidth, rows):
    """Returns the new width and rows of one glyph bitmap."""
    grow = 1 if x + width < dwidth or dwidth <= 0 else 0
    new_width = width + grow
    grid = [row + [0] * grow for row in to_grid(width, rows)]
    for row in grid:
        old = row[:]
        for k in range(1, new_width):
            right_of_gap = k + 1 < new_width and old[k + 1]
            if old[k - 1] and not right_of_gap:
                row[k] = 1
    return new_width, from_grid(new_width, grid)


def square_dots(width, rows):
    """Replaces each 3 x 3 cross of the bitmap by the 2 x 2 square at its lower right."""
    grid = to_grid(width, rows)
    cross = [(0, 1), (1, 0), (1, 1), (1, 2), (2, 1)]
    for r in range(len(grid) - 2):
        for c in range(width - 2):
            if all(grid[r + dr][c + dc] for dr, dc in cross) and not grid[r][c] and not grid[r][c + 2]:
                for dr, dc in cross:
                    grid[r + dr][c + dc] = 0
                for dr, dc in ((1, 1), (1, 2), (2, 1), (2, 2)):
                    grid[r + dr][c + dc] = 1
    return from_grid(width, grid)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("metrics", "bold", "dots"):
        sys.stderr.write(__doc__)
        return 2
    mode = argv[1]
    lines = open(argv[2], encoding="latin-1").read().splitlines()
    out = []
    names = {line.split()[0] for line in lines if line.strip()}
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("STARTPROPERTIES") and "FONT_ASCENT" not in names:
            box = next(l for l in lines if l.startswith("FONTBOUNDINGBOX")).split()
            height, yoff = int(box[2]), int(box[4])
            out.append("STARTPROPERTIES %d" % (int(line.split()[1]) + 2))
            out.append("FONT_ASCENT %d" % (height + yoff))
            out.append("FONT_DESCENT %d" % -yoff)
        elif mode == "bold" and line.startswith("WEIGHT_NAME"):
            out.append('WEIGHT_NAME "Bold"')
        elif mode == "bold" and line.startswith("FONT ") and "-Medium-" in line:
            out.append(line.replace("-Medium-", "-Bold-", 1))
        elif line.startswith("STARTCHAR"):
            glyph = []
            while not lines[i].startswith("BITMAP"):
                glyph.append(lines[i])
                i += 1
            i += 1
            rows = []
            while not lines[i].startswith("ENDCHAR"):
                rows.append(lines[i].strip())
                i += 1
            fields = {g.split()[0]: g.split()[1:] for g in glyph if g.strip()}
            dwidth = int(fields.get("DWIDTH", ["0"])[0])
            encoding = int(fields.get("ENCODING", ["-1"])[0])
            for k, g in enumerate(glyph):
                if g.startswith("BBX"):
                    w, h, x, y = (int(v) for v in g.split()[1:5])
                    if mode == "bold":
                        w, rows = embolden(w, x, dwidth, rows)
                    elif mode == "dots" and encoding in DOTTED:
                        rows = square_dots(w, rows)
                    glyph[k] = "BBX %d %d %d %d" % (w, h, x, y)
            out.extend(glyph)
            out.append("BITMAP")
            out.extend(rows)
            out.append("ENDCHAR")
        else:
            out.append(line)
        i += 1
    with open(argv[3], "w", encoding="latin-1") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
