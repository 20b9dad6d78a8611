"""A second writer of the binary table stream, kept apart from the C++ one:
the tests compare the bytes of both, and the seed corpora of the stream
loader's fuzz target come from it.

    stream(fields, records, mode=0, version=43700)

fields: (type, data size, decimals, name) tuples. records: lists of
(record number, ID, hash bytes, status, values) for modes 1 and 2 or plain
lists of values for mode 0; a value is None (NULL), bytes in the record's
form, or for a BLOB field (type 3) its contents.
"""
import hashlib
import struct

SIGNATURE = hashlib.md5(b"Quarry Database Engine Signature").digest()
BLOB = 3


def header(fields, version=43700, signature=SIGNATURE):
    out = bytearray(signature)
    out += struct.pack("<qH", version, len(fields))
    for data_type, size, decimals, name in fields:
        raw = name.encode("latin-1")
        if version >= 40200:
            out += struct.pack("<BHBB", data_type, size, decimals, len(raw))
        else:
            out += struct.pack("<BBBB", data_type, size, decimals, len(raw))
        out += raw
    return bytes(out)


def values(fields, row):
    out = bytearray()
    for (data_type, size, _, _), value in zip(fields, row):
        if value is None:
            out += b"\0"
        elif data_type == BLOB:
            out += struct.pack("<Bi", 1, len(value)) + value
        else:
            out += b"\1" + value.ljust(size, b"\0")[:size]
    return bytes(out)


def stream(fields, records, mode=0, version=43700):
    out = bytearray(header(fields, version))
    for record in records:
        if mode == 0:
            out += values(fields, record)
            continue
        number, record_id, digest, status, row = record
        out += struct.pack("<ii", number, record_id)
        if version >= 41800:
            out += digest.ljust(16, b"\0")[:16]
        out += struct.pack("<B", status) + values(fields, row)
    return bytes(out)


def i16(v): return struct.pack("<h", v)
def u16(v): return struct.pack("<H", v)
def i32(v): return struct.pack("<i", v)
def i64(v): return struct.pack("<q", v)
def f64(v): return struct.pack("<d", v)
def text(s, size): return s.encode("latin-1").ljust(size, b"\0")[:size]


if __name__ == "__main__":
    # The pair table of the C++ test: Name String(20), Count Integer, Ratio
    # Float and, with "memo", Memo BLOB; two records.
    import sys
    fields = [(1, 21, 0, "Name"), (6, 4, 0, "Count"), (7, 8, 0, "Ratio")]
    rows = [[text("first", 21), i32(5), f64(1.5)], [None, None, f64(-2.0)]]
    if "memo" in sys.argv[2:]:
        fields.append((3, 8, 0, "Memo"))
        rows[0].append(b"memo text \0 with a zero")
        rows[1].append(None)
    with open(sys.argv[1], "wb") as f:
        f.write(stream(fields, rows))
