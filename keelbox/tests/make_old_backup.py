#!/usr/bin/env python3
"""Writes backups in the older releases' format, for the reader's tests.

This is an independent writer, made from the format's description alone:
little-endian signed 32-bit integers, names as raw windows-1252 bytes, no
padding.

  first volume:  TitleLength, Title, TotalSize, one further value, records
  record:        NameLength (0 ends the backup, < 0 is an empty record), Name,
                 and for a file: FileDate (DOS date-time), block stream
  block stream:  "EC2\\0", blocks (Length > 0: one zlib stream of at most 16384
                 bytes inflating to at most 16384; Length < 0: |Length| bytes
                 stored), a Length of 0
  "NEXT:DISKnnn" ends a volume; the next volume (same name, extension .nnn)
  starts with the block stream that continues the last file.

Usage: make_old_backup.py OUTDIR. Writes good backups under OUTDIR/good/,
damaged and hostile ones under OUTDIR/bad/, and for every good backup the
folder a restore must produce under OUTDIR/expect/<case>-flat/ (stored folders
dropped) and OUTDIR/expect/<case>-full/ (stored path kept, drive dropped), with
the stored last-write times.
"""
import os
import random
import struct
import sys
import time
import zlib

BLOCK = 16384


def i32(value):
    return struct.pack("<i", value)


