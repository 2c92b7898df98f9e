#!/usr/bin/env python3
"""Inspects a scene package: pkginspect.py [--text] FILE

Reads the package with the byte layouts of tests/assets/package_layout.py
(independent of the project's reader and writer) and prints, one item a
line: every header field by name, each section with its offset and size,
the script texts, the stored files and the trailer. Every block is inflated
with the two zlib header bytes 78 DA put back, so zlib checks the Adler-32
trailer. --text also prints the script texts themselves.

Exit status: 0 when the walk ends exactly at the end of the file; 1 when a
section is malformed, is one this inspector does not walk, or the trailer
does not end at the end of the file; 2 on usage or an unreadable file.
"""

import argparse
import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "assets"))
import package_layout as L  # noqa: E402


class Malformed(Exception):
    pass


class Items:
    """A cursor over bytes (a block's content or the file through a Walker)."""

    def __init__(self, take):
        self.take = take

    def i32(self, what):
        return struct.unpack("<i", self.take(4, what))[0]

    def u16(self, what):
        return struct.unpack("<H", self.take(2, what))[0]

    def u8(self, what):
        return self.take(1, what)[0]

    def skip(self, n, what):
        self.take(n, what)

    def cstring(self, what):
        out = bytearray()
        while True:
            c = self.u8(what)
            if c == 0:
                return bytes(out)
            out.append(c)


def bytes_items(content, what):
    state = {"at": 0}

    def take(n, item):
        at = state["at"]
        if n < 0 or at + n > len(content):
            raise Malformed("%s: %s runs past the end of its block" % (what, item))
        state["at"] = at + n
        return content[at:at + n]

    items = Items(take)
    items.left = lambda: len(content) - state["at"]
    return items


