#!/usr/bin/env python3
"""Writes named test packages: package_writer.py KIND OUT, or all DIR to
write every fixture into DIR as KIND.pak.

The packages are built from the byte layouts of package_layout.py alone.
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_layout as L  # noqa: E402

MAIN_SCRIPT = "void main()\r\n{\r\n    setCamera(0, 0, -10);\r\n}\r\n"
FURTHER_SCRIPTS = ("// first further script\r\n", "", "// third further script, longer than the first\r\n")
SCRIPT_SETTINGS = list(range(101, 117))
SCENE_TEXT = "A scene without objects: only its script, text and stored files."
STORED_FILES = [
    ("models/cube.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"),
    ("sounds\\ping.wav", bytes(range(200))),
    ("readme.txt", b""),
]
AVERAGE_COLOURS = [0xFF707070] * 448
for _n in range(10, 20):
    AVERAGE_COLOURS[_n] = 0xFF102030
AVERAGE_COLOURS[447] = 0x80FFFFFF
LINK_RECORDS = [
    (7, [1, 2, 3], -5, [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0), (-1.5, 0.25, 8.0)]),
    (0x12345, [40], 300, [(0.5, 0.5, 0.5)]),   # the key keeps its low 16 bits
]


def script_only_header(**over):
    """The header a writer with options 0x1 | 0x2 gives a scene without objects."""
    fields = dict(
        headerText="KRU scene package\r\nversion 6.2\r\n",
        cameraBlockVersion=3, planeParamsPresent=1, storageGeneration=2,
        lightmapsRgb=1, addedTagsFormat=3, colourBlockVersion=3,
        daylightShadowMode=1, textBlockPresent=1, scriptFormat=5, previewPresent=1,
        sceneOption=9, addedBumpFormat=2, smoothingFormat=2, addedDrawFlagsPresent=1,
        linksVersion=2, toneCurveCopies=1, renderMode=1, embeddedFilesFormat=2,
        deferredTextures=0x21)
    fields.update(over)
    return L.header(**fields)


def camera_v3():
    return L.camera_block(3, focus=4, values=(11, 1, 13, 14), xoff=(0, 128), yoff=(0, -700),
                          zoom=(0, 2500.0), glow=(1, 42), mode=2, view_focus=(1, 2, 3, 4),
                          view_modes=(5, 6, 7, 8), materials=(1, 2, 3, 4), scene_id=77, extra=(-9, 99))


def colour_v3():
    return L.colour_block(3, (0.2, 0.3, 0.4, 1.0), (0.5, 0.6, 0.7, 1.0), (0.9, 0.8, 0.7, 0.5),
                          (1.0, 2.0, 3.0, 4.0), (0.0, -1.0, 0.0), multi=6.5, scale=12.0, integer=3)


def script_only_body(files_fmt=2, trailer=True):
    out = L.text_block(SCENE_TEXT)
    out += L.preview(L.tiny_png())
    out += L.script_section(5, MAIN_SCRIPT, SCRIPT_SETTINGS, FURTHER_SCRIPTS)
    out += L.smoothing_table(2, [n % 7 for n in range(8192)])
    out += L.links_table(2, LINK_RECORDS)
    out += camera_v3()
    out += colour_v3()
    out += L.added_tags(3, [n % 5 for n in range(8192)])
    out += L.stored_files(files_fmt, STORED_FILES)
    if trailer:
        out += L.trailer(AVERAGE_COLOURS, 1997, point_cloud=250)
    return out


def script_only():
    return script_only_header() + script_only_body()


def script_only_files1():
    return script_only_header(embeddedFilesFormat=1) + script_only_body(files_fmt=1)


def script_only_raw_blocks():
    """Byte 350 set: the stored files' blocks are stored raw."""
    head = script_only_header(embeddedFilesFormat=1, rawBlocks=1)
    body = script_only_body(files_fmt=1, trailer=False)
    files = L.stored_files(1, STORED_FILES)
    body = body[:len(body) - len(files)] + L.stored_files(1, STORED_FILES, stored_raw=True)
    return head + body + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=250)


def older_layouts():
    """Script format 1, smoothing format 1, links version 1 (one record of
    c = 20), camera version 1, colour version 1, tag table format 1."""
    head = L.header(textBlockPresent=1, scriptFormat=1, smoothingFormat=1, linksVersion=1,
                    cameraBlockVersion=1, colourBlockVersion=1, addedTagsFormat=1, renderMode=3)
    body = L.text_block("old")
    body += L.script_section(1, "old main script")
    body += L.smoothing_table(1, [3] * 2048)
    body += L.links_table(1, [(9, list(range(100, 120)), 0, [])])
    body += L.camera_block(1, focus=6, zoom=(0, 0.5), mode=3, view_focus=(9, 9, 9, 9), view_modes=(1, 1, 1, 1))
    body += L.colour_block(1, (0.1, 0.2, 0.3, 0.4), None, (1.0, 1.0, 1.0, 1.0), (0, 0, 0, 0), (1.0, 0.0, 0.0))
    body += L.added_tags(1, [1] * 1024)
    return head + body


