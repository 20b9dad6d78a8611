#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from real files.

    make_seed_corpora.py BUILD_DIR OUT_DIR          write OUT_DIR/<fuzz program>/seed-*
    make_seed_corpora.py --replay BUILD_DIR OUT_DIR  the same, then run every fuzz
                                                     program of BUILD_DIR over its seeds

Tables and database backups come from the engine itself (tests of
engine_core_tests that write them on request), archives from Info-ZIP's zip, Python's zipfile and 7-Zip when it is
installed, older backups from the backup fixture writer of keelbox's tests, a remote statement's replies
from a loopback server of engine_server_tests.
Every outside program runs with standard input from /dev/null and a time limit.
A fuzz program started from OUT_DIR/<name> (libFuzzer) or given it as its
argument (the replay form) starts from these seeds.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME_LIMIT = 60


def run(args, env=None, cwd=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=full_env, cwd=cwd, timeout=TIME_LIMIT, check=False)


def have(program):
    return shutil.which(program) is not None


class Corpora:
    def __init__(self, out):
        self.out = out
        self.counts = {}

    def add(self, target, data):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        n = self.counts.get(target, 0) + 1
        self.counts[target] = n
        with open(os.path.join(folder, "seed-%03d" % n), "wb") as f:
            f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def written_by_test(build, work, program, test, name, what):
    """The folder WORK/NAME that TEST of the test program BUILD/PROGRAM filled (through QUARRY_SEED_DIR), None
    when the build has no such program."""
    tests = os.path.join(build, *program.split("/"))
    if not os.path.exists(tests):
        print("no %s in the build: %s seeds skipped" % (os.path.basename(program), what))
        return None
    folder = os.path.join(work, name)
    os.makedirs(folder)
    r = run([tests, "--gtest_also_run_disabled_tests", "--gtest_filter=" + test, "--gtest_brief=1"],
            env={"QUARRY_SEED_DIR": folder}, cwd=work)
    if r.returncode != 0:
        raise SystemExit("the %s seeds could not be written:\n%s" % (what, r.stdout.decode(errors="replace")))
    return folder


# --- tables --------------------------------------------------------------------

def table_seeds(build, work, corpora):
    folder = written_by_test(build, work, "engine/core/engine_core_tests",
                             "TableFilesTest.DISABLED_WriteSeedTables", "tables", "table")
    if folder is None:
        return
    for kind in ("plain", "enciphered"):
        dat, idx, blb = (read(os.path.join(folder, kind + ext)) for ext in (".dat", ".idx", ".blb"))
        flags = 0 if kind == "plain" else 2
        for slot in (0, 1):
            corpora.add("fuzz_engine_core_TableFilesFuzz",
                        bytes([flags, slot]) + struct.pack("<HH", len(dat), len(idx)) + dat + idx + blb)
        # The header checks: selector (kind, field count 3), the file size, the file.
        for selector, data in ((0 | 3 << 2, dat), (1 | 3 << 2, idx), (2 | 3 << 2, blb)):
            corpora.add("fuzz_engine_core_HeaderChecksFuzz", bytes([selector]) + struct.pack("<Q", len(data)) + data)
        # Index pages: key settings from the first bytes, then page bodies of the real index.
        for start in (1024, 2048):
            if len(idx) >= start + 1024:
                corpora.add("fuzz_engine_core_IndexPageFuzz", bytes([0, 1, 2, 3]) + idx[start:start + 1024])
    for text in (b"\x0012.5", b"\x01abc\x00a%c", b"\x02x_y\x00x?y", b"\x0331.12.2024\x00dd.mm.yyyy"):
        corpora.add("fuzz_engine_core_TextFormsFuzz", text)
    corpora.add("fuzz_engine_core_CopyStreamFuzz", struct.pack("<I", 0x80000010) + bytes(range(16)))
    for words in (b"The quick brown fox, jumps over 12 lazy dogs.", b"caf\xe9 na\xefve r\xe9sum\xe9 -- a-b_c",
                  b"one\x00two\tthree\r\nfour"):
        corpora.add("fuzz_engine_core_TextWordsFuzz", words)


