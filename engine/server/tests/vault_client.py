#!/usr/bin/env python3
"""An independent client of the database server's main port, written from the
protocol's description alone (socket, struct, zlib and Blowfish), for the
server's tests.

    vault_client.py PORT SIGNATURE KEY USER PASSWORD SCENARIO

SIGNATURE is the engine's signature text (its MD5 digest starts every frame),
KEY the connection encryption password. Each scenario prints "name=value"
lines; the tests compare them with the project's own client.
"""
import hashlib
import os
import socket
import struct
import sys
import zlib

HEADER = 27


class Closed(Exception):
    pass


def blowfish(key):
    digest = hashlib.md5(key.encode('cp1252')).digest()
    try:
        from Cryptodome.Cipher import Blowfish
        return lambda: Blowfish.new(digest, Blowfish.MODE_CBC, iv=bytes(8))
    except ImportError:
        pass
    # the other common cipher package: Blowfish-CBC with a zero IV as well
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    from cryptography.hazmat.primitives.ciphers import Cipher, modes

    class Whole:
        def __init__(self):
            self.cipher = Cipher(Blowfish(digest), modes.CBC(bytes(8)))

        def encrypt(self, data):
            e = self.cipher.encryptor()
            return e.update(data) + e.finalize()

        def decrypt(self, data):
            d = self.cipher.decryptor()
            return d.update(data) + d.finalize()
    return Whole


def cipher_whole_blocks(make, data, encrypt):
    """Enciphers or deciphers the whole 8-byte blocks; a shorter tail stays plain."""
    n = len(data) // 8 * 8
    if n == 0:
        return data
    c = make()
    head = c.encrypt(data[:n]) if encrypt else c.decrypt(data[:n])
    return head + data[n:]


class Items:
    def __init__(self):
        self.parts = []

    def raw(self, b):
        self.parts.append(struct.pack('<I', len(b)) + b)
        return self

    def u8(self, v): return self.raw(struct.pack('<B', v))
    def u16(self, v): return self.raw(struct.pack('<H', v))
    def u32(self, v): return self.raw(struct.pack('<I', v))
    def i64(self, v): return self.raw(struct.pack('<q', v))
    def text(self, s): return self.raw(s.encode('cp1252'))
    def bytes(self): return b''.join(self.parts)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def item(self):
        if len(self.data) - self.pos < 4:
            raise ValueError('item length past the end')
        n = struct.unpack_from('<I', self.data, self.pos)[0]
        if n > len(self.data) - self.pos - 4:
            raise ValueError('item past the end')
        b = self.data[self.pos + 4:self.pos + 4 + n]
        self.pos += 4 + n
        return b

    def u32(self): return struct.unpack('<I', self.item())[0]
    def i32(self): return struct.unpack('<i', self.item())[0]
    def i64(self): return struct.unpack('<q', self.item())[0]
    def f64(self): return struct.unpack('<d', self.item())[0]
    def text(self): return self.item().decode('cp1252')


