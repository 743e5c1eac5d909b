#!/usr/bin/env python3
"""Writes the small BMP files the codec tests read: a few valid files with rarer headers and a
set of damaged ones. Run it in this folder to make them again."""
import struct


def file_header(size, offset):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def info_header(width, height, bits, compression=0, image_size=0, colors=0, size=40):
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size, 3780, 3780, colors, 0)
    return header + bytes(size - 40)


def bmp(header, palette=b"", pixels=b"", offset=None, size=None):
    start = 14 + len(header) + len(palette)
    offset = start if offset is None else offset
    body = header + palette + pixels
    return file_header(14 + len(body) if size is None else size, offset) + body


def write(name, data):
    with open(name, "wb") as out:
        out.write(data)


# Valid: OS/2 core header, 8 bits with a 3-byte palette, 2 x 2, bottom-up.
core = struct.pack("<IHHHH", 12, 2, 2, 1, 8)
palette = bytes([0, 0, 255, 0, 255, 0, 255, 0, 0]) + bytes(3 * 253)
write("core-8bit.bmp", bmp(core, palette, bytes([0, 1, 0, 0, 2, 0, 0, 0])))  # bottom row: red, green; top: blue, red

# Valid: V5 header, 16 bits 5-6-5 in bit fields, 3 x 2, top-down.
v5 = bytearray(info_header(3, -2, 16, compression=3, size=124))
v5[40:52] = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
rows = struct.pack("<HHH", 0xF800, 0x07E0, 0x001F) + b"\0\0" + struct.pack("<HHH", 0xFFFF, 0x0000, 0x8410) + b"\0\0"
write("v5-565-topdown.bmp", bmp(bytes(v5), pixels=rows))

# Valid: 32 bits in bit fields of 30, 1 and 1 bits (red, green, blue), 4 x 1:
# full red, red at half its range, green, blue.
wide = info_header(4, 1, 32, compression=3) + struct.pack("<III", 0x3FFFFFFF, 0x40000000, 0x80000000)
write("wide-bitfields.bmp", bmp(wide, pixels=struct.pack("<IIII", 0x3FFFFFFF, 0x20000000, 0x40000000, 0x80000000)))

# Valid, laid out as the program writes its own BMP files: 24 bits, 32 x 32, bottom-up, in four
# quadrants of whole JPEG blocks. (R, G, B): top left (200, 100, 50), top right (20, 40, 220),
# bottom left (40, 160, 80), bottom right (230, 230, 230).
def bgr(red, green, blue):
    return bytes([blue, green, red])


top = (bgr(200, 100, 50) * 16 + bgr(20, 40, 220) * 16) * 16
bottom = (bgr(40, 160, 80) * 16 + bgr(230, 230, 230) * 16) * 16
write("four-colours-32x32.bmp", bmp(info_header(32, 32, 24, image_size=96 * 32), pixels=bottom + top))

# Damaged or unsupported.
write("rle8.bmp", bmp(info_header(4, 4, 8, compression=1, colors=2), bytes(8), bytes([0, 0])))
write("truncated.bmp", bmp(info_header(4, 4, 24), pixels=bytes(20)))
write("huge.bmp", bmp(info_header(100000, 100000, 24), pixels=bytes(16)))
write("negative-width.bmp", bmp(info_header(-5, 4, 24), pixels=bytes(64)))
write("zero-height.bmp", bmp(info_header(4, 0, 24), pixels=bytes(64)))
write("palette-past-end.bmp", bmp(info_header(2, 2, 8, colors=256), bytes(40)))
write("offset-outside.bmp", bmp(info_header(1, 1, 24), pixels=bytes(4), offset=1000000))
write("overflow.bmp", bmp(info_header(16384, 16384, 32), pixels=bytes(8)))
write("bad-bitfields.bmp", bmp(info_header(2, 2, 16, compression=3) + struct.pack("<III", 0x0F0F, 0x00F0, 0x3000), pixels=bytes(8)))
write("header-cut.bmp", bmp(info_header(2, 2, 24))[:30])
write("not-a-bmp.bmp", b"PK\x03\x04 this is a zip file, not a picture")