# ---- the engine's own codec of typed records ----
#
# Raw DEFLATE bit syntax, but a stream need not end in a final block and its
# dynamic Huffman codes may be incomplete (which zlib refuses): decoding
# stops when the raw size is reached.

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
               163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
             4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [k // 2 for k in range(2, 28)]
CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.buf = 0
        self.count = 0

    def bits(self, n):
        while self.count < n:
            if self.pos >= len(self.data):
                raise Malformed("the typed record's stream ends early")
            self.buf |= self.data[self.pos] << self.count
            self.pos += 1
            self.count += 8
        v = self.buf & ((1 << n) - 1)
        self.buf >>= n
        self.count -= n
        return v

    def align(self):
        self.buf = 0
        self.count = 0


def huffman(lengths):
    """Canonical codes: {(length, code): symbol}; incomplete sets are taken."""
    table = {}
    code = 0
    for length in range(1, 16):
        for symbol, n in enumerate(lengths):
            if n == length:
                table[(length, code)] = symbol
                code += 1
        code <<= 1
    return table


def decode_symbol(reader, table):
    code = 0
    for length in range(1, 16):
        code = (code << 1) | reader.bits(1)
        symbol = table.get((length, code))
        if symbol is not None:
            return symbol
    raise Malformed("the typed record's stream holds an unassigned code")


FIXED_LITERALS = huffman([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
FIXED_DISTANCES = huffman([5] * 30)


def own_inflate(data, raw_size):
    reader = BitReader(data)
    out = bytearray()
    while len(out) < raw_size:
        final = reader.bits(1)
        kind = reader.bits(2)
        if kind == 0:
            reader.align()
            if reader.pos + 4 > len(data):
                raise Malformed("the typed record's stored block has no length")
            n = data[reader.pos] | data[reader.pos + 1] << 8
            reader.pos += 4
            out += data[reader.pos:reader.pos + n]
            reader.pos += n
        elif kind in (1, 2):
            if kind == 1:
                literals, distances = FIXED_LITERALS, FIXED_DISTANCES
            else:
                nlit, ndist, nclen = reader.bits(5) + 257, reader.bits(5) + 1, reader.bits(4) + 4
                clen = [0] * 19
                for k in range(nclen):
                    clen[CODE_LENGTH_ORDER[k]] = reader.bits(3)
                clen_table = huffman(clen)
                lengths = []
                while len(lengths) < nlit + ndist:
                    sym = decode_symbol(reader, clen_table)
                    if sym < 16:
                        lengths.append(sym)
                    elif sym == 16:
                        if not lengths:
                            raise Malformed("the typed record repeats a code length before the first")
                        lengths += [lengths[-1]] * (3 + reader.bits(2))
                    elif sym == 17:
                        lengths += [0] * (3 + reader.bits(3))
                    else:
                        lengths += [0] * (11 + reader.bits(7))
                literals, distances = huffman(lengths[:nlit]), huffman(lengths[nlit:nlit + ndist])
            while len(out) < raw_size:
                sym = decode_symbol(reader, literals)
                if sym < 256:
                    out.append(sym)
                elif sym == 256:
                    break
                else:
                    if sym - 257 >= len(LENGTH_BASE):
                        raise Malformed("the typed record holds length symbol %d" % sym)
                    length = LENGTH_BASE[sym - 257] + reader.bits(LENGTH_EXTRA[sym - 257])
                    dsym = decode_symbol(reader, distances)
                    if dsym >= 30:
                        raise Malformed("the typed record holds distance symbol %d" % dsym)
                    distance = DIST_BASE[dsym] + reader.bits(DIST_EXTRA[dsym])
                    if distance > len(out):
                        raise Malformed("the typed record refers %d bytes back in %d" % (distance, len(out)))
                    for _ in range(length):
                        out.append(out[-distance])
        else:
            raise Malformed("the typed record holds a block of kind 3")
        if final:
            break
    return bytes(out[:raw_size])


class Walker:
    def __init__(self, data, header, show_text):
        self.data = data
        self.at = L.HEADER_SIZE
        self.h = header
        self.show_text = show_text

    def take(self, n, what):
        if n < 0 or self.at + n > len(self.data):
            raise Malformed("%s: %d bytes at offset %d run past the end of the file (%d bytes)"
                            % (what, n, self.at, len(self.data)))
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def i32(self, what):
        return struct.unpack("<i", self.take(4, what))[0]

    def u32(self, what):
        return struct.unpack("<I", self.take(4, what))[0]

    def i16(self, what):
        return struct.unpack("<h", self.take(2, what))[0]

    def section(self, name, start):
        print("section %s offset=%d size=%d" % (name, start, self.at - start))

    def block(self, what):
        """One block: stored size, content size, stored bytes; the content."""
        stored_size = self.u32(what + " stored size")
        content_size = self.u32(what + " content size")
        stored = self.take(stored_size, what + " stored bytes")
        if self.h["rawBlocks"]:
            if stored_size != content_size:
                raise Malformed("%s: a raw block with stored size %d and content size %d"
                                % (what, stored_size, content_size))
            return stored
        if stored_size == 0 and content_size == 0:
            return b""
        try:
            content = zlib.decompress(b"\x78\xda" + stored)
        except zlib.error as e:
            raise Malformed("%s: the block does not inflate: %s" % (what, e))
        if len(content) != content_size:
            raise Malformed("%s: the block inflates to %d bytes, not %d" % (what, len(content), content_size))
        print("block %s stored=%d content=%d" % (what, stored_size, content_size))
        return content

    def refuse(self, field):
        raise Malformed("the header announces %s = %s, a section this inspector does not walk"
                        % (field, self.h[field]))

    def text(self, n, what):
        raw = self.take(n, what)
        end = raw.find(b"\0")
        return raw if end < 0 else raw[:end]

    def show_script(self, n, text):
        if text is None:
            print("script %d none" % n)
            return
        print("script %d length=%d crc=%08x" % (n, len(text), zlib.crc32(text)))
        if self.show_text:
            print("script %d text %r" % (n, text.decode("latin-1")))

    # ---- sections in the reader's order ----

    def scripts(self):
        fmt = self.h["scriptFormat"]
        if fmt == 0:
            return
        start = self.at
        if fmt == 1:
            main = self.text(8192, "script")
        elif fmt in (2, 3):
            main = self.text(131072, "script")
        elif fmt in (4, 5):
            main = self.text(self.i32("script length"), "script")
        else:
            self.refuse("scriptFormat")
        self.show_script(0, main)
        if fmt >= 3:
            settings = [self.i32("script settings") for _ in range(16)]
            print("script settings %s" % " ".join(str(s) for s in settings))
        for n in range(1, 4):
            if fmt == 5:
                length = self.i32("further script length")
                self.show_script(n, self.text(length, "further script") if length > 0 else None)
        self.section("script", start)

    def links(self):
        version = self.h["linksVersion"]
        if version == 0:
            return
        if version not in (1, 2):
            self.refuse("linksVersion")
        start = self.at
        count = self.i32("link count")
        if count < 0:
            raise Malformed("link count %d" % count)
        for _ in range(count):
            self.i32("link key")
            if version == 1:
                c = self.i32("link count") & 0xFFFF
                c = c - 0x10000 if c >= 0x8000 else c
            else:
                c = self.i16("link count")
                self.i16("link kind")
            if c < 0:
                raise Malformed("a link record with %d targets" % c)
            self.take(4 * c, "link targets")
            if version == 2:
                self.take(12 * c, "link vectors")
        print("links %d" % count)
        self.section("links", start)

    def keyframes(self):
        version = self.h["keyframesVersion"]
        if version == 0:
            return
        if version != 8:
            self.refuse("keyframesVersion")
        start = self.at
        tag = self.take(4, "keyframe tag")
        if tag != b"ANM\0":
            raise Malformed("the keyframes start with %r, not ANM" % tag)
        it = bytes_items(self.block("keyframes"), "keyframes")
        head = [it.i32("animation header") for _ in range(5)]
        last = head[3]
        it.skip(8192, "key flags")
        worlds, addeds = it.i32("world entries"), it.i32("added entries")
        if last < 0 or worlds < 0 or addeds < 0:
            raise Malformed("keyframes: last key %d, %d world and %d added entries" % (last, worlds, addeds))
        keys = last + 1
        it.skip(40, "saved values")
        it.skip(40 * keys, "camera keys")
        it.skip(worlds * (24 + 28 * keys), "world keys")
        it.skip(addeds * (24 + 44 * keys), "added keys")
        if it.left():
            raise Malformed("keyframes: %d bytes left in the block" % it.left())
        print("keyframes enabled=%d key=%d lastKey=%d speed=%d world=%d added=%d"
              % (head[0], head[1], last, head[4], worlds, addeds))
        self.section("keyframes", start)


    # ---- plants, world precalculation, lightmaps ----

    def plants(self):
        version = self.h["vegetalsVersion"]
        if version == 0:
            return
        if version not in (1, 2, 3):
            self.refuse("vegetalsVersion")
        start = self.at
        it = bytes_items(self.block("plants"), "plants")
        n = it.i32("plant count")
        entry = 4 + 36 + 40 + 12 + (4 if version >= 2 else 0) + (32 if version >= 3 else 0)
        if n < 0 or n * entry != it.left():
            raise Malformed("plants: %d plants of %d bytes in %d bytes" % (n, entry, it.left()))
        for p in range(n):
            kind = it.i32("plant kind")
            it.skip(entry - 4, "plant")
            print("plant %d kind=%d" % (p, kind))
        print("plants %d" % n)
        self.section("plants", start)

    def precalc_record(self, it, form):
        enc = self.h["objectEncoding"]
        q = form == "quantised"
        nv, nf = self.counts(it, form)
        if nv < 0 or nf < 0:
            raise Malformed("precalculation mesh: counts %d, %d" % (nv, nf))
        it.skip(24, "position and rotation")
        if q:
            if enc not in (3, 4):
                raise Malformed("precalculation meshes under encoding %d are not walked" % enc)
            it.skip(24, "bounds")
            it.skip(nv * 22, "vertices")
            it.skip(nf * (3 * (4 if enc == 4 else 2) + 9), "faces")
        else:
            it.skip(nv * 28, "vertices")
            it.skip(nf * 32, "faces")
        print("precalc %d vertices=%d faces=%d" % (self.precalc_count, nv, nf))
        self.precalc_count += 1

    def precalc(self):
        if self.h["precalcVersion"] == 0:
            return
        self.precalc_count = 0
        self.object_section("precalc", self.h["worldObjectsVersion"],
                            lambda it, form, in_block: self.precalc_record(it, form), 3)

    def typed_record(self, raw_size, what):
        """A typed record: uint32 stored size and an own-codec stream (raw
        DEFLATE bit syntax, no zlib header or checksum) of raw_size bytes."""
        stored = self.take(self.u32(what + " stored size"), what)
        try:
            raw = zlib.decompressobj(-15).decompress(stored, raw_size + 1)
        except zlib.error:
            raw = own_inflate(stored, raw_size)  # an incomplete code, which only the own codec takes
        if len(raw) != raw_size:
            raise Malformed("%s: the typed record inflates to %d bytes, not %d" % (what, len(raw), raw_size))
        return raw

    def lightmaps(self):
        h = self.h
        fmt = h["lightmapsFormat"]
        if fmt == 0 or (fmt in (3, 5) and h["precalcVersion"] == 0):
            return
        if fmt not in (3, 5):
            self.refuse("lightmapsFormat")
        start = self.at
        side = self.i32("lightmap cell side")
        n = self.i32("lightmap count")
        if side < 0 or n < 0:
            raise Malformed("lightmaps: side %d, count %d" % (side, n))
        for e in range(n):
            size = self.i32("lightmap size")
            if fmt == 3:
                pixels = self.typed_record(side * side * (3 if h["lightmapsRgb"] else 4), "lightmap")
            else:
                s = abs(size * side) // 4  # (size x side) / 4 truncated, made positive
                pixels = self.take(s * s * 3, "lightmap pixels")
            print("lightmap %d size=%d bytes=%d crc=%08x" % (e, size, len(pixels), zlib.crc32(pixels)))
        print("lightmaps %d side=%d" % (n, side))
        self.section("lightmaps", start)

    # ---- objects, lights, textures, bump maps ----

    def form(self):
        if self.h["objectEncoding"] != 0:
            return "quantised"
        return "full" if self.h["storageGeneration"] != 0 else "direct"

    def counts(self, it, form):
        if form == "quantised" and self.h["objectEncoding"] != 4:
            return it.u16("vertex count"), it.u16("face count")
        return it.i32("vertex count"), it.i32("face count")

    def world_record(self, it, form):
        h = self.h
        q = form == "quantised"
        name = it.take(64 if q else 128, "object name").split(b"\0")[0]
        nv, nf = self.counts(it, form)
        if nv < 0 or nf < 0:
            raise Malformed("world object %r: counts %d, %d" % (name, nv, nf))
        if form != "direct" and h["cameraBlockVersion"] >= 2:
            it.i32("blend")
        if form != "direct" and h["stateSwitchPresent"]:
            it.i32("state switch")
        it.skip(24, "position and rotation")
        it.skip(1 if q else 4, "reflective")
        it.skip(96, "planes")
        if form != "direct" and h["planeParamsPresent"]:
            it.skip(48, "plane parameters")
        if form == "direct":
            it.skip(32, "zeros")
        width = 2 if q else 4
        it.skip(width * (3 if h["worldObjectsVersion"] > 1 else 2), "plane count, kind, extra")
        if q:
            it.skip(24, "bounds")
        it.skip(nv * (14 if q else 20), "vertices")
        index = 4 if (not q or h["objectEncoding"] == 4) else 2
        it.skip(nf * ((3 * index + 6) if q else 24), "faces")
        self.world_vertices.append((nv, nf))
        print("world %d %r vertices=%d faces=%d" % (len(self.world_vertices) - 1, name.decode("latin-1"), nv, nf))

    def added_record(self, it, form, in_block):
        h = self.h
        q = form == "quantised"
        direct = form == "direct"
        name = it.take(64 if q else 128, "object name").split(b"\0")[0]
        if h["addedDrawFlagsPresent"]:
            it.i32("draw flags")
        nv, nf = self.counts(it, form)
        if not direct and h["cameraBlockVersion"] >= 2:
            it.i32("blend")
        it.skip(24, "position and rotation")
        if q:
            kind, keys = it.u16("kind"), it.u16("keys")
        else:
            kind, keys = it.i32("kind"), it.i32("keys")
        if nv < 0 or nf < 0 or keys < 0 or keys > 1024:
            raise Malformed("added object %r: counts %d, %d, keys %d" % (name, nv, nf, keys))
        second = False
        if not direct and h["addedBumpFormat"]:
            second = it.u8("bump flag") != 0
        if h["addedPartsPresent"]:
            it.cstring("property text")
            while True:
                slot = it.i32("part slot")
                if slot == -1:
                    break
                it.skip(36, "part")
        pos = 6 if q else 12
        if keys > 0:
            if direct:
                it.skip(keys * nv * 20, "keys")
            else:
                it.skip(nv * 8, "texture coordinates")
                for _ in range(keys):
                    if q:
                        it.skip(24, "key bounds")
                    it.skip(nv * pos, "key positions")
        else:
            if q:
                it.skip(24, "bounds")
            it.skip(nv * (pos + 8), "vertices")
            if direct or in_block:
                if kind == 88:
                    it.skip(nv * 16, "normals and colours")
                elif kind == 99:
                    it.skip(nv * 4, "colours")
        if q:
            index = 4 if h["objectEncoding"] == 4 else 2
            face = 3 * index + 2 + (2 if second else 0)
        else:
            face = 16 + (4 if (second and not direct) else 0)
        if not direct and h["addedBumpFormat"] == 2:
            face += 1
        it.skip(nf * face, "faces")
        print("added %r vertices=%d faces=%d keys=%d" % (name.decode("latin-1"), nv, nf, keys))

    def object_section(self, name, version, each, per_block_from):
        if version == 0:
            return
        start = self.at
        form = self.form()
        raw = Items(self.take)
        if form == "direct":
            n = raw.i32(name + " count")
            for _ in range(n):
                each(raw, form, False)
        elif version >= per_block_from:
            n = raw.i32(name + " count")
            for _ in range(n):
                content = self.block(name + " record")
                it = bytes_items(content, name)
                each(it, form, True)
                if it.left():
                    raise Malformed("%s: %d bytes left in a record block" % (name, it.left()))
        else:
            content = self.block(name)
            it = bytes_items(content, name)
            n = it.u16(name + " count") if form == "quantised" else it.i32(name + " count")
            for _ in range(n):
                each(it, form, False)
            if it.left():
                raise Malformed("%s: %d bytes left in the block" % (name, it.left()))
        print("%s %d" % (name, n))
        self.section(name, start)

    def lights(self):
        fmt = self.h["lightsFormat"]
        if fmt <= 0:
            return
        if fmt != 5:
            self.refuse("lightsFormat")
        start = self.at
        n = self.i32("light count")
        if n < 0:
            raise Malformed("light count %d" % n)
        self.take(44 * n, "lights")
        print("lights %d" % n)
        self.section("lights", start)

    def textures(self):
        h = self.h
        if h["texturesFormat"] <= 0:
            return
        start = self.at
        count = 0
        while True:
            s = self.i32("texture slot")
            if s == -1:
                break
            if h["rawPixels"]:
                self.take(8, "texture settings")
                w, ht = self.i32("width"), self.i32("height")
                self.take(max(w, 0) * max(ht, 0) * 4, "texture pixels")
            else:
                kind = 1
                if h["texturesFormat"] > 1:
                    word = self.u32("storage word")
                    kind = word >> 16
                self.take(4, "texture settings")
                size = self.i32("texture file size")
                body = self.take(max(size, 0), "texture file")
                print("texture %d kind=%d size=%d crc=%08x" % (s, kind, len(body), zlib.crc32(body)))
            count += 1
        print("textures %d" % count)
        self.section("textures", start)

    def bumps(self):
        h = self.h
        if h["bumpMapsFormat"] <= 0:
            return
        start = self.at
        count = 0
        while True:
            s = self.i32("bump slot")
            if (h["rawPixels"] and s == -1) or (not h["rawPixels"] and s < 0):
                break
            w, ht = self.i32("width"), self.i32("height")
            if h["rawPixels"]:
                self.take(max(w, 0) * max(ht, 0), "bump heights")
            else:
                k = self.i32("storage kind") if h["bumpMapsFormat"] >= 2 else 1
                if h["storageGeneration"] == 0:
                    self.take(max(w, 0) * max(ht, 0), "bump heights")
                elif h["storedImageKind"] or k in (1, 2):
                    size = self.i32("bump file size")
                    body = self.take(max(size, 0), "bump file")
                    print("bump %d %dx%d kind=%d size=%d crc=%08x" % (s, w, ht, k, len(body), zlib.crc32(body)))
            count += 1
        print("bumps %d" % count)
        self.section("bumps", start)

    # ---- bone trees, extra nodes, morph keys, second meshes, skin data ----

    # Bone record versions by the header's bone-tree layout, and per version
    # (keys, child ids per link record, names block, translates and scales).
    BONE_VERSIONS = [None, 0, 1001, 1001, 1002, 1003, 1003, 1004, 1005, 1006, 1007]
    BONE_LAYOUTS = {0: (256, 16, 0, True), 1001: (128, 16, 0, False), 1002: (128, 16, 0, True),
                    1003: (256, 16, 0, True), 1004: (256, 16, 4096, True), 1005: (1024, 16, 4096, True),
                    1006: (1024, 16, 6144, True), 1007: (1024, 128, 49152, True)}

    def bone_trees(self):
        fmt = self.h["boneTreesFormat"]
        if fmt == 0:
            return
        if not 1 <= fmt <= 10:
            self.refuse("boneTreesFormat")
        keys, links, names, ts = self.BONE_LAYOUTS[self.BONE_VERSIONS[fmt]]
        per_node = 12 * (4 if ts else 2) + 16 + 4 * (2 + links) + keys * (12 * (3 if ts else 1) + 16) + 64
        start = self.at
        count = 0
        while True:
            wo = self.i32("bone tree object")
            if wo == -1:
                break
            if fmt >= 6:
                self.take(8, "skeleton drawing values")
            nodes = struct.unpack("<i", self.data[self.at:self.at + 4])[0] if self.at + 4 <= len(self.data) else -1
            if not 0 <= nodes <= 1536:
                raise Malformed("bone tree of world object %d: %d nodes" % (wo, nodes))
            record = self.take(32 + per_node * nodes + names, "bone tree record")
            placed = struct.unpack("<i", record[4:8])[0]
            print("bone tree %d nodes=%d placed=%d crc=%08x" % (wo, nodes, placed, zlib.crc32(record)))
            count += 1
        print("bone trees %d" % count)
        self.section("bone-trees", start)

    def node_graphs(self):
        if not self.h["nodeGraphsPresent"]:
            return
        start = self.at
        count = 0
        while True:
            wo = self.i32("node graph object")
            if wo == -1:
                break
            m = self.i32("node count")
            if m < 0 or m > 65535:
                raise Malformed("node graph of world object %d: %d nodes" % (wo, m))
            children = 0
            for _ in range(m):
                self.take(12, "node pivot")
                c = self.i32("child count")
                if c < 0:
                    raise Malformed("node graph of world object %d: a node with %d children" % (wo, c))
                for _ in range(c):
                    child = self.i32("child")
                    if not 0 <= child < m:
                        raise Malformed("node graph of world object %d: child %d of %d nodes" % (wo, child, m))
                children += c
            print("node graph %d nodes=%d children=%d" % (wo, m, children))
            count += 1
        print("node graphs %d" % count)
        self.section("node-graphs", start)

    def world_vertex_count(self, wo, what):
        if not 0 <= wo < len(self.world_vertices):
            raise Malformed("%s names world object %d of %d" % (what, wo, len(self.world_vertices)))
        return self.world_vertices[wo][0]

    def per_object_blocks(self, name, each):
        """Per world object its number and a block (world version 3), or one
        block of numbers and records closed by -1; each(items, object)."""
        start = self.at
        count = 0
        if self.h["worldObjectsVersion"] > 2:
            while True:
                wo = self.i32(name + " object")
                if wo == -1:
                    break
                it = bytes_items(self.block(name), name)
                each(it, wo)
                if it.left():
                    raise Malformed("%s: %d bytes left in the block of world object %d" % (name, it.left(), wo))
                count += 1
        else:
            it = bytes_items(self.block(name), name)
            while True:
                wo = it.i32(name + " object")
                if wo == -1:
                    break
                each(it, wo)
                count += 1
            if it.left():
                raise Malformed("%s: %d bytes left in the block" % (name, it.left()))
        print("%s %d" % (name, count))
        self.section(name, start)

    def morph_keys(self):
        if not self.h["morphKeysPresent"]:
            return

        def each(it, wo):
            nv, k = it.i32("vertex count"), it.i32("key count")
            if nv != self.world_vertex_count(wo, "morph keys") or not 0 <= k <= 1024:
                raise Malformed("morph keys of world object %d: %d vertices, %d keys" % (wo, nv, k))
            it.skip(12 * nv * k, "key positions")
            print("morph keys %d keys=%d" % (wo, k))
        self.per_object_blocks("morph-keys", each)

    def second_meshes(self):
        if not self.h["lodMeshesPresent"]:
            return
        start = self.at
        count = 0
        while True:
            n = self.i32("second mesh object")
            if n == -1:
                break
            it = bytes_items(self.block("second mesh"), "second mesh")
            nv, nf = it.i32("vertex count"), it.i32("face count")
            extra = it.u8("extra flag")
            if nv < 0 or nf < 0:
                raise Malformed("second mesh of added object %d: counts %d, %d" % (n, nv, nf))
            it.skip(20 * nv, "vertices")
            it.skip(nf * (17 + (4 if extra else 0)), "faces")
            if it.left():
                raise Malformed("second mesh of added object %d: %d bytes left in the block" % (n, it.left()))
            print("second mesh %d vertices=%d faces=%d" % (n, nv, nf))
            count += 1
        print("second meshes %d" % count)
        self.section("second-meshes", start)

    def skin_data(self):
        if not self.h["boneWeightsFormat"]:
            return

        def each(it, wo):
            nv = it.i32("vertex count")
            if nv != self.world_vertex_count(wo, "skin data"):
                raise Malformed("skin data of world object %d: %d vertices" % (wo, nv))
            it.skip(32 * nv, "bone indices and weights")
            print("skin %d vertices=%d" % (wo, nv))
        self.per_object_blocks("skin-data", each)

    def fixed(self, name, size):
        start = self.at
        self.take(size, name)
        self.section(name, start)

    def stored_files(self):
        fmt = self.h["embeddedFilesFormat"]
        if fmt == 0:
            return
        if fmt not in (1, 2):
            self.refuse("embeddedFilesFormat")
        start = self.at
        count = 0
        while True:
            marker = self.i32("stored file marker")
            if marker == -1:
                break
            if marker != 666:
                raise Malformed("a stored file starts with %d, not 666" % marker)
            entry_at = self.at
            content = self.block("stored file") if fmt == 1 else self.take(self.i32("stored file size"),
                                                                              "stored file")
            nul = content.find(b"\0")
            if nul < 0 or len(content) < nul + 5:
                raise Malformed("a stored file entry without its name and size")
            name = content[:nul]
            size = struct.unpack("<i", content[nul + 1:nul + 5])[0]
            body = content[nul + 5:]
            if size != len(body):
                raise Malformed("the stored file %r says %d bytes and holds %d" % (name, size, len(body)))
            print("file %r offset=%d size=%d crc=%08x" % (name.decode("latin-1"), entry_at, size, zlib.crc32(body)))
            count += 1
        print("files %d" % count)
        self.section("files", start)

    def trailer(self):
        start = self.at
        if self.at == len(self.data):
            print("trailer none")
            return
        tag = self.i32("trailer tag")
        if tag == 1992:
            count = self.i32("colour count")
            colours = [self.u32("average colour") for _ in range(448)]
            runs = []
            n = 0
            while n < 448:
                m = n
                while m + 1 < 448 and colours[m + 1] == colours[n]:
                    m += 1
                runs.append("%d-%d:%08x" % (n, m, colours[n]))
                n = m + 1
            print("trailer colours count=%d %s" % (count, " ".join(runs)))
        else:
            print("trailer first tag %d" % tag)
        second = self.i32("second trailer tag")
        if second == 1997:
            print("trailer point cloud size %d" % self.i32("point cloud size"))
        elif second != 1994:
            raise Malformed("the second trailer tag is %d, not 1997 or 1994" % second)
        points = 0
        while True:
            wo = self.i32("point object")
            if wo == -1:
                break
            if wo < 0 or wo >= len(self.world_vertices):
                raise Malformed("the point-object list names world object %d of %d" % (wo, len(self.world_vertices)))
            self.take(28 * self.world_vertices[wo][0], "point object vertices")
            points += 1
        print("trailer point objects %d" % points)
        self.section("trailer", start)

    def walk(self):
        h = self.h
        if h["textBlockPresent"]:
            start = self.at
            text = self.text(4096, "text block")
            print("text %r" % text.decode("latin-1"))
            self.section("text", start)
        if h["previewPresent"]:
            start = self.at
            n = self.i32("preview size")
            preview = self.take(max(n, 0), "preview")
            print("preview size=%d crc=%08x" % (len(preview), zlib.crc32(preview)))
            self.section("preview", start)
        self.scripts()
        smoothing = {0: 0, 1: 2048, 2: 8192}.get(h["smoothingFormat"], 0)
        if smoothing:
            self.fixed("render-bytes", smoothing)
        self.links()
        self.keyframes()
        version = h["cameraBlockVersion"]
        if version:
            self.fixed("object-settings", 64 if version < 2 else 84 if version == 2 else 92)
        version = h["colourBlockVersion"]
        if version:
            self.fixed("lighting", 60 if version == 1 else 76 if version == 2 else 88)
        self.plants()
        self.precalc()
        self.lightmaps()
        self.world_vertices = []
        self.object_section("world-objects", h["worldObjectsVersion"],
                            lambda it, form, in_block: self.world_record(it, form), 3)
        if h["addedObjectsVersion"] > 0:
            self.object_section("added-objects", h["addedObjectsVersion"], self.added_record, 2)
        tags = {1: 1024, 2: 2048, 3: 8192}.get(h["addedTagsFormat"], 0)
        if tags:
            self.fixed("added-tags", tags)
        self.lights()
        self.bone_trees()
        self.node_graphs()
        self.morph_keys()
        self.second_meshes()
        self.skin_data()
        self.textures()
        self.bumps()
        if h["extraBlockPresent"]:
            self.refuse("extraBlockPresent")
        self.stored_files()
        self.trailer()


class Arguments(argparse.ArgumentParser):
    """argparse's parser with this tool's exit status (2) and message prefix on usage errors."""

    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("pkginspect: %s\n" % message)
        sys.exit(2)


def parse_arguments(argv):
    parser = Arguments(
        prog="pkginspect.py",
        description="Walks a scene package with the byte layouts of tests/assets/package_layout.py, independently "
        "of the reader and writer, and prints the header fields, each section's offset and size, the scripts, "
        "the stored files and the trailer.",
        epilog="Exit status: 0 when the walk ends exactly at the end of the file; 1 when a section is malformed, "
        "is one this inspector does not walk, or the trailer does not end at the end of the file; 2 on usage "
        "errors or a file that cannot be read.")
    parser.add_argument("--text", action="store_true", help="also print the script texts themselves")
    parser.add_argument("file", metavar="FILE", help="the package")
    return parser.parse_args(argv[1:])


def main(argv):
    args = parse_arguments(argv)
    show_text = args.text
    try:
        with open(args.file, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.stderr.write("pkginspect: cannot read %s: %s\n" % (args.file, e.strerror or e))
        return 2
    if len(data) < L.HEADER_SIZE:
        print("size %d" % len(data))
        sys.stderr.write("pkginspect: %s is shorter than the %d-byte header\n" % (args.file, L.HEADER_SIZE))
        return 1
    header = L.read_header(data)
    for offset, width, name, code in L.HEADER_FIELDS:
        value = header[name]
        if code is None:
            print("header %s %r" % (name, value.rstrip(b"\0").decode("latin-1")))
        else:
            print("header %s %d" % (name, value))
    print("section header offset=0 size=%d" % L.HEADER_SIZE)
    walker = Walker(data, header, show_text)
    try:
        walker.walk()
    except Malformed as e:
        print("end offset=%d size=%d" % (walker.at, len(data)))
        sys.stderr.write("pkginspect: %s\n" % e)
        return 1
    print("end offset=%d size=%d" % (walker.at, len(data)))
    if walker.at != len(data):
        sys.stderr.write("pkginspect: the trailer ends at offset %d, the file at %d\n" % (walker.at, len(data)))
        return 1
    return 0


def run(argv):
    """main, ending quietly when the reader of the standard output goes away (pkginspect.py FILE | head)."""
    try:
        status = main(argv)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # Nothing more can be written; stdout is pointed at the null device so that
        # the interpreter's own flush at exit does not fail on the closed pipe again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


if __name__ == "__main__":
    sys.exit(run(sys.argv))
