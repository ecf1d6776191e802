#!/usr/bin/env python3
# Converts the screen image that Xvfb keeps in its -fbdir folder (an XWD file, 32 bits a pixel)
# into a PNG, optionally cut to a rectangle: how the host scripts take screenshots without
# extra packages.
# Usage: xwd2png.py Xvfb_screen0 OUT.png [x,y,width,height]
import struct, sys, zlib
def xwd_to_png(src, dst, crop=None):
    data = open(src, 'rb').read()
    h = struct.unpack('>25I', data[:100])
    header_size, version, fmt, depth, width, height, xoff, byte_order, unit, bit_order, pad, bpp, bpl, vclass, rmask, gmask, bmask, bprgb, ncolors = h[:19]
    ncmap = h[19]
    off = header_size + ncmap * 12
    rows = []
    x0, y0, w, hh = crop or (0, 0, width, height)
    for y in range(y0, y0 + hh):
        line = data[off + y * bpl: off + (y + 1) * bpl]
        out = bytearray(b'\x00')
        for x in range(x0, x0 + w):
            px = line[x * 4: x * 4 + 4]
            v = int.from_bytes(px, 'little' if byte_order == 0 else 'big')
            out += bytes(((v & rmask) >> 16, (v & gmask) >> 8, v & bmask))
        rows.append(bytes(out))
    raw = b''.join(rows)
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, hh, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')
    open(dst, 'wb').write(png)
if __name__ == '__main__':
    crop = tuple(map(int, sys.argv[3].split(','))) if len(sys.argv) > 3 else None
    xwd_to_png(sys.argv[1], sys.argv[2], crop)
