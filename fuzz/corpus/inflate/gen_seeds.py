#!/usr/bin/env python3
# Regenerates the small seed inputs of the inflate and block_reader fuzzers.
# Inflate seeds: 2 bytes raw size / 4, 1 byte filter, then a raw deflate stream.
# Block reader seeds: 1 byte getter-script length, the script, then framed blocks.
import os, struct, zlib

here = os.path.dirname(os.path.abspath(__file__))
reader_dir = os.path.join(here, '..', 'block_reader')
text = b''.join(b'the engine draws the scene %d\n' % i for i in range(60))

def raw_deflate(data, level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()

def inflate_seed(name, data, stream, filt=0):
    n = (len(data) - 1) // 4 if data else 0
    with open(os.path.join(here, name), 'wb') as f:
        f.write(struct.pack('<HB', n, filt) + stream)

inflate_seed('stored', text[:401], raw_deflate(text[:401], 0, zlib.Z_DEFAULT_STRATEGY))
inflate_seed('fixed', text[:801], raw_deflate(text[:801], 9, zlib.Z_FIXED))
inflate_seed('dynamic', text, raw_deflate(text, 9, zlib.Z_DEFAULT_STRATEGY), 2)
inflate_seed('rle', bytes(1200) + text[:201], raw_deflate(bytes(1200) + text[:201], 6, zlib.Z_RLE), 3)

def framed(data, level):
    z = zlib.compress(data, level)
    return struct.pack('<II', len(z) - 2, len(data)) + z[2:]

os.makedirs(reader_dir, exist_ok=True)
script = bytes(range(13)) * 2
payload = struct.pack('<ihHi', 7, -2, 513, 3) + b'name\x00' + struct.pack('<fff', 1.0, 2.0, 3.0)
with open(os.path.join(reader_dir, 'two_blocks'), 'wb') as f:
    f.write(bytes([len(script)]) + script + framed(payload, 6) + framed(text[:300], 1))
with open(os.path.join(reader_dir, 'raw_block'), 'wb') as f:
    f.write(bytes([4]) + b'\x03\x09\x00\x07' + struct.pack('<II', 12, 12) + payload[:12])
with open(os.path.join(reader_dir, 'empty_block'), 'wb') as f:
    f.write(bytes([2]) + b'\x0b\x00' + struct.pack('<II', 0, 16))