def database_backup_seeds(build, work, corpora):
    folder = written_by_test(build, work, "engine/core/engine_core_tests",
                             "BackupTest.DISABLED_WriteSeedBackups", "database-backups", "database backup")
    if folder is None:
        return
    for name in ("raw.bak", "packed.bak", "empty.bak"):
        data = read(os.path.join(folder, name))
        corpora.add("fuzz_engine_core_DatabaseBackupFuzz", data)
        if name != "empty.bak":
            # Cut inside the second section: the reader must stop there.
            corpora.add("fuzz_engine_core_DatabaseBackupFuzz", data[:len(data) * 2 // 3])
def register_restore_seeds(build, work, corpora):
    """A register's backup as the register program writes it, and damaged or hostile forms of it."""
    folder = written_by_test(build, work, "app/app_tests", "RestoreSeedTest.DISABLED_WriteSeedBackups",
                             "register-backups", "register backup")
    if folder is None:
        return
    target = "fuzz_app_RestoreChainFuzz"
    data = read(os.path.join(folder, "register.zip"))
    corpora.add(target, data)
    corpora.add(target, data[:len(data) // 2])
    with zipfile.ZipFile(io.BytesIO(data)) as zin:
        entries = [(info.filename, zin.read(info)) for info in zin.infolist()]

    def repacked(change):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
            for name, body in entries:
                for item in change(name, body):
                    zout.writestr(*item)
        return out.getvalue()
    # A table file under a path, a table missing, one twice, one damaged inside.
    corpora.add(target, repacked(lambda n, b: [("../" + n if n == "user.dat" else n, b)]))
    corpora.add(target, repacked(lambda n, b: [] if n == "register.dat" else [(n, b)]))
    corpora.add(target, repacked(lambda n, b: [(n, b), (n.upper(), b)] if n == "file.dat" else [(n, b)]))
    corpora.add(target, repacked(lambda n, b: [(n, b[:64] + bytes(len(b) - 64) if n == "user.dat" else b)]))


def old_table_seeds(build, work, corpora):
    """Tables of the older formats (versions 0 to 5) from the cursor tests' fixture writer."""
    folder = written_by_test(build, work, "engine/cursor/engine_cursor_tests",
                             "TOldTableSeeds.DISABLED_WriteUpgradeSeeds", "oldtables", "old table")
    if folder is None:
        return
    for name in sorted(os.listdir(folder)):
        corpora.add("fuzz_engine_cursor_UpgradeFuzz", read(os.path.join(folder, name)))


# --- archives --------------------------------------------------------------------

def make_tree(folder):
    os.makedirs(os.path.join(folder, "sub", "deeper"))
    with open(os.path.join(folder, "small.txt"), "w") as f:
        f.write("small file\n")
    with open(os.path.join(folder, "sub", "text.txt"), "w") as f:
        f.write("line of text\n" * 200)
    with open(os.path.join(folder, "sub", "deeper", "noise.bin"), "wb") as f:
        f.write(bytes((i * 7919) % 251 for i in range(3000)))
    with open(os.path.join(folder, "caf\u00e9.txt"), "w") as f:
        f.write("named in the OEM code page\n")


def python_archives():
    made = []
    for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w", compression) as z:
            z.writestr("a.txt", "alpha\n" * 20)
            z.writestr("folder/", "")
            z.writestr("folder/b.txt", "beta")
            z.writestr("\u0416urnal.dat", "utf-8 name")
            z.comment = b"archive comment"
        made.append(b.getvalue())
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("forced64.txt", "w", force_zip64=True) as f:
            f.write(b"zip64 sizes" * 50)
    made.append(b.getvalue())
    # Names that must never leave the target folder.
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name in ("../up.txt", "/abs.txt", "a/../../x.txt", "ok/fine.txt", "C:/drive.txt", "..\\back.txt"):
            z.writestr(name, "data")
        link = zipfile.ZipInfo("sym")
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, "/etc/passwd")
    made.append(b.getvalue())
    return made


def tool_archives(work):
    tree = os.path.join(work, "tree")
    make_tree(tree)
    made = []
    if have("zip"):
        for name, args in (("stored.zip", ["-0"]), ("deflated.zip", ["-9"]), ("crypt.zip", ["-P", "pw"])):
            path = os.path.join(work, name)
            r = run(["zip", "-q", "-r"] + args + [path, "."], cwd=tree)
            if r.returncode == 0:
                made.append(read(path))
    aes = []
    seven = next((p for p in ("7z", "7zz", "7za") if have(p)), None)
    if seven:
        for method in ("AES128", "AES256"):
            path = os.path.join(work, method + ".zip")
            r = run([seven, "-y", "a", "-tzip", "-bd", "-ppw", "-mem=" + method, path, "."], cwd=tree)
            if r.returncode == 0:
                data = read(path)
                made.append(data)
                aes.append((method, data))
    return made, aes


def entry_bodies(data):
    """(local header offset, compressed data) of each entry, from the central records."""
    out = []
    end = data.rfind(b"PK\x05\x06")
    if end < 0:
        return out
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    p = offset
    for _ in range(count):
        if data[p:p + 4] != b"PK\x01\x02":
            break
        comp = struct.unpack_from("<I", data, p + 20)[0]
        n, e, c = struct.unpack_from("<HHH", data, p + 28)
        local = struct.unpack_from("<I", data, p + 42)[0]
        ln, le = struct.unpack_from("<HH", data, local + 26)
        start = local + 30 + ln + le
        out.append((local, data[start:start + comp], data[p:p + 46 + n + e + c]))
        p += 46 + n + e + c
    return out


def archive_seeds(work, corpora):
    archives = python_archives()
    more, aes = tool_archives(work)
    archives += more
    for data in archives:
        for mode in (0, 3, 7):
            corpora.add("fuzz_archive_SatchelFuzz", bytes([mode]) + data)
        for flags in (0, 1, 2):
            corpora.add("fuzz_archive_DirManagerFuzz", bytes([flags]) + data)
        corpora.add("fuzz_archive_ZipRecordsFuzz", data[:512])
        for local, body, central in entry_bodies(data)[:3]:
            # A local header with its data, and the central record it must agree with.
            end = local + 30 + struct.unpack_from("<H", data, local + 26)[0] + \
                struct.unpack_from("<H", data, local + 28)[0] + len(body)
            corpora.add("fuzz_archive_LocalEntryFuzz", struct.pack("<H", len(central)) + central + data[local:end])
    for method, data in aes:
        key = 0 if method == "AES128" else 2
        for _, body, _ in entry_bodies(data)[:2]:
            corpora.add("fuzz_archive_AesEntryFuzz", bytes([key]) + body)
    # Stored names in the code pages: OEM and ANSI bytes, UTF-8 with and without the flag.
    for flags, name in ((0, b"caf\x82 men\x81.txt"), (0, b"caf\xe9.txt"), (1, "\u0416urnal".encode()),
                        (0, "\u0416urnal".encode()), (1, b"\xff\xfe bad utf-8")):
        corpora.add("fuzz_archive_StoredNameFuzz", bytes([flags]) + name)


# --- older backups --------------------------------------------------------------

def backup_seeds(work, corpora):
    folder = os.path.join(work, "backups")
    r = run([sys.executable, os.path.join(ROOT, "keelbox", "tests", "make_old_backup.py"), folder])
    if r.returncode != 0:
        raise SystemExit("the backup fixtures could not be written:\n" + r.stdout.decode(errors="replace"))
    for dirpath, _, files in sorted(os.walk(folder)):
        files = sorted(files)
        for name in files:
            if name.endswith(".bak"):
                corpora.add("fuzz_keelbox_lib_BackupFileFuzz", read(os.path.join(dirpath, name)))
        volumes = [n for n in files if n[-4:-3] == "." and n[-3:].isdigit()]
        if len(volumes) >= 2:
            first, second = (read(os.path.join(dirpath, n)) for n in volumes[:2])
            corpora.add("fuzz_keelbox_lib_BackupVolumesFuzz", struct.pack("<H", len(first)) + first + second)


# --- run-time texts ---------------------------------------------------------------

def runtime_seeds(corpora):
    for text in (b".1,234.5678", b",-0,5", b".922337203685477.5807", b".1e300"):
        corpora.add("fuzz_platform_rtl_CurrencyTextFuzz", text)
    for value, pattern in ((45291.5, b"dd.mm.yyyy hh:nn:ss"), (-1.25, b"yyyy-mm-dd ampm"), (2958465.99999, b"c")):
        corpora.add("fuzz_platform_rtl_DateTimeFormatFuzz", struct.pack("<d", value) + pattern)
    corpora.add("fuzz_platform_rtl_BcdFuzz", bytes([10, 2, 0x80 | 4]) + bytes(31) + bytes([18, 4]))
    # Text files as a string list reads them: UTF-8 and UTF-16 with their marks, ANSI with mixed line ends,
    # comma text with quotes, and date and time texts.
    lines = "Payee,\"Smith, J.\",12.50\r\nMemo=caf\u00e9\n31.12.2024 23:59:59\r"
    for data in (b"\xef\xbb\xbf" + lines.encode("utf-8"), b"\xff\xfe" + lines.encode("utf-16-le"),
                 lines.encode("cp1252"), b'"a""b",c,,"d\r\ne"', b"12:30 pm\n2024-02-29\n"):
        corpora.add("fuzz_platform_rtl_StringListTextFuzz", data)


def lock_file_seeds(corpora):
    def lock_list(count, names):
        entries = b"".join(bytes([len(n)]) + n for n in names)
        return struct.pack("<II", count, 4 + len(entries)) + entries
    corpora.add("fuzz_engine_core_LockFileFuzz", lock_list(3, [b"register", b"payees"]))
    corpora.add("fuzz_engine_core_LockFileFuzz", lock_list(1, []))
    corpora.add("fuzz_engine_core_LockFileFuzz", lock_list(5, [b"accounts", b"categories"])[:-4])


# --- remote replies --------------------------------------------------------------

def remote_reply_seeds(corpora):
    import hashlib
    signature = hashlib.md5(b"Quarry Database Engine Signature").digest()

    def item(data):
        return struct.pack("<I", len(data)) + data

    def frame(code, items):
        total = (27 + len(items) + 7) // 8 * 8
        return (signature + struct.pack("<iBHi", total, 0, code, len(items)) + items).ljust(total, b"\0")

    connect = frame(0, item(struct.pack("<I", 7)) + item(struct.pack("<q", 43700)) + item(struct.pack("<I", 1)) +
                    item(b"edition"))
    names = frame(0, item(struct.pack("<I", 2)) + item(b"alice") + item(b"bob"))
    error = frame(11289, b"".join(item(t) for t in (b"u", b"", b"", b"", b"", b"refused", b"", b"")) +
                  item(struct.pack("<I", 1)) + item(struct.pack("<I", 2)))
    info = frame(0, item(b"\1") + item(struct.pack("<I", 9)) + item(struct.pack("<d", 1.0)) +
                 item(struct.pack("<d", 2.0)) + item(b"u") + item(b"127.0.0.1") + item(b"\0") + item(b"::1"))
    target = "fuzz_engine_core_RemoteReplyFuzz"
    corpora.add(target, bytes([0]) + connect + names)
    corpora.add(target, bytes([2 << 1]) + connect + info)
    corpora.add(target, bytes([5 << 1]) + connect + error)
    corpora.add(target, bytes([0]) + connect + names[:30])
    corpora.add(target, bytes([0]) + connect[:40])

    # A remote cursor's requests (fuzz/RemoteCursorReplyFuzz.cpp: records of 40
    # bytes, bookmarks of 6): the choice byte, the connect reply, the replies.
    state = (item(struct.pack("<i", 1)) * 3 + item(struct.pack("<i", 3)) + item(struct.pack("<I", 0)) +
             item(struct.pack("<d", 738000.0)) + item(struct.pack("<i", 3)) + item(bytes(6)) + item(b"\0") +
             item(b"\0"))
    record = item(bytes(40))
    reads = b"".join(item(struct.pack("<H", r)) + state + record for r in (0, 0, 8706))
    block = item(struct.pack("<H", 0)) + state + item(struct.pack("<i", 2)) + item(bytes(80)) + item(bytes(12))
    progress = frame(11284, item(struct.pack("<H", 2)) + item(struct.pack("<H", 50)))
    cursor_target = "fuzz_engine_cursor_RemoteCursorReplyFuzz"
    corpora.add(cursor_target, bytes([0]) + connect + frame(0, reads))
    corpora.add(cursor_target, bytes([1]) + connect + progress + frame(0, block))
    corpora.add(cursor_target, bytes([1]) + connect + frame(0, block[:-10]))
    corpora.add(cursor_target, bytes([4]) + connect + frame(0, item(struct.pack("<i", 3)) + item(b"abc")))
    corpora.add(cursor_target, bytes([6]) + connect + frame(0, item(struct.pack("<I", 0x7FFFFFF0))))
    corpora.add(cursor_target, bytes([11]) + connect + frame(0, item(struct.pack("<d", 0.5)) + state))
    # A result set a server made (fuzz/RemoteResultSetFuzz.cpp): its identity,
    # the table's structure (here one that does not hold together), its fields.
    result_target = "fuzz_engine_cursor_RemoteResultSetFuzz"
    identity = item(struct.pack("<I", 55)) + item(b"result") + item(b"\0") + item(b"\1") + item(b"\1") + item(b"\0")
    structure = item(b"\1") + item(b"\0") + item(bytes(512)) + item(b"") + item(bytes(512)) + item(bytes(768)) * 2
    corpora.add(result_target, connect + frame(0, identity + structure + item(bytes(512))))
    corpora.add(result_target, connect + frame(0, identity + structure[:300]))
    corpora.add(result_target, connect + frame(0, identity[:20]))


def remote_statement_seeds(build, work, corpora):
    """What a server of this build answers a remote SELECT (fuzz/RemoteStatementFuzz.cpp): the flags byte, then
    the replies as the client reads them, recorded by a test of engine_server_tests against a loopback server."""
    folder = written_by_test(build, work, "engine/server/engine_server_tests",
                             "RemoteStatementSeeds.DISABLED_WriteSeedReplies", "statements", "remote statement")
    if folder is None:
        return

    def frames(replies):
        at, found = 0, []
        while at + 20 <= len(replies):
            total = struct.unpack_from("<i", replies, at + 16)[0]
            found.append(replies[at:at + total])
            at += total
        return found

    target = "fuzz_engine_sql_RemoteStatementFuzz"
    for flags in range(4):
        data = read(os.path.join(folder, "statement-%d.bin" % flags))
        corpora.add(target, data)
        if flags != 0:
            continue
        # Cut inside the preparation's reply (the result's description) and inside the last reply.
        replies = frames(data[1:])
        before = sum(len(f) for f in replies[:3])
        corpora.add(target, data[:1 + before + len(replies[3]) // 2])
        corpora.add(target, data[:len(data) - len(replies[-1]) // 2])


def server_request_seeds(corpora):
    # What a client sends the server's main port: flags (bit 0 a valid connect
    # and login first, bit 1 that connect enciphered), then frames.
    import hashlib
    import zlib
    signature = hashlib.md5(b"Quarry Database Engine Signature").digest()

    def item(data):
        return struct.pack("<I", len(data)) + data

    def frame(code, items, byte=0):
        total = (27 + len(items) + 7) // 8 * 8
        return (signature + struct.pack("<iBHi", total, byte, code, len(items)) + items).ljust(total, b"\0")

    connect = frame(0, item(struct.pack("<q", 43700)) + item(b"\0") + item(b"host42") + item(struct.pack("<I", 1)))
    reconnect = frame(10, item(struct.pack("<q", 43700)) + item(struct.pack("<I", 12345)) + item(b"\0") +
                      item(b"host42") + item(struct.pack("<I", 1)))
    settings = frame(40, item(b"\1") + item(b"\0") + item(b"\5") + item(struct.pack("<H", 100)) + item(b"\0") +
                     item(struct.pack("<H", 10)))
    rights = frame(990, item(b"Main") + item(b"Admin"))
    password = frame(840, item(b"Admin") + item(b"new"))
    names = frame(900, b"") + frame(901, b"") + frame(1090, b"") + frame(1100, b"") + frame(1240, b"")
    packed = zlib.compress(item(b"Main") + item(b"Admin") + item(b"x" * 3000), 6)
    compressed = frame(990, packed, 6)
    target = "fuzz_engine_server_ServerRequestFuzz"
    corpora.add(target, b"\0" + connect)
    corpora.add(target, b"\0" + connect + frame(20, item(struct.pack("<I", 8)) + item(bytes(8))))
    corpora.add(target, b"\0" + reconnect)
    corpora.add(target, b"\1" + settings + rights + names + frame(1, b"") + frame(30, b""))
    corpora.add(target, b"\1" + password + compressed + frame(150, item(b"\1")))
    corpora.add(target, b"\3" + names)
    corpora.add(target, b"\0" + connect[:30])
    corpora.add(target, b"\0" + signature + struct.pack("<i", 0x7FFFFFF8))

    # What an unknown peer sends the administration port: flags (bit 0 a valid
    # enciphered connect first), then frames, the later ones enciphered only
    # after that connect (the seeds leave them plain, so they arrive garbled).
    admin = "fuzz_engine_server_AdminRequestFuzz"
    admin_connect = frame(0, item(struct.pack("<q", 43700)) + item(b"\1") + item(b"host42") +
                          item(struct.pack("<I", 1)))
    old_client = frame(0, item(struct.pack("<q", 39999)) + item(b"\1") + item(b"host42") +
                       item(struct.pack("<I", 1)))
    admin_reconnect = frame(10, item(struct.pack("<q", 43700)) + item(struct.pack("<I", 12345)) + item(b"\1") +
                            item(b"host42") + item(struct.pack("<I", 1)))
    corpora.add(admin, b"\0" + admin_connect)
    corpora.add(admin, b"\0" + connect)
    corpora.add(admin, b"\0" + old_client)
    corpora.add(admin, b"\0" + admin_reconnect)
    corpora.add(admin, b"\0" + frame(850, b"") + frame(1, b"") + frame(30, b""))
    corpora.add(admin, b"\1" + frame(20, item(struct.pack("<I", 16)) + item(bytes(16))))
    corpora.add(admin, b"\1" + frame(1050, item(b"\0") + item(struct.pack("<I", 0xFFFFFFFF))))
    corpora.add(admin, b"\1" + admin_connect)


# --- binary table streams and delimited text ----------------------------------

def cursor_request_seeds(corpora):
    # Cursor requests after a login and cursor 1 opened on table "t" (fields
    # ID, Name, Note; fuzz/CursorRequestFuzz.cpp): records of a request code,
    # a length and that many bytes of items.
    def item(data):
        return struct.pack("<I", len(data)) + data

    def request(code, items):
        return struct.pack("<HH", code, len(items)) + items

    cursor = item(struct.pack("<i", 1))
    position = item(bytes(4)) + item(b"\0") + item(b"\0")
    count = lambda n: item(struct.pack("<i", n))
    target = "fuzz_engine_server_CursorRequestFuzz"
    corpora.add(target, request(190, cursor) + request(250, cursor + position + count(5)))
    corpora.add(target, request(180, cursor + position + item(b"ByName")) + request(200, cursor) +
                request(260, cursor + position + count(2)))
    corpora.add(target, request(1290, cursor + count(3)) + request(1270, cursor + count(0x7FFFFFFF)))
    corpora.add(target, request(720, cursor + item(struct.pack("<I", 5)) + item(b"\1\2\3\4\5") + item(b"\1") +
                                item(b"\0") + item(b"\0")))
    corpora.add(target, request(160, cursor) + request(750, cursor + position + count(1)) + request(320, cursor))
    corpora.add(target, request(530, cursor + item(b"t") + item(b"../x")))
    corpora.add(target, request(560, cursor + position + item(b"/etc/passwd") + item(b",") +
                                item(struct.pack("<H", 0))))
    corpora.add(target, request(640, cursor + item(struct.pack("<H", 3)) + item(bytes(40)) + item(b"\1") +
                                item(b"\0") + item(b"\0")))
    corpora.add(target, request(470, cursor + item(b"n") + item(b"\0") + item(struct.pack("<i", 0)) +
                                item(struct.pack("<H", 1)) * 2 + item(b"\0") + item(b"") * 2 +
                                item(struct.pack("<i", 4096)) + item(struct.pack("<i", 512)) +
                                item(struct.pack("<i", 0)) + item(struct.pack("<i", -1)) + item(b"") * 2 +
                                item(b"\0") + item(struct.pack("<H", 2000))))


def exchange_seeds(corpora):
    sys.path.insert(0, os.path.join(ROOT, "engine", "cursor", "tests"))
    import table_stream as ts
    # The fields of the stream loader's table (fuzz/StreamLoadFuzz.cpp).
    fields = [(1, 21, 0, "Name"), (2, 4, 0, "Born"), (4, 2, 0, "Active"), (5, 2, 0, "Small"), (6, 4, 0, "Count"),
              (7, 8, 0, "Ratio"), (8, 34, 0, "Amount"), (9, 6, 0, "Code"), (10, 4, 0, "At"), (11, 8, 0, "Stamp"),
              (12, 2, 0, "Word"), (18, 8, 0, "Big"), (15, 8, 0, "Raw"), (3, 8, 0, "Memo")]
    bcd = bytes([10, 2]) + bytes(32)
    row = [ts.text("name", 21), ts.i32(738916), ts.u16(1), ts.i16(-3), ts.i32(70000), ts.f64(2.5), bcd,
           b"ab,cd", ts.i32(45296789), ts.f64(738916 * 86400000.0), ts.u16(9), ts.i64(-1), b"raw", b"memo\0text"]
    nulls = [None] * len(fields)
    target = "fuzz_engine_cursor_StreamLoadFuzz"
    corpora.add(target, b"\0" + ts.stream(fields, [row, nulls]))
    corpora.add(target, b"\0" + ts.stream(fields[:3][::-1], [row[:3][::-1]]))
    corpora.add(target, b"\0" + ts.stream([(6, 4, 0, "count"), (1, 11, 0, "NAME")], [[ts.i32(1), ts.text("x", 11)]]))
    corpora.add(target, b"\1" + ts.stream(fields, [(3, 17, bytes(range(16)), 0, row)], mode=1))
    corpora.add(target, b"\1" + ts.stream(fields, [(3, 17, b"", 0, row)], mode=1, version=41700))
    corpora.add(target, b"\2" + ts.stream(fields, [(0, 0, b"", 1, nulls), (0, 0, b"", 3, row)], mode=2))
    corpora.add(target, b"\0" + ts.stream([(1, 21, 0, "Name")], [[ts.text("old", 21)]], version=40100))
    corpora.add(target, b"\0" + ts.header(fields)[:40])
    text_target = "fuzz_engine_cursor_TextImportFuzz"
    corpora.add(text_target, b"\0" + b'"one",1,2024-01-31,1.5,12.34,2024-01-31 01:02:03.004 AM,True,ab,\r\n')
    corpora.add(text_target, b"\1" + b"Name,Count,Born\r\n'x''y',2,0001-01-01\r\n\r\n,,\r\nz,3")
    corpora.add(text_target, b"\2" + b'"a;b";7\n"c""d";8\n')
    corpora.add(text_target, b"\0" + b'"open,1\r\n')


def repair_seeds(corpora):
    # RepairFuzz: a byte for the file (modulo 3: data, index, BLOB), a byte for
    # the offset in 16-byte steps, then the bytes laid over that file.
    target = "fuzz_engine_cursor_RepairFuzz"
    corpora.add(target, bytes([0, 255, 0]))                                  # beyond the data: intact
    corpora.add(target, bytes([0, 0]) + bytes(16))                           # the data header zeroed
    corpora.add(target, bytes([1, 64]) + bytes((i * 53 + 7) % 256 for i in range(64)))  # noise over index pages
    corpora.add(target, bytes([2, 2]) + struct.pack("<ii", 1, 1))           # a BLOB block pointing back
    corpora.add(target, bytes([0, 40]) + bytes([2]) + bytes(31))            # a record's status damaged
    corpora.add(target, bytes([1, 0]) + bytes(50) + bytes([30]))            # the index header's start zeroed
    corpora.add(target, bytes([2, 0]) + bytes(9) + bytes([0x55]))           # the BLOB file's signature damaged
    corpora.add(target, bytes([0, 2]) + bytes(13) + struct.pack("<H", 61))  # a record length not a multiple of 8


def journal_recovery_seeds(corpora):
    # JournalRecoveryFuzz: a byte (bit 0: the swap journal, else the flush
    # journal; bit 1: the flush journal gets its digest and end mark
    # appended), then the journal beside the table "books" (1024-byte index
    # pages, 64-byte BLOB blocks, 30 records).
    target = "fuzz_engine_cursor_JournalRecoveryFuzz"
    corpora.add(target, b"\0")                                              # an empty journal
    corpora.add(target, b"\2" + b"QJNL" + struct.pack("<I", 0))             # a whole journal of no file
    block = struct.pack("<qI", 512 + 2 * 768 + 40, 4) + b"\0\0\0\0"
    corpora.add(target, b"\2" + b"QJNL" + struct.pack("<IBqII", 1, 0, 100000, 0, 1) + block)  # one old block
    corpora.add(target, b"\2" + b"QJNL" + struct.pack("<IBqI", 1, 2, 512, 8) + bytes(8) + struct.pack("<I", 0))
    corpora.add(target, b"\0" + b"QJNL" + struct.pack("<IBq", 1, 0, 7))       # cut short: kept aside
    for state, has, sizes in ((b"B", b"110", b"0 0 0"), (b"S", b"111", b"8192 4096 0"), (b"I", b"111", b"0 4096 0")):
        corpora.add(target, b"\1" + b"quarry-table-swap 2\nbooks\n" + state + b"\n12345qwertyui\nqwertyui\n1\n111\n" +
                    has + b"\n" + sizes + b"\n0000000000000000\n")


def over_damage_seeds(corpora):
    # MaintenanceOverDamageFuzz: a byte for the operation (modulo 3: optimise,
    # copy, restructure) and the file (divided by 3, modulo 3: data, index,
    # BLOB), a byte for the offset in 16-byte steps, then the bytes laid there.
    target = "fuzz_engine_cursor_MaintenanceOverDamageFuzz"
    for operation in range(3):
        corpora.add(target, bytes([operation, 255]))                                 # intact
        corpora.add(target, bytes([operation, 160]) + bytes([2]) + bytes(20))        # a record's status damaged
        corpora.add(target, bytes([operation + 3, 64]) + bytes((i * 53 + 7) % 256 for i in range(64)))  # index pages
        corpora.add(target, bytes([operation + 6, 2]) + struct.pack("<ii", 1, 1))   # a BLOB block pointing back
    corpora.add(target, bytes([0, 2]) + struct.pack("<i", 7))                        # the free chain into a live record
    corpora.add(target, bytes([2, 11]) + bytes([0x63]))                              # near a field's type


def text_index_params_seeds(corpora):
    # TextIndexParamsFuzz: a byte for the offset in the first parameter page
    # (16-byte steps), then the bytes laid there. The page holds a 13-byte
    # header, then the stop-word count, each word as a length and its letters.
    target = "fuzz_engine_cursor_TextIndexParamsFuzz"
    corpora.add(target, b"\0")                                              # intact
    corpora.add(target, b"\0" + bytes([4]))                                  # another page type
    corpora.add(target, b"\1" + struct.pack("<i", -1))                       # a count below zero
    corpora.add(target, b"\1" + struct.pack("<I", 0x7FFFFFFF))               # a count past every page
    corpora.add(target, b"\2" + struct.pack("<I", 5000) + b"word")           # a word longer than a page
    corpora.add(target, b"\0" + bytes(5) + struct.pack("<i", 1))             # the chain back to itself
    corpora.add(target, b"\3" + bytes((i * 29 + 3) % 256 for i in range(96)))  # noise over the words
    corpora.add(target, b"\2\x88word")                                      # an empty stop word written back


def sql_execute_seeds(corpora):
    target = "fuzz_engine_sql_SqlExecuteFuzz"
    for text in (b"SELECT a.name, SUM(balance) FROM accounts a JOIN payees p ON p.account = a.id GROUP BY a.name",
                 b"UPDATE accounts SET balance = balance * 2 WHERE name LIKE 'b%'",
                 b"DELETE FROM payees WHERE TEXTSEARCH('food' IN notes)",
                 b"INSERT INTO payees (account, payee) SELECT id, name FROM accounts",
                 b"ALTER TABLE accounts ADD note VARCHAR(10), DROP opened",
                 b"EMPTY TABLE accounts",
                 b"START TRANSACTION; INSERT INTO accounts VALUES (3, 'x', 1, NULL)",
                 b"SELECT RUNSUM(balance) + 1500 FROM accounts GROUP BY id"):
        corpora.add(target, text)


def blob_chain_seeds(corpora):
    # BlobChainFuzz: a byte for the place (even: blocks, odd: header), a byte for
    # the offset in 16-byte steps, then the bytes laid over the BLOB file. Its
    # table has 64-byte blocks; the first record's memo is the chain 1 -> 2
    # with signature 1.
    target = "fuzz_engine_cursor_BlobChainFuzz"
    corpora.add(target, bytes([0, 255, 0]))                              # beyond the file: intact
    corpora.add(target, bytes([0, 4]) + struct.pack("<ii", 1, 1))        # block 2 points back to block 1
    corpora.add(target, bytes([0, 0]) + struct.pack("<iiHii", 0, 1, 46, 1, 500))  # block 1 to itself
    corpora.add(target, bytes([0, 0]) + struct.pack("<iiHii", 0, 2, 46, 1, 0x7FFFFFFF))  # absurd length
    corpora.add(target, bytes([0, 0]) + struct.pack("<iiHii", 0, -7, 46, 1, 66))  # negative next
    corpora.add(target, bytes([1, 1]) + bytes(9) + struct.pack("<ii", 3, 2))  # free chain into a chain, file cut
    corpora.add(target, bytes([0, 12]) + bytes((i * 37 + 11) % 256 for i in range(200)))  # noise over blocks


# --- server configuration files ---------------------------------------------------

def server_config_seeds(corpora):
    sys.path.insert(0, os.path.join(ROOT, "engine", "server", "tests"))
    import config_file as cf
    target = "fuzz_engine_server_ConfigurationFileFuzz"
    config = {"Authorized": ["*", "10.*"], "Blocked": ["10.0.0.9"], "DenyLogins": False, "MaxConnections": 5,
              "Timeout": 300, "DeadSessionInterval": 30, "DeadSessionExpires": 43200, "MaxDeadSessions": 64,
              "TemporaryDirectory": "/tmp/vaultd",
              "Users": [{"Name": "Admin", "FullName": "Server Administrator", "Password": "$pbkdf2-sha256$1$" + "0" * 32 +
                         "$" + "1" * 64, "Description": "first", "Administrator": True, "MaxConnections": 100}],
              "Databases": [{"Name": "Books", "Description": "the books", "Path": "/srv/books",
                             "Users": [["*", 1], ["bob", 2047]]}],
              "Procedures": [{"Name": "Cleanup", "Description": "", "Users": [["bob", 1]]}],
              "Events": [{"Name": "Nightly", "Description": "", "RunType": 4, "StartDate": 46000.0, "EndDate": 47000.0,
                          "StartTime": 0.125, "EndTime": 0.75, "Interval": 1, "Days": [True] * 7, "DayOfMonth": 36,
                          "DayOfWeek": 6, "Months": [True] * 12, "LastRun": 0.0}]}
    for version in (40000, 40400, 40500, 40900, 42200, 43700):
        corpora.add(target, b"\1" + struct.pack("<q", version) + cf.write_body(config, version))
    corpora.add(target, b"\0" + struct.pack("<q", 39000) + cf.write_oldest(config))
    try:
        import zlib
        body = cf.cipher(zlib.compress(cf.write_body(config, 43700), 9), "pw", True)
        corpora.add(target, b"\0" + struct.pack("<q", 43700) + body)
    except Exception:  # no Blowfish in this Python: the plain forms above still seed it
        pass


def register_seeds(corpora):
    # The register program's key file record and installation settings.
    corpora.add("fuzz_app_KeyFileFuzz", b"PWKEYSEQ" + struct.pack("<q", 6337814400 * 10))
    corpora.add("fuzz_app_KeyFileFuzz", b"PWKEYSEQ" + struct.pack("<q", 5)[:7])
    corpora.add("fuzz_app_InstallSettingsFuzz",
                b"[Installation]\nTablePassword=Ab3dE6\nEnginePassword=x y'z\nAdminPassword=\xc3\xa9t\xc3\xa9\n")
    corpora.add("fuzz_app_InstallSettingsFuzz", b"[installation]\r\ntablepassword=\r\n[Other]\r\nA=1\r\n")
    # Saved filters: entries of eight and seven fields, an empty line between
    # entries, an entry without its delimiter, and a damaged condition.
    corpora.add("fuzz_app_FilterFileFuzz",
                b"Big checks\r\nAmount\tAmount\t3\t\t100\t\tFalse\tFalse\r\n///\r\n\r\n"
                b"Acme\r\nPayee\tPayee\t0\tO'Brien%\t\t\tTrue\r\n///\r\n")
    corpora.add("fuzz_app_FilterFileFuzz", b"Open\r\nPayee\tPayee\tx\tA\t\t\tFalse\tFalse\r\n")
    corpora.add("fuzz_app_FilterFileFuzz", b"\xef\xbb\xbfName\nTransDate\tDate\t2\t2026-01-02\t\t\tFalse\tTrue\n///\n")
    # Check template files as the import reads them: the stock templates and
    # a few that are not templates.
    templates = os.path.join(ROOT, "app", "output", "templates")
    for name in sorted(os.listdir(templates)):
        corpora.add("fuzz_app_output_TemplateImportFuzz", read(os.path.join(templates, name)))
    for data in (b"", b"{}", b'{"format": "penwick-report", "version": 2}', b"\xef\xbb\xbf[1, 2"):
        corpora.add("fuzz_app_output_TemplateImportFuzz", data)


def import_seeds(corpora):
    # The register's import files: each reader's target gets the forms it
    # reads, as the program's own export and the banks' files write them.
    bel = b"\x07"
    def fields(*values):
        return bel.join(values) + bel
    qif = "app_output_ImportQifFuzz"
    corpora.add("fuzz_" + qif, b"!Type:Bank\nD03/01/2024\nT-12.50\nN101\nPGrocer\nMfood\n^\n"
                b"D1/ 5'24\nT$1,234.56\nNDEPOSIT\n^\nT12.50-\nD01052024\n^\n")
    corpora.add("fuzz_" + qif, b"!Account\nNChecking\n^\n!Type:Bank\r\nD\r\nT-.50\r\nNEFT\r\n")
    ofx = "fuzz_app_output_ImportOfxFuzz"
    corpora.add(ofx, b"OFXHEADER:100\nDATA:OFXSGML\n\n<OFX>\n<STMTTRN>\n<DTPOSTED>20240305\n<TRNAMT>-125.40\n"
                b"<CHECKNUM>1001\n<NAME>Land &amp; Lord\n<MEMO>rent\n</STMTTRN>\n</OFX>\n")
    corpora.add(ofx, b"<?xml version=\"1.0\"?><OFX><STMTTRN><DTPOSTED>20231231</DTPOSTED><TRNAMT>7,00</TRNAMT>"
                b"<NAME>Caf\xc3\xa9</NAME><MEMO>&#233;</MEMO></STMTTRN></OFX>")
    corpora.add(ofx, b"<OFC>\n<DTPOSTED>\n<TRNAMT>5\n<CHKNUM>12\n")
    mac = "fuzz_app_output_ImportMacFuzz"
    corpora.add(mac, fields(b"Date", b"Num", b"Payee", b"Memo", b"Deposit", b"Withdraw", b"Balance", b"Clr") +
                b"\r\n" + fields(b"01/03/2024", b"101", b"Grocer", b"", b"", b"  12.50", b"", b"o") + b"\r\n")
    corpora.add(mac, fields(b"01/01/2024", b"", b"Beginning Balance", b"", b"  25.00", b"", b"", b"\xc3\xbe") +
                b"\r\n" + fields(b"02/03/2024", b"Void 7", b"P", b"M", b"", b"   9.00", b"", b"o") + b"\r\n")
    # Enciphered with the key "key" the fuzz target answers.
    def enc(text, seed=42):
        key = b"key"
        out, prev = b"%02X" % seed, seed
        for i, c in enumerate(text):
            e = ((prev + c) % 255) ^ key[i % 3]
            out += b"%02X" % e
            prev = e
        return out
    corpora.add(mac, fields(*[enc(h) for h in (b"Date", b"Num", b"Payee", b"Memo", b"Dep", b"Withdraw", b"B", b"C")]) +
                b"\n" + fields(*[enc(v) for v in (b"01/03/2024", b"5", b"Secret", b"", b"", b"1.00", b"", b"o")]) + b"\n")
    old = "fuzz_app_output_ImportOldExportFuzz"
    corpora.add(old, fields(b"Date", b"Pay Type", b"Check No.", b"Payee", b"Memo", b"Amount", b"Balance", b"Cleared") +
                b"\r\n" + fields(b"01/03/2024", b"Check", b"101", b"Grocer", b"food", b"12.50", b"87.50", b"05/03/2024") +
                b"\r\n" + fields(b"02/03/2024", b"Void", b"102", b"X", b"", b"9.00", b"78.50", b"") + b"\r\n")
    csv = "fuzz_app_output_ImportCsvFuzz"
    corpora.add(csv, b"\xef\xbb\xbf\"Date\",\"Pay Type\",\"Check No.\",\"Payee\",\"Memo\",\"Income\",\"Expense\",\"Cleared\"\r\n"
                b"\"01/03/2024\",\"Check\",\"101\",\"Smith, \"\"Jr.\"\"\",\"m\",\"\",\"12.50\",\"05/03/2024\"\r\n")
    corpora.add(csv, b"h\n01/03/2024,Transfer,,Bank,Move,,5.00,,d1,d2,d3,n1,n2,n3\n02/03/2024,,,Pay Day,,1,000.00,,\n")
    corpora.add("fuzz_app_output_QuillEncryptionFuzz", b"\x03abc" + enc(b"Withdraw"))


def replay(build, out):
    failed = []
    programs = {}
    for dirpath, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("scratch", "fuzz-seeds", "CMakeFiles", "Testing")]
        for name in files:
            if name.startswith("fuzz_"):
                programs.setdefault(name, os.path.join(dirpath, name))
    for target in sorted(os.listdir(out)):
        program = programs.get(target)
        if program is None:
            print("%s: not built, skipped" % target)
            continue
        try:
            r = run([program, os.path.join(out, target)])
        except subprocess.TimeoutExpired:
            failed.append(target + " (time limit)")
            continue
        status = "ok" if r.returncode == 0 else "FAILED"
        print("%s: %s %s" % (target, status, r.stdout.decode(errors="replace").strip().splitlines()[-1:]))
        if r.returncode != 0:
            failed.append(target)
            sys.stdout.write(r.stdout.decode(errors="replace")[-2000:])
    return failed


def main(argv):
    replay_too = "--replay" in argv
    args = [a for a in argv if a != "--replay"]
    if len(args) != 2:
        raise SystemExit(__doc__)
    build, out = (os.path.abspath(a) for a in args)
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    corpora = Corpora(out)
    with tempfile.TemporaryDirectory(prefix="seeds-") as work:
        table_seeds(build, work, corpora)
        database_backup_seeds(build, work, corpora)
        register_restore_seeds(build, work, corpora)
        old_table_seeds(build, work, corpora)
        archive_seeds(work, corpora)
        backup_seeds(work, corpora)
        runtime_seeds(corpora)
        server_config_seeds(corpora)
        lock_file_seeds(corpora)
        remote_reply_seeds(corpora)
        remote_statement_seeds(build, work, corpora)
        server_request_seeds(corpora)
        cursor_request_seeds(corpora)
        exchange_seeds(corpora)
        blob_chain_seeds(corpora)
        repair_seeds(corpora)
        journal_recovery_seeds(corpora)
        text_index_params_seeds(corpora)
        over_damage_seeds(corpora)
        sql_execute_seeds(corpora)
        register_seeds(corpora)
        import_seeds(corpora)
    for target in sorted(corpora.counts):
        print("%s: %d seeds" % (target, corpora.counts[target]))
    if replay_too:
        failed = replay(build, out)
        if failed:
            raise SystemExit("fuzz programs failed on their seeds: " + ", ".join(failed))


if __name__ == "__main__":
    main(sys.argv[1:])
