#!/usr/bin/env python3
"""Independent reader of the engine's table files, written from their layout
tables with Python's struct module (nothing here comes from the C++ code).

    decode_table.py BASE      reads BASE.dat, BASE.idx and (if present) BASE.blb
                              and prints one line per finding, as key=value pairs.
"""
import os
import struct
import sys


def sstr(buf, off, room):
    n = min(buf[off], room)
    return buf[off + 1:off + 1 + n].decode('latin-1')


def data_file(path):
    raw = open(path, 'rb').read()
    h = raw[:512]
    (stamp,) = struct.unpack_from('<i', h, 0)
    version = h[8]
    nfree, nend, lastid, lastinc, count = struct.unpack_from('<iiiii', h, 25)
    reclen, fcount, bcount = struct.unpack_from('<HHH', h, 45)
    bsize, lastsig, pagesize = struct.unpack_from('<iii', h, 51)
    print(f'data stamp={stamp} version={version} signature={h[9:25].hex()} nextfree={nfree} nextend={nend} '
          f'lastid={lastid} records={count} reclen={reclen} fields={fcount} blobfields={bcount} '
          f'blocksize={bsize} pagesize={pagesize} encrypted={h[172]} locale={struct.unpack_from("<i", h, 189)[0]} '
          f'description={sstr(h, 71, 100)!r} size={len(raw)}')
    fields = []
    for i in range(fcount):
        f = raw[512 + 768 * i:512 + 768 * (i + 1)]
        num, = struct.unpack_from('<H', f, 0)
        dtype, sub = f[164], f[165]
        length, = struct.unpack_from('<H', f, 166)
        size, = struct.unpack_from('<H', f, 169)
        offset, = struct.unpack_from('<H', f, 172)
        zero_tail = all(b == 0 for b in f[480:485]) and all(b == 0 for b in f[486:768])
        fields.append((num, sstr(f, 2, 60), dtype, size, offset))
        print(f'field num={num} name={sstr(f, 2, 60)} type={dtype} sub={sub} length={length} size={size} '
              f'offset={offset} required={f[174]} default={sstr(f, 378, 100)!r} zerotail={zero_tail}')
    base = 512 + 768 * fcount
    for n in range(1, nend):
        r = raw[base + (n - 1) * reclen:base + n * reclen]
        status = r[0]
        rid, = struct.unpack_from('<i', r, 5)
        values = []
        for num, name, dtype, size, offset in fields:
            has = r[offset]
            v = r[offset + 1:offset + 1 + size]
            if not has:
                values.append(f'{name}=NULL')
            elif dtype == 1:
                text = v.split(b'\x00')[0].decode('latin-1')
                values.append(f'{name}={text!r}')
            elif dtype in (2, 6, 10):
                values.append(f'{name}={struct.unpack("<i", v)[0]}')
            elif dtype == 3:
                first, sig = struct.unpack('<ii', v)
                values.append(f'{name}=blob:{first}:{sig}')
            elif dtype == 7:
                values.append(f'{name}={struct.unpack("<d", v)[0]!r}')
            else:
                values.append(f'{name}={v.hex()}')
        print(f'record n={n} status={status} id={rid} ' + ' '.join(values))
    return pagesize, bsize


def index_file(path, pagesize):
    raw = open(path, 'rb').read()
    h = raw[:512]
    nfree, nend = struct.unpack_from('<ii', h, 25)
    count = h[33]
    roots = struct.unpack_from('<32i', h, 34)
    print(f'index version={h[8]} signature={h[9:25].hex()} nextfree={nfree} nextend={nend} indexes={count} '
          f'size={len(raw)}')
    for slot in list(range(count + 1)) + [31]:
        d = raw[512 + 768 * slot:512 + 768 * (slot + 1)]
        keysize, = struct.unpack_from('<H', d, 61)
        nfields = d[130]
        keyfields = struct.unpack_from('<%dH' % max(nfields, 0), d, 259) if nfields else ()
        print(f'indexdef slot={slot} name={sstr(d, 0, 60)!r} keysize={keysize} unique={d[128]} '
              f'compression={d[129]} fields={list(keyfields)} root={roots[slot]}')
    for n in range(1, nend):
        p = raw[25088 + (n - 1) * pagesize:25088 + n * pagesize]
        if len(p) < 13:
            break
        ptype = p[0]
        nkeys, left, right, csize = struct.unpack_from('<HiiH', p, 1)
        print(f'page n={n} type={ptype} keys={nkeys} left={left} right={right} compressed={csize}')


def blob_file(path, bsize):
    raw = open(path, 'rb').read()
    h = raw[:512]
    nfree, nend = struct.unpack_from('<ii', h, 25)
    print(f'blob version={h[8]} nextfree={nfree} nextend={nend} size={len(raw)}')
    for n in range(1, nend):
        b = raw[512 + (n - 1) * bsize:512 + n * bsize]
        prev, nxt, length, sig, total = struct.unpack_from('<iiHii', b, 0)
        data = b[18:18 + length]
        print(f'block n={n} prev={prev} next={nxt} length={length} signature={sig} total={total} '
              f'data={data[:16].hex()}')


def main():
    base = sys.argv[1]
    pagesize, bsize = data_file(base + '.dat')
    if os.path.exists(base + '.idx'):
        index_file(base + '.idx', pagesize)
    if os.path.exists(base + '.blb'):
        blob_file(base + '.blb', bsize)


if __name__ == '__main__':
    main()
