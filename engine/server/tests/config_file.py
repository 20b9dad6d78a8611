#!/usr/bin/env python3
"""An independent reader and writer of the server's configuration file, made
from the file's layout alone (struct, zlib and Blowfish), to check the C++ codec
in both directions.

    config_file.py read FILE PASSWORD          prints the configuration as JSON
    config_file.py check FILE PASSWORD JSONFILE  exits 1 unless FILE holds JSONFILE's configuration
    config_file.py write FILE PASSWORD VERSION JSONFILE
                                               writes JSONFILE's configuration as
                                               a file of that version
"""
import hashlib
import json
import struct
import sys
import zlib

SEED, ADDEND = 0xA7, 0x3D  # the oldest generation's text scrambler


def scramble(data):
    out = bytearray(data)
    key = SEED
    for i in range(len(out)):
        out[i] ^= (key ^ ((ADDEND + i) & 0xFF)) & 0xFF
        key = (key - 1) & 0xFF
    return bytes(out)


def cipher(data, password, encrypt):
    whole = len(data) // 8 * 8
    if whole == 0:
        return data
    key = hashlib.md5(password.encode('cp1252')).digest()
    try:
        from Cryptodome.Cipher import Blowfish
        bf = Blowfish.new(key, Blowfish.MODE_CBC, iv=bytes(8))
        head = bf.encrypt(data[:whole]) if encrypt else bf.decrypt(data[:whole])
    except ImportError:
        # the other common cipher package: Blowfish-CBC with a zero IV as well
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
        c = Cipher(Blowfish(key), modes.CBC(bytes(8)))
        op = c.encryptor() if encrypt else c.decryptor()
        head = op.update(data[:whole]) + op.finalize()
    return head + data[whole:]


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError('cut short')
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self): return self.take(1)[0]
    def u16(self): return struct.unpack('<H', self.take(2))[0]
    def i32(self): return struct.unpack('<i', self.take(4))[0]
    def u32(self): return struct.unpack('<I', self.take(4))[0]
    def f64(self): return struct.unpack('<d', self.take(8))[0]
    def text(self): return self.take(self.i32()).decode('cp1252')
    def short(self): return scramble(self.take(self.u8())).decode('cp1252')
    def count(self): return max(self.i32(), 0)


class Writer:
    def __init__(self):
        self.parts = []

    def raw(self, b): self.parts.append(b)
    def u8(self, v): self.raw(struct.pack('<B', v))
    def u16(self, v): self.raw(struct.pack('<H', v))
    def i32(self, v): self.raw(struct.pack('<i', v))
    def u32(self, v): self.raw(struct.pack('<I', v))
    def f64(self, v): self.raw(struct.pack('<d', v))

    def text(self, s):
        b = s.encode('cp1252')
        self.i32(len(b))
        self.raw(b)

    def short(self, s):
        b = s.encode('cp1252')
        self.u8(len(b))
        self.raw(scramble(b))

    def bytes(self): return b''.join(self.parts)


SERVER = ['MaxConnections', 'Timeout', 'DeadSessionInterval', 'DeadSessionExpires', 'MaxDeadSessions']


def read_body(r, version):
    c = {'Authorized': [r.text() for _ in range(r.count())],
         'Blocked': [r.text() for _ in range(r.count())],
         'DenyLogins': r.u8() != 0}
    for name in SERVER:
        c[name] = r.u16()
    c['TemporaryDirectory'] = r.text()
    c['Users'] = []
    for _ in range(r.count()):
        u = {'Name': r.text(), 'FullName': r.text(), 'Password': r.text(), 'Description': r.text(),
             'Administrator': r.u8() != 0}
        u['MaxConnections'] = r.u16() if version >= 40900 else 100
        c['Users'].append(u)
    c['Databases'] = []
    for _ in range(r.count()):
        d = {'Name': r.text()}
        d['Description'] = r.text() if version >= 42200 else ''
        d['Path'] = r.text()
        d['Users'] = [[r.text(), r.u32()] for _ in range(r.count())]
        c['Databases'].append(d)
    c['Procedures'] = []
    if version > 40400:
        for _ in range(r.count()):
            p = {'Name': r.text()}
            p['Description'] = r.text() if version >= 42300 else ''
            p['Users'] = [[r.text(), r.u32()] for _ in range(r.count())]
            c['Procedures'].append(p)
    c['Events'] = []
    for _ in range(r.count()):
        e = {'Name': r.text(), 'Description': r.text(), 'RunType': r.u8(),
             'StartDate': r.f64(), 'EndDate': r.f64(), 'StartTime': r.f64(), 'EndTime': r.f64()}
        e['Interval'] = r.u16()
        r.take(2)
        e['Days'] = [b != 0 for b in r.take(7)]
        e['DayOfMonth'] = r.u8()
        e['DayOfWeek'] = r.u8()
        e['Months'] = [b != 0 for b in r.take(12)]
        e['LastRun'] = r.f64()
        c['Events'].append(e)
    if r.pos != len(r.data):
        raise ValueError('bytes after the body')
    return c