class Connection:
    def __init__(self, port, signature, key, encrypted=False, level=0):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=15)
        self.digest = hashlib.md5(signature.encode('cp1252')).digest()
        self.make = blowfish(key)
        self.encrypted = encrypted
        self.level = level
        self.first = True
        self.id = 0

    def close(self):
        self.sock.close()

    def frame(self, code, items):
        level = self.level
        if self.level and len(items) <= 16:
            level = 0
        elif self.level and len(items) <= 1024:
            level = 1
        body = zlib.compress(items, level) if level else items
        byte = level if level == self.level else level + 10 * self.level
        total = (HEADER + len(body) + 7) // 8 * 8
        frame = self.digest + struct.pack('<iBHi', total, byte, code, len(body)) + body
        frame += bytes(total - len(frame))
        if self.encrypted and not self.first:
            frame = frame[:20] + cipher_whole_blocks(self.make, frame[20:], True)
        return frame

    def send_bytes(self, b):
        self.sock.sendall(b)

    def send(self, code, items=b''):
        self.send_bytes(self.frame(code, items))

    def read_exactly(self, n):
        out = b''
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise Closed()
            out += chunk
        return out

    def receive(self):
        head = self.read_exactly(20)
        if head[:16] != self.digest:
            raise ValueError('wrong signature')
        total = struct.unpack('<i', head[16:20])[0]
        if total < HEADER or total % 8 or total > 1 << 28:
            raise ValueError('bad reply size')
        frame = head + self.read_exactly(total - 20)
        if self.encrypted and not self.first:
            frame = frame[:20] + cipher_whole_blocks(self.make, frame[20:], False)
        byte, code, size = struct.unpack_from('<BHi', frame, 20)
        body = frame[HEADER:HEADER + size]
        level = byte if byte < 10 else byte % 10
        items = zlib.decompress(body) if level else body
        self.first = False
        return code, Reader(items), byte

    def request(self, code, items=b''):
        self.send(code, items)
        return self.receive()

    def hello(self, version=43700, process='py-client', thread=4242):
        code, r, _ = self.request(0, Items().i64(version).u8(1 if self.encrypted else 0)
                                  .text(process).u32(thread).bytes())
        if code == 0:
            self.id = r.u32()
            self.server_version = r.i64()
            self.build = r.u32() if version >= 42300 else 0
            r.text()
        return code

    def reconnect(self, wanted, process='py-client', thread=4242):
        code, _, _ = self.request(10, Items().i64(43700).u32(wanted).u8(1 if self.encrypted else 0)
                                  .text(process).u32(thread).bytes())
        return code

    def login(self, user, password):
        u, p = user.encode('cp1252'), password.encode('cp1252')
        block = bytes([len(u)]) + u + bytes([len(p)]) + p
        block += bytes((-len(block)) % 8)
        block = cipher_whole_blocks(self.make, block, True)
        code, _, _ = self.request(20, Items().u32(len(block)).raw(block).bytes())
        return code


def answers(c, user, prefix, out):
    code, r, byte = c.request(1090)
    out[prefix + 'name'] = r.text() if code == 0 else 'error %d' % code
    out[prefix + 'name_compression'] = str(byte)
    code, r, _ = c.request(1100)
    out[prefix + 'description'] = r.text() if code == 0 else 'error %d' % code
    code, r, _ = c.request(900)
    out[prefix + 'databases'] = ','.join(r.text() for _ in range(r.i32())) if code == 0 else 'error %d' % code
    code, r, _ = c.request(990, Items().text('Main').text(user).bytes())
    out[prefix + 'rights'] = str(r.u32()) if code == 0 else 'error %d' % code
    code, r, _ = c.request(990, Items().text('Nowhere').text(user).bytes())
    out[prefix + 'rights_unknown'] = 'error %d' % code
    code, r, _ = c.request(1250)
    out[prefix + 'utc'] = '%.3f' % r.f64() if code == 0 else 'error %d' % code
    code, _, _ = c.request(40, Items().u8(0).u8(0).u8(15).u16(100).u8(0).u16(10).bytes())
    out[prefix + 'settings'] = str(code)
    code, _, _ = c.request(60, Items().text('Main').u8(0).bytes())
    out[prefix + 'open_database'] = str(code)


def scenario_session(port, signature, key, user, password):
    out = {}
    for prefix, encrypted, level in (('plain.', False, 0), ('sealed.', True, 6)):
        c = Connection(port, signature, key, encrypted, level)
        out[prefix + 'connect'] = str(c.hello())
        out[prefix + 'build'] = str(c.build)
        out[prefix + 'bad_login'] = str(c.login(user, password + 'x'))
        out[prefix + 'login'] = str(c.login(user, password))
        answers(c, user, prefix, out)
        c.send(1)  # a ping: no reply
        c.send(30)  # logout: no reply, the server closes
        try:
            c.receive()
            out[prefix + 'logout'] = 'answered'
        except (Closed, ConnectionResetError):
            out[prefix + 'logout'] = 'closed'
        c.close()
    return out