def dos_date_time(year, month, day, hour, minute, second):
    date = ((year - 1980) << 9) | (month << 5) | day
    tod = (hour << 11) | (minute << 5) | (second // 2)
    value = (date << 16) | tod
    return value - (1 << 32) if value >= (1 << 31) else value


def header(title, total_size, extra=0):
    return i32(len(title)) + title + i32(total_size) + i32(extra)


def record_name(name):
    return i32(len(name)) + name


def file_record(name, stamp):
    return record_name(name) + i32(dos_date_time(*stamp))


def compressed(data):
    packed = zlib.compress(data, 6)
    assert len(packed) <= BLOCK
    return i32(len(packed)) + packed


def stored(data):
    return i32(-len(data)) + data


MARKER = b"EC2\0"
END = i32(0)


def stream(*blocks):
    return MARKER + b"".join(blocks) + END


def chunks(data, size=BLOCK):
    return [data[i:i + size] for i in range(0, len(data), size)]


def text_bytes(count, seed):
    rng = random.Random(seed)
    words = [b"check", b"deposit", b"payee", b"memo", b"1042.17", b"cleared", b"rent", b"\r\n"]
    out = bytearray()
    while len(out) < count:
        out += rng.choice(words) + b" "
    return bytes(out[:count])


def noise_bytes(count, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(count))


class Case:
    """A good backup: its volumes and the files it holds."""

    def __init__(self, name):
        self.name = name
        self.files = []  # (stored name, content, stamp)

    def add(self, stored_name, content, stamp):
        self.files.append((stored_name, content, stamp))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_expected(out, case):
    for stored_name, content, stamp in case.files:
        text = stored_name.decode("cp1252")
        leaf = text
        for delimiter in "\\/:":
            leaf = leaf.rsplit(delimiter, 1)[-1]
        full = os.path.join(*text[3:].replace("\\", "/").split("/"))
        seconds = time.mktime((stamp[0], stamp[1], stamp[2], stamp[3], stamp[4], stamp[5] // 2 * 2, 0, 0, -1))
        for mode, relative in (("flat", leaf), ("full", full)):
            path = os.path.join(out, "expect", f"{case.name}-{mode}", relative)
            write(path, content)
            os.utime(path, (seconds, seconds))


STAMP_A = (2004, 3, 9, 14, 22, 36)
STAMP_B = (1999, 12, 31, 23, 59, 58)
STAMP_C = (2001, 6, 15, 12, 0, 0)


def good_single(out):
    case = Case("single")
    register = text_bytes(40000, 1)             # three compressed blocks, the first two full
    index = noise_bytes(20000, 2)               # two stored blocks
    memo = text_bytes(5000, 3) + noise_bytes(3000, 4)
    small = b"caf\xe9 au lait"
    case.add(b"C:\\PW\\data\\register.dat", register, STAMP_A)
    case.add(b"C:\\PW\\data\\register.idx", index, STAMP_B)
    case.add(b"C:\\PW\\data\\old\\memo.blb", memo, STAMP_C)
    case.add(b"C:\\PW\\data\\empty.dat", b"", STAMP_A)
    case.add(b"C:\\PW\\data\\caf\xe9\x80.dat", small, STAMP_B)
    total = sum(len(c) for _, c, _ in case.files)

    body = header(b"Weekly backup", total, 7)
    body += file_record(b"FILE:LIST", STAMP_A) + stream(compressed(b"register.dat\r\nregister.idx\r\n"))
    body += file_record(b"C:\\PW\\data\\register.dat", STAMP_A) + stream(*[compressed(c) for c in chunks(register)])
    body += i32(-1)  # a record without name or content
    body += file_record(b"C:\\PW\\data\\register.idx", STAMP_B) + stream(*[stored(c) for c in chunks(index)])
    body += file_record(b"C:\\PW\\data\\old\\memo.blb", STAMP_C) + stream(compressed(memo[:5000]), stored(memo[5000:]))
    body += file_record(b"C:\\PW\\data\\empty.dat", STAMP_A) + stream()
    body += file_record(b"C:\\PW\\data\\caf\xe9\x80.dat", STAMP_B) + stream(stored(small))
    body += END
    write(os.path.join(out, "good", "single", "data.bak"), body)
    write_expected(out, case)


def good_multi(out):
    case = Case("multi")
    spanning = text_bytes(30000, 5)   # begins on the first volume, ends on the second
    whole = noise_bytes(9000, 6)      # all on the second volume
    edge = text_bytes(2000, 7)        # all on the second volume; the third continues it with no blocks
    last = text_bytes(100, 8)         # on the third volume
    case.add(b"C:\\PW\\data\\spanning.dat", spanning, STAMP_A)
    case.add(b"C:\\PW\\data\\sub\\whole.idx", whole, STAMP_B)
    case.add(b"C:\\PW\\data\\edge.blb", edge, STAMP_C)
    case.add(b"C:\\PW\\data\\last.dat", last, STAMP_A)
    total = sum(len(c) for _, c, _ in case.files)

    parts = chunks(spanning)
    first = header(b"Monthly backup", total)
    first += file_record(b"C:\\PW\\data\\spanning.dat", STAMP_A) + stream(compressed(parts[0]))
    first += record_name(b"NEXT:DISK002")
    second = stream(*[compressed(c) for c in parts[1:]])
    second += file_record(b"C:\\PW\\data\\sub\\whole.idx", STAMP_B) + stream(stored(whole))
    second += file_record(b"C:\\PW\\data\\edge.blb", STAMP_C) + stream(compressed(edge))
    second += i32(-3)
    second += record_name(b"NEXT:DISK003")
    third = stream()
    third += file_record(b"C:\\PW\\data\\last.dat", STAMP_A) + stream(compressed(last))
    third += END
    folder = os.path.join(out, "good", "multi")
    write(os.path.join(folder, "data.001"), first)
    write(os.path.join(folder, "data.002"), second)
    write(os.path.join(folder, "data.003"), third)
    write_expected(out, case)


def good_small(out, name, total, files):
    case = Case(name)
    body = b""
    for stored_name, content, stamp in files:
        case.add(stored_name, content, stamp)
        body += file_record(stored_name, stamp) + stream(compressed(content))
    write(os.path.join(out, "good", name, name + ".bak"), header(b"", total) + body + END)
    write_expected(out, case)


def bad_cases(out):
    victim = b"C:\\PW\\data\\victim.dat"
    content = text_bytes(3000, 9)
    head = header(b"Damaged", len(content))
    record = file_record(victim, STAMP_A)
    block = compressed(content)
    good_list = file_record(b"FILE:LIST", STAMP_A)
    cases = {
        "truncated-header": i32(10) + b"abc",
        "negative-title": i32(-5) + b"abcdefgh" + i32(0) + i32(0) + END,
        "truncated-in-name": head + i32(20) + b"C:\\PW",
        "truncated-in-block": head + record + MARKER + block[:len(block) // 2],
        "truncated-before-end": head + record + MARKER + block,
        "truncated-after-file": head + record + stream(block),
        "bad-marker": head + record + b"EC3\0" + block + END + END,
        "block-too-big": head + record + MARKER + i32(BLOCK + 1) + b"\x78" * (BLOCK + 1) + END + END,
        "stored-too-big": head + record + MARKER + i32(-(BLOCK + 1)) + b"x" * (BLOCK + 1) + END + END,
        "smallest-length": head + record + MARKER + i32(-(1 << 31)) + END + END,
        "inflates-too-big": head + record + stream(compressed(b"\0" * (BLOCK + 1))) + END,
        "bad-zlib": head + record + stream(i32(40) + noise_bytes(40, 10)) + END,
        "name-too-long": head + i32(0x7FFFFFFF) + b"C:\\",
        "dotdot-leaf": head + file_record(b"C:\\PW\\data\\..", STAMP_A) + stream(block) + END,
        "slash-dotdot-leaf": head + file_record(b"C:/PW/..", STAMP_A) + stream(block) + END,
        "dotdot-path": head + file_record(b"C:\\..\\..\\escaped.dat", STAMP_A) + stream(block) + END,
        "absolute-path": head + file_record(b"C:\\\\tmp\\escaped.dat", STAMP_A) + stream(block) + END,
        "through-link": head + file_record(b"C:\\link\\escaped.dat", STAMP_A) + stream(block) + END,
        "short-volume-change": head + record + stream(block) + record_name(b"NEXT:DISK2") + END,
        "volume-change-letters": head + record + stream(block) + record_name(b"NEXT:DISKabc") + END,
        "bad-marker-skipped": head + good_list + b"EC3\0" + END + record + stream(block) + END,
        "block-too-big-skipped": head + good_list + MARKER + i32(BLOCK + 1) + b"x" * (BLOCK + 1) + END + END,
    }
    # The "zlib-with-trailing-bytes" block: a whole zlib stream followed by bytes that belong to no stream.
    packed = zlib.compress(content, 6)
    cases["zlib-with-trailing-bytes"] = head + record + stream(i32(len(packed) + 4) + packed + b"\0\0\0\0") + END
    for name, body in cases.items():
        write(os.path.join(out, "bad", name + ".bak"), body)

    # Damage on a later volume, to a file begun on the first.
    first = head + record + stream(compressed(content[:1000])) + record_name(b"NEXT:DISK002")
    rest = compressed(content[1000:])
    later = {
        "bad-marker-later": b"EC3\0" + rest + END + END,
        "truncated-later": MARKER + rest[:len(rest) // 2],
        # Volume changes that lead back to a volume already read.
        "same-volume-later": MARKER + rest + END + record_name(b"NEXT:DISK002") + END,
        "earlier-volume-later": MARKER + rest + END + record_name(b"NEXT:DISK001") + END,
    }
    for name, body in later.items():
        write(os.path.join(out, "bad", name, "victim.001"), first)
        write(os.path.join(out, "bad", name, "victim.002"), body)

    # A good file and then a damaged one: the good file stays restored.
    good = file_record(b"C:\\PW\\data\\first.dat", STAMP_B) + stream(compressed(b"restored before the damage"))
    write(os.path.join(out, "bad", "second-damaged.bak"), head + good + record + MARKER + block[:10])


def main():
    out = sys.argv[1]
    good_single(out)
    good_multi(out)
    good_small(out, "zero-total", 0, [(b"C:\\PW\\data\\zero.dat", text_bytes(12500, 11), STAMP_C)])
    good_small(out, "modes", 2 * 200, [(b"C:\\PW\\data\\one.dat", text_bytes(200, 12), STAMP_C),
                                       (b"C:\\PW\\data\\two.dat", text_bytes(200, 13), STAMP_C)])
    good_small(out, "victim", 8, [(b"C:\\PW\\data\\victim.dat", b"restored", STAMP_A)])
    bad_cases(out)


if __name__ == "__main__":
    main()
