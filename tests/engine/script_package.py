#!/usr/bin/env python3
"""Writes a script-only scene package for the engine tests and the bundled
scene: script_package.py OUT SCRIPT [--text TEXT] [--no-preview]
[--preview-length N]. SCRIPT is a file name, or "-" for an empty script.

The layout is the reader fixtures' (tests/assets/package_writer.py)."""

import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "assets"))
import package_layout as L  # noqa: E402
import package_writer as W  # noqa: E402


def build(script, text, preview=True, preview_length=None):
    head = W.script_only_header(previewPresent=1 if preview else 0)
    out = L.text_block(text)
    if preview:
        png = L.tiny_png()
        length = len(png) if preview_length is None else preview_length
        out += L.i32(length) + png
    out += L.script_section(5, script, W.SCRIPT_SETTINGS, ("", "", ""))
    out += L.smoothing_table(2, [0] * 8192)
    out += L.links_table(2, [])
    out += W.camera_v3()
    out += W.colour_v3()
    out += L.added_tags(3, [0] * 8192)
    out += L.stored_files(2, [])
    out += L.trailer(W.AVERAGE_COLOURS, 1997, point_cloud=0)
    return head + out


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out, source = argv[1], argv[2]
    text, preview, length = "A script-only scene.", True, None
    i = 3
    while i < len(argv):
        if argv[i] == "--text" and i + 1 < len(argv):
            text = argv[i + 1]
            i += 2
        elif argv[i] == "--no-preview":
            preview = False
            i += 1
        elif argv[i] == "--preview-length" and i + 1 < len(argv):
            length = int(argv[i + 1])
            i += 2
        else:
            sys.stderr.write(__doc__)
            return 2
    script = ""
    if source != "-":
        with open(source, "r", encoding="latin-1") as f:
            script = f.read()
    with open(out, "wb") as f:
        f.write(build(script, text, preview, length))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