def scenario_reconnect(port, signature, key, user, password):
    out = {}
    c = Connection(port, signature, key)
    c.hello(process='py-reconnect', thread=77)
    c.login(user, password)
    wanted = c.id
    c.close()  # dropped without a logout
    stranger = Connection(port, signature, key)
    out['other_process'] = str(stranger.reconnect(wanted, process='py-stranger', thread=77))
    stranger.close()
    again = Connection(port, signature, key)
    out['same_client'] = str(again.reconnect(wanted, process='py-reconnect', thread=77))
    code, r, _ = again.request(1090)
    out['after_reconnect'] = r.text() if code == 0 else 'error %d' % code
    again.send(30)
    again.close()
    return out


def hostile_frames(digest):
    def head(total, byte=0, code=0, size=0):
        return digest + struct.pack('<iBHi', total, byte, code, size)
    good_items = Items().i64(43700).u8(0).text('py-h').u32(1).bytes()
    good = head(((HEADER + len(good_items) + 7) // 8) * 8, 0, 0, len(good_items)) + good_items
    good += bytes((-len(good)) % 8)
    bad_zlib = b'\x01\x02\x03\x04\x05\x06\x07\x08'
    bomb = zlib.compress(bytes(64 << 20), 9)
    return {
        'cut': good[:len(good) // 2],
        'oversized': head(0x7FFFFFF8),
        'negative_size': head(-64),
        'small_size': head(16),
        'odd_size': head(41) + bytes(21),
        'wrong_signature': bytes(16) + good[16:],
        'params_outside': head(32, 0, 0, 4096) + bytes(5),
        'bad_zlib': head(40, 6, 0, 8) + bad_zlib + bytes(5),
        'item_past_end': head(40, 0, 0, 13) + struct.pack('<I', 999) + bytes(9) + bytes(0),
        'garbage': os.urandom(512),
        'zip_bomb': head(((HEADER + len(bomb) + 7) // 8) * 8, 9, 0, len(bomb)) + bomb,
    }


def scenario_hostile(port, signature, key, user, password):
    out = {}
    digest = hashlib.md5(signature.encode('cp1252')).digest()
    frames = hostile_frames(digest)
    for name, payload in frames.items():
        s = socket.create_connection(('127.0.0.1', port), timeout=15)
        payload += bytes((-len(payload)) % 8) if name == 'zip_bomb' else b''
        try:
            s.sendall(payload)
            if name == 'cut':
                s.shutdown(socket.SHUT_WR)
            s.settimeout(15)
            data = s.recv(4096)
            if not data:
                out['hostile.' + name] = 'closed'
            else:
                code = struct.unpack_from('<H', data, 21)[0] if len(data) >= 23 else -1
                out['hostile.' + name] = 'reply %d' % code
                rest = s.recv(4096)
                while rest:
                    rest = s.recv(4096)
        except (ConnectionResetError, BrokenPipeError):
            out['hostile.' + name] = 'closed'
        except socket.timeout:
            out['hostile.' + name] = 'timeout'
        s.close()
        # the server still serves others
        c = Connection(port, signature, key)
        ok = c.hello() == 0 and c.login(user, password) == 0
        code, r, _ = c.request(1090)
        out['after.' + name] = 'served' if ok and code == 0 and r.text() else 'not served'
        c.send(30)
        c.close()
    return out


def main():
    port, signature, key, user, password, scenario = sys.argv[1:7]
    run = {'session': scenario_session, 'reconnect': scenario_reconnect, 'hostile': scenario_hostile}[scenario]
    for k, v in sorted(run(int(port), signature, key, user, password).items()):
        print('%s=%s' % (k, v))


if __name__ == '__main__':
    main()