def write_body(c, version):
    w = Writer()
    for key in ('Authorized', 'Blocked'):
        w.i32(len(c[key]))
        for s in c[key]:
            w.text(s)
    w.u8(1 if c['DenyLogins'] else 0)
    for name in SERVER:
        w.u16(c[name])
    w.text(c['TemporaryDirectory'])
    w.i32(len(c['Users']))
    for u in c['Users']:
        for key in ('Name', 'FullName', 'Password', 'Description'):
            w.text(u[key])
        w.u8(1 if u['Administrator'] else 0)
        if version >= 40900:
            w.u16(u['MaxConnections'])
    w.i32(len(c['Databases']))
    for d in c['Databases']:
        w.text(d['Name'])
        if version >= 42200:
            w.text(d['Description'])
        w.text(d['Path'])
        w.i32(len(d['Users']))
        for name, rights in d['Users']:
            w.text(name)
            w.u32(rights)
    if version > 40400:
        w.i32(len(c['Procedures']))
        for p in c['Procedures']:
            w.text(p['Name'])
            if version >= 42300:
                w.text(p['Description'])
            w.i32(len(p['Users']))
            for name, rights in p['Users']:
                w.text(name)
                w.u32(rights)
    w.i32(len(c['Events']))
    for e in c['Events']:
        w.text(e['Name'])
        w.text(e['Description'])
        w.u8(e['RunType'])
        for key in ('StartDate', 'EndDate', 'StartTime', 'EndTime'):
            w.f64(e[key])
        w.u16(e['Interval'])
        w.u8(1 if e['Days'][0] else 0)
        w.u8(1 if e['Days'][1] else 0)
        for day in e['Days']:
            w.u8(1 if day else 0)
        w.u8(e['DayOfMonth'])
        w.u8(e['DayOfWeek'])
        for month in e['Months']:
            w.u8(1 if month else 0)
        w.f64(e['LastRun'])
    return w.bytes()


def read_oldest(r):
    c = {'Authorized': [r.short() for _ in range(r.count())],
         'Blocked': [r.short() for _ in range(r.count())],
         'DenyLogins': r.u8() != 0}
    for name in SERVER:
        c[name] = r.u16()
    c['TemporaryDirectory'] = r.short()
    c['Users'] = [{'Name': r.short(), 'FullName': r.short(), 'Password': r.short(), 'Description': r.short(),
                   'Administrator': r.u8() != 0, 'MaxConnections': 100} for _ in range(r.count())]
    c['Databases'] = []
    for _ in range(r.count()):
        d = {'Name': r.short(), 'Description': '', 'Path': r.short()}
        d['Users'] = [[r.short(), r.u8()] for _ in range(r.count())]
        c['Databases'].append(d)
    c['Procedures'], c['Events'] = [], []
    return c


def write_oldest(c):
    w = Writer()
    for key in ('Authorized', 'Blocked'):
        w.i32(len(c[key]))
        for s in c[key]:
            w.short(s)
    w.u8(1 if c['DenyLogins'] else 0)
    for name in SERVER:
        w.u16(c[name])
    w.short(c['TemporaryDirectory'])
    w.i32(len(c['Users']))
    for u in c['Users']:
        for key in ('Name', 'FullName', 'Password', 'Description'):
            w.short(u[key])
        w.u8(1 if u['Administrator'] else 0)
    w.i32(len(c['Databases']))
    for d in c['Databases']:
        w.short(d['Name'])
        w.short(d['Path'])
        w.i32(len(d['Users']))
        for name, rights in d['Users']:
            w.short(name)
            w.u8(rights & 0xFF)
    return w.bytes()


def read_file(path, password):
    data = open(path, 'rb').read()
    version = struct.unpack('<q', data[:8])[0]
    if version < 40000:
        c = read_oldest(Reader(data[8:]))
    else:
        c = read_body(Reader(zlib.decompress(cipher(data[8:], password, False))), min(version, 43700))
    c['Version'] = version
    return c


def write_file(path, password, version, c):
    if version < 40000:
        body = write_oldest(c)
    else:
        body = cipher(zlib.compress(write_body(c, version), 9), password, True)
    with open(path, 'wb') as f:
        f.write(struct.pack('<q', version) + body)


def main():
    if sys.argv[1] == 'read':
        print(json.dumps(read_file(sys.argv[2], sys.argv[3]), sort_keys=True))
    elif sys.argv[1] == 'check':
        got = read_file(sys.argv[2], sys.argv[3])
        del got['Version']
        want = json.load(open(sys.argv[4]))
        if got != want:
            print('read:    ' + json.dumps(got, sort_keys=True))
            print('expected: ' + json.dumps(want, sort_keys=True))
            sys.exit(1)
    elif sys.argv[1] == 'write':
        write_file(sys.argv[2], sys.argv[3], int(sys.argv[4]), json.load(open(sys.argv[5])))
    else:
        sys.exit('usage: read FILE PASSWORD | write FILE PASSWORD VERSION JSONFILE')


if __name__ == '__main__':
    main()
