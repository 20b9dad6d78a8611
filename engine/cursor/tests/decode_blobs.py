#!/usr/bin/env python3
"""Independent reader of the BLOB values of a table, written from the layout
tables of the data and BLOB files with Python's struct and zlib modules
(nothing here comes from the C++ code).

    decode_blobs.py BASE      reads BASE.dat and BASE.blb and prints, for every
                              BLOB field of every active record, one line:
                              blob record=N field=F size=S md5=HEX
                              or blob record=N field=F error=WHAT
"""
import hashlib
import struct
import sys
import zlib


def main():
    base = sys.argv[1]
    raw = open(base + '.dat', 'rb').read()
    nend, = struct.unpack_from('<i', raw, 29)
    reclen, fcount = struct.unpack_from('<HH', raw, 45)
    bsize, = struct.unpack_from('<i', raw, 51)
    fields = []
    for i in range(fcount):
        f = raw[512 + 768 * i:512 + 768 * (i + 1)]
        num, = struct.unpack_from('<H', f, 0)
        offset, = struct.unpack_from('<H', f, 172)
        if f[164] == 3:
            fields.append((num, offset, f[479]))
    blob = open(base + '.blb', 'rb').read()
    blocks = (len(blob) - 512) // bsize
    room = bsize - 18
    start = 512 + 768 * fcount
    for n in range(1, nend):
        r = raw[start + (n - 1) * reclen:start + n * reclen]
        if r[0] != 0:
            continue
        for num, offset, compression in fields:
            first, sig = struct.unpack_from('<ii', r, offset + 1)
            out = f'blob record={n} field={num}'
            if first == 0:
                print(out + ' size=0 md5=' + hashlib.md5(b'').hexdigest())
                continue
            stored, block, seen, total, error = b'', first, set(), None, None
            while block != 0:
                if block < 1 or block > blocks or block in seen:
                    error = 'chain'
                    break
                seen.add(block)
                b = blob[512 + (block - 1) * bsize:512 + block * bsize]
                prev, nxt, length, bsig, btotal = struct.unpack_from('<iiHii', b, 0)
                if total is None:
                    if bsig != sig:
                        error = 'signature'
                        break
                    total = btotal
                stored += b[18:18 + min(length, room, total - len(stored))]
                if len(stored) >= total:
                    break
                block = nxt
            if error is None and len(stored) < total:
                error = 'short'
            if error:
                print(out + ' error=' + error)
                continue
            value = zlib.decompress(stored) if compression and stored else stored
            print(out + f' size={len(value)} md5={hashlib.md5(value).hexdigest()}')


if __name__ == '__main__':
    main()