def zero_header():
    return bytes(360)


def garbage_magic():
    data = bytearray(script_only())
    data[0:4] = b"\xde\xad\xbe\xef"
    data[4:260] = bytes((n * 37 + 11) % 256 for n in range(256))
    return bytes(data)


def camera_tags():
    """Zoom tag 255 (zoom kept), GLOW tag 0 (GLOW kept), offsets kept."""
    head = L.header(cameraBlockVersion=2)
    return head + L.camera_block(2, xoff=(255, 1), yoff=(255, 2), zoom=(255, 0.25), glow=(0, 1234),
                                 materials=(5, 6, 7, 8), scene_id=3)


def zoom_half():
    return L.header(cameraBlockVersion=2) + L.camera_block(2, zoom=(0, 0.5))


def script4_empty():
    return L.header(scriptFormat=4) + L.script_section(4, "", SCRIPT_SETTINGS)


def script5_empty():
    return L.header(scriptFormat=5) + L.script_section(5, "", SCRIPT_SETTINGS, ("", "", ""))


def script3():
    return L.header(scriptFormat=3) + L.script_section(3, "x" * 200, SCRIPT_SETTINGS)


def ends_after_files():
    return script_only_header() + script_only_body(trailer=False)


def first_tag_1994():
    """A first tag of 1994 is consumed and ignored; the second tag, 1997,
    comes from the next four bytes."""
    return L.header() + L.trailer(1994, 1997, point_cloud=55)


def colours_only():
    return L.header() + L.trailer(AVERAGE_COLOURS, None)


def render_mode3():
    return L.header(renderMode=3)


def unterminated_text():
    """A text block and a format-1 script without a NUL."""
    return (L.header(textBlockPresent=1, scriptFormat=1) + b"T" * 4096 + b"S" * 8192)


def preview_len_big():
    return L.header(previewPresent=1) + L.i32(0x7FFFFFFF) + b"\x89PNG"


def preview_len_negative():
    return L.header(previewPresent=1, scriptFormat=4) + L.i32(-1) + L.script_section(4, "after", SCRIPT_SETTINGS)


def script_len_2g():
    return L.header(scriptFormat=5) + L.u32(0x80000000) + b"short"


def script_len_big():
    return L.header(scriptFormat=4) + L.i32(0x7FFFFFFF) + b"short"


def file_len_big():
    return L.header(embeddedFilesFormat=2) + L.i32(666) + L.i32(0x7FFFFFFF) + b"name\0" + L.i32(3) + b"abc"


def file_size_big():
    body = b"big.bin\0" + L.i32(0x7FFFFFFF) + b"only these bytes"
    return L.header(embeddedFilesFormat=2) + L.i32(666) + L.i32(len(body)) + body + L.i32(-1)


def file_name_long():
    files = [("d/" + "n" * 1500, b"long name"), ("short.txt", b"ok")]
    return L.header(embeddedFilesFormat=1) + L.stored_files(1, files)


def link_33():
    """A 33-entry record (consumed and dropped) between two good ones."""
    records = [(1, [1], 0, [(0.0, 0.0, 0.0)]),
               (2, list(range(33)), 0, [(1.0, 1.0, 1.0)] * 33),
               (3, [3, 3], 0, [(2.0, 2.0, 2.0)] * 2)]
    return L.header(linksVersion=2) + L.links_table(2, records)


def link_count_2g():
    return (L.header(linksVersion=2) + L.i32(0x7FFFFFFF) + L.i32(1) + L.i16(1) + L.i16(0) + L.i16(5) + L.i16(0)
            + L.f32(1.0, 2.0, 3.0))


def links_300():
    records = [(n, [n % 7], n, [(float(n), 0.0, 0.0)]) for n in range(300)]
    return L.header(linksVersion=2) + L.links_table(2, records)


def vertex_list_bad_object():
    """A 1997 list naming world object 0 in a scene without world objects."""
    return L.header() + L.trailer(AVERAGE_COLOURS, 1997, point_cloud=33,
                                  vertex_lists=[(0, [(0, 1, 0, 1, 1, 1, 1)])])


FIXTURES = {name: fn for name, fn in globals().items()
            if callable(fn) and not name.startswith("_") and name not in (
                "script_only_header", "script_only_body", "camera_v3", "colour_v3", "main")}


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: package_writer.py KIND OUT | all DIR\nkinds: %s\n" % " ".join(sorted(FIXTURES)))
        return 2
    kind, out = argv[1], argv[2]
    if kind == "all":
        os.makedirs(out, exist_ok=True)
        for name, fn in sorted(FIXTURES.items()):
            with open(os.path.join(out, name + ".pak"), "wb") as f:
                f.write(fn())
        return 0
    if kind not in FIXTURES:
        sys.stderr.write("unknown kind %s; kinds: %s\n" % (kind, " ".join(sorted(FIXTURES))))
        return 2
    with open(out, "wb") as f:
        f.write(FIXTURES[kind]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
